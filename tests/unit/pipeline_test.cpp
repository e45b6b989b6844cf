// The action frame, the pipeline and the HTTP front, in-process, with a small
// test plugin.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "plugins/common/frame.h"
#include "pipeline/pipeline.h"
#include "server/http_server.h"
#include "support/raw_http.h"

namespace skarvel {
namespace {

// Both embedded and named fields are read from one flat JSON object, so callbackParameter sits
// beside guid and name. Password has no counterpart in EchoOutput, so its value can reach an
// answer only by mistake.
struct EchoInput {
  CallBackParameter CallBack;
  std::string Guid;
  std::string Name;
  std::string Password;
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&EchoInput::CallBack), json::Field("guid", &EchoInput::Guid),
                      json::Field("name", &EchoInput::Name), json::Field("password", &EchoInput::Password)};
  }
};

// The action fills only Name. The expected answers also carry callbackParameter, guid and the
// error pair, so those come from the frame, which takes the first two from the input and the error
// pair from the action's return value.
struct EchoOutput {
  CallBackParameter CallBack;
  Result Res;
  std::string Guid;
  std::string Name;
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&EchoOutput::CallBack), json::Embed(&EchoOutput::Res),
                      json::Field("guid", &EchoOutput::Guid), json::Field("name", &EchoOutput::Name)};
  }
};

// The frame's contract on records, checked at compile time.
struct NoResultOutput {
  // This record has the callback member but no usable result member, so the result is what decides
  // the assertion on it below.
  CallBackParameter CallBack;
  std::string Result;  // a field named like the member the frame needs, of another type
  static constexpr auto Fields() { return std::tuple{json::Embed(&NoResultOutput::CallBack)}; }
};
static_assert(FrameInput<EchoInput> && FrameOutput<EchoOutput>);
static_assert(!FrameOutput<NoResultOutput>);
static_assert(!FrameInput<Result>);

// Fails inputs whose name begins with "fail", throws for "throw", works for
// half a second on "slow".
Error echo(EchoInput& input, EchoOutput& output) {
  // The throw comes before anything is written to the output. The pipeline tests never use this
  // name; the HTTP test does, since it is the front's answer to an exception that is checked
  // there.
  if (input.Name == "throw") throw std::runtime_error("boom");
  if (input.Name == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // The suffix goes at the end, so the prefix test below still sees "fail". With input "fail-a"
  // the output name is "fail-a-changed", and it is set before the error returns, so a failed input
  // still shows its name.
  input.Name += "-changed";  // must not leak into the next input
  output.Name = input.Name;
  if (input.Name.rfind("fail", 0) == 0) return Errorf("input %s failed", input.Guid);
  return {};
}

ActionTable EchoTable() {
  ActionTable t;
  t.Add("echo", MakeFrameAction(echo), "Echoes each input's name.");
  return t;
}

// GoogleTest builds a new fixture for each test, so each starts with its own registry and "echo"
// is registered once in it. A second registration of a name in one registry would end the process.
class PipelineTest : public ::testing::Test {
 protected:
  // The %s takes the name of the action that was asked for, so action "nope" gives "Echo
  // plugin,action = nope not found".
  PipelineTest() { registry_.RegisterPlugin("echo", NewTablePlugin("Echo plugin,action = %s not found", EchoTable())); }

  // Calls the pipeline directly, with no socket or server thread. An exception from an action
  // would therefore reach the test itself.
  std::string Run(std::string_view path, std::string_view body) { return HandleRequest(path, Body{body}, registry_); }

  PluginRegistry registry_;
};

TEST_F(PipelineTest, EveryInputGivesOneOutputInOrderAndTheLastErrorWins) {
  const std::string body = R"({"inputs":[{"guid":"A","name":"fail-a","callbackParameter":"cb-a"},)"
                           R"({"guid":"B","name":"ok"},{"guid":"C","name":"fail-c","password":"hunter2"}]})";
  // A and C fail and B between them still runs. The outer message is C's because a later error
  // replaces an earlier one, while each output keeps its own. B sent no callbackParameter, so the
  // key is left out, yet its empty errorMessage is written.
  EXPECT_EQ(Run("/qcloud/v1/echo/echo", body),
            R"({"resultCode":"1","resultMessage":"input C failed","results":{"outputs":[)"
            R"({"callbackParameter":"cb-a","errorCode":"1","errorMessage":"input A failed","guid":"A","name":"fail-a-changed"},)"
            R"({"errorCode":"0","errorMessage":"","guid":"B","name":"ok-changed"},)"
            R"({"errorCode":"1","errorMessage":"input C failed","guid":"C","name":"fail-c-changed"}]}})");
}

TEST_F(PipelineTest, EmptyNullOrMissingInputsAnswerAnEmptyDocument) {
  for (const char* body : {R"({"inputs":[]})", R"({"inputs":null})", "{}", "null", R"({"other":1})"}) {
    SCOPED_TRACE(body);
    // Success with nothing to do gives "results":{} without an outputs key. The failures before an
    // action runs give "results":null instead, so the two can be told apart.
    EXPECT_EQ(Run("/qcloud/v1/echo/echo", body), R"({"resultCode":"0","resultMessage":"success","results":{}})");
  }
}

TEST_F(PipelineTest, UnreadableBodiesFailBeforeTheAction) {
  struct Case {
    std::string body, message;
  } cases[] = {
      {"", "unmarshal http request (&{request body of 0 bytes}) meet error (unexpected end of JSON input)"},
      {"not json", "unmarshal http request (&{request body of 8 bytes}) meet error (invalid JSON syntax at byte 2)"},
      {R"({"inputs":[{"guid":1}]})",
       "unmarshal http request (&{request body of 23 bytes}) meet error (json: cannot unmarshal number into field "
       "\"guid\" of type string)"},
  };
  // The messages quote the size of the body and never its text: 8 bytes for "not json", 23 for the
  // one with the number. Byte 2 there is the "o", counted from one, where a literal starting with
  // "n" would need "u".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The message holds quotation marks in the last case, so it must be encoded as JSON before it
    // is compared with the answer.
    EXPECT_EQ(Run("/qcloud/v1/echo/echo", c.body),
              R"({"resultCode":"1","resultMessage":)" + json::Encode(c.message) + R"(,"results":null})");
  }
}

