// The "eip" plugin: allocates and releases elastic public IP addresses, binds
// them to and unbinds them from machine instances (version-3.0 VPC API), and
// binds them to and unbinds them from NAT gateways (legacy VPC API, waiting
// for its task). Also the builder of the address client that the
// "nat-gateway" plugin uses.
//
// Stateless: the plugin owns its action table, filled once at start-up;
// every input builds its own client.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "cloud/api/vpc_eip.h"
#include "cloud/client.h"
#include "core/error.h"
#include "core/error_or.h"
#include "pipeline/pipeline.h"
#include "plugins/common/frame.h"

namespace skarvel {

// One input of every action of the plugin.
struct EIPInput {
  CallBackParameter CallBack;
  std::string Guid;
  std::string ProviderParams;
  std::string AddressCount;  // create: a decimal number, empty for 1
  std::string InstanceId;    // attach
  std::string VpcId;         // bindnat, unbindnat
  std::string NatId;         // bindnat, unbindnat
  std::string Eip;           // bindnat, unbindnat: the address itself
  std::string Id;            // the address id
  std::string Location;
  std::string APISecret;
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&EIPInput::CallBack),
                      json::Field("guid", &EIPInput::Guid),
                      json::Field("provider_params", &EIPInput::ProviderParams),
                      json::Field("address_count", &EIPInput::AddressCount),
                      json::Field("instance_id", &EIPInput::InstanceId),
                      json::Field("vpc_id", &EIPInput::VpcId),
                      json::Field("nat_id", &EIPInput::NatId),
                      json::Field("eip", &EIPInput::Eip),
                      json::Field("id", &EIPInput::Id),
                      json::Field("location", &EIPInput::Location),
                      json::Field("api_secret", &EIPInput::APISecret)};
  }
};

struct EIPInfo {
  std::string EIP;  // the cloud's AddressIp
  std::string Id;   // the cloud's AddressId
  static constexpr auto Fields() { return std::tuple{json::Field("eip", &EIPInfo::EIP), json::Field("id", &EIPInfo::Id)}; }
};

struct EIPOutput {
  CallBackParameter CallBack;
  Result Res;
  std::string RequestId;
  std::string Guid;
  std::vector<EIPInfo> EIPS;  // create only
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&EIPOutput::CallBack), json::Embed(&EIPOutput::Res),
                      json::Field("request_id", &EIPOutput::RequestId), json::Field("guid", &EIPOutput::Guid),
                      json::Field("eips", &EIPOutput::EIPS)};
  }
};

using EIPInputs = Inputs<EIPInput>;
using EIPOutputs = Outputs<EIPOutput>;

// A client of the VPC API (vpc, 2017-03-12) for the region and credential,
// the same that CreateVpcClient builds. Makes no call and checks nothing.
cloud::Client CreateEIPClient(const std::string& region, const std::string& secret_id, const std::string& secret_key);

std::unique_ptr<Plugin> NewEIPPlugin();

// The one address with the id, or nothing; a failed call is a failure.
ErrorOr<std::optional<cloud::vpc::Address>> queryEipById(const cloud::Client& client, const std::string& id);

// The workers, one input each.
Error createEIP(EIPInput& input, EIPOutput& output);
Error terminateEIP(EIPInput& input, EIPOutput& output);
Error attachEIP(EIPInput& input, EIPOutput& output);
Error detachEIP(EIPInput& input, EIPOutput& output);
Error bindNatEIP(EIPInput& input, EIPOutput& output);
Error unbindNatEIP(EIPInput& input, EIPOutput& output);

}  // namespace skarvel
