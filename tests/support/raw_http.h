// A bare TCP client for tests of the HTTP front: it sends exactly the bytes a
// test gives (pipelined requests, half-sent requests, odd methods and
// targets), can half-close, and reads the answers back in order. Every read
// waits at most a bounded time, so a hung server fails a test instead of
// hanging it. One thread at a time.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace skarvel::testing {

struct RawReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string header(const std::string& lower_name) const {
    const auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class RawConnection {
 public:
  // Connects to 127.0.0.1:port.
  explicit RawConnection(int port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  // Sends all of bytes; false when the peer no longer takes them.
  bool Send(std::string_view bytes);
  // No more bytes from this side; the peer may still answer.
  void ShutdownWrite();

  // Reads until count answers have arrived (HEAD answers flagged in head,
  // by position), the peer closes, or wait passes. Gives the answers read.
  std::vector<RawReply> Read(std::size_t count, std::vector<bool> head = {},
                             std::chrono::milliseconds wait = std::chrono::seconds(30));
  // True when the peer closes (reads end of stream or a reset) within wait.
  // Bytes that arrive meanwhile are kept for Read.
  bool ClosedWithin(std::chrono::milliseconds wait);
  // Bytes received and not yet parsed into answers.
  const std::string& pending() const { return pending_; }

 private:
  // One recv waiting at most wait; false at end of stream, error or time-out.
  bool Receive(std::chrono::milliseconds wait);

  int fd_ = -1;
  bool eof_ = false;
  std::string pending_;
};

// "METHOD target HTTP/1.1" with a Host header, the extra header lines (each
// ending in "\r\n") and a Content-Length for body (unless the extra lines set
// Transfer-Encoding).
std::string RawRequest(std::string_view method, std::string_view target, std::string_view body = {},
                       std::string_view extra_headers = {});

}  // namespace skarvel::testing
