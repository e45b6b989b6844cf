// The "nat-gateway" plugin through the real binary against the cloud
// stand-in: the legacy calls' parameters, the address wait (page by page, 21
// queries), the removal task (20 queries), the release of the gateway's
// addresses, and what each action answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "support/cloud_blackbox.h"

namespace skarvel::testing {
namespace {

class NatGatewayBlackBoxTest : public CloudBlackBoxTest {
 protected:
  // The given fields win over these defaults: {"max_concurrent", "0"} replaces "1000000", and an
  // empty string blanks a field for the missing-input cases.
  static OJson Input(const OJson& fields) {
    return InputOf({{"vpc_id", "vpc-1"}, {"name", "gw"}, {"max_concurrent", "1000000"}, {"bandwidth", "100"}}, fields);
  }
  // The base call must stay qualified, because this two-argument RunOne hides the base's
  // three-argument one.
  OJson RunOne(const std::string& action, const OJson& fields) {
    return CloudBlackBoxTest::RunOne("nat-gateway", action, Input(fields));
  }

  // The IP is derived from the id, so a test can tell that the answered eip and eip_id come from
  // the same address: eip-1 goes with ip-of-eip-1.
  static OJson Address(const std::string& id, const std::string& status, const std::string& instance) {
    return {{"AddressId", id}, {"AddressIp", "ip-of-" + id}, {"AddressStatus", status}, {"InstanceId", instance}};
  }
  // The total is passed apart from the set, so a page can claim more addresses than it or the
  // whole listing holds.
  static CloudAnswer Page(OJson set, size_t total) { return CloudAnswer::Ok({{"TotalCount", total}, {"AddressSet", set}}); }

  // A gateway that the cloud lists, with the given public addresses.
  void ScriptExisting(const std::vector<std::string>& address_ids) {
    // Terminate looks the gateway up twice, here through the legacy call and below through the one
    // that carries its addresses, so both answers are needed. The nested braces make data a list
    // of one gateway.
    cloud_.Queue(kLegacyVpc, "DescribeNatGateway", CloudAnswer::Ok({{"data", {{{"natId", "nat-1"}}}}}));
    OJson set = OJson::array();
    // The IP can be the same for each entry, since the release goes by AddressId.
    for (const auto& id : address_ids) set.push_back({{"AddressId", id}, {"PublicIpAddress", "ip"}});
    cloud_.Queue("vpc", "DescribeNatGateways",
                 CloudAnswer::Ok({{"TotalCount", 1},
                                  {"NatGatewaySet", {{{"NatGatewayId", "nat-1"}, {"PublicIpAddressSet", set}}}}}));
  }
};

// The wait takes three passes here: an empty listing, one where the gateway's address is still
// unbound, and one where it is bound.
TEST_F(NatGatewayBlackBoxTest, CreateSendsOneAddressAndWaitsUntilItIsBound) {
  cloud_.Queue(kLegacyVpc, "CreateNatGateway", CloudAnswer::Ok({{"natGatewayId", "nat-new"}}));
  // Neither another instance's bound address nor the gateway's own before it is bound counts.
  cloud_.Queue("vpc", "DescribeAddresses", Page(OJson::array(), 0));
  cloud_.Queue("vpc", "DescribeAddresses",
               Page({Address("eip-x", "BIND", "ins-1"), Address("eip-1", "UNBIND", "nat-new")}, 2));
  // Two of the gateway's addresses are bound now; the output must name eip-1, the one listed
  // first.
  cloud_.Queue("vpc", "DescribeAddresses",
               Page({Address("eip-x", "BIND", "ins-1"), Address("eip-1", "BIND", "nat-new"),
                     Address("eip-2", "BIND", "nat-new")},
                    3));

  // A max_concurrent of "0" is a value, not a missing field. The 5 asked for must still go out as
  // autoAllocEipNum "1", and the assigned set goes unsplit, commas included, as the single element
  // assignedEipSet.0.
  const OJson out = RunOne("create", {{"max_concurrent", "0"},
                                      {"auto_alloc_eip_num", 5},
                                      {"assigned_eip_set", "1.1.1.1,2.2.2.2"}});
  // Comparing the whole dump also fixes the order of the keys and rules out extra ones.
  EXPECT_EQ(out.dump(), R"({"callbackParameter":"cb","errorCode":"0","errorMessage":"","request_id":")" +
                            std::string(kLegacyRequestId) +
                            R"(","guid":"g-1","id":"nat-new","eip":"ip-of-eip-1","eip_id":"eip-1"})");
  EXPECT_EQ(LegacyParamsOf("CreateNatGateway"),
            std::vector<std::string>{R"({"assignedEipSet.0":"1.1.1.1,2.2.2.2","autoAllocEipNum":"1",)"
                                     R"("bandwidth":"100","maxConcurrent":"0","natName":"gw","vpcId":"vpc-1"})"});
  // Three passes of one request each: with totals of 0, 2 and 3 the first page is the whole
  // listing, and it is asked for without Offset or Limit.
  EXPECT_EQ(cloud_.BodiesOf("vpc", "DescribeAddresses"), std::vector<std::string>(3, "{}"));
  EXPECT_TRUE(cloud_.CallsOf(kLegacyVpc, "DescribeNatGateway").empty());  // no id, no lookup
  for (const auto& call : cloud_.Calls()) EXPECT_EQ(call.rejected, "") << call.action;
  const std::string log = service_->ReadLog();
  EXPECT_NE(log.find("all natGateways = "), std::string::npos);
  EXPECT_EQ(log.find(CloudStandIn::kSecretKey), std::string::npos);
}

