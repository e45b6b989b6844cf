// The HTTP front of the real binary, spoken to byte by byte: every method,
// path and body shape reaches the pipeline; requests on one connection are
// answered in turn; the size limits answer instead of dropping the
// connection.
//
// A request to the log plugin's "searchdetail" with one input whose
// "callbackParameter" is a marker answers with that marker in its output: it
// shows that the body reached the action whole and unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
}  // namespace skarvel::testing
