#include "server/http_server.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <sstream>
#include <unordered_map>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "core/format.h"
#include "core/memory_budget.h"
#include "core/numbers.h"
#include "core/text.h"
#include "logging/logger.h"
#include "pipeline/pipeline.h"

namespace skarvel {
namespace {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace net = boost::asio;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

constexpr int kListenBacklog = 4096;
// The stack of each worker thread. A request may sleep for minutes
// while it waits on the cloud, so a thousand of them can be alive at once;
// nothing a request runs recurses on its input (the JSON reader and the
// binder count nesting in a loop), and the deepest path, a TLS handshake in
// a cloud call, touches a few tens of KB. The default of 8 MB would reserve
// 8 GB of address space for those thousand threads.
constexpr std::size_t kWorkerStackBytes = 256 * 1024;

int PollMillis(std::chrono::milliseconds limit) {
  return static_cast<int>(std::min<std::chrono::milliseconds::rep>(limit.count(), 1 << 30));
}

// A connected non-blocking socket as Beast's synchronous write stream, for
// the worker that writes an answer: a send that finds the socket full waits
// with poll() for at most the request silence, and passes every buffer of
// the sequence to one sendmsg, so a whole answer leaves in one piece.
class AnswerStream {
 public:
  AnswerStream(int fd, std::chrono::milliseconds silence) : fd_(fd), silence_(silence) {}

  template <class ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers, error_code& ec) {
    ec = {};
    std::array<iovec, 16> iov{};
    msghdr msg{};
    msg.msg_iov = iov.data();
    msg.msg_iovlen = Gather(buffers, iov);
    for (;;) {
      const ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        ec.assign(errno, boost::system::system_category());
        return 0;
      }
      pollfd p{fd_, POLLOUT, 0};
      int ready;
      do {
        ready = ::poll(&p, 1, PollMillis(silence_));
      } while (ready < 0 && errno == EINTR);
      if (ready <= 0) {
        ec = beast::error::timeout;
        return 0;
      }
    }
  }

  template <class ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers) {
    error_code ec;
    const std::size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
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
  std::chrono::milliseconds silence_;
};

// %XX sequences decoded; "+" and malformed sequences kept as they are.
std::string DecodePath(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size() && HexValue(raw[i + 1]) >= 0 && HexValue(raw[i + 2]) >= 0) {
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
// The room that the answer's body holds in the memory budget goes to
// answer_room, which the caller keeps until the body is written.
Response Answer(const Request& request, const PluginRegistry& registry, MemoryBudget::Lease& answer_room) {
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
    body = HandleRequest(path, Body{request.body()}, registry, answer_room);
  } catch (const std::exception& e) {
    LogError("request on %s ended by an exception: %v", path, e.what());
    body = Envelope("internal error while handling the request");
  } catch (...) {
    LogError("request on %s ended by an exception", path);
    body = Envelope("internal error while handling the request");
  }
  return MakeResponse(request, http::status::ok, std::move(body), "application/json");
}

// The state of one connection. The loop owns every connection but those
// being worked on: from Dispatch until the worker hands it back, only the
// worker touches it (the loop may still shut its socket down on Stop).
struct Connection {
  enum class State {
    kIdle,     // no byte of a request yet: new, or after an answer
    kHead,     // the head partly received
    kBody,     // the head whole, the body partly received
    kRoom,     // waiting for room in the memory budget; nothing is read
    kWorking,  // read whole, with a worker
    kLinger,   // refused: the answer leaves, then what arrives is dropped
  };
  using Parser = http::request_parser<http::string_body>;

  explicit Connection(int f) : fd(f) {}

  int fd;
  State state = State::kIdle;
  bool polled = false;       // registered with epoll
  bool closed = false;       // its descriptor closed; freed at the end of the round
  bool peer_closed = false;  // the peer sends no more
  bool close_after = false;  // set by the worker: end the connection
  bool head_taken = false;   // the head was seen and room taken for the body
  bool send_continue = false;
  std::string in;  // received and not yet taken by the parser
  std::optional<Parser> parser;
  MemoryBudget::Lease lease;
  std::uint64_t room_needed = 0;  // the lease size waited for (kRoom)
  std::size_t head_scanned = 0;   // bytes of in searched for the end of the head
  Clock::time_point since;        // idle: since when; request: its first byte; linger: its start
  Clock::time_point last_read;
  Clock::time_point body_start;
  Clock::time_point room_since;
  std::string out;  // kLinger: the answer still to send
};

