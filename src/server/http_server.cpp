#include "server/http_server.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "core/format.h"
#include "core/numbers.h"
#include "logging/logger.h"
#include "pipeline/pipeline.h"

namespace skarvel {
namespace {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace net = boost::asio;
using boost::system::error_code;

constexpr int kListenBacklog = 4096;
// The stack of each connection's thread. A request may sleep for minutes
// while it waits on the cloud, so a thousand of them can be alive at once;
// nothing a request runs recurses on its input (the JSON reader and the
// binder count nesting in a loop), and the deepest path, a TLS handshake in
// a cloud call, touches a few tens of KB. The default of 8 MB would reserve
// 8 GB of address space for those thousand threads.
constexpr std::size_t kConnectionStackBytes = 256 * 1024;
// After an answer that ends a connection whose request was not read to its
// end, what the peer still sends is read and dropped for at most this long,
// so that closing does not reset the connection before the peer has read the
// answer.
constexpr auto kLingerAfterRefusal = std::chrono::seconds(5);

int PollMillis(std::chrono::milliseconds limit) {
  return static_cast<int>(std::min<std::chrono::milliseconds::rep>(limit.count(), 1 << 30));
}

// A connected socket as Beast's synchronous stream. Asio's synchronous
// operations have no time-outs, so each read waits with poll() for at most
// the silence allowed at that moment, and sends give up when the peer has
// taken nothing for the request limit (SO_SNDTIMEO). A send passes every
// buffer of the sequence to one sendmsg, so a whole answer leaves in one
// piece.
class SocketStream {
 public:
  SocketStream(int fd, const FrontLimits& limits) : fd_(fd), limits_(limits) {
    const auto ms = limits_.request_silence.count();
    timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }

  // The next read waits for the start of a request (idle limit).
  void AwaitRequest() { silence_ = limits_.idle; }

  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers, error_code& ec) {
    ec = {};
    pollfd p{fd_, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, PollMillis(silence_));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
      ec = beast::error::timeout;
      return 0;
    }
    if (ready < 0) {
      ec.assign(errno, boost::system::system_category());
      return 0;
    }
    std::array<iovec, 16> iov{};
    const std::size_t count = Gather(buffers, iov);
    ssize_t n;
    do {
      n = ::readv(fd_, iov.data(), static_cast<int>(count));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      ec.assign(errno, boost::system::system_category());
      return 0;
    }
    if (n == 0) {
      ec = net::error::eof;
      return 0;
    }
    silence_ = limits_.request_silence;  // a request has begun
    return static_cast<std::size_t>(n);
  }

  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers) {
    error_code ec;
    const std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  template <class ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers, error_code& ec) {
    ec = {};
    std::array<iovec, 16> iov{};
    msghdr msg{};
    msg.msg_iov = iov.data();
    msg.msg_iovlen = Gather(buffers, iov);
    ssize_t n;
    do {
      n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        ec = beast::error::timeout;
      } else {
        ec.assign(errno, boost::system::system_category());
      }
      return 0;
    }
    return static_cast<std::size_t>(n);
  }

  template <class ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers) {
    error_code ec;
    const std::size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  // Ends sending, then drops what the peer still sends for a while, so that
  // it can read an answer that refused the rest of its request.
  void LingeringClose() {
    ::shutdown(fd_, SHUT_WR);
    const auto deadline = std::chrono::steady_clock::now() + kLingerAfterRefusal;
    char sink[16384];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, PollMillis(left)) <= 0) return;
      if (::recv(fd_, sink, sizeof sink, 0) <= 0) return;
    }
  }

 private:
  template <class BufferSequence, class Iov>
  static std::size_t Gather(const BufferSequence& buffers, Iov& iov) {
    std::size_t count = 0;
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers) && count < iov.size();
         ++it) {
      const auto b = *it;
      if (b.size() == 0) continue;
      iov[count].iov_base = const_cast<void*>(static_cast<const void*>(b.data()));
      iov[count].iov_len = b.size();
      ++count;
    }
    return count;
  }

  int fd_;
  const FrontLimits& limits_;
  std::chrono::milliseconds silence_{0};
};

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return (std::tolower(static_cast<unsigned char>(c)) - 'a') + 10;
}

