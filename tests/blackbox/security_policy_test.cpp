// The "security-policy" plugin through the real binary against the cloud
// stand-in: the rule sets that create-policies and delete-policies send, byte
// for byte, the group lookup that comes first, and the checks of the list
// texts in their order.
#include <gtest/gtest.h>

#include "support/cloud_blackbox.h"

namespace skarvel::testing {
namespace {

// Checks how the security-policy plugin turns comma-separated list texts into the rule set of one
// cloud request. An input first has its group looked up, then its direction, action and lists
// checked, and then goes out as a single create or delete call. The fixture's constructor installs
// default answers under which the lookup and both rule calls succeed, and a test queues an answer
// on top to make one of them fail. Reset drops those defaults, so GroupExists has to follow it.
class SecurityPolicyBlackBoxTest : public CloudBlackBoxTest {
 protected:
  SecurityPolicyBlackBoxTest() { GroupExists(); }

  // Uses lasting defaults, not queued answers, because a batch looks the group up once per input
  // that has a group id. It also lets both rule calls succeed, so a test needs to script only what
  // should differ.
  void GroupExists() {
    cloud_.SetDefault("vpc", "DescribeSecurityGroups",
                      CloudAnswer::Ok({{"TotalCount", 1}, {"SecurityGroupSet", {{{"SecurityGroupId", "sg-1"}}}}}));
    cloud_.SetDefault("vpc", "CreateSecurityGroupPolicies", CloudAnswer::Ok());
    cloud_.SetDefault("vpc", "DeleteSecurityGroupPolicies", CloudAnswer::Ok());
  }

  // The base holds two CIDR blocks but one protocol and one port, so it yields two rules that
  // share them. An override replaces a whole list text: a case that changes policy_cidr_block may
  // change the number of rules and so the length expected of the other lists.
  static OJson Input(const OJson& fields) {
    OJson input = {{"callbackParameter", "cb"},
                   {"guid", "g-1"},
                   {"provider_params", CloudStandIn::ProviderParams()},
                   {"security_group_id", "sg-1"},
                   {"policy_type", "ingress"},
                   {"policy_cidr_block", "10.0.0.0/8,192.168.0.0/16"},
                   {"policy_protocol", "tcp"},
                   {"policy_port", "22"},
                   {"policy_action", "accept"},
                   {"policy_description", "ssh"}};
    if (!fields.is_null()) input.update(fields);  // {} reads as null
    return input;
  }

