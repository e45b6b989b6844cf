// The "clb" plugin in-process: the readiness wait's queries and sleeps, and
// the detail it reads from the cloud's answer. The actions' roads are in the
// black-box tests.
#include "plugins/clb/clb.h"

#include <gtest/gtest.h>

#include "support/cloud_in_process.h"

namespace skarvel {
namespace {

using testing::CloudAnswer;
using testing::CloudStandIn;
using testing::OJson;

class ClbInProcessTest : public testing::CloudInProcessTest {
 protected:
  cloud::Client Client() const {
    return createClbClient("ap-guangzhou", CloudStandIn::kSecretId, CloudStandIn::kSecretKey);
  }

  static CloudAnswer Status(int status) {
    return CloudAnswer::Ok({{"LoadBalancerSet",
                             {{{"LoadBalancerId", "other"},
                               {"LoadBalancerName", "web"},
                               {"Status", status},
                               {"LoadBalancerVips", {"10.0.0.9", "10.0.0.10"}}}}}});
  }
};

// Queries at once, sleeps 10 seconds after every query that is not ready,
// the last included: at most 30 queries and 300 seconds.
TEST_F(ClbInProcessTest, TheReadinessWaitQueriesAtOnceAndSleepsAfterEachNotReady) {
  const CloudAnswer none = CloudAnswer::Ok({{"LoadBalancerSet", OJson::array()}});
  struct Case {
    std::string name;
    std::vector<CloudAnswer> answers;  // then "not ready"
    std::string error;                 // empty: ready
    size_t queries, sleeps;
  } cases[] = {
      {"ready at once", {Status(1)}, "", 1, 0},
      {"ready at the third", {Status(0), Status(2), Status(1)}, "", 3, 2},
      {"never ready", {}, "wait lb(lb-1) ready timeout", 30, 30},
      {"gone while waiting", {Status(0), none}, "lb(lb-1) not found", 2, 1},
      {"a failed query",
       {CloudAnswer::Fail("InternalError", "x")},
       "[TencentCloudSDKError] Code=InternalError, Message=x, RequestId=req-0000-00000001",
       1,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    cloud_.Queue("clb", "DescribeLoadBalancers", c.answers);
    cloud_.SetDefault("clb", "DescribeLoadBalancers", Status(0));
    const ErrorOr<ClbDetail> ready = waitClbReady(Client(), "lb-1");
    EXPECT_EQ(ready.error().text(), c.error);
    EXPECT_EQ(ready.ok(), c.error.empty());
    if (ready.ok()) {
      // The id asked for, not the one the cloud lists; the first virtual IP.
      EXPECT_EQ(ready->Id, "lb-1");
      EXPECT_EQ(ready->Vip, "10.0.0.9");
      EXPECT_EQ(ready->Name, "web");
      EXPECT_EQ(ready->Status, 1u);
    }
    EXPECT_EQ(cloud_.ParamsOf("clb", "DescribeLoadBalancers"),
              std::vector<OJson>(c.queries, {{"LoadBalancerIds", {"lb-1"}}, {"Offset", 0}, {"Limit", 1}}));
    EXPECT_EQ(slept_, std::vector<std::chrono::nanoseconds>(c.sleeps, Scaled(std::chrono::seconds(10))));
  }
}

}  // namespace
}  // namespace skarvel
