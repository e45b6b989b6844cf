// The "clb" plugin through the real binary against the cloud stand-in (waits
// scaled down to milliseconds, their counts unchanged): what create and
// terminate send, byte for byte, reuse by id, the readiness wait and its
// time-out, the checks in order, and the joining of location and api_secret.
#include <gtest/gtest.h>

#include "support/cloud_blackbox.h"

namespace skarvel::testing {
namespace {

// Checks the life of a load balancer: create looks up a given id, makes a new one if there is none
// and waits for it, while terminate looks up and then deletes. Nothing is scripted up front here,
// so each test sets the answers it needs and calls cloud_.Reset() between cases to restart the
// request ids and counts. Queued answers come before defaults, which lets one test answer the
// first lookup and the later wait differently.
class ClbBlackBoxTest : public CloudBlackBoxTest {
 protected:
  // An external load balancer without an id, so create makes a new one. Switching the type to
  // internal_lb requires a subnet_id as well.
  static OJson CreateInput(const OJson& fields) {
    return InputOf({{"name", "web"}, {"type", "external_lb"}, {"vpc_id", "vpc-1"}}, fields);
  }
  static OJson TerminateInput(const OJson& fields) { return InputOf({{"id", "lb-old"}}, fields); }

  // DescribeLoadBalancers listing one load balancer, or none.
  static CloudAnswer Lbs(std::vector<OJson> lbs) {
    // Braced lists are evaluated from left to right, so the size is read before the vector is
    // moved away. With the two entries swapped, TotalCount could come out as 0.
    return CloudAnswer::Ok({{"TotalCount", lbs.size()}, {"LoadBalancerSet", std::move(lbs)}});
  }
  // Status 1 means ready and 0 not yet. There are two virtual IPs by default so that the tests can
  // tell that the output's vip is the first of them.
  static OJson Lb(const std::string& id, int status, OJson vips = {"1.2.3.4", "5.6.7.8"}) {
    return {{"LoadBalancerId", id}, {"LoadBalancerName", "web"}, {"Status", status}, {"LoadBalancerVips", vips}};
  }
  // Queues a single answer, which one create uses up. It has to be called after cloud_.Reset() and
  // again for each case.
  void ScriptCreated(const std::string& id = "lb-new") {
    cloud_.Queue("clb", "CreateLoadBalancer", CloudAnswer::Ok({{"LoadBalancerIds", {id}}}));
  }

