// Records of the load-balancer API (service clb, 2018-03-17) for listeners
// and the back-end targets registered with them. A listener is named by its
// load balancer, its protocol and its front port. Only the parameters the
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

struct Listener {
  std::string ListenerId;
  std::string Protocol;
  std::int64_t Port = 0;
  static constexpr auto Fields() {
    return std::tuple{json::Field("ListenerId", &Listener::ListenerId), json::Field("Protocol", &Listener::Protocol),
                      json::Field("Port", &Listener::Port)};
  }
};

struct DescribeListenersRequest {
  std::optional<std::string> LoadBalancerId{};
  std::optional<std::string> Protocol{};
  std::optional<std::int64_t> Port{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("LoadBalancerId", &DescribeListenersRequest::LoadBalancerId),
                      json::Field("Protocol", &DescribeListenersRequest::Protocol),
                      json::Field("Port", &DescribeListenersRequest::Port)};
  }
};

struct DescribeListenersResponse {
  std::vector<Listener> Listeners{};
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("Listeners", &DescribeListenersResponse::Listeners),
                      json::Field("RequestId", &DescribeListenersResponse::RequestId)};
  }
};

struct CreateListenerRequest {
  std::optional<std::string> LoadBalancerId{};
  std::vector<std::int64_t> Ports{};
  std::optional<std::string> Protocol{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("LoadBalancerId", &CreateListenerRequest::LoadBalancerId),
                      json::Field("Ports", &CreateListenerRequest::Ports),
                      json::Field("Protocol", &CreateListenerRequest::Protocol)};
  }
};

struct CreateListenerResponse {
  std::vector<std::string> ListenerIds{};
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("ListenerIds", &CreateListenerResponse::ListenerIds),
                      json::Field("RequestId", &CreateListenerResponse::RequestId)};
  }
};

// Removing a listener is asynchronous: the answer's RequestId is the task to
// poll (clb_task.h).
struct DeleteListenerRequest {
  std::optional<std::string> LoadBalancerId{};
  std::optional<std::string> ListenerId{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("LoadBalancerId", &DeleteListenerRequest::LoadBalancerId),
                      json::Field("ListenerId", &DeleteListenerRequest::ListenerId)};
  }
};

using DeleteListenerResponse = RequestIdResponse;

// A back end to register or deregister: a machine (Type "CVM") and the port
// it serves on.
struct Target {
  std::optional<std::int64_t> Port{};
  std::optional<std::string> Type{};
  std::optional<std::string> InstanceId{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("Port", &Target::Port), json::Field("Type", &Target::Type),
                      json::Field("InstanceId", &Target::InstanceId)};
  }
};

// The request of RegisterTargets and of DeregisterTargets.
struct ListenerTargetsRequest {
  std::optional<std::string> LoadBalancerId{};
  std::optional<std::string> ListenerId{};
  std::vector<clb::Target> Targets{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("LoadBalancerId", &ListenerTargetsRequest::LoadBalancerId),
                      json::Field("ListenerId", &ListenerTargetsRequest::ListenerId),
                      json::Field("Targets", &ListenerTargetsRequest::Targets)};
  }
};

using ListenerTargetsResponse = RequestIdResponse;

struct DescribeTargetsRequest {
  std::optional<std::string> LoadBalancerId{};
  std::vector<std::string> ListenerIds{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("LoadBalancerId", &DescribeTargetsRequest::LoadBalancerId),
                      json::Field("ListenerIds", &DescribeTargetsRequest::ListenerIds)};
  }
};

// A back end as DescribeTargets lists it.
struct Backend {
  std::string InstanceId;
  std::string Type;
  std::int64_t Port = 0;
  static constexpr auto Fields() {
    return std::tuple{json::Field("InstanceId", &Backend::InstanceId), json::Field("Type", &Backend::Type),
                      json::Field("Port", &Backend::Port)};
  }
};

struct ListenerBackend {
  std::string ListenerId;
  std::string Protocol;
  std::int64_t Port = 0;
  std::vector<Backend> Targets{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("ListenerId", &ListenerBackend::ListenerId),
                      json::Field("Protocol", &ListenerBackend::Protocol), json::Field("Port", &ListenerBackend::Port),
                      json::Field("Targets", &ListenerBackend::Targets)};
  }
};

struct DescribeTargetsResponse {
  std::vector<ListenerBackend> Listeners{};
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("Listeners", &DescribeTargetsResponse::Listeners),
                      json::Field("RequestId", &DescribeTargetsResponse::RequestId)};
  }
};

}  // namespace skarvel::cloud::clb
