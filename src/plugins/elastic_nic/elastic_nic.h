// The "elastic-nic" plugin: creates elastic network interfaces in a VPC
// subnet (reusing one named by id), deletes them (one already gone counts as
// deleted; an attached one is refused, never detached first), and attaches
// them to or detaches them from virtual machines, waiting after either until
// the interface reports "AVAILABLE" again, up to a limit.
//
// Stateless: the action table is filled once at start-up and only read
// afterwards; every input builds its own client.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "cloud/api/vpc_network_interface.h"
#include "cloud/client.h"
#include "core/error.h"
#include "core/error_or.h"
#include "plugins/common/frame.h"
#include "pipeline/pipeline.h"

namespace skarvel {

struct ElasticNicInput {
  CallBackParameter CallBack;
  std::string Guid;
  std::string ProviderParams;
  std::string Name;
  std::string Description;  // accepted, never sent
  std::vector<std::string> SecurityGroupId;
  std::vector<std::string> PrivateIpAddresses;  // accepted, never sent
  std::string VpcId;
  std::string SubnetId;
  std::string InstanceId;
  std::string Id;
  std::string Location;
  std::string APISecret;
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&ElasticNicInput::CallBack),
                      json::Field("guid", &ElasticNicInput::Guid),
                      json::Field("provider_params", &ElasticNicInput::ProviderParams),
                      json::Field("name", &ElasticNicInput::Name),
                      json::Field("description", &ElasticNicInput::Description),
                      json::Field("security_group_id", &ElasticNicInput::SecurityGroupId),
                      json::Field("private_ip_addr", &ElasticNicInput::PrivateIpAddresses),
                      json::Field("vpc_id", &ElasticNicInput::VpcId),
                      json::Field("subnet_id", &ElasticNicInput::SubnetId),
                      json::Field("instance_id", &ElasticNicInput::InstanceId),
                      json::Field("id", &ElasticNicInput::Id),
                      json::Field("location", &ElasticNicInput::Location),
                      json::Field("api_secret", &ElasticNicInput::APISecret)};
  }
};

struct ElasticNicOutput {
  CallBackParameter CallBack;
  Result Res;
  std::string RequestId;
  std::string Guid;
  std::string Id;
  std::string PrivateIp;
  std::vector<std::string> AttachGroupList;
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&ElasticNicOutput::CallBack),
                      json::Embed(&ElasticNicOutput::Res),
                      json::Field("request_id", &ElasticNicOutput::RequestId),
                      json::Field("guid", &ElasticNicOutput::Guid),
                      json::Field("id", &ElasticNicOutput::Id),
                      json::Field("private_ip", &ElasticNicOutput::PrivateIp),
                      json::Field("attach_group_list", &ElasticNicOutput::AttachGroupList)};
  }
};

using ElasticNicInputs = Inputs<ElasticNicInput>;
using ElasticNicOutputs = Outputs<ElasticNicOutput>;

std::unique_ptr<Plugin> NewElasticNicPlugin();

// The state wait after an attach or a detach: at most this many queries, the
// first at once, then one after every pause.
inline constexpr int kElasticNicStateQueries = 60;
inline constexpr std::chrono::seconds kElasticNicStateInterval{5};

// The interface with the id: absent when the cloud lists none; an error for a
// failed query (passed unchanged) or for two or more interfaces.
ErrorOr<std::optional<cloud::vpc::NetworkInterface>> queryElasticNicById(const cloud::Client& client,
                                                                          const std::string& id);

// Waits until the interface exists and its State is `state` (or, with an
// empty state, until its existence is `exist`). A failed query ends the wait;
// so do kElasticNicStateQueries queries without the wanted state.
Error checkElasticNicState(const cloud::Client& client, const std::string& id, bool exist, const std::string& state);

}  // namespace skarvel
