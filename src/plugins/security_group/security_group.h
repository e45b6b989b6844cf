// The "security-group" plugin: creates empty VPC security groups (reusing one
// named by id) and deletes them (a group already gone counts as deleted). It
// adds no rules and waits for nothing. Also the security-group operations
// that the security-policy, vm and business plugins build on.
//
// Stateless: the action table is filled once at start-up and only read
// afterwards; every input and every exported operation builds its own client.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "cloud/client.h"
#include "cloud/api/vpc_security_group.h"
#include "core/error.h"
#include "core/error_or.h"
#include "plugins/common/frame.h"
#include "pipeline/pipeline.h"

namespace skarvel {

struct SecurityGroupCreateInput {
  CallBackParameter CallBack;
  std::string Guid;
  std::string ProviderParams;
  std::string Name;
  std::string Id;
  std::string Description;
  std::string Location;
  std::string APISecret;
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&SecurityGroupCreateInput::CallBack),
                      json::Field("guid", &SecurityGroupCreateInput::Guid),
                      json::Field("provider_params", &SecurityGroupCreateInput::ProviderParams),
                      json::Field("name", &SecurityGroupCreateInput::Name),
                      json::Field("id", &SecurityGroupCreateInput::Id),
                      json::Field("description", &SecurityGroupCreateInput::Description),
                      json::Field("location", &SecurityGroupCreateInput::Location),
                      json::Field("api_secret", &SecurityGroupCreateInput::APISecret)};
  }
};

struct SecurityGroupCreateOutput {
  CallBackParameter CallBack;
  Result Res;
  std::string Guid;
  std::string Id;  // the reused or new group
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&SecurityGroupCreateOutput::CallBack), json::Embed(&SecurityGroupCreateOutput::Res),
                      json::Field("guid", &SecurityGroupCreateOutput::Guid),
                      json::Field("id", &SecurityGroupCreateOutput::Id)};
  }
};

struct SecurityGroupTerminateInput {
  CallBackParameter CallBack;
  std::string Guid;
  std::string ProviderParams;
  std::string Id;
  std::string Location;
  std::string APISecret;
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&SecurityGroupTerminateInput::CallBack),
                      json::Field("guid", &SecurityGroupTerminateInput::Guid),
                      json::Field("provider_params", &SecurityGroupTerminateInput::ProviderParams),
                      json::Field("id", &SecurityGroupTerminateInput::Id),
                      json::Field("location", &SecurityGroupTerminateInput::Location),
                      json::Field("api_secret", &SecurityGroupTerminateInput::APISecret)};
  }
};

struct SecurityGroupTerminateOutput {
  CallBackParameter CallBack;
  Result Res;
  std::string Guid;
  std::string Id;  // always the input's
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&SecurityGroupTerminateOutput::CallBack),
                      json::Embed(&SecurityGroupTerminateOutput::Res),
                      json::Field("guid", &SecurityGroupTerminateOutput::Guid),
                      json::Field("id", &SecurityGroupTerminateOutput::Id)};
  }
};

std::unique_ptr<Plugin> NewSecurityGroupPlugin();

// A client of the VPC API for the region and credential, the twin of
// CreateVpcClient. Makes no call and checks nothing.
cloud::Client createVpcClient(const std::string& region, const std::string& secret_id, const std::string& secret_key);

// The one group with the id, or nothing. A cloud error whose text holds
// "ResourceNotFound" means no such group (not an error); any other cloud
// error, and two or more groups, are errors.
ErrorOr<std::optional<cloud::vpc::SecurityGroup>> querySecurityGroupsInfo(const cloud::Client& client,
                                                                          const std::string& id);

// The cloud's records of the groups with the ids, in the cloud's order. The
// provider parameters are used as given (no joining); an empty list of ids
// asks for every group the cloud lists. Cloud errors pass unchanged, with no
// not-found convention. Logs nothing.
ErrorOr<std::vector<cloud::vpc::SecurityGroup>> QuerySecurityGroups(const std::string& provider_params,
                                                                    const std::vector<std::string>& ids);

// Creates a group and gives its id; the description is always sent (the
// cloud requires it), empty or not. Always creates: it looks for no group of
// that name. Logs nothing.
ErrorOr<std::string> CreateSecurityGroup(const std::string& provider_params, const std::string& name,
                                         const std::string& description);

// The workers, one input each (exposed for tests).
Error createSecurityGroup(SecurityGroupCreateInput& input, SecurityGroupCreateOutput& output);
Error terminateSecurityGroup(SecurityGroupTerminateInput& input, SecurityGroupTerminateOutput& output);

}  // namespace skarvel
