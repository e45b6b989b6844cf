// The request pipeline through the real binary: path parsing, the envelope,
// redirects, start-up without a configuration file.
#include <gtest/gtest.h>

#include "support/service_process.h"

namespace skarvel::testing {
namespace {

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

TEST(ServiceStartTest, MissingConfigurationStartsOnAPortTheSystemPicks) {
  ServiceProcess::Options options;
  options.write_config = false;
  ServiceProcess service(options);
  EXPECT_GT(service.port(), 0);
  EXPECT_NE(service.ReadStdout().find("read config file err: "), std::string::npos);
  const HttpReply reply = service.Post("/qcloud/v1/x/y", "");
  EXPECT_EQ(reply.body, R"({"resultCode":"1","resultMessage":"plugin[x] not found","results":null})");
}

}  // namespace
}  // namespace skarvel::testing
