// The "vpc" plugin's create wait in-process against the cloud stand-in, for
// what the black-box tests cannot see cheaply: its queries and its sleeps.
#include "plugins/vpc/vpc.h"

#include <gtest/gtest.h>

#include "support/cloud_in_process.h"

namespace skarvel {
namespace {

using testing::CloudAnswer;
using testing::CloudStandIn;

class VpcCreateWait : public testing::CloudInProcessTest {};

TEST_F(VpcCreateWait, ThirtyQueriesFiveSecondsApartThenTimeout) {
  cloud_.SetDefault("vpc", "DescribeVpcs", CloudAnswer::Ok({{"TotalCount", 0}}));

  const cloud::Client client = CreateVpcClient("ap-guangzhou", CloudStandIn::kSecretId, CloudStandIn::kSecretKey);
  EXPECT_EQ(waitVpcCreatedone(client, "vpc-new", 30).text(), "waiting vpc to create is timeout");
  EXPECT_EQ(cloud_.CallsOf("vpc", "DescribeVpcs").size(), 30u);
  EXPECT_EQ(slept_, std::vector<std::chrono::nanoseconds>(29, Scaled(std::chrono::seconds(5))));

  // Listed at the third query: two sleeps.
  Reset();
  cloud_.Queue("vpc", "DescribeVpcs",
               {CloudAnswer::Ok({{"TotalCount", 0}}), CloudAnswer::Ok({{"TotalCount", 0}}),
                CloudAnswer::Ok({{"TotalCount", 1}})});
  EXPECT_FALSE(waitVpcCreatedone(client, "vpc-new", 30));
  EXPECT_EQ(slept_.size(), 2u);
}

}  // namespace
}  // namespace skarvel