TEST_F(PipelineTest, UnknownActionUsesThePluginsOwnMessage) {
  EXPECT_EQ(Run("/qcloud/v1/echo/nope", "{}"),
            R"({"resultCode":"1","resultMessage":"Echo plugin,action = nope not found","results":null})");
}

TEST_F(PipelineTest, SecretsOfTheBodyNeverReachTheLog) {
  // The pipeline logs the input document in its log-safe form.
  const std::string body = R"({"inputs":[{"guid":"A","name":"ok","password":"hunter2"}]})";
  ::testing::internal::CaptureStderr();  // where the log goes before it is set up
  const std::string answer = Run("/qcloud/v1/echo/echo", body);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(answer.find("\"resultCode\":\"0\""), std::string::npos);
  // Shows that the parameters were logged at all. Without it the check for the password would also
  // pass on an empty log.
  EXPECT_NE(log.find("action do with parameters = "), std::string::npos);
  EXPECT_EQ(log.find("hunter2"), std::string::npos);
}

// An answer whose text holds room in a memory budget, as a log search's does.
class RoomAction final : public Action {
 public:
  RoomAction(MemoryBudget& budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
  // Ignores the body and returns an empty record without an error, so that the pipeline goes on to
  // Do.
  ActionResult ReadParam(const Body*) const override { return {std::make_unique<RecordDocument<Result>>(), {}}; }
  ActionResult Do(const Document&) const override {
    class Text final : public Document {
     public:
      explicit Text(MemoryBudget::Lease lease) : lease_(std::move(lease)) {}
      std::string ToJson() const override { return "[]"; }
      std::string LogSafe() const override { return "[]"; }
      // Moves the lease out, so the room outlives this document. If nobody takes it, the room is
      // given back when the document is destroyed.
      MemoryBudget::Lease TakeRoom() override { return std::move(lease_); }

     private:
      MemoryBudget::Lease lease_;
    };
    // The deadline is now, so a full budget gives an error at once instead of a wait. Do is const
    // but may still acquire, since the budget is held by reference.
    auto lease = budget_.Acquire(bytes_, MemoryBudget::Clock::now());
    if (!lease.ok()) return {nullptr, lease.error()};
    return {std::make_unique<Text>(std::move(*lease)), {}};
  }
  ActionShape Shape() const override { return {}; }

 private:
  // Not owned: the budget must outlive each call of Do and each lease that comes from it.
  MemoryBudget& budget_;
  std::uint64_t bytes_;
};

TEST_F(PipelineTest, AnAnswersRoomInTheBudgetIsHeldUntilTheCallerLetsItGo) {
  MemoryBudget budget(std::uint64_t{4} << 20);
  ActionTable table;
  table.Add("answer", std::make_unique<RoomAction>(budget, 1 << 20), "Answers with room held.");
  registry_.RegisterPlugin("room", NewTablePlugin("Room plugin,action = %s not found", std::move(table)));

  // A default lease belongs to no budget and holds nothing until HandleRequest moves the answer's
  // lease into it. It is declared after the budget, so it is destroyed first.
  MemoryBudget::Lease answer_room;
  const std::string answer = HandleRequest("/qcloud/v1/room/answer", Body{"{}"}, registry_, answer_room);
  EXPECT_NE(answer.find(R"("resultCode":"0")"), std::string::npos) << answer;
  EXPECT_EQ(answer_room.bytes(), std::uint64_t{1} << 20);
  // The answer document is gone by now and only its text remains. Had the lease ended with the
  // document, held() would already be 0 here instead of 1 MiB.
  EXPECT_EQ(budget.held(), std::uint64_t{1} << 20);  // until the answer is written out
  answer_room.Release();
  EXPECT_EQ(budget.held(), 0u);
}

class HttpFrontTest : public PipelineTest {
 protected:
  explicit HttpFrontTest(FrontLimits limits = {}) : limits_(limits) {}
  void SetUp() override {
    // The test with a thousand connections alone needs about 2000 descriptors, two for each
    // connection.
    RaiseOpenFileLimit();  // both ends of every connection live in this process
    front_ = std::make_unique<HttpFront>(registry_, limits_);
    // Bind comes before the thread starts, so port() is known and clients can connect even if
    // Serve() has not yet run.
    ASSERT_FALSE(front_->Bind(""));
    serving_ = std::thread([this] { front_->Serve(); });
    // Serve() begins accepting at once; the socket already listens.
  }
  void TearDown() override {
    // Stop must come before the join, because Serve() returns only once it is told to stop. The
    // join must come before the fixture's members go, since the thread uses front_ through this.
    front_->Stop();
    serving_.join();
  }
  FrontLimits limits_;
  std::unique_ptr<HttpFront> front_;
  std::thread serving_;
};

TEST_F(HttpFrontTest, AnExceptionInAnActionIsAnsweredWithAnEnvelope) {
  httplib::Client client("127.0.0.1", front_->port());
  const auto res = client.Post("/qcloud/v1/echo/echo", R"({"inputs":[{"name":"throw"}]})", "application/json");
  ASSERT_TRUE(res);
  // The failure is told in the body only; the HTTP status stays 200.
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body,
            R"({"resultCode":"1","resultMessage":"internal error while handling the request","results":null})");
  // The server goes on serving.
  const auto again = client.Post("/qcloud/v1/echo/echo", "{}", "application/json");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, R"({"resultCode":"0","resultMessage":"success","results":{}})");
}

