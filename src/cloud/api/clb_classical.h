// Records of the load-balancer API (service clb, 2018-03-17) for classic
// load balancers (Forward 0): their listeners and their back-end machines,
// which the business plugin reads to find the machines behind a listener.
// Only the parameters set and the answer fields read are declared; unknown
// answer fields are ignored and missing ones read as empty. Plain data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "json/record.h"

namespace skarvel::cloud::clb {

struct DescribeClassicalLBListenersRequest {
  std::optional<std::string> LoadBalancerId{};
  std::optional<std::string> Protocol{};
  std::optional<std::int64_t> ListenerPort{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("LoadBalancerId", &DescribeClassicalLBListenersRequest::LoadBalancerId),
                      json::Field("Protocol", &DescribeClassicalLBListenersRequest::Protocol),
                      json::Field("ListenerPort", &DescribeClassicalLBListenersRequest::ListenerPort)};
  }
};

// A classic listener: the port it listens on and the port of its back ends.
struct ClassicalListener {
  std::string ListenerId;
  std::string Protocol;
  std::int64_t ListenerPort = 0;
  std::int64_t InstancePort = 0;
  static constexpr auto Fields() {
    return std::tuple{json::Field("ListenerId", &ClassicalListener::ListenerId),
                      json::Field("Protocol", &ClassicalListener::Protocol),
                      json::Field("ListenerPort", &ClassicalListener::ListenerPort),
                      json::Field("InstancePort", &ClassicalListener::InstancePort)};
  }
};

struct DescribeClassicalLBListenersResponse {
  std::vector<ClassicalListener> Listeners{};
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("Listeners", &DescribeClassicalLBListenersResponse::Listeners),
                      json::Field("RequestId", &DescribeClassicalLBListenersResponse::RequestId)};
  }
};

struct DescribeClassicalLBTargetsRequest {
  std::optional<std::string> LoadBalancerId{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("LoadBalancerId", &DescribeClassicalLBTargetsRequest::LoadBalancerId)};
  }
};

// A back-end machine of a classic load balancer; every listener of it
// forwards to every back end.
struct ClassicalTarget {
  std::string Type;
  std::string InstanceId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("Type", &ClassicalTarget::Type),
                      json::Field("InstanceId", &ClassicalTarget::InstanceId)};
  }
};

struct DescribeClassicalLBTargetsResponse {
  std::vector<ClassicalTarget> Targets{};
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("Targets", &DescribeClassicalLBTargetsResponse::Targets),
                      json::Field("RequestId", &DescribeClassicalLBTargetsResponse::RequestId)};
  }
};

}  // namespace skarvel::cloud::clb
