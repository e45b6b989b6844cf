#include "cloud/client.h"

#include <chrono>
#include <utility>

#include "cloud/api/common.h"
#include "cloud/signer.h"
#include "cloud/wait.h"
#include "core/format.h"
#include "core/secrets.h"

namespace skarvel::cloud {
namespace {

// Without a "Response" key the text stays empty, which Send tests for.
struct ResponseEnvelope {
  json::Json Response;
  static constexpr auto Fields() { return std::tuple{json::Field("Response", &ResponseEnvelope::Response)}; }
};

}  // namespace

// Errors made on the client side pass "" as request_id, so their text ends in "RequestId=".
Error CloudError(std::string_view code, std::string_view message, std::string_view request_id) {
  return Errorf("[TencentCloudSDKError] Code=%s, Message=%s, RequestId=%s", code, message, request_id);
}

// A substring search, so a longer code that begins with ResourceNotFound matches too.
bool IsNotFound(const Error& err) { return err.failed() && err.text().find("ResourceNotFound") != std::string::npos; }

// The transport is borrowed and must outlive the client. The service's texts are views, which the
// constants in client.h satisfy with literals.
Client::Client(ServiceVersion service, std::string region, std::string secret_id, std::string secret_key,
               Transport* transport)
    : service_(service),
      region_(std::move(region)),
      secret_id_(std::move(secret_id)),
      secret_key_(std::move(secret_key)),
      transport_(transport) {}

// For kVpc this gives "vpc.tencentcloudapi.com".
std::string Client::Host() const { return std::string(service_.service) + "." + std::string(kApiDomain); }

Error Client::Send(std::string_view action, std::string body, json::Json& response, const SecretsOf& secrets) const {
  const std::string what = Format("%s %s", service_.service, action);
  const std::string host = Host();
  const auto timestamp = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  const Tc3Request signed_part{service_.service, host, kContentType, body, timestamp};

  HttpsRequest request;
  request.method = "POST";
  request.url = "https://" + host + "/";
  request.headers = {
      "Content-Type: " + std::string(kContentType),
      "Host: " + host,
      "X-TC-Action: " + std::string(action),
      "X-TC-Version: " + std::string(service_.version),
      // "Name;" sends a header with an empty value; "Name:" would drop it.
      region_.empty() ? std::string("X-TC-Region;") : "X-TC-Region: " + region_,
      "X-TC-Timestamp: " + std::to_string(timestamp),
      "X-TC-Language: " + std::string(kLanguage),
      "Authorization: " + Tc3Authorization(secret_id_, secret_key_, signed_part),
  };
  // Refused here too, so that the caller learns it is its parameter, not the
  // network; the header is named, its value (maybe the secret id) is not.
  if (const auto name = HeaderWithLineBreak(request.headers)) {
    return CloudError("ClientError.InvalidParameter", Format("%s: the header %s holds a line break", what, *name),
                      "");
  }
  request.body = std::move(body);
  request.region = region_;

  HttpsAnswer answer;
  Transport& transport = transport_ ? *transport_ : DefaultTransport();
  if (Error err = transport.Send(request, answer)) return CloudError("ClientError.NetworkError", err.text(), "");

  // The envelope alone is read here; "Response" is kept as its text and
  // bound into the head now and into the caller's record later.
  ResponseEnvelope envelope;
  if (json::Decode(answer.body, envelope)) {
    return CloudError("ClientError.ParseJsonError",
                      Format("%s: the answer (HTTP status %d, %d bytes) is not a JSON object", what, answer.status,
                             answer.body.size()),
                      "");
  }
  json::Json& doc = envelope.Response;
  if (doc.text.empty() || doc.text.front() != '{') {
    return CloudError("ClientError.ParseJsonError",
                      Format("%s: the answer (HTTP status %d) holds no Response object", what, answer.status), "");
  }
  ResponseHead head;
  if (Error err = json::Bind(doc, head)) return ShapeError(action, err);
  if (head.Error) {
    // A message that names a parameter's value (InvalidParameterValue) may
    // quote a password the request carried: as the cloud read it, as the
    // body wrote it, or escaped once more; MaskSecretTexts knows every form.
    std::vector<std::string> hidden = secrets ? secrets() : std::vector<std::string>{};
    hidden.push_back(secret_key_);
    return CloudError(head.Error->Code, MaskSecretTexts(head.Error->Message, std::move(hidden)), head.RequestId);
  }
  if (answer.status != 200) {
    return CloudError("ClientError.HttpStatusCodeError", Format("%s: HTTP status %d", what, answer.status),
                      head.RequestId);
  }
  response = std::move(doc);
  return {};
}

Error Client::ShapeError(std::string_view action, const Error& err) const {
  return CloudError("ClientError.ParseJsonError",
                    Format("%s %s: the answer does not fit the expected record: %s", service_.service, action,
                           err.text()),
                    "");
}

// The calls are made for what their first use sets up. InitCurl comes first, as libcurl needs its
// global set-up before other use.
void InitCloudAccess() {
  InitCurl();
  DefaultTransport();
  WaitScale();
}

}  // namespace skarvel::cloud
