// Records of the load-balancer API (service clb, 2018-03-17) for load
// balancers themselves: create, describe, delete. Only the parameters the
// plugins set and the answer fields they read are declared; unknown answer
// fields are ignored and missing ones read as empty. Request fields follow
// the client's rules (optional: sent when set; lists: sent when not empty).
// Plain data; thread-safe as values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "cloud/api/common.h"
#include "json/record.h"

namespace skarvel::cloud::clb {

// One load balancer as DescribeLoadBalancers lists it. Status 1 is ready;
// Forward 1 is an application load balancer, 0 a classic one.
struct LoadBalancer {
  std::string LoadBalancerId;
  std::string LoadBalancerName;
  std::uint64_t Status = 0;
  std::vector<std::string> LoadBalancerVips{};
  std::uint64_t Forward = 0;
  static constexpr auto Fields() {
    return std::tuple{json::Field("LoadBalancerId", &LoadBalancer::LoadBalancerId),
                      json::Field("LoadBalancerName", &LoadBalancer::LoadBalancerName),
                      json::Field("Status", &LoadBalancer::Status),
                      json::Field("LoadBalancerVips", &LoadBalancer::LoadBalancerVips),
                      json::Field("Forward", &LoadBalancer::Forward)};
  }
};

struct DescribeLoadBalancersRequest {
  std::vector<std::string> LoadBalancerIds{};
  std::vector<std::string> LoadBalancerVips{};
  std::optional<std::int64_t> Offset{};
  std::optional<std::int64_t> Limit{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("LoadBalancerIds", &DescribeLoadBalancersRequest::LoadBalancerIds),
                      json::Field("LoadBalancerVips", &DescribeLoadBalancersRequest::LoadBalancerVips),
                      json::Field("Offset", &DescribeLoadBalancersRequest::Offset),
                      json::Field("Limit", &DescribeLoadBalancersRequest::Limit)};
  }
};

struct DescribeLoadBalancersResponse {
  std::uint64_t TotalCount = 0;
  std::vector<LoadBalancer> LoadBalancerSet{};
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("TotalCount", &DescribeLoadBalancersResponse::TotalCount),
                      json::Field("LoadBalancerSet", &DescribeLoadBalancersResponse::LoadBalancerSet),
                      json::Field("RequestId", &DescribeLoadBalancersResponse::RequestId)};
  }
};

// LoadBalancerType is "OPEN" (public) or "INTERNAL" (inside a VPC subnet);
// Forward 1 makes an application load balancer.
struct CreateLoadBalancerRequest {
  std::optional<std::string> LoadBalancerType{};
  std::optional<std::int64_t> Forward{};
  std::optional<std::string> LoadBalancerName{};
  std::optional<std::string> VpcId{};
  std::optional<std::string> SubnetId{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("LoadBalancerType", &CreateLoadBalancerRequest::LoadBalancerType),
                      json::Field("Forward", &CreateLoadBalancerRequest::Forward),
                      json::Field("LoadBalancerName", &CreateLoadBalancerRequest::LoadBalancerName),
                      json::Field("VpcId", &CreateLoadBalancerRequest::VpcId),
                      json::Field("SubnetId", &CreateLoadBalancerRequest::SubnetId)};
  }
};

struct CreateLoadBalancerResponse {
  std::vector<std::string> LoadBalancerIds{};
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("LoadBalancerIds", &CreateLoadBalancerResponse::LoadBalancerIds),
                      json::Field("RequestId", &CreateLoadBalancerResponse::RequestId)};
  }
};

struct DeleteLoadBalancerRequest {
  std::vector<std::string> LoadBalancerIds{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("LoadBalancerIds", &DeleteLoadBalancerRequest::LoadBalancerIds)};
  }
};

using DeleteLoadBalancerResponse = RequestIdResponse;

}  // namespace skarvel::cloud::clb
