// "apply-security-policies": the rules of each address go into the
// address's automation security groups ("<ip>-auto-<index>", at most 100
// rules per direction each): those already bound to the resource are filled
// first, new ones are created when they are full and bound ahead of the
// resource's other groups. A later failure removes again exactly the rules
// this request placed; the groups themselves stay.
#include <algorithm>
#include <boost/algorithm/string/case_conv.hpp>
#include <chrono>
#include <limits>
#include <utility>

#include "cloud/api/vpc_security_group.h"
#include "core/format.h"
#include "core/numbers.h"
#include "core/text.h"
#include "logging/logger.h"
#include "plugins/bs_security_group/bs_security_group.h"
#include "plugins/common/cloud_access.h"
#include "plugins/security_group/security_group.h"
#include "plugins/security_policy/security_policy.h"

namespace skarvel::securitygroup {
namespace {

using cloud::vpc::SecurityGroupPolicy;
using cloud::vpc::SecurityGroupPolicySet;

// The cloud's limit of rules per direction in one security group.
constexpr std::int64_t kRulesPerGroup = 100;

// The rules of one address and direction, worked on together; placed[i] is
// the group that rules[i] went into during this request (empty: not placed
// now), which is all the rollback removes.
struct IpGroup {
  // The pointers lead into the request's own vector, so whatever the work writes to a rule shows
  // up in the answer. That vector must not grow or shrink while a group exists.
  std::vector<SecurityPolicy*> rules;
  // Kept at the same length as rules: applyPolicies appends to both together, and the placing and
  // rollback code index both with the same i.
  std::vector<std::string> placed;
};

// Copies the rules out from behind their pointers so that the log calls are given rule values, not
// addresses.
std::vector<SecurityPolicy> valuesOf(const std::vector<SecurityPolicy*>& rules) {
  std::vector<SecurityPolicy> values;
  for (const SecurityPolicy* rule : rules) values.push_back(*rule);
  return values;
}

// Builds the cloud's form of the rules for one direction. The action is upper-cased on the way, so
// "accept" is sent as "ACCEPT". Any direction other than "ingress", compared without regard to
// case, counts as egress. Adding and removing share this function and differ only in with_index.
SecurityGroupPolicySet newSecurityPolicySet(const std::vector<SecurityPolicy*>& rules, const std::string& direction,
                                            bool with_index) {
  std::vector<SecurityGroupPolicy> policies;
  for (const SecurityPolicy* rule : rules) {
    SecurityGroupPolicy policy{.Protocol = rule->Protocol,
                               .Port = rule->Ports,
                               .CidrBlock = rule->PeerIp,
                               .Action = boost::algorithm::to_upper_copy(rule->Action),
                               .PolicyDescription = rule->Description};
    // Set when rules are added; destroyPolicies leaves the index unset, so its rules are described
    // by their content alone.
    if (with_index) policy.PolicyIndex = 0;
    policies.push_back(std::move(policy));
  }
  return skarvel::newSecurityPolicySet(EqualFold(direction, "ingress") ? "ingress" : "egress", std::move(policies));
}

// Overwrites any text a rule already has, so after a failure all rules of the address carry the
// same message, including those that had been placed before it.
void fillSecuityPoliciesWithErrMsg(const std::vector<SecurityPolicy*>& rules, const Error& err) {
  for (SecurityPolicy* rule : rules) rule->ErrorMsg = err.text();
}

ErrorOr<std::vector<std::string>> getSecurityGroupNames(const std::string& params,
                                                        const std::vector<std::string>& ids) {
  LogInfo("getSecurityGroupNames: input securityGroupIds=%++v", ids);
  const auto groups = QuerySecurityGroups(params, ids);
  if (!groups.ok()) {
    LogError("getSecurityGroupNames QuerySecurityGroups meet error=%v", groups.error());
    return groups.error();
  }
  std::vector<std::string> names;
  for (const std::string& id : ids) {
    const auto it =
        std::find_if(groups->begin(), groups->end(), [&](const auto& g) { return g.SecurityGroupId == id; });
    if (it == groups->end()) {
      Error missing = Errorf("can't found groupId(%s) detail", id);
      LogError("getSecurityGroupNames meet error=%v", missing);
      return missing;
    }
    names.push_back(it->SecurityGroupName);
  }
  LogInfo("getSecurityGroupNames: return securityGroupNames=%++v", names);
  return names;
}

// Counts only the rules of the given direction, as ingress and egress each have their own limit. A
// group holding 97 ingress rules has room for 3 more, however many egress rules it has.
ErrorOr<std::int64_t> getSecurityGroupFreePolicyNum(const std::string& params, const std::string& group_id,
                                                    const std::string& direction) {
  LogInfo("getSecurityGroupFreePolicyNum: input securityGroup=%v direction=%v", group_id, direction);
  const auto policies = QuerySecurityGroupPolicies(params, group_id);
  if (!policies.ok()) {
    LogError("getSecurityGroupFreePolicyNum meet error=%v\n", policies.error());
    return policies.error();
  }
  const auto held =
      static_cast<std::int64_t>(EqualFold(direction, "ingress") ? policies->Ingress.size() : policies->Egress.size());
  // Never below zero, even if a group holds more than the limit: createPolicies sums these numbers
  // and casts them to size_t, where a negative one would become huge.
  return std::max<std::int64_t>(0, kRulesPerGroup - held);
}

// Addition that stops at the largest 64-bit value, since signed overflow is undefined. k must not
// be negative, or the subtraction in the test could itself overflow. Both callers keep to that:
// one passes a loop counter from 0, the other the constant 1.
std::int64_t addIndex(std::int64_t index, std::int64_t k) {
  return index > std::numeric_limits<std::int64_t>::max() - k ? std::numeric_limits<std::int64_t>::max() : index + k;
}

ErrorOr<std::vector<std::string>> createNewAutomationSecurityGroups(const std::string& params, const std::string& ip,
                                                                    std::int64_t count, std::int64_t first_index) {
  LogInfo("createNewAutomationSecurityGroups: input ip=%v newCreatedSecurityGroupNum=%v auotNumIndex=%v", ip, count,
          first_index);
  std::vector<std::string> ids;
  for (std::int64_t k = 0; k < count; ++k) {
    ErrorOr<std::string> id =
        CreateSecurityGroup(params, Format("%s-auto-%d", ip, addIndex(first_index, k)), "automation created");
    if (!id.ok()) {
      LogError("createNewAutomationSecurityGroups CreateSecurityGroup meet err=%v", id.error());
      return id.error();
    }
    ids.push_back(std::move(*id));
  }
  LogError("createNewAutomationSecurityGroups: return newSecurityGroupIds=%++v", ids);
  return ids;
}

// One batch into one group; on success each rule of it is marked placed there.
Error addPoliciesToSecurityGroup(const std::string& params, const std::string& group_id, IpGroup& group, size_t begin,
                                 size_t end, const std::string& direction) {
  // The batch is the half-open range [begin, end) of group.rules. Both positions must lie within
  // the vector, with begin not above end.
  const std::vector<SecurityPolicy*> batch(group.rules.begin() + static_cast<std::ptrdiff_t>(begin),
                                           group.rules.begin() + static_cast<std::ptrdiff_t>(end));
  LogInfo("addPoliciesToSecurityGroup: input securityGroupId=%v policies=%++v direction=%v", group_id, valuesOf(batch),
          direction);
  if (batch.empty()) return {};
  const auto access = ClientForParams(cloud::kVpc, params, Malformed::kIgnored);
  // Failing to get a client and failing to add the rules take the same path below, so either way
  // the whole batch gets the error text.
  Error err = access.ok() ? CreateSecurityGroupPolicies(access->client, group_id,
                                                        newSecurityPolicySet(batch, direction, /*with_index=*/true))
                          : access.error();
  if (err) {
    const std::string text =
        Format("addPoliciesToSecurityGroup add policy to securityGroup(%s) meet err =%v", group_id, err);
    LogError("%v", text);
    for (SecurityPolicy* rule : batch) rule->ErrorMsg = text;
    return err;
  }
  // Reached only after the call succeeded. A batch that failed keeps its placed entries empty, and
  // so the rollback does not try to remove rules that were not added.
  for (size_t i = begin; i < end; ++i) {
    group.rules[i]->SecurityGroupId = group_id;
    group.placed[i] = group_id;
  }
  return {};
}

// Removes the rules this request placed, group by group; the first failure
// ends it, leaving the later groups' rules in place.
Error destroyPolicies(const std::string& params, const IpGroup& group, const std::string& direction) {
  LogInfo("destroyPolicies: input policies=%++v direction=%v", valuesOf(group.rules), direction);
  std::vector<std::pair<std::string, std::vector<SecurityPolicy*>>> by_group;
  for (size_t i = 0; i < group.rules.size(); ++i) {
    // An empty entry means this request did not put the rule anywhere, so there is nothing to take
    // back for it.
    if (group.placed[i].empty()) continue;
    LogInfo("destroyPolicies policy=%++v", *group.rules[i]);
    // Collects the rules by the group they went into, so that each group needs a single delete
    // call. The groups keep the order in which their first rule appears.
    auto it = std::find_if(by_group.begin(), by_group.end(), [&](const auto& g) { return g.first == group.placed[i]; });
    if (it == by_group.end()) it = by_group.insert(by_group.end(), {group.placed[i], {}});
    it->second.push_back(group.rules[i]);
  }
  // Returns before a client is requested, which is the usual path when the failure came before the
  // first batch was placed.
  if (by_group.empty()) return {};
  const auto access = ClientForParams(cloud::kVpc, params, Malformed::kIgnored);
  if (!access.ok()) {
    LogError("destroyPolicies CreateVpcClient meet error=%v", access.error());
    return access.error();
  }
  for (const auto& [group_id, rules] : by_group) {
    const SecurityGroupPolicySet set = newSecurityPolicySet(rules, direction, /*with_index=*/false);
    if (Error err = DeleteSecurityGroupPolicies(access->client, group_id, set)) {
      LogError("destroyPolicies DeleteSecurityGroupPolicies meet error=%v,req=%++v", err, valuesOf(rules));
      return err;
    }
  }
  return {};
}

// The groups it created, in order.
ErrorOr<std::vector<std::string>> createPolicies(const std::string& params, const std::vector<std::string>& existing,
                                                 IpGroup& group, const std::string& direction) {
  LogInfo("createPolicies: input existSecurityGroups=%++v policies=%++v direction=%v", existing, valuesOf(group.rules),
          direction);
  if (group.rules.empty()) return std::vector<std::string>();
  const std::string& ip = group.rules.front()->Ip;
  const auto names = getSecurityGroupNames(params, existing);
  if (!names.ok()) {
    LogError("createPolicies getSecurityGroupNames meet error=%v", names.error());
    return names.error();
  }
  LogInfo("createPolicies getSecurityGroupNames: securityGroupsNames:%v", *names);
  const AutomationGroups automation = getAutoCreatedSecurityGroups(ip, *names, existing);
  LogInfo("createPolicies createdSecurityGroups=%v, autoCreatedStartIndex=%v", automation.ids, automation.next_index);

  std::vector<std::pair<std::string, std::int64_t>> fill;  // group, free room, in fill order
  std::int64_t free_total = 0;
  for (const std::string& id : automation.ids) {
    const auto free = getSecurityGroupFreePolicyNum(params, id, direction);
    if (!free.ok()) {
      LogError("createPolicies getSecurityGroupFreePolicyNum meet error=%v", free.error());
      return free.error();
    }
    fill.emplace_back(id, *free);
    free_total += *free;
  }
  const auto wanted = static_cast<std::int64_t>(group.rules.size());
  std::vector<std::string> created;
  if (free_total < wanted) {
    const std::int64_t count = (wanted - free_total + kRulesPerGroup - 1) / kRulesPerGroup;
    ErrorOr<std::vector<std::string>> ids = createNewAutomationSecurityGroups(params, ip, count, automation.next_index);
    if (!ids.ok()) {
      LogError("createPolicies createNewAutomationSecurityGroups meet error=%v", ids.error());
      return ids.error();
    }
    LogInfo("createPolicies newSecurityGroups=%v", *ids);
    for (const std::string& id : *ids) fill.emplace_back(id, kRulesPerGroup);
    created = std::move(*ids);
  }
  size_t next = 0;
  for (const auto& [id, free] : fill) {
    if (next == group.rules.size()) break;
    const size_t end = std::min(group.rules.size(), next + static_cast<size_t>(free));
    if (end == next) continue;
    if (Error err = addPoliciesToSecurityGroup(params, id, group, next, end, direction)) {
      LogError("createPolicies addPoliciesToSecurityGroup meet error=%v", err);
      return err;
    }
    next = end;
  }
  LogInfo("createPolicies: return newSecurityGroups=%++v", created);
  return created;
}

// The work on one IP group; a failure is the text of every rule of it.
Error applyIpGroup(IpGroup& group, const std::string& direction) {
  const SecurityPolicy& first = *group.rules.front();
  const auto type = getResouceTypeByName(first.Type);
  if (!type.ok()) {
    LogError("applyPolicies getResouceTypeByName meet error=%v", type.error());
    return type.error();
  }
  const auto params = getProviderParams(first.Region);
  if (!params.ok()) {
    LogError("applyPolicies getProviderParams meet error=%v", params.error());
    return params.error();
  }
  const auto found = (*type)->QueryInstancesById(*params, {first.Id});
  if (!found.ok()) {
    LogError("applyPolicies QueryInstancesById meet error=%v", found.error());
    return found.error();
  }
  const auto it = found->find(first.Id);
  if (it == found->end()) {
    return LoggedError(Errorf("can't found instanceId(%s)", first.Id));
  }
  const ResourceInstance& resource = *it->second;
  LogInfo("applyPolicies instance=%++v", resource.Describe());
  const auto existing = resource.QuerySecurityGroups(*params);
  if (!existing.ok()) {
    LogError("applyPolicies QuerySecurityGroups meet error=%v", existing.error());
    return existing.error();
  }
  LogInfo("applyPolicies existSecurityGroups=%++v", *existing);

  const ErrorOr<std::vector<std::string>> created = createPolicies(*params, *existing, group, direction);
  if (!created.ok()) {
    LogError("applyPolicies createPolicies meet error=%v", created.error());
    (void)destroyPolicies(*params, group, direction);
    return created.error();
  }
  LogInfo("applyPolicies newSecurityGroups:%v", *created);
  if (created->empty()) return {};
  std::vector<std::string> bound = *created;
  bound.insert(bound.end(), existing->begin(), existing->end());
  if (Error bind_err = resource.AssociateSecurityGroups(*params, bound)) {
    LogError("applyPolicies AssociateSecurityGroups meet error=%v", bind_err);
    (void)destroyPolicies(*params, group, direction);
    return Errorf("resourceType(%s) instance(%s) AssociateSecurityGroups[%v] meet err=%v", first.Type, first.Ip, bound,
                  bind_err);
  }
  return {};
}

PolicyList nullWhenEmpty(std::vector<SecurityPolicy> list) {
  if (list.empty()) return std::nullopt;
  return list;
}

// Sorts out the rules that cannot be applied, groups the rest by address and works through the
// addresses one after another. A failure stays with its address and the next one is still tried.
// The rules are changed in place, then copied into the result lists.
ApplyResult applyPolicies(std::vector<SecurityPolicy>& rules, const std::string& direction) {
  LogInfo("applyPolicies: input policies=%++v direction=%++v", rules, direction);
  std::vector<SecurityPolicy> undo;
  std::vector<std::pair<std::string, IpGroup>> groups;  // by address, in order of first appearance
  for (SecurityPolicy& rule : rules) {
    // A load balancer's back-end machine is the machine it is.
    if (rule.Type.starts_with("clb-cvm")) rule.Type = "cvm";
    if (!rule.SupportSecurityGroupApi) {
      // The type may have been rewritten just above, so a "clb-cvm-..." rule is reported here, and
      // in the answer, as "cvm".
      rule.UndoReason = Format("instanceType(%s) do not support security group api", rule.Type);
      undo.push_back(rule);
      continue;
    }
    // Addresses are compared as plain text. The linear search keeps the groups in request order,
    // which a map sorted by key would not.
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == rule.Ip; });
    if (it == groups.end()) it = groups.insert(groups.end(), {rule.Ip, {}});
    it->second.rules.push_back(&rule);
    it->second.placed.emplace_back();
  }
  for (auto& [ip, group] : groups) {
    LogInfo("applyPolicies: instanceMap ip=%v policies=%++v", ip, valuesOf(group.rules));
    if (Error err = applyIpGroup(group, direction)) fillSecuityPoliciesWithErrMsg(group.rules, err);
  }
  std::vector<SecurityPolicy> success;
  std::vector<SecurityPolicy> failed;
  // The copies are made only after all addresses are done, so that they include the group ids and
  // error texts. An empty ErrorMsg is what marks a success, so the rules of one address end up
  // together in one list when its work fails.
  for (const auto& [ip, group] : groups) {
    for (const SecurityPolicy* rule : group.rules) (rule->ErrorMsg.empty() ? success : failed).push_back(*rule);
  }
  ApplyResult result;
  // The totals are read before the lists are moved away below; the order matters, because a
  // moved-from vector no longer has a dependable size.
  result.PoliciesTotal = static_cast<std::int64_t>(rules.size());
  result.SuccessTotal = static_cast<std::int64_t>(success.size());
  result.UndoTotal = static_cast<std::int64_t>(undo.size());
  result.FailedTotal = static_cast<std::int64_t>(failed.size());
  result.SuccessPolicies = nullWhenEmpty(std::move(success));
  result.UndoPolicies = nullWhenEmpty(std::move(undo));
  result.FailedPolicies = nullWhenEmpty(std::move(failed));
  LogInfo("applyPolicies: result=%++v", result);
  return result;
}

}  // namespace

