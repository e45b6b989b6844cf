// The "vm" plugin's security-group actions and its instance queries for other
// plugins (declared in vm.h). A record changes the machine's groups with one
// call at its very end, so a record that fails earlier leaves them as they
// were.
#include <algorithm>

#include "cloud/api/cvm_instance.h"
#include "core/format.h"
#include "logging/logger.h"
#include "plugins/common/cloud_access.h"
#include "plugins/security_group/security_group.h"
#include "plugins/vm/vm.h"

namespace skarvel {
namespace {

using namespace cloud::cvm;

// Exact, case-sensitive match by linear scan, which suits the short group lists handled here.
bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Checks of both actions.
Error checkBindSecurityGroupParams(const VmBindSecurityGroupInput& input) {
  // The first failing check decides the error. It runs before the provider parameters are joined
  // and before any cloud call, so a rejected record costs no request.
  if (Error err = CheckLocationAndAPISecret(input, {.secret_empty = "APISecret is empty"})) return err;
  if (input.InstanceId.empty()) return Error::Fail("id is empty");
  // Only the raw text is tested: "[]" is not empty, so it passes here and is left to
  // GetArrayFromString.
  if (input.SecurityGroupIds.empty()) return Error::Fail("security_groups is empty");
  return {};
}

Error checkVmAddSecurityGoupsParam(const VmBindSecurityGroupInput& input) { return checkBindSecurityGroupParams(input); }
Error checkVmRemoveSecurityGoupsParam(const VmBindSecurityGroupInput& input) {
  return checkBindSecurityGroupParams(input);
}

// The groups a record asks for, each looked up in the VPC API in request
// order (joining done by the caller, a malformed parameters text ignored).
// An error of a lookup ends the record; the groups that exist come back in
// `existing`, those that do not in `missing`.
struct RequestedGroups {
  std::vector<std::string> existing;
  // Holds at most one id when the lookup was told to stop at the first missing group.
  std::vector<std::string> missing;
};

// Keeps two outcomes apart: an unreadable list or a failed lookup is returned as an error, while a
// group that is simply not there is a normal result, which the caller judges through `missing`.
ErrorOr<RequestedGroups> lookUpRequestedGroups(const VmBindSecurityGroupInput& input, bool stop_at_missing) {
  RequestedGroups groups;
  auto [ids, list_err] = GetArrayFromString(input.SecurityGroupIds, kRealSize, 0);
  if (list_err) return list_err;
  // The result is dereferenced without an ok() check, which relies on Malformed::kIgnored. With
  // kFails it would have to be checked first, as QueryCvmInstance does.
  const cloud::Client client = ClientForParams(cloud::kVpc, input.ProviderParams, Malformed::kIgnored)->client;
  for (const std::string& id : ids) {
    const auto found = querySecurityGroupsInfo(client, id);
    if (!found.ok()) return found.error();
    (*found ? groups.existing : groups.missing).push_back(id);
    // For "sg-1,sg-2,sg-3" with sg-2 unknown, stopping gives existing {sg-1} and missing {sg-2},
    // and sg-3 is never looked up. Without stopping, sg-3 is looked up too. After an early stop
    // `existing` is therefore incomplete, so callers must look at `missing` before using it.
    if (!*found && stop_at_missing) return groups;
  }
  return groups;
}

}  // namespace

ErrorOr<std::vector<Instance>> QueryCvmInstance(const std::string& provider_params, const std::string& key,
                                                const std::vector<std::string>& values) {
  const ErrorOr<CloudAccess> access = ClientForParams(cloud::kCvm, provider_params, Malformed::kFails);
  if (!access.ok()) return access.error();
  // The parameters are parsed before this check, so malformed parameters are reported ahead of a
  // bad key.
  if (Error err = IsValidValue(key, {"instanceId", "privateIpAddress"})) return err;
  auto [filter_name, name_err] = TransLittleCamelcaseToShortLineFormat(key);
  if (name_err) return name_err;
  // One filter carries all the values, and a machine matching any of them is returned. Limit
  // follows the number of values, so two ids ask for up to 2 machines; without it the service's
  // default page size would apply and could cut off a longer list.
  const DescribeInstancesRequest request{.Filters = {cloud::Filter{.Name = filter_name, .Values = values}},
                                         .Limit = static_cast<std::int64_t>(values.size())};
  DescribeInstancesResponse answer;
  if (Error err = access->client.Call("DescribeInstances", request, answer)) {
    LogError("cvm DescribeInstances meet err=%v", err);
    return err;
  }
  return std::move(answer.InstanceSet);
}

Error BindCvmInstanceSecurityGroups(const std::string& provider_params, const std::string& instance_id,
                                    const std::vector<std::string>& security_group_ids) {
  const ErrorOr<CloudAccess> access = ClientForParams(cloud::kCvm, provider_params, Malformed::kFails);
  if (!access.ok()) return access.error();
  const ModifyInstancesAttributeRequest request{.InstanceIds = {instance_id}, .SecurityGroups = security_group_ids};
  ModifyInstancesAttributeResponse answer;
  if (Error err = access->client.Call("ModifyInstancesAttribute", request, answer)) {
    LogError("cvm AssociateSecurityGroups meet err=%v", err);
    return err;
  }
  return {};
}

ErrorOr<DescribeInstancesResponse> describeInstancesFromCvm(const cloud::Client& client,
                                                             const DescribeInstancesRequest& query) {
  // Only these four fields are copied; anything else set in the query is not sent.
  const DescribeInstancesRequest request{
      .InstanceIds = query.InstanceIds, .Filters = query.Filters, .Offset = query.Offset, .Limit = query.Limit};
  LogDebug("Submit DescribeInstances request: %#v", json::Encode(request));
  DescribeInstancesResponse answer;
  Error err = client.Call("DescribeInstances", request, answer);
  // Logged before the error is tested, so a failed call leaves its answer in the debug log as
  // well.
  LogDebug("Submit DescribeInstances return: %v", answer);
  if (err) {
    LogError("describeInstancesFromCvm meet error=%v", err);
    return err;
  }
  return answer;
}

ErrorOr<std::vector<std::string>> getSecurityGroupsByVm(const std::string& provider_params,
                                                        const std::string& instance_id) {
  ErrorOr<std::vector<Instance>> items = QueryCvmInstance(provider_params, "instanceId", {instance_id});
  if (!items.ok()) return items.error();
  // An unknown id yields an empty list, not a cloud error, so it is caught here as "len(items)=0".
  // The front() below depends on this check.
  if (items->size() != 1) return Errorf("getSecurityGroupsByVm len(items)=%v", items->size());
  return std::move(items->front().SecurityGroupIds);
}

Error vmAddSecurityGoups(VmBindSecurityGroupInput& input, VmBindSecurityGroupOutput&) {
  if (Error err = checkVmAddSecurityGoupsParam(input)) return err;
  // Must come before the lookups, the query and the final change: all of them read
  // input.ProviderParams, and none of them joins in the location and secret itself.
  OverrideJoinProviderParams(input);
  const ErrorOr<RequestedGroups> requested = lookUpRequestedGroups(input, /*stop_at_missing=*/true);
  if (!requested.ok()) return requested.error();
  // One missing group rejects the whole record before the machine is touched, so no partial add
  // takes place.
  if (!requested->missing.empty()) return Errorf("securityGroup[%v] is not exist", requested->missing.front());

  // The bound groups have to be read first, because the final call replaces the whole set: sending
  // just the new ones would drop the rest.
  const ErrorOr<std::vector<std::string>> bound = getSecurityGroupsByVm(input.ProviderParams, input.InstanceId);
  if (!bound.ok()) return bound.error();
  const std::vector<std::string>& current = *bound;
  // The new groups first, in request order (repeats kept), then the bound ones.
  std::vector<std::string> groups;
  // With sg-1 and sg-9 bound and sg-2, sg-1 requested, sg-1 is skipped and the result is sg-2,
  // sg-1, sg-9.
  for (const std::string& id : requested->existing) {
    if (!contains(current, id)) groups.push_back(id);
  }
  groups.insert(groups.end(), current.begin(), current.end());
  // Sent even when every requested group was already bound; the list then equals the current one.
  return BindCvmInstanceSecurityGroups(input.ProviderParams, input.InstanceId, groups);
}

Error vmRemoveSecurityGoups(VmBindSecurityGroupInput& input, VmBindSecurityGroupOutput&) {
  if (Error err = checkVmRemoveSecurityGoupsParam(input)) return err;
  OverrideJoinProviderParams(input);
  // Groups the cloud does not know are skipped without a message.
  const ErrorOr<RequestedGroups> requested = lookUpRequestedGroups(input, /*stop_at_missing=*/false);
  if (!requested.ok()) return requested.error();

  const ErrorOr<std::vector<std::string>> current = getSecurityGroupsByVm(input.ProviderParams, input.InstanceId);
  if (!current.ok()) return current.error();
  std::vector<std::string> groups;
  // Keeps the bound groups that were not requested, in their current order: sg-1, sg-2, sg-3 minus
  // sg-2 gives sg-1, sg-3. A requested group that exists but is not bound changes nothing.
  for (const std::string& id : *current) {
    if (!contains(requested->existing, id)) groups.push_back(id);
  }
  return BindCvmInstanceSecurityGroups(input.ProviderParams, input.InstanceId, groups);
}

}  // namespace skarvel
