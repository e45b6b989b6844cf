// The HTTP front of the service: plain HTTP/1.1 on one port, every path and
// every method to the request pipeline, the body handed on as the raw bytes
// received (no content or transfer coding undone beyond chunking, no Range).
//
// Connections are read by one event loop (epoll), not a thread each: a
// request is handed to a worker thread only once it has been read whole, and
// the worker runs it (it may sleep for minutes on the cloud), writes the
// answer and hands the connection back. Requests on one connection, pipelined
// or not, are answered in turn, and a client that half-closes after its last
// request still gets every answer. The listen queue is deep enough for bursts
// of a thousand connections, and a path that is not in clean form is
// answered with a permanent redirect to the cleaned path.
//
// Limits (FrontLimits): a request's head is at most 64 KB (more: 431) and must
// be complete within 20 s of its first byte; its body at most 64 MiB (more:
// the envelope "1" naming the limit, then the connection is closed), and it
// must arrive at 16 KB a second on average once 20 s have passed. A body is
// read only into room taken from the process's memory budget; a request that
// finds none within 10 s is answered as busy. A connection silent in the
// middle of a request, or that takes no part of its answer, is closed after
// 60 s; one idle between requests after 120 s. When descriptors run short,
// the connections idle between requests are closed first, then the oldest
// still sending a request; never one whose request the service works on.
//
// Thread-safe: Stop may be called from any thread while Serve runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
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
  // From the first byte of a request to the end of its head, however the
  // bytes trickle in.
  std::chrono::milliseconds request_head{std::chrono::seconds(20)};
  // A body must have arrived at body_min_rate bytes a second, on average,
  // from body_grace after its head on.
  std::chrono::milliseconds body_grace{std::chrono::seconds(20)};
  std::uint64_t body_min_rate = 16 * 1024;
  // How long a request waits for room in the memory budget before it is
  // answered as busy.
  std::chrono::milliseconds room_wait{std::chrono::seconds(10)};
  // After an answer that ends a connection whose request was not read to its
  // end, what the peer still sends is read and dropped for this long, so
  // that closing does not reset the connection before the peer has read the
  // answer.
  std::chrono::milliseconds linger{std::chrono::seconds(5)};
  std::size_t header_bytes = 64 * 1024;
  std::uint64_t body_bytes = std::uint64_t{64} << 20;

  // Every time limit multiplied by factor (the test setting
  // SKARVEL_FRONT_SCALE).
  FrontLimits Scaled(double factor) const;
};

// The limits of the process: the defaults, with their times scaled by the
// test setting SKARVEL_FRONT_SCALE (a decimal number above 0; an invalid
// value is logged and ignored).
FrontLimits ProcessFrontLimits();

class PluginRegistry;
class MemoryBudget;

// The HTTP server in front of one registry. Bind, then Serve on one thread;
// Stop may be called from another. The destructor waits for the requests
// still being worked on, after Stop has told their connections to end.
class HttpFront {
 public:
  explicit HttpFront(const PluginRegistry& registry, FrontLimits limits = {});
  HttpFront(const PluginRegistry& registry, FrontLimits limits, MemoryBudget& budget);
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
  class Loop;

  const PluginRegistry& registry_;
  const FrontLimits limits_;
  MemoryBudget& budget_;
  std::string port_text_;
  int port_ = 0;
  int listen_fd_ = -1;
  std::unique_ptr<Loop> loop_;
};

// Listens on all interfaces at the port (empty: one the system picks) and
// serves the process's registry until the process is killed; returns only
// when listening fails.
Error ListenAndServe(const std::string& port);

}  // namespace skarvel
