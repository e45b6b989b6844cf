// The client of the cloud's legacy VPC API (version 2 style), and the poll of
// its asynchronous tasks.
//
// A call is an HTTPS GET of https://vpc.api.qcloud.com/v2/index.php with an
// empty body and every parameter in the query string: the request record's
// own parameters (see LegacyParamsOf) and the common ones, "Action",
// "Region", "Timestamp", "Nonce", "RequestClient", "SecretId",
// "SignatureMethod" ("HmacSHA256") and "Signature" (cloud/signer.h). The
// query string holds them URL-encoded and sorted by name; a parameter with an
// empty value is neither signed nor sent, so an empty region is not sent.
// Calls go through the process's transport (cloud/transport.h): the same
// connect-to and CA settings, TLS verification and 60-second time-out as the
// version-3.0 API.
//
// Answers are JSON, whatever the HTTP status:
//   1. "Response"."Error"."Code" not empty: the call fails with that code, its
//      "Message", code number -1 and the "RequestId" of "Response";
//   2. else an integer "code" other than 0: the call fails with "codeDesc",
//      "message", "code" and no request id;
//   3. else the body is bound into the answer record (keys it lacks are
//      ignored, so fields the cloud leaves out stay unset).
// Failed calls give "[APIError] Code=%s, Message=%s, CodeNumber=%d,
// RequestId=%s"; a body that is not JSON or does not fit the record gives a
// decoding error; a call that got no answer gives the transport's text, which
// never holds the query string (it carries the secret id and the signature).
//
// A client is used by one thread at a time and holds no connection of its
// own; the transport is shared and thread-safe. Nothing here logs.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "cloud/signer.h"
#include "cloud/transport.h"
#include "core/error.h"
#include "json/record.h"

namespace skarvel::cloud::legacy {

inline constexpr std::string_view kVpcHost = "vpc.api.qcloud.com";
inline constexpr std::string_view kPath = "/v2/index.php";
// Sent as "RequestClient": names this service to the cloud.
inline constexpr std::string_view kRequestClient = "skarvel-legacy-1.0";

// The error of a failed legacy call.
Error ApiError(std::string_view code, std::string_view message, std::int64_t code_number,
               std::string_view request_id);

// The query parameters of a request record. Its fields are std::optional
// texts or integers, or lists of texts, each under its query name: an unset
// field is not sent, a text only when it is not empty, an integer always (in
// decimal, 0 included), a list as one parameter per item named
// "<name>.<position from 0>".
template <json::Record Req>
LegacyParams LegacyParamsOf(const Req& request) {
  LegacyParams params;
  json::detail::VisitFields(request, [&](std::string_view name, const auto& member, unsigned) {
    using M = std::remove_cvref_t<decltype(member)>;
    if constexpr (std::is_same_v<M, std::optional<std::string>>) {
      if (member && !member->empty()) params[std::string(name)] = *member;
    } else if constexpr (std::is_same_v<M, std::optional<std::int64_t>>) {
      if (member) params[std::string(name)] = std::to_string(*member);
    } else if constexpr (std::is_same_v<M, std::vector<std::string>>) {
      for (size_t i = 0; i < member.size(); ++i) params[std::string(name) + "." + std::to_string(i)] = member[i];
    } else {
      static_assert(sizeof(M) == 0, "a legacy request field is an optional text or integer, or a list of texts");
    }
  });
  return params;
}

struct DescribeVpcTaskResultRequest;
struct DescribeVpcTaskResultResponse;

// The legacy client of service vpc: region, credential, signature method and
// sending. Made per input record; it never fails to be made, and empty
// values are used as they are (the cloud then answers with its own error).
class VpcClient {
 public:
  // transport: nullptr for the process's transport.
  VpcClient(std::string secret_id, std::string secret_key, std::string region, Transport* transport = nullptr);

  // Sends action with the record's parameters and binds the answer into
  // response, which may be partly filled when the call fails.
  template <json::Record Req, json::Record Resp>
  Error Call(std::string_view action, const Req& request, Resp& response) const {
    json::Json body;
    if (Error err = Send(action, LegacyParamsOf(request), body)) return err;
    if (Error err = json::Bind(body, response)) return DecodeError(action, err);
    return {};
  }

  // Sends action with params (the common ones are added) and gives the
  // answer's JSON document once it passed the two error checks.
  Error Send(std::string_view action, LegacyParams params, json::Json& body) const;

  // "DescribeVpcTaskResult": the state of a task that an earlier call started.
  Error DescribeVpcTaskResult(const DescribeVpcTaskResultRequest& request,
                              DescribeVpcTaskResultResponse& response) const;

  const std::string& region() const { return region_; }
  std::string_view signature_method() const { return kLegacySignatureMethod; }

 private:
  static Error DecodeError(std::string_view action, const Error& err);

  std::string secret_id_;
  std::string secret_key_;
  std::string region_;
  Transport* transport_;
};

// "DescribeVpcTaskResult": the state of an asynchronous task.
struct DescribeVpcTaskResultRequest {
  std::optional<std::int64_t> TaskId{};
  static constexpr auto Fields() { return std::tuple{json::Field("taskId", &DescribeVpcTaskResultRequest::TaskId)}; }
};

struct TaskOutput {
  std::optional<std::int64_t> ErrorCode{};
  std::optional<std::string> ErrorMsg{};
  std::optional<std::string> UniqVpcPeerId{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("errorCode", &TaskOutput::ErrorCode),
                      json::Field("errorMsg", &TaskOutput::ErrorMsg),
                      json::Field("uniqVpcPeerId", &TaskOutput::UniqVpcPeerId)};
  }
};

struct TaskData {
  std::optional<std::int64_t> Status{};  // 0 done, 1 failed, anything else running
  std::optional<TaskOutput> Output{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("status", &TaskData::Status), json::Field("output", &TaskData::Output)};
  }
};

struct DescribeVpcTaskResultResponse {
  std::optional<std::int64_t> Code{};
  std::optional<std::string> CodeDesc{};
  std::optional<std::string> Message{};
  std::optional<TaskData> Data{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("code", &DescribeVpcTaskResultResponse::Code),
                      json::Field("codeDesc", &DescribeVpcTaskResultResponse::CodeDesc),
                      json::Field("message", &DescribeVpcTaskResultResponse::Message),
                      json::Field("data", &DescribeVpcTaskResultResponse::Data)};
  }
};

// How one caller waits for a task.
struct TaskPlan {
  int queries = 20;                            // at most this many queries
  std::chrono::seconds interval{10};           // slept after every running answer, the last one too
  std::string_view failure;                    // a failed task; "%v" takes the task's "errorMsg" ("" when missing)
  std::string timeout;                         // after `queries` running answers
};

// Polls the task that a starting call answered with task_id (not sent when
// the answer lacked it): the first query at once, then one after each sleep.
// Ends with the final answer (status 0), the plan's failure text (status 1),
// the plan's time-out text, the first failed query's error unchanged, or,
// for an answer without "data"."status", an error saying so.
Error PollTask(const VpcClient& client, std::optional<std::int64_t> task_id, const TaskPlan& plan,
               DescribeVpcTaskResultResponse& final_answer);

}  // namespace skarvel::cloud::legacy
