// Records of the redis API (service redis, 2018-04-12) that the "redis"
// plugin sends and reads: buying an instance, following its order, listing
// it, and destroying and cleaning it up. Only the parameters the plugin sets
// and the answer fields it reads are declared; unknown answer fields are
// ignored and missing ones read as empty. Request fields follow the client's
// rules (optional: sent when set; lists: sent when not empty). The cloud
// takes counts, sizes, ids and periods as unsigned numbers and the billing
// mode as a signed one.
//
// CreateInstancesRequest carries the instance's password: it is handed to the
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

namespace skarvel::cloud::redis {

inline constexpr std::int64_t kInstanceRunning = 2;  // an instance's Status once it serves
inline constexpr std::int64_t kDealDelivered = 4;    // a deal's Status once its instances exist
inline constexpr std::int64_t kPrepaid = 1;          // an instance's BillingMode when bought for a period

struct DescribeInstancesRequest {
  std::optional<std::uint64_t> Limit{};
  std::optional<std::uint64_t> Offset{};
  std::optional<std::string> InstanceId{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("Limit", &DescribeInstancesRequest::Limit),
                      json::Field("Offset", &DescribeInstancesRequest::Offset),
                      json::Field("InstanceId", &DescribeInstancesRequest::InstanceId)};
  }
};

// One instance as DescribeInstances lists it.
struct Instance {
  std::string InstanceName;
  std::string InstanceId;
  std::string WanIp;  // despite its name, the address the instance serves on inside its network
  std::int64_t Port = 0;
  std::int64_t Status = 0;
  std::int64_t BillingMode = 0;
  static constexpr auto Fields() {
    return std::tuple{json::Field("InstanceName", &Instance::InstanceName),
                      json::Field("InstanceId", &Instance::InstanceId), json::Field("WanIp", &Instance::WanIp),
                      json::Field("Port", &Instance::Port), json::Field("Status", &Instance::Status),
                      json::Field("BillingMode", &Instance::BillingMode)};
  }
};

struct DescribeInstancesResponse {
  std::int64_t TotalCount = 0;
  std::vector<Instance> InstanceSet{};
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("TotalCount", &DescribeInstancesResponse::TotalCount),
                      json::Field("InstanceSet", &DescribeInstancesResponse::InstanceSet),
                      json::Field("RequestId", &DescribeInstancesResponse::RequestId)};
  }
};

struct CreateInstancesRequest {
  std::optional<std::uint64_t> ZoneId{};
  std::optional<std::uint64_t> TypeId{};
  std::optional<std::uint64_t> MemSize{};
  std::optional<std::uint64_t> GoodsNum{};
  std::vector<std::string> SecurityGroupIdList{};
  std::optional<std::uint64_t> Period{};
  std::optional<std::string> InstanceName{};
  std::optional<std::string> Password{};
  std::optional<std::int64_t> BillingMode{};
  std::optional<std::string> VpcId{};
  std::optional<std::string> SubnetId{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("ZoneId", &CreateInstancesRequest::ZoneId),
                      json::Field("TypeId", &CreateInstancesRequest::TypeId),
                      json::Field("MemSize", &CreateInstancesRequest::MemSize),
                      json::Field("GoodsNum", &CreateInstancesRequest::GoodsNum),
                      json::Field("SecurityGroupIdList", &CreateInstancesRequest::SecurityGroupIdList),
                      json::Field("Period", &CreateInstancesRequest::Period),
                      json::Field("InstanceName", &CreateInstancesRequest::InstanceName),
                      json::Field("Password", &CreateInstancesRequest::Password),
                      json::Field("BillingMode", &CreateInstancesRequest::BillingMode),
                      json::Field("VpcId", &CreateInstancesRequest::VpcId),
                      json::Field("SubnetId", &CreateInstancesRequest::SubnetId)};
  }
};

struct CreateInstancesResponse {
  std::string DealId;
  std::vector<std::string> InstanceIds{};
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("DealId", &CreateInstancesResponse::DealId),
                      json::Field("InstanceIds", &CreateInstancesResponse::InstanceIds),
                      json::Field("RequestId", &CreateInstancesResponse::RequestId)};
  }
};

struct DescribeInstanceDealDetailRequest {
  std::vector<std::string> DealIds{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("DealIds", &DescribeInstanceDealDetailRequest::DealIds)};
  }
};

// One deal; InstanceIds fills once the deal has delivered.
struct DealDetail {
  std::string DealId;
  std::int64_t Status = 0;
  std::vector<std::string> InstanceIds{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("DealId", &DealDetail::DealId), json::Field("Status", &DealDetail::Status),
                      json::Field("InstanceIds", &DealDetail::InstanceIds)};
  }
};

struct DescribeInstanceDealDetailResponse {
  std::vector<DealDetail> DealDetails{};
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("DealDetails", &DescribeInstanceDealDetailResponse::DealDetails),
                      json::Field("RequestId", &DescribeInstanceDealDetailResponse::RequestId)};
  }
};

// DestroyPrepaidInstance, DestroyPostpaidInstance and CleanUpInstance.
struct InstanceIdRequest {
  std::optional<std::string> InstanceId{};
  static constexpr auto Fields() { return std::tuple{json::Field("InstanceId", &InstanceIdRequest::InstanceId)}; }
};

}  // namespace skarvel::cloud::redis
