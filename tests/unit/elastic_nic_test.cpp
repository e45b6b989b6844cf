// The interface state wait in-process against the cloud stand-in, with its
// sleeps recorded: how many queries it sends and how long it pauses between
// them, when it ends, and that it gives up at its limit. The actions
// themselves are in the black-box tests.
#include "plugins/elastic_nic/elastic_nic.h"

#include <gtest/gtest.h>

#include "support/cloud_in_process.h"

namespace skarvel {
namespace {

using testing::CloudAnswer;
using testing::CloudStandIn;
using testing::OJson;

class ElasticNicWaitTest : public testing::CloudInProcessTest {
 protected:
  static cloud::Client Client() {
    return cloud::Client(cloud::kVpc, "ap-guangzhou", CloudStandIn::kSecretId, CloudStandIn::kSecretKey);
  }
  static CloudAnswer Nics(std::vector<std::string> states) {
    OJson set = OJson::array();
    for (const auto& state : states) set.push_back({{"NetworkInterfaceId", "eni-1"}, {"State", state}});
    return CloudAnswer::Ok({{"NetworkInterfaceSet", set}});
  }
};

TEST_F(ElasticNicWaitTest, QueriesAtOnceThenAfterEveryPauseUpToTheLimit) {
  const auto five = Scaled(std::chrono::seconds(5));
  struct Case {
    std::string name;
    bool exist;
    std::string state;
    std::vector<CloudAnswer> queue;  // then the default
    CloudAnswer fallback;
    std::string want;  // empty: success
    size_t queries;
  } cases[] = {
      {"available at once", true, "AVAILABLE", {}, Nics({"AVAILABLE"}), "", 1},
      {"absent and attaching keep it going", true, "AVAILABLE", {Nics({}), Nics({"ATTACHING"})}, Nics({"AVAILABLE"}),
       "", 3},
      {"state compared exactly", true, "AVAILABLE", {}, Nics({"available"}),
       "wait elastic nic eni-1 to be AVAILABLE timeout", 60},
      {"an interface that disappears is waited for, up to the limit", true, "AVAILABLE", {Nics({"DETACHING"})},
       Nics({}), "wait elastic nic eni-1 to be AVAILABLE timeout", 60},
      {"existence alone", true, "", {Nics({})}, Nics({"PENDING"}), "", 2},
      {"absence alone", false, "", {Nics({"DELETING"})}, Nics({}), "", 2},
      {"absence never comes", false, "", {}, Nics({"DELETING"}), "wait elastic nic eni-1 to be gone timeout", 60},
      {"a failed query ends it", true, "AVAILABLE", {Nics({"ATTACHING"})}, CloudAnswer::Fail("InternalError", "busy"),
       "[TencentCloudSDKError] Code=InternalError, Message=busy, RequestId=req-0000-00000002", 2},
      {"ResourceNotFound is a failure here", true, "AVAILABLE", {}, CloudAnswer::Fail("ResourceNotFound", "gone"),
       "[TencentCloudSDKError] Code=ResourceNotFound, Message=gone, RequestId=req-0000-00000001", 1},
      {"two interfaces end it", true, "AVAILABLE", {}, Nics({"AVAILABLE", "AVAILABLE"}),
       "more than one nic has been returned", 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    cloud_.Queue("vpc", "DescribeNetworkInterfaces", c.queue);
    cloud_.SetDefault("vpc", "DescribeNetworkInterfaces", c.fallback);
    const Error err = checkElasticNicState(Client(), "eni-1", c.exist, c.state);
    EXPECT_EQ(err.text(), c.want);
    EXPECT_EQ(err.failed(), !c.want.empty());
    EXPECT_EQ(cloud_.BodiesOf("vpc", "DescribeNetworkInterfaces"),
              std::vector<std::string>(c.queries, R"({"NetworkInterfaceIds":["eni-1"]})"));
    // No pause before the first query, none after the last.
    EXPECT_EQ(slept_, std::vector<std::chrono::nanoseconds>(c.queries - 1, five));
  }
}

}  // namespace
}  // namespace skarvel
