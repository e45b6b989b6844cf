// The "peering-connection" plugin through the real binary against the cloud
// stand-in: the plain actions within one region, the "Ex" actions and their
// task across regions, reuse and absence, the checks, and that only the
// local side's credentials and region are ever used.
#include <gtest/gtest.h>

#include "support/cloud_blackbox.h"

namespace skarvel::testing {
namespace {

// A marker that the tests put only into the peer's texts, so finding it in the service log would
// mean that those texts were logged.
constexpr const char* kPeerSecretKey = "peerSideSecretKey0000000000000001";

// Each test scripts answers in `cloud_`, sends one action through `RunOne`, compares the whole
// output with `Success`, and reads back through `LegacyParamsOf` what the plugin sent. By default
// both sides lie in ap-guangzhou, so a test reaches the "Ex" actions by overriding the peer's text
// alone.
class PeeringBlackBoxTest : public CloudBlackBoxTest {
 protected:
  // The caller's `fields` are laid over these defaults, which is how a case blanks "vpc_id" or
  // moves the peer elsewhere. The peer sits in the region that `ExpectLocalSideOnly` takes as its
  // default, so an empty `fields` means a connection within one region.
  static OJson Input(const OJson& fields) {
    return InputOf({{"peer_provider_params", PeerParams("ap-guangzhou")},
                    {"vpc_id", "vpc-a"},
                    {"peer_vpc_id", "vpc-b"},
                    {"peer_uin", "100"},
                    {"name", "p"},
                    {"bandwidth", "10"}},
                   fields);
  }
  // The peer gets a credential of its own, so a call signed with it by mistake would fail the
  // `secret_id` comparison in `ExpectLocalSideOnly`.
  static std::string PeerParams(const std::string& region) {
    return "Region=" + region + ";SecretID=AKIDpeer;SecretKey=" + kPeerSecretKey;
  }
  // This overload hides the base class's `RunOne`, so the call inside must name
  // `CloudBlackBoxTest`; unqualified, it would find only this two-argument function and not
  // compile.
  OJson RunOne(const std::string& action, const OJson& fields) {
    return CloudBlackBoxTest::RunOne("peering-connection", action, Input(fields));
  }
  // The expected output is compared as text with `dump()`, so key order and extra or lacking keys
  // count too. The id is pasted in without escaping and must hold no quote or backslash.
  std::string Success(const std::string& id) const {
    return R"({"callbackParameter":"cb","errorCode":"0","errorMessage":"","request_id":")" +
           std::string(kLegacyRequestId) + R"(","guid":"g-1","id":")" + id + R"("})";
  }
  // Every call went to the local region with the local credential, signed right.
  void ExpectLocalSideOnly(const std::string& region = "ap-guangzhou") const {
    // With no recorded calls this loop checks nothing, so a test needs another expectation showing
    // that the plugin did reach the cloud.
    for (const auto& call : cloud_.Calls()) {
      EXPECT_EQ(call.rejected, "") << call.action;
      EXPECT_EQ(call.region, region) << call.action;
      EXPECT_EQ(call.secret_id, CloudStandIn::kSecretId) << call.action;
    }
  }
};

// The plain action answers the new id directly, so the plugin has nothing to wait for and the
// output can be built from this single call.
TEST_F(PeeringBlackBoxTest, CreateWithinOneRegionUsesThePlainActionWithoutWaiting) {
  cloud_.Queue(kLegacyVpc, "CreateVpcPeeringConnection", CloudAnswer::Ok({{"peeringConnectionId", "pcx-1"}}));
  EXPECT_EQ(RunOne("create", {}).dump(), Success("pcx-1"));
  // The input also has a "bandwidth" of 10 and a peer region, but the plain action sends neither;
  // both appear only in the request across regions.
  EXPECT_EQ(LegacyParamsOf("CreateVpcPeeringConnection"),
            std::vector<std::string>{
                R"({"peerUin":"100","peerVpcId":"vpc-b","peeringConnectionName":"p","vpcId":"vpc-a"})"});
  // Both lists must be empty: there is no task to follow, and without an "id" in the input there
  // is no existing connection to look up.
  EXPECT_TRUE(LegacyParamsOf("DescribeVpcTaskResult").empty());
  EXPECT_TRUE(LegacyParamsOf("DescribeVpcPeeringConnections").empty());
  ExpectLocalSideOnly();
  const std::string log = service_->ReadLog();
  // Finding this line first shows that the request did get logged; the two searches for secret
  // keys would otherwise pass on an empty log.
  EXPECT_NE(log.find("all PeeringConnections = "), std::string::npos);
  EXPECT_EQ(log.find(CloudStandIn::kSecretKey), std::string::npos);
  EXPECT_EQ(log.find(kPeerSecretKey), std::string::npos);
}

