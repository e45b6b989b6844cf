// A local stand-in of the cloud for tests: an HTTPS server on 127.0.0.1 (an
// ephemeral port) with a certificate authority and a server certificate made
// at start for the cloud's host names. It speaks the version-3.0 API as the
// cloud does: it checks the X-TC headers and the TC3-HMAC-SHA256 signature
// against the test secret key of the request's secret id (answering the
// cloud's AuthFailure errors when wrong), routes by the service of the Host
// header and by X-TC-Action, answers actions that no test scripted with the
// cloud's InvalidAction error, and records every request with its parsed body.
//
// It holds the code to the cloud's own models (support/cloud_models.h), not
// to what the code believes: a version-3.0 request whose action, parameter
// names (case included), JSON types or required parameters do not fit the
// action's model is refused with the cloud's error for it, and every answer
// it sends from a script (queued, default, or made by a responder) must use
// only keys of the action's answer model. Either mismatch fails the running
// test, naming the place ("cvm RunInstances request: Placement.Zonee: unknown
// parameter"). Calls and answers of the legacy API and of object storage are
// not modelled and not checked.
//
// Tests script answers per (service, action): a queue of answers used once
// each, in order, then a default answer. An answer is a "Response" object, a
// cloud error, a raw body (not JSON), "never": the request is read and held
// without an answer until the stand-in stops or the client closes the
// connection (a stalled cloud), or "drop": the connection is closed
// once the request is read, with no answer (recorded like any call).
//
// In-process use: ScopedCloudTransport points the process's cloud transport
// at the stand-in. Black-box use: start ServiceProcess with Env().
//
//   CloudStandIn cloud;
//   cloud.Queue("vpc", "CreateVpc", CloudAnswer::Ok({{"Vpc", {{"VpcId", "vpc-1"}}}}));
//   cloud.SetDefault("vpc", "DescribeVpcs", CloudAnswer::Ok({{"TotalCount", 1}}));
//   ServiceProcess service({.env = cloud.Env()});
//   service.Call("vpc", "create", ...);
//   EXPECT_EQ(cloud.CallsOf("vpc", "CreateVpc")[0].body, R"({"VpcName":"a","CidrBlock":"10.0.0.0/16"})");
//
// More protocols are further Protocol objects (AddProtocol) that share the
// scripting and the record of calls: the legacy VPC API (GET /v2/index.php
// on vpc.api.qcloud.com, support/legacy_stand_in.h) is always served; object
// storage can be added the same way, and the certificate authority
// (support/test_certs.h) serves an SSH or storage stand-in as well.
//
// Thread-safe: the server answers on its own threads while the test scripts
// and reads the record.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cloud/transport.h"
#include "support/test_certs.h"

namespace skarvel::testing {

using OJson = nlohmann::ordered_json;

struct CloudCall;

// One scripted answer.
struct CloudAnswer {
  enum class Kind { kResponse, kError, kRaw, kNever, kDrop, kLegacyError };
  Kind kind = Kind::kResponse;
  OJson fields = OJson::object();  // kResponse: the "Response" object (RequestId added when missing)
  std::string code, message;       // kError; kLegacyError: code is the "codeDesc"
  long long code_number = 0;       // kLegacyError: the "code"
  int status = 200;                // kRaw
  std::string body;                // kRaw

  static CloudAnswer Ok(OJson fields = OJson::object());
  static CloudAnswer Fail(std::string code, std::string message);
  static CloudAnswer Raw(int status, std::string body);
  static CloudAnswer Never();
  // The legacy API's own error form, {"code":N,"message":..,"codeDesc":..};
  // answered by the version-3.0 API as a plain cloud error.
  static CloudAnswer LegacyFail(long long code_number, std::string code_desc, std::string message);

  static CloudAnswer Drop();