  std::vector<std::string> Bodies(const std::string& action) const { return cloud_.BodiesOf("clb", action); }
};

// The lookup body for one id. Telling the two ids apart shows whether a lookup was the reuse check
// on the caller's id or the wait on the new load balancer.
const char* const kLookupNew = R"({"LoadBalancerIds":["lb-new"],"Offset":0,"Limit":1})";
const char* const kLookupOld = R"({"LoadBalancerIds":["lb-old"],"Offset":0,"Limit":1})";

TEST_F(ClbBlackBoxTest, CreateMakesTheLoadBalancerAndWaitsUntilReady) {
  ScriptCreated();
  // The first lookup finds status 0 and the second status 1, so the wait asks exactly twice. A
  // plugin that returned right after creating would leave one of the two expected lookups out.
  cloud_.Queue("clb", "DescribeLoadBalancers", {Lbs({Lb("lb-new", 0)}), Lbs({Lb("lb-new", 1)})});
  const OJson reply = Run("clb", "create", {CreateInput({})});
  EXPECT_EQ(reply.dump(),
            R"({"resultCode":"0","resultMessage":"success","results":{"outputs":[{"callbackParameter":"cb",)"
            R"("errorCode":"0","errorMessage":"","guid":"g-1","id":"lb-new","vip":"1.2.3.4"}]}})");
  EXPECT_EQ(
      Bodies("CreateLoadBalancer"),
      std::vector<std::string>{R"({"LoadBalancerType":"OPEN","Forward":1,"LoadBalancerName":"web","VpcId":"vpc-1"})"});
  EXPECT_EQ(Bodies("DescribeLoadBalancers"), (std::vector<std::string>{kLookupNew, kLookupNew}));
}

// What CreateLoadBalancer receives: the subnet only for an internal load
// balancer, the name only when given.
TEST_F(ClbBlackBoxTest, CreateSendsTheSubnetForInternalOnlyAndTheNameWhenGiven) {
  // The type is translated for the cloud: internal_lb becomes INTERNAL and external_lb becomes
  // OPEN. A subnet given with an external load balancer is silently dropped, not refused. A
  // missing name leaves its key out of the body altogether.
  struct Case {
    OJson fields;
    std::string body;
  } cases[] = {
      {{{"type", "internal_lb"}, {"subnet_id", "subnet-1"}},
       R"({"LoadBalancerType":"INTERNAL","Forward":1,"LoadBalancerName":"web","VpcId":"vpc-1","SubnetId":"subnet-1"})"},
      {{{"subnet_id", "subnet-1"}},
       R"({"LoadBalancerType":"OPEN","Forward":1,"LoadBalancerName":"web","VpcId":"vpc-1"})"},
      {{{"name", ""}}, R"({"LoadBalancerType":"OPEN","Forward":1,"VpcId":"vpc-1"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    cloud_.Reset();
    ScriptCreated();
    cloud_.SetDefault("clb", "DescribeLoadBalancers", Lbs({Lb("lb-new", 1)}));
    const OJson out = RunOne("clb", "create", CreateInput(c.fields));
    EXPECT_EQ(out["errorCode"], "0") << out.dump();
    EXPECT_EQ(Bodies("CreateLoadBalancer"), std::vector<std::string>{c.body});
  }
}

TEST_F(ClbBlackBoxTest, CreateWithAnIdReusesAnExistingLoadBalancerWhateverItsStatus) {
  const std::string start = R"({"callbackParameter":"cb","errorCode":)";
  struct Case {
    std::string name;
    CloudAnswer lookup;
    bool created;
    std::string output;
  } cases[] = {
      {"exists, not ready", Lbs({Lb("lb-old", 0)}), false,
       start + R"("0","errorMessage":"","guid":"g-1","id":"lb-old","vip":"1.2.3.4"})"},
      {"exists without a virtual IP", Lbs({Lb("lb-old", 1, OJson::array())}), false,
       start + R"("0","errorMessage":"","guid":"g-1","id":"lb-old"})"},
      {"absent: a new one with its own id", Lbs({}), true,
       start + R"("0","errorMessage":"","guid":"g-1","id":"lb-new","vip":"1.2.3.4"})"},
      // A failed lookup is never taken as absence.
      {"lookup fails", CloudAnswer::Fail("InternalError", "down"), false,
       start + R"("1","errorMessage":"[TencentCloudSDKError] Code=InternalError, Message=down, )"
               R"(RequestId=req-0000-00000001","guid":"g-1"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    cloud_.Queue("clb", "DescribeLoadBalancers", c.lookup);
    // The queued answer serves the check on lb-old, and this default serves the wait on lb-new. A
    // create is scripted even where none is expected, so that an unwanted one would go through and
    // be caught by the count below.
    cloud_.SetDefault("clb", "DescribeLoadBalancers", Lbs({Lb("lb-new", 1)}));
    ScriptCreated();
    const OJson out = RunOne("clb", "create", CreateInput({{"id", "lb-old"}}));
    EXPECT_EQ(out.dump(), c.output);
    // Creation must happen just for the confirmed absence. Creating after a failed lookup could
    // leave the caller with a second load balancer beside the one asked about.
    EXPECT_EQ(Bodies("CreateLoadBalancer").size(), c.created ? 1u : 0u);
    const std::vector<std::string> lookups = Bodies("DescribeLoadBalancers");
    ASSERT_FALSE(lookups.empty());
    EXPECT_EQ(lookups[0], kLookupOld);
    EXPECT_EQ(lookups.size(), c.created ? 2u : 1u);  // no wait on a reused one
  }
}

// A create that made a load balancer and then fails keeps the new id, so
// that the same input sent again with it reuses the load balancer.
TEST_F(ClbBlackBoxTest, AFailedWaitKeepsTheNewIdAndTheResentCreateReusesIt) {
  struct Case {
    std::string name;
    CloudAnswer lookups;
    std::string message;
    // How many times the wait asks. Just a load balancer that exists but is not ready is asked
    // about again, up to 30 times. One that has vanished, or a lookup that fails, ends the wait at
    // the first answer. The failed lookup has request id 2 because the create was call 1.
    size_t queries;
  } cases[] = {
      {"never ready", Lbs({Lb("lb-new", 0)}), "wait lb(lb-new) ready timeout", 30},
      {"gone", Lbs({}), "lb(lb-new) not found", 1},
      {"lookup fails", CloudAnswer::Fail("InternalError", "down"),
       "[TencentCloudSDKError] Code=InternalError, Message=down, RequestId=req-0000-00000002", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    ScriptCreated();
    cloud_.SetDefault("clb", "DescribeLoadBalancers", c.lookups);
    const OJson out = RunOne("clb", "create", CreateInput({}));
    EXPECT_EQ(out.dump(), R"({"callbackParameter":"cb","errorCode":"1","errorMessage":")" + c.message +
                              R"(","guid":"g-1","id":"lb-new"})");
    EXPECT_EQ(Bodies("DescribeLoadBalancers").size(), c.queries);
  }

  // The load balancer is still at status 0, yet the resent input succeeds, because a reused one is
  // not waited for. No create is scripted or expected.
  cloud_.Reset();
  cloud_.SetDefault("clb", "DescribeLoadBalancers", Lbs({Lb("lb-new", 0)}));
  const OJson again = RunOne("clb", "create", CreateInput({{"id", "lb-new"}}));
  EXPECT_EQ(again["errorCode"], "0");
  EXPECT_EQ(again["id"], "lb-new");
  EXPECT_TRUE(Bodies("CreateLoadBalancer").empty());
}

TEST_F(ClbBlackBoxTest, CreateFailsOnACloudErrorAndOnAnAnswerWithoutId) {
  struct Case {
    CloudAnswer answer;
    std::string message;
  } cases[] = {
      {CloudAnswer::Fail("LimitExceeded", "too many"),
       "[TencentCloudSDKError] Code=LimitExceeded, Message=too many, RequestId=req-0000-00000001"},
      {CloudAnswer::Ok({{"LoadBalancerIds", OJson::array()}}), "createClb Response do not have lb id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    cloud_.Reset();
    // Either way there is no id to wait on, so no lookup follows and the output has no id field.
    // An empty id list is an error even though the cloud reported success.
    cloud_.Queue("clb", "CreateLoadBalancer", c.answer);
    const OJson out = RunOne("clb", "create", CreateInput({}));
    EXPECT_EQ(out.dump(),
              R"({"callbackParameter":"cb","errorCode":"1","errorMessage":")" + c.message + R"(","guid":"g-1"})");
    EXPECT_TRUE(Bodies("DescribeLoadBalancers").empty());
  }
}

TEST_F(ClbBlackBoxTest, ChecksInOrderBeforeAnyCall) {
  const OJson no_credentials = {{"provider_params", ""}, {"location", ""}, {"api_secret", ""}};
  // Rows with two faults fix the order of the checks. An unknown type without a VPC reports the
  // VPC, so both presence checks precede the check of the type's value. The type is
  // case-sensitive: External_LB is refused. Create looks at location and secret before its own
  // fields, while terminate checks the id first.
  struct Case {
    std::string action;
    OJson input;
    std::string message;
  } cases[] = {
      {"create", CreateInput({{"provider_params", ""}, {"api_secret", "SecretID=a"}, {"type", ""}}),
       "Location is empty"},
      {"create", CreateInput({{"provider_params", ""}, {"location", "Region=ap-guangzhou"}, {"type", ""}}),
       "API_secret is empty"},
      {"create", CreateInput({{"type", ""}, {"vpc_id", ""}}), "Type is empty"},
      {"create", CreateInput({{"vpc_id", ""}, {"type", "bogus"}}), "VpcId is empty"},
      {"create", CreateInput({{"type", "External_LB"}}), "invalid lbType(External_LB)"},
      {"create", CreateInput({{"type", "internal_lb"}}), "SubnetId is empty"},
      {"terminate", TerminateInput({{"id", ""}, {"provider_params", ""}}), "empty input id"},
      {"terminate", TerminateInput({{"provider_params", ""}, {"api_secret", "SecretID=a"}}), "Location is empty"},
      {"terminate", TerminateInput({{"provider_params", ""}, {"location", "Region=ap-guangzhou"}}),
       "API_secret is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action + ": " + c.message);
    const OJson reply = Run("clb", c.action, {c.input});
    EXPECT_EQ(reply["resultMessage"], c.message);
    EXPECT_EQ(reply["results"]["outputs"][0]["errorCode"], "1");
  }
  EXPECT_TRUE(cloud_.Calls().empty());
}

TEST_F(ClbBlackBoxTest, TerminateDeletesAnExistingLoadBalancerOnly) {
  const std::string start = R"({"callbackParameter":"cb","errorCode":)";
  struct Case {
    std::string name;
    CloudAnswer lookup;
    // Left unset where no DeleteLoadBalancer may be sent. When the deletion itself fails its
    // request id is 2, as the lookup was call 1.
    std::optional<CloudAnswer> deletion;
    std::string output;
  } cases[] = {
      {"exists", Lbs({Lb("lb-old", 1)}), CloudAnswer::Ok(), start + R"("0","errorMessage":"","guid":"g-1"})"},
      {"already gone", Lbs({}), std::nullopt, start + R"("0","errorMessage":"","guid":"g-1"})"},
      {"lookup fails", CloudAnswer::Fail("InternalError", "down"), std::nullopt,
       start + R"("1","errorMessage":"[TencentCloudSDKError] Code=InternalError, Message=down, )"
               R"(RequestId=req-0000-00000001","guid":"g-1"})"},
      {"deletion fails", Lbs({Lb("lb-old", 1)}), CloudAnswer::Fail("ResourceInUse", "listeners"),
       start + R"("1","errorMessage":"[TencentCloudSDKError] Code=ResourceInUse, Message=listeners, )"
               R"(RequestId=req-0000-00000002","guid":"g-1"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    cloud_.Queue("clb", "DescribeLoadBalancers", c.lookup);
    if (c.deletion) cloud_.Queue("clb", "DeleteLoadBalancer", *c.deletion);
    const OJson out = RunOne("clb", "terminate", TerminateInput({}));
    EXPECT_EQ(out.dump(), c.output);
    // Exactly one lookup: the deletion is not followed by a wait for the load balancer to
    // disappear.
    EXPECT_EQ(Bodies("DescribeLoadBalancers"), std::vector<std::string>{kLookupOld});
    EXPECT_EQ(Bodies("DeleteLoadBalancer"),
              c.deletion ? std::vector<std::string>{R"({"LoadBalancerIds":["lb-old"]})"} : std::vector<std::string>{});
  }
  // Comes from the "already gone" case. Its output is the same as that of a real deletion, so the
  // log is where the two can be told apart.
  EXPECT_NE(service_->ReadLog().find("lb[lb-old] is not existed."), std::string::npos);
}

// location;api_secret replaces the provider parameters when both are given:
// the call goes to the region of location, signed with the key of api_secret.
TEST_F(ClbBlackBoxTest, LocationAndSecretReplaceTheProviderParameters) {
  const std::string secret =
      std::string("SecretID=") + CloudStandIn::kSecretId + ";SecretKey=" + CloudStandIn::kSecretKey;
  for (const std::string provider_params : {"", "Region=ap-beijing;SecretID=wrong;SecretKey=wrong"}) {
    SCOPED_TRACE(provider_params);
    cloud_.Reset();
    cloud_.Queue("clb", "DescribeLoadBalancers", Lbs({}));
    const OJson reply =
        Run("clb", "terminate",
            {TerminateInput(
                {{"provider_params", provider_params}, {"location", "Region=ap-shanghai"}, {"api_secret", secret}})});
    EXPECT_EQ(reply["resultCode"], "0") << reply.dump();
    const auto calls = cloud_.CallsOf("clb", "DescribeLoadBalancers");
    ASSERT_EQ(calls.size(), 1u);
    // The region proves that location won over ap-beijing, and the empty rejection proves that the
    // signature was made with the key from api_secret.
    EXPECT_EQ(calls[0].region, "ap-shanghai");
    EXPECT_TRUE(calls[0].rejected.empty());
  }
  EXPECT_EQ(service_->ReadLog().find(CloudStandIn::kSecretKey), std::string::npos);
}

TEST_F(ClbBlackBoxTest, RecordsFailAloneAndTheLastErrorIsTheRequests) {
  // No load balancer exists, so the valid records succeed without a deletion having to be
  // scripted.
  cloud_.SetDefault("clb", "DescribeLoadBalancers", Lbs({}));
  const OJson reply =
      Run("clb", "terminate", {TerminateInput({{"id", ""}}), TerminateInput({}), TerminateInput({{"guid", ""}})});
  // The two later successes do not clear the first record's error from the request's result. The
  // third output has no guid field, as its input gave none.
  EXPECT_EQ(reply.dump(), R"({"resultCode":"1","resultMessage":"empty input id","results":{"outputs":[)"
                          R"({"callbackParameter":"cb","errorCode":"1","errorMessage":"empty input id","guid":"g-1"},)"
                          R"({"callbackParameter":"cb","errorCode":"0","errorMessage":"","guid":"g-1"},)"
                          R"({"callbackParameter":"cb","errorCode":"0","errorMessage":""}]}})");
  // An unknown action fails before any record is looked at, here with an empty input list, and
  // results is null rather than an empty list.
  EXPECT_EQ(service_->Call("clb", "resize", R"({"inputs":[]})").body,
            R"({"resultCode":"1","resultMessage":"clb plugin,action = resize not found","results":null})");
}

}  // namespace
}  // namespace skarvel::testing
