// The rule operations that the business plugin builds on, in-process against
// the cloud stand-in: reading a group's rules (no joining, no not-found
// convention, an answer without a rule set is an error) and the rule set that
// a batch becomes. The plugin's actions are in the black-box tests.
#include "plugins/security_policy/security_policy.h"

#include <gtest/gtest.h>

#include "support/cloud_in_process.h"

namespace skarvel {
namespace {

using testing::CloudAnswer;
using testing::CloudStandIn;
using testing::OJson;

using SecurityPolicyOpsTest = testing::CloudInProcessTest;

TEST_F(SecurityPolicyOpsTest, QuerySecurityGroupPoliciesGivesTheCloudsRules) {
  const OJson rule = {{"PolicyIndex", 0}, {"Protocol", "TCP"}, {"Port", "22"}, {"CidrBlock", "10.0.0.0/8"},
                      {"Action", "ACCEPT"}, {"SecurityGroupId", "sg-1"}, {"ModifyTime", "2020-01-01 00:00:00"}};
  cloud_.Queue("vpc", "DescribeSecurityGroupPolicies",
               CloudAnswer::Ok({{"SecurityGroupPolicySet",
                                 {{"Version", "7"}, {"Egress", {rule}}, {"Ingress", {rule, rule, rule}}}}}));
  // The provider parameters text is used as given.
  const auto set = QuerySecurityGroupPolicies(CloudStandIn::ProviderParams("ap-beijing"), "sg-1");
  ASSERT_TRUE(set.ok()) << set.error().text();
  EXPECT_EQ(set->Version, "7");
  EXPECT_EQ(set->Egress.size(), 1u);
  ASSERT_EQ(set->Ingress.size(), 3u);
  EXPECT_EQ(set->Ingress[0].Port, "22");
  ASSERT_EQ(cloud_.Calls().size(), 1u);
  EXPECT_EQ(cloud_.Calls()[0].body, R"({"SecurityGroupId":"sg-1"})");
  EXPECT_EQ(cloud_.Calls()[0].region, "ap-beijing");

  // An empty group: a set with no rules, not an error.
  cloud_.Queue("vpc", "DescribeSecurityGroupPolicies", CloudAnswer::Ok({{"SecurityGroupPolicySet", OJson::object()}}));
  const auto empty = QuerySecurityGroupPolicies(CloudStandIn::ProviderParams(), "sg-1");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->Ingress.empty());
  EXPECT_TRUE(empty->Egress.empty());
}

TEST_F(SecurityPolicyOpsTest, QuerySecurityGroupPoliciesFailures) {
  struct Case {
    std::string name;
    CloudAnswer answer;
    std::string want;
  } cases[] = {
      {"no rule set in the answer", CloudAnswer::Ok(), "securityGroup(sg-1) descirbe policies get null pointer"},
      {"a null rule set", CloudAnswer::Ok({{"SecurityGroupPolicySet", nullptr}}),
       "securityGroup(sg-1) descirbe policies get null pointer"},
      {"ResourceNotFound passes unchanged", CloudAnswer::Fail("ResourceNotFound", "no group"),
       "[TencentCloudSDKError] Code=ResourceNotFound, Message=no group, RequestId=req-0000-00000001"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    cloud_.Queue("vpc", "DescribeSecurityGroupPolicies", c.answer);
    const auto set = QuerySecurityGroupPolicies(CloudStandIn::ProviderParams(), "sg-1");
    EXPECT_FALSE(set.ok());
    EXPECT_EQ(set.error().text(), c.want);
  }
}

TEST(NewSecurityPolicySet, TheRulesGoUnderTheirDirectionOnly) {
  const std::vector<cloud::vpc::SecurityGroupPolicy> rules(2, {.Protocol = "ICMP"});
  struct Case {
    std::string direction;
    size_t egress, ingress;
  } cases[] = {{"EGRESS", 2, 0}, {"ingress", 0, 2}, {"Ingress", 0, 2}, {"both", 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.direction);
    const auto set = newSecurityPolicySet(c.direction, rules);
    EXPECT_EQ(set.Egress.size(), c.egress);
    EXPECT_EQ(set.Ingress.size(), c.ingress);
    EXPECT_FALSE(set.Version.has_value());
  }
}

}  // namespace
}  // namespace skarvel
