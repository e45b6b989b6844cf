#include "support/legacy_stand_in.h"

#include <optional>
#include <set>
#include <utility>

#include "cloud/signer.h"

namespace skarvel::testing {
namespace {

constexpr std::string_view kPath = "/v2/index.php";

// These names are left out of CloudCall::params, so a test can compare params with just the
// action's own arguments; they stay in CloudCall::query.
const std::set<std::string>& CommonParams() {
  static const std::set<std::string> names = {"Action",   "Region",          "Timestamp", "Nonce",
                                              "RequestClient", "SecretId", "SignatureMethod", "Signature"};
  return names;
}

// The length limit matters where the text is converted: 12 digits fit easily in a 64-bit integer,
// so the std::stoll on the timestamp cannot overflow. The nonce may have 20 digits because it is
// never converted.
bool IsDecimal(const std::string& s, size_t max_digits) {
  return !s.empty() && s.size() <= max_digits && s.find_first_not_of("0123456789") == std::string::npos;
}

void WriteBody(httplib::Response& response, const OJson& doc) {
  response.status = 200;
  response.set_content(doc.dump(), "application/json");
}

class LegacyVpcProtocol final : public CloudStandIn::Protocol {
 public:
  explicit LegacyVpcProtocol(std::map<std::string, std::string> credentials) : credentials_(std::move(credentials)) {}

  bool Serves(const httplib::Request& request) const override {
    return HostWithoutPort(request.get_header_value("Host")) == kLegacyVpcHost;
  }

  void Handle(CloudStandIn& cloud, const httplib::Request& request, httplib::Response& response) override {
    CloudCall call;
    call.protocol = "legacy";
    call.host = HostWithoutPort(request.get_header_value("Host"));
    call.service = kLegacyVpc;
    const size_t question = request.target.find('?');
    // A GET has no body to record, so the raw query string, still percent-encoded, takes its
    // place.
    call.body = question == std::string::npos ? "" : request.target.substr(question + 1);
    call.params = OJson::object();
    for (const auto& [name, value] : request.params) {
      if (!call.query.emplace(name, value).second) continue;  // the first of a repeated name counts
    }
    for (const auto& [name, value] : call.query) {
      if (!CommonParams().count(name)) call.params[name] = value;
    }
    // Gives an empty string for a missing parameter, so the checks below treat missing and empty
    // alike.
    const auto param = [&](const std::string& name) {
      const auto it = call.query.find(name);
      return it == call.query.end() ? std::string() : it->second;
    };
    call.action = param("Action");
    call.region = param("Region");
    call.timestamp = param("Timestamp");
    call.secret_id = param("SecretId");
    call.remote_port = request.remote_port;
    call.received = std::chrono::steady_clock::now();

    // The checks the cloud makes before it looks at the action, in its order.
    struct Rejection {
      long long code;
      std::string code_desc, message;
    };
    // Called on the spot, so reject holds the first failed check or nullopt. It reads fields of
    // call, which must therefore be filled in before this point.
    const auto reject = [&]() -> std::optional<Rejection> {
      if (request.method != "GET" || request.path != kPath) {
        return Rejection{4000, "InvalidParameter", "Only GET " + std::string(kPath) + " is served."};
      }
      if (!request.body.empty()) return Rejection{4000, "InvalidParameter", "A GET request carries no body."};
      if (call.action.empty()) return Rejection{4000, "MissingParameter", "The parameter Action is missing."};
      if (call.region.empty()) return Rejection{4000, "MissingParameter", "The parameter Region is missing."};
      if (!IsDecimal(call.timestamp, 12)) {
        return Rejection{4000, "MissingParameter", "The parameter Timestamp is missing."};
      }
      if (!IsDecimal(param("Nonce"), 20)) return Rejection{4000, "MissingParameter", "The parameter Nonce is missing."};
      const std::int64_t timestamp = std::stoll(call.timestamp);
      // The limits are inclusive: with a skew of S seconds, a timestamp exactly S old still
      // passes, and one of S + 1 does not.
      if (timestamp < UnixNow() - kMaxClockSkewSeconds || timestamp > UnixNow() + kMaxClockSkewSeconds) {
        return Rejection{4500, "AuthFailure.SignatureExpire", "The signature has expired."};
      }
      if (param("SignatureMethod") != cloud::kLegacySignatureMethod) {
        return Rejection{4000, "InvalidParameter", "The SignatureMethod is not supported."};
      }
      const auto key = credentials_.find(call.secret_id);
      if (key == credentials_.end()) return Rejection{4100, "AuthFailure.SecretIdNotFound", "The SecretId is not found."};
      const cloud::LegacyParams signed_params(call.query.begin(), call.query.end());
      // The text is built from the host without its port and from the decoded parameters, so the
      // client must sign the same forms.
      const std::string text = cloud::LegacyTextToSign("GET", call.host, kPath, signed_params);
      if (param("Signature") != cloud::LegacySignature(key->second, text)) {
        return Rejection{4100, "AuthFailure.SignatureFailure", "The signature is not correct."};
      }
      return std::nullopt;
    }();

    std::optional<CloudAnswer> answer;
    if (reject) {
      call.rejected = reject->code_desc;
      answer = CloudAnswer::LegacyFail(reject->code, reject->code_desc, reject->message);
    } else {
      answer = cloud.NextAnswer(kLegacyVpc, call.action);
      if (!answer) {
        call.rejected = "InvalidAction";
        answer = CloudAnswer::LegacyFail(4000, "InvalidAction", "The action " + call.action + " is not found.");
      }
    }
    // The call is moved away here, so whatever needs it, such as the action name in the message
    // above, has to come earlier.
    cloud.Record(std::move(call));

    if (cloud.AnswerShared(*answer, request, response)) return;
    if (answer->kind == CloudAnswer::Kind::kLegacyError) {
      // Goes out with HTTP status 200 like a success, so a client has to look at "code" to see the
      // failure.
      WriteBody(response, OJson{{"code", answer->code_number}, {"message", answer->message}, {"codeDesc", answer->code}});
      return;
    }
    OJson body = {{"code", 0}, {"message", ""}, {"codeDesc", "Success"}};
    // Scripted fields win over the defaults: {"data":{}} is added beside them, while {"code":7}
    // replaces the 0. The test is needed because update throws on a value that is not an object.
    if (answer->fields.is_object()) body.update(answer->fields);
    WriteBody(response, body);
  }

 private:
  std::map<std::string, std::string> credentials_;
};

}  // namespace

// LegacyTask(2) is answered as
// {"code":0,"message":"","codeDesc":"Success","data":{"status":2,"output":{}}}; the envelope is
// added by Handle.
CloudAnswer LegacyTask(int status, OJson output) {
  return CloudAnswer::Ok({{"data", {{"status", status}, {"output", std::move(output)}}}});
}

// With {2, 0} the first poll is answered with status 2 and the next with status 0.
void QueueTaskStatuses(CloudStandIn& cloud, const std::vector<int>& statuses) {
  std::vector<CloudAnswer> answers;
  for (const int status : statuses) answers.push_back(LegacyTask(status));
  cloud.Queue(kLegacyVpc, "DescribeVpcTaskResult", std::move(answers));
}

std::unique_ptr<CloudStandIn::Protocol> NewLegacyVpcProtocol(std::map<std::string, std::string> credentials) {
  return std::make_unique<LegacyVpcProtocol>(std::move(credentials));
}

}  // namespace skarvel::testing