using State = Connection::State;

}  // namespace

// The event loop that reads every connection, the workers that answer, and
// the hand-over between them.
class HttpFront::Loop {
 public:
  explicit Loop(HttpFront& front)
      : front_(front), limits_(front.limits_), budget_(front.budget_),
        wake_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~Loop();

  Error Run();
  void Stop();

 private:
  // Loop thread only.
  void Accept(Clock::time_point now);
  void OnEvent(Connection* c, std::uint32_t events, Clock::time_point now);
  void Receive(Connection* c, Clock::time_point now);
  void Feed(Connection* c, Clock::time_point now);
  bool TakeRoom(Connection* c, std::uint64_t total, Clock::time_point now);
  void StartBody(Connection* c, Clock::time_point now);
  void Refuse(Connection* c, http::status status, std::string body, std::string_view content_type,
              Clock::time_point now);
  void SendOut(Connection* c, Clock::time_point now);
  void Dispatch(Connection* c);
  void TakeBack(Clock::time_point now);
  void Sweep(Clock::time_point now);
  std::size_t MakeRoom(std::size_t count, const Connection* keep);
  void Poll(Connection* c, std::uint32_t events);
  void Unpoll(Connection* c);
  void Close(Connection* c);
  Clock::time_point Deadline(const Connection* c) const;
  void NoteAcceptFailure(int error_number, Clock::time_point now);

  // Worker threads.
  int StartWorker(Connection* first);
  void WorkerMain(Connection* first);
  void Work(Connection* c);
  void Wake();

  HttpFront& front_;
  const FrontLimits& limits_;
  MemoryBudget& budget_;
  int wake_fd_ = -1;  // readable when workers hand connections back, or on Stop
  int epoll_fd_ = -1;
  std::unordered_map<int, std::unique_ptr<Connection>> connections_;
  std::vector<std::unique_ptr<Connection>> closed_;  // freed at the end of each round
  std::list<Connection*> room_waiters_;  // in the order they began to wait
  std::size_t max_connections_ = 0;      // past it, room is made for the newcomer
  bool accept_paused_ = false;
  Clock::time_point accept_resume_;
  Clock::time_point accept_logged_;
  std::size_t accept_failures_ = 0;  // since the last line logged
  std::vector<char> scratch_ = std::vector<char>(64 * 1024);

  // Shared with the workers.
  std::mutex mu_;
  std::condition_variable work_ready_;
  std::condition_variable ended_;
  std::deque<Connection*> work_;
  std::vector<Connection*> returned_;
  std::size_t threads_ = 0;
  std::size_t spare_ = 0;  // idle workers not yet claimed by a piece of work
  bool stopping_ = false;
};

namespace {

// Descriptors kept out of the connections' reach: the cloud calls, the log
// file and the log search's files of requests at work need some.
std::size_t ConnectionCap() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return 1 << 20;
  const auto limit = static_cast<std::size_t>(lim.rlim_cur);
  const std::size_t reserve = std::clamp<std::size_t>(limit / 4, 16, 1024);
  return limit > reserve + 16 ? limit - reserve : 16;
}

// Worker threads idle this long before they end.
constexpr auto kWorkerIdle = std::chrono::seconds(10);
// While accept fails for want of descriptors and nothing can be closed, the
// listener rests this long.
constexpr auto kAcceptRest = std::chrono::milliseconds(50);

}  // namespace

HttpFront::Loop::~Loop() {
  Stop();
  std::unique_lock lock(mu_);
  ended_.wait(lock, [this] { return threads_ == 0; });
  for (Connection* c : returned_) {
    const int fd = c->fd;
    connections_.erase(fd);
    ::close(fd);
  }
  returned_.clear();
  lock.unlock();
  for (auto& [fd, c] : connections_) ::close(fd);
  connections_.clear();
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void HttpFront::Loop::Stop() {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    stopping_ = true;
  }
  work_ready_.notify_all();
  Wake();
}

void HttpFront::Loop::Wake() {
  if (wake_fd_ < 0) return;
  const std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
}

