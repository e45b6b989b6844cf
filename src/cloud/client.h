// The client of the cloud's version-3.0 API, one per service and version,
// made cheaply from a region and a credential whenever a step needs one.
//
// A call sends the request record as a JSON object in an HTTPS POST to
// https://<service>.tencentcloudapi.com/, signed with TC3-HMAC-SHA256 over the
// exact body sent, with the headers X-TC-Action, X-TC-Version, X-TC-Region,
// X-TC-Timestamp and X-TC-Language "zh-CN", through the process's transport
// (60-second time-out, TLS verified, idle connections reused).
//
// Requests and answers are records of the core binder:
//   - request fields are std::optional (unset: left out; set: sent, also when
//     "", 0 or false) or std::vector (empty: left out; [""] is not empty),
//     declared with "{}" so that designated initialisers may skip them;
//   - answer fields are plain values, so a field the cloud leaves out reads as
//     empty; the record is bound from the answer's "Response" object, which
//     also carries "RequestId".
//
//   struct DeleteVpcRequest { std::optional<std::string> VpcId; ... };
//   struct DeleteVpcResponse { std::string RequestId; ... };
//   cloud::Client client(cloud::kVpc, region, secret_id, secret_key);
//   DeleteVpcResponse answer;
//   if (Error err = client.Call("DeleteVpc", DeleteVpcRequest{.VpcId = id}, answer)) ...
//
// Errors: an answer with "Response"."Error" gives
// "[TencentCloudSDKError] Code=%s, Message=%s, RequestId=%s"; a call that got
// no answer (connection, TLS, time-out), an answer that is not JSON or does
// not fit the record give the same form with a client-side code
// (ClientError.NetworkError, ClientError.ParseJsonError,
// ClientError.HttpStatusCodeError) and a message that says what went wrong. A
// header value holding CR, LF or NUL (a region, a secret id) is refused unsent
// with ClientError.InvalidParameter. A call is sent at most once: a connection
// that closes after the request left and before the answer fails the call
// with ClientError.NetworkError (see transport.h). No
// error text carries the secret key, the signature or the request body, nor
// a secret of the request that the cloud's own message quotes, and nothing
// here logs: bodies may carry passwords.
//
// A client is used by one thread at a time; the transport it uses is shared
// and thread-safe.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/transport.h"
#include "core/error.h"
#include "json/record.h"

namespace skarvel::cloud {

// A service of the version-3.0 API and the version the service calls.
struct ServiceVersion {
  std::string_view service;
  std::string_view version;
};

inline constexpr ServiceVersion kVpc{"vpc", "2017-03-12"};
inline constexpr ServiceVersion kCvm{"cvm", "2017-03-12"};
inline constexpr ServiceVersion kCbs{"cbs", "2017-03-12"};
inline constexpr ServiceVersion kClb{"clb", "2018-03-17"};
inline constexpr ServiceVersion kCdb{"cdb", "2017-03-20"};
inline constexpr ServiceVersion kMariadb{"mariadb", "2017-03-12"};
inline constexpr ServiceVersion kRedis{"redis", "2018-04-12"};
inline constexpr ServiceVersion kCam{"cam", "2019-01-16"};

inline constexpr std::string_view kApiDomain = "tencentcloudapi.com";
inline constexpr std::string_view kContentType = "application/json; charset=utf-8";
inline constexpr std::string_view kLanguage = "zh-CN";

// The error text of a failed call.
Error CloudError(std::string_view code, std::string_view message, std::string_view request_id);

// The not-found convention: a failed call whose error text holds
// "ResourceNotFound" means that the resource asked for does not exist. Only a
// failure can mean that.
bool IsNotFound(const Error& err);

class Client {
 public:
  // transport: nullptr for the process's transport.
  Client(ServiceVersion service, std::string region, std::string secret_id, std::string secret_key,
         Transport* transport = nullptr);

  // Calls action with the request record and binds the answer's "Response"
  // into response.
  template <class Req, class Resp>
  Error Call(std::string_view action, const Req& request, Resp& response) const {
    json::Json answer;
    if (Error err = Send(action, json::Encode(request), answer, [&request] { return json::SecretTexts(request); })) {
      return err;
    }
    if (Error err = json::Bind(answer, response)) return ShapeError(action, err);
    return {};
  }

  // The secrets a request holds, asked for only when the cloud answers with
  // an error.
  using SecretsOf = std::function<std::vector<std::string>()>;

  // Sends body (a JSON object) and gives the answer's "Response" object.
  // The cloud's error message may quote the request: the secrets it holds
  // (and the secret key) are masked in it, in any JSON form (as sent, as the
  // body escaped them, escaped again; see MaskSecretTexts).
  Error Send(std::string_view action, std::string body, json::Json& response, const SecretsOf& secrets = {}) const;

  const ServiceVersion& service() const { return service_; }
  const std::string& region() const { return region_; }
  std::string Host() const;

 private:
  Error ShapeError(std::string_view action, const Error& err) const;

  ServiceVersion service_;
  std::string region_;
  std::string secret_id_;
  std::string secret_key_;
  Transport* transport_;
};

// Initialises the cloud access layer at start-up: libcurl, the transport's
// settings and the wait scale, all read once from the environment.
void InitCloudAccess();

}  // namespace skarvel::cloud
