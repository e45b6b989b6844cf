/*
 * Runs a local HTTPS server that plays the cloud for tests and answers from scripts. A test queues
 * answers or sets defaults under "service/action"; calls arrive on server threads, where Dispatch
 * offers each to the registered protocols and otherwise treats it as a v3 call if the host fits.
 * ServeV3 validates the request, runs the test's hook, picks an answer, records the call and then
 * replies. Scripts, hooks and recorded calls are shared by the test's thread and the server
 * threads under mu_, which ServeV3 does not hold while a hook, a responder or a delay runs.
 */
#include "support/cloud_stand_in.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <csignal>
#include <stdexcept>
#include <thread>

#include "cloud/client.h"
#include "cloud/signer.h"
#include "core/text.h"
#include "support/cloud_models.h"
#include "support/legacy_stand_in.h"
#include "support/service_process.h"

namespace skarvel::testing {
namespace fs = std::filesystem;

namespace {

// With the leading dot, "cvm.tencentcloudapi.com" matches and the bare domain does not.
constexpr std::string_view kApiSuffix = ".tencentcloudapi.com";

// Built from the client's own service constants. A service must be in this list to be served over
// v3, and DefaultDnsNames takes its certificate names from here too.
const std::map<std::string, std::string>& ServiceVersions() {
  static const std::map<std::string, std::string> versions = [] {
    std::map<std::string, std::string> m;
    for (const auto& s : {cloud::kVpc, cloud::kCvm, cloud::kCbs, cloud::kClb, cloud::kCdb, cloud::kMariadb,
                          cloud::kRedis, cloud::kCam}) {
      m.emplace(s.service, s.version);
    }
    return m;
  }();
  return versions;
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  // The length test comes first because the unsigned subtraction would wrap for a text shorter
  // than the suffix.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Holds copies, not views, because the header text it is parsed from is a temporary in ServeV3.
struct Authorization {
  std::string secret_id, date, service, signed_headers, signature;
};

// "TC3-HMAC-SHA256 Credential=id/date/service/tc3_request, SignedHeaders=..., Signature=..."
std::optional<Authorization> ParseAuthorization(std::string_view text) {
  const std::string prefix = std::string(cloud::kTc3Algorithm) + " ";
  if (text.substr(0, prefix.size()) != prefix) return std::nullopt;
  text.remove_prefix(prefix.size());
  std::map<std::string, std::string> parts;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    std::string_view part = text.substr(0, comma);
    // The last part has no comma after it; emptying the text then ends the loop.
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    // Splits at the first '=', so a value may hold more of them. A part without one makes the
    // whole header malformed.
    const size_t eq = part.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    parts[std::string(part.substr(0, eq))] = std::string(part.substr(eq + 1));
  }
  Authorization auth;
  // A named copy, since the views in scope point into it. A missing Credential reads as empty and
  // fails the test for four pieces.
  const std::string credential = parts["Credential"];
  const std::vector<std::string_view> scope = SplitText(credential, '/');
  if (scope.size() != 4 || scope[3] != "tc3_request") return std::nullopt;
  auth.secret_id = scope[0];
  auth.date = scope[1];
  auth.service = scope[2];
  // Missing SignedHeaders or Signature are stored as empty strings; ServeV3's comparison then
  // refuses them as a signature failure, not as a malformed header.
  auth.signed_headers = parts["SignedHeaders"];
  auth.signature = parts["Signature"];
  return auth;
}

// Errors go through here as well, with status 200: in this protocol the Error object in the body
// marks a failure, not the HTTP status.
void WriteJson(httplib::Response& response, const OJson& doc) {
  response.status = 200;
  response.set_content(doc.dump(), "application/json");
}

}  // namespace

// Cuts at the last colon: "cvm.tencentcloudapi.com:443" becomes "cvm.tencentcloudapi.com". A host
// with a closing bracket, as in an IPv6 literal, is returned whole, with its port if it has one.
std::string HostWithoutPort(const std::string& host) {
  const size_t colon = host.rfind(':');
  if (colon == std::string::npos || host.find(']') != std::string::npos) return host;
  return host.substr(0, colon);
}

// Uses the wall clock, because the result is compared with the timestamp a client signed.
std::int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

CloudAnswer CloudAnswer::Ok(OJson fields) {
  CloudAnswer a;
  a.kind = Kind::kResponse;
  a.fields = std::move(fields);
  return a;
}

CloudAnswer CloudAnswer::Fail(std::string code, std::string message) {
  CloudAnswer a;
  a.kind = Kind::kError;
  a.code = std::move(code);
  a.message = std::move(message);
  return a;
}

CloudAnswer CloudAnswer::Raw(int status, std::string body) {
  CloudAnswer a;
  a.kind = Kind::kRaw;
  a.status = status;
  a.body = std::move(body);
  return a;
}

CloudAnswer CloudAnswer::Never() {
  CloudAnswer a;
  a.kind = Kind::kNever;
  return a;
}

// Carries both a number and a text code. Over v3 only the text code and the message are sent, as a
// plain error.
CloudAnswer CloudAnswer::LegacyFail(long long code_number, std::string code_desc, std::string message) {
  CloudAnswer a;
  a.kind = Kind::kLegacyError;
  a.code_number = code_number;
  a.code = std::move(code_desc);
  a.message = std::move(message);
  return a;
}

// The answer is made when the call arrives, so its keys cannot be checked while scripting; ServeV3
// checks what the responder returns.
CloudAnswer CloudAnswer::By(std::function<CloudAnswer(const CloudCall&)> responder) {
  CloudAnswer a;
  a.responder = std::move(responder);
  return a;
}

// Changes a copy, so one answer can be scripted both with and without a pause.
CloudAnswer CloudAnswer::After(std::chrono::milliseconds pause) const {
  CloudAnswer a = *this;
  a.delay = pause;
  return a;
}

CloudAnswer CloudAnswer::Drop() {
  CloudAnswer a;
  a.kind = Kind::kDrop;
  return a;
}

// The names the server's certificate is issued for by default. A wildcard covers a single label,
// so the storage hosts, with a bucket before "cos" and a region after it, need an entry per
// region; a test that uses another region has to pass its own names.
std::vector<std::string> CloudStandIn::DefaultDnsNames() {
  std::vector<std::string> names = {"*.tencentcloudapi.com"};
  for (const auto& [service, version] : ServiceVersions()) names.push_back(service + ".tencentcloudapi.com");
  names.emplace_back(kLegacyVpcHost);
  for (const char* region : {"ap-guangzhou", "ap-shanghai", "ap-beijing"}) {
    names.push_back(std::string("*.cos.") + region + ".myqcloud.com");
  }
  return names;
}

CloudStandIn::CloudStandIn(Options options) : options_(std::move(options)), certs_(options_.dns_names) {
  CloudModels::Get();  // read here, on the test's thread, so that a broken file stops the test at once
  // A client that gives up mid-answer must not end the test process.
  std::signal(SIGPIPE, SIG_IGN);
  dir_ = MakeTempDir();
  ca_file_ = dir_ / "ca.pem";
  // Clients need this file to accept the server's certificate; Env and TransportSettings hand out
  // its path.
  WriteFile(ca_file_, certs_.ca_pem());

  server_ = std::make_unique<httplib::SSLServer>(certs_.server_cert(), certs_.server_key());
  if (!server_->is_valid()) throw std::runtime_error("cloud stand-in: TLS server not valid");
  // An idle connection holds a server thread. It is kept for longer than the
  // client's reuse window (under 3 s), so that no test meets the race of a
  // request leaving on a connection the server is just closing.
  server_->new_task_queue = [threads = options_.threads] { return new httplib::ThreadPool(threads); };
  // The server closes a connection after this many requests; the high limit leaves that to the
  // idle time-out.
  server_->set_keep_alive_max_count(100000);
  server_->set_keep_alive_timeout(5);
  server_->set_tcp_nodelay(true);  // answers are written in pieces; no Nagle delay between them
  // All these methods share one handler, so that a wrong method gets the API's own error from
  // ServeV3 and not the server's 404.
  const auto handler = [this](const httplib::Request& req, httplib::Response& res) { Dispatch(req, res); };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Delete(".*", handler);
  server_->Patch(".*", handler);
  // The system picks a free port, so test processes running side by side do not collide.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cloud stand-in: cannot bind");
  // Listening blocks until stop(), hence the thread. The wait below makes sure that the first
  // client and the destructor's stop() both meet a running server.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  AddProtocol(NewLegacyVpcProtocol(options_.credentials));
}

// Wakes the held calls before stopping the server: the listening thread ends only after its
// handlers return, so a call in HoldUntilStopped could otherwise block the join for as long as its
// client stays connected.
CloudStandIn::~CloudStandIn() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  stopped_cv_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
  // Taking the error code keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

// Passes on as variables the same address and CA file that TransportSettings gives to a client
// inside the test process.
std::map<std::string, std::string> CloudStandIn::Env(const std::string& wait_scale) const {
  return {{"QCLOUD_CONNECT_TO", connect_to()}, {"QCLOUD_CA_FILE", ca_file()}, {"SKARVEL_WAIT_SCALE", wait_scale}};
}

cloud::TransportSettings CloudStandIn::TransportSettings(std::chrono::milliseconds timeout) const {
  cloud::TransportSettings settings;
  settings.connect_to = connect_to();
  settings.ca_file = ca_file();
  settings.timeout = timeout;
  return settings;
}

std::string CloudStandIn::ProviderParams(const std::string& region) {
  return "Region=" + region + ";" + ApiSecret();
}

// A v3 call signed with this pair passes only if options_.credentials holds the same id and key.
std::string CloudStandIn::ApiSecret() { return std::string("SecretID=") + kSecretId + ";SecretKey=" + kSecretKey; }

// Only answers with fields have keys to check. Callers run this before they take mu_, because
// ReportModelProblem locks it.
void CloudStandIn::CheckAnswerKeys(const std::string& service, const std::string& action, const CloudAnswer& answer) {
  if (answer.kind != CloudAnswer::Kind::kResponse || answer.responder) return;  // a responder's answer: when made
  for (const std::string& problem : CloudModels::Get().CheckAnswer(service, action, answer.fields)) {
    ReportModelProblem(problem);
  }
}

void CloudStandIn::Queue(const std::string& service, const std::string& action, CloudAnswer answer) {
  CheckAnswerKeys(service, action, answer);
  std::lock_guard lock(mu_);
  scripts_[service + "/" + action].queue.push_back(std::move(answer));
}

void CloudStandIn::Queue(const std::string& service, const std::string& action, std::vector<CloudAnswer> answers) {
  for (const CloudAnswer& answer : answers) CheckAnswerKeys(service, action, answer);
  // One lock for the whole batch, so that answers queued from another thread cannot land in the
  // middle of it.
  std::lock_guard lock(mu_);
  auto& queue = scripts_[service + "/" + action].queue;
  for (auto& answer : answers) queue.push_back(std::move(answer));
}

void CloudStandIn::SetDefault(const std::string& service, const std::string& action, CloudAnswer answer) {
  CheckAnswerKeys(service, action, answer);
  std::lock_guard lock(mu_);
  scripts_[service + "/" + action].fallback = std::move(answer);
}

// Replaces an earlier hook for the same action. It runs on a server thread before the answer is
// picked, so a hook may queue the answer to the very call it sees.
void CloudStandIn::OnCall(const std::string& service, const std::string& action, CallHook hook) {
  std::lock_guard lock(mu_);
  hooks_[service + "/" + action] = std::move(hook);
}

// Forgets scripts, hooks and calls but leaves the server and its protocols running. Request ids
// start again at 1. A call still in progress can be recorded after the clearing, so clients should
// be idle by then.
void CloudStandIn::Reset() {
  std::lock_guard lock(mu_);
  scripts_.clear();
  any_action_.reset();
  hooks_.clear();
  calls_.clear();
  reported_.clear();
  next_request_id_ = 1;
}

// Returns a copy, so the test can read it while server threads add calls.
std::vector<CloudCall> CloudStandIn::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

// In the order of recording, refused calls included; those have a non-empty rejected field.
std::vector<CloudCall> CloudStandIn::CallsOf(const std::string& service, const std::string& action) const {
  std::lock_guard lock(mu_);
  std::vector<CloudCall> out;
  for (const auto& call : calls_) {
    if (call.service == service && call.action == action) out.push_back(call);
  }
  return out;
}

std::vector<std::string> CloudStandIn::BodiesOf(const std::string& service, const std::string& action) const {
  std::vector<std::string> bodies;
  for (auto& call : CallsOf(service, action)) bodies.push_back(std::move(call.body));
  return bodies;
}

// Moves out of the copies CallsOf made, so calls_ stays whole. A body that was not JSON appears as
// null.
std::vector<OJson> CloudStandIn::ParamsOf(const std::string& service, const std::string& action) const {
  std::vector<OJson> params;
  for (auto& call : CallsOf(service, action)) params.push_back(std::move(call.params));
  return params;
}

// Queued answers are used up first, in order; then the action's own default serves, again and
// again, and last the default for any action. With A queued and B as the default, three calls get
// A, B, B. An empty result makes ServeV3 answer InvalidAction.
std::optional<CloudAnswer> CloudStandIn::NextAnswer(const std::string& service, const std::string& action) {
  std::lock_guard lock(mu_);
  const auto it = scripts_.find(service + "/" + action);
  if (it == scripts_.end()) return any_action_;
  Script& script = it->second;
  if (!script.queue.empty()) {
    CloudAnswer answer = std::move(script.queue.front());
    script.queue.pop_front();
    return answer;
  }
  return script.fallback ? script.fallback : any_action_;
}

// No keys are checked here, since the action is not known yet; ServeV3 checks them for each action
// that gets this answer.
void CloudStandIn::SetDefaultForAnyAction(CloudAnswer answer) {
  std::lock_guard lock(mu_);
  any_action_ = std::move(answer);
}

void CloudStandIn::Record(CloudCall call) {
  std::lock_guard lock(mu_);
  calls_.push_back(std::move(call));
}

// The first id after a reset is "req-0000-00000001". Locks mu_ itself.
std::string CloudStandIn::NewRequestId() {
  std::lock_guard lock(mu_);
  char buf[64];
  std::snprintf(buf, sizeof buf, "req-0000-%08llu", static_cast<unsigned long long>(next_request_id_++));
  return buf;
}

void CloudStandIn::HoldUntilStopped(const httplib::Request& request) {
  const int fd = request.ssl != nullptr ? SSL_get_fd(request.ssl) : -1;
  std::unique_lock lock(mu_);
  while (!stopping_) {
    // Releases mu_ while waiting, so other calls go on. True means stopping; false means 20 ms
    // have passed and it is time to look at the socket.
    if (stopped_cv_.wait_for(lock, std::chrono::milliseconds(20), [this] { return stopping_; })) break;
    if (fd < 0) continue;
    // The client's side closed (its time-out ended the call): nobody is left
    // to answer. A close alert the client may have sent first is not read.
    pollfd p{fd, POLLRDHUP, 0};
    // A zero time-out makes this a glance that does not block, as mu_ is held here.
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) break;
  }
}