// The cloud lists 20 addresses a page: the gateway's may be on a later one.
TEST_F(NatGatewayBlackBoxTest, AddressWaitReadsEveryPage) {
  // Twenty bound addresses of another instance fill the first page, so a match can come from a
  // later page alone.
  OJson first_page = OJson::array();
  for (int i = 0; i < 20; ++i) first_page.push_back(Address("eip-o" + std::to_string(i), "BIND", "ins-1"));
  cloud_.Queue(kLegacyVpc, "CreateNatGateway", CloudAnswer::Ok({{"natGatewayId", "nat-new"}}));
  // First pass: two pages, no match; second pass: the match on the second page.
  cloud_.Queue("vpc", "DescribeAddresses", Page(first_page, 21));
  // The total of 21 is one more than the first page holds, which is what makes the plugin ask for
  // a second page.
  cloud_.Queue("vpc", "DescribeAddresses", Page({Address("eip-o20", "BIND", "ins-2")}, 21));
  cloud_.Queue("vpc", "DescribeAddresses", Page(first_page, 22));
  cloud_.Queue("vpc", "DescribeAddresses",
               Page({Address("eip-o20", "BIND", "ins-2"), Address("eip-1", "BIND", "nat-new")}, 22));

  const OJson out = RunOne("create", {});
  EXPECT_EQ(out["errorCode"], "0") << out.dump();
  EXPECT_EQ(out["eip_id"], "eip-1");
  // A new pass starts over without parameters. Its second request continues at 20, the number of
  // addresses already read, and asks for up to 100.
  EXPECT_EQ(cloud_.BodiesOf("vpc", "DescribeAddresses"),
            (std::vector<std::string>{"{}", R"({"Offset":20,"Limit":100})", "{}", R"({"Offset":20,"Limit":100})"}));
}

