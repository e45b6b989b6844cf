/*
 * Sends signed GET calls to the legacy VPC API and waits for the tasks they start. Send adds the
 * common parameters, signs the whole set, and checks the JSON answer for both error forms before
 * handing it on. The Call template in the header wraps Send and binds the document into a typed
 * record. PollTask repeats one such call until the task has ended or the plan's queries are used
 * up.
 */
#include "cloud/legacy_client.h"

#include <random>
#include <utility>

#include "cloud/api/common.h"
#include "cloud/poll.h"
#include "core/format.h"

namespace skarvel::cloud::legacy {
namespace {

// The two error forms an answer may carry, read before the answer record.
struct AnswerHead {
  // The defaults mean "no error": an answer without these keys leaves Response unset and Code 0,
  // and so passes both checks in Send.
  std::optional<cloud::ResponseHead> Response;
  std::int64_t Code = 0;
  std::string CodeDesc;
  std::string Message;
  static constexpr auto Fields() {
    return std::tuple{json::Field("Response", &AnswerHead::Response), json::Field("code", &AnswerHead::Code),
                      json::Field("codeDesc", &AnswerHead::CodeDesc), json::Field("message", &AnswerHead::Message)};
  }
};

// Not a secret: it only makes a replayed request detectable.
std::string Nonce() {
  // Each thread seeds and keeps its own engine, so no lock is needed. The range is that of a
  // positive 32-bit integer.
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return std::to_string(std::uniform_int_distribution<std::int64_t>(1, 2147483647)(engine));
}

std::string Query(const LegacyParams& params) {
  std::string query;
  for (const auto& [name, value] : params) {
    if (value.empty()) continue;
    // Testing the text built so far, not the position, keeps a skipped first parameter from
    // leaving a leading "&": A empty, B "x" and C "1" give "B=x&C=1".
    if (!query.empty()) query += '&';
    query += UrlEncode(name) + "=" + UrlEncode(value);
  }
  return query;
}

}  // namespace

Error ApiError(std::string_view code, std::string_view message, std::int64_t code_number,
               std::string_view request_id) {
  return Errorf("[APIError] Code=%s, Message=%s, CodeNumber=%d, RequestId=%s", code, message, code_number,
                request_id);
}

VpcClient::VpcClient(std::string secret_id, std::string secret_key, std::string region, Transport* transport)
    : secret_id_(std::move(secret_id)),
      secret_key_(std::move(secret_key)),
      region_(std::move(region)),
      transport_(transport) {}

// Takes params by value, so the additions below stay out of the caller's map. body is written only
// once both error checks have passed.
Error VpcClient::Send(std::string_view action, LegacyParams params, json::Json& body) const {
  const auto timestamp = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  // These assignments come after the record's own parameters and replace any of the same name.
  params["Action"] = std::string(action);
  params["Region"] = region_;
  params["Timestamp"] = std::to_string(timestamp);
  params["Nonce"] = Nonce();
  params["RequestClient"] = std::string(kRequestClient);
  params["SecretId"] = secret_id_;
  params["SignatureMethod"] = std::string(kLegacySignatureMethod);
  params.erase("Signature");
  // The text to sign is built before the "Signature" entry exists, as the right side of an
  // assignment is evaluated first. Nothing else in params may change from here on, or the query
  // sent would no longer match what was signed.
  params["Signature"] = LegacySignature(secret_key_, LegacyTextToSign("GET", kVpcHost, kPath, params));

  HttpsRequest request;
  request.method = "GET";
  request.url = "https://" + std::string(kVpcHost) + std::string(kPath) + "?" + Query(params);
  request.region = region_;

  HttpsAnswer answer;
  Transport& transport = transport_ ? *transport_ : DefaultTransport();
  if (Error err = transport.Send(request, answer)) return err;

  json::Json doc;
  // The HTTP status decides nothing here; it is only reported, with the body's size in place of
  // its content.
  if (Error err = json::Parse(answer.body, doc)) {
    return Errorf("legacy vpc %s: the answer (HTTP status %d, %d bytes) is not JSON: %v", action, answer.status,
                  answer.body.size(), err);
  }
  AnswerHead head;
  if (Error err = json::Bind(doc, head)) return DecodeError(action, err);
  // An Error with an empty Code does not count as a failure here; the older "code" field is still
  // looked at next.
  if (head.Response && head.Response->Error && !head.Response->Error->Code.empty()) {
    return ApiError(head.Response->Error->Code, head.Response->Error->Message, -1, head.Response->RequestId);
  }
  if (head.Code != 0) return ApiError(head.CodeDesc, head.Message, head.Code, "");
  body = std::move(doc);
  return {};
}

Error VpcClient::DescribeVpcTaskResult(const DescribeVpcTaskResultRequest& request,
                                       DescribeVpcTaskResultResponse& response) const {
  return Call("DescribeVpcTaskResult", request, response);
}

Error VpcClient::DecodeError(std::string_view action, const Error& err) {
  return Errorf("legacy vpc %s: the answer does not fit the expected record: %v", action, err);
}

Error PollTask(const VpcClient& client, std::optional<std::int64_t> task_id, const TaskPlan& plan,
               DescribeVpcTaskResultResponse& final_answer) {
  const DescribeVpcTaskResultRequest request{.TaskId = task_id};
  // With the default plan, a task that keeps running is queried 20 times with 10 seconds of sleep
  // after each, so about 200 seconds pass before the time-out text.
  const PollPlan poll{
      .count = plan.queries, .interval = plan.interval, .sleep_after_last = true, .timeout = plan.timeout};
  // The callback's result steers the poll: an error ends it, true means the task is done, and
  // false asks for another round.
  return Poll(poll, [&]() -> ErrorOr<bool> {
    DescribeVpcTaskResultResponse answer;
    if (Error err = client.DescribeVpcTaskResult(request, answer)) return err;
    // Checked before the switch, because reading an unset optional is undefined.
    if (!answer.Data || !answer.Data->Status) {
      return Errorf("DescribeVpcTaskResult(taskId=%v) answered without data.status", task_id);
    }
    switch (*answer.Data->Status) {
      case 0:
        final_answer = std::move(answer);
        return true;
      case 1:
        // plan.failure is itself the format string. A missing output or errorMsg puts an empty
        // text in its place.
        return Errorf(plan.failure, answer.Data->Output ? answer.Data->Output->ErrorMsg.value_or("") : "");
      default:
        return false;
    }
  });
}

}  // namespace skarvel::cloud::legacy