// %XX sequences decoded; "+" and malformed sequences kept as they are.
std::string DecodePath(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size() && IsHex(raw[i + 1]) && IsHex(raw[i + 2])) {
      out.push_back(static_cast<char>(HexValue(raw[i + 1]) * 16 + HexValue(raw[i + 2])));
      i += 2;
    } else {
      out.push_back(raw[i]);
    }
  }
  return out;
}

std::string EscapePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || std::strchr("-_.~$&+,/:;=@", c) != nullptr) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

// The path and query of a request target. Origin form ("/a/b?q") as it is;
// absolute form ("http://host/a/b?q") read as its path and query; the
// authority form of CONNECT and "*" have no path.
struct Target {
  std::string_view path;   // raw, still percent-encoded
  std::string_view query;  // with its "?", or empty
  bool has_path = true;
};

Target SplitTarget(std::string_view target) {
  Target t;
  if (target.empty() || target.front() != '/') {
    const std::size_t scheme_end = target.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) {
      t.has_path = false;
      return t;
    }
    const std::size_t path_start = target.find_first_of("/?", scheme_end + 3);
    target = path_start == std::string_view::npos ? std::string_view() : target.substr(path_start);
  }
  const std::size_t q = target.find('?');
  t.path = target.substr(0, q);
  if (q != std::string_view::npos) t.query = target.substr(q);
  if (t.path.empty()) t.path = "/";
  return t;
}

Error ResolvePort(const std::string& text, int& port) {
  if (text.empty()) {
    port = 0;
    return {};
  }
  const auto parsed = ParseInt(text, 10, 64);
  if (parsed.ok()) {
    if (*parsed < 0 || *parsed > 65535) return Errorf("listen tcp :%s: address %s: invalid port", text, text);
    port = static_cast<int>(*parsed);
    return {};
  }
  servent result{};
  servent* found = nullptr;
  char buf[1024];
  if (getservbyname_r(text.c_str(), "tcp", &result, buf, sizeof buf, &found) == 0 && found) {
    port = ntohs(static_cast<uint16_t>(found->s_port));
    return {};
  }
  return Errorf("listen tcp: lookup port %s: unknown port", text);
}

std::string Envelope(const std::string& message) {
  PluginResponse response;
  response.ResultCode = "1";
  response.ResultMsg = message;
  return EncodeResponse(response);
}

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

Response MakeResponse(const Request& request, http::status status, std::string body, std::string_view content_type) {
  Response response(status, request.version());
  if (!content_type.empty()) response.set(http::field::content_type, content_type);
  response.body() = std::move(body);
  response.prepare_payload();
  response.keep_alive(request.keep_alive());
  return response;
}

// The answer to one request that was read whole.
Response Answer(const Request& request, const PluginRegistry& registry) {
  const Target target = SplitTarget(request.target());
  const std::string path = target.has_path ? DecodePath(target.path) : std::string();

  if (target.has_path) {
    const std::string clean = CleanPath(path);
    if (clean != path) {
      // Unclean paths are redirected before they reach the pipeline.
      const std::string location = EscapePath(clean) + std::string(target.query);
      const bool page = request.method() == http::verb::get || request.method() == http::verb::head;
      Response response = MakeResponse(
          request, http::status::moved_permanently,
          page ? "<a href=\"" + location + "\">Moved Permanently</a>.\n\n" : std::string(),
          page ? "text/html; charset=utf-8" : "");
      response.set(http::field::location, location);
      return response;
    }
  }

  std::string body;
  try {
    body = HandleRequest(path, Body{request.body()}, registry);
  } catch (const std::exception& e) {
    LogError("request on %s ended by an exception: %v", path, e.what());
    body = Envelope("internal error while handling the request");
  } catch (...) {
    LogError("request on %s ended by an exception", path);
    body = Envelope("internal error while handling the request");
  }
  return MakeResponse(request, http::status::ok, std::move(body), "application/json");
}

// Writes the answer in one piece; a HEAD answer carries the header only.
bool Write(SocketStream& stream, Response& response, bool head) {
  error_code ec;
  if (head) {
    http::response_serializer<http::string_body> serializer(response);
    http::write_header(stream, serializer, ec);
  } else {
    http::write(stream, response, ec);
  }
  return !ec;
}

