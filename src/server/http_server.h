// The HTTP front of the service: plain HTTP/1.1 on one port, every path and
// every method to the request pipeline, the body handed on as the raw bytes
// received (no content or transfer coding undone beyond chunking, no Range).
//
// Each connection is served on a thread of its own (requests sleep for
// minutes while they wait on the cloud); its requests are read and answered
// in turn, so pipelined requests and clients that half-close after their last
// request are all answered. The listen queue is deep enough for bursts of a
// thousand connections, and a path that is not in clean form is answered with
// a permanent redirect to the cleaned path before it reaches the pipeline.
//
// Limits (FrontLimits): a request's header is at most 64 KB (more: 431), its
// body at most 64 MiB (more: the envelope "1" naming the limit, then the
// connection is closed). A connection that stops sending in the middle of a
// request, or that stops taking its answer, is closed after 60 s; one idle
// between requests after 120 s. No limit runs while the service works on a
// request.
//
// Thread-safe: Stop may be called from any thread while Serve runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "core/error.h"

namespace skarvel {

// The clean form of a URL path: repeated slashes, "." and ".." parts
// resolved, a trailing slash kept.
std::string CleanPath(std::string_view path);

// Raises the open-file soft limit to the hard limit.
void RaiseOpenFileLimit();

struct FrontLimits {
  // Silence allowed while a request is partly received, or while the peer
  // takes no part of its answer.
  std::chrono::milliseconds request_silence{std::chrono::seconds(60)};
  // Silence allowed before the first byte of a request, on a new connection
  // or after an answer. Longer than the idle time of common client pools, so
  // that the client is normally the one that closes a kept-alive connection.
  std::chrono::milliseconds idle{std::chrono::seconds(120)};
  std::size_t header_bytes = 64 * 1024;
  std::uint64_t body_bytes = std::uint64_t{64} << 20;
};

class PluginRegistry;

// The HTTP server in front of one registry. Bind, then Serve on one thread;
// Stop may be called from another. The destructor waits for the connections
// still being served, after Stop has told them to end.
class HttpFront {
 public:
  explicit HttpFront(const PluginRegistry& registry, FrontLimits limits = {});
  ~HttpFront();
  HttpFront(const HttpFront&) = delete;
  HttpFront& operator=(const HttpFront&) = delete;

  // Binds all interfaces ("::", IPv4 too) at the port (empty: one the system
  // picks). A port in use fails.
  Error Bind(const std::string& port);
  int port() const { return port_; }
  // Accepts and serves connections until Stop; returns why it ended.
  Error Serve();
  // Stops accepting and ends every open connection.
  void Stop();

 private:
  void ServeConnection(int fd);
  bool Track(int fd);
  void Forget(int fd);

  const PluginRegistry& registry_;
  const FrontLimits limits_;
  std::string port_text_;
  int port_ = 0;
  int listen_fd_ = -1;
  int wake_fd_ = -1;  // readable once Stop was called
  int wake_writer_ = -1;

  std::mutex mu_;
  std::condition_variable ended_;
  std::set<int> connections_;
  std::size_t threads_ = 0;
  bool stopping_ = false;
};

// Listens on all interfaces at the port (empty: one the system picks) and
// serves the process's registry until the process is killed; returns only
// when listening fails.
Error ListenAndServe(const std::string& port);

}  // namespace skarvel