Error HttpFront::Loop::Run() {
  const std::string& port_text = front_.port_text_;
  if (front_.listen_fd_ < 0) return Errorf("accept tcp :%s: not listening", port_text);
  {
    std::lock_guard lock(mu_);
    if (stopping_) return Error::Fail("server stopped");
  }
  // Accepts run until the queue is empty, so the listener must not block.
  ::fcntl(front_.listen_fd_, F_SETFL, ::fcntl(front_.listen_fd_, F_GETFL) | O_NONBLOCK);
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd_ < 0 || wake_fd_ < 0) return Errorf("accept tcp :%s: %s", port_text, std::strerror(errno));
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.ptr = &front_;  // the listener
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, front_.listen_fd_, &ev);
  ev.data.ptr = this;  // the wake-up
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev);
  max_connections_ = ConnectionCap();

  // Deadlines are checked this often: a fraction of the shortest limit.
  const auto shortest = std::min({limits_.request_silence, limits_.idle, limits_.request_head, limits_.room_wait,
                                  limits_.linger});
  const auto tick = std::clamp<std::chrono::milliseconds>(shortest / 8, std::chrono::milliseconds(1),
                                                          std::chrono::milliseconds(250));
  auto next_sweep = Clock::now() + tick;
  std::array<epoll_event, 256> events{};
  for (;;) {
    const int n = ::epoll_wait(epoll_fd_, events.data(), static_cast<int>(events.size()), PollMillis(tick));
    if (n < 0 && errno != EINTR) return Errorf("accept tcp :%s: %s", port_text, std::strerror(errno));
    const auto now = Clock::now();
    bool woken = false;
    for (int i = 0; i < n; ++i) {
      void* tag = events[static_cast<std::size_t>(i)].data.ptr;
      if (tag == &front_) {
        Accept(now);
      } else if (tag == this) {
        std::uint64_t count;
        while (::read(wake_fd_, &count, sizeof count) > 0) {
        }
        woken = true;
      } else {
        OnEvent(static_cast<Connection*>(tag), events[static_cast<std::size_t>(i)].events, now);
      }
    }
    if (woken) {
      std::unique_lock lock(mu_);
      if (stopping_) {
        // Connections at work are told to end; their workers hand them back
        // to the destructor.
        for (auto& [fd, c] : connections_) {
          if (c->state == State::kWorking) ::shutdown(fd, SHUT_RDWR);
        }
        lock.unlock();
        std::vector<Connection*> idle;
        for (auto& [fd, c] : connections_) {
          if (c->state != State::kWorking) idle.push_back(c.get());
        }
        for (Connection* c : idle) Close(c);
        return Error::Fail("server stopped");
      }
      lock.unlock();
      TakeBack(now);
    }
    if (accept_paused_ && now >= accept_resume_) {
      accept_paused_ = false;
      epoll_event listen{};
      listen.events = EPOLLIN;
      listen.data.ptr = &front_;
      ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, front_.listen_fd_, &listen);
    }
    if (now >= next_sweep) {
      Sweep(now);
      next_sweep = now + tick;
    }
    closed_.clear();
  }
}

void HttpFront::Loop::NoteAcceptFailure(int error_number, Clock::time_point now) {
  ++accept_failures_;
  if (now - accept_logged_ < std::chrono::seconds(1)) return;
  if (accept_failures_ > 1) {
    LogError("accept tcp :%s: %s (%d times since the last report)", front_.port_text_, std::strerror(error_number),
             accept_failures_);
  } else {
    LogError("accept tcp :%s: %s", front_.port_text_, std::strerror(error_number));
  }
  accept_logged_ = now;
  accept_failures_ = 0;
}

void HttpFront::Loop::Accept(Clock::time_point now) {
  for (int i = 0; i < 64; ++i) {
    const int fd = ::accept4(front_.listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        const int failure = errno;
        // Out of descriptors: close what can be closed and try again; when
        // nothing can, rest rather than spin on the queue.
        if (MakeRoom(std::max<std::size_t>(1, connections_.size() / 64), nullptr) > 0) continue;
        NoteAcceptFailure(failure, now);
        if (!accept_paused_) {
          ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, front_.listen_fd_, nullptr);
          accept_paused_ = true;
          accept_resume_ = now + kAcceptRest;
        }
        return;
      }
      continue;  // the peer gave up before it was accepted, or a signal
    }
    int yes = 1;
    // Answers leave at once, not after the peer's delayed acknowledgement.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    auto owned = std::make_unique<Connection>(fd);
    Connection* c = owned.get();
    c->since = now;
    c->last_read = now;
    c->lease = budget_.Empty();
    connections_[fd] = std::move(owned);
    Poll(c, EPOLLIN);
    if (connections_.size() > max_connections_) MakeRoom(std::max<std::size_t>(1, connections_.size() / 64), c);
  }
}

