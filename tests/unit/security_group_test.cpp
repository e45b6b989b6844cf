// The security-group operations that other plugins build on, in-process
// against the cloud stand-in: their exact contracts (what they send, that they
// neither join nor reuse, and that they take no cloud answer as "not found").
#include "plugins/security_group/security_group.h"

#include <gtest/gtest.h>

#include "support/cloud_in_process.h"

namespace skarvel {
namespace {

using testing::CloudAnswer;
using testing::CloudStandIn;
using testing::OJson;

class SecurityGroupOpsTest : public testing::CloudInProcessTest {
 protected:
  static CloudAnswer Groups(std::vector<std::string> ids) {
    OJson set = OJson::array();
    for (const auto& id : ids) set.push_back({{"SecurityGroupId", id}, {"SecurityGroupName", "name-" + id}});
    return CloudAnswer::Ok({{"SecurityGroupSet", set}});
  }
};

TEST_F(SecurityGroupOpsTest, QuerySecurityGroupsSendsTheIdsAsGiven) {
  cloud_.Queue("vpc", "DescribeSecurityGroups", Groups({"sg-2", "sg-1"}));
  const auto groups = QuerySecurityGroups(CloudStandIn::ProviderParams("ap-beijing"), {"sg-1", "sg-2"});
  ASSERT_TRUE(groups.ok()) << groups.error().text();
  ASSERT_EQ(groups->size(), 2u);  // in the cloud's order
  EXPECT_EQ((*groups)[0].SecurityGroupId, "sg-2");
  EXPECT_EQ((*groups)[0].SecurityGroupName, "name-sg-2");
  EXPECT_EQ(cloud_.Calls()[0].region, "ap-beijing");

  // No ids: no SecurityGroupIds, whatever the cloud lists.
  cloud_.Queue("vpc", "DescribeSecurityGroups", Groups({"sg-9"}));
  EXPECT_EQ(QuerySecurityGroups(CloudStandIn::ProviderParams(), {})->size(), 1u);
  EXPECT_EQ(cloud_.BodiesOf("vpc", "DescribeSecurityGroups"),
            (std::vector<std::string>{R"({"SecurityGroupIds":["sg-1","sg-2"]})", "{}"}));

  // No not-found convention: the error passes unchanged.
  cloud_.Queue("vpc", "DescribeSecurityGroups", CloudAnswer::Fail("ResourceNotFound", "no group"));
  const auto not_found = QuerySecurityGroups(CloudStandIn::ProviderParams(), {"sg-x"});
  ASSERT_FALSE(not_found.ok());
  EXPECT_EQ(not_found.error().text(),
            "[TencentCloudSDKError] Code=ResourceNotFound, Message=no group, RequestId=req-0000-00000003");
}

TEST_F(SecurityGroupOpsTest, CreateSecurityGroupAlwaysCreates) {
  cloud_.SetDefault("vpc", "CreateSecurityGroup", CloudAnswer::Ok({{"SecurityGroup", {{"SecurityGroupId", "sg-n"}}}}));
  for (int i = 0; i < 2; ++i) {
    const auto id = CreateSecurityGroup(CloudStandIn::ProviderParams(), "auto-1", i == 0 ? "" : "automation created");
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(*id, "sg-n");
  }
  EXPECT_EQ(cloud_.BodiesOf("vpc", "CreateSecurityGroup"),
            (std::vector<std::string>{R"({"GroupName":"auto-1","GroupDescription":""})",
                                      R"({"GroupName":"auto-1","GroupDescription":"automation created"})"}));
  EXPECT_EQ(cloud_.Calls().size(), 2u);  // no lookup of the name

  cloud_.Queue("vpc", "CreateSecurityGroup", CloudAnswer::Fail("LimitExceeded", "quota"));
  const auto failed = CreateSecurityGroup(CloudStandIn::ProviderParams(), "auto-2", "");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text().rfind("[TencentCloudSDKError] Code=LimitExceeded, Message=quota", 0), 0u);
}

}  // namespace
}  // namespace skarvel
