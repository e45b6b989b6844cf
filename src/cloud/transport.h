// The HTTPS transport of every call to the cloud: the one place that owns
// libcurl, its handles, the TLS settings, the time-out, the pool of idle
// connections and the connect-to setting. Callers hand it a request (method,
// URL, headers, body) and get the answer's status and body back; they never
// see a curl handle.
//
// TLS certificate and host-name verification are always on. Idle connections
// are kept in a pool of idle curl handles and reused by later requests, from
// any thread: Send may be called from many threads at once. A connection is
// reused only while it has been idle for a short while (max_idle_for_reuse),
// well inside the time after which a server closes an idle connection, so that
// a request rarely leaves on a connection the server is just closing. A
// handle idle for longer than that holds only connections that will never be
// reused, with their TLS state: it is closed, not kept, so a burst of calls
// leaves no pool behind it.
//
// A request is sent at most once. libcurl sends a request again, POSTs
// included, when a reused connection closes before any answer arrives; a
// create would then be made twice. Send refuses such a second start and fails
// the request instead: whether the cloud acted on the first one is unknown,
// and the caller's record says the call failed.
//
// No header line may hold CR, LF or NUL: a value holding one would end the
// header early and add lines of its own. Send refuses such a request unsent.
//
// Settings come from the environment, read once at start-up:
//   QCLOUD_CONNECT_TO=HOST:PORT  every connection goes to that address instead
//       of the one the URL's host name resolves to; the URL, the Host header,
//       the TLS server name and everything signed stay those of the URL.
//   QCLOUD_CA_FILE=PATH  a PEM file of certificate authorities trusted in
//       place of the system's.
//   SKARVEL_CLOUD_TIMEOUT=SECONDS  tests only: the time-out of every call
//       (60 s when unset; an invalid value is logged and ignored), so that a
//       stalled cloud is met in a fraction of a second. Never set in production.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace skarvel::cloud {

struct HttpsRequest {
  std::string method = "POST";       // GET, POST, PUT, DELETE, HEAD
  std::string url;                   // https://host/path?query
  std::vector<std::string> headers;  // "Name: value"
  std::string body;                  // may carry secrets: never logged, never in an error text
  // The region the call is for, where the URL's host does not name it (the
  // version-3.0 API's X-TC-Region, the legacy API's Region parameter); calls
  // in flight are limited per host and region.
  std::string region;
};

struct HttpsAnswer {
  long status = 0;
  std::string body;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Sends the request and waits for the whole answer. Any HTTP status is an
  // answer; only a request that got none fails. The error text says what went
  // wrong (time-out, connection, TLS) and carries neither body, headers nor
  // the URL's query (it may hold a secret id and a signature).
  virtual Error Send(const HttpsRequest& request, HttpsAnswer& answer) = 0;
  // How long one call may take at most, waiting for a connection included.
  virtual std::chrono::milliseconds timeout() const { return std::chrono::seconds(60); }
};

struct TransportSettings {
  std::string connect_to;  // HOST:PORT, empty: connect where the URL's host resolves
  std::string ca_file;     // empty: the system's authorities
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
  size_t max_idle_handles = 32;
  // Calls in flight at once to one host in one region; more wait for one to
  // end. Each holds a curl handle (with tables of its own of some 30 KB), a
  // connection and its TLS state: a thousand requests waking at once would
  // otherwise all hold one. Counted per host and region, so that calls to a
  // region (or a service) that is slow or unreachable, which hold their
  // slots for up to the time-out, never hold back calls to the others.
  size_t max_calls_in_flight_per_host = 64;
  // Calls in flight at once in all, a ceiling above what the hosts of one
  // region may hold together (some ten services at 64 each), so that one
  // region can never take every slot.
  size_t max_calls_in_flight = 1024;
  // libcurl counts idle time in whole seconds and reuses a connection until
  // the count exceeds this: here, connections idle for less than 3 seconds.
  std::chrono::seconds max_idle_for_reuse{2};

  // QCLOUD_CONNECT_TO, QCLOUD_CA_FILE and SKARVEL_CLOUD_TIMEOUT, the rest at
  // their defaults.
  static TransportSettings FromEnvironment();
};

// The libcurl transport.
class CurlTransport final : public Transport {
 public:
  explicit CurlTransport(TransportSettings settings);
  ~CurlTransport() override;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  Error Send(const HttpsRequest& request, HttpsAnswer& answer) override;
  std::chrono::milliseconds timeout() const override { return settings_.timeout; }

  const TransportSettings& settings() const { return settings_; }

 private:
  struct IdleHandle {
    void* handle;  // CURL*, with its live connections
    std::chrono::steady_clock::time_point since;
  };

  // The calls in flight to one host in one region, and those waiting for
  // a slot there. Kept while either is above 0.
  struct Lane {
    size_t in_flight = 0;
    size_t waiting = 0;
    std::condition_variable slot_free;
  };

  // A handle for one call, once fewer than the limits are in flight in its
  // lane and in all; nullptr with no_slot set when no slot came free within
  // the time-out.
  void* Acquire(const std::string& lane, bool& no_slot);
  // Puts the handle back in the pool (or closes it) and ends its call.
  void Release(const std::string& lane, void* handle);
  void EndCall(const std::string& lane);
  // Takes the handles idle for longer than a connection may be reused out of
  // idle_ (the oldest are first); the caller closes them outside the lock.
  std::vector<void*> TakeStale(std::chrono::steady_clock::time_point now);

  const TransportSettings settings_;
  std::mutex mu_;
  std::vector<IdleHandle> idle_;  // oldest first
  std::map<std::string, std::unique_ptr<Lane>, std::less<>> lanes_;  // by "host region"
  size_t in_flight_ = 0;                                            // in all lanes
};

// The longest time-out SKARVEL_CLOUD_TIMEOUT may set (libcurl takes it as a
// long count of milliseconds, 32 bits on some platforms).
inline constexpr double kMaxCloudTimeoutMs = 2147483647.0;

// A text of SKARVEL_CLOUD_TIMEOUT as a time-out: a plain decimal number of
// seconds, above 0 and within kMaxCloudTimeoutMs once rounded to whole
// milliseconds (libcurl reads 0 as no time-out at all); nothing otherwise.
std::optional<std::chrono::milliseconds> ParseCloudTimeout(std::string_view text);

// Percent-encoding of one query-string name or value: every byte but the
// unreserved ones (A-Z a-z 0-9 - . _ ~) as %XX.
std::string UrlEncode(std::string_view text);

// The name of the first header line holding CR, LF or NUL, if any; the name
// alone, since a value may be secret.
std::optional<std::string_view> HeaderWithLineBreak(const std::vector<std::string>& headers);

// Initialises libcurl for the process; idempotent and thread-safe.
void InitCurl();

// The process's transport, built on first use from the environment settings.
Transport& DefaultTransport();

// Replaces the process's transport until called again with nullptr (tests).
// The transport must outlive its use; swap only while no request is in flight.
void SetDefaultTransport(Transport* transport);

}  // namespace skarvel::cloud
