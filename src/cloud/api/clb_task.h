// Records of the load-balancer API (service clb, 2018-03-17) for its
// asynchronous operations: an operation that the cloud finishes later is
// named by the RequestId of its answer, which DescribeTaskStatus takes as
// TaskId. Plain data; thread-safe as values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "json/record.h"

namespace skarvel::cloud::clb {

// The states of a task as Status reports them; any other value is still running.
inline constexpr std::int64_t kTaskSucceeded = 0;
inline constexpr std::int64_t kTaskFailed = 1;

struct DescribeTaskStatusRequest {
  std::optional<std::string> TaskId{};
  static constexpr auto Fields() { return std::tuple{json::Field("TaskId", &DescribeTaskStatusRequest::TaskId)}; }
};

// Status is optional so that an answer without it is told apart from 0
// (done): such an answer counts as a task still running.
struct DescribeTaskStatusResponse {
  std::optional<std::int64_t> Status{};
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("Status", &DescribeTaskStatusResponse::Status),
                      json::Field("RequestId", &DescribeTaskStatusResponse::RequestId)};
  }
};

}  // namespace skarvel::cloud::clb
