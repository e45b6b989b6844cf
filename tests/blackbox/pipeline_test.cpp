// The request pipeline through the real binary: path parsing, the envelope,
// redirects, start-up without a configuration file.
#include <gtest/gtest.h>

#include "support/service_process.h"

namespace skarvel::testing {
namespace {

// Sends raw HTTP requests to one real service process and compares status, headers and body with
// exact texts. The process is started once and shared by the tests of this suite, so its log grows
// from test to test and a crash in one would show in those after it.
class PipelineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service_ = new ServiceProcess(); }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  static ServiceProcess* service_;
};

ServiceProcess* PipelineTest::service_ = nullptr;

// Plugin and action are the last two segments, whatever precedes them: a trailing slash makes the
// action empty and "create" the plugin. Provider and version are compared with their case.
TEST_F(PipelineTest, PathTable) {
  struct Case {
    std::string path;
    std::string message;
  } cases[] = {
      {"/qcloud/v1/vm", "ProviderName[] is wrong"},
      {"/Qcloud/v1/vm/create", "ProviderName[Qcloud] is wrong"},
      {"/qcloud/v2/vm/create", "Version[v2] is wrong"},
      {"/qcloud/v1/nosuch/create", "plugin[nosuch] not found"},
      {"/qcloud/v1/vm/create/", "plugin[create] not found"},
      {"/qcloud/v1/a/b/c/nosuch/create", "plugin[nosuch] not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const HttpReply reply = service_->Post(c.path, "{}");
    // Errors of the pipeline travel in the envelope, so the HTTP status stays 200.
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.content_type, "application/json");
    EXPECT_EQ(reply.body, "{\"resultCode\":\"1\",\"resultMessage\":\"" + c.message + "\",\"results\":null}");
  }
}

TEST_F(PipelineTest, UncleanPathIsRedirectedBeforeTheHandler) {
  const HttpReply reply = service_->Get("/qcloud/v1//vm/./create?x=1");
  EXPECT_EQ(reply.status, 301);
  EXPECT_EQ(reply.location, "/qcloud/v1/vm/create?x=1");
  EXPECT_EQ(service_->ReadLog().find("vm/./create"), std::string::npos);
}

TEST_F(PipelineTest, DeepOrWideBodiesAreReadWithoutHarm) {
  // A value nested 100,000 deep before another key, and 200,000 keys: the one
  // fails with a clear error, the other reads, and the process lives on.
  const std::string deep =
      R"({"a":)" + std::string(100000, '[') + std::string(100000, ']') + R"(,"inputs":[]})";
  std::string wide = R"({"inputs":[],)";
  for (int i = 0; i < 200000; ++i) wide += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // The loop leaves a trailing comma, so one more key must follow. 1e400 is beyond the range of a
  // double and must still not fail the request.
  wide += R"("big":1e400})";
  struct Case {
    // The deep body has 5 + 200,000 + 13 = 200,018 bytes, and the error quotes that size instead
    // of the body.
    std::string name, body, answer;
  } cases[] = {
      {"deep", deep,
       R"({"resultCode":"1","resultMessage":"unmarshal http request (\u0026{request body of )" +
           std::to_string(deep.size()) +
           R"x( bytes}) meet error (JSON document nested deeper than 10000 levels)","results":null})x"},
      {"wide", wide, R"({"resultCode":"0","resultMessage":"success","results":{}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpReply reply = service_->Post("/qcloud/v1/vpc/create", c.body);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, c.answer);
  }
}

TEST(ServiceStartTest, MissingConfigurationStartsOnAPortTheSystemPicks) {
  ServiceProcess::Options options;
  options.write_config = false;
  ServiceProcess service(options);
  EXPECT_GT(service.port(), 0);
  EXPECT_NE(service.ReadStdout().find("read config file err: "), std::string::npos);
  // An empty body is no valid JSON, yet the unknown plugin is what gets reported.
  const HttpReply reply = service.Post("/qcloud/v1/x/y", "");
  EXPECT_EQ(reply.body, R"({"resultCode":"1","resultMessage":"plugin[x] not found","results":null})");
}

}  // namespace
}  // namespace skarvel::testing