// Closes up to count connections to free their descriptors: those refused
// and lingering first, then those idle between requests (the longest idle
// first), then those still sending a request (the oldest request first).
// Never one at work, nor keep. Returns how many were closed.
std::size_t HttpFront::Loop::MakeRoom(std::size_t count, const Connection* keep) {
  struct Candidate {
    int rank;
    Clock::time_point since;
    Connection* c;
  };
  std::vector<Candidate> candidates;
  for (auto& [fd, owned] : connections_) {
    Connection* c = owned.get();
    if (c == keep || c->state == State::kWorking) continue;
    const int rank = c->state == State::kLinger ? 0 : c->state == State::kIdle ? 1 : 2;
    candidates.push_back({rank, c->since, c});
  }
  count = std::min(count, candidates.size());
  std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(count), candidates.end(),
                    [](const Candidate& a, const Candidate& b) {
                      return a.rank != b.rank ? a.rank < b.rank : a.since < b.since;
                    });
  for (std::size_t i = 0; i < count; ++i) Close(candidates[i].c);
  return count;
}

void HttpFront::Loop::Poll(Connection* c, std::uint32_t events) {
  epoll_event ev{};
  ev.events = events;
  ev.data.ptr = c;
  ::epoll_ctl(epoll_fd_, c->polled ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c->fd, &ev);
  c->polled = true;
}

void HttpFront::Loop::Unpoll(Connection* c) {
  if (!c->polled) return;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, c->fd, nullptr);
  c->polled = false;
}

// The connection is freed only once the events of this round are handled:
// a later event of the same round may still name it.
void HttpFront::Loop::Close(Connection* c) {
  if (c->closed) return;
  if (c->state == State::kRoom) room_waiters_.remove(c);
  Unpoll(c);
  c->closed = true;
  c->parser.reset();
  c->lease.Release();
  const auto it = connections_.find(c->fd);
  closed_.push_back(std::move(it->second));
  connections_.erase(it);
  ::close(c->fd);
}

Clock::time_point HttpFront::Loop::Deadline(const Connection* c) const {
  switch (c->state) {
    case State::kIdle:
      return c->since + limits_.idle;
    case State::kHead:
      return std::min(c->since + limits_.request_head, c->last_read + limits_.request_silence);
    case State::kBody: {
      const std::uint64_t got = c->parser ? c->parser->get().body().size() : 0;
      const auto rate_allows = std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(static_cast<double>(got) / static_cast<double>(limits_.body_min_rate)));
      return std::min(c->last_read + limits_.request_silence, c->body_start + limits_.body_grace + rate_allows);
    }
    case State::kRoom:
      return c->room_since + limits_.room_wait;
    case State::kLinger:
      return c->since + limits_.linger;
    case State::kWorking:
      break;
  }
  return Clock::time_point::max();
}

void HttpFront::Loop::Sweep(Clock::time_point now) {
  // Waiters for room, in the order they began to wait; one that finds it
  // reads on, one whose wait is over is answered as busy.
  for (auto it = room_waiters_.begin(); it != room_waiters_.end();) {
    Connection* c = *it++;
    if (c->lease.TryResize(c->room_needed)) {
      room_waiters_.remove(c);
      // Feed goes on where TakeRoom stopped it; the room is there now. The
      // wait does not count against the body's rate.
      c->state = c->head_taken ? State::kBody : State::kHead;
      c->body_start += now - c->room_since;
      c->last_read = now;
      Poll(c, EPOLLIN);
      Feed(c, now);
    } else if (now >= Deadline(c)) {
      const Error busy = budget_.BusyError(c->room_needed - c->lease.bytes());
      LogError("request refused: %v", busy);
      Refuse(c, http::status::ok, Envelope(busy.text()), "application/json", now);
    }
  }
  std::vector<Connection*> expired;
  for (auto& [fd, c] : connections_) {
    if (c->state != State::kRoom && c->state != State::kWorking && now >= Deadline(c.get())) expired.push_back(c.get());
  }
  // A request past its limits is closed without an answer.
  for (Connection* c : expired) Close(c);
}

