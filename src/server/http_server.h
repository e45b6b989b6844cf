// The HTTP front of the service: plain HTTP on one port, every path and
// method to the request pipeline. Each connection is served on a thread of
// its own (requests sleep for minutes while they wait on the cloud), there are
// no read or write time-outs, the listen queue is deep enough for bursts of a
// thousand connections, and a path that is not in clean form is answered with
// a permanent redirect to the cleaned path before it reaches the pipeline.
#pragma once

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

class PluginRegistry;

// The HTTP server in front of one registry. Bind, then Serve on one thread;
// Stop may be called from another.
class HttpFront {
 public:
  explicit HttpFront(const PluginRegistry& registry);
  ~HttpFront();
  HttpFront(const HttpFront&) = delete;
  HttpFront& operator=(const HttpFront&) = delete;

  // Binds all interfaces at the port (empty: one the system picks).
  Error Bind(const std::string& port);
  int port() const { return port_; }
  // Accepts and serves connections until Stop; returns why it ended.
  Error Serve();
  void Stop();

 private:
  class Server;
  std::unique_ptr<Server> server_;
  std::string port_text_;
  int port_ = 0;
};

// Listens on all interfaces at the port (empty: one the system picks) and
// serves the process's registry until the process is killed; returns only
// when listening fails.
Error ListenAndServe(const std::string& port);

}  // namespace skarvel
