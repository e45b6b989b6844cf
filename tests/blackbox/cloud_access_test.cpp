// Cloud access through the real binary, once for every plugin: a refused
// signature, garbled answers and a server the service does not trust end as
// clean error outputs (no secret in them or in the log), and the service
// keeps serving. The vpc plugin's terminate serves as the probe; what the
// client does call by call is in unit/cloud_client_test.cpp.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/cloud_stand_in.h"
#include "support/service_process.h"

namespace skarvel::testing {
namespace {

TEST(CloudAccessBlackBoxTest, BadSignatureGarbageAndUntrustedServerAreCleanErrors) {
  CloudStandIn cloud;
  CloudStandIn stranger;  // its authority is trusted in the last case instead of the cloud's
  cloud.SetDefault("vpc", "DescribeVpcs", CloudAnswer::Ok({{"TotalCount", 0}}));
  struct Case {
    std::string name;
    std::string ca_file;
    std::string provider_params;
    std::optional<CloudAnswer> answer;
    std::string want_prefix;
  } cases[] = {
      {"wrong secret key", cloud.ca_file(),
       std::string("Region=ap-guangzhou;SecretID=") + CloudStandIn::kSecretId + ";SecretKey=not-the-key",
       std::nullopt, "[TencentCloudSDKError] Code=AuthFailure.SignatureFailure, Message="},
      {"answer is not JSON", cloud.ca_file(), CloudStandIn::ProviderParams(),
       CloudAnswer::Raw(200, "\x01\xff{{not json"), "[TencentCloudSDKError] Code=ClientError.ParseJsonError, Message="},
      {"answer of the wrong shape", cloud.ca_file(), CloudStandIn::ProviderParams(),
       CloudAnswer::Ok({{"TotalCount", {{"x", 1}}}, {"VpcSet", "none"}}),
       "[TencentCloudSDKError] Code=ClientError.ParseJsonError, Message="},
      {"untrusted certificate", stranger.ca_file(), CloudStandIn::ProviderParams(), std::nullopt,
       "[TencentCloudSDKError] Code=ClientError.NetworkError, Message=POST https://vpc.tencentcloudapi.com/: SSL "
       "certificate problem"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = cloud.Env();
    env["QCLOUD_CA_FILE"] = c.ca_file;
    ServiceProcess::Options options;
    options.env = env;
    ServiceProcess service(options);
    if (c.answer) cloud.Queue("vpc", "DescribeVpcs", *c.answer);
    const OJson input = {{"guid", "g"}, {"provider_params", c.provider_params}, {"id", "vpc-1"}};
    for (int round = 0; round < 2; ++round) {  // the second round shows the service still serves
      OJson body = OJson::object();
      body["inputs"] = std::vector<OJson>{input};
      const HttpReply reply = service.Call("vpc", "terminate", body.dump());
      ASSERT_EQ(reply.status, 200);
      const OJson doc = OJson::parse(reply.body, nullptr, false);
      const OJson& out = doc["results"]["outputs"][0];
      if (round == 0) {
        EXPECT_EQ(out["errorCode"], "1");
        const std::string message = out["errorMessage"];
        EXPECT_EQ(message.rfind(c.want_prefix, 0), 0u) << message;
        EXPECT_EQ(message.find("not-the-key"), std::string::npos);
        EXPECT_EQ(message.find(CloudStandIn::kSecretKey), std::string::npos);
      }
    }
    EXPECT_EQ(service.ReadLog().find("not-the-key"), std::string::npos);
  }
  EXPECT_TRUE(stranger.Calls().empty());
}

}  // namespace
}  // namespace skarvel::testing
