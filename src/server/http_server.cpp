#include "server/http_server.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <httplib.h>
#include <thread>
#include <vector>

#include "core/format.h"
#include "core/numbers.h"
#include "logging/logger.h"
#include "pipeline/pipeline.h"

namespace skarvel {
namespace {

// Effectively no time-out: a week, which still fits the millisecond poll
// time-out of the HTTP library.
constexpr time_t kNoTimeoutSeconds = 7 * 24 * 3600;
constexpr int kListenBacklog = 4096;

// Runs every connection on a thread of its own.
class ThreadPerConnection final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { std::thread(std::move(fn)).detach(); }
  void shutdown() override {}
};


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

std::string ExceptionEnvelope() {
  PluginResponse response;
  response.ResultCode = "1";
  response.ResultMsg = "internal error while handling the request";
  return EncodeResponse(response);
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

// Gives access to the listening socket so the listen queue can be deepened;
// the library's own backlog is compiled in.
class HttpFront::Server final : public httplib::Server {
 public:
  int listening_socket() const { return svr_sock_; }
};

HttpFront::HttpFront(const PluginRegistry& registry) : server_(std::make_unique<Server>()) {
  Server& server = *server_;
  server.new_task_queue = [] { return new ThreadPerConnection(); };
  server.set_read_timeout(kNoTimeoutSeconds, 0);
  server.set_write_timeout(kNoTimeoutSeconds, 0);
  server.set_keep_alive_timeout(kNoTimeoutSeconds);
  server.set_keep_alive_max_count(static_cast<size_t>(1) << 30);
  server.set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    int no = 0;
    setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);  // both IPv4 and IPv6 on "::"
  });

  // Unclean paths are redirected before they reach the pipeline.
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    const std::string clean = CleanPath(req.path);
    if (clean == req.path) return httplib::Server::HandlerResponse::Unhandled;
    std::string location = EscapePath(clean);
    const size_t query = req.target.find('?');
    if (query != std::string::npos) location += req.target.substr(query);
    res.status = 301;
    res.set_header("Location", location);
    if (req.method == "GET" || req.method == "HEAD") {
      res.set_content("<a href=\"" + location + "\">Moved Permanently</a>.\n\n", "text/html; charset=utf-8");
    }
    return httplib::Server::HandlerResponse::Handled;
  });

  const auto handler = [&registry](const httplib::Request& req, httplib::Response& res) {
    res.status = 200;
    std::string body;
    try {
      body = HandleRequest(req.path, Body{req.body}, registry);
    } catch (const std::exception& e) {
      LogError("request on %s ended by an exception: %v", req.path, e.what());
      body = ExceptionEnvelope();
    } catch (...) {
      LogError("request on %s ended by an exception", req.path);
      body = ExceptionEnvelope();
    }
    res.set_content(std::move(body), "application/json");
  };
  const std::string pattern = ".*";
  server.Get(pattern, handler);
  server.Post(pattern, handler);
  server.Put(pattern, handler);
  server.Patch(pattern, handler);
  server.Delete(pattern, handler);
  server.Options(pattern, handler);
}

HttpFront::~HttpFront() = default;

Error HttpFront::Bind(const std::string& port_text) {
  port_text_ = port_text;
  int port = 0;
  if (Error err = ResolvePort(port_text, port)) return err;
  errno = 0;
  if (port == 0) {
    port_ = server_->bind_to_any_port("::");
    if (port_ <= 0) port_ = server_->bind_to_any_port("0.0.0.0");
  } else {
    port_ = (server_->bind_to_port("::", port) || server_->bind_to_port("0.0.0.0", port)) ? port : -1;
  }
  if (port_ <= 0) return Errorf("listen tcp :%s: %s", port_text, std::strerror(errno ? errno : EADDRINUSE));
  ::listen(server_->listening_socket(), kListenBacklog);
  return {};
}

Error HttpFront::Serve() {
  if (!server_->listen_after_bind()) return Errorf("accept tcp :%s: %s", port_text_, std::strerror(errno));
  return Error::Fail("server stopped");
}

void HttpFront::Stop() { server_->stop(); }

Error ListenAndServe(const std::string& port_text) {
  HttpFront front(Registry());
  if (Error err = front.Bind(port_text)) return err;
  return front.Serve();
}

}  // namespace skarvel
