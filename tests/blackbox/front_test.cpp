// The HTTP front of the real binary, spoken to byte by byte: every method,
// path and body shape reaches the pipeline; requests on one connection are
// answered in turn; the size limits answer instead of dropping the
// connection.
//
// A request to the log plugin's "searchdetail" with one input whose
// "callbackParameter" is a marker answers with that marker in its output: it
// shows that the body reached the action whole and unchanged.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/cloud_stand_in.h"
#include "support/raw_http.h"
#include "support/service_process.h"

namespace skarvel::testing {
namespace {

constexpr const char* kEchoPath = "/qcloud/v1/log/searchdetail";

std::string EchoBody(const std::string& marker) { return R"({"inputs":[{"callbackParameter":")" + marker + R"("}]})"; }

bool Echoes(const RawReply& reply, const std::string& marker) {
  return reply.status == 200 && reply.body.find("\"callbackParameter\":\"" + marker + "\"") != std::string::npos;
}

std::string NotFound(const std::string& escaped_name) {
  return R"({"resultCode":"1","resultMessage":"plugin[)" + escaped_name + R"(] not found","results":null})";
}

class FrontTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service_ = new ServiceProcess(); }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }

  // Sends the bytes on a new connection and reads one answer.
  static RawReply One(const std::string& bytes, bool head = false) {
    RawConnection conn(service_->port());
    EXPECT_TRUE(conn.Send(bytes));
    const auto replies = conn.Read(1, {head});
    return replies.empty() ? RawReply{} : replies[0];
  }

  static ServiceProcess* service_;
};

ServiceProcess* FrontTest::service_ = nullptr;

TEST_F(FrontTest, EveryMethodReachesTheActionWithItsBody) {
  for (const char* method : {"GET", "POST", "PUT", "DELETE", "PATCH", "OPTIONS", "TRACE", "CONNECT", "FROBNICATE"}) {
    SCOPED_TRACE(method);
    EXPECT_TRUE(Echoes(One(RawRequest(method, kEchoPath, EchoBody(method))), method));
  }
}

TEST_F(FrontTest, HeadRunsTheRequestAndAnswersTheHeaderAlone) {
  const std::string body = EchoBody("head");
  const RawReply get = One(RawRequest("GET", kEchoPath, body));
  ASSERT_TRUE(Echoes(get, "head"));

  // The answer's length is announced but no body follows: the next answer on
  // the connection starts right after the header.
  RawConnection conn(service_->port());
  ASSERT_TRUE(conn.Send(RawRequest("HEAD", kEchoPath, body) + RawRequest("POST", kEchoPath, EchoBody("after"))));
  const auto replies = conn.Read(2, {true, false});
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].status, 200);
  EXPECT_EQ(replies[0].header("content-length"), std::to_string(get.body.size()));
  EXPECT_EQ(replies[0].body, "");
  EXPECT_TRUE(Echoes(replies[1], "after"));
}

TEST_F(FrontTest, EveryPathReachesThePipeline) {
  const std::string no_path = R"({"resultCode":"1","resultMessage":"ProviderName[] is wrong","results":null})";
  struct Case {
    std::string method, target, body;
  } cases[] = {
      // Line terminators in a decoded path part.
      {"POST", "/qcloud/v1/lo%0Ag/search", NotFound("lo\\ng")},
      {"POST", "/qcloud/v1/lo%0Dg/search", NotFound("lo\\rg")},
      {"POST", "/qcloud/v1/a%2Fb/search", NotFound("b")},  // decoded before it is split
      // The absolute form is read as its path and query.
      {"POST", "http://front.test/qcloud/v1/nosuch/create", NotFound("nosuch")},
      {"POST", "http://front.test:8080/qcloud/v1/nosuch/create?x=1", NotFound("nosuch")},
      {"GET", "http://front.test", no_path},
      // Targets without a path reach the pipeline with an empty one.
      {"CONNECT", "front.test:443", no_path},
      {"OPTIONS", "*", no_path},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    const RawReply reply = One(RawRequest(c.method, c.target, "{}"));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("content-type"), "application/json");
    EXPECT_EQ(reply.body, c.body);
  }
  // Log values are quoted with escapes: no entry is split over two lines.
  const std::string log = service_->ReadLog();
  EXPECT_NE(log.find(R"(plugin[lo\ng] not found)"), std::string::npos);
  EXPECT_EQ(log.find("lo\ng"), std::string::npos);
}

