// The "nat-gateway" plugin: creates a NAT gateway in a VPC through the legacy
// VPC API with one address the cloud allocates for it, and waits until that
// address is bound to the gateway; removes a gateway, waits for the removal
// task and then releases the addresses the gateway held.
//
// Stateless: the plugin owns its action table, filled once at start-up;
// every input builds its own clients.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "cloud/legacy_client.h"
#include "core/error.h"
#include "core/error_or.h"
#include "pipeline/pipeline.h"
#include "plugins/common/frame.h"

namespace skarvel {

struct NatGatewayInput {
  CallBackParameter CallBack;
  std::string Guid;
  std::string ProviderParams;
  std::string Name;
  std::string VpcId;
  std::string MaxConcurrent;   // a decimal number
  std::string BandWidth;       // a decimal number
  std::string AssignedEipSet;  // one address, sent as one list item
  std::int64_t AutoAllocEipNum = 0;  // read but without effect: one address is always asked for
  std::string Id;
  std::string Eip;    // answered again when the gateway is reused
  std::string EipId;  // answered again when the gateway is reused
  std::string Location;
  std::string APISecret;
  static constexpr auto Fields() {
    using R = NatGatewayInput;
    return std::tuple{json::Embed(&R::CallBack),
                      json::Field("guid", &R::Guid),
                      json::Field("provider_params", &R::ProviderParams),
                      json::Field("name", &R::Name),
                      json::Field("vpc_id", &R::VpcId),
                      json::Field("max_concurrent", &R::MaxConcurrent),
                      json::Field("bandwidth", &R::BandWidth),
                      json::Field("assigned_eip_set", &R::AssignedEipSet),
                      json::Field("auto_alloc_eip_num", &R::AutoAllocEipNum),
                      json::Field("id", &R::Id),
                      json::Field("eip", &R::Eip),
                      json::Field("eip_id", &R::EipId),
                      json::Field("location", &R::Location),
                      json::Field("api_secret", &R::APISecret)};
  }
};

struct NatGatewayOutput {
  CallBackParameter CallBack;
  Result Res;
  std::string RequestId;
  std::string Guid;
  std::string Id;
  std::string Eip;
  std::string EipId;
  static constexpr auto Fields() {
    using R = NatGatewayOutput;
    return std::tuple{json::Embed(&R::CallBack),           json::Embed(&R::Res),
                      json::Field("request_id", &R::RequestId), json::Field("guid", &R::Guid),
                      json::Field("id", &R::Id),           json::Field("eip", &R::Eip),
                      json::Field("eip_id", &R::EipId)};
  }
};

using NatGatewayInputs = Inputs<NatGatewayInput>;
using NatGatewayOutputs = Outputs<NatGatewayOutput>;

std::unique_ptr<Plugin> NewNatGatewayPlugin();

// The gateway of the input's id as an output record (its guid, id, eip and
// eip_id, and legacyRequestId), or nothing when the cloud lists none.
ErrorOr<std::optional<NatGatewayOutput>> queryNatGatewayInfo(const cloud::legacy::VpcClient& client,
                                                             const NatGatewayInput& input);

// The ids of the gateway's public addresses, in the cloud's order.
ErrorOr<std::vector<std::string>> getNatGatewayEips(const std::string& provider_params, const std::string& id);

// Releases the addresses, in one call, also when there are none.
Error deleteNatGatewayEips(const std::string& provider_params, const std::vector<std::string>& ids);

Error createNatGateway(NatGatewayInput& input, NatGatewayOutput& output);
Error terminateNatGateway(NatGatewayInput& input, NatGatewayOutput& output);

}  // namespace skarvel
