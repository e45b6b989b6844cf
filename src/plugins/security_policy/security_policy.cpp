/*
 * Turns an input record into one batch of security group rules and has the cloud add or remove
 * that batch in a single call. Both actions run the same template: build a client, confirm that
 * the group exists, build and check the rules, place them under one direction, send. The rules are
 * complete before the call, so an input that fails a check changes nothing in the group. The
 * exported query, create and delete operations skip the group check and the input parsing, and can
 * be used with a rule set built elsewhere.
 */
#include "plugins/security_policy/security_policy.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <utility>

#include "core/format.h"
#include "logging/logger.h"
#include "plugins/common/cloud_access.h"
#include "plugins/common/helpers.h"
#include "plugins/security_group/security_group.h"

namespace skarvel {
namespace {

using namespace cloud::vpc;
using boost::algorithm::to_upper_copy;

// The group must exist before its rules change; zero groups found is a
// missing group.
Error getSecurityGroupById(const std::string& provider_params, const std::string& id) {
  if (id.empty()) return Error::Fail("securityGroup id is empty");
  const auto groups = QuerySecurityGroups(provider_params, {id});
  // A failed query and an empty answer end in the same message: the first shows its error with a
  // count of 0, the second a count of 0 alone. The size is read only after ok(), because a failed
  // result holds no list.
  const Error err = groups.ok() ? Error() : groups.error();
  const size_t found = groups.ok() ? groups->size() : 0;
  if (err || found == 0) return Errorf("check securityGroupId(%s):err=%v,len(groups)=%v", id, err, found);
  return {};
}

// The work of one input of either action; create sends every rule with
// PolicyIndex 0 (the group's head), delete sends the rules to match.
template <bool kCreate>
Error changeSecurityGroupPolicies(SecurityGroupPolicyInput& input, SecurityGroupPolicyOutput&) {
  auto access = ClientForInput(cloud::kVpc, input, Joining::kOverride, Malformed::kIgnored);
  if (!access.ok()) return access.error();
  if (Error err = getSecurityGroupById(input.ProviderParams, input.Id)) return err;
  // The texts are checked after the group lookup, so an input with both a missing group and a bad
  // direction reports the group.
  auto rules = createSecurityPolices(input);
  if (!rules.ok()) return rules.error();
  if constexpr (kCreate) {
    for (SecurityGroupPolicy& rule : *rules) rule.PolicyIndex = 0;
    return CreateSecurityGroupPolicies(access->client, input.Id, newSecurityPolicySet(input.PolicyType, *rules));
  } else {
    // PolicyIndex stays as createSecurityPolices left it, since here the rules describe what to
    // match and not where to insert.
    return DeleteSecurityGroupPolicies(access->client, input.Id, newSecurityPolicySet(input.PolicyType, *rules));
  }
}

Error createSecurityGroupPolicies(SecurityGroupPolicyInput& input, SecurityGroupPolicyOutput& output) {
  return changeSecurityGroupPolicies<true>(input, output);
}

Error deleteSecurityGroupPolicies(SecurityGroupPolicyInput& input, SecurityGroupPolicyOutput& output) {
  return changeSecurityGroupPolicies<false>(input, output);
}

Error sendPolicies(const cloud::Client& client, std::string_view action, const std::string& group_id,
                   const SecurityGroupPolicySet& policies) {
  // The answer is needed to decode the reply, but its request id is dropped; callers learn success
  // or the error.
  cloud::RequestIdResponse answer;
  const SecurityGroupPoliciesRequest request{.SecurityGroupId = group_id, .SecurityGroupPolicySet = policies};
  return client.Call(action, request, answer);
}

}  // namespace

ErrorOr<std::vector<SecurityGroupPolicy>> createSecurityPolices(const SecurityGroupPolicyInput& input) {
  const std::string type = to_upper_copy(input.PolicyType);
  if (type != "EGRESS" && type != "INGRESS") return Errorf("%s is unknown security policy type", type);
  const std::string action = to_upper_copy(input.PolicyAction);
  if (action != "ACCEPT" && action != "DROP") return Errorf("%v is unkown security policy action", action);

  // The CIDR list is read first because its length n is the length the other two lists are brought
  // to. With two CIDR blocks, one protocol "tcp" and one port "80", n is 2 and both rules get TCP
  // and port 80.
  const auto [cidrs, cidr_err] = GetArrayFromString(input.PolicyCidrBlock, kRealSize, 0);
  if (cidr_err) return cidr_err;
  const auto n = static_cast<long long>(cidrs.size());
  const auto [ports, port_err] = GetArrayFromString(input.PolicyPort, kFillArrayWithExpectedNum, n);
  if (port_err) return port_err;
  const auto [protocols, protocol_err] = GetArrayFromString(input.PolicyProtocol, kFillArrayWithExpectedNum, n);
  if (protocol_err) return protocol_err;
  // An empty list text gives an empty list without an error; a rule needs
  // its protocol, and a TCP or UDP rule its port.
  const auto listError = [n](const std::string& raw) { return ListTextError(raw, kFillArrayWithExpectedNum, n); };
  // Keeps protocols[i] in the loop within range. With no CIDR blocks the loop never runs, so an
  // empty protocol list is then accepted and the result is an empty rule list.
  if (n > 0 && protocols.empty()) return listError(input.PolicyProtocol);

  std::vector<SecurityGroupPolicy> rules;
  rules.reserve(cidrs.size());
  for (size_t i = 0; i < cidrs.size(); ++i) {
    SecurityGroupPolicy rule{.Protocol = to_upper_copy(protocols[i]),
                             .CidrBlock = cidrs[i],
                             .Action = action,
                             .PolicyDescription = input.PolicyDescription};
    // Other protocols leave Port unset, and a port given for them is ignored. The comparison works
    // on the upper-cased text, so "tcp" matches too.
    if (*rule.Protocol == "TCP" || *rule.Protocol == "UDP") {
      // Checked per rule and not before the loop, so an input without TCP or UDP needs no port.
      // With protocols ICMP and TCP and no port, the first rule is built, the second fails, and
      // the whole list is dropped.
      if (ports.empty()) return listError(input.PolicyPort);
      rule.Port = to_upper_copy(ports[i]);
    }
    rules.push_back(std::move(rule));
  }
  return rules;
}

SecurityGroupPolicySet newSecurityPolicySet(const std::string& direction, std::vector<SecurityGroupPolicy> rules) {
  SecurityGroupPolicySet set;
  // Upper-cased again because callers pass the direction as the input gave it. A text that is
  // neither direction leaves both lists empty and reports nothing, so it has to be checked
  // beforehand, as createSecurityPolices does.
  const std::string upper = to_upper_copy(direction);
  if (upper == "EGRESS") set.Egress = std::move(rules);
  if (upper == "INGRESS") set.Ingress = std::move(rules);
  return set;
}

ErrorOr<SecurityGroupPolicySet> QuerySecurityGroupPolicies(const std::string& provider_params,
                                                           const std::string& group_id) {
  auto access = ClientForParams(cloud::kVpc, provider_params, Malformed::kIgnored);
  if (!access.ok()) return access.error();
  DescribeSecurityGroupPoliciesResponse answer;
  if (Error err = access->client.Call("DescribeSecurityGroupPolicies",
                                      DescribeSecurityGroupPoliciesRequest{.SecurityGroupId = group_id}, answer)) {
    return err;
  }
  // Tells a missing rule set from one without rules: a set whose lists are empty passes as a valid
  // result.
  if (!answer.SecurityGroupPolicySet) {
    return LoggedError(Errorf("securityGroup(%s) descirbe policies get null pointer", group_id));
  }
  return std::move(*answer.SecurityGroupPolicySet);
}

Error CreateSecurityGroupPolicies(const cloud::Client& client, const std::string& group_id,
                                  const SecurityGroupPolicySet& policies) {
  return sendPolicies(client, "CreateSecurityGroupPolicies", group_id, policies);
}

Error DeleteSecurityGroupPolicies(const cloud::Client& client, const std::string& group_id,
                                  const SecurityGroupPolicySet& policies) {
  return sendPolicies(client, "DeleteSecurityGroupPolicies", group_id, policies);
}

std::unique_ptr<Plugin> NewSecurityPolicyPlugin() {
  ActionTable table;
  // Neither action writes a log line of its own: no summary.
  table.Add("create-policies", MakeFrameAction(createSecurityGroupPolicies),
            "Adds rules to a security group: one rule per CIDR block of the input's list texts, all in one call.");
  table.Add("delete-policies", MakeFrameAction(deleteSecurityGroupPolicies),
            "Removes the rules that the input's list texts describe from a security group.");
  return NewTablePlugin("SecurityPolicy,action[%s] not found", std::move(table));
}

}  // namespace skarvel