// A listing served by Offset as the row's cloud does: a pass reads pages
// until one adds no address it has not seen, the listing is spent, or the
// pages TotalCount needs (ceil(TotalCount / 100) + 1) are read. Every pass
// lists the same, so a wait without a match reads 21 passes alike.
TEST_F(NatGatewayBlackBoxTest, AddressWaitEndsEveryPassOfAListing) {
  // Addresses [from, to) of other instances; the gateway's bound one at match.
  const auto addresses = [](long long from, long long to, long long match = -1) {
    OJson set = OJson::array();
    // The range is half-open and from is not negative here, so the default match of -1 hits no
    // address.
    for (long long i = from; i < to; ++i) {
      set.push_back(i == match ? Address("eip-gw", "BIND", "nat-new")
                               : Address("eip-o" + std::to_string(i), "BIND", "ins-1"));
    }
    return set;
  };
  // An honest listing of n addresses: 20 on the first page, then Limit from Offset.
  const auto listing = [&](long long n, long long match = -1) {
    // The returned function outlives this call, so it must copy n and match rather than refer to
    // them.
    return [=](long long offset) {
      const long long from = offset < 0 ? 0 : offset;
      // With n = 130, no offset gives [0, 20), offset 20 gives [20, 120), 120 gives [120, 130),
      // and 130 gives an empty page.
      const long long to = std::min(n, offset < 0 ? 20 : offset + 100);
      return addresses(from, std::max(from, to), match);
    };
  };
  // The cases differ in what ends a pass. With 130 listed but a total of 1000, the page at 130 is
  // empty and adds nothing new. With a total of 250 and 20 addresses a page, the page limit ends
  // it: ceil(250 / 100) + 1 = 4 requests, at no offset, 20, 40 and 60, though 80 addresses were
  // read.
  struct Case {
    std::string name;
    std::function<OJson(long long)> page;  // the AddressSet answered for an Offset (-1: none sent)
    long long total;
    // The next offset is the count of addresses read so far, with -1 standing for the first
    // request, which sends none.
    std::vector<long long> offsets;        // of one pass
    bool found;
  } cases[] = {
      {"a repeated page: Offset ignored", [&](long long) { return addresses(0, 20); }, 1000, {-1, 20}, false},
      {"a later page repeated",
       [&](long long offset) { return offset < 0 ? addresses(0, 20) : addresses(20, 120); }, 1000, {-1, 20, 120},
       false},
      {"a short last page", listing(130), 130, {-1, 20, 120}, false},
      {"the gateway's address on a short last page", listing(130, 125), 130, {-1, 20, 120}, true},
      {"a TotalCount larger than what is listed", listing(130), 1000, {-1, 20, 120, 130}, false},
      {"a TotalCount larger, pages shorter than asked for and never ending",
       [&](long long offset) { return offset < 0 ? addresses(0, 20) : addresses(offset, offset + 20); }, 250,
       {-1, 20, 40, 60}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    cloud_.Queue(kLegacyVpc, "CreateNatGateway", CloudAnswer::Ok({{"natGatewayId", "nat-new"}}));
    // A computed default serves as many requests as the wait makes, up to 21 * 4 = 84 here, where
    // a queue would need them counted beforehand. The -1LL turns a missing Offset into the marker
    // that the page functions expect.
    cloud_.SetDefault("vpc", "DescribeAddresses", CloudAnswer::By([page = c.page, total = c.total](const CloudCall& call) {
                        return Page(page(call.params.value("Offset", -1LL)), total);
                      }));
    const OJson out = RunOne("create", {});
    const auto calls = cloud_.ParamsOf("vpc", "DescribeAddresses");
    // A match ends the wait within the first pass; otherwise all 21 passes run.
    const size_t passes = c.found ? 1 : 21;
    // ASSERT leaves the whole test on a wrong count, so the cases after it don't run either.
    ASSERT_EQ(calls.size(), passes * c.offsets.size()) << out.dump();
    for (size_t i = 0; i < calls.size(); ++i) {
      // The modulo folds the flat call list back into passes: with four offsets, call 5 is the
      // second request of the second pass and must ask for offset 20.
      const long long offset = c.offsets[i % c.offsets.size()];
      EXPECT_EQ(calls[i].dump(), offset < 0 ? "{}" : R"({"Offset":)" + std::to_string(offset) + R"(,"Limit":100})")
          << "call " << i;
    }
    if (c.found) {
      EXPECT_EQ(out["errorCode"], "0") << out.dump();
      EXPECT_EQ(out["eip_id"], "eip-gw");
    } else {
      EXPECT_EQ(out["errorMessage"], "after 210s, query nat eip info timeout");
    }
  }
}

// The address belongs to the gateway but stays unbound. With one address listed, a pass is a
// single request, so the query count equals the number of passes.
TEST_F(NatGatewayBlackBoxTest, AddressWaitTimesOutAfter21Queries) {
  cloud_.Queue(kLegacyVpc, "CreateNatGateway", CloudAnswer::Ok({{"natGatewayId", "nat-new"}}));
  cloud_.SetDefault("vpc", "DescribeAddresses", Page({Address("eip-1", "UNBIND", "nat-new")}, 1));
  const OJson out = RunOne("create", {});
  EXPECT_EQ(out["errorCode"], "1");
  EXPECT_EQ(out["errorMessage"], "after 210s, query nat eip info timeout");
  // The gateway stays: its id and the legacy request id are answered.
  EXPECT_EQ(out["id"], "nat-new");
  EXPECT_EQ(out["request_id"], kLegacyRequestId);
  const auto queries = cloud_.CallsOf("vpc", "DescribeAddresses");
  // This must be an ASSERT: front() and back() below are undefined on an empty list.
  ASSERT_EQ(queries.size(), 21u);
  // There are 20 gaps between 21 queries, so 200 ms means 10 ms a gap on average. With no upper
  // bound, a slow machine doesn't fail the test.
  EXPECT_GE(queries.back().received - queries.front().received, std::chrono::milliseconds(200));
}

// Covers input checks, number parsing and the lookup of a given id. The first case blanks both
// vpc_id and name and expects the vpcId message, which pins the order of those checks. The number
// cases are uneven: a bandwidth below the 64-bit range is an error, one above it becomes
// 9223372036854775807, and a negative max_concurrent such as "-5" is passed on.
TEST_F(NatGatewayBlackBoxTest, CreateChecksNumbersAndReuse) {
  struct Case {
    std::string name;
    OJson fields;
    std::vector<CloudAnswer> lookups;
    // A prefix is enough because some messages end in variable text, such as a parse error or a
    // request id.
    std::string want_error;   // prefix; empty: success
    // This also decides whether request_id is expected: a reused gateway sends no create call and
    // must answer without it.
    std::string want_create;  // the CreateNatGateway parameters; empty: none sent
    std::string want_out;     // the output's own keys, for successes
  } cases[] = {
      {"no vpc", {{"vpc_id", ""}, {"name", ""}}, {}, "natGatewayCreateAction input vpcId is empty", "", ""},
      {"no name", {{"name", ""}}, {}, "natGatewayCreateAction input name is empty", "", ""},
      {"no guid", {{"guid", ""}}, {}, "natGatewayCreateAction input guid is empty", "", ""},
      {"no max_concurrent", {{"max_concurrent", ""}}, {}, "natGatewayCreateAction input maxConcurrent is empty", "",
       ""},
      {"no bandwidth", {{"bandwidth", ""}}, {}, "natGatewayCreateAction input bandWidth is empty", "", ""},
      {"max_concurrent not a number", {{"max_concurrent", "ten"}}, {}, "wrong MaxConcurrent string. error=", "", ""},
      {"bandwidth below the range", {{"bandwidth", "-99999999999999999999"}}, {}, "wrong BandWidth string. error=",
       "", ""},
      {"bandwidth above the range is the largest", {{"bandwidth", "99999999999999999999"}, {"max_concurrent", "-5"}},
       {}, "",
       R"({"autoAllocEipNum":"1","bandwidth":"9223372036854775807","maxConcurrent":"-5","natName":"gw","vpcId":"vpc-1"})",
       R"("id":"nat-new","eip":"ip-of-eip-1","eip_id":"eip-1")"},
      {"existing id is reused", {{"id", "nat-old"}, {"eip", "5.5.5.5"}, {"eip_id", "eip-5"}},
       {CloudAnswer::Ok({{"data", {{{"natId", "nat-old"}}}}})}, "", "", R"("id":"nat-old","eip":"5.5.5.5","eip_id":"eip-5")"},
      {"unknown id makes a new one", {{"id", "nat-gone"}}, {CloudAnswer::Ok({{"data", OJson::array()}})}, "",
       R"({"autoAllocEipNum":"1","bandwidth":"100","maxConcurrent":"1000000","natName":"gw","vpcId":"vpc-1"})",
       R"("id":"nat-new","eip":"ip-of-eip-1","eip_id":"eip-1")"},
      {"lookup lists two", {{"id", "nat-dup"}}, {CloudAnswer::Ok({{"data", {1, 2}}})},
       "query natgateway id=nat-dup info find more than 1", "", ""},
      {"lookup fails", {{"id", "nat-x"}}, {CloudAnswer::LegacyFail(5000, "InternalError", "down")},
       "[APIError] Code=InternalError, Message=down, CodeNumber=5000, RequestId=", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    // Cases without an id have no lookups, so nothing is queued for them.
    cloud_.Queue(kLegacyVpc, "DescribeNatGateway", c.lookups);
    // The create and address answers are queued for failing cases too, so that a create call sent
    // by mistake would show up in the check on its parameters.
    cloud_.Queue(kLegacyVpc, "CreateNatGateway", CloudAnswer::Ok({{"natGatewayId", "nat-new"}}));
    cloud_.Queue("vpc", "DescribeAddresses", Page({Address("eip-1", "BIND", "nat-new")}, 1));
    const OJson out = RunOne("create", c.fields);
    // For a success the prefix is empty and this comparison holds for whatever message came back;
    // the errorCode check below is what tells success from failure.
    EXPECT_EQ(out["errorMessage"].get<std::string>().substr(0, c.want_error.size()), c.want_error) << out.dump();
    EXPECT_EQ(out["errorCode"], c.want_error.empty() ? "0" : "1");
    // Comparing the whole list also catches a second create call.
    EXPECT_EQ(LegacyParamsOf("CreateNatGateway"),
              c.want_create.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.want_create});
    if (!c.want_out.empty()) {
      const std::string dump = out.dump();
      EXPECT_NE(dump.find(c.want_out), std::string::npos) << dump;
      // Only a gateway this input made carries the legacy request id.
      EXPECT_EQ(out.contains("request_id"), !c.want_create.empty());
    }
  }
}

// A create answer without natGatewayId still counts as success, but the row then has neither id
// nor request_id. Without an id there is no instance to match addresses against, so no listing may
// be requested.
TEST_F(NatGatewayBlackBoxTest, CreateAnswerWithoutIdEndsWithoutWaiting) {
  cloud_.Queue(kLegacyVpc, "CreateNatGateway", CloudAnswer::Ok());
  const OJson out = RunOne("create", {});
  EXPECT_EQ(out.dump(), R"({"callbackParameter":"cb","errorCode":"0","errorMessage":"","guid":"g-1"})");
  EXPECT_TRUE(cloud_.CallsOf("vpc", "DescribeAddresses").empty());
}

TEST_F(NatGatewayBlackBoxTest, TerminateDeletesWaitsAndReleasesTheAddresses) {
  ScriptExisting({"eip-1", "eip-2"});
  cloud_.Queue(kLegacyVpc, "DeleteNatGateway", CloudAnswer::Ok({{"taskId", 9}}));
  // Status 2 means the task is still running and 0 that it is done, so two queries are expected.
  QueueTaskStatuses(cloud_, {2, 0});
  cloud_.Queue("vpc", "ReleaseAddresses", CloudAnswer::Ok());

  const OJson out = RunOne("terminate", {{"id", "nat-1"}});
  EXPECT_EQ(out.dump(), R"({"callbackParameter":"cb","errorCode":"0","errorMessage":"","request_id":")" +
                            std::string(kLegacyRequestId) + R"(","guid":"g-1","id":"nat-1"})");
  EXPECT_EQ(LegacyParamsOf("DescribeNatGateway"), std::vector<std::string>{R"({"natId":"nat-1"})"});
  EXPECT_EQ(cloud_.BodiesOf("vpc", "DescribeNatGateways"), std::vector<std::string>{R"({"NatGatewayIds":["nat-1"]})"});
  EXPECT_EQ(LegacyParamsOf("DeleteNatGateway"), std::vector<std::string>{R"({"natId":"nat-1","vpcId":"vpc-1"})"});
  // The task id arrives as the number 9 and must go back as the string "9" in both queries.
  EXPECT_EQ(LegacyParamsOf("DescribeVpcTaskResult"), std::vector<std::string>(2, R"({"taskId":"9"})"));
  // Both addresses go in one release call, in the order the gateway listed them.
  EXPECT_EQ(cloud_.BodiesOf("vpc", "ReleaseAddresses"), std::vector<std::string>{R"({"AddressIds":["eip-1","eip-2"]})"});
  // The addresses are read before the gateway goes, and released after its task.
  const auto calls = cloud_.Calls();
  // The checks above look at one action at a time and can't show how the calls interleave, so the
  // order is taken from the full call list.
  std::vector<std::string> order;
  for (const auto& call : calls) order.push_back(call.action);
  EXPECT_EQ(order, (std::vector<std::string>{"DescribeNatGateway", "DescribeNatGateways", "DeleteNatGateway",
                                             "DescribeVpcTaskResult", "DescribeVpcTaskResult", "ReleaseAddresses"}));
}

