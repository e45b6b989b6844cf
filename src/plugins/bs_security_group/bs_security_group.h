// The "bs-security-group" business plugin: works out which security-group
// rules are needed so that given source addresses may reach given
// destination addresses ("calc-security-policies"), and puts such rules into
// effect through security groups of its own naming ("apply-security-policies").
//
// Unlike the other plugins its request and answer are single flat records,
// not {"inputs": [...]} / {"outputs": [...]}, and its credentials come from
// the environment (resource_types.h).
//
// The calculation searches every region of REGIONS at once, one task per
// region (task_queue.h); the application works sequentially in the request's
// thread. Nothing is kept between requests: the action table and the
// registry of kinds are filled at start-up and only read afterwards.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/error.h"
#include "core/error_or.h"
#include "json/record.h"
#include "pipeline/pipeline.h"
#include "plugins/bs_security_group/resource_types.h"

namespace skarvel {

namespace securitygroup {

// One rule on one resource: made by the calculation, read back and completed
// by the application. The last three keys are left out when empty.
struct SecurityPolicy {
  std::string Ip;    // address of the resource that gets the rule
  std::string Type;  // the resource's kind name ("cvm", "mysql", "clb-cvm-<address>")
  std::string Id;
  std::string Region;
  bool SupportSecurityGroupApi = false;
  std::string PeerIp;
  std::string Protocol;
  std::string Ports;
  std::string Action;
  std::string Description;
  std::string ErrorMsg{};
  std::string UndoReason{};
  std::string SecurityGroupId{};
  static constexpr auto Fields() {
    return std::tuple{
        json::Field("ip", &SecurityPolicy::Ip, json::kAlways),
        json::Field("type", &SecurityPolicy::Type, json::kAlways),
        json::Field("id", &SecurityPolicy::Id, json::kAlways),
        json::Field("region", &SecurityPolicy::Region, json::kAlways),
        json::Field("support_security_group_api", &SecurityPolicy::SupportSecurityGroupApi, json::kAlways),
        json::Field("peer_ip", &SecurityPolicy::PeerIp, json::kAlways),
        json::Field("protocol", &SecurityPolicy::Protocol, json::kAlways),
        json::Field("ports", &SecurityPolicy::Ports, json::kAlways),
        json::Field("action", &SecurityPolicy::Action, json::kAlways),
        json::Field("description", &SecurityPolicy::Description, json::kAlways),
        json::Field("err_msg", &SecurityPolicy::ErrorMsg),
        json::Field("undo_reason", &SecurityPolicy::UndoReason),
        json::Field("security_group_id", &SecurityPolicy::SecurityGroupId)};
  }
};

// A list of rules in an answer: null when empty.
using PolicyList = std::optional<std::vector<SecurityPolicy>>;

struct CalcSecurityPoliciesRequest {
  std::string Protocol;
  std::vector<std::string> SourceIps;
  std::vector<std::string> DestIps;
  std::string DestPort;
  std::string PolicyAction;
  std::vector<std::string> PolicyDirections;
  std::string Description;
  static constexpr auto Fields() {
    return std::tuple{json::Field("protocol", &CalcSecurityPoliciesRequest::Protocol),
                      json::Field("source_ips", &CalcSecurityPoliciesRequest::SourceIps),
                      json::Field("dest_ips", &CalcSecurityPoliciesRequest::DestIps),
                      json::Field("dest_port", &CalcSecurityPoliciesRequest::DestPort),
                      json::Field("policy_action", &CalcSecurityPoliciesRequest::PolicyAction),
                      json::Field("policy_directions", &CalcSecurityPoliciesRequest::PolicyDirections),
                      json::Field("description", &CalcSecurityPoliciesRequest::Description)};
  }
};

struct CalcSecurityPoliciesResult {
  std::string TimeTaken;
  std::int64_t IngressPoliciesTotal = 0;
  std::int64_t EgressPoliciesTotal = 0;
  PolicyList IngressPolicies;
  PolicyList EgressPolicies;
  static constexpr auto Fields() {
    return std::tuple{
        json::Field("time_taken", &CalcSecurityPoliciesResult::TimeTaken, json::kAlways),
        json::Field("ingress_policies_total", &CalcSecurityPoliciesResult::IngressPoliciesTotal, json::kAlways),
        json::Field("egress_policies_total", &CalcSecurityPoliciesResult::EgressPoliciesTotal, json::kAlways),
        json::Field("ingress_policies", &CalcSecurityPoliciesResult::IngressPolicies, json::kAlways),
        json::Field("egress_policies", &CalcSecurityPoliciesResult::EgressPolicies, json::kAlways)};
  }
};

struct ApplySecurityPoliciesRequest {
  std::vector<SecurityPolicy> IngressPolicies;
  std::vector<SecurityPolicy> EgressPolicies;
  static constexpr auto Fields() {
    return std::tuple{json::Field("ingress_policies", &ApplySecurityPoliciesRequest::IngressPolicies),
                      json::Field("egress_policies", &ApplySecurityPoliciesRequest::EgressPolicies)};
  }
};

// The outcome of one direction: every rule of it in exactly one list.
struct ApplyResult {
  std::int64_t PoliciesTotal = 0;
  std::int64_t SuccessTotal = 0;
  std::int64_t UndoTotal = 0;
  std::int64_t FailedTotal = 0;
  PolicyList SuccessPolicies;
  PolicyList UndoPolicies;
  PolicyList FailedPolicies;
  static constexpr auto Fields() {
    return std::tuple{json::Field("policies_total", &ApplyResult::PoliciesTotal, json::kAlways),
                      json::Field("success_policies_total", &ApplyResult::SuccessTotal, json::kAlways),
                      json::Field("undo_policies_total", &ApplyResult::UndoTotal, json::kAlways),
                      json::Field("failed_policies_total", &ApplyResult::FailedTotal, json::kAlways),
                      json::Field("success_policies", &ApplyResult::SuccessPolicies, json::kAlways),
                      json::Field("undo_policies", &ApplyResult::UndoPolicies, json::kAlways),
                      json::Field("failed_policies", &ApplyResult::FailedPolicies, json::kAlways)};
  }
};

struct ApplySecurityPoliciesResult {
  std::string TimeTaken;
  ApplyResult IngressApplyResult;
  ApplyResult EgressApplyResult;
  static constexpr auto Fields() {
    return std::tuple{json::Field("time_taken", &ApplySecurityPoliciesResult::TimeTaken, json::kAlways),
                      json::Field("ingress", &ApplySecurityPoliciesResult::IngressApplyResult, json::kAlways),
                      json::Field("egress", &ApplySecurityPoliciesResult::EgressApplyResult, json::kAlways)};
  }
};

// ---- The calculation (calc.cpp) ----

// A port text, parts joined by ";": "ALL" (any case) ends it with
// ["ALL"]; single ports (decimal, at most 65535) become one entry joined by
// ","; each range "a-b" (a < b, both below 65535) is an entry of its own.
// Otherwise "port(%s) is invalid" with the trimmed part.
ErrorOr<std::vector<std::string>> getPortsByPolicyFormat(const std::string& spec);

// The request checks: protocol, action, addresses, port, directions.
Error CheckCalcParam(const CalcSecurityPoliciesRequest& request);

// The resources owning the addresses, searched in every region at once; an
// address no region knows is absent.
ErrorOr<InstanceMap> getResourceAllIp(const std::vector<std::string>& sources, const std::vector<std::string>& dests);

std::pair<CalcSecurityPoliciesResult, Error> CalcSecurityPolicies(const CalcSecurityPoliciesRequest& request);

// ---- The application (apply.cpp) ----

// A name of the address's automation security groups, "<ip>-auto-<index>",
// gives its index.
std::optional<std::int64_t> AutomationGroupIndex(const std::string& ip, const std::string& name);

struct AutomationGroups {
  std::vector<std::string> ids;  // by index, ascending
  std::int64_t next_index = 1;
};
AutomationGroups getAutoCreatedSecurityGroups(const std::string& ip, const std::vector<std::string>& names,
                                              const std::vector<std::string>& ids);

Error CheckApplyParam(const ApplySecurityPoliciesRequest& request);

std::pair<ApplySecurityPoliciesResult, Error> ApplySecurityPolicies(ApplySecurityPoliciesRequest request);

// The time taken, as "1m30.5s", "350.25ms", "0s".
std::string DurationText(std::chrono::nanoseconds elapsed);

}  // namespace securitygroup

std::unique_ptr<Plugin> NewBussinessSecurityGroupPlugin();

}  // namespace skarvel
