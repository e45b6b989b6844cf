// The "security-group" plugin through the real binary against the cloud
// stand-in: what create and terminate send, when they reuse or skip, their
// checks in order, and a cloud error at each call.
#include <gtest/gtest.h>

#include "support/cloud_blackbox.h"

namespace skarvel::testing {
namespace {

class SecurityGroupBlackBoxTest : public CloudBlackBoxTest {
 protected:
  // The given fields replace or extend the base input, so a case can blank a field with "" but
  // cannot remove one. The base has no id, location or api_secret: create makes no lookup unless a
  // test adds an id, and blanking provider_params leaves no source for the region or the keys.
  static OJson Input(const OJson& fields) {
    OJson input = {{"callbackParameter", "cb"},
                   {"guid", "g-1"},
                   {"provider_params", CloudStandIn::ProviderParams()},
                   {"name", "web"},
                   {"description", "for web"}};
    // update throws on a null argument, so a call such as Input({}) must skip it.
    if (!fields.is_null()) input.update(fields);  // {} reads as null
    return input;
  }

  // The n entries share one id, so Groups(2) provokes the "more than 1" error by number alone.
  static CloudAnswer Groups(int n) {
    // Starting from an explicit array makes Groups(0) answer with [] instead of null.
    OJson set = OJson::array();
    for (int i = 0; i < n; ++i) set.push_back({{"SecurityGroupId", "sg-1"}});
    return CloudAnswer::Ok({{"TotalCount", n}, {"SecurityGroupSet", set}});
  }
};

TEST_F(SecurityGroupBlackBoxTest, CreateMakesAnEmptyGroup) {
  cloud_.Queue("vpc", "CreateSecurityGroup",
               CloudAnswer::Ok({{"SecurityGroup", {{"SecurityGroupId", "sg-new"}}}, {"RequestId", "req-c"}}));
  const OJson reply = Run("security-group", "create", {Input({})});
  // Comparing the whole text also fixes the order of the keys and rules out extra ones: the
  // cloud's req-c shows up in the log but not in the answer.
  EXPECT_EQ(reply.dump(),
            R"({"resultCode":"0","resultMessage":"success","results":{"outputs":[{"callbackParameter":"cb",)"
            R"("errorCode":"0","errorMessage":"","guid":"g-1","id":"sg-new"}]}})");
  EXPECT_EQ(cloud_.BodiesOf("vpc", "CreateSecurityGroup"),
            std::vector<std::string>{R"({"GroupName":"web","GroupDescription":"for web"})"});
  EXPECT_EQ(cloud_.Calls().size(), 1u);  // no lookup without an id, no rules, no wait

  const std::string log = service_->ReadLog();
  EXPECT_NE(log.find("create SecurityGroup's request has been submitted, SecurityGroupId is [sg-new], "
                     "RequestID is [req-c]"),
            std::string::npos);
  // Finding this line and the one before proves that the log was written and read, which gives the
  // search for the secret key below its meaning.
  EXPECT_NE(log.find("all securityGroups = "), std::string::npos);
  EXPECT_EQ(log.find(CloudStandIn::kSecretKey), std::string::npos);
}

// An id on create triggers a lookup, and its result picks the path: one group is reused, none or
// ResourceNotFound leads to a new group, and two groups or another error end the input without a
// create call.
TEST_F(SecurityGroupBlackBoxTest, CreateWithAnIdReusesOnlyExactlyOneGroup) {
  struct Case {
    std::string name;
    CloudAnswer lookup;
    std::string id;     // the output's id
    std::string error;  // prefix; empty: success
  } cases[] = {
      {"one group: reused", Groups(1), "sg-1", ""},
      {"no group: a new one", Groups(0), "sg-new", ""},
      {"ResourceNotFound: a new one", CloudAnswer::Fail("ResourceNotFound", "no such group"), "sg-new", ""},
      {"two groups", Groups(2), "", "query security group id=sg-1 info find more than 1"},
      {"lookup fails", CloudAnswer::Fail("InternalError", "busy"), "",
       "[TencentCloudSDKError] Code=InternalError, Message=busy, RequestId="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    cloud_.Queue("vpc", "DescribeSecurityGroups", c.lookup);
    // Queued even for cases that must not create, so that a wrong create would succeed and be
    // caught by the call count below.
    cloud_.Queue("vpc", "CreateSecurityGroup", CloudAnswer::Ok({{"SecurityGroup", {{"SecurityGroupId", "sg-new"}}}}));
    const OJson out = RunOne("security-group", "create", Input({{"id", "sg-1"}}));
    EXPECT_EQ(cloud_.BodiesOf("vpc", "DescribeSecurityGroups"),
              std::vector<std::string>{R"({"SecurityGroupIds":["sg-1"]})"});
    // The expected id doubles as a flag: sg-new comes only from the create answer, so it demands
    // exactly one create call.
    EXPECT_EQ(cloud_.BodiesOf("vpc", "CreateSecurityGroup").size(), c.id == "sg-new" ? 1u : 0u);
    EXPECT_EQ(out.value("id", ""), c.id);
    EXPECT_EQ(out["errorCode"], c.error.empty() ? "0" : "1");
    // rfind from position 0 matches at the start of the text only, which leaves the request id at
    // the end open. An empty prefix matches any message, so success rests on errorCode.
    EXPECT_EQ(out["errorMessage"].get<std::string>().rfind(c.error, 0), 0u) << out.dump();
  }
  EXPECT_NE(service_->ReadLog().find("querySecurityGroupsInfo the securityGroup[sg-1] is exist"), std::string::npos);
}

TEST_F(SecurityGroupBlackBoxTest, ChecksInOrderBeforeAnyCall) {
  // Several cases break two fields at once, and the error shows which check runs first: with name
  // and guid both blank, create reports the name. Blank provider_params without a location fails
  // on the location before api_secret is looked at.
  struct Case {
    std::string action;
    OJson fields;
    std::string error;
  } cases[] = {
      {"create", {{"name", ""}, {"guid", ""}}, "Name is empty"},
      {"create", {{"provider_params", ""}}, "Location is empty"},
      {"create", {{"provider_params", ""}, {"location", "Region=ap-guangzhou"}}, "API_secret is empty"},
      // With provider parameters the location and api_secret checks pass.
      {"create", {{"guid", ""}}, "Guid is empty"},
      {"create", {{"description", ""}}, "Description is empty"},
      {"terminate", {{"guid", ""}, {"id", ""}}, "Guid is empty"},
      {"terminate", {{"id", ""}, {"provider_params", ""}}, "Id is empty"},
      {"terminate", {{"id", "sg-1"}, {"provider_params", ""}}, "Location is empty"},
      {"terminate", {{"id", "sg-1"}, {"provider_params", ""}, {"location", "x"}}, "API_secret is empty"},
  };
  std::vector<OJson> create, terminate;
  // Inputs are batched into one request per action, which also shows that a failed input does not
  // stop those after it.
  for (const auto& c : cases) (c.action == "create" ? create : terminate).push_back(Input(c.fields));
  const OJson created = Run("security-group", "create", create);
  const OJson terminated = Run("security-group", "terminate", terminate);
  // Outputs come back in input order, so each action needs its own counter while the loop walks
  // the mixed table.
  size_t ci = 0, ti = 0;
  for (const auto& c : cases) {
    const OJson& out = c.action == "create" ? created["results"]["outputs"][ci++] : terminated["results"]["outputs"][ti++];
    SCOPED_TRACE(out.dump());
    EXPECT_EQ(out["errorCode"], "1");
    EXPECT_EQ(out["errorMessage"], c.error);
  }
  // All five create inputs fail, and the top-level message is the fifth one's, not the first's.
  EXPECT_EQ(created["resultMessage"], "Description is empty");
  EXPECT_TRUE(cloud_.Calls().empty());
  EXPECT_NE(service_->ReadLog().find("checkTerminateSecurityGroupParams meet error=Guid is empty"), std::string::npos);
}

TEST_F(SecurityGroupBlackBoxTest, LocationAndSecretReplaceProviderParams) {
  cloud_.SetDefault("vpc", "CreateSecurityGroup", CloudAnswer::Ok({{"SecurityGroup", {{"SecurityGroupId", "sg-n"}}}}));
  const std::string secret = std::string("SecretID=") + CloudStandIn::kSecretId + ";SecretKey=" + CloudStandIn::kSecretKey;
  // provider_params names another region and other keys, so ap-shanghai in the recorded call can
  // come only from location.
  const OJson out = RunOne("security-group", "create",
                           Input({{"provider_params", "Region=ap-nowhere;SecretID=x;SecretKey=y"},
                                  {"location", "Region=ap-shanghai"},
                                  {"api_secret", secret}}));
  EXPECT_EQ(out["errorCode"], "0") << out.dump();
  ASSERT_EQ(cloud_.Calls().size(), 1u);
  EXPECT_EQ(cloud_.Calls()[0].region, "ap-shanghai");
}

TEST_F(SecurityGroupBlackBoxTest, CreateFailsWithTheCloudErrorUnchanged) {
  cloud_.Queue("vpc", "CreateSecurityGroup", CloudAnswer::Fail("LimitExceeded", "too many groups"));
  const OJson out = RunOne("security-group", "create", Input({}));
  EXPECT_EQ(out["errorMessage"],
            "[TencentCloudSDKError] Code=LimitExceeded, Message=too many groups, RequestId=req-0000-00000001");
  // A failed create leaves the id key out altogether, while terminate returns the id even on
  // failure.
  EXPECT_FALSE(out.contains("id"));
  EXPECT_NE(service_->ReadLog().find("CreateSecurityGroup meet error=[TencentCloudSDKError] Code=LimitExceeded"),
            std::string::npos);
}

TEST_F(SecurityGroupBlackBoxTest, TerminateDeletesWhatExistsAndSkipsWhatIsGone) {
  struct Case {
    std::string name;
    CloudAnswer lookup;
    CloudAnswer deleted;
    // True when a delete request must go out, whether or not it succeeds: the "delete fails" case
    // has it set too.
    bool deletes;
    std::string error;  // prefix; empty: success
  } cases[] = {
      {"found: deleted", Groups(1), CloudAnswer::Ok({{"RequestId", "req-d"}}), true, ""},
      {"empty answer: already gone", Groups(0), CloudAnswer::Ok(), false, ""},
      {"ResourceNotFound: already gone", CloudAnswer::Fail("ResourceNotFound", "x"), CloudAnswer::Ok(), false, ""},
      {"two groups", Groups(2), CloudAnswer::Ok(), false, "query security group id=sg-1 info find more than 1"},
      {"lookup fails", CloudAnswer::Fail("InternalError", "busy"), CloudAnswer::Ok(), false,
       "[TencentCloudSDKError] Code=InternalError, Message=busy"},
      {"delete fails", Groups(1), CloudAnswer::Fail("ResourceInUse", "bound"), true,
       "[TencentCloudSDKError] Code=ResourceInUse, Message=bound"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    cloud_.Queue("vpc", "DescribeSecurityGroups", c.lookup);
    cloud_.Queue("vpc", "DeleteSecurityGroup", c.deleted);
    const OJson out = RunOne("security-group", "terminate", Input({{"id", "sg-1"}}));
    // The empty list for the other cases proves that no delete was sent, be it because the group
    // is gone or because the lookup failed.
    EXPECT_EQ(cloud_.BodiesOf("vpc", "DeleteSecurityGroup"),
              c.deletes ? std::vector<std::string>{R"({"SecurityGroupId":"sg-1"})"} : std::vector<std::string>{});
    EXPECT_EQ(out["id"], "sg-1");  // on every way out
    EXPECT_EQ(out["guid"], "g-1");
    EXPECT_FALSE(out.contains("request_id"));
    EXPECT_EQ(out["errorCode"], c.error.empty() ? "0" : "1");
    EXPECT_EQ(out["errorMessage"].get<std::string>().rfind(c.error, 0), 0u) << out.dump();
  }
  const std::string log = service_->ReadLog();
  // The request id req-d ties this line to the first case, the one whose delete succeeds.
  EXPECT_NE(log.find("Terminate SecurityGroup[sg-1] has been submitted in Qcloud, RequestID is [req-d]"),
            std::string::npos);
  EXPECT_NE(log.find("querySecurityGroupsInfo the securityGroup[sg-1] is not exist"), std::string::npos);
  EXPECT_NE(log.find("resource not found: error="), std::string::npos);
  EXPECT_NE(log.find("DeleteSecurityGroup meet error="), std::string::npos);
  EXPECT_NE(log.find("all securityGroups = "), std::string::npos);
}

TEST_F(SecurityGroupBlackBoxTest, UnknownActionAndEmptyDocument) {
  const HttpReply reply = service_->Call("security-group", "update", R"({"inputs":[]})");
  EXPECT_EQ(OJson::parse(reply.body)["resultMessage"], "SecurityGroupPlugin,action[update] not found");
  // Without inputs the result is a success whose results object has no outputs key, not an empty
  // outputs array.
  EXPECT_EQ(Run("security-group", "create", {}).dump(), R"({"resultCode":"0","resultMessage":"success","results":{}})");
}

}  // namespace
}  // namespace skarvel::testing
