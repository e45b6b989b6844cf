// Records of the cdb API (service cdb, 2017-03-20) for MySQL instances: the
// lookup, the purchase (prepaid and by the hour, which also sets the root
// password, the port and server parameters), initialisation, isolation,
// removal, restart, the asynchronous-request query, and the instance's
// security groups. Only the parameters the plugins set and the answer fields
// they read are declared; unknown answer fields are ignored and missing ones
// read as empty. Request fields follow the client's rules (optional: sent
// when set; lists: sent when not empty).
//
// CreateDBInstanceRequest and InitDBInstancesRequest carry the root password:
// they are handed to the client and nowhere else, never formatted into a log
// line or an error.
// Plain data; thread-safe as values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "cloud/api/common.h"
#include "json/record.h"

namespace skarvel::cloud::cdb {

// An instance's Status: 1 running, 5 isolated. InitFlag 1: initialised.
inline constexpr std::int64_t kInstanceRunning = 1;
inline constexpr std::int64_t kInstanceIsolated = 5;
inline constexpr std::int64_t kInstanceInitialised = 1;

// One instance as DescribeDBInstances lists it.
struct Instance {
  std::string InstanceId;
  std::string InstanceName;
  std::string Vip;
  std::int64_t Status = 0;
  std::int64_t InitFlag = 0;
  std::string DeviceType;  // "HA" or "BASIC"
  static constexpr auto Fields() {
    return std::tuple{json::Field("InstanceId", &Instance::InstanceId),
                      json::Field("InstanceName", &Instance::InstanceName),
                      json::Field("Vip", &Instance::Vip),
                      json::Field("Status", &Instance::Status),
                      json::Field("InitFlag", &Instance::InitFlag),
                      json::Field("DeviceType", &Instance::DeviceType)};
  }
};

struct DescribeDBInstancesRequest {
  std::vector<std::string> InstanceIds{};
  std::vector<std::string> Vips{};
  std::optional<std::int64_t> Offset{};
  std::optional<std::int64_t> Limit{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("InstanceIds", &DescribeDBInstancesRequest::InstanceIds),
                      json::Field("Vips", &DescribeDBInstancesRequest::Vips),
                      json::Field("Offset", &DescribeDBInstancesRequest::Offset),
                      json::Field("Limit", &DescribeDBInstancesRequest::Limit)};
  }
};

struct DescribeDBInstancesResponse {
  std::int64_t TotalCount = 0;
  std::vector<Instance> Items{};
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("TotalCount", &DescribeDBInstancesResponse::TotalCount),
                      json::Field("Items", &DescribeDBInstancesResponse::Items),
                      json::Field("RequestId", &DescribeDBInstancesResponse::RequestId)};
  }
};

// The read-only group of a read-only instance.
struct RoGroup {
  std::optional<std::string> RoGroupMode{};
  static constexpr auto Fields() { return std::tuple{json::Field("RoGroupMode", &RoGroup::RoGroupMode)}; }
};

// A server parameter set at the purchase or at initialisation.
struct ParamInfo {
  std::optional<std::string> Name{};
  std::optional<std::string> Value{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("Name", &ParamInfo::Name), json::Field("Value", &ParamInfo::Value)};
  }
};