void CloudStandIn::DropConnection(const httplib::Request& request) {
  // Shuts the socket down beneath the TLS session, so the client sees the connection end with no
  // HTTP answer. The descriptor is not closed here, as it still belongs to the server.
  if (request.ssl == nullptr) throw std::runtime_error("cloud stand-in: a request without its TLS session");
  ::shutdown(SSL_get_fd(request.ssl), SHUT_RDWR);
}

// Protocols are asked in the order they were added, and the first that serves a request gets it.
void CloudStandIn::AddProtocol(std::unique_ptr<Protocol> protocol) {
  std::lock_guard lock(mu_);
  protocols_.push_back(std::move(protocol));
}

// Reads options_ without the lock, so the credentials must not change while the server runs.
std::optional<std::string> CloudStandIn::SecretKeyOf(const std::string& secret_id) const {
  const auto it = options_.credentials.find(secret_id);
  if (it == options_.credentials.end()) return std::nullopt;
  return it->second;
}

void CloudStandIn::Dispatch(const httplib::Request& request, httplib::Response& response) {
  Protocol* chosen = nullptr;
  {
    // Serves() runs under the lock, Handle() after it, since a protocol is given this object and
    // may call methods that lock mu_. The pointer stays good when the list grows, because the list
    // owns each protocol through a unique_ptr.
    std::lock_guard lock(mu_);
    for (auto& p : protocols_) {
      if (p->Serves(request)) {
        chosen = p.get();
        break;
      }
    }
  }
  if (chosen != nullptr) {
    chosen->Handle(*this, request, response);
    return;
  }
  if (EndsWith(HostWithoutPort(request.get_header_value("Host")), kApiSuffix)) {
    ServeV3(request, response);
    return;
  }
  response.status = 404;
  response.set_content("no such host in the cloud stand-in", "text/plain");
}

