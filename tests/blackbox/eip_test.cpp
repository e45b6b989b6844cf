// The "eip" plugin through the real binary against the cloud stand-in: what
// each action sends (version-3.0 bodies, legacy query parameters), its
// waits' query counts and limits, and what it answers.
#include <gtest/gtest.h>

#include "support/cloud_blackbox.h"

namespace skarvel::testing {
namespace {

class EipBlackBoxTest : public CloudBlackBoxTest {
 protected:
  OJson RunOne(const std::string& action, const OJson& fields) {
    return CloudBlackBoxTest::RunOne("eip", action, InputOf(OJson::object(), fields));
  }

  // TotalCount is taken from the set itself, so count and list agree in every answer built here.
  // An empty array gives TotalCount 0, the form in which a lookup finds nothing.
  static CloudAnswer Addresses(OJson set) { return CloudAnswer::Ok({{"TotalCount", set.size()}, {"AddressSet", set}}); }
  static OJson Address(const std::string& id, const std::string& ip, const std::string& status) {
    return {{"AddressId", id}, {"AddressIp", ip}, {"AddressStatus", status}};
  }
};

// The wait is for no address being in CREATING, not for one given final state: two of three in
// UNBIND do not end it, and the second answer does end it although eip-3 is in BIND.
TEST_F(EipBlackBoxTest, CreateAllocatesAndAnswersOnceNoneIsCreating) {
  cloud_.Queue("vpc", "AllocateAddresses",
               CloudAnswer::Ok({{"AddressSet", {"eip-1", "eip-2", "eip-3"}}, {"RequestId", "req-alloc"}}));
  cloud_.Queue("vpc", "DescribeAddresses",
               Addresses({Address("eip-1", "", "CREATING"), Address("eip-2", "", "UNBIND"),
                          Address("eip-3", "", "UNBIND")}));
  // Listed in another order than the allocation returned. The expected output runs 2, 1, 3 as
  // well, which shows that "eips" is built from the last describe answer and not from the
  // allocated ids.
  cloud_.Queue("vpc", "DescribeAddresses",
               Addresses({Address("eip-2", "2.2.2.2", "UNBIND"), Address("eip-1", "1.1.1.1", "UNBIND"),
                          Address("eip-3", "3.3.3.3", "BIND")}));

  // The count goes in as the string "3" and has to leave as the JSON number 3 in the allocation
  // body.
  const OJson out = RunOne("create", {{"address_count", "3"}});
  // Comparing the dumped text pins the order of keys and list elements, not just their values.
  EXPECT_EQ(out.dump(),
            R"({"callbackParameter":"cb","errorCode":"0","errorMessage":"","request_id":"req-alloc","guid":"g-1",)"
            R"("eips":[{"eip":"2.2.2.2","id":"eip-2"},{"eip":"1.1.1.1","id":"eip-1"},{"eip":"3.3.3.3","id":"eip-3"}]})");
  EXPECT_EQ(cloud_.BodiesOf("vpc", "AllocateAddresses"), std::vector<std::string>{R"({"AddressCount":3})"});
  // Both queries name all three ids: the second one asks again for the two addresses that were
  // already past CREATING.
  EXPECT_EQ(cloud_.BodiesOf("vpc", "DescribeAddresses"),
            std::vector<std::string>(2, R"({"AddressIds":["eip-1","eip-2","eip-3"]})"));
  const std::string log = service_->ReadLog();
  EXPECT_NE(log.find("all eip = "), std::string::npos);
  EXPECT_EQ(log.find(CloudStandIn::kSecretKey), std::string::npos);
}

// With an id, create looks the address up first. One match ends the action with that address,
// without an allocation and so without a request_id; no match leads into the same allocation and
// wait as a create without an id.
TEST_F(EipBlackBoxTest, CreateAddressCountAndReuse) {
  struct Case {
    std::string name;
    OJson fields;
    std::vector<CloudAnswer> lookups;  // DescribeAddresses of the given id, before the allocation
    std::string want_allocation;       // the AllocateAddresses body; empty: none sent
    std::string want_eips;
    bool want_request_id;
  } cases[] = {
      {"empty count is one", {{"address_count", ""}}, {}, R"({"AddressCount":1})", R"([{"eip":"9.9.9.9","id":"eip-n"}])",
       true},
      {"a count that is no number is sent as 0", {{"address_count", "three"}}, {}, R"({"AddressCount":0})",
       R"([{"eip":"9.9.9.9","id":"eip-n"}])", true},
      {"an existing id is reused", {{"id", "eip-old"}}, {Addresses({Address("eip-old", "8.8.8.8", "BIND")})}, "",
       R"([{"eip":"8.8.8.8","id":"eip-old"}])", false},
      {"an unknown id allocates anew", {{"id", "eip-gone"}}, {Addresses(OJson::array())}, R"({"AddressCount":1})",
       R"([{"eip":"9.9.9.9","id":"eip-n"}])", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    // Has to be queued ahead of the wait's answer, since both go to DescribeAddresses. For
    // "eip-gone" the queue then holds the empty set followed by eip-n, taken by the lookup and the
    // wait in that order.
    cloud_.Queue("vpc", "DescribeAddresses", c.lookups);
    // Queued for the reuse row too, so that an unwanted allocation there would succeed and show up
    // in the recorded bodies and in the reported id.
    cloud_.Queue("vpc", "AllocateAddresses", CloudAnswer::Ok({{"AddressSet", {"eip-n"}}, {"RequestId", "req-a"}}));
    cloud_.Queue("vpc", "DescribeAddresses", Addresses({Address("eip-n", "9.9.9.9", "UNBIND")}));
    const OJson out = RunOne("create", c.fields);
    EXPECT_EQ(out["errorCode"], "0") << out.dump();
    EXPECT_EQ(out["eips"].dump(), c.want_eips);
    EXPECT_EQ(out.contains("request_id"), c.want_request_id);
    EXPECT_EQ(cloud_.BodiesOf("vpc", "AllocateAddresses"),
              c.want_allocation.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.want_allocation});
    // front() is the lookup, because the wait's query, where there is one, comes after the
    // allocation.
    if (c.fields.contains("id")) {
      EXPECT_EQ(cloud_.BodiesOf("vpc", "DescribeAddresses").front(),
                R"({"AddressIds":[")" + c.fields["id"].get<std::string>() + R"("]})");
    }
  }
}

// The create wait ends at its limit: 120 queries a second apart.
TEST_F(EipBlackBoxTest, CreateWaitEndsAtItsLimit) {
  cloud_.Queue("vpc", "AllocateAddresses", CloudAnswer::Ok({{"AddressSet", {"eip-1"}}, {"RequestId", "req-a"}}));
  // As a default this keeps the address in CREATING however often it is asked for, so nothing but
  // the limit can end the wait.
  cloud_.SetDefault("vpc", "DescribeAddresses", Addresses({Address("eip-1", "", "CREATING")}));
  const OJson out = RunOne("create", {});
  EXPECT_EQ(out["errorCode"], "1");
  // The text speaks in unscaled time, 120 queries at 1 s each, although the pauses in this run are
  // a thousand times shorter.
  EXPECT_EQ(out["errorMessage"], "after 120s, query eip info timeout");
  EXPECT_EQ(out["request_id"], "req-a");  // the allocation stays reported
  EXPECT_FALSE(out.contains("eips"));
  const auto queries = cloud_.CallsOf("vpc", "DescribeAddresses");
  // A fatal check, because front() and back() below need at least one query.
  ASSERT_EQ(queries.size(), 120u);
  // 119 pauses of 1 s, scaled by 0.001, lie between the first and the last query.
  EXPECT_GE(queries.back().received - queries.front().received, std::chrono::milliseconds(119));
}

TEST_F(EipBlackBoxTest, CreateFailures) {
  const CloudAnswer allocated = CloudAnswer::Ok({{"AddressSet", {"eip-1"}}, {"RequestId", "req-a"}});
  struct Case {
    std::string name;
    OJson fields;
    // An empty list queues nothing for that call. Without an id in the fields the descriptions
    // answer the wait after the allocation; with an id they answer the lookup before it. That is
    // why the same InternalError is expected with the "query eip info meet error" prefix in one
    // row and bare in another.
    std::vector<CloudAnswer> allocations, descriptions;
    std::string want;
  } cases[] = {
      {"allocation refused", {}, {CloudAnswer::Fail("AddressQuotaLimitExceeded", "quota")}, {},
       "failed to CreateEIP, error=[TencentCloudSDKError] Code=AddressQuotaLimitExceeded, Message=quota, RequestId="},
      {"no address allocated", {}, {CloudAnswer::Ok({{"AddressSet", OJson::array()}})}, {},
       "allocate eip meet error, the return eip is zero"},
      {"wait query fails", {}, {allocated}, {CloudAnswer::Fail("InternalError", "later")},
       "query eip info meet error : [TencentCloudSDKError] Code=InternalError, Message=later, RequestId="},
      {"wait lists nothing", {}, {allocated}, {Addresses(OJson::array())}, "after create eip can't get eip info"},
      {"lookup lists two", {{"id", "eip-x"}}, {},
       {Addresses({Address("eip-x", "", "BIND"), Address("eip-x", "", "BIND")})},
       "describe eip[eip-x] return more than one address"},
      {"lookup fails", {{"id", "eip-x"}}, {}, {CloudAnswer::Fail("InternalError", "down")},
       "[TencentCloudSDKError] Code=InternalError, Message=down, RequestId="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    cloud_.Queue("vpc", "AllocateAddresses", c.allocations);
    cloud_.Queue("vpc", "DescribeAddresses", c.descriptions);
    const OJson out = RunOne("create", c.fields);
    EXPECT_EQ(out["errorCode"], "1");
    // The message is cut to the length of the expected text, so a row ending in "RequestId="
    // leaves the id itself open.
    EXPECT_EQ(out["errorMessage"].get<std::string>().substr(0, c.want.size()), c.want) << out.dump();
  }
}

// terminate looks the address up and releases it only if it is listed; an empty list counts as
// success. An empty id skips the lookup and goes straight to the release, where the cloud's
// refusal becomes the action's error.
TEST_F(EipBlackBoxTest, TerminateReleasesOrFindsTheAddressGone) {
  struct Case {
    std::string name;
    std::string id;
    std::vector<CloudAnswer> lookups;
    std::vector<CloudAnswer> releases;
    std::string want_release;  // body; empty: none sent
    std::string want_error;
    // The id comes from a successful release, so it is absent both when no release was sent and
    // when the release was refused.
    bool want_request_id;
  } cases[] = {
      {"released", "eip-1", {Addresses({Address("eip-1", "1.1.1.1", "UNBIND")})},
       {CloudAnswer::Ok({{"RequestId", "req-r"}})}, R"({"AddressIds":["eip-1"]})", "", true},
      {"already gone", "eip-1", {Addresses(OJson::array())}, {}, "", "", false},
      {"empty id is sent as it is", "", {}, {CloudAnswer::Fail("InvalidParameter", "AddressIds")},
       R"({"AddressIds":[""]})",
       "Failed to release EIP(Id=), error=[TencentCloudSDKError] Code=InvalidParameter, Message=AddressIds", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    cloud_.Queue("vpc", "DescribeAddresses", c.lookups);
    cloud_.Queue("vpc", "ReleaseAddresses", c.releases);
    const OJson out = RunOne("terminate", {{"id", c.id}});
    // An empty want_error stands for success and asks for errorCode "0".
    EXPECT_EQ(out["errorCode"], c.want_error.empty() ? "0" : "1");
    EXPECT_EQ(out["errorMessage"].get<std::string>().substr(0, c.want_error.size()), c.want_error);
    EXPECT_EQ(out.contains("request_id"), c.want_request_id) << out.dump();
    EXPECT_EQ(cloud_.BodiesOf("vpc", "ReleaseAddresses"),
              c.want_release.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.want_release});
    // The number of scripted lookups is also the number of queries expected: one for each row with
    // an id, none for the empty id.
    EXPECT_EQ(cloud_.CallsOf("vpc", "DescribeAddresses").size(), c.lookups.size());
  }
}

TEST_F(EipBlackBoxTest, AttachAndDetach) {
  cloud_.Queue("vpc", "AssociateAddress", CloudAnswer::Ok({{"RequestId", "req-at"}}));
  cloud_.Queue("vpc", "DisassociateAddress", CloudAnswer::Ok({{"RequestId", "req-de"}}));
  EXPECT_EQ(RunOne("attach", {{"id", "eip-1"}, {"instance_id", "ins-1"}})["request_id"], "req-at");
  EXPECT_EQ(RunOne("detach", {{"id", "eip-1"}})["request_id"], "req-de");
  EXPECT_EQ(cloud_.BodiesOf("vpc", "AssociateAddress"), std::vector<std::string>{R"({"AddressId":"eip-1","InstanceId":"ins-1"})"});
  EXPECT_EQ(cloud_.BodiesOf("vpc", "DisassociateAddress"), std::vector<std::string>{R"({"AddressId":"eip-1"})"});

  // These two refusals are used by the last two rows of the table, one each. The rows before them
  // fail on an empty parameter and must leave the queues untouched.
  cloud_.Queue("vpc", "AssociateAddress", CloudAnswer::Fail("InvalidInstanceId.NotFound", "ins-2"));
  cloud_.Queue("vpc", "DisassociateAddress", CloudAnswer::Fail("InvalidAddressId.NotFound", "eip-2"));
  // The empty-object row for attach lacks both parameters and reports Id, so Id is checked before
  // InstanceId.
  const struct {
    std::string action;
    OJson fields;
    std::string want;
  } failures[] = {
      {"attach", {{"instance_id", "ins-1"}}, "EIPAttachAction param Id is empty"},
      {"attach", OJson::object(), "EIPAttachAction param Id is empty"},
      {"attach", {{"id", "eip-1"}}, "EIPAttachAction param InstanceId is empty"},
      {"detach", OJson::object(), "EIPDetachAction param Id is empty"},
      {"attach", {{"id", "eip-2"}, {"instance_id", "ins-2"}},
       "Failed to attach EIP(Id=eip-2), error=[TencentCloudSDKError] Code=InvalidInstanceId.NotFound, Message=ins-2"},
      {"detach", {{"id", "eip-2"}},
       "Failed to detach EIP(Id=eip-2), error=[TencentCloudSDKError] Code=InvalidAddressId.NotFound, Message=eip-2"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.want);
    const OJson out = RunOne(f.action, f.fields);
    EXPECT_EQ(out["errorMessage"].get<std::string>().substr(0, f.want.size()), f.want);
    EXPECT_FALSE(out.contains("request_id"));
  }
  // Counted over the whole test, as nothing is reset in between: one successful attach at the top
  // plus the one refused for ins-2. The three attach rows with a missing parameter add nothing.
  EXPECT_EQ(cloud_.CallsOf("vpc", "AssociateAddress").size(), 2u);  // the checks call nothing
}

TEST_F(EipBlackBoxTest, BindNatStartsTheTaskAndWaitsForIt) {
  cloud_.Queue(kLegacyVpc, "EipBindNatGateway", CloudAnswer::Ok({{"taskId", 77}}));
  // Status 2 keeps the wait going and 0 ends it as a success, so this script takes exactly three
  // queries.
  QueueTaskStatuses(cloud_, {2, 2, 0});
  const OJson out = RunOne("bindnat", {{"eip", "1.2.3.4"}, {"nat_id", "nat-1"}, {"vpc_id", "vpc-1"}, {"id", "eip-1"}});
  // The queued start answer holds nothing but taskId, yet the output carries kLegacyRequestId as
  // its request_id.
  EXPECT_EQ(out.dump(), R"({"callbackParameter":"cb","errorCode":"0","errorMessage":"","request_id":")" +
                            std::string(kLegacyRequestId) + R"(","guid":"g-1"})");
  // Legacy parameters are flat strings: the single address becomes "assignedEipSet.0". The input's
  // id is not sent at all.
  EXPECT_EQ(LegacyParamsOf("EipBindNatGateway"),
            std::vector<std::string>{R"({"assignedEipSet.0":"1.2.3.4","natId":"nat-1","vpcId":"vpc-1"})"});
  // The task id arrives as the number 77 and goes back out as the string "77" in each of the three
  // queries.
  EXPECT_EQ(LegacyParamsOf("DescribeVpcTaskResult"), std::vector<std::string>(3, R"({"taskId":"77"})"));
  // Covers the start call and the task queries alike, so the region has to be right on both kinds
  // of call.
  for (const auto& call : cloud_.Calls()) {
    EXPECT_EQ(call.rejected, "") << call.action;
    EXPECT_EQ(call.region, "ap-guangzhou");
  }
}

// Both NAT actions: checks first, then the call, then the task's outcome.
TEST_F(EipBlackBoxTest, NatBindingFailures) {
  const OJson full = {{"eip", "1.2.3.4"}, {"nat_id", "nat-1"}, {"vpc_id", "vpc-1"}};
  // Works on a copy, since full is needed again by the other rows. Removing one field at a time
  // makes each check fail on its own.
  const auto without = [&](const std::string& key) {
    OJson f = full;
    f.erase(key);
    return f;
  };
  const CloudAnswer started = CloudAnswer::Ok({{"taskId", 5}});
  // The two actions report this refusal differently: bindnat passes it on bare, unbindnat puts its
  // own text in front. "EIP Id=" is empty there because full has no id.
  const CloudAnswer refused = CloudAnswer::LegacyFail(4000, "InvalidParameter", "nat-1 is gone");
  struct Case {
    std::string action;
    OJson fields;
    std::vector<CloudAnswer> starts;
    std::vector<CloudAnswer> tasks;  // a default of "running" follows
    std::string want;
    // Includes the query that ended the wait: a running answer followed by a failed task makes 2.
    // A task that never finishes is asked for 20 times, which is the limit.
    size_t want_task_queries;
  } cases[] = {
      {"bindnat", OJson::object(), {}, {}, "EIPBindNatAction param Eip is empty", 0},
      {"bindnat", without("nat_id"), {}, {}, "EIPBindNatAction param NatId is empty", 0},
      {"bindnat", without("vpc_id"), {}, {}, "EIPBindNatAction param VpcId is empty", 0},
      {"unbindnat", without("eip"), {}, {}, "EIPUnBindNatAction param Eip is empty", 0},
      {"unbindnat", without("nat_id"), {}, {}, "EIPUnBindNatAction param NatId is empty", 0},
      {"unbindnat", without("vpc_id"), {}, {}, "EIPUnBindNatAction param VpcId is empty", 0},
      {"bindnat", full, {refused}, {},
       "[APIError] Code=InvalidParameter, Message=nat-1 is gone, CodeNumber=4000, RequestId=", 0},
      {"unbindnat", full, {refused}, {},
       "Failed to unbind nat gateway (EIP Id=), error=[APIError] Code=InvalidParameter, Message=nat-1 is gone, "
       "CodeNumber=4000, RequestId=",
       0},
      {"bindnat", full, {started}, {LegacyTask(2), LegacyTask(1, {{"errorMsg", "busy"}})},
       "terminateNatGateway execute failed, err = busy", 2},
      {"unbindnat", full, {started}, {LegacyTask(1, {{"errorMsg", "busy"}})},
       "eip unbind nat gateway execute failed, err = busy", 1},
      {"bindnat", full, {started}, {}, "terminateNatGateway query result timeout", 20},
      {"unbindnat", full, {started}, {}, "eip unbind nat gateway query result timeout", 20},
      {"unbindnat", full, {started}, {LegacyTask(2), CloudAnswer::Fail("InternalError", "down")},
       "[APIError] Code=InternalError, Message=down, CodeNumber=-1, RequestId=", 2},
      {"bindnat", full, {started}, {CloudAnswer::Ok({{"data", OJson::object()}})},
       "DescribeVpcTaskResult(taskId=5) answered without data.status", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action + ": " + c.want);
    cloud_.Reset();
    const std::string start = c.action == "bindnat" ? "EipBindNatGateway" : "EipUnBindNatGateway";
    cloud_.Queue(kLegacyVpc, start, c.starts);
    cloud_.Queue(kLegacyVpc, "DescribeVpcTaskResult", c.tasks);
    // Takes over once the row's own answers are used up. Rows without any see a running task up to
    // the limit, and a row that should stop early but kept asking would be caught by its query
    // count.
    cloud_.SetDefault(kLegacyVpc, "DescribeVpcTaskResult", LegacyTask(2));
    const OJson out = RunOne(c.action, c.fields);
    EXPECT_EQ(out["errorCode"], "1");
    EXPECT_EQ(out["errorMessage"].get<std::string>().substr(0, c.want.size()), c.want) << out.dump();
    // Holds even where the start call succeeded and only the task failed or timed out, unlike
    // create, which keeps the allocation's request_id after a timeout.
    EXPECT_FALSE(out.contains("request_id"));
    // The scripted starts double as the expected count: none for the rows that fail a parameter
    // check, one for the others.
    EXPECT_EQ(cloud_.CallsOf(kLegacyVpc, start).size(), c.starts.size());
    const auto queries = cloud_.CallsOf(kLegacyVpc, "DescribeVpcTaskResult");
    EXPECT_EQ(queries.size(), c.want_task_queries);
    if (c.want_task_queries == 20) {
      // 19 pauses of 5 s, scaled by 0.001, between the first query and the last.
      EXPECT_GE(queries.back().received - queries.front().received, std::chrono::milliseconds(95));
    }
  }
}

// An unknown action fails the reply as a whole, in resultCode and resultMessage, so this test
// reads the full reply from Run instead of a single output.
TEST_F(EipBlackBoxTest, UnknownAction) {
  const OJson reply = Run("eip", "renew", {});
  EXPECT_EQ(reply["resultCode"], "1");
  EXPECT_EQ(reply["resultMessage"], "EIP plugin,action = renew not found");
}

}  // namespace
}  // namespace skarvel::testing
