// Records of the VPC API (service vpc, 2017-03-12) for security groups and
// their rules, which the "security-group" and "security-policy" plugins and
// the plugins that bind groups send and read.
// Only the parameters set and the answer fields read are declared; unknown
// answer fields are ignored and missing ones read as empty. Plain data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "cloud/api/common.h"
#include "json/record.h"

namespace skarvel::cloud::vpc {

struct SecurityGroup {
  std::string SecurityGroupId;
  std::string SecurityGroupName;
  std::string SecurityGroupDesc;
  static constexpr auto Fields() {
    return std::tuple{json::Field("SecurityGroupId", &SecurityGroup::SecurityGroupId),
                      json::Field("SecurityGroupName", &SecurityGroup::SecurityGroupName),
                      json::Field("SecurityGroupDesc", &SecurityGroup::SecurityGroupDesc)};
  }
};

struct DescribeSecurityGroupsRequest {
  std::vector<std::string> SecurityGroupIds{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("SecurityGroupIds", &DescribeSecurityGroupsRequest::SecurityGroupIds)};
  }
};

struct DescribeSecurityGroupsResponse {
  std::int64_t TotalCount = 0;
  std::vector<SecurityGroup> SecurityGroupSet{};
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("TotalCount", &DescribeSecurityGroupsResponse::TotalCount),
                      json::Field("SecurityGroupSet", &DescribeSecurityGroupsResponse::SecurityGroupSet),
                      json::Field("RequestId", &DescribeSecurityGroupsResponse::RequestId)};
  }
};

struct CreateSecurityGroupRequest {
  std::optional<std::string> GroupName{};
  std::optional<std::string> GroupDescription{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("GroupName", &CreateSecurityGroupRequest::GroupName),
                      json::Field("GroupDescription", &CreateSecurityGroupRequest::GroupDescription)};
  }
};

struct CreateSecurityGroupResponse {
  vpc::SecurityGroup SecurityGroup;
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("SecurityGroup", &CreateSecurityGroupResponse::SecurityGroup),
                      json::Field("RequestId", &CreateSecurityGroupResponse::RequestId)};
  }
};

struct DeleteSecurityGroupRequest {
  std::optional<std::string> SecurityGroupId{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("SecurityGroupId", &DeleteSecurityGroupRequest::SecurityGroupId)};
  }
};

using DeleteSecurityGroupResponse = RequestIdResponse;

// One rule. The same record is sent (create, delete) and read (describe), so
// every field is optional: unset fields are left out of a request, and
// fields the cloud leaves out read as unset. Port is a text ("22", "80-90",
// "ALL") and belongs to TCP and UDP rules only.
struct SecurityGroupPolicy {
  std::optional<std::int64_t> PolicyIndex{};
  std::optional<std::string> Protocol{};
  std::optional<std::string> Port{};
  std::optional<std::string> CidrBlock{};
  std::optional<std::string> Action{};
  std::optional<std::string> PolicyDescription{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("PolicyIndex", &SecurityGroupPolicy::PolicyIndex),
                      json::Field("Protocol", &SecurityGroupPolicy::Protocol),
                      json::Field("Port", &SecurityGroupPolicy::Port),
                      json::Field("CidrBlock", &SecurityGroupPolicy::CidrBlock),
                      json::Field("Action", &SecurityGroupPolicy::Action),
                      json::Field("PolicyDescription", &SecurityGroupPolicy::PolicyDescription)};
  }
};

// The rules of a group, by direction. A group holds at most 100 rules in
// each direction.
struct SecurityGroupPolicySet {
  std::optional<std::string> Version{};
  std::vector<SecurityGroupPolicy> Egress{};
  std::vector<SecurityGroupPolicy> Ingress{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("Version", &SecurityGroupPolicySet::Version),
                      json::Field("Egress", &SecurityGroupPolicySet::Egress),
                      json::Field("Ingress", &SecurityGroupPolicySet::Ingress)};
  }
};

// The request of both CreateSecurityGroupPolicies and DeleteSecurityGroupPolicies.
struct SecurityGroupPoliciesRequest {
  std::optional<std::string> SecurityGroupId{};
  std::optional<vpc::SecurityGroupPolicySet> SecurityGroupPolicySet{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("SecurityGroupId", &SecurityGroupPoliciesRequest::SecurityGroupId),
                      json::Field("SecurityGroupPolicySet", &SecurityGroupPoliciesRequest::SecurityGroupPolicySet)};
  }
};

using CreateSecurityGroupPoliciesRequest = SecurityGroupPoliciesRequest;
using DeleteSecurityGroupPoliciesRequest = SecurityGroupPoliciesRequest;
using CreateSecurityGroupPoliciesResponse = RequestIdResponse;
using DeleteSecurityGroupPoliciesResponse = RequestIdResponse;

struct DescribeSecurityGroupPoliciesRequest {
  std::optional<std::string> SecurityGroupId{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("SecurityGroupId", &DescribeSecurityGroupPoliciesRequest::SecurityGroupId)};
  }
};

// SecurityGroupPolicySet stays unset when the answer carries none.
struct DescribeSecurityGroupPoliciesResponse {
  std::optional<vpc::SecurityGroupPolicySet> SecurityGroupPolicySet{};
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{
        json::Field("SecurityGroupPolicySet", &DescribeSecurityGroupPoliciesResponse::SecurityGroupPolicySet),
        json::Field("RequestId", &DescribeSecurityGroupPoliciesResponse::RequestId)};
  }
};

}  // namespace skarvel::cloud::vpc
