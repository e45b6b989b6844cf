// The "vpc" plugin's workers in-process against the cloud stand-in, for what
// the black-box tests cannot see cheaply: the sleeps of the create wait, and
// a cloud that never answers within the transport's time-out.
#include "plugins/vpc/vpc.h"

#include <gtest/gtest.h>

#include "cloud/wait.h"
#include "plugins/common/cidr.h"
#include "support/cloud_stand_in.h"

namespace skarvel {
namespace {

using testing::CloudAnswer;
using testing::CloudStandIn;

TEST(IsCidrBlock, Table) {
  struct Case {
    std::string text;
    bool want;
  } cases[] = {
      {"10.0.0.0/16", true},  {"0.0.0.0/0", true},      {"192.168.1.1/32", true}, {"10.0.0.0/33", false},
      {"10.0.0.0", false},    {"10.0.0.0/", false},     {"/16", false},           {"10.0.0/16", false},
      {"10.0.0.0/-1", false}, {"10.0.0.0/+8", false},   {"10.0.0.0/ 8", false},   {"010.0.0.0/8", false},
      {"fd00::/8", true},     {"::/0", true},           {"2001:db8::1/128", true}, {"2001:db8::/129", false},
      {"fd00::%eth0/8", false}, {"10.0.0.0/16/1", false}, {"", false},          {"10.0.0.0/0016", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsCidrBlock(c.text), c.want);
  }
}

VpcInput CreateInput() {
  VpcInput input;
  input.Guid = "g-1";
  input.ProviderParams = CloudStandIn::ProviderParams();
  input.Name = "net";
  input.CidrBlock = "10.0.0.0/16";
  return input;
}

TEST(VpcCreateWait, ThirtyQueriesFiveSecondsApartThenTimeout) {
  CloudStandIn cloud;
  testing::ScopedCloudTransport transport(cloud);
  std::vector<std::chrono::nanoseconds> slept;
  cloud::ScopedSleeper sleeper([&](std::chrono::nanoseconds d) { slept.push_back(d); });
  cloud.SetDefault("vpc", "DescribeVpcs", CloudAnswer::Ok({{"TotalCount", 0}}));

  const cloud::Client client = CreateVpcClient("ap-guangzhou", CloudStandIn::kSecretId, CloudStandIn::kSecretKey);
  EXPECT_EQ(waitVpcCreatedone(client, "vpc-new", 30).text(), "waiting vpc to create is timeout");
  EXPECT_EQ(cloud.CallsOf("vpc", "DescribeVpcs").size(), 30u);
  const auto five =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(5 * cloud::WaitScale()));
  EXPECT_EQ(slept, std::vector<std::chrono::nanoseconds>(29, five));

  // Listed at the third query: two sleeps.
  cloud.Reset();
  slept.clear();
  cloud.Queue("vpc", "DescribeVpcs", CloudAnswer::Ok({{"TotalCount", 0}}));
  cloud.Queue("vpc", "DescribeVpcs", CloudAnswer::Ok({{"TotalCount", 0}}));
  cloud.Queue("vpc", "DescribeVpcs", CloudAnswer::Ok({{"TotalCount", 1}}));
  EXPECT_FALSE(waitVpcCreatedone(client, "vpc-new", 30));
  EXPECT_EQ(slept.size(), 2u);
}

TEST(VpcCreate, CloudThatNeverAnswersFailsTheInputAtTheTimeOut) {
  CloudStandIn cloud;
  testing::ScopedCloudTransport transport(cloud, std::chrono::milliseconds(300));
  cloud.SetDefault("vpc", "CreateVpc", CloudAnswer::Never());

  VpcInput input = CreateInput();
  VpcOutput output;
  const Error err = createVpc(input, output);
  EXPECT_EQ(err.text(),
            "[TencentCloudSDKError] Code=ClientError.NetworkError, Message=POST https://vpc.tencentcloudapi.com/: no "
            "answer within 300 milliseconds, RequestId=");
  EXPECT_EQ(output.Id, "");
  EXPECT_EQ(output.RequestId, "");
}

}  // namespace
}  // namespace skarvel