void HttpFront::Loop::OnEvent(Connection* c, std::uint32_t events, Clock::time_point now) {
  if (c->closed) return;
  if (c->state == State::kLinger) {
    if ((events & EPOLLOUT) != 0) {
      SendOut(c, now);
      if (c->closed) return;
    }
    if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0) {
      for (int i = 0; i < 4; ++i) {
        const ssize_t n = ::recv(c->fd, scratch_.data(), scratch_.size(), 0);
        if (n > 0) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        Close(c);
        return;
      }
    }
    return;
  }
  if (c->state == State::kIdle || c->state == State::kHead || c->state == State::kBody) Receive(c, now);
}

void HttpFront::Loop::Receive(Connection* c, Clock::time_point now) {
  // A few reads at a time, so that one fast sender does not hold the loop.
  for (int i = 0; i < 4; ++i) {
    const ssize_t n = ::recv(c->fd, scratch_.data(), scratch_.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      Close(c);  // a reset: nothing to answer
      return;
    }
    if (n == 0) {
      c->peer_closed = true;
      Unpoll(c);
      Feed(c, now);
      return;
    }
    if (c->state == State::kIdle) c->since = now;  // the request's first byte
    c->last_read = now;
    c->in.append(scratch_.data(), static_cast<std::size_t>(n));
    Feed(c, now);
    if (c->closed) return;
    if (c->state != State::kHead && c->state != State::kBody && c->state != State::kIdle) return;
  }
}

// Room for the lease to hold total bytes; without it the connection waits.
bool HttpFront::Loop::TakeRoom(Connection* c, std::uint64_t total, Clock::time_point now) {
  if (c->lease.bytes() >= total || c->lease.TryResize(total)) return true;
  c->room_needed = total;
  c->room_since = now;
  c->state = State::kRoom;
  Unpoll(c);
  room_waiters_.push_back(c);
  return false;
}

