// A deadline for blocking calls on one socket. While a SocketDeadline is
// alive, one watcher thread shared by the process shuts the socket down in
// both directions (shutdown(2)) once its time is up, so that whatever blocks
// on the socket (a read, a write, a poll inside a library that has no
// deadline of its own) ends with an error at once. The descriptor itself is
// never closed here: it stays its owner's, and after the destructor returns
// the watcher no longer refers to it.
//
// Thread-safe: deadlines of many threads are watched at once; one
// SocketDeadline belongs to the thread that made it.
#pragma once

#include <chrono>

namespace skarvel::ssh {

class SocketDeadline {
 public:
  SocketDeadline(int fd, std::chrono::milliseconds limit);
  ~SocketDeadline();
  SocketDeadline(const SocketDeadline&) = delete;
  SocketDeadline& operator=(const SocketDeadline&) = delete;

  // Whether the time ran out and the socket was shut down.
  bool Expired() const;

 private:
  friend class Watcher;
  int fd_;
  std::chrono::steady_clock::time_point at_;
  bool expired_ = false;  // guarded by the watcher's mutex
};

}  // namespace skarvel::ssh