  // An answer made from the request itself (its region, its parameters);
  // the responder runs on a server thread.
  std::function<CloudAnswer(const CloudCall&)> responder;
  static CloudAnswer By(std::function<CloudAnswer(const CloudCall&)> responder);
  // A pause before the answer is sent: a slow cloud.
  std::chrono::milliseconds delay{0};
  CloudAnswer After(std::chrono::milliseconds pause) const;
};

// One request as the stand-in received it.
struct CloudCall {
  std::string protocol;  // "v3", "legacy"
  std::string host;      // the Host header, port removed
  std::string service;   // from the host
  std::string action;
  std::string version, region, language, timestamp, secret_id;
  std::string body;      // the exact bytes; legacy: the raw query string
  OJson params;          // the parsed body; null when not JSON; legacy: the action's own parameters, by name
  std::map<std::string, std::string> query;    // legacy: every parameter, decoded
  std::map<std::string, std::string> headers;  // storage: the x-cos- headers, names in lower case
  std::string rejected;  // the error code the stand-in answered by itself (signature, headers, unknown action)
  int remote_port = 0;   // tells connections apart
  std::chrono::steady_clock::time_point received;
};

class CloudStandIn {
 public:
  static constexpr const char* kSecretId = "AKIDstandin0test0secret0id000001";
  static constexpr const char* kSecretKey = "standinTestSecretKey000000000001";

  // The host names of the server certificate: every service host of the API,
  // and the storage's bucket hosts of a few regions.
  static std::vector<std::string> DefaultDnsNames();

  struct Options {
    std::vector<std::string> dns_names = DefaultDnsNames();
    // Known secret ids and their keys.
    std::map<std::string, std::string> credentials = {{kSecretId, kSecretKey}};
    // Server threads: each serves one connection at a time, an idle
    // kept-alive one and a held ("never") answer included.
    size_t threads = 64;
  };

  // Another protocol served beside the version-3.0 API.
  class Protocol {
   public:
    virtual ~Protocol() = default;
    virtual bool Serves(const httplib::Request& request) const = 0;
    virtual void Handle(CloudStandIn& cloud, const httplib::Request& request, httplib::Response& response) = 0;
  };

  CloudStandIn() : CloudStandIn(Options{}) {}
  explicit CloudStandIn(Options options);
  ~CloudStandIn();
  CloudStandIn(const CloudStandIn&) = delete;
  CloudStandIn& operator=(const CloudStandIn&) = delete;