// An escape is decoded wherever it stands, the last three characters of the
// path and the first of a part included.
TEST_F(FrontTest, PercentEscapesAreDecodedToTheEndOfThePath) {
  for (const char* path : {"/qcloud/v1/log/searchdetai%6C", "/qcloud/v1/log/searchdetai%6c",
                           "/qcloud/v1/log/%73earchdetail", "/qcloud/v1/lo%67/searchdetail"}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(Echoes(One(RawRequest("POST", path, EchoBody("escaped"))), "escaped"));
  }
}

TEST_F(FrontTest, UncleanPathsAreRedirectedWhateverTheTargetForm) {
  struct Case {
    std::string target, location;
  } cases[] = {
      {"/qcloud/v1//vm/./create?x=1", "/qcloud/v1/vm/create?x=1"},
      {"http://front.test/qcloud/v1/x/../vm/create", "/qcloud/v1/vm/create"},
      {"/qcloud/v1/lo%0Ag//search", "/qcloud/v1/lo%0Ag/search"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const RawReply reply = One(RawRequest("POST", c.target, "{}"));
    EXPECT_EQ(reply.status, 301);
    EXPECT_EQ(reply.header("location"), c.location);
  }
}

TEST_F(FrontTest, BodiesAreHandedOnUnreadWhateverTheirLabels) {
  const std::string form(9 * 1024, 'a');
  struct Case {
    std::string name, headers, body, expected;
  } cases[] = {
      // A form body over 8 KB reaches the reader as the bytes sent.
      {"form", "Content-Type: application/x-www-form-urlencoded\r\n", "k=" + form.substr(2),
       "{request body of 9216 bytes}) meet error"},
      {"multipart", "Content-Type: multipart/form-data; boundary=xyz\r\n", EchoBody("multipart"),
       "\"callbackParameter\":\"multipart\""},
      // Labelled gzip but sent plain: decoding it would fail.
      {"gzip", "Content-Encoding: gzip\r\n", EchoBody("gzip"), "\"callbackParameter\":\"gzip\""},
      {"deflate", "Content-Encoding: deflate\r\nContent-Type: text/plain\r\n", EchoBody("deflate"),
       "\"callbackParameter\":\"deflate\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RawReply reply = One(RawRequest("POST", kEchoPath, c.body, c.headers));
    EXPECT_EQ(reply.status, 200);
    EXPECT_NE(reply.body.find(c.expected), std::string::npos) << reply.body;
  }
}

TEST_F(FrontTest, RangeHeadersAreIgnored) {
  const std::string full = One(RawRequest("POST", kEchoPath, EchoBody("range"))).body;
  ASSERT_GT(full.size(), 10u);
  for (const char* range : {"bytes=0-9", "bytes=z-", "bytes=999999-"}) {
    SCOPED_TRACE(range);
    const RawReply reply = One(RawRequest("POST", kEchoPath, EchoBody("range"), std::string("Range: ") + range + "\r\n"));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, full);
  }
}

TEST_F(FrontTest, ChunkedBodyWithATrailerIsRead) {
  const std::string body = EchoBody("chunked");
  const std::string head = body.substr(0, 7), tail = body.substr(7);
  std::string request = RawRequest("POST", kEchoPath, {}, "Transfer-Encoding: chunked\r\nTrailer: X-Check\r\n");
  char size[16];
  std::snprintf(size, sizeof size, "%zx", head.size());
  request += std::string(size) + ";ext=1\r\n" + head + "\r\n";
  std::snprintf(size, sizeof size, "%zx", tail.size());
  request += std::string(size) + "\r\n" + tail + "\r\n0\r\nX-Check: done\r\n\r\n";
  EXPECT_TRUE(Echoes(One(request), "chunked"));
}

TEST_F(FrontTest, RequestsOnOneConnectionAreAnsweredInTurn) {
  struct Case {
    std::string name;
    int requests;
    bool half_close;
  } cases[] = {{"three pipelined", 3, false}, {"three pipelined, then half-closed", 3, true}, {"one, then half-closed", 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection conn(service_->port());
    std::string bytes;
    for (int i = 0; i < c.requests; ++i) bytes += RawRequest("POST", kEchoPath, EchoBody("p" + std::to_string(i)));
    ASSERT_TRUE(conn.Send(bytes));  // in one write
    if (c.half_close) conn.ShutdownWrite();
    const auto replies = conn.Read(static_cast<std::size_t>(c.requests));
    ASSERT_EQ(replies.size(), static_cast<std::size_t>(c.requests));
    for (int i = 0; i < c.requests; ++i) EXPECT_TRUE(Echoes(replies[static_cast<std::size_t>(i)], "p" + std::to_string(i)));
    if (c.half_close) {
      EXPECT_TRUE(conn.ClosedWithin(std::chrono::seconds(10)));
    } else {
      // Kept alive: one more request on the same connection.
      ASSERT_TRUE(conn.Send(RawRequest("POST", kEchoPath, EchoBody("more"))));
      const auto more = conn.Read(1);
      ASSERT_EQ(more.size(), 1u);
      EXPECT_TRUE(Echoes(more[0], "more"));
    }
  }
}

TEST_F(FrontTest, AClientWaitingForContinueGetsItAndIsAnswered) {
  RawConnection conn(service_->port());
  const std::string body = EchoBody("continued");
  std::string request = RawRequest("POST", kEchoPath, body, "Expect: 100-continue\r\n");
  ASSERT_TRUE(conn.Send(request.substr(0, request.size() - body.size())));
  const auto interim = conn.Read(1);
  ASSERT_EQ(interim.size(), 1u);
  EXPECT_EQ(interim[0].status, 100);
  ASSERT_TRUE(conn.Send(body));
  const auto replies = conn.Read(1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(Echoes(replies[0], "continued"));
}

constexpr std::size_t kBodyLimit = std::size_t{64} << 20;
const std::string kOverLimit =
    R"x({"resultCode":"1","resultMessage":"request body is larger than the limit of 67108864 bytes (64 MiB)","results":null})x";

TEST_F(FrontTest, BodiesUpToTheLimitAreRead) {
  // The body is read whole even when the pipeline never looks at it.
  RawConnection conn(service_->port());
  ASSERT_TRUE(conn.Send(RawRequest("POST", "/qcloud/v1/nosuch/x", std::string(kBodyLimit, ' '))));
  const auto replies = conn.Read(1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].body, NotFound("nosuch"));
}

TEST_F(FrontTest, ALargerBodyIsAnsweredWithTheLimitThenTheConnectionCloses) {
  struct Case {
    std::string name, header, part;
  } cases[] = {
      {"announced length", "Content-Length: " + std::to_string(kBodyLimit + 1) + "\r\n", std::string(4096, ' ')},
      // The limit is found only while the chunks arrive.
      {"chunked", "Transfer-Encoding: chunked\r\n",
       "2000000\r\n" + std::string(0x2000000, ' ') + "\r\n2000000\r\n" + std::string(0x2000000, ' ') + "\r\n1\r\n \r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection conn(service_->port());
    ASSERT_TRUE(conn.Send("POST " + std::string(kEchoPath) + " HTTP/1.1\r\nHost: front.test\r\n" + c.header + "\r\n"));
    conn.Send(c.part);  // the service may stop reading part-way
    const auto replies = conn.Read(1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].status, 200);
    EXPECT_EQ(replies[0].header("connection"), "close");
    EXPECT_EQ(replies[0].body, kOverLimit);
    EXPECT_TRUE(conn.ClosedWithin(std::chrono::seconds(10)));
  }
}

TEST_F(FrontTest, HeaderLinesOverTheLimitAreRefused) {
  std::string headers;
  std::string fitting;
  while (headers.size() < 70 * 1024) {
    if (headers.size() < 60 * 1024) fitting = headers;
    headers += "X-Filler-" + std::to_string(headers.size()) + ": " + std::string(100, 'f') + "\r\n";
  }
  const RawReply reply = One(RawRequest("POST", kEchoPath, EchoBody("big"), headers));
  EXPECT_EQ(reply.status, 431) << reply.body;
  // Within the limit they are read as usual.
  EXPECT_TRUE(Echoes(One(RawRequest("POST", kEchoPath, EchoBody("fits"), fitting)), "fits"));
}


// ---- Callers that hold connections, and bodies that would not fit ----

// One figure of /proc/<pid>/status in kB ("VmRSS", "VmHWM").
long StatusKb(pid_t pid, const std::string& key) {
  const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  const auto at = status.find(key + ":");
  return at == std::string::npos ? 0 : std::strtol(status.c_str() + at + key.size() + 1, nullptr, 10);
}

std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// While more connections than the service has descriptors for are held
// idle, trickling a byte at a time or half-sent, a new caller is answered
// at once, and a request the service is working on keeps its connection.
TEST(FrontUnderSiegeTest, HeldConnectionsNeverLockANewCallerOut) {
  CloudStandIn cloud;
  // The cloud answers the request at work only after a while.
  cloud.SetDefaultForAnyAction(CloudAnswer::Fail("InternalError", "slow cloud").After(std::chrono::milliseconds(2500)));
  ServiceProcess::Options options;
  options.env = cloud.Env();
  options.open_files = 256;
  ServiceProcess service(options);

  std::string working_answer;
  std::thread working([&] {
    OJson input = {{"callbackParameter", "cb"}, {"guid", "g"}, {"provider_params", CloudStandIn::ProviderParams()},
                   {"name", "net"}, {"cidr_block", "10.0.0.0/16"}};
    working_answer = service.Call("vpc", "create", OJson({{"inputs", {input}}}).dump()).body;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the request is at work

  const std::string whole = RawRequest("POST", "/qcloud/v1/nosuch/x", std::string(1000, ' '));
  std::vector<std::unique_ptr<RawConnection>> idle, trickling, half_sent;
  for (int i = 0; i < 120; ++i) {
    idle.push_back(std::make_unique<RawConnection>(service.port()));
    half_sent.push_back(std::make_unique<RawConnection>(service.port()));
    half_sent.back()->Send(whole.substr(0, whole.size() - 500));
    trickling.push_back(std::make_unique<RawConnection>(service.port()));
  }
  std::atomic<bool> stop{false};
  std::thread trickler([&] {
    for (std::size_t at = 0; !stop && at < whole.size(); ++at) {
      for (auto& c : trickling) c->Send(whole.substr(at, 1));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const auto start = std::chrono::steady_clock::now();
    RawConnection caller(service.port());
    ASSERT_TRUE(caller.Send(RawRequest("POST", kEchoPath, EchoBody("welcome"))));
    const auto replies = caller.Read(1, {}, std::chrono::seconds(5));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(Echoes(replies[0], "welcome"));
    EXPECT_LT(took, std::chrono::seconds(1));
    std::printf("a new caller answered in %.1f ms\n", std::chrono::duration<double, std::milli>(took).count());
    // More callers keep arriving meanwhile.
    for (int j = 0; j < 20; ++j) idle.push_back(std::make_unique<RawConnection>(service.port()));
  }
  stop = true;
  trickler.join();
  working.join();
  EXPECT_NE(working_answer.find("slow cloud"), std::string::npos) << working_answer;
  // Room was made by closing held connections, not by failing accepts
  // again and again; such failures are logged at most once a second.
  EXPECT_LE(CountOf(service.ReadLog(), "msg=\"accept tcp"), 5u);
}

// Time limits of a twentieth of their production values.
TEST(FrontUnderSiegeTest, TricklingRequestsEndAtTheirLimitsWhateverTheirPace) {
  ServiceProcess::Options options;
  options.env["SKARVEL_FRONT_SCALE"] = "0.05";  // head 1 s, body grace 1 s, silence 3 s, idle 6 s
  ServiceProcess service(options);
  const std::string head = RawRequest("POST", "/qcloud/v1/nosuch/x", std::string(100000, ' '));
  const std::size_t body_at = head.size() - 100000;
  struct Case {
    std::string name;
    std::string sent_at_once;  // then one byte every 50 ms
    std::string trickled;
  } cases[] = {
      {"a head, a byte at a time", "", head.substr(0, body_at)},
      {"a body, a byte at a time", head.substr(0, body_at), head.substr(body_at)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection conn(service.port());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(conn.Send(c.sent_at_once));
    bool closed = false;
    for (std::size_t at = 0; at < c.trickled.size() && !closed; ++at) {
      if (!conn.Send(c.trickled.substr(at, 1))) break;
      closed = conn.ClosedWithin(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(closed || conn.ClosedWithin(std::chrono::seconds(3)));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::milliseconds(2500));  // well before the silence limit would end it
    EXPECT_EQ(conn.pending(), "");
  }
  // At a fair pace the same body is read whole.
  RawConnection conn(service.port());
  ASSERT_TRUE(conn.Send(head.substr(0, body_at)));
  for (std::size_t at = body_at; at < head.size(); at += 10000) {
    ASSERT_TRUE(conn.Send(head.substr(at, 10000)));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto replies = conn.Read(1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].body, NotFound("nosuch"));
}

// A socket that sends a request of a large body at the pace the service
// takes it, and reads whatever comes back meanwhile.
struct BodySender {
  int fd = -1;
  std::size_t to_send = 0;  // bytes of the request left to send, but the last
  std::string head;
  std::string received;
  bool closed = false;
};

TEST(FrontMemoryTest, BodiesThatWouldPassTheBudgetAreAnsweredBusyAndTheRestRead) {
  constexpr std::uint64_t kBudget = 256ull << 20;
  constexpr std::size_t kBody = std::size_t{64} << 20;
  constexpr int kConnections = 48;
  ServiceProcess::Options options;
  options.env["SKARVEL_MEMORY_BUDGET"] = std::to_string(kBudget);
  options.env["SKARVEL_FRONT_SCALE"] = "0.1";  // the wait for room 1 s, silence 6 s
  ServiceProcess service(options);
  const long idle_kb = StatusKb(service.pid(), "VmRSS");

  const std::string filler(1 << 20, ' ');
  std::vector<BodySender> senders(kConnections);
  for (auto& s : senders) {
    s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(service.port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    s.head = "POST /qcloud/v1/nosuch/x HTTP/1.1\r\nHost: front.test\r\nContent-Length: " + std::to_string(kBody) +
             "\r\n\r\n";
    s.to_send = s.head.size() + kBody - 1;
  }
  // Every connection sends all of its body but the last byte, or is
  // answered first.
  const auto busy_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::size_t answered_early = 0;
  while (std::chrono::steady_clock::now() < busy_deadline) {
    std::vector<pollfd> fds;
    for (auto& s : senders) {
      if (!s.closed) fds.push_back({s.fd, static_cast<short>(POLLIN | (s.to_send > 0 ? POLLOUT : 0)), 0});
    }
    std::size_t pending = 0;
    for (auto& s : senders) pending += !s.closed && s.to_send > 0 && s.received.empty();
    if (pending == 0) break;
    ::poll(fds.data(), fds.size(), 100);
    for (const auto& p : fds) {
      auto& s = *std::find_if(senders.begin(), senders.end(), [&](const BodySender& b) { return b.fd == p.fd; });
      if (p.revents & POLLIN) {
        char buf[4096];
        const ssize_t n = ::recv(s.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) s.received.append(buf, static_cast<std::size_t>(n));
        if (n == 0 || (n < 0 && errno != EAGAIN)) s.closed = true;
      }
      if ((p.revents & POLLOUT) && s.to_send > 0 && s.received.empty()) {
        const std::size_t sent = s.head.size() + kBody - 1 - s.to_send;
        const std::string_view chunk = sent < s.head.size()
                                           ? std::string_view(s.head).substr(sent)
                                           : std::string_view(filler).substr(0, std::min(filler.size(), s.to_send));
        const ssize_t n = ::send(s.fd, chunk.data(), std::min(chunk.size(), s.to_send), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) s.to_send -= static_cast<std::size_t>(n);
      }
    }
  }
  for (auto& s : senders) answered_early += !s.received.empty();
  const long peak_kb = StatusKb(service.pid(), "VmHWM");
  EXPECT_LE(peak_kb - idle_kb, static_cast<long>(kBudget >> 10) + 48 * 1024)
      << "idle " << idle_kb << " kB, peak " << peak_kb << " kB";
  // Most were refused as busy while a few bodies filled the budget.
  EXPECT_GE(answered_early, static_cast<std::size_t>(kConnections - 4));

  // An ordinary request still finds room.
  const auto start = std::chrono::steady_clock::now();
  RawConnection caller(service.port());
  ASSERT_TRUE(caller.Send(RawRequest("POST", kEchoPath, EchoBody("small"))));
  const auto replies = caller.Read(1, {}, std::chrono::seconds(5));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(Echoes(replies[0], "small"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

  // The last bytes: every connection has its answer or was told the
  // service is busy.
  std::size_t busy = 0, read_whole = 0;
  for (auto& s : senders) {
    if (s.received.empty()) {
      ASSERT_EQ(::send(s.fd, " ", 1, MSG_NOSIGNAL), 1);
      pollfd p{s.fd, POLLIN, 0};
      while (s.received.find("\"results\"") == std::string::npos && ::poll(&p, 1, 10000) > 0) {
        char buf[4096];
        const ssize_t n = ::recv(s.fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        s.received.append(buf, static_cast<std::size_t>(n));
      }
    }
    if (s.received.find(NotFound("nosuch")) != std::string::npos) ++read_whole;
    if (s.received.find(R"({"resultCode":"1","resultMessage":"the service is busy)") != std::string::npos) ++busy;
    ::close(s.fd);
  }
  std::printf("resident: idle %ld kB, peak %ld kB; %zu bodies read whole, %zu answered busy\n", idle_kb, peak_kb,
              read_whole, busy);
  EXPECT_EQ(busy + read_whole, static_cast<std::size_t>(kConnections));
  EXPECT_GE(read_whole, 1u);
  EXPECT_GE(busy, 1u);
}

}  // namespace
}  // namespace skarvel::testing