// CreateDBInstance (prepaid, with Period) and CreateDBInstanceHour (by the
// hour, without) take the same parameters. The cloud initialises an instance
// at delivery with the Password, Port and ParamList of its purchase.
struct CreateDBInstanceRequest {
  std::optional<std::int64_t> Memory{};
  std::optional<std::int64_t> Volume{};
  std::optional<std::string> EngineVersion{};
  std::optional<std::string> UniqVpcId{};
  std::optional<std::string> UniqSubnetId{};
  std::optional<std::string> InstanceName{};
  std::optional<std::string> InstanceRole{};
  std::optional<cdb::RoGroup> RoGroup{};
  std::optional<std::string> MasterInstanceId{};
  std::optional<std::string> MasterRegion{};
  std::optional<std::int64_t> Period{};
  std::optional<std::int64_t> GoodsNum{};
  std::optional<std::string> Zone{};
  std::optional<std::int64_t> Port{};
  std::optional<std::string> Password{};
  std::vector<ParamInfo> ParamList{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("Memory", &CreateDBInstanceRequest::Memory),
                      json::Field("Volume", &CreateDBInstanceRequest::Volume),
                      json::Field("EngineVersion", &CreateDBInstanceRequest::EngineVersion),
                      json::Field("UniqVpcId", &CreateDBInstanceRequest::UniqVpcId),
                      json::Field("UniqSubnetId", &CreateDBInstanceRequest::UniqSubnetId),
                      json::Field("InstanceName", &CreateDBInstanceRequest::InstanceName),
                      json::Field("InstanceRole", &CreateDBInstanceRequest::InstanceRole),
                      json::Field("RoGroup", &CreateDBInstanceRequest::RoGroup),
                      json::Field("MasterInstanceId", &CreateDBInstanceRequest::MasterInstanceId),
                      json::Field("MasterRegion", &CreateDBInstanceRequest::MasterRegion),
                      json::Field("Period", &CreateDBInstanceRequest::Period),
                      json::Field("GoodsNum", &CreateDBInstanceRequest::GoodsNum),
                      json::Field("Zone", &CreateDBInstanceRequest::Zone),
                      json::Field("Port", &CreateDBInstanceRequest::Port),
                      json::Field("Password", &CreateDBInstanceRequest::Password),
                      json::Field("ParamList", &CreateDBInstanceRequest::ParamList)};
  }
};

struct CreateDBInstanceResponse {
  std::vector<std::string> InstanceIds{};
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("InstanceIds", &CreateDBInstanceResponse::InstanceIds),
                      json::Field("RequestId", &CreateDBInstanceResponse::RequestId)};
  }
};

struct InitDBInstancesRequest {
  std::vector<std::string> InstanceIds{};
  std::optional<std::string> NewPassword{};
  std::optional<std::int64_t> Vport{};
  std::vector<ParamInfo> Parameters{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("InstanceIds", &InitDBInstancesRequest::InstanceIds),
                      json::Field("NewPassword", &InitDBInstancesRequest::NewPassword),
                      json::Field("Vport", &InitDBInstancesRequest::Vport),
                      json::Field("Parameters", &InitDBInstancesRequest::Parameters)};
  }
};

struct InstanceIdRequest {
  std::optional<std::string> InstanceId{};
  static constexpr auto Fields() { return std::tuple{json::Field("InstanceId", &InstanceIdRequest::InstanceId)}; }
};

// OfflineIsolatedInstances, RestartDBInstances.
struct InstanceIdsRequest {
  std::vector<std::string> InstanceIds{};
  static constexpr auto Fields() { return std::tuple{json::Field("InstanceIds", &InstanceIdsRequest::InstanceIds)}; }
};

// The answer of a call that the cloud carries out asynchronously.
struct AsyncRequestResponse {
  std::string AsyncRequestId;
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("AsyncRequestId", &AsyncRequestResponse::AsyncRequestId),
                      json::Field("RequestId", &AsyncRequestResponse::RequestId)};
  }
};

struct DescribeAsyncRequestInfoRequest {
  std::optional<std::string> AsyncRequestId{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("AsyncRequestId", &DescribeAsyncRequestInfoRequest::AsyncRequestId)};
  }
};

// Status: "SUCCESS", "FAILED", or another while it runs.
struct DescribeAsyncRequestInfoResponse {
  std::string Status;
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("Status", &DescribeAsyncRequestInfoResponse::Status),
                      json::Field("RequestId", &DescribeAsyncRequestInfoResponse::RequestId)};
  }
};

struct SecurityGroup {
  std::string SecurityGroupId;
  static constexpr auto Fields() { return std::tuple{json::Field("SecurityGroupId", &SecurityGroup::SecurityGroupId)}; }
};

struct DescribeDBSecurityGroupsResponse {
  std::vector<SecurityGroup> Groups{};
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("Groups", &DescribeDBSecurityGroupsResponse::Groups),
                      json::Field("RequestId", &DescribeDBSecurityGroupsResponse::RequestId)};
  }
};

// Makes the list the instance's whole set of security groups.
struct ModifyDBInstanceSecurityGroupsRequest {
  std::vector<std::string> SecurityGroupIds{};
  std::optional<std::string> InstanceId{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("SecurityGroupIds", &ModifyDBInstanceSecurityGroupsRequest::SecurityGroupIds),
                      json::Field("InstanceId", &ModifyDBInstanceSecurityGroupsRequest::InstanceId)};
  }
};

}  // namespace skarvel::cloud::cdb