  int port() const { return port_; }
  std::string connect_to() const { return "127.0.0.1:" + std::to_string(port_); }
  // A PEM file holding the stand-in's certificate authority.
  std::string ca_file() const { return ca_file_.string(); }
  // The environment that points the real binary at the stand-in.
  std::map<std::string, std::string> Env(const std::string& wait_scale = "0.001") const;
  // Transport settings that point an in-process transport at the stand-in.
  cloud::TransportSettings TransportSettings(std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
  // "Region=<region>;SecretID=<test id>;SecretKey=<test key>".
  static std::string ProviderParams(const std::string& region = "ap-guangzhou");
  // "SecretID=<test id>;SecretKey=<test key>": an input's "api_secret" beside
  // a "location" that names the region.
  static std::string ApiSecret();

  // Scripting per (service, action). A list is queued in its order.
  void Queue(const std::string& service, const std::string& action, CloudAnswer answer);
  void Queue(const std::string& service, const std::string& action, std::vector<CloudAnswer> answers);
  void SetDefault(const std::string& service, const std::string& action, CloudAnswer answer);
  // The answer of every action, of every protocol, that has no script of its
  // own (otherwise the cloud's InvalidAction error).
  void SetDefaultForAnyAction(CloudAnswer answer);
  // A hook that runs on every call of (service, action) that passed the
  // stand-in's checks, on the server's thread, before the call's answer is
  // taken, so it may act as the cloud would (make a device appear) and
  // script that answer. One hook per action; a later one replaces it.
  using CallHook = std::function<void(const CloudCall&)>;
  void OnCall(const std::string& service, const std::string& action, CallHook hook);
  // Forgets every script, hook and recorded call, and numbers request ids from 1 again.
  void Reset();

  std::vector<CloudCall> Calls() const;
  std::vector<CloudCall> CallsOf(const std::string& service, const std::string& action) const;
  // The exact bodies, and the parsed parameters, of the calls of one action, in order.
  std::vector<std::string> BodiesOf(const std::string& service, const std::string& action) const;
  std::vector<OJson> ParamsOf(const std::string& service, const std::string& action) const;

  // For protocols: the next scripted answer, if any; the record; a fresh request id.
  std::optional<CloudAnswer> NextAnswer(const std::string& service, const std::string& action);
  void Record(CloudCall call);
  std::string NewRequestId();
  // Holds the calling server thread, answering nothing, until the stand-in
  // stops or the client gives up and closes the request's connection (so a
  // test may stall any number of calls without running out of server threads).
  void HoldUntilStopped(const httplib::Request& request);
  // Closes the request's connection under the server (the "drop" answer):
  // whatever is answered afterwards goes nowhere.
  static void DropConnection(const httplib::Request& request);
  void AddProtocol(std::unique_ptr<Protocol> protocol);
  // The secret key of a known secret id (protocols check signatures with it).
  std::optional<std::string> SecretKeyOf(const std::string& secret_id) const;
  // Answers the forms that every protocol shares (never, drop, raw, and the
  // cloud error {"Response":{"Error":...,"RequestId":...}}); false for the
  // protocol's own forms, which it then writes itself.
  bool AnswerShared(const CloudAnswer& answer, const httplib::Request& request, httplib::Response& response);

 private:
  struct Script {
    std::deque<CloudAnswer> queue;
    std::optional<CloudAnswer> fallback;
  };

  void Dispatch(const httplib::Request& request, httplib::Response& response);
  void ServeV3(const httplib::Request& request, httplib::Response& response);
  // Fails the running test (from whichever thread) with a mismatch between
  // the cloud's models and a request or a scripted answer.
  void ReportModelProblem(const std::string& text);
  // Checks the keys of an answer against the action's answer model: as it is
  // scripted, so that one never sent is checked too, and as it is sent, for
  // those a responder makes or none scripted for the action (each problem is
  // reported once per test, whenever met).
  void CheckAnswerKeys(const std::string& service, const std::string& action, const CloudAnswer& answer);

  Options options_;
  TestCertificates certs_;
  std::filesystem::path dir_;
  std::filesystem::path ca_file_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mu_;
  std::condition_variable stopped_cv_;
  bool stopping_ = false;
  std::map<std::string, Script> scripts_;
  std::optional<CloudAnswer> any_action_;
  std::map<std::string, CallHook> hooks_;
  std::vector<CloudCall> calls_;
  std::set<std::string> reported_;  // model problems already failed, per test
  std::vector<std::unique_ptr<Protocol>> protocols_;
  std::uint64_t next_request_id_ = 1;
};

// The Host header's host name, without its port.
std::string HostWithoutPort(const std::string& host);
// How far a request's timestamp may be from the stand-in's clock, as in the cloud.
inline constexpr std::int64_t kMaxClockSkewSeconds = 300;
// Seconds since the Unix epoch.
std::int64_t UnixNow();

// Points the process's cloud transport at a stand-in for its lifetime
// (in-process tests). Declare it after the stand-in, so that its connections
// close before the stand-in stops.
class ScopedCloudTransport {
 public:
  explicit ScopedCloudTransport(const CloudStandIn& cloud,
                                std::chrono::milliseconds timeout = std::chrono::seconds(60));
  explicit ScopedCloudTransport(cloud::TransportSettings settings);
  ~ScopedCloudTransport();
  cloud::CurlTransport& transport() { return transport_; }

 private:
  cloud::CurlTransport transport_;
};

}  // namespace skarvel::testing