TEST_F(PeeringBlackBoxTest, CreateAcrossRegionsAnswersTheTasksId) {
  // The starting answer holds a task id and a numeric peer id. The number 555 is merely logged,
  // while the id in the output must come from the finished task.
  cloud_.Queue(kLegacyVpc, "CreateVpcPeeringConnectionEx", CloudAnswer::Ok({{"taskId", 31}, {"uniqVpcPeerId", 555}}));
  // Status 2 means the task is still running and 0 that it has finished, so the plugin has to ask
  // twice before it sees "pcx-uniq".
  cloud_.Queue(kLegacyVpc, "DescribeVpcTaskResult", LegacyTask(2));
  cloud_.Queue(kLegacyVpc, "DescribeVpcTaskResult", LegacyTask(0, {{"uniqVpcPeerId", "pcx-uniq"}}));
  EXPECT_EQ(RunOne("create", {{"peer_provider_params", PeerParams("ap-shanghai")}}).dump(), Success("pcx-uniq"));
  EXPECT_EQ(LegacyParamsOf("CreateVpcPeeringConnectionEx"),
            std::vector<std::string>{R"({"bandwidth":"10","peerRegion":"ap-shanghai","peerUin":"100",)"
                                     R"("peerVpcId":"vpc-b","peeringConnectionName":"p","vpcId":"vpc-a"})"});
  // One request per scripted status, two in all. The task id arrives as the number 31 and is sent
  // back as the text "31".
  EXPECT_EQ(LegacyParamsOf("DescribeVpcTaskResult"), std::vector<std::string>(2, R"({"taskId":"31"})"));
  ExpectLocalSideOnly();
  EXPECT_NE(service_->ReadLog().find("createPeeringConnection is completed, UniqVpcPeerId = 555"), std::string::npos);
}

