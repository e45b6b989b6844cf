#include "plugins/security_group/security_group.h"

#include "core/format.h"
#include "logging/logger.h"
#include "plugins/common/helpers.h"
#include "plugins/vpc/vpc.h"

namespace skarvel {
namespace {

using namespace cloud::vpc;

// The client for a provider parameters text. A malformed text is not
// reported: the pairs before the bad part are used, missing keys read as
// empty, and the first cloud call fails instead.
std::pair<cloud::Client, Error> clientForParams(const std::string& provider_params) {
  const auto [params, ignored] = GetMapFromProviderParams(provider_params);
  return BuildClient(createVpcClient, params);
}

Error checkCreateSecurityGroupParams(const SecurityGroupCreateInput& input) {
  if (input.Name.empty()) return Error::Fail("Name is empty");
  if (Error err = CheckLocationAndAPISecret(input)) return err;
  if (input.Guid.empty()) return Error::Fail("Guid is empty");
  if (input.Description.empty()) return Error::Fail("Description is empty");
  return {};
}

Error checkTerminateSecurityGroupParams(const SecurityGroupTerminateInput& input) {
  if (input.Guid.empty()) return Error::Fail("Guid is empty");
  if (input.Id.empty()) return Error::Fail("Id is empty");
  return CheckLocationAndAPISecret(input);
}

const ActionTable& securityGroupActions() {
  static const ActionTable* table = [] {
    auto* t = new ActionTable();  // filled once, read without a lock afterwards
    t->emplace("create", MakeFrameAction<SecurityGroupCreateInput, SecurityGroupCreateOutput>(
                             createSecurityGroup, "all securityGroups = %v are created"));
    t->emplace("terminate", MakeFrameAction<SecurityGroupTerminateInput, SecurityGroupTerminateOutput>(
                                terminateSecurityGroup, "all securityGroups = %v are deleted"));
    return t;
  }();
  return *table;
}

}  // namespace

std::pair<cloud::Client, Error> createVpcClient(const std::string& region, const std::string& secret_id,
                                                const std::string& secret_key) {
  auto built = CreateVpcClient(region, secret_id, secret_key);
  if (built.second) LogError("Create Qcloud vm client failed,err=%v", built.second);
  return built;
}

SecurityGroupLookup querySecurityGroupsInfo(const cloud::Client& client, const std::string& id) {
  DescribeSecurityGroupsResponse answer;
  if (Error err = client.Call("DescribeSecurityGroups", DescribeSecurityGroupsRequest{.SecurityGroupIds = {id}}, answer)) {
    if (err.text().find("ResourceNotFound") != std::string::npos) {
      LogInfo("resource not found: error=%v", err);
      return {};
    }
    return {false, err};
  }
  if (answer.SecurityGroupSet.size() > 1) {
    Error err = Errorf("query security group id=%s info find more than 1", id);
    LogError("%v", err);
    return {false, err};
  }
  return {answer.SecurityGroupSet.size() == 1, {}};
}

std::pair<std::vector<SecurityGroup>, Error> QuerySecurityGroups(const std::string& provider_params,
                                                                const std::vector<std::string>& ids) {
  auto [client, client_err] = clientForParams(provider_params);
  if (client_err) return {{}, client_err};
  DescribeSecurityGroupsResponse answer;
  if (Error err = client.Call("DescribeSecurityGroups", DescribeSecurityGroupsRequest{.SecurityGroupIds = ids}, answer)) {
    return {{}, err};
  }
  return {std::move(answer.SecurityGroupSet), {}};
}

std::pair<std::string, Error> CreateSecurityGroup(const std::string& provider_params, const std::string& name,
                                                  const std::string& description) {
  auto [client, client_err] = clientForParams(provider_params);
  if (client_err) return {"", client_err};
  CreateSecurityGroupRequest request{.GroupName = name};
  if (!description.empty()) request.GroupDescription = description;
  CreateSecurityGroupResponse answer;
  if (Error err = client.Call("CreateSecurityGroup", request, answer)) return {"", err};
  return {answer.SecurityGroup.SecurityGroupId, {}};
}

Error createSecurityGroup(SecurityGroupCreateInput& input, SecurityGroupCreateOutput& output) {
  if (Error err = checkCreateSecurityGroupParams(input)) {
    LogError("checkCreateSecurityGroupParams meet error=%v", err);
    return err;
  }
  OverrideJoinProviderParams(input);
  auto [client, client_err] = clientForParams(input.ProviderParams);
  if (client_err) return client_err;

  if (!input.Id.empty()) {
    const SecurityGroupLookup lookup = querySecurityGroupsInfo(client, input.Id);
    if (lookup.err) {
      LogError("querySecurityGroupsInfo meet error=%v", lookup.err);
      return lookup.err;
    }
    if (lookup.found) {
      LogInfo("querySecurityGroupsInfo the securityGroup[%v] is exist", input.Id);
      output.Id = input.Id;
      return {};
    }
  }

  CreateSecurityGroupResponse created;
  const CreateSecurityGroupRequest request{.GroupName = input.Name, .GroupDescription = input.Description};
  if (Error err = client.Call("CreateSecurityGroup", request, created)) {
    LogError("CreateSecurityGroup meet error=%v", err);
    return err;
  }
  output.Id = created.SecurityGroup.SecurityGroupId;
  LogInfo("create SecurityGroup's request has been submitted, SecurityGroupId is [%v], RequestID is [%v]", output.Id,
          created.RequestId);
  return {};
}

Error terminateSecurityGroup(SecurityGroupTerminateInput& input, SecurityGroupTerminateOutput& output) {
  output.Id = input.Id;
  if (Error err = checkTerminateSecurityGroupParams(input)) {
    LogError("checkTerminateSecurityGroupParams meet error=%v", err);
    return err;
  }
  OverrideJoinProviderParams(input);
  auto [client, client_err] = clientForParams(input.ProviderParams);
  if (client_err) return client_err;

  const SecurityGroupLookup lookup = querySecurityGroupsInfo(client, input.Id);
  if (lookup.err) {
    LogError("querySecurityGroupsInfo meet error=%v", lookup.err);
    return lookup.err;
  }
  if (!lookup.found) {
    LogInfo("querySecurityGroupsInfo the securityGroup[%v] is not exist", input.Id);
    return {};
  }

  DeleteSecurityGroupResponse deleted;
  if (Error err = client.Call("DeleteSecurityGroup", DeleteSecurityGroupRequest{.SecurityGroupId = input.Id}, deleted)) {
    LogError("DeleteSecurityGroup meet error=%v", err);
    return err;
  }
  LogInfo("Terminate SecurityGroup[%v] has been submitted in Qcloud, RequestID is [%v]", input.Id, deleted.RequestId);
  return {};
}

SecurityGroupPlugin::SecurityGroupPlugin()
    : TablePlugin(securityGroupActions(), "SecurityGroupPlugin,action[%s] not found") {}

std::unique_ptr<Plugin> NewSecurityGroupPlugin() { return std::make_unique<SecurityGroupPlugin>(); }

}  // namespace skarvel
