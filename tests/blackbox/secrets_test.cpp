// Secret keys through the real binary: however the provider parameters are
// written, the secret key reaches neither the answer nor any log line (the
// log plugin serves the log to any caller).
#include <gtest/gtest.h>

#include "support/cloud_blackbox.h"

namespace skarvel::testing {
namespace {

class SecretsBlackBoxTest : public CloudBlackBoxTest {};

TEST_F(SecretsBlackBoxTest, SecretKeysReachNeitherTheAnswerNorTheLog) {
  struct Case {
    std::string name, plugin, action;
    OJson fields;
    std::string error;  // the output's errorMessage; empty: not checked
  } cases[] = {
      {"malformed part, the error names it masked", "vm", "start",
       {{"provider_params", "Region=r;SecretID=A,SecretKey=TOPSECRET1"}},
       "GetMapFromProviderParams meet illegal format param=SecretID=A,SecretKey=******"},
      {"other separators and case", "vm", "stop",
       {{"provider_params", "Region=r;SecretID=A&secretkey=TOPSECRET2"}},
       "GetMapFromProviderParams meet illegal format param=SecretID=A&secretkey=******"},
      {"malformed part, the parse error ignored and the document logged", "vpc", "create",
       {{"provider_params", "Region=r;SecretID=A SECRETKEY TOPSECRET3"}, {"name", "n"}, {"cidr_block", "10.0.0.0/16"}},
       ""},
      {"SecretKey written into location", "vpc", "create",
       {{"location", "Region=ap-guangzhou;SecretKey=TOPSECRET4"},
        {"api_secret", "SecretID=a"},
        {"name", "n"},
        {"cidr_block", "10.0.0.0/16"}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OJson input = {{"callbackParameter", "cb"}, {"guid", "guid-1"}, {"id", "res-1"}};
    input.update(c.fields);
    const HttpReply reply = service_->Call(c.plugin, c.action, OJson{{"inputs", {input}}}.dump());
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.find("TOPSECRET"), std::string::npos) << reply.body;
    const OJson answer = OJson::parse(reply.body, nullptr, false);
    if (!c.error.empty()) {
      ASSERT_TRUE(answer.is_object()) << reply.body;
      EXPECT_EQ(answer["resultMessage"], c.error);
      EXPECT_EQ(answer["results"]["outputs"][0]["errorMessage"], c.error);
    }
  }
  // location and api_secret were joined and used: the cloud was asked, in
  // that region.
  const auto calls = cloud_.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().region, "ap-guangzhou");

  const std::string log = service_->ReadLog();
  EXPECT_NE(log.find("action do with parameters"), std::string::npos);
  EXPECT_NE(log.find("illegal format param"), std::string::npos);
  EXPECT_NE(log.find("all vpcs = "), std::string::npos);
  EXPECT_EQ(log.find("TOPSECRET"), std::string::npos) << log;
}

}  // namespace
}  // namespace skarvel::testing