// Despite the name, two cases succeed: a gateway that is already gone, and one without addresses,
// where no release is sent. The first case lacks both id and vpc_id and expects the message about
// the gateway, so the id is checked before the vpc.
TEST_F(NatGatewayBlackBoxTest, TerminateFailures) {
  struct Case {
    std::string name;
    OJson fields;
    // Whether the legacy lookup lists the gateway. If it doesn't, terminate ends as a success
    // without querying a task or releasing addresses.
    bool existing;
    // Left empty for an existing gateway, it means the usual answer with the single address eip-1.
    std::vector<CloudAnswer> gateways;  // DescribeNatGateways, when not existing
    std::vector<CloudAnswer> tasks;     // a default of "running" follows
    std::vector<CloudAnswer> releases;
    std::string want_error;  // empty: success
    // A final or unusable answer ends the wait after one query; a task that keeps running is
    // queried 20 times.
    size_t want_task_queries;
    std::string want_release;  // body; empty: none sent
    // Not the same as success: when the release is refused, the row reports an error but still
    // carries both ids, because the gateway's removal task has finished by then.
    bool want_ids;             // request_id and id answered
  } cases[] = {
      {"no id", {{"vpc_id", ""}}, false, {}, {}, {}, "natGatewayTerminateAction input natGateway is empty", 0, "", false},
      {"no guid", {{"id", "nat-1"}, {"guid", ""}}, false, {}, {}, {}, "natGatewayTerminateAction input guid is empty",
       0, "", false},
      {"no vpc", {{"id", "nat-1"}, {"vpc_id", ""}}, false, {}, {}, {}, "natGatewayTerminateAction input vpcId is empty",
       0, "", false},
      {"already gone", {{"id", "nat-1"}}, false, {}, {}, {}, "", 0, "", true},
      {"gateway not listed once", {{"id", "nat-1"}}, true, {CloudAnswer::Ok({{"TotalCount", 0}})}, {}, {},
       "query natgateway(nat-1) get 0 result not one", 0, "", false},
      {"task failed", {{"id", "nat-1"}}, true, {}, {LegacyTask(1, {{"errorMsg", "in use"}})}, {},
       "terminateNatGateway execute failed, err = in use", 1, "", false},
      {"task never ends", {{"id", "nat-1"}}, true, {}, {}, {}, "after 200s terminateNatGateway query result timeout",
       20, "", false},
      {"task answer without status", {{"id", "nat-1"}}, true, {}, {CloudAnswer::Ok()}, {},
       "DescribeVpcTaskResult(taskId=9) answered without data.status", 1, "", false},
      {"no addresses: nothing to release", {{"id", "nat-1"}}, true,
       {CloudAnswer::Ok({{"TotalCount", 1}, {"NatGatewaySet", {{{"NatGatewayId", "nat-1"}}}}})}, {LegacyTask(0)},
       {}, "", 1, "", true},
      {"release refused", {{"id", "nat-1"}}, true, {}, {LegacyTask(0)},
       {CloudAnswer::Fail("InvalidAddressId.NotFound", "eip-1")},
       "[TencentCloudSDKError] Code=InvalidAddressId.NotFound, Message=eip-1", 1, R"({"AddressIds":["eip-1"]})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    if (c.existing && c.gateways.empty()) {
      ScriptExisting({"eip-1"});
    } else if (c.existing) {
      cloud_.Queue(kLegacyVpc, "DescribeNatGateway", CloudAnswer::Ok({{"data", {{{"natId", "nat-1"}}}}}));
      cloud_.Queue("vpc", "DescribeNatGateways", c.gateways);
    } else {
      // An empty data list, rather than an error answer, is how the lookup says that the gateway
      // is gone.
      cloud_.Queue(kLegacyVpc, "DescribeNatGateway", CloudAnswer::Ok({{"data", OJson::array()}}));
    }
    cloud_.Queue(kLegacyVpc, "DeleteNatGateway", CloudAnswer::Ok({{"taskId", 9}}));
    cloud_.Queue(kLegacyVpc, "DescribeVpcTaskResult", c.tasks);
    // Comes into play once the queued tasks are used up; the case of a task that never ends queues
    // none and lives on this answer alone.
    cloud_.SetDefault(kLegacyVpc, "DescribeVpcTaskResult", LegacyTask(2));
    cloud_.Queue("vpc", "ReleaseAddresses", c.releases);

    const OJson out = RunOne("terminate", c.fields);
    EXPECT_EQ(out["errorMessage"].get<std::string>().substr(0, c.want_error.size()), c.want_error) << out.dump();
    EXPECT_EQ(out["errorCode"], c.want_error.empty() ? "0" : "1");
    // The keys must be absent, not just empty, when no ids are expected.
    EXPECT_EQ(out.contains("request_id"), c.want_ids) << out.dump();
    EXPECT_EQ(out.contains("id"), c.want_ids);
    EXPECT_EQ(cloud_.CallsOf(kLegacyVpc, "DescribeVpcTaskResult").size(), c.want_task_queries);
    EXPECT_EQ(cloud_.BodiesOf("vpc", "ReleaseAddresses"),
              c.want_release.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.want_release});
  }
}

// An unknown action is refused for the request as a whole, so the test uses Run and reads
// resultMessage from the reply instead of errorMessage from an output row.
TEST_F(NatGatewayBlackBoxTest, UnknownAction) {
  const OJson reply = Run("nat-gateway", "stop", {});
  EXPECT_EQ(reply["resultMessage"], "NatGateway plugin,action = stop not found");
}

}  // namespace
}  // namespace skarvel::testing
