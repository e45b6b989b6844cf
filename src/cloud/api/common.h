// Records shared by several services of the version-3.0 API. Request fields
// follow the client's rules (optional: sent when set; lists: sent when not
// empty). Plain data; thread-safe as values.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "json/record.h"

namespace skarvel::cloud {

// A filter of a Describe* query: the name of a field and the values it may hold.
struct Filter {
  std::optional<std::string> Name{};
  std::vector<std::string> Values{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("Name", &Filter::Name), json::Field("Values", &Filter::Values)};
  }
};

// An answer whose only field read is its request id.
struct RequestIdResponse {
  std::string RequestId;
  static constexpr auto Fields() { return std::tuple{json::Field("RequestId", &RequestIdResponse::RequestId)}; }
};

// The head of an answer's "Response" object: its "Error", when the call
// failed, and its "RequestId". The legacy VPC API uses the same form for
// some of its failures.
struct ErrorBody {
  std::string Code;
  std::string Message;
  static constexpr auto Fields() {
    return std::tuple{json::Field("Code", &ErrorBody::Code), json::Field("Message", &ErrorBody::Message)};
  }
};

struct ResponseHead {
  std::optional<ErrorBody> Error;
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("Error", &ResponseHead::Error), json::Field("RequestId", &ResponseHead::RequestId)};
  }
};

}  // namespace skarvel::cloud
