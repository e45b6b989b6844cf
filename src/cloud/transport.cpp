#include "cloud/transport.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "core/format.h"
#include "core/numbers.h"
#include "logging/logger.h"

namespace skarvel::cloud {
namespace {

// An answer larger than this is refused rather than held in memory.
constexpr size_t kMaxAnswerBytes = 64u << 20;

struct Sink {
  std::string* body;
  bool too_large = false;
};

size_t WriteToSink(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  if (sink->body->size() + n > kMaxAnswerBytes) {
    sink->too_large = true;
    return 0;  // makes curl stop with a write error
  }
  sink->body->append(data, n);
  return n;
}

std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The URL without its query, which may carry a secret id and a signature.
std::string_view WithoutQuery(std::string_view url) { return url.substr(0, url.find('?')); }

// The host (and port) of an https URL.
std::string_view HostOf(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  return url.substr(0, url.find_first_of("/?#"));
}

// libcurl's own error text with any piece of the URL's query taken out, also
// a piece cut short by the end of its error buffer.
std::string WithoutQueryText(std::string text, std::string_view url) {
  const size_t mark = url.find('?');
  if (mark == std::string_view::npos || mark + 1 == url.size()) return text;
  const std::string_view query = url.substr(mark + 1);
  const std::string_view head = query.substr(0, std::min<size_t>(query.size(), 8));
  for (size_t at = text.find(head); at != std::string::npos; at = text.find(head, at)) {
    size_t n = 0;
    while (n < query.size() && at + n < text.size() && text[at + n] == query[n]) ++n;
    text.erase(at, n);
  }
  return text;
}

// Counts the starts of one request. libcurl starts a request again on a new
// connection when a reused one closes before the answer; by then the first
// may have reached the cloud, so the second start is refused.
struct Starts {
  int count = 0;
  bool refused = false;
};

int OnRequestStart(void* user, char* /*primary_ip*/, char* /*local_ip*/, int /*primary_port*/, int /*local_port*/) {
  auto* starts = static_cast<Starts*>(user);
  if (++starts->count == 1) return CURL_PREREQFUNC_OK;
  starts->refused = true;
  return CURL_PREREQFUNC_ABORT;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

std::atomic<Transport*> g_override{nullptr};

// Cloud answers and requests are a few KB: small buffers per call in flight
// rather than libcurl's 16 KB to receive and 64 KB to send (16 KB is its
// least for sending).
constexpr long kReceiveBufferBytes = 4096;
constexpr long kSendBufferBytes = 16 * 1024;

// A TLS connection frees its record buffers (two of about 17 KB) whenever it
// has nothing buffered: a connection idle in the pool, or one waiting for its
// answer, holds none.
CURLcode OnTlsContext(CURL* /*curl*/, void* ssl_ctx, void* /*user*/) {
  SSL_CTX_set_mode(static_cast<SSL_CTX*>(ssl_ctx), SSL_MODE_RELEASE_BUFFERS);
  return CURLE_OK;
}

}  // namespace

void InitCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::chrono::milliseconds> ParseCloudTimeout(std::string_view text) {
  const std::optional<double> seconds = ParsePlainDecimal(text);
  if (!seconds) return std::nullopt;
  const double ms = std::round(*seconds * 1000);
  if (ms < 1 || ms > kMaxCloudTimeoutMs) return std::nullopt;
  return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

TransportSettings TransportSettings::FromEnvironment() {
  TransportSettings settings;
  settings.connect_to = Getenv("QCLOUD_CONNECT_TO");
  settings.ca_file = Getenv("QCLOUD_CA_FILE");
  if (const std::string timeout = Getenv("SKARVEL_CLOUD_TIMEOUT"); !timeout.empty()) {
    if (const auto parsed = ParseCloudTimeout(timeout)) {
      settings.timeout = *parsed;
    } else {
      LogError("SKARVEL_CLOUD_TIMEOUT=%q is not a number of seconds above 0, calls to the cloud time out after %s",
               timeout, DescribeDuration(settings.timeout));
    }
  }
  return settings;
}

CurlTransport::CurlTransport(TransportSettings settings) : settings_(std::move(settings)) { InitCurl(); }

CurlTransport::~CurlTransport() {
  for (const IdleHandle& idle : idle_) curl_easy_cleanup(static_cast<CURL*>(idle.handle));
}

std::vector<void*> CurlTransport::TakeStale(std::chrono::steady_clock::time_point now) {
  // libcurl counts a connection's idle time in whole seconds and reuses it
  // while the count is at most max_idle_for_reuse: past one more second none
  // of the handle's connections can be reused.
  const auto limit = settings_.max_idle_for_reuse + std::chrono::seconds(1);
  std::size_t stale = 0;
  while (stale < idle_.size() && now - idle_[stale].since > limit) ++stale;
  std::vector<void*> taken;
  taken.reserve(stale);
  for (std::size_t i = 0; i < stale; ++i) taken.push_back(idle_[i].handle);
  idle_.erase(idle_.begin(), idle_.begin() + static_cast<std::ptrdiff_t>(stale));
  return taken;
}

void* CurlTransport::Acquire(const std::string& lane_name, bool& no_slot) {
  no_slot = false;
  void* handle = nullptr;
  std::vector<void*> stale;
  {
    std::unique_lock lock(mu_);
    std::unique_ptr<Lane>& slot = lanes_[lane_name];
    if (!slot) slot = std::make_unique<Lane>();
    Lane& lane = *slot;
    // A call in flight holds a handle, its connection and TLS state: past
    // either limit, calls wait for one to end, at most for the call's
    // time-out. Only calls of the same lane, or the ceiling, hold one back.
    const auto free = [&] {
      return lane.in_flight < settings_.max_calls_in_flight_per_host && in_flight_ < settings_.max_calls_in_flight;
    };
    if (!free()) {
      ++lane.waiting;
      const bool got = lane.slot_free.wait_for(lock, settings_.timeout, free);
      --lane.waiting;
      if (!got) {
        if (lane.in_flight == 0 && lane.waiting == 0) lanes_.erase(lane_name);
        no_slot = true;
        return nullptr;
      }
    }
    ++lane.in_flight;
    ++in_flight_;
    stale = TakeStale(std::chrono::steady_clock::now());
    if (!idle_.empty()) {
      handle = idle_.back().handle;  // the most recently used: its connections are the freshest
      idle_.pop_back();
    }
  }
  for (void* h : stale) curl_easy_cleanup(static_cast<CURL*>(h));
  if (handle == nullptr) handle = curl_easy_init();
  if (handle == nullptr) EndCall(lane_name);
  return handle;
}

void CurlTransport::EndCall(const std::string& lane_name) {
  std::lock_guard lock(mu_);
  const auto it = lanes_.find(lane_name);
  if (it == lanes_.end()) return;  // cannot happen: a call in flight keeps its lane
  Lane& lane = *it->second;
  const bool at_ceiling = in_flight_ == settings_.max_calls_in_flight;
  --lane.in_flight;
  --in_flight_;
  if (at_ceiling) {
    // The slot may go to a call of any lane that waits for the ceiling
    // alone: one of each is woken, the first takes it, the rest wait again.
    for (const auto& [name, other] : lanes_) {
      if (other->waiting > 0) other->slot_free.notify_one();
    }
  } else if (lane.waiting > 0) {
    lane.slot_free.notify_one();
  }
  if (lane.in_flight == 0 && lane.waiting == 0) lanes_.erase(it);
}

void CurlTransport::Release(const std::string& lane_name, void* handle) {
  // Reset drops the options but keeps the handle's live connections.
  curl_easy_reset(static_cast<CURL*>(handle));
  std::vector<void*> stale;
  bool kept = false;
  {
    std::lock_guard lock(mu_);
    const auto now = std::chrono::steady_clock::now();
    stale = TakeStale(now);
    if (idle_.size() < settings_.max_idle_handles) {
      idle_.push_back(IdleHandle{handle, now});
      kept = true;
    }
  }
  for (void* h : stale) curl_easy_cleanup(static_cast<CURL*>(h));
  if (!kept) curl_easy_cleanup(static_cast<CURL*>(handle));
  EndCall(lane_name);
}

std::optional<std::string_view> HeaderWithLineBreak(const std::vector<std::string>& headers) {
  // A plain test of each byte: a find_first_of over a set looks each byte
  // up in the set with a call of its own.
  const auto breaks = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
  for (const std::string& h : headers) {
    if (std::any_of(h.begin(), h.end(), breaks)) {
      return std::string_view(h).substr(0, h.find_first_of(":;\r\n"));
    }
  }
  return std::nullopt;
}

Error CurlTransport::Send(const HttpsRequest& request, HttpsAnswer& answer) {
  const std::string where = Format("%s %s", request.method, WithoutQuery(request.url));
  answer = HttpsAnswer{};
  if (const auto name = HeaderWithLineBreak(request.headers)) {
    return Errorf("%s: the header %s holds a line break; not sent", where, *name);
  }
  bool no_slot = false;
  std::string lane = std::string(HostOf(request.url));
  lane += ' ';
  lane += request.region;
  auto* curl = static_cast<CURL*>(Acquire(lane, no_slot));
  if (no_slot) {
    return Errorf("%s: no connection free within %s (at most %d calls in flight to one host in one region, %d in all)",
                  where, DescribeDuration(settings_.timeout), settings_.max_calls_in_flight_per_host,
                  settings_.max_calls_in_flight);
  }
  if (curl == nullptr) return Errorf("%s: cannot make a connection handle", where);

  Slist headers;
  for (const std::string& h : request.headers) {
    curl_slist* next = curl_slist_append(headers.get(), h.c_str());
    if (next == nullptr) break;
    headers.release();
    headers.reset(next);
  }
  // No "Expect: 100-continue" round trip before a body.
  if (curl_slist* next = curl_slist_append(headers.get(), "Expect:")) {
    headers.release();
    headers.reset(next);
  }
  Slist connect_to;
  if (!settings_.connect_to.empty()) connect_to.reset(curl_slist_append(nullptr, ("::" + settings_.connect_to).c_str()));

  Sink sink{&answer.body};
  Starts starts;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_MAXAGE_CONN, static_cast<long>(settings_.max_idle_for_reuse.count()));
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &OnRequestStart);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &starts);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings_.ca_file.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, settings_.ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }
  if (connect_to) {
    curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect_to.get());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");  // the connect-to address is reached directly
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    if (request.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WriteToSink);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, kSendBufferBytes);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &OnTlsContext);

  Logger::Instance().FlushBatch();  // what the request logged shows while the cloud answers
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  Release(lane, curl);

  if (code == CURLE_OK) return {};
  answer.status = 0;
  if (code == CURLE_OPERATION_TIMEDOUT) return Errorf("%s: no answer within %s", where, DescribeDuration(settings_.timeout));
  if (sink.too_large) return Errorf("%s: the answer is larger than %d bytes", where, kMaxAnswerBytes);
  if (starts.refused) {
    return Errorf("%s: the connection closed after the request was sent, before any answer; not sent again", where);
  }
  return Errorf("%s: %s", where,
                WithoutQueryText(errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(code)),
                                 request.url));
}

std::string UrlEncode(std::string_view text) {
  InitCurl();
  char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
  if (escaped == nullptr) return {};
  std::string out(escaped);
  curl_free(escaped);
  return out;
}

Transport& DefaultTransport() {
  if (Transport* t = g_override.load()) return *t;
  static CurlTransport* transport = new CurlTransport(TransportSettings::FromEnvironment());  // lives for the whole process
  return *transport;
}

void SetDefaultTransport(Transport* transport) { g_override.store(transport); }

}  // namespace skarvel::cloud
