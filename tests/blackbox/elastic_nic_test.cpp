// The "elastic-nic" plugin through the real binary against the cloud
// stand-in: what each action sends, byte for byte, when create reuses and
// terminate skips or refuses, the checks in order, and the state wait after
// attach and detach with its exact number of queries.
#include <gtest/gtest.h>

#include "support/cloud_blackbox.h"

namespace skarvel::testing {
namespace {

class ElasticNicBlackBoxTest : public CloudBlackBoxTest {
 protected:
  // The defaults satisfy the checks of all four actions, so a case names only what it changes.
  // update() overwrites or adds keys but cannot remove one, which is why the cases for missing
  // values pass "" instead of leaving the field out.
  static OJson Input(const OJson& fields) {
    OJson input = {{"callbackParameter", "cb"},
                   {"guid", "g-1"},
                   {"provider_params", CloudStandIn::ProviderParams()},
                   {"name", "nic"},
                   {"vpc_id", "vpc-1"},
                   {"subnet_id", "subnet-1"},
                   {"instance_id", "ins-1"},
                   {"id", "eni-1"}};
    if (!fields.is_null()) input.update(fields);  // {} reads as null
    return input;
  }

  // The id is fixed to the one in Input's defaults, so an interface built here is the one the
  // action asked about. Addresses and groups default to empty for the cases that are only about
  // the state.
  static OJson Nic(const std::string& state, OJson ips = OJson::array(), OJson groups = OJson::array()) {
    return {{"NetworkInterfaceId", "eni-1"},
            {"State", state},
            {"PrivateIpAddressSet", std::move(ips)},
            {"GroupSet", std::move(groups)}};
  }
  static CloudAnswer Nics(std::vector<OJson> set) {
    // Read before set is moved from, so that TotalCount does not depend on a moved-from vector.
    const auto n = set.size();
    return CloudAnswer::Ok({{"TotalCount", n}, {"NetworkInterfaceSet", std::move(set)}});
  }

