/*
 * Talks HTTP to a server on the loopback address over a plain socket, so a test decides on the
 * exact bytes sent. Receive appends what arrives to pending_, and Read parses replies off its
 * front, leaving the rest for the next call. An fd_ of -1 marks a connection that could not be
 * made, and eof_ is set once the peer has closed or receiving has failed.
 */
#include "support/raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/beast/http.hpp>
#include <cctype>

namespace skarvel::testing {
namespace {

namespace http = boost::beast::http;

std::string Lower(std::string_view s) {
  std::string out(s);
  // The lambda takes unsigned char because std::tolower is undefined for negative values other
  // than EOF.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Parses one answer from the front of bytes; consumed is 0 when more bytes
// are needed. At end of stream an answer that runs to the close is taken.
bool ParseOne(std::string_view bytes, bool head, bool eof, RawReply& reply, std::size_t& consumed) {
  http::response_parser<http::string_body> parser;
  // Eager parsing goes on into the body instead of stopping after the header.
  parser.eager(true);
  // An answer to HEAD may give a Content-Length with no body after it; without the skip the parser
  // would wait for bytes that never come.
  parser.skip(head);
  parser.body_limit(std::uint64_t{1} << 32);
  consumed = 0;
  boost::system::error_code ec;
  while (!parser.is_done()) {
    const std::size_t n = parser.put(boost::asio::buffer(bytes.data() + consumed, bytes.size() - consumed), ec);
    consumed += n;
    if (ec == http::error::need_more) {
      if (!eof) return false;
      // Succeeds for a body delimited by the close, but gives an error when a declared length was
      // not reached, so a cut-off answer is not returned.
      parser.put_eof(ec);
      if (ec) return false;
      break;
    }
    if (ec) return false;
  }
  const auto& message = parser.get();
  reply.status = static_cast<int>(message.result_int());
  // Names are lowered for lookup, and the last of a repeated header counts.
  for (const auto& field : message) reply.headers[Lower(field.name_string())] = std::string(field.value());
  reply.body = message.body();
  return true;
}

}  // namespace

RawConnection::RawConnection(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

// Loops because send may take only part of the bytes. The 30 seconds apply to each wait, not to
// the whole call, and MSG_NOSIGNAL turns a closed peer into a false return instead of a SIGPIPE.
bool RawConnection::Send(std::string_view bytes) {
  while (fd_ >= 0 && !bytes.empty()) {
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, 30000) <= 0) return false;
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return fd_ >= 0;
}

// Closes only the sending half, so replies can still be read.
void RawConnection::ShutdownWrite() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

// False means a timeout or the end of the stream; eof_ tells the two apart.
bool RawConnection::Receive(std::chrono::milliseconds wait) {
  if (fd_ < 0 || eof_) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
  char buf[65536];
  const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  pending_.append(buf, static_cast<std::size_t>(n));
  return true;
}

// head[i] tells whether reply i answers a HEAD request, and replies beyond its end count as
// ordinary ones. Fewer than count replies come back when the time runs out or the stream ends.
std::vector<RawReply> RawConnection::Read(std::size_t count, std::vector<bool> head, std::chrono::milliseconds wait) {
  std::vector<RawReply> replies;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (replies.size() < count) {
    RawReply reply;
    std::size_t consumed = 0;
    const bool is_head = replies.size() < head.size() && head[replies.size()];
    if (!pending_.empty() && ParseOne(pending_, is_head, eof_, reply, consumed)) {
      pending_.erase(0, consumed);
      replies.push_back(std::move(reply));
      continue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (eof_ || left.count() <= 0) break;
    // When Receive has just met the end, the loop goes round once more, so that a body delimited
    // by the close is parsed with eof_ set.
    if (!Receive(left) && !eof_) break;
  }
  return replies;
}

bool RawConnection::ClosedWithin(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!eof_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Bytes that arrive while waiting stay in pending_, where a later Read finds them.
    Receive(left);
  }
  return true;
}

std::string RawRequest(std::string_view method, std::string_view target, std::string_view body,
                       std::string_view extra_headers) {
  std::string out;
  out.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: front.test\r\n");
  out.append(extra_headers);
  // A body sent with Transfer-Encoding must already be framed by the caller, and gets no
  // Content-Length. Each line in extra_headers must bring its own "\r\n".
  if (Lower(extra_headers).find("transfer-encoding:") == std::string::npos) {
    out.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  }
  out.append("\r\n").append(body);
  return out;
}

}  // namespace skarvel::testing
