// The "security-policy" plugin: adds rules to, and removes rules from, one
// existing VPC security group per input record. An input describes a rule
// set in list texts (one direction, one action, a list of CIDR blocks, and
// the protocols and ports that go with them); it becomes one rule per CIDR
// block, all sent in one call. No wait follows. Also the rule operations the
// business plugin builds on: reading a group's rules, and adding or removing
// a batch of rules.
//
// Stateless: the action table is filled once at start-up and only read
// afterwards; every input and every exported operation builds its own client.
#pragma once

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "cloud/api/vpc_security_group.h"
#include "cloud/client.h"
#include "core/error.h"
#include "core/error_or.h"
#include "plugins/common/frame.h"
#include "pipeline/pipeline.h"

namespace skarvel {

struct SecurityGroupPolicyInput {
  CallBackParameter CallBack;
  std::string Guid;
  std::string ProviderParams;
  std::string Id;                 // the group whose rules change
  std::string PolicyType;         // "EGRESS" or "INGRESS", any case
  std::string PolicyCidrBlock;    // list text: one rule per item
  std::string PolicyProtocol;     // list text: one item, or one per CIDR block
  std::string PolicyPort;         // list text: one item, or one per CIDR block; TCP and UDP only
  std::string PolicyAction;       // "ACCEPT" or "DROP", any case
  std::string PolicyDescription;  // put on every rule
  std::string Location;
  std::string APISecret;
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&SecurityGroupPolicyInput::CallBack),
                      json::Field("guid", &SecurityGroupPolicyInput::Guid),
                      json::Field("provider_params", &SecurityGroupPolicyInput::ProviderParams),
                      json::Field("security_group_id", &SecurityGroupPolicyInput::Id),
                      json::Field("policy_type", &SecurityGroupPolicyInput::PolicyType),
                      json::Field("policy_cidr_block", &SecurityGroupPolicyInput::PolicyCidrBlock),
                      json::Field("policy_protocol", &SecurityGroupPolicyInput::PolicyProtocol),
                      json::Field("policy_port", &SecurityGroupPolicyInput::PolicyPort),
                      json::Field("policy_action", &SecurityGroupPolicyInput::PolicyAction),
                      json::Field("policy_description", &SecurityGroupPolicyInput::PolicyDescription),
                      json::Field("location", &SecurityGroupPolicyInput::Location),
                      json::Field("api_secret", &SecurityGroupPolicyInput::APISecret)};
  }
};

// "requestId" (camel case, unlike "request_id" elsewhere) is the platform's
// key; it is never filled, so it is always left out.
struct SecurityGroupPolicyOutput {
  CallBackParameter CallBack;
  Result Res;
  std::string RequestId;
  std::string Guid;
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&SecurityGroupPolicyOutput::CallBack), json::Embed(&SecurityGroupPolicyOutput::Res),
                      json::Field("requestId", &SecurityGroupPolicyOutput::RequestId),
                      json::Field("guid", &SecurityGroupPolicyOutput::Guid)};
  }
};

using SecurityGroupPolicyInputs = Inputs<SecurityGroupPolicyInput>;
using SecurityGroupPolicyOutputs = Outputs<SecurityGroupPolicyOutput>;

std::unique_ptr<Plugin> NewSecurityPolicyPlugin();

// The group's rules as the cloud answers them. The provider parameters are
// used as given (no joining). A cloud error passes unchanged (no not-found
// convention); an answer without a rule set is an error. The business plugin
// takes 100 minus the rules of a direction as the group's free room there.
ErrorOr<cloud::vpc::SecurityGroupPolicySet> QuerySecurityGroupPolicies(const std::string& provider_params,
                                                                       const std::string& group_id);

// One CreateSecurityGroupPolicies, or one DeleteSecurityGroupPolicies, of the
// rule set on the group; the cloud's error passes unchanged. The business
// plugin adds and removes its batches of rules with these.
Error CreateSecurityGroupPolicies(const cloud::Client& client, const std::string& group_id,
                                  const cloud::vpc::SecurityGroupPolicySet& policies);
Error DeleteSecurityGroupPolicies(const cloud::Client& client, const std::string& group_id,
                                  const cloud::vpc::SecurityGroupPolicySet& policies);

// The rules of an input, one per CIDR block, or the first failed check of its
// direction, action and list texts.
ErrorOr<std::vector<cloud::vpc::SecurityGroupPolicy>> createSecurityPolices(const SecurityGroupPolicyInput& input);

// The rules under Egress or Ingress by the upper-cased direction; the other
// list empty, Version unset.
cloud::vpc::SecurityGroupPolicySet newSecurityPolicySet(const std::string& direction,
                                                        std::vector<cloud::vpc::SecurityGroupPolicy> rules);

}  // namespace skarvel
