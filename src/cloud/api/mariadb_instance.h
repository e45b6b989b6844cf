// Records of the mariadb API (service mariadb, 2017-03-12) that the "mariadb"
// plugin sends and reads: buying an instance, following its order, its
// status and its initialisation flow, and its one account. Only the
// parameters the plugin sets and the answer fields it reads are declared;
// unknown answer fields are ignored and missing ones read as empty. Request
// fields follow the client's rules (optional: sent when set; lists: sent when
// not empty), in the order the cloud documents them.
//
// CreateAccountRequest carries the account's password: it is handed to the
// client and nowhere else, never formatted into a log line or an error.
// Plain data; thread-safe as values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "cloud/api/common.h"
#include "json/record.h"

namespace skarvel::cloud::mariadb {

// Instance statuses and flow statuses that the plugin waits for.
inline constexpr std::int64_t kInstanceCreated = 3;  // bought, awaiting initialisation
inline constexpr std::int64_t kInstanceRunning = 2;
inline constexpr std::int64_t kFlowDone = 0;
inline constexpr std::int64_t kFlowFailed = 1;

struct DescribeDBInstancesRequest {
  std::vector<std::string> InstanceIds{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("InstanceIds", &DescribeDBInstancesRequest::InstanceIds)};
  }
};

// One instance as DescribeDBInstances lists it.
struct DBInstance {
  std::string InstanceId;
  std::int64_t Status = 0;
  std::string Vip;
  std::int64_t Vport = 0;
  static constexpr auto Fields() {
    return std::tuple{json::Field("InstanceId", &DBInstance::InstanceId), json::Field("Status", &DBInstance::Status),
                      json::Field("Vip", &DBInstance::Vip), json::Field("Vport", &DBInstance::Vport)};
  }
};

struct DescribeDBInstancesResponse {
  std::int64_t TotalCount = 0;
  std::vector<DBInstance> Instances{};
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("TotalCount", &DescribeDBInstancesResponse::TotalCount),
                      json::Field("Instances", &DescribeDBInstancesResponse::Instances),
                      json::Field("RequestId", &DescribeDBInstancesResponse::RequestId)};
  }
};

struct CreateDBInstanceRequest {
  std::vector<std::string> Zones{};
  std::optional<std::int64_t> NodeCount{};
  std::optional<std::int64_t> Memory{};
  std::optional<std::int64_t> Storage{};
  std::optional<std::int64_t> Period{};
  std::optional<std::string> VpcId{};
  std::optional<std::string> SubnetId{};
  std::optional<std::string> DbVersionId{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("Zones", &CreateDBInstanceRequest::Zones),
                      json::Field("NodeCount", &CreateDBInstanceRequest::NodeCount),
                      json::Field("Memory", &CreateDBInstanceRequest::Memory),
                      json::Field("Storage", &CreateDBInstanceRequest::Storage),
                      json::Field("Period", &CreateDBInstanceRequest::Period),
                      json::Field("VpcId", &CreateDBInstanceRequest::VpcId),
                      json::Field("SubnetId", &CreateDBInstanceRequest::SubnetId),
                      json::Field("DbVersionId", &CreateDBInstanceRequest::DbVersionId)};
  }
};

struct CreateDBInstanceResponse {
  std::string DealName;
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("DealName", &CreateDBInstanceResponse::DealName),
                      json::Field("RequestId", &CreateDBInstanceResponse::RequestId)};
  }
};

struct DescribeOrdersRequest {
  std::vector<std::string> DealNames{};
  static constexpr auto Fields() { return std::tuple{json::Field("DealNames", &DescribeOrdersRequest::DealNames)}; }
};

// One order; InstanceIds fills once the order has delivered its instances.
struct Deal {
  std::string DealName;
  std::vector<std::string> InstanceIds{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("DealName", &Deal::DealName), json::Field("InstanceIds", &Deal::InstanceIds)};
  }
};

struct DescribeOrdersResponse {
  // The cloud documents a number here, and has answered a list of numbers:
  // kept as it came, read by the plugin in either form.
  json::RawJson TotalCount;
  std::vector<Deal> Deals{};
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("TotalCount", &DescribeOrdersResponse::TotalCount),
                      json::Field("Deals", &DescribeOrdersResponse::Deals),
                      json::Field("RequestId", &DescribeOrdersResponse::RequestId)};
  }
};

// One server parameter set at initialisation.
struct DBParamValue {
  std::optional<std::string> Param{};
  std::optional<std::string> Value{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("Param", &DBParamValue::Param), json::Field("Value", &DBParamValue::Value)};
  }
};

struct InitDBInstancesRequest {
  std::vector<std::string> InstanceIds{};
  std::vector<DBParamValue> Params{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("InstanceIds", &InitDBInstancesRequest::InstanceIds),
                      json::Field("Params", &InitDBInstancesRequest::Params)};
  }
};

struct InitDBInstancesResponse {
  std::int64_t FlowId = 0;
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("FlowId", &InitDBInstancesResponse::FlowId),
                      json::Field("RequestId", &InitDBInstancesResponse::RequestId)};
  }
};

struct DescribeFlowRequest {
  std::optional<std::int64_t> FlowId{};
  static constexpr auto Fields() { return std::tuple{json::Field("FlowId", &DescribeFlowRequest::FlowId)}; }
};

struct DescribeFlowResponse {
  std::int64_t Status = 0;
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("Status", &DescribeFlowResponse::Status),
                      json::Field("RequestId", &DescribeFlowResponse::RequestId)};
  }
};

struct CreateAccountRequest {
  std::optional<std::string> InstanceId{};
  std::optional<std::string> UserName{};
  std::optional<std::string> Host{};
  std::optional<std::string> Password{};
  std::optional<std::int64_t> ReadOnly{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("InstanceId", &CreateAccountRequest::InstanceId),
                      json::Field("UserName", &CreateAccountRequest::UserName),
                      json::Field("Host", &CreateAccountRequest::Host),
                      json::Field("Password", &CreateAccountRequest::Password),
                      json::Field("ReadOnly", &CreateAccountRequest::ReadOnly)};
  }
};

struct GrantAccountPrivilegesRequest {
  std::optional<std::string> InstanceId{};
  std::optional<std::string> UserName{};
  std::optional<std::string> Host{};
  std::optional<std::string> DbName{};
  std::vector<std::string> Privileges{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("InstanceId", &GrantAccountPrivilegesRequest::InstanceId),
                      json::Field("UserName", &GrantAccountPrivilegesRequest::UserName),
                      json::Field("Host", &GrantAccountPrivilegesRequest::Host),
                      json::Field("DbName", &GrantAccountPrivilegesRequest::DbName),
                      json::Field("Privileges", &GrantAccountPrivilegesRequest::Privileges)};
  }
};

}  // namespace skarvel::cloud::mariadb