TEST_F(HttpFrontTest, APortInUseFailsToListen) {
  HttpFront second(registry_);
  const std::string port = std::to_string(front_->port());
  // The fixture's front listens on this port for the whole test. If both sockets set SO_REUSEPORT,
  // Linux would let this bind succeed and share the connections between them.
  const Error err = second.Bind(port);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "listen tcp :" + port + ": Address already in use");
}

TEST_F(HttpFrontTest, AThousandConnectionsAtOnceAreAllAccepted) {
  constexpr int kConnections = 1000;
  // Open every connection before any request is sent: with a shallow listen
  // queue the kernel would drop some of them.
  std::vector<int> sockets;
  sockets.reserve(kConnections);
  for (int i = 0; i < kConnections; ++i) {
    // Non-blocking, so connect returns before the handshake ends and the loop can start all of
    // them without waiting. POLLOUT later tells when each one is done.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(front_->port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    sockets.push_back(fd);
  }
  // The kernel completes every handshake at once when the queue is deep
  // enough; with a shallow one it drops SYNs and clients retry only after a
  // second.
  std::vector<pollfd> waiting;
  for (const int fd : sockets) waiting.push_back({fd, POLLOUT, 0});
  int connected = 0;
  // Shorter than the one second after which a dropped SYN is sent again, so a retry cannot hide a
  // drop.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(900);
  while (!waiting.empty() && std::chrono::steady_clock::now() < deadline) {
    ::poll(waiting.data(), waiting.size(), 50);
    // A connected socket leaves the list as it is counted. If it stayed, it would be counted again
    // in the next round, and poll would return at once each time because it remains writable.
    std::erase_if(waiting, [&](const pollfd& p) {
      if (!(p.revents & POLLOUT)) return false;
      ++connected;
      return true;
    });
  }
  EXPECT_EQ(connected, kConnections);

  // "Connection: close" makes the server end the connection after its answer, which ends the recv
  // loop below. On a kept connection each read would last until the receive timeout.
  const std::string request = "POST /qcloud/v1/echo/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
  std::atomic<int> answered{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 10; ++t) {
    readers.emplace_back([&, t] {
      // Each thread takes every tenth socket: thread 3 has 3, 13, up to 993. No socket is shared,
      // so only the counter has to be atomic.
      for (int i = t; i < kConnections; i += 10) {
        const int fd = sockets[static_cast<size_t>(i)];
        const int flags = fcntl(fd, F_GETFL);
        // Back to blocking mode, so that recv waits for the answer. The 20 second timeout bounds
        // that wait; when it runs out, recv returns -1 and the loop ends.
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        timeval tv{20, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would kill the test process. A failed send stays uncounted, so the final comparison
        // reports it.
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) continue;
        std::string got;
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<size_t>(n));
        if (got.find("\"resultCode\":\"0\"") != std::string::npos) ++answered;
      }
    });
  }
  for (auto& r : readers) r.join();
  // Closed only after the join, since the threads still use the descriptors until then.
  for (const int fd : sockets) ::close(fd);
  EXPECT_EQ(answered.load(), kConnections);
}

