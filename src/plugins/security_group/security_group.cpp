#include "plugins/security_group/security_group.h"

#include "core/format.h"
#include "logging/logger.h"
#include "plugins/common/cloud_access.h"
#include "plugins/common/lookup.h"
#include "plugins/vpc/vpc.h"

namespace skarvel {
namespace {

using namespace cloud::vpc;

// The client for a provider parameters text, taken as given. A malformed text
// is not reported: the pairs before the bad part are used, missing keys read
// as empty, and the first cloud call fails instead (so the client is always
// there). The workers join first, by the override rule.
cloud::Client clientForParams(const std::string& provider_params) {
  return ClientForParams(cloud::kVpc, provider_params, Malformed::kIgnored)->client;
}

// The first failing check decides the message: an input with neither Name nor Guid reports "Name
// is empty". Description is required here, while the exported CreateSecurityGroup accepts an empty
// one.
Error checkCreateSecurityGroupParams(const SecurityGroupCreateInput& input) {
  if (input.Name.empty()) return Error::Fail("Name is empty");
  if (Error err = CheckLocationAndAPISecret(input)) return err;
  if (input.Guid.empty()) return Error::Fail("Guid is empty");
  if (input.Description.empty()) return Error::Fail("Description is empty");
  return {};
}

// The non-empty Id matters beyond the message: the worker passes it to both the lookup and the
// delete.
Error checkTerminateSecurityGroupParams(const SecurityGroupTerminateInput& input) {
  if (input.Guid.empty()) return Error::Fail("Guid is empty");
  if (input.Id.empty()) return Error::Fail("Id is empty");
  return CheckLocationAndAPISecret(input);
}

}  // namespace

// Forwards to the function whose name differs only in the capital C; the two are separate
// functions, so this is no recursion.
cloud::Client createVpcClient(const std::string& region, const std::string& secret_id, const std::string& secret_key) {
  return CreateVpcClient(region, secret_id, secret_key);
}

ErrorOr<std::optional<SecurityGroup>> querySecurityGroupsInfo(const cloud::Client& client, const std::string& id) {
  DescribeSecurityGroupsResponse answer;
  if (Error err = client.Call("DescribeSecurityGroups", DescribeSecurityGroupsRequest{.SecurityGroupIds = {id}}, answer)) {
    if (!cloud::IsNotFound(err)) return err;
    LogInfo("resource not found: error=%v", err);
    return std::optional<SecurityGroup>();
  }
  if (answer.SecurityGroupSet.size() > 1) return MoreThanOneFound("security group", id);
  if (answer.SecurityGroupSet.empty()) return std::optional<SecurityGroup>();
  return std::optional<SecurityGroup>(std::move(answer.SecurityGroupSet.front()));
}

ErrorOr<std::vector<SecurityGroup>> QuerySecurityGroups(const std::string& provider_params,
                                                        const std::vector<std::string>& ids) {
  const cloud::Client client = clientForParams(provider_params);
  DescribeSecurityGroupsResponse answer;
  if (Error err = client.Call("DescribeSecurityGroups", DescribeSecurityGroupsRequest{.SecurityGroupIds = ids}, answer)) {
    return err;
  }
  return std::move(answer.SecurityGroupSet);
}

ErrorOr<std::string> CreateSecurityGroup(const std::string& provider_params, const std::string& name,
                                         const std::string& description) {
  const cloud::Client client = clientForParams(provider_params);
  // GroupDescription is required by the cloud: an empty one is still sent.
  const CreateSecurityGroupRequest request{.GroupName = name, .GroupDescription = description};
  CreateSecurityGroupResponse answer;
  if (Error err = client.Call("CreateSecurityGroup", request, answer)) return err;
  return std::move(answer.SecurityGroup.SecurityGroupId);
}

Error createSecurityGroup(SecurityGroupCreateInput& input, SecurityGroupCreateOutput& output) {
  if (Error err = checkCreateSecurityGroupParams(input)) {
    LogError("checkCreateSecurityGroupParams meet error=%v", err);
    return err;
  }
  // Dereferenced without an ok() test, which rests on Malformed::kIgnored as in clientForParams;
  // another mode here would need the test.
  const cloud::Client client =
      ClientForInput(cloud::kVpc, input, Joining::kOverride, Malformed::kIgnored)->client;

  // A group found by id is reused as it is, without comparing its name or description with the
  // input. If the id is unknown, a new group is made: for input.Id "sg-a" the cloud may answer
  // "sg-b", and output.Id is then "sg-b".
  if (!input.Id.empty()) {
    const auto found = querySecurityGroupsInfo(client, input.Id);
    if (!found.ok()) {
      LogError("querySecurityGroupsInfo meet error=%v", found.error());
      return found.error();
    }
    if (*found) {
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
  // The output record has no request id field, so this log line is the only place the cloud's
  // RequestId is kept.
  LogInfo("create SecurityGroup's request has been submitted, SecurityGroupId is [%v], RequestID is [%v]", output.Id,
          created.RequestId);
  return {};
}

Error terminateSecurityGroup(SecurityGroupTerminateInput& input, SecurityGroupTerminateOutput& output) {
  // Set before the checks, so that the output names its group even when the input fails.
  output.Id = input.Id;
  if (Error err = checkTerminateSecurityGroupParams(input)) {
    LogError("checkTerminateSecurityGroupParams meet error=%v", err);
    return err;
  }
  const cloud::Client client =
      ClientForInput(cloud::kVpc, input, Joining::kOverride, Malformed::kIgnored)->client;

  // Looking first makes a repeated terminate succeed: once the group is gone, the lookup gives an
  // empty optional and the worker returns without sending a delete.
  const auto found = querySecurityGroupsInfo(client, input.Id);
  if (!found.ok()) {
    LogError("querySecurityGroupsInfo meet error=%v", found.error());
    return found.error();
  }
  if (!*found) {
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

std::unique_ptr<Plugin> NewSecurityGroupPlugin() {
  ActionTable table;
  table.Add("create", MakeFrameAction(createSecurityGroup, "all securityGroups = %v are created"),
            "Creates an empty security group, or reuses the one named by id; adds no rules.");
  table.Add("terminate", MakeFrameAction(terminateSecurityGroup, "all securityGroups = %v are deleted"),
            "Deletes a security group; one already gone counts as deleted.");
  return NewTablePlugin("SecurityGroupPlugin,action[%s] not found", std::move(table));
}

}  // namespace skarvel