bool WriteRaw(SocketStream& stream, std::string_view bytes) {
  while (!bytes.empty()) {
    error_code ec;
    const std::size_t n = stream.write_some(net::buffer(bytes.data(), bytes.size()), ec);
    if (ec) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

// Answers a request that cannot be read on, and closes the connection.
void Refuse(SocketStream& stream, http::status status, std::string body, std::string_view content_type) {
  Response response(status, 11);
  if (!content_type.empty()) response.set(http::field::content_type, content_type);
  response.body() = std::move(body);
  response.prepare_payload();
  response.keep_alive(false);
  if (Write(stream, response, false)) stream.LingeringClose();
}

}  // namespace

std::string CleanPath(std::string_view p) {
  if (p.empty()) return "/";
  std::string path = p[0] == '/' ? std::string(p) : "/" + std::string(p);
  std::vector<std::string_view> parts;
  std::string_view rest = path;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (const auto part : parts) {
    out.push_back('/');
    out.append(part);
  }
  if (out.empty()) return "/";
  if (path.back() == '/') out.push_back('/');
  return out;
}

void RaiseOpenFileLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

HttpFront::HttpFront(const PluginRegistry& registry, FrontLimits limits) : registry_(registry), limits_(limits) {}

HttpFront::~HttpFront() {
  Stop();
  std::unique_lock lock(mu_);
  ended_.wait(lock, [this] { return threads_ == 0; });
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

Error HttpFront::Bind(const std::string& port_text) {
  port_text_ = port_text;
  int port = 0;
  if (Error err = ResolvePort(port_text, port)) return err;

  // "::" takes IPv4 too; a host without IPv6 listens on IPv4 alone. A port
  // in use fails: SO_REUSEADDR only lets a restart bind past connections
  // still closing.
  int fd = -1;
  int failure = 0;
  for (const int family : {AF_INET6, AF_INET}) {
    fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      failure = errno;
      continue;
    }
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    int bound;
    if (family == AF_INET6) {
      int no = 0;
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
      sockaddr_in6 addr{};
      addr.sin6_family = AF_INET6;
      addr.sin6_addr = in6addr_any;
      addr.sin6_port = htons(static_cast<uint16_t>(port));
      bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } else {
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_ANY);
      addr.sin_port = htons(static_cast<uint16_t>(port));
      bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    if (bound == 0 && ::listen(fd, kListenBacklog) == 0) break;
    failure = errno;
    ::close(fd);
    fd = -1;
    if (failure == EADDRINUSE || failure == EACCES) break;
  }
  if (fd < 0) return Errorf("listen tcp :%s: %s", port_text, std::strerror(failure));
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
  port_ = ntohs(local.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&local)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&local)->sin_port);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    ::close(fd);
    return Errorf("listen tcp :%s: %s", port_text, std::strerror(errno));
  }
  wake_fd_ = pipe_fds[0];
  wake_writer_ = pipe_fds[1];
  listen_fd_ = fd;
  return {};
}

Error HttpFront::Serve() {
  if (listen_fd_ < 0) return Errorf("accept tcp :%s: not listening", port_text_);
  for (;;) {
    std::array<pollfd, 2> fds{pollfd{listen_fd_, POLLIN, 0}, pollfd{wake_fd_, POLLIN, 0}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return Errorf("accept tcp :%s: %s", port_text_, std::strerror(errno));
    }
    if (fds[1].revents != 0) return Error::Fail("server stopped");
    if (fds[0].revents == 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors or memory: wait for connections to end rather
        // than spin on the queue.
        LogError("accept tcp :%s: %s", port_text_, std::strerror(errno));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      continue;  // the peer gave up before it was accepted, or a signal
    }
    int yes = 1;
    // Answers leave at once, not after the peer's delayed acknowledgement.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    if (!Track(fd)) {
      ::close(fd);
      continue;
    }
    if (const int rc = StartConnectionThread(fd); rc != 0) {
      LogError("no thread for a new connection: %s", std::strerror(rc));
      Forget(fd);
    }
  }
}