std::optional<std::int64_t> AutomationGroupIndex(const std::string& ip, const std::string& name) {
  const std::vector<std::string_view> parts = SplitText(name, '-');
  if (parts.size() != 3 || parts[0] != ip || parts[1] != "auto") return std::nullopt;
  const auto index = Atoi(parts[2]);
  if (!index.ok()) return std::nullopt;
  return *index;
}

// Picks the address's automation groups from lists where names[i] belongs to ids[i]. If indexes 3
// and 1 are found, the ids come back in the order 1, 3 and next_index is 4; the gap at 2 is not
// reused.
AutomationGroups getAutoCreatedSecurityGroups(const std::string& ip, const std::vector<std::string>& names,
                                              const std::vector<std::string>& ids) {
  LogInfo("getAutoCreatedSecurityGroups: input ip=%v allSecurityGroupsNames=%++v allSecurityGroupsIds=%++v", ip, names,
          ids);
  std::vector<std::pair<std::int64_t, std::string>> picked;
  for (size_t i = 0; i < names.size() && i < ids.size(); ++i) {
    if (const auto index = AutomationGroupIndex(ip, names[i])) picked.emplace_back(*index, ids[i]);
  }
  // Stable, so groups with the same index keep the order in which they were passed in.
  std::stable_sort(picked.begin(), picked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  AutomationGroups groups;
  // Starting at 0 makes the first index 1 when the address has no automation group yet.
  std::int64_t greatest = 0;
  for (const auto& [index, id] : picked) {
    groups.ids.push_back(id);
    greatest = std::max(greatest, index);
  }
  groups.next_index = addIndex(greatest, 1);
  LogInfo("getAutoCreatedSecurityGroups createdSecurityGroups:%v", groups.ids);
  return groups;
}

// The address and the id must be present because the first groups the rules and names the security
// groups, and the second finds the resource. Ingress is checked first, the first incomplete rule
// decides the message, and empty lists pass.
Error CheckApplyParam(const ApplySecurityPoliciesRequest& request) {
  LogInfo("ApplySecurityPolicyAction CheckParam: req=%++v", request);
  for (const SecurityPolicy& rule : request.IngressPolicies) {
    if (rule.Ip.empty() || rule.Id.empty()) return Error::Fail("ingress policy have empty value");
  }
  for (const SecurityPolicy& rule : request.EgressPolicies) {
    if (rule.Ip.empty() || rule.Id.empty()) return Error::Fail("egress policy have empty value");
  }
  return {};
}

// Takes the request by value because applyPolicies writes into its rules. Ingress is finished
// before egress starts, and egress queries the resource's groups anew, so it can fill groups that
// ingress has just created and bound.
std::pair<ApplySecurityPoliciesResult, Error> ApplySecurityPolicies(ApplySecurityPoliciesRequest request) {
  const auto start = std::chrono::steady_clock::now();
  LogInfo("ApplySecurityPolicyAction Do: req=%++v", request);
  ApplySecurityPoliciesResult result;
  result.IngressApplyResult = applyPolicies(request.IngressPolicies, "ingress");
  result.EgressApplyResult = applyPolicies(request.EgressPolicies, "egress");
  result.TimeTaken = DurationText(std::chrono::steady_clock::now() - start);
  Error err;
  // One failed rule in either direction is enough for an error, but rules that were merely skipped
  // are not. The result is returned in both cases, as only its lists tell which rules failed and
  // why.
  if (result.IngressApplyResult.FailedTotal > 0 || result.EgressApplyResult.FailedTotal > 0) {
    err = Error::Fail("have some failed polices,please check policy applied detail");
  }
  LogInfo("ApplySecurityPolicyAction Do: result=%++v", result);
  return {std::move(result), err};
}

}  // namespace skarvel::securitygroup