void HttpFront::Loop::StartBody(Connection* c, Clock::time_point now) {
  c->state = State::kBody;
  c->body_start = now;
  if (c->send_continue) {
    c->send_continue = false;
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    if (::send(c->fd, kContinue.data(), kContinue.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(kContinue.size())) {
      Close(c);
    }
  }
}

// Hands what was received to the parser, and acts on where that leaves the
// request.
void HttpFront::Loop::Feed(Connection* c, Clock::time_point now) {
  for (;;) {
    if (!c->parser) {
      if (c->in.empty()) {
        c->state = State::kIdle;
        if (c->peer_closed) Close(c);
        return;
      }
      c->parser.emplace();
      c->parser->header_limit(static_cast<std::uint32_t>(limits_.header_bytes));
      c->parser->body_limit(limits_.body_bytes);
      c->state = State::kHead;
      c->head_taken = false;
      c->head_scanned = 0;
    }
    Connection::Parser& parser = *c->parser;
    error_code ec;
    if (parser.is_header_done() && !c->head_taken && !parser.is_done()) {
      const auto length = parser.content_length();
      const auto& header = parser.get();
      c->send_continue =
          header.version() >= 11 && beast::iequals(header[http::field::expect], "100-continue");
      // A body of announced length is read into room taken for all of it.
      if (length && !TakeRoom(c, *length, now)) return;
      c->head_taken = true;
      StartBody(c, now);
      if (c->closed) return;
    }
    if (parser.is_header_done() && !parser.is_done() && !parser.content_length()) {
      // A chunked body grows as it arrives: room for what is here before it
      // is copied, the string doubling as it would.
      std::string& body = parser.get().body();
      const std::uint64_t want = body.size() + c->in.size();
      if (want > body.capacity()) {
        const std::uint64_t target =
            std::max<std::uint64_t>(want, std::min<std::uint64_t>(std::max<std::size_t>(2 * body.capacity(), 64 * 1024),
                                                                  limits_.body_bytes));
        if (!TakeRoom(c, target + 1, now)) return;
        body.reserve(static_cast<std::size_t>(target));
      }
    }
    std::size_t used = 0;
    if (!parser.is_header_done()) {
      // The head is handed to the parser whole, once it is all here: its
      // limit is counted here, over every byte of it.
      const std::size_t from = c->head_scanned > 3 ? c->head_scanned - 3 : 0;
      const std::size_t end = c->in.find("\r\n\r\n", from);
      if (end == std::string::npos) {
        c->head_scanned = c->in.size();
        if (c->in.size() > limits_.header_bytes) ec = http::error::header_limit;
      } else if (end + 4 > limits_.header_bytes) {
        ec = http::error::header_limit;
      } else {
        c->head_scanned = 0;
        used = parser.put(net::buffer(c->in.data(), end + 4), ec);
        c->in.erase(0, used);
        if (!ec && !parser.is_header_done()) ec = http::error::bad_target;  // a head that did not end where it ends
      }
    } else {
      used = parser.put(net::buffer(c->in.data(), c->in.size()), ec);
      c->in.erase(0, used);
    }
    if (ec == http::error::need_more) ec = {};
    if (ec == http::error::body_limit) {
      LogError("request body over the limit of %d bytes refused", limits_.body_bytes);
      Refuse(c, http::status::ok,
             Envelope(Format("request body is larger than the limit of %d bytes (%d MiB)", limits_.body_bytes,
                             limits_.body_bytes >> 20)),
             "application/json", now);
      return;
    }
    if (ec == http::error::header_limit) {
      Refuse(c, http::status::request_header_fields_too_large, "", "", now);
      return;
    }
    if (ec) {
      Refuse(c, http::status::bad_request, "", "", now);
      return;
    }
    if (parser.is_done()) {
      Dispatch(c);
      return;
    }
    if (parser.is_header_done() && !c->head_taken) continue;  // the head just ended
    if (used > 0 && !c->in.empty()) continue;                  // a chunk ended, more is here
    // More is needed.
    if (c->peer_closed) {
      Close(c);  // ended in the middle of a request: nothing to answer
      return;
    }
    c->state = parser.is_header_done() ? State::kBody : State::kHead;
    if (!c->polled) Poll(c, EPOLLIN);
    return;
  }
}

void HttpFront::Loop::Refuse(Connection* c, http::status status, std::string body, std::string_view content_type,
                             Clock::time_point now) {
  Response response(status, 11);
  if (!content_type.empty()) response.set(http::field::content_type, content_type);
  response.body() = std::move(body);
  response.prepare_payload();
  response.keep_alive(false);
  std::ostringstream text;
  text << response;
  if (c->state == State::kRoom) room_waiters_.remove(c);
  c->out = text.str();
  c->state = State::kLinger;
  c->since = now;
  c->parser.reset();
  c->in.clear();
  c->in.shrink_to_fit();
  c->lease.Release();
  SendOut(c, now);
}

void HttpFront::Loop::SendOut(Connection* c, Clock::time_point /*now*/) {
  while (!c->out.empty()) {
    const ssize_t n = ::send(c->fd, c->out.data(), c->out.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      Poll(c, EPOLLIN | EPOLLOUT);
      return;
    }
    if (n <= 0) {
      Close(c);
      return;
    }
    c->out.erase(0, static_cast<std::size_t>(n));
  }
  std::string().swap(c->out);
  ::shutdown(c->fd, SHUT_WR);
  if (c->peer_closed) {
    Close(c);
    return;
  }
  Poll(c, EPOLLIN);
}

void HttpFront::Loop::Dispatch(Connection* c) {
  Unpoll(c);
  c->state = State::kWorking;
  std::unique_lock lock(mu_);
  if (spare_ > 0) {
    --spare_;
    work_.push_back(c);
    lock.unlock();
    work_ready_.notify_one();
    return;
  }
  ++threads_;
  lock.unlock();
  if (const int rc = StartWorker(c); rc != 0) {
    LogError("no thread for a request: %s", std::strerror(rc));
    lock.lock();
    --threads_;
    if (threads_ > 0) {
      work_.push_back(c);  // the next worker free takes it
      return;
    }
    lock.unlock();
    c->state = State::kIdle;
    Close(c);
  }
}

// Connections whose answer has left come back to the loop.
void HttpFront::Loop::TakeBack(Clock::time_point now) {
  std::vector<Connection*> back;
  {
    std::lock_guard lock(mu_);
    back.swap(returned_);
  }
  for (Connection* c : back) {
    c->state = State::kIdle;
    c->head_taken = false;
    if (c->close_after) {
      Close(c);
      continue;
    }
    c->since = now;
    c->last_read = now;
    // Bytes already here belong to a pipelined request that has begun.
    Poll(c, EPOLLIN);
    Feed(c, now);
  }
}

// A detached thread with the worker stack size, that runs first and then
// whatever work comes while it waits; 0 or the error number.
int HttpFront::Loop::StartWorker(Connection* first) {
  struct Start {
    Loop* loop;
    Connection* first;
  };
  auto* start = new (std::nothrow) Start{this, first};
  if (start == nullptr) return ENOMEM;
  pthread_attr_t attr;
  int rc = ::pthread_attr_init(&attr);
  if (rc != 0) {
    delete start;
    return rc;
  }
  ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  rc = ::pthread_attr_setstacksize(&attr, kWorkerStackBytes);
  pthread_t thread;
  if (rc == 0) {
    rc = ::pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
          const Start s = *static_cast<Start*>(arg);
          delete static_cast<Start*>(arg);
          s.loop->WorkerMain(s.first);
          return nullptr;
        },
        start);
  }
  ::pthread_attr_destroy(&attr);
  if (rc != 0) delete start;
  return rc;
}