// Where the peer's region comes from, and what counts as the same region.
TEST_F(PeeringBlackBoxTest, PeerRegion) {
  // The local region stays ap-guangzhou throughout, so `want_action` shows whether the plugin took
  // the two regions as equal. With no peer text the peer's region is empty, which differs from the
  // local one and leads to the "Ex" action.
  struct Case {
    std::string name;
    OJson fields;
    std::string want_action;
    std::string want_peer_region;  // empty: not sent
  } cases[] = {
      {"peer_location when peer_provider_params is empty",
       {{"peer_provider_params", ""}, {"peer_location", PeerParams("ap-beijing")}}, "CreateVpcPeeringConnectionEx",
       "ap-beijing"},
      {"peer_location naming the local region", {{"peer_provider_params", ""}, {"peer_location", "Region=ap-guangzhou"}},
       "CreateVpcPeeringConnection", ""},
      {"peer_provider_params wins over peer_location", {{"peer_location", "Region=ap-beijing"}},
       "CreateVpcPeeringConnection", ""},
      {"no peer texts: across regions, no peer region sent", {{"peer_provider_params", ""}},
       "CreateVpcPeeringConnectionEx", ""},
      {"regions compared byte for byte", {{"peer_provider_params", "Region=AP-GUANGZHOU"}},
       "CreateVpcPeeringConnectionEx", "AP-GUANGZHOU"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Several cases expect the same action, so the calls of the case before must be forgotten or
    // the count of one below would fail.
    cloud_.Reset();
    // Both starting actions are scripted in each case, so it is the plugin's choice, not a lacking
    // answer, that decides which one is called.
    cloud_.Queue(kLegacyVpc, "CreateVpcPeeringConnection", CloudAnswer::Ok({{"peeringConnectionId", "pcx-1"}}));
    cloud_.Queue(kLegacyVpc, "CreateVpcPeeringConnectionEx", CloudAnswer::Ok({{"taskId", 1}}));
    cloud_.Queue(kLegacyVpc, "DescribeVpcTaskResult", LegacyTask(0, {{"uniqVpcPeerId", "pcx-1"}}));
    EXPECT_EQ(RunOne("create", c.fields).dump(), Success("pcx-1"));
    const auto calls = cloud_.CallsOf(kLegacyVpc, c.want_action);
    ASSERT_EQ(calls.size(), 1u);
    // `value` gives "" when the key is absent, which is how a `want_peer_region` left empty stands
    // for a region that was not sent.
    EXPECT_EQ(calls[0].params.value("peerRegion", ""), c.want_peer_region);
    ExpectLocalSideOnly();
  }
  // The peer's texts are provider parameters: their secret key never reaches the log.
  EXPECT_EQ(service_->ReadLog().find(kPeerSecretKey), std::string::npos);
}

TEST_F(PeeringBlackBoxTest, CreateReusesAnExistingConnection) {
  // The listed entry is an empty object, so the "pcx-old" in the output can come only from the
  // input; finding exactly one entry is enough for reuse.
  cloud_.Queue(kLegacyVpc, "DescribeVpcPeeringConnections", CloudAnswer::Ok({{"totalCount", 1}, {"data", {OJson::object()}}}));
  EXPECT_EQ(RunOne("create", {{"id", "pcx-old"}}).dump(), Success("pcx-old"));
  EXPECT_EQ(LegacyParamsOf("DescribeVpcPeeringConnections"),
            std::vector<std::string>{R"({"peeringConnectionId":"pcx-old"})"});
  EXPECT_TRUE(LegacyParamsOf("CreateVpcPeeringConnection").empty());

  // An id the cloud does not list makes a new one.
  cloud_.Queue(kLegacyVpc, "DescribeVpcPeeringConnections", CloudAnswer::Ok({{"totalCount", 0}, {"data", OJson::array()}}));
  cloud_.Queue(kLegacyVpc, "CreateVpcPeeringConnection", CloudAnswer::Ok({{"peeringConnectionId", "pcx-new"}}));
  EXPECT_EQ(RunOne("create", {{"id", "pcx-gone"}}).dump(), Success("pcx-new"));
}

// A failed create must give an error and no id. The first case blanks both "vpc_id" and "name" and
// expects the vpcId message, which fixes the order of those two checks.
TEST_F(PeeringBlackBoxTest, CreateFailures) {
  const OJson across = {{"peer_provider_params", PeerParams("ap-shanghai")}};
  // `base` is taken by value, so adding the "id" for the duplicate lookup leaves the shared
  // `across` fields unchanged for the other cases.
  const auto with = [](OJson base, const OJson& more) {
    base.update(more);
    return base;
  };
  const CloudAnswer started = CloudAnswer::Ok({{"taskId", 4}});
  struct Case {
    std::string name;
    OJson fields;
    // Empty for cases that must fail on their input before a call is made. In "lookup lists two"
    // it names the lookup instead, as the plugin must stop there and create nothing.
    std::string start;  // the starting action scripted with `starts`
    std::vector<CloudAnswer> starts;
    std::vector<CloudAnswer> tasks;  // a default of "running" follows
    // Only the beginning of the message is compared, because the cloud's errors end in a request
    // id that the table leaves open.
    std::string want;
    size_t want_task_queries;
  } cases[] = {
      {"no vpc", {{"vpc_id", ""}, {"name", ""}}, "", {}, {}, "peeringConnectionCreateAction input vpcId is empty", 0},
      {"no name", {{"name", ""}}, "", {}, {}, "peeringConnectionCreateAction input name is empty", 0},
      {"no provider_params, no location", {{"provider_params", ""}, {"api_secret", "x"}}, "", {}, {},
       "Location is empty", 0},
      {"no provider_params, no api_secret", {{"provider_params", ""}, {"location", "Region=ap-guangzhou"}}, "", {}, {},
       "APIsecret is empty", 0},
      {"same region refused", {}, "CreateVpcPeeringConnection",
       {CloudAnswer::LegacyFail(4000, "InvalidVpcId", "vpc-a")}, {},
       "[APIError] Code=InvalidVpcId, Message=vpc-a, CodeNumber=4000, RequestId=", 0},
      {"across refused", across, "CreateVpcPeeringConnectionEx", {CloudAnswer::Fail("LimitExceeded", "too many")}, {},
       "[APIError] Code=LimitExceeded, Message=too many, CodeNumber=-1, RequestId=req-", 0},
      {"task failed", across, "CreateVpcPeeringConnectionEx", {started}, {LegacyTask(2), LegacyTask(1)},
       "createPeeringConnection execute failed ,need retry", 2},
      {"task never ends", across, "CreateVpcPeeringConnectionEx", {started}, {},
       "createPeeringConnection query result timeout", 20},
      {"task query fails", across, "CreateVpcPeeringConnectionEx", {started},
       {CloudAnswer::LegacyFail(5000, "InternalError", "down")},
       "[APIError] Code=InternalError, Message=down, CodeNumber=5000, RequestId=", 1},
      {"finished task without the id", across, "CreateVpcPeeringConnectionEx", {started}, {LegacyTask(0)},
       "createPeeringConnection finished without output.uniqVpcPeerId in the task result", 1},
      {"lookup lists two", with(across, {{"id", "pcx-dup"}}), "DescribeVpcPeeringConnections",
       {CloudAnswer::Ok({{"data", {OJson::object(), OJson::object()}}})}, {},
       "query peeringconnections id=pcx-dup info find more than 1", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    cloud_.Queue(kLegacyVpc, c.start, c.starts);
    cloud_.Queue(kLegacyVpc, "DescribeVpcTaskResult", c.tasks);
    // Once the queued statuses are used up, each further query hears "running". "task never ends"
    // queues none and so runs to the limit of 20 queries; "task failed" gets 2, then 1, and stops
    // after two.
    cloud_.SetDefault(kLegacyVpc, "DescribeVpcTaskResult", LegacyTask(2));
    const OJson out = RunOne("create", c.fields);
    EXPECT_EQ(out["errorCode"], "1");
    EXPECT_EQ(out["errorMessage"].get<std::string>().substr(0, c.want.size()), c.want) << out.dump();
    // A failure leaves both keys out altogether, rather than giving them empty, even when the
    // starting action had already been accepted.
    EXPECT_FALSE(out.contains("id"));
    EXPECT_FALSE(out.contains("request_id"));
    EXPECT_EQ(LegacyParamsOf("DescribeVpcTaskResult").size(), c.want_task_queries);
    if (c.start.empty()) {
      EXPECT_TRUE(cloud_.Calls().empty());
    }
  }
}

// With "provider_params" given, "location" and "api_secret" are not checked,
// and override joining still uses them when both are given.
TEST_F(PeeringBlackBoxTest, LocationAndApiSecretReplaceTheProviderParams) {
  // Only the plain action is scripted. It is the right one because "location" replaces the region:
  // ap-shanghai then equals the peer's region, whereas the ap-guangzhou in "provider_params" would
  // have led to the "Ex" action.
  cloud_.Queue(kLegacyVpc, "CreateVpcPeeringConnection", CloudAnswer::Ok({{"peeringConnectionId", "pcx-1"}}));
  // The working credential is given only here; "provider_params" holds "nobody" and "wrong", so
  // the signature check passes only if these values win.
  const std::string secret = std::string("SecretID=") + CloudStandIn::kSecretId + ";SecretKey=" + CloudStandIn::kSecretKey;
  EXPECT_EQ(RunOne("create", {{"provider_params", "Region=ap-guangzhou;SecretID=nobody;SecretKey=wrong"},
                              {"location", "Region=ap-shanghai"},
                              {"api_secret", secret},
                              {"peer_provider_params", "Region=ap-shanghai"}})
                .dump(),
            Success("pcx-1"));
  ExpectLocalSideOnly("ap-shanghai");
}

TEST_F(PeeringBlackBoxTest, TerminateWithinAndAcrossRegions) {
  // Terminate looks the connection up before deleting it, so this answer is queued again for the
  // second half of the test.
  const CloudAnswer listed = CloudAnswer::Ok({{"totalCount", 1}, {"data", {OJson::object()}}});
  cloud_.Queue(kLegacyVpc, "DescribeVpcPeeringConnections", listed);
  // The plain delete also answers a task id, but the plugin only logs it and does not wait, unlike
  // the "Ex" delete below.
  cloud_.Queue(kLegacyVpc, "DeleteVpcPeeringConnection", CloudAnswer::Ok({{"taskId", 12}}));
  EXPECT_EQ(RunOne("terminate", {{"id", "pcx-1"}}).dump(), Success("pcx-1"));
  EXPECT_EQ(LegacyParamsOf("DeleteVpcPeeringConnection"), std::vector<std::string>{R"({"peeringConnectionId":"pcx-1"})"});
  EXPECT_TRUE(LegacyParamsOf("DescribeVpcTaskResult").empty());
  EXPECT_NE(service_->ReadLog().find("terminate peering connection task id = 12"), std::string::npos);

  cloud_.Queue(kLegacyVpc, "DescribeVpcPeeringConnections", listed);
  cloud_.Queue(kLegacyVpc, "DeleteVpcPeeringConnectionEx", CloudAnswer::Ok({{"taskId", 13}}));
  // Two running statuses and then a finished one make three queries, which is the count expected
  // for task 13.
  QueueTaskStatuses(cloud_, {2, 2, 0});
  EXPECT_EQ(RunOne("terminate", {{"id", "pcx-2"}, {"peer_provider_params", PeerParams("ap-shanghai")}}).dump(),
            Success("pcx-2"));
  EXPECT_EQ(LegacyParamsOf("DeleteVpcPeeringConnectionEx"),
            std::vector<std::string>{R"({"peeringConnectionId":"pcx-2"})"});
  EXPECT_EQ(LegacyParamsOf("DescribeVpcTaskResult"), std::vector<std::string>(3, R"({"taskId":"13"})"));
  // Nothing was reset between the halves, so this covers the calls of both, including the task
  // queries.
  ExpectLocalSideOnly();
}

// The input checks run in the order id, peer, local side: "no peer texts" blanks the local text as
// well, yet must report the peer's. Here the peer's text is required, while create goes on without
// it.
TEST_F(PeeringBlackBoxTest, TerminateChecksAbsenceAndFailures) {
  const OJson across = {{"id", "pcx-1"}, {"peer_provider_params", PeerParams("ap-shanghai")}};
  // No "totalCount" is given, so the plugin has to go by the number of entries in "data".
  const CloudAnswer listed = CloudAnswer::Ok({{"data", {OJson::object()}}});
  struct Case {
    std::string name;
    OJson fields;
    // Left empty for the cases that must fail on their input; the end of the loop then demands
    // that no call was made. The other cases script one lookup.
    std::vector<CloudAnswer> lookups;
    std::string start;
    std::vector<CloudAnswer> starts;
    std::vector<CloudAnswer> tasks;  // a default of "running" follows
    std::string want_error;          // empty: success
    size_t want_task_queries;
  } cases[] = {
      {"no id", {{"id", ""}, {"peer_provider_params", ""}}, {}, "", {}, {},
       "peeringConnectionTerminateAction input peeringConnection is empty", 0},
      {"no peer texts", {{"id", "pcx-1"}, {"peer_provider_params", ""}, {"provider_params", ""}}, {}, "", {}, {},
       "peeringConnectionTerminateAction input peeringConnection.PeerLocation is empty", 0},
      {"no local texts", {{"id", "pcx-1"}, {"provider_params", ""}}, {}, "", {}, {},
       "peeringConnectionTerminateAction input peeringConnection.Location is empty", 0},
      {"already gone", {{"id", "pcx-1"}}, {CloudAnswer::Ok({{"data", OJson::array()}})}, "", {}, {}, "", 0},
      {"lookup fails", {{"id", "pcx-1"}}, {CloudAnswer::LegacyFail(5000, "InternalError", "down")}, "", {}, {},
       "[APIError] Code=InternalError, Message=down, CodeNumber=5000, RequestId=", 0},
      {"lookup lists two", {{"id", "pcx-1"}}, {CloudAnswer::Ok({{"data", {OJson::object(), OJson::object()}}})}, "",
       {}, {}, "query peeringconnections id=pcx-1 info find more than 1", 0},
      {"same region refused", {{"id", "pcx-1"}}, {listed}, "DeleteVpcPeeringConnection",
       {CloudAnswer::LegacyFail(4000, "InvalidState", "busy")}, {},
       "terminate peering connection(id = pcx-1) in cloud meet error = [APIError] Code=InvalidState, Message=busy, "
       "CodeNumber=4000, RequestId=",
       0},
      {"across refused", across, {listed}, "DeleteVpcPeeringConnectionEx",
       {CloudAnswer::LegacyFail(4000, "InvalidState", "busy")}, {},
       "terminate peering connection(id = pcx-1) in cloud meet error = [APIError] Code=InvalidState", 0},
      {"across task failed", across, {listed}, "DeleteVpcPeeringConnectionEx",
       {CloudAnswer::Ok({{"taskId", 2}})}, {LegacyTask(1)}, "terminatePeeringConnection execute failed ,need retry", 1},
      {"across task never ends", across, {listed}, "DeleteVpcPeeringConnectionEx", {CloudAnswer::Ok({{"taskId", 2}})}, {},
       "terminatePeeringConnection query result timeout", 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    cloud_.Queue(kLegacyVpc, "DescribeVpcPeeringConnections", c.lookups);
    cloud_.Queue(kLegacyVpc, c.start, c.starts);
    cloud_.Queue(kLegacyVpc, "DescribeVpcTaskResult", c.tasks);
    // This default keeps the task running for as long as the plugin asks, so "across task never
    // ends" shows the wait giving up after 20 queries.
    cloud_.SetDefault(kLegacyVpc, "DescribeVpcTaskResult", LegacyTask(2));
    const OJson out = RunOne("terminate", c.fields);
    // Only "already gone" comes here: a connection that the cloud no longer lists counts as
    // terminated and gives the ordinary success output, so repeating a terminate does no harm.
    if (c.want_error.empty()) {
      EXPECT_EQ(out.dump(), Success("pcx-1"));
    } else {
      EXPECT_EQ(out["errorCode"], "1");
      EXPECT_EQ(out["errorMessage"].get<std::string>().substr(0, c.want_error.size()), c.want_error) << out.dump();
      EXPECT_FALSE(out.contains("request_id"));
    }
    // For "already gone" and the refused deletes this is 0: the plugin must not wait on a task
    // that was never started.
    EXPECT_EQ(LegacyParamsOf("DescribeVpcTaskResult").size(), c.want_task_queries);
    if (c.lookups.empty()) {
      EXPECT_TRUE(cloud_.Calls().empty());
    }
  }
}

// Without "api_secret" nothing is joined: "provider_params" is used as it is.
TEST_F(PeeringBlackBoxTest, TerminateWithoutApiSecretUsesTheProviderParams) {
  // An empty list ends the action successfully after this one lookup, and one call is enough to
  // show which region was used.
  cloud_.Queue(kLegacyVpc, "DescribeVpcPeeringConnections", CloudAnswer::Ok({{"data", OJson::array()}}));
  EXPECT_EQ(RunOne("terminate", {{"id", "pcx-1"}, {"location", "Region=ap-beijing"}}).dump(), Success("pcx-1"));
  // The region is written out for contrast: the input names ap-beijing in "location", and that
  // must have no effect.
  ExpectLocalSideOnly("ap-guangzhou");
}

TEST_F(PeeringBlackBoxTest, UnknownAction) {
  // `Run` gives the whole reply instead of a single output, because an unknown action is reported
  // in the envelope.
  const OJson reply = Run("peering-connection", "accept", {});
  EXPECT_EQ(reply["resultMessage"], "PeeringConnection plugin,action = accept not found");
}

}  // namespace
}  // namespace skarvel::testing