// Limits of a few hundred milliseconds; each test makes the other limit long,
// so that only the limit under test can close the connection in time.
class FrontSilenceTest : public HttpFrontTest {
 protected:
  // Static because the derived constructors call it to make the argument for their base, before
  // any part of the object exists.
  static FrontLimits Limits(int request_ms, int idle_ms) {
    FrontLimits limits;
    limits.request_silence = std::chrono::milliseconds(request_ms);
    limits.idle = std::chrono::milliseconds(idle_ms);
    return limits;
  }
  explicit FrontSilenceTest(FrontLimits limits) : HttpFrontTest(limits) {}
};

class HalfSentRequestTest : public FrontSilenceTest {
 protected:
  // The idle limit of a minute lies far beyond the five seconds the test waits, so a close in that
  // time comes from the 200 ms of request silence.
  HalfSentRequestTest() : FrontSilenceTest(Limits(200, 60000)) {}
};

TEST_F(HalfSentRequestTest, IsClosedAfterTheRequestSilence) {
  const std::string whole = "POST /qcloud/v1/echo/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}";
  // The request is 68 bytes long. The cuts fall after 1 byte, after 45 at the start of a header
  // line, and after 67 with one byte of the body still to come.
  for (const std::size_t sent : {std::size_t{1}, whole.find("Content"), whole.size() - 1}) {
    SCOPED_TRACE(whole.substr(0, sent));
    testing::RawConnection conn(front_->port());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(conn.Send(whole.substr(0, sent)));
    EXPECT_TRUE(conn.ClosedWithin(std::chrono::seconds(5)));
    // The lower bound rules out a front that closes at once. It leaves 50 ms of tolerance below
    // the limit of 200 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    EXPECT_EQ(conn.pending(), "");  // closed without an answer
  }
  // Silence is what counts, not the time the whole request takes.
  testing::RawConnection conn(front_->port());
  // 68 bytes with a pause of 5 ms after each take at least 340 ms, more than the 200 ms limit,
  // while each single gap stays far below it. A limit on the total time would close this
  // connection.
  for (const char c : whole) {
    ASSERT_TRUE(conn.Send(std::string(1, c)));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto replies = conn.Read(1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].body, R"({"resultCode":"0","resultMessage":"success","results":{}})");
}

class IdleConnectionTest : public FrontSilenceTest {
 protected:
  IdleConnectionTest() : FrontSilenceTest(Limits(60000, 300)) {}
};

TEST_F(IdleConnectionTest, IsClosedAfterTheIdleLimitBeforeAndBetweenRequests) {
  for (const bool answered_first : {false, true}) {
    SCOPED_TRACE(answered_first ? "after an answer" : "new connection");
    testing::RawConnection conn(front_->port());
    if (answered_first) {
      ASSERT_TRUE(conn.Send("POST /qcloud/v1/echo/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}"));
      ASSERT_EQ(conn.Read(1).size(), 1u);
    }
    // Taken after the answer has been read, so the time spent on the request does not count
    // towards the idle time.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(conn.ClosedWithin(std::chrono::seconds(5)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  }
}

class BusyRequestTest : public FrontSilenceTest {
 protected:
  // Both limits are short here, since neither may fire: the action sleeps for 500 ms, five times
  // as long as either.
  BusyRequestTest() : FrontSilenceTest(Limits(100, 100)) {}
};

TEST_F(BusyRequestTest, NoLimitRunsWhileTheServiceWorks) {
  testing::RawConnection conn(front_->port());
  const std::string body = R"({"inputs":[{"name":"slow"}]})";
  ASSERT_TRUE(conn.Send("POST /qcloud/v1/echo/echo HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body));
  const auto replies = conn.Read(1);
  ASSERT_EQ(replies.size(), 1u);
  // The input had no guid, so the output leaves the key out.
  EXPECT_EQ(replies[0].body, R"({"resultCode":"0","resultMessage":"success","results":{"outputs":[{"errorCode":"0","errorMessage":"","name":"slow-changed"}]}})");
}

}  // namespace
}  // namespace skarvel