void HttpFront::Stop() {
  std::lock_guard lock(mu_);
  if (stopping_) return;
  stopping_ = true;
  if (wake_writer_ >= 0) {
    const char byte = 1;
    (void)!::write(wake_writer_, &byte, 1);
    ::close(wake_writer_);
    wake_writer_ = -1;
  }
  // Wakes every connection's blocked read or send; each thread then ends.
  for (const int fd : connections_) ::shutdown(fd, SHUT_RDWR);
}

// A detached thread with the connection stack size; 0 or the error number.
int HttpFront::StartConnectionThread(int fd) {
  struct Start {
    HttpFront* front;
    int fd;
  };
  auto* start = new (std::nothrow) Start{this, fd};
  if (start == nullptr) return ENOMEM;
  pthread_attr_t attr;
  int rc = ::pthread_attr_init(&attr);
  if (rc != 0) {
    delete start;
    return rc;
  }
  ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  rc = ::pthread_attr_setstacksize(&attr, kConnectionStackBytes);
  pthread_t thread;
  if (rc == 0) {
    rc = ::pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
          const Start s = *static_cast<Start*>(arg);
          delete static_cast<Start*>(arg);
          s.front->ServeConnection(s.fd);
          return nullptr;
        },
        start);
  }
  ::pthread_attr_destroy(&attr);
  if (rc != 0) delete start;
  return rc;
}

bool HttpFront::Track(int fd) {
  std::lock_guard lock(mu_);
  if (stopping_) return false;
  connections_.insert(fd);
  ++threads_;
  return true;
}

// The descriptor is closed under the lock, so Stop never shuts down a number
// that another connection has been given since.
void HttpFront::Forget(int fd) {
  std::lock_guard lock(mu_);
  connections_.erase(fd);
  ::close(fd);
  if (--threads_ == 0) ended_.notify_all();
}

void HttpFront::ServeConnection(int fd) {
  try {
    SocketStream stream(fd, limits_);
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.header_limit(static_cast<std::uint32_t>(limits_.header_bytes));
      parser.body_limit(limits_.body_bytes);
      // Bytes already here belong to a pipelined request that has begun.
      if (buffer.size() == 0) stream.AwaitRequest();

      error_code ec;
      http::read_header(stream, buffer, parser, ec);
      if (!ec && !parser.is_done()) {
        const auto& header = parser.get();
        if (header.version() >= 11 && beast::iequals(header[http::field::expect], "100-continue") &&
            !WriteRaw(stream, "HTTP/1.1 100 Continue\r\n\r\n")) {
          break;
        }
        http::read(stream, buffer, parser, ec);
      }
      if (ec == http::error::body_limit) {
        LogError("request body over the limit of %d bytes refused", limits_.body_bytes);
        Refuse(stream, http::status::ok,
                 Envelope(Format("request body is larger than the limit of %d bytes (%d MiB)", limits_.body_bytes,
                                 limits_.body_bytes >> 20)),
                 "application/json");
        break;
      }
      if (ec == http::error::header_limit) {
        Refuse(stream, http::status::request_header_fields_too_large, "", "");
        break;
      }
      if (ec && ec.category() == error_code(http::error::bad_target).category() &&
          ec != http::error::end_of_stream && ec != http::error::partial_message) {
        Refuse(stream, http::status::bad_request, "", "");
        break;
      }
      // End of stream, a time-out, a reset: nothing to answer.
      if (ec) break;

      Request request = parser.release();
      Response response = Answer(request, registry_);
      if (!Write(stream, response, request.method() == http::verb::head)) break;
      if (!response.keep_alive()) {
        ::shutdown(fd, SHUT_WR);
        break;
      }
    }
  } catch (const std::exception& e) {
    LogError("connection ended by an exception: %v", e.what());
  } catch (...) {
    LogError("connection ended by an exception");
  }
  Forget(fd);
}

Error ListenAndServe(const std::string& port_text) {
  HttpFront front(Registry());
  if (Error err = front.Bind(port_text)) return err;
  // Operators (and scripts that start the service on a port the system
  // picks) read the port from here.
  std::fputs(Format("Skarvel Service listening on port %d\n", front.port()).c_str(), stdout);
  std::fflush(stdout);
  return front.Serve();
}

}  // namespace skarvel