void HttpFront::Loop::WorkerMain(Connection* first) {
  Connection* c = first;
  for (;;) {
    Work(c);
    std::unique_lock lock(mu_);
    returned_.push_back(c);
    lock.unlock();
    Wake();
    lock.lock();
    ++spare_;
    const bool got = work_ready_.wait_for(lock, kWorkerIdle, [this] { return !work_.empty() || stopping_; });
    if (!got || work_.empty()) {
      --spare_;
      if (--threads_ == 0) ended_.notify_all();
      return;
    }
    c = work_.front();
    work_.pop_front();
  }
}

void HttpFront::Loop::Work(Connection* c) {
  try {
    bool written;
    bool keep_alive;
    {
      Request request = c->parser->release();
      c->parser.reset();
      MemoryBudget::Lease answer_room;  // given back once the answer is written
      Response response = Answer(request, front_.registry_, answer_room);
      const bool head = request.method() == http::verb::head;
      request = {};
      c->lease.Release();  // the body is gone
      AnswerStream stream(c->fd, limits_.request_silence);
      error_code ec;
      if (head) {
        http::response_serializer<http::string_body> serializer(response);
        http::write_header(stream, serializer, ec);
      } else {
        http::write(stream, response, ec);
      }
      written = !ec;
      keep_alive = response.keep_alive();
    }
    c->close_after = !written || !keep_alive;
    if (written && !keep_alive) ::shutdown(c->fd, SHUT_WR);
  } catch (const std::exception& e) {
    LogError("connection ended by an exception: %v", e.what());
    c->close_after = true;
  } catch (...) {
    LogError("connection ended by an exception");
    c->close_after = true;
  }
  c->lease.Release();
}

FrontLimits FrontLimits::Scaled(double factor) const {
  FrontLimits scaled = *this;
  const auto scale = [factor](std::chrono::milliseconds& d) {
    d = std::max(std::chrono::milliseconds(1),
                 std::chrono::milliseconds(static_cast<std::int64_t>(static_cast<double>(d.count()) * factor)));
  };
  for (auto* d : {&scaled.request_silence, &scaled.idle, &scaled.request_head, &scaled.body_grace, &scaled.room_wait,
                  &scaled.linger}) {
    scale(*d);
  }
  return scaled;
}

FrontLimits ProcessFrontLimits() {
  const char* text = std::getenv("SKARVEL_FRONT_SCALE");
  if (text == nullptr) return {};
  char* end = nullptr;
  const double factor = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(factor > 0) || !std::isfinite(factor)) {
    LogError("SKARVEL_FRONT_SCALE=%q is not a factor above 0, the front's limits are not scaled", text);
    return {};
  }
  return FrontLimits{}.Scaled(factor);
}

HttpFront::HttpFront(const PluginRegistry& registry, FrontLimits limits)
    : HttpFront(registry, limits, MemoryBudget::Process()) {}

HttpFront::HttpFront(const PluginRegistry& registry, FrontLimits limits, MemoryBudget& budget)
    : registry_(registry), limits_(limits), budget_(budget), loop_(std::make_unique<Loop>(*this)) {}

HttpFront::~HttpFront() {
  loop_.reset();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

Error HttpFront::Serve() { return loop_->Run(); }

void HttpFront::Stop() { loop_->Stop(); }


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
  listen_fd_ = fd;
  return {};
}

Error ListenAndServe(const std::string& port_text) {
  HttpFront front(Registry(), ProcessFrontLimits());
  if (Error err = front.Bind(port_text)) return err;
  // Operators (and scripts that start the service on a port the system
  // picks) read the port from here.
  std::fputs(Format("Skarvel Service listening on port %d\n", front.port()).c_str(), stdout);
  std::fflush(stdout);
  return front.Serve();
}

}  // namespace skarvel