  // The rule set of the one rules call of action, as sent.
  OJson SentSet(const std::string& action) const {
    const auto params = cloud_.ParamsOf("vpc", action);
    // ASSERT_EQ needs a function returning void, so a wrong count is recorded here and the next
    // line returns null instead of reading params[0] from an empty list.
    EXPECT_EQ(params.size(), 1u);
    return params.size() == 1 ? params[0]["SecurityGroupPolicySet"] : OJson();
  }
};

TEST_F(SecurityPolicyBlackBoxTest, CreateSendsOneRulePerCidrBlockAtTheHead) {
  const OJson reply = Run("security-policy", "create-policies", {Input({})});
  EXPECT_EQ(reply.dump(),
            R"({"resultCode":"0","resultMessage":"success","results":{"outputs":[{"callbackParameter":"cb",)"
            R"("errorCode":"0","errorMessage":"","guid":"g-1"}]}})");  // never a requestId
  EXPECT_EQ(cloud_.BodiesOf("vpc", "DescribeSecurityGroups"),
            std::vector<std::string>{R"({"SecurityGroupIds":["sg-1"]})"});
  // The blocks set the number of rules: two blocks give two rules, with the single tcp, 22 and
  // accept repeated in both. Both carry PolicyIndex 0, not 0 and 1. The direction becomes the key
  // Ingress, and protocol and action are sent in upper case.
  EXPECT_EQ(cloud_.BodiesOf("vpc", "CreateSecurityGroupPolicies"),
            std::vector<std::string>{
                R"({"SecurityGroupId":"sg-1","SecurityGroupPolicySet":{"Ingress":[)"
                R"({"PolicyIndex":0,"Protocol":"TCP","Port":"22","CidrBlock":"10.0.0.0/8","Action":"ACCEPT",)"
                R"("PolicyDescription":"ssh"},)"
                R"({"PolicyIndex":0,"Protocol":"TCP","Port":"22","CidrBlock":"192.168.0.0/16","Action":"ACCEPT",)"
                R"("PolicyDescription":"ssh"}]}})"});
  EXPECT_TRUE(cloud_.BodiesOf("vpc", "DeleteSecurityGroupPolicies").empty());
}

TEST_F(SecurityPolicyBlackBoxTest, DeleteSendsTheRulesWithoutAnIndex) {
  const OJson out = RunOne("security-policy", "delete-policies",
                           Input({{"policy_type", "Egress"},
                                  {"policy_action", "Drop"},
                                  {"policy_cidr_block", "0.0.0.0/0"},
                                  {"policy_protocol", "udp"},
                                  {"policy_port", "53"},
                                  {"policy_description", ""}}));
  EXPECT_EQ(out["errorCode"], "0") << out.dump();
  // The exact body proves that PolicyIndex is absent, that mixed-case Drop is sent as DROP, and
  // that a blank description still goes out as an empty string.
  EXPECT_EQ(cloud_.BodiesOf("vpc", "DeleteSecurityGroupPolicies"),
            std::vector<std::string>{R"({"SecurityGroupId":"sg-1","SecurityGroupPolicySet":{"Egress":[)"
                                     R"({"Protocol":"UDP","Port":"53","CidrBlock":"0.0.0.0/0","Action":"DROP",)"
                                     R"("PolicyDescription":""}]}})"});
  EXPECT_TRUE(cloud_.BodiesOf("vpc", "CreateSecurityGroupPolicies").empty());
}

// A port belongs to TCP and UDP rules only; items are not trimmed.
TEST_F(SecurityPolicyBlackBoxTest, PortOnlyOnTcpAndUdpRules) {
  struct Case {
    std::string name;
    OJson fields;
    // Three items per rule keep this a JSON array: a braced list made up of pairs that start with
    // a string would be read as an object.
    OJson rules;  // [protocol, port or null, cidr] per rule
  } cases[] = {
      {"one port for a TCP and an ICMP rule",
       {{"policy_cidr_block", "[10.0.0.0/8,10.1.0.0/16]"}, {"policy_protocol", "TCP,ICMP"}, {"policy_port", "80"}},
       {{"TCP", "80", "10.0.0.0/8"}, {"ICMP", nullptr, "10.1.0.0/16"}}},
      {"a port per rule, upper-cased",
       {{"policy_protocol", "udp,tcp"}, {"policy_port", "53,all"}},
       {{"UDP", "53", "10.0.0.0/8"}, {"TCP", "ALL", "192.168.0.0/16"}}},
      {"no port text: fine for ICMP and ALL",
       {{"policy_protocol", "icmp,all"}, {"policy_port", ""}},
       {{"ICMP", nullptr, "10.0.0.0/8"}, {"ALL", nullptr, "192.168.0.0/16"}}},
      {"blanks stay in the items",
       {{"policy_cidr_block", "10.0.0.0/8, 10.2.0.0/16"}, {"policy_port", "22, 23"}},
       {{"TCP", "22", "10.0.0.0/8"}, {"TCP", " 23", " 10.2.0.0/16"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    GroupExists();
    const OJson out = RunOne("security-policy", "create-policies", Input(c.fields));
    EXPECT_EQ(out["errorCode"], "0") << out.dump();
    const OJson sent = SentSet("CreateSecurityGroupPolicies");
    // Must stop the test on a mismatch, since the loop below indexes the sent rules by the
    // expected count.
    ASSERT_EQ(sent["Ingress"].size(), c.rules.size()) << sent.dump();
    for (size_t i = 0; i < c.rules.size(); ++i) {
      const OJson& rule = sent["Ingress"][i];
      EXPECT_EQ(rule["Protocol"], c.rules[i][0]);
      // A rule without a Port key yields null here, which matches the nullptr in the table.
      EXPECT_EQ(rule.value("Port", OJson()), c.rules[i][1]) << rule.dump();
      EXPECT_EQ(rule["CidrBlock"], c.rules[i][2]);
    }
  }
}

// The group lookup first, then direction, action, the CIDR, port and
// protocol lists: the first failure wins and nothing is sent. Every failed
// output still carries its guid and callbackParameter.
TEST_F(SecurityPolicyBlackBoxTest, ChecksInTheirFixedOrder) {
  // The error goes on with the raw list text and the length wanted. For ports "1,2,3" against two
  // blocks, three items are neither one to share nor two to pair, hence expectedLen=2. A blank
  // text leaves nothing between "rawData=" and the comma.
  const std::string list_error = "getArrayFromString not in desire state rawData=";
  // The first four cases also break a field that is checked later, so their errors prove the
  // order: the fourth has three ports and three protocols, and the error quotes the ports.
  struct Case {
    std::string name;
    OJson fields;
    std::string error;
  } cases[] = {
      {"no group id, other fields wrong too", {{"security_group_id", ""}, {"policy_type", "both"}},
       "securityGroup id is empty"},
      {"both directions", {{"policy_type", "both"}, {"policy_action", "maybe"}},
       "BOTH is unknown security policy type"},
      {"unknown action", {{"policy_action", "reject"}, {"policy_port", "1,2,3"}},
       "REJECT is unkown security policy action"},
      {"three ports for two blocks", {{"policy_port", "1,2,3"}, {"policy_protocol", "a,b,c"}},
       list_error + "1,2,3,arraySizeType=fillArrayWithExpectedNum,expectedLen=2"},
      {"three protocols for two blocks", {{"policy_protocol", "tcp,udp,icmp"}},
       list_error + "tcp,udp,icmp,arraySizeType=fillArrayWithExpectedNum,expectedLen=2"},
      {"no protocol", {{"policy_protocol", ""}, {"policy_port", ""}},
       list_error + ",arraySizeType=fillArrayWithExpectedNum,expectedLen=2"},
      {"no port for a UDP rule", {{"policy_protocol", "icmp,udp"}, {"policy_port", ""}},
       list_error + ",arraySizeType=fillArrayWithExpectedNum,expectedLen=2"},
  };
  std::vector<OJson> inputs;
  for (const auto& c : cases) inputs.push_back(Input(c.fields));
  // The same table runs against both actions, which must refuse the same inputs with the same
  // texts.
  for (const std::string action : {"create-policies", "delete-policies"}) {
    SCOPED_TRACE(action);
    cloud_.Reset();
    GroupExists();
    const OJson reply = Run("security-policy", action, inputs);
    ASSERT_EQ(reply["results"]["outputs"].size(), std::size(cases)) << reply.dump();
    for (size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(cases[i].name);
      const OJson& out = reply["results"]["outputs"][i];
      EXPECT_EQ(out["errorCode"], "1");
      EXPECT_EQ(out["errorMessage"], cases[i].error);
      EXPECT_EQ(out["guid"], "g-1");
      EXPECT_EQ(out["callbackParameter"], "cb");
    }
    // Every input fails, and the top-level message is that of the last one.
    EXPECT_EQ(reply["resultMessage"], cases[std::size(cases) - 1].error);
    // Seven inputs make six lookups: the one with a blank group id fails before the cloud is
    // asked.
    EXPECT_EQ(cloud_.CallsOf("vpc", "DescribeSecurityGroups").size(), std::size(cases) - 1);
    EXPECT_TRUE(cloud_.BodiesOf("vpc", "CreateSecurityGroupPolicies").empty());
    EXPECT_TRUE(cloud_.BodiesOf("vpc", "DeleteSecurityGroupPolicies").empty());
  }
}

// The lookup comes before any check of the rule fields.
TEST_F(SecurityPolicyBlackBoxTest, AMissingGroupFailsFirst) {
  struct Case {
    std::string name;
    CloudAnswer lookup;
    std::string error;  // prefix
  } cases[] = {
      {"no group", CloudAnswer::Ok({{"TotalCount", 0}}), "check securityGroupId(sg-1):err=<nil>,len(groups)=0"},
      {"lookup fails", CloudAnswer::Fail("ResourceNotFound", "no group"),
       "check securityGroupId(sg-1):err=[TencentCloudSDKError] Code=ResourceNotFound, Message=no group, RequestId="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    GroupExists();
    // A queued answer is used ahead of the default that GroupExists has just set, so the order of
    // these two calls does not weaken the case.
    cloud_.Queue("vpc", "DescribeSecurityGroups", c.lookup);
    const OJson out = RunOne("security-policy", "create-policies", Input({{"policy_type", "both"}}));
    EXPECT_EQ(out["errorCode"], "1");
    const std::string message = out["errorMessage"];
    EXPECT_EQ(message.rfind(c.error, 0), 0u) << message;
    // Searched for separately because it follows the request id, which the prefix leaves open.
    EXPECT_NE(message.find(",len(groups)=0"), std::string::npos) << message;
    EXPECT_TRUE(cloud_.BodiesOf("vpc", "CreateSecurityGroupPolicies").empty());
  }
}

TEST_F(SecurityPolicyBlackBoxTest, TheCloudDecidesTheResult) {
  // No CIDR block: no rules, and the call is still sent.
  cloud_.Queue("vpc", "DeleteSecurityGroupPolicies", CloudAnswer::Fail("InvalidParameter", "empty set"));
  // With no blocks the expected length is zero, so blank protocol and port texts pass, though two
  // blocks would reject a blank protocol.
  const OJson out = RunOne("security-policy", "delete-policies",
                           Input({{"policy_cidr_block", ""}, {"policy_protocol", ""}, {"policy_port", ""}}));
  // Without rules the direction key is left out as well: the set is {} and not an empty Ingress
  // list.
  EXPECT_EQ(cloud_.BodiesOf("vpc", "DeleteSecurityGroupPolicies"),
            std::vector<std::string>{R"({"SecurityGroupId":"sg-1","SecurityGroupPolicySet":{}})"});
  // The request id ends in 2 because the group lookup was the first cloud call and the delete the
  // second.
  EXPECT_EQ(out["errorMessage"],
            "[TencentCloudSDKError] Code=InvalidParameter, Message=empty set, RequestId=req-0000-00000002");

  // location and api_secret replace provider_params for every call.
  cloud_.Reset();
  GroupExists();
  const OJson joined = RunOne("security-policy", "create-policies",
                              Input({{"provider_params", "Region=ap-nowhere"},
                                     {"location", "Region=ap-shanghai"},
                                     {"api_secret", CloudStandIn::ApiSecret()}}));
  EXPECT_EQ(joined["errorCode"], "0") << joined.dump();
  // The lookup and the create make two calls. The count is asserted first because the region loop
  // would pass on an empty list.
  ASSERT_EQ(cloud_.Calls().size(), 2u);
  for (const auto& call : cloud_.Calls()) EXPECT_EQ(call.region, "ap-shanghai");
  EXPECT_EQ(service_->ReadLog().find(CloudStandIn::kSecretKey), std::string::npos);
}

TEST_F(SecurityPolicyBlackBoxTest, UnknownAction) {
  // The name create is valid for the security-group plugin but unknown here, and it is refused
  // even though there are no inputs to process.
  const HttpReply reply = service_->Call("security-policy", "create", R"({"inputs":[]})");
  EXPECT_EQ(OJson::parse(reply.body)["resultMessage"], "SecurityPolicy,action[create] not found");
}

}  // namespace
}  // namespace skarvel::testing