// A call refused by the checks below neither runs the hook nor uses up a queued answer, but it is
// recorded, with the error code in rejected.
void CloudStandIn::ServeV3(const httplib::Request& request, httplib::Response& response) {
  CloudCall call;
  call.protocol = "v3";
  call.host = HostWithoutPort(request.get_header_value("Host"));
  // The first label names the service: "cvm.tencentcloudapi.com" gives "cvm".
  call.service = call.host.substr(0, call.host.find('.'));
  call.action = request.get_header_value("X-TC-Action");
  call.version = request.get_header_value("X-TC-Version");
  call.region = request.get_header_value("X-TC-Region");
  call.language = request.get_header_value("X-TC-Language");
  call.timestamp = request.get_header_value("X-TC-Timestamp");
  call.body = request.body;
  call.params = OJson::parse(request.body, nullptr, /*allow_exceptions=*/false);
  // Keeps the call recordable; a null body is refused further down, after the signature check.
  if (call.params.is_discarded()) call.params = nullptr;
  call.remote_port = request.remote_port;
  call.received = std::chrono::steady_clock::now();
  const auto auth = ParseAuthorization(request.get_header_value("Authorization"));
  if (auth) call.secret_id = auth->secret_id;

  // The checks the cloud makes before it looks at the action, in its order.
  const auto reject = [&]() -> std::optional<std::pair<std::string, std::string>> {
    const auto version = ServiceVersions().find(call.service);
    if (version == ServiceVersions().end()) return {{"InvalidAction", "The service " + call.service + " is not served."}};
    if (request.method != "POST") return {{"InvalidParameter", "Only POST requests are served."}};
    // Tests for a prefix, so "application/json; charset=utf-8" passes too. The full header value
    // goes into the signature below.
    if (request.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
      return {{"InvalidParameter", "The Content-Type must be application/json."}};
    }
    if (call.action.empty()) return {{"MissingParameter", "The request is missing a required parameter `Action`."}};
    if (!request.has_header("X-TC-Version")) {
      return {{"MissingParameter", "The request is missing a required parameter `Version`."}};
    }
    if (call.version != version->second) return {{"NoSuchVersion", "The requested version does not exist."}};
    if (call.service != "cam" && call.region.empty()) {
      return {{"MissingParameter", "The request is missing a required parameter `Region`."}};
    }
    if (!call.language.empty() && call.language != "zh-CN" && call.language != "en-US") {
      return {{"InvalidParameterValue", "The value of `Language` is invalid."}};
    }
    // At most 12 digits and nothing else, so that stoll below can neither throw nor overflow.
    if (call.timestamp.empty() || call.timestamp.size() > 12 ||
        call.timestamp.find_first_not_of("0123456789") != std::string::npos) {
      return {{"MissingParameter", "The request is missing a required parameter `Timestamp`."}};
    }
    const std::int64_t timestamp = std::stoll(call.timestamp);
    const std::int64_t now = UnixNow();
    if (timestamp < now - kMaxClockSkewSeconds || timestamp > now + kMaxClockSkewSeconds) {
      return {{"AuthFailure.SignatureExpire", "The signature has expired."}};
    }
    // Has to come before the lines below, which read through auth.
    if (!auth) return {{"AuthFailure.InvalidAuthorization", "The Authorization header is malformed."}};
    const auto key = options_.credentials.find(auth->secret_id);
    if (key == options_.credentials.end()) return {{"AuthFailure.SecretIdNotFound", "The SecretId is not found."}};
    const std::string content_type = request.get_header_value("Content-Type");
    // The signature is computed again from what arrived. call.host has lost its port, so the
    // client must sign the bare host name.
    const cloud::Tc3Request signed_part{call.service, call.host, content_type, request.body, timestamp};
    // The date in the credential is held against the request's own timestamp, not the present
    // time, so a call that crosses midnight on its way still matches.
    if (auth->service != call.service || auth->date != cloud::Tc3Date(timestamp) ||
        auth->signed_headers != cloud::kTc3SignedHeaders ||
        auth->signature != cloud::Tc3Signature(key->second, signed_part)) {
      return {{"AuthFailure.SignatureFailure",
               "The provided credentials could not be validated. Please check your signature is correct."}};
    }
    if (!call.params.is_object()) return {{"InvalidParameter", "The request body is not a JSON object."}};
    // Refused as the cloud refuses it, and the test fails: the code sent what
    // the cloud does not take.
    const std::vector<ModelProblem> problems = CloudModels::Get().CheckRequest(call.service, call.action, call.params);
    // Every problem is reported to the test, but the client gets only the first.
    for (const ModelProblem& problem : problems) ReportModelProblem(problem.text);
    if (!problems.empty()) return {{problems.front().code, problems.front().text}};
    return std::nullopt;
  }();

  std::optional<CloudAnswer> answer;
  if (reject) {
    call.rejected = reject->first;
    answer = CloudAnswer::Fail(reject->first, reject->second);
  } else {
    CallHook hook;
    {
      // The hook is copied under the lock and run outside it, so that it can call Queue,
      // SetDefault or Calls, which lock mu_ themselves.
      std::lock_guard lock(mu_);
      const auto it = hooks_.find(call.service + "/" + call.action);
      if (it != hooks_.end()) hook = it->second;
    }
    if (hook) hook(call);
    answer = NextAnswer(call.service, call.action);
    if (!answer) {
      call.rejected = "InvalidAction";
      answer = CloudAnswer::Fail("InvalidAction", "The action `" + call.action + "` is invalid or not found.");
    }
  }
  if (answer->responder) {
    const std::chrono::milliseconds delay = answer->delay;
    answer = answer->responder(call);
    // The longer pause wins: a responder scripted with After(200 ms) whose answer asks for 50 ms
    // waits 200 ms.
    answer->delay = std::max(answer->delay, delay);
  }
  if (call.rejected.empty()) CheckAnswerKeys(call.service, call.action, *answer);
  // Recorded before the pause and the reply, so a test can see a call that is never answered, and
  // a client holding its answer can count on the call being listed.
  Record(std::move(call));
  if (answer->delay.count() > 0) std::this_thread::sleep_for(answer->delay);

  if (AnswerShared(*answer, request, response)) return;
  if (answer->kind == CloudAnswer::Kind::kLegacyError) {
    AnswerShared(CloudAnswer::Fail(answer->code, answer->message), request, response);
    return;
  }
  OJson fields = answer->fields.is_object() ? answer->fields : OJson::object();
  // A RequestId scripted by the test is kept; otherwise a new one is added, as each v3 answer
  // carries one.
  if (!fields.contains("RequestId")) fields["RequestId"] = NewRequestId();
  WriteJson(response, OJson{{"Response", fields}});
}

