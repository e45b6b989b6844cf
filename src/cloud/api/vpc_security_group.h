// Records of the VPC API (service vpc, 2017-03-12) for security groups, which
// the "security-group" plugin and the plugins that bind groups send and read.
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

}  // namespace skarvel::cloud::vpc