  std::vector<std::string> Bodies(const std::string& action) const { return cloud_.BodiesOf("vpc", action); }
};

// Existence lookup, state query and wait all send this same body, so the tests can tell them apart
// only by their order and number.
const char* const kDescribeEni = R"({"NetworkInterfaceIds":["eni-1"]})";

// The input also sets a description and a private address, and the exact body below shows that
// neither is passed on.
TEST_F(ElasticNicBlackBoxTest, CreateSendsOnlyNameNetworkAndGroups) {
  cloud_.Queue("vpc", "CreateNetworkInterface",
               CloudAnswer::Ok({{"NetworkInterface",
                                 {{"NetworkInterfaceId", "eni-new"},
                                  {"PrivateIpAddressSet",
                                   {{{"PrivateIpAddress", "10.0.0.5"}, {"Primary", true}},
                                    {{"PrivateIpAddress", "10.0.0.6"}}}},
                                  {"GroupSet", {"sg-2", "sg-1"}}}},
                                {"RequestId", "req-c"}}));
  const OJson reply = Run("elastic-nic", "create",
                          {Input({{"id", ""},
                                  {"description", "never sent"},
                                  {"private_ip_addr", {"10.0.0.9"}},
                                  {"security_group_id", {"sg-1", "sg-2"}}})});
  EXPECT_EQ(reply.dump(),
            R"({"resultCode":"0","resultMessage":"success","results":{"outputs":[{"callbackParameter":"cb",)"
            R"("errorCode":"0","errorMessage":"","request_id":"req-c","guid":"g-1","id":"eni-new",)"
            R"("private_ip":"10.0.0.5","attach_group_list":["sg-2","sg-1"]}]}})");
  EXPECT_EQ(Bodies("CreateNetworkInterface"),
            std::vector<std::string>{R"({"VpcId":"vpc-1","SubnetId":"subnet-1","NetworkInterfaceName":"nic",)"
                                     R"("SecurityGroupIds":["sg-1","sg-2"]})"});
  EXPECT_EQ(cloud_.Calls().size(), 1u);  // no lookup without an id, no wait

  // No groups: no SecurityGroupIds; an interface without addresses.
  cloud_.Reset();
  cloud_.Queue("vpc", "CreateNetworkInterface",
               CloudAnswer::Ok({{"NetworkInterface", {{"NetworkInterfaceId", "eni-2"}}}}));
  const OJson out = RunOne("elastic-nic", "create", Input({{"id", ""}, {"security_group_id", OJson::array()}}));
  EXPECT_EQ(Bodies("CreateNetworkInterface"),
            std::vector<std::string>{R"({"VpcId":"vpc-1","SubnetId":"subnet-1","NetworkInterfaceName":"nic"})"});
  EXPECT_EQ(out["id"], "eni-2");
  // The answer has neither PrivateIpAddressSet nor GroupSet, and the output then leaves both keys
  // out instead of giving empty values.
  EXPECT_FALSE(out.contains("private_ip"));
  EXPECT_FALSE(out.contains("attach_group_list"));

  const std::string log = service_->ReadLog();
  EXPECT_NE(log.find("all elasticNics = "), std::string::npos);
  EXPECT_NE(log.find(" are created"), std::string::npos);
  EXPECT_EQ(log.find(CloudStandIn::kSecretKey), std::string::npos);
}

// The lookup decides how create goes on. Exactly one interface is returned as it is; an empty list
// or a ResourceNotFound code, here with a suffix after the dot, leads to a new one; two interfaces
// or another error end the action before anything is created.
TEST_F(ElasticNicBlackBoxTest, CreateWithAnIdReusesExactlyOneInterface) {
  struct Case {
    std::string name;
    CloudAnswer lookup;
    std::string id;     // the output's; empty: none
    std::string error;  // prefix; empty: success
  } cases[] = {
      {"one interface: reused",
       Nics({Nic("AVAILABLE", {{{"PrivateIpAddress", "10.0.0.7"}}, {{"PrivateIpAddress", "10.0.0.8"}}}, {"sg-9"})}),
       "eni-1", ""},
      {"no interface: a new one", Nics({}), "eni-new", ""},
      {"ResourceNotFound: a new one", CloudAnswer::Fail("ResourceNotFound.NetworkInterface", "gone"), "eni-new", ""},
      {"two interfaces", Nics({Nic("AVAILABLE"), Nic("AVAILABLE")}), "",
       "query elastic nic id=eni-1 info find more than 1"},
      {"lookup fails", CloudAnswer::Fail("InternalError", "busy"), "",
       "[TencentCloudSDKError] Code=InternalError, Message=busy, RequestId="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    cloud_.Queue("vpc", "DescribeNetworkInterfaces", c.lookup);
    // Queued for every row, so a creation that should not happen would succeed and be seen in the
    // count, the id and the request_id.
    cloud_.Queue("vpc", "CreateNetworkInterface",
                 CloudAnswer::Ok({{"NetworkInterface", {{"NetworkInterfaceId", "eni-new"}}}, {"RequestId", "req-c"}}));
    const OJson out = RunOne("elastic-nic", "create", Input({}));
    EXPECT_EQ(Bodies("DescribeNetworkInterfaces"), std::vector<std::string>{kDescribeEni});
    EXPECT_EQ(Bodies("CreateNetworkInterface").size(), c.id == "eni-new" ? 1u : 0u);
    // value() turns a missing key into "", which lets one table field cover both a given id and no
    // id at all.
    EXPECT_EQ(out.value("id", ""), c.id);
    // The request id belongs to the create call, so a reused interface is reported without one.
    EXPECT_EQ(out.value("request_id", ""), c.id == "eni-new" ? "req-c" : "");
    EXPECT_EQ(out["errorCode"], c.error.empty() ? "0" : "1");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // An empty prefix matches whatever the message is, which leaves success to the errorCode check
    // above.
    EXPECT_EQ(out["errorMessage"].get<std::string>().rfind(c.error, 0), 0u) << out.dump();
    if (c.id == "eni-1") {
      // Neither address in this answer is marked as primary, and the first of the list is the one
      // reported.
      EXPECT_EQ(out["private_ip"], "10.0.0.7");
      EXPECT_EQ(out["attach_group_list"], OJson({"sg-9"}));
    }
  }
  // The not-found answer does not make the output an error, but its text still has to reach the
  // log.
  EXPECT_NE(service_->ReadLog().find("resource not found: error=[TencentCloudSDKError] Code=ResourceNotFound"),
            std::string::npos);
}

// An answer without the new interface's id must not pass for a success.
TEST_F(ElasticNicBlackBoxTest, CreateAnswerWithoutAnInterfaceFails) {
  cloud_.Queue("vpc", "CreateNetworkInterface", CloudAnswer::Ok({{"RequestId", "req-c"}}));
  const OJson out = RunOne("elastic-nic", "create", Input({{"id", ""}}));
  // The request id appears twice, within the message and as its own field, so the call can be
  // traced although no interface id came back. The output has no "id" key.
  EXPECT_EQ(out.dump(),
            R"({"callbackParameter":"cb","errorCode":"1","errorMessage":"failed to create elastic nic, the answer )"
            R"(holds no NetworkInterfaceId, RequestId=req-c","request_id":"req-c","guid":"g-1"})");
}

TEST_F(ElasticNicBlackBoxTest, CreateFailsWithTheCloudErrorUnchanged) {
  cloud_.Queue("vpc", "CreateNetworkInterface", CloudAnswer::Fail("InvalidParameterValue", "bad subnet"));
  const OJson out = RunOne("elastic-nic", "create", Input({{"id", ""}}));
  // The output gets the cloud's text with nothing in front, compared in full down to the request
  // id. The words "failed to create elastic nic" are expected in the log instead.
  EXPECT_EQ(out["errorMessage"],
            "[TencentCloudSDKError] Code=InvalidParameterValue, Message=bad subnet, RequestId=req-0000-00000001");
  EXPECT_FALSE(out.contains("id"));
  EXPECT_NE(service_->ReadLog().find("failed to create elastic nic, error=[TencentCloudSDKError]"), std::string::npos);
}

// Every action's checks, in order, before any cloud call; every failed
// output still carries its guid and callbackParameter.
TEST_F(ElasticNicBlackBoxTest, ChecksInOrderBeforeAnyCall) {
  // With provider_params blank and no other source given, both location and secret are missing.
  // The rows using it expect "Location is empty", so the location is checked first.
  const OJson no_params = {{"provider_params", ""}};
  // Many rows break two things at once and expect only the earlier check to report. Blanking
  // subnet_id and name must give SubnetId, blanking name and provider_params must give Name: input
  // fields are checked before location and secret. Rows with blank provider_params that set
  // location alone get past the location check and fail on the secret.
  struct Case {
    std::string action;
    OJson fields;
    std::string error;
  } cases[] = {
      {"create", {{"subnet_id", ""}, {"name", ""}}, "ElasticNicCreateAction input SubnetId is empty"},
      {"create", {{"vpc_id", ""}, {"name", ""}}, "ElasticNicCreateAction input VpcId is empty"},
      {"create", {{"name", ""}, {"provider_params", ""}}, "ElasticNicCreateAction input Name is empty"},
      {"create", no_params, "Location is empty"},
      {"create", {{"provider_params", ""}, {"location", "Region=ap-guangzhou"}}, "APIsecret is empty"},
      {"terminate", {{"id", ""}, {"provider_params", ""}}, "ElasticNicTerminateAction input Id is empty"},
      {"terminate", no_params, "Location is empty"},
      {"attach", {{"id", ""}, {"instance_id", ""}}, "ElasticNicAttachAction input Id is empty"},
      {"attach", {{"instance_id", ""}, {"provider_params", ""}}, "ElasticNicAttachAction input InstanceId is empty"},
      {"attach", {{"provider_params", ""}, {"api_secret", "SecretID=x"}}, "Location is empty"},
      {"detach", {{"id", ""}, {"instance_id", ""}}, "ElasticNicDetachAction input Id is empty"},
      {"detach", {{"instance_id", ""}}, "ElasticNicDetachAction input InstanceId is empty"},
      {"detach", {{"provider_params", ""}, {"location", "Region=ap-guangzhou"}}, "APIsecret is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action + ": " + c.error);
    OJson input = Input(c.fields);
    input["guid"] = "";  // accepted by every action
    const OJson out = RunOne("elastic-nic", c.action, input);
    EXPECT_EQ(out["errorCode"], "1");
    EXPECT_EQ(out["errorMessage"], c.error);
    EXPECT_EQ(out["callbackParameter"], "cb");
    EXPECT_FALSE(out.contains("request_id"));
  }
  // Nothing is reset inside the loop, so this one check covers all rows.
  EXPECT_TRUE(cloud_.Calls().empty());
}

// terminate asks twice before it deletes: first whether the interface exists, then whether its
// state permits deletion, which only AVAILABLE does. The same empty list means success at the
// first query, since there is nothing left to delete, and an error at the second.
TEST_F(ElasticNicBlackBoxTest, TerminateDeletesOnlyAnAvailableInterface) {
  struct Case {
    std::string name;
    std::vector<CloudAnswer> lookups;  // the existence query, then the state query
    CloudAnswer deleted;
    // Tells whether the delete request is sent, not whether it works, so it is true for the row
    // whose delete is refused as well.
    bool deletes;
    // An interface that is already gone is a success without a delete call, and the output then
    // carries kLegacyRequestId. The failing rows report no request id, not even when the delete
    // itself was sent.
    std::string request_id;
    std::string error;  // prefix; empty: success
  } cases[] = {
      {"available: deleted", {Nics({Nic("AVAILABLE")}), Nics({Nic("AVAILABLE")})},
       CloudAnswer::Ok({{"RequestId", "req-d"}}), true, "req-d", ""},
      {"already gone", {Nics({})}, CloudAnswer::Ok(), false, kLegacyRequestId, ""},
      {"ResourceNotFound: already gone", {CloudAnswer::Fail("ResourceNotFound", "x")}, CloudAnswer::Ok(), false,
       kLegacyRequestId, ""},
      {"attached: refused", {Nics({Nic("IN_USE")}), Nics({Nic("IN_USE")})}, CloudAnswer::Ok(), false, "",
       "elastic nic eni-1 status is IN_USE, cann't to detach"},
      {"gone between the two queries", {Nics({Nic("AVAILABLE")}), Nics({})}, CloudAnswer::Ok(), false, "",
       "don't find elastic nic eni-1 "},
      {"state query finds two", {Nics({Nic("AVAILABLE")}), Nics({Nic("AVAILABLE"), Nic("AVAILABLE")})},
       CloudAnswer::Ok(), false, "", "query elastic nic id=eni-1 info find more than 1"},
      // No not-found convention on the second query.
      {"state query fails", {Nics({Nic("AVAILABLE")}), CloudAnswer::Fail("ResourceNotFound", "y")}, CloudAnswer::Ok(),
       false, "", "[TencentCloudSDKError] Code=ResourceNotFound, Message=y"},
      {"delete fails", {Nics({Nic("AVAILABLE")}), Nics({Nic("AVAILABLE")})}, CloudAnswer::Fail("InternalError", "z"),
       true, "", "[TencentCloudSDKError] Code=InternalError, Message=z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    cloud_.Queue("vpc", "DescribeNetworkInterfaces", c.lookups);
    // Queued even where no delete is expected, so a wrongly sent one would be answered and then
    // found among the recorded bodies.
    cloud_.Queue("vpc", "DeleteNetworkInterface", c.deleted);
    const OJson out = RunOne("elastic-nic", "terminate", Input({}));
    // The scripted lookups give the expected number of queries: one when the first already finds
    // the interface gone, two in the other rows.
    EXPECT_EQ(Bodies("DescribeNetworkInterfaces"), std::vector<std::string>(c.lookups.size(), kDescribeEni));
    EXPECT_EQ(Bodies("DeleteNetworkInterface"),
              c.deletes ? std::vector<std::string>{R"({"NetworkInterfaceId":"eni-1"})"} : std::vector<std::string>{});
    EXPECT_EQ(out.value("request_id", ""), c.request_id);
    EXPECT_FALSE(out.contains("id"));
    EXPECT_EQ(out["guid"], "g-1");
    EXPECT_EQ(out["errorCode"], c.error.empty() ? "0" : "1");
    EXPECT_EQ(out["errorMessage"].get<std::string>().rfind(c.error, 0), 0u) << out.dump();
  }
  const std::string log = service_->ReadLog();
  EXPECT_NE(log.find("failed to terminate elastic nic, error=[TencentCloudSDKError] Code=InternalError"),
            std::string::npos);
  EXPECT_NE(log.find(" are terminate"), std::string::npos);
}

// After the call the interface is queried at once and then after every
// pause (5 s, scaled to 5 ms here) until it is "AVAILABLE", at most 60 times.
TEST_F(ElasticNicBlackBoxTest, AttachAndDetachWaitForAvailable) {
  // The detach rows use this state too: the wait does not look at which state it is, only that it
  // is not AVAILABLE.
  const CloudAnswer attaching = Nics({Nic("ATTACHING")});
  struct Case {
    std::string name;
    std::vector<CloudAnswer> queries;  // the state queries in order; then the default
    // Set only by the row that runs into the limit. The other rows have to end within their own
    // queue.
    std::optional<CloudAnswer> then;   // the answer of every further query
    // Includes the query that ended the wait: ATTACHING, an empty list and AVAILABLE make 3. The
    // empty list does not stop the wait, whereas it is an error for terminate's state query; a
    // failed query ends it at once.
    size_t sent;                       // state queries sent
    std::string error;                 // prefix; empty: success
  } cases[] = {
      {"available at once", {Nics({Nic("AVAILABLE")})}, {}, 1, ""},
      {"available after two pauses", {attaching, Nics({}), Nics({Nic("AVAILABLE")})}, {}, 3, ""},
      {"query fails during the wait", {attaching, CloudAnswer::Fail("InternalError", "q")}, {}, 2,
       "[TencentCloudSDKError] Code=InternalError, Message=q"},
      {"never available", {}, attaching, 60, "wait elastic nic eni-1 to be AVAILABLE timeout"},
  };
  for (const std::string action : {"attach", "detach"}) {
    const std::string cloud_action = action == "attach" ? "AttachNetworkInterface" : "DetachNetworkInterface";
    for (const auto& c : cases) {
      SCOPED_TRACE(action + ": " + c.name);
      cloud_.Reset();
      cloud_.Queue("vpc", cloud_action, CloudAnswer::Ok({{"RequestId", "req-a"}}));
      cloud_.Queue("vpc", "DescribeNetworkInterfaces", c.queries);
      if (c.then) cloud_.SetDefault("vpc", "DescribeNetworkInterfaces", *c.then);
      const OJson out = RunOne("elastic-nic", action, Input({}));
      // Attach and detach send the same body, so the cloud action's name is all that differs. The
      // one-element list also shows that the call is not repeated while waiting.
      EXPECT_EQ(Bodies(cloud_action),
                std::vector<std::string>{R"({"NetworkInterfaceId":"eni-1","InstanceId":"ins-1"})"});
      const auto queries = cloud_.CallsOf("vpc", "DescribeNetworkInterfaces");
      ASSERT_EQ(queries.size(), c.sent);
      for (const auto& q : queries) EXPECT_EQ(q.body, kDescribeEni);
      // Compares each query with the one before it, so it starts at 1 and the row with a single
      // query has no pair to check. Only a lower bound is tested, because a slow machine may
      // stretch the pauses.
      for (size_t i = 1; i < queries.size(); ++i) {
        EXPECT_GE(queries[i].received - queries[i - 1].received, std::chrono::milliseconds(5)) << i;
      }
      EXPECT_EQ(out["request_id"], "req-a");  // kept when the wait fails
      EXPECT_FALSE(out.contains("id"));
      EXPECT_EQ(out["errorCode"], c.error.empty() ? "0" : "1");
      EXPECT_EQ(out["errorMessage"].get<std::string>().rfind(c.error, 0), 0u) << out.dump();
    }
  }
  const std::string log = service_->ReadLog();
  EXPECT_NE(log.find(" are attach"), std::string::npos);
  EXPECT_NE(log.find(" are detach"), std::string::npos);
}

// A refused call ends the action at once: no state query follows and no request_id is reported, in
// contrast to a wait that fails after an accepted call and keeps the id.
TEST_F(ElasticNicBlackBoxTest, AttachOrDetachCallFailsWithoutWaiting) {
  for (const std::string action : {"attach", "detach"}) {
    SCOPED_TRACE(action);
    cloud_.Reset();
    const std::string cloud_action = action == "attach" ? "AttachNetworkInterface" : "DetachNetworkInterface";
    cloud_.Queue("vpc", cloud_action, CloudAnswer::Fail("UnsupportedOperation", "busy"));
    const OJson out = RunOne("elastic-nic", action, Input({}));
    EXPECT_EQ(out["errorMessage"].get<std::string>().rfind("[TencentCloudSDKError] Code=UnsupportedOperation", 0), 0u);
    EXPECT_FALSE(out.contains("request_id"));
    EXPECT_TRUE(cloud_.CallsOf("vpc", "DescribeNetworkInterfaces").empty());
    // The log still holds the attach pass when detach runs, so the action's name in the text is
    // what ties the line to the right pass.
    EXPECT_NE(service_->ReadLog().find("failed to " + action + " elastic nic, error=[TencentCloudSDKError]"),
              std::string::npos);
  }
}

TEST_F(ElasticNicBlackBoxTest, AttachLogsItsRequestWithoutSecrets) {
  cloud_.Queue("vpc", "AttachNetworkInterface", CloudAnswer::Ok());
  cloud_.Queue("vpc", "DescribeNetworkInterfaces", Nics({Nic("AVAILABLE")}));
  // provider_params names a different region and holds no secret here, so a call built from it
  // would show up as ap-nowhere in the region check below.
  const OJson out = RunOne("elastic-nic", "attach",
                           Input({{"provider_params", "Region=ap-nowhere"},
                                  {"location", "Region=ap-shanghai"},
                                  {"api_secret", CloudStandIn::ApiSecret()}}));
  EXPECT_EQ(out["errorCode"], "0") << out.dump();
  for (const auto& call : cloud_.Calls()) EXPECT_EQ(call.region, "ap-shanghai");  // location and api_secret win
  const std::string log = service_->ReadLog();
  EXPECT_NE(log.find("request:"), std::string::npos);
  // Finding the instance id proves that the request's content is really logged, which gives the
  // check for the secret key its meaning.
  EXPECT_NE(log.find("ins-1"), std::string::npos);
  EXPECT_EQ(log.find(CloudStandIn::kSecretKey), std::string::npos);
}

TEST_F(ElasticNicBlackBoxTest, UnknownAction) {
  // The list of inputs is empty and the action is still reported as not found, in resultMessage,
  // so the error does not depend on there being an input.
  const HttpReply reply = service_->Call("elastic-nic", "modify", R"({"inputs":[]})");
  EXPECT_EQ(OJson::parse(reply.body)["resultMessage"], "ElasticNic plugin,action = modify not found");
}

}  // namespace
}  // namespace skarvel::testing
