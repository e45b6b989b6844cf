// The "peering-connection" plugin: creates and removes VPC peering
// connections through the legacy VPC API's peering client. A local VPC (the
// account and region of the input's provider parameters) is joined with a
// peer VPC (the region of the peer's provider parameters): within one region
// the plain actions are used and nothing is awaited; across regions the "Ex"
// actions are used and their task is polled. Only the local credentials are
// ever used; the peer's secret id and key are never read.
//
// Stateless: the plugin owns its action table, filled once at start-up;
// every input builds its own client.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "cloud/legacy_peering.h"
#include "core/error.h"
#include "core/error_or.h"
#include "pipeline/pipeline.h"
#include "plugins/common/frame.h"

namespace skarvel {

struct PeeringConnectionInput {
  CallBackParameter CallBack;
  std::string Guid;
  std::string ProviderParams;      // the local side
  std::string Name;
  std::string PeerProviderParams;  // the peer side; only its "Region" is read
  std::string VpcId;
  std::string PeerVpcId;
  std::string PeerUin;
  std::string Bandwidth;  // across regions, sent as text
  std::string Id;
  std::string Location;
  std::string APISecret;
  std::string PeerLocation;  // the peer's provider parameters when "peer_provider_params" is empty
  static constexpr auto Fields() {
    using R = PeeringConnectionInput;
    return std::tuple{json::Embed(&R::CallBack),
                      json::Field("guid", &R::Guid),
                      json::Field("provider_params", &R::ProviderParams),
                      json::Field("name", &R::Name),
                      json::Field("peer_provider_params", &R::PeerProviderParams),
                      json::Field("vpc_id", &R::VpcId),
                      json::Field("peer_vpc_id", &R::PeerVpcId),
                      json::Field("peer_uin", &R::PeerUin),
                      json::Field("bandwidth", &R::Bandwidth),
                      json::Field("id", &R::Id),
                      json::Field("location", &R::Location),
                      json::Field("api_secret", &R::APISecret),
                      json::Field("peer_location", &R::PeerLocation)};
  }
};

struct PeeringConnectionOutput {
  CallBackParameter CallBack;
  Result Res;
  std::string RequestId;
  std::string Guid;
  std::string Id;
  static constexpr auto Fields() {
    using R = PeeringConnectionOutput;
    return std::tuple{json::Embed(&R::CallBack), json::Embed(&R::Res), json::Field("request_id", &R::RequestId),
                      json::Field("guid", &R::Guid), json::Field("id", &R::Id)};
  }
};

using PeeringConnectionInputs = Inputs<PeeringConnectionInput>;
using PeeringConnectionOutputs = Outputs<PeeringConnectionOutput>;

std::unique_ptr<Plugin> NewPeeringConnectionPlugin();

// The input's id when the cloud lists exactly that connection, nothing when
// it lists none.
ErrorOr<std::optional<std::string>> queryPeeringConnectionsInfo(const cloud::legacy::Client& client,
                                                                const PeeringConnectionInput& input);

Error createPeeringConnection(PeeringConnectionInput& input, PeeringConnectionOutput& output);
Error terminatePeeringConnection(PeeringConnectionInput& input, PeeringConnectionOutput& output);

}  // namespace skarvel