// Fails the running test without stopping it, so the client still gets its reply.
void CloudStandIn::ReportModelProblem(const std::string& text) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  {
    // A poll meets the same answer many times: once per test is enough.
    std::lock_guard lock(mu_);
    const std::string test_name = test != nullptr ? std::string(test->test_suite_name()) + "." + test->name() : "";
    const std::string key = test_name + "\n" + text;
    if (!reported_.insert(key).second) return;
  }
  ADD_FAILURE() << "cloud stand-in: " << text;
}

// Handles the kinds that do not depend on the protocol. True means the response is finished; false
// leaves it to the caller to write the answer in its own format.
bool CloudStandIn::AnswerShared(const CloudAnswer& answer, const httplib::Request& request,
                                httplib::Response& response) {
  switch (answer.kind) {
    case CloudAnswer::Kind::kNever:
      HoldUntilStopped(request);
      // Set once the wait is over, when the client has usually gone.
      response.status = 503;
      return true;
    case CloudAnswer::Kind::kDrop:
      DropConnection(request);
      return true;
    case CloudAnswer::Kind::kRaw:
      response.status = answer.status;
      response.set_content(answer.body, "text/html");
      return true;
    case CloudAnswer::Kind::kError:
      WriteJson(response, OJson{{"Response",
                                 {{"Error", {{"Code", answer.code}, {"Message", answer.message}}},
                                  {"RequestId", NewRequestId()}}}});
      return true;
    case CloudAnswer::Kind::kResponse:
    case CloudAnswer::Kind::kLegacyError:
      return false;
  }
  // Reached only by a value outside the enum. The switch has no default, so compilers can warn
  // when a new kind is left out.
  return false;
}

ScopedCloudTransport::ScopedCloudTransport(const CloudStandIn& cloud, std::chrono::milliseconds timeout)
    : ScopedCloudTransport(cloud.TransportSettings(timeout)) {}

ScopedCloudTransport::ScopedCloudTransport(cloud::TransportSettings settings) : transport_(std::move(settings)) {
  // Installs a pointer to this object's own member, so the object must outlive the calls made
  // through the default transport.
  cloud::SetDefaultTransport(&transport_);
}

// Resets to null, not to an earlier transport, so these scopes must not be nested.
ScopedCloudTransport::~ScopedCloudTransport() { cloud::SetDefaultTransport(nullptr); }

}  // namespace skarvel::testing
