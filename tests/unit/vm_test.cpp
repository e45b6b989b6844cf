// The "vm" plugin in-process: the host-type reading and the instance-type
// choice over crafted quota lists, the number checks of a create as they
// reach RunInstances, the waits' polls and sleeps, and the security-group
// lists that add and remove send. The real binary's roads are in the
// black-box tests.
#include "plugins/vm/vm.h"

#include <gtest/gtest.h>

#include <limits>

#include "support/cloud_in_process.h"

namespace skarvel {
namespace {

using cloud::cvm::InstanceTypeQuotaItem;
using testing::CloudAnswer;
using testing::CloudStandIn;
using testing::OJson;

// The quota table uses this to make a CPU difference overflow, and the create table expects it
// where a number too large for 64 bits is capped.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// The form is number, C, number, G, with the letters in either case. What follows the G is
// ignored, so "2C4GB" reads as 2 and 4, but nothing may stand before the first number or between a
// number and its letter. A minus sign is accepted, while a number beyond 64 bits makes the whole
// text invalid.
TEST(GetCpuAndMemoryFromHostType, Table) {
  struct Case {
    std::string host_type;
    std::int64_t cpu, memory;
    bool invalid;
  } cases[] = {
      {"2C4G", 2, 4, false},   {"2c4g", 2, 4, false},  {"2C4GB", 2, 4, false}, {"16C64G", 16, 64, false},
      {"-1C2G", -1, 2, false}, {"C4G", 0, 0, true},    {"2C", 0, 0, true},     {"2CG", 0, 0, true},
      {"", 0, 0, true},        {"2XC4G", 0, 0, true},  {"2C4XG", 0, 0, true},  {" 2C4G", 0, 0, true},
      {"99999999999999999999C4G", 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host_type);
    const ErrorOr<HostSize> size = getCpuAndMemoryFromHostType(c.host_type);
    EXPECT_EQ(size.error().failed(), c.invalid);
    // The size exists only on success, so it is read in the other branch alone. The error quotes
    // the host type as given.
    if (c.invalid) {
      EXPECT_EQ(size.error().text(), "hostType(" + c.host_type + ") invalid");
    } else {
      EXPECT_EQ(size->cpu, c.cpu);
      EXPECT_EQ(size->memory, c.memory);
    }
  }
}

// The defaults make an item that is on sale in family S5, so a row spells out status or family
// only where its outcome depends on them.
InstanceTypeQuotaItem Quota(std::string type, std::int64_t cpu, std::int64_t memory, std::string status = "SELL",
                            std::string family = "S5") {
  InstanceTypeQuotaItem item;
  item.InstanceType = std::move(type);
  item.Cpu = cpu;
  item.Memory = memory;
  item.Status = std::move(status);
  item.InstanceFamily = std::move(family);
  return item;
}

// The order of a list matters, because the CPU bound tightens as the first pass goes along. For 4
// CPUs and 8 of memory, "8c8g" (CPU surplus 4) followed by "4c16g" (surplus 0) keeps both, and
// "8c8g" wins with memory surplus 0 against 8. The other way round, "4c16g" lowers the bound to 0
// and "8c8g" is dropped. The limits differ too: a CPU surplus of 1000001 - 1 = 1000000 still
// passes, a memory surplus of 1000008 - 8 = 1000000 does not.
TEST(PickInstanceType, CraftedQuotaLists) {
  struct Case {
    std::string name;
    std::vector<InstanceTypeQuotaItem> quotas;
    std::int64_t cpu, memory;
    std::string family, want;
  } cases[] = {
      {"least memory surplus among the kept", {Quota("big", 8, 16), Quota("fit", 4, 8), Quota("fat", 4, 16)}, 4, 8, "",
       "fit"},
      {"least surplus first in the list", {Quota("fit", 4, 8), Quota("big", 8, 16)}, 4, 8, "", "fit"},
      // The first pass keeps earlier items with more CPU; the second pass
      // then prefers the least memory surplus among all kept ones.
      {"earlier kept item wins on memory", {Quota("8c8g", 8, 8), Quota("4c16g", 4, 16)}, 4, 8, "", "8c8g"},
      {"later item with more CPU than the bound is dropped", {Quota("4c16g", 4, 16), Quota("8c8g", 8, 8)}, 4, 8, "",
       "4c16g"},
      {"equal memory surplus: the first wins", {Quota("a", 4, 8), Quota("b", 4, 8)}, 4, 8, "", "a"},
      {"status regardless of case", {Quota("off", 4, 8, "SOLD_OUT"), Quota("on", 4, 8, "sell")}, 4, 8, "", "on"},
      {"family must match exactly", {Quota("s5", 4, 8, "SELL", "S5"), Quota("m5", 4, 8, "SELL", "M5")}, 4, 8, "M5",
       "m5"},
      {"family of another case does not match", {Quota("s5", 4, 8, "SELL", "S5")}, 4, 8, "s5", ""},
      {"too few CPUs", {Quota("small", 2, 8)}, 4, 8, "", ""},
      {"too little memory", {Quota("small", 4, 4)}, 4, 8, "", ""},
      {"a surplus beyond the first bound", {Quota("huge", 2000000, 8)}, 1, 8, "", ""},
      {"a surplus just at the first bound", {Quota("huge", 1000001, 8)}, 1, 8, "", "huge"},
      {"memory surplus at the bound is not below it", {Quota("huge", 1, 1000008)}, 1, 8, "", ""},
      {"differences beyond 64 bits are skipped", {Quota("wild", kMax, 8), Quota("ok", 4, 8)}, -2, 8, "", "ok"},
      {"empty list", {}, 4, 8, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty result means that no item fits; there is no separate error.
    EXPECT_EQ(pickInstanceType(c.quotas, c.cpu, c.memory, c.family), c.want);
  }
}

class VmInProcessTest : public testing::CloudInProcessTest {
 protected:
  cloud::Client Client() const { return createCvmClient("ap-guangzhou", CloudStandIn::kSecretId, CloudStandIn::kSecretKey); }

  // Builds the body of a DescribeInstances answer. An empty vector gives a successful answer that
  // lists no instance, which is not the same as a ResourceNotFound failure.
  static OJson InstanceSet(std::vector<OJson> instances) { return {{"InstanceSet", std::move(instances)}}; }
};

TEST_F(VmInProcessTest, GetInstanceTypeAsksTheZoneAndFallsBackToEmpty) {
  cloud_.Queue("cvm", "DescribeZoneInstanceConfigInfos",
               CloudAnswer::Ok({{"InstanceTypeQuotaSet",
                                 {{{"InstanceType", "S5.LARGE8"}, {"Cpu", 4}, {"Memory", 8}, {"Status", "SELL"}}}}}));
  // The host type and the family stay on this side: the request below filters by charge type and
  // zone only, and the choice by CPU and memory is made from the returned list. An empty family
  // accepts any item, even one without a family, as here.
  EXPECT_EQ(getInstanceType(Client(), "ap-guangzhou-3", "PREPAID", "4c8g", ""), "S5.LARGE8");
  ASSERT_EQ(cloud_.CallsOf("cvm", "DescribeZoneInstanceConfigInfos").size(), 1u);
  EXPECT_EQ(cloud_.CallsOf("cvm", "DescribeZoneInstanceConfigInfos")[0].body,
            R"({"Filters":[{"Name":"instance-charge-type","Values":["PREPAID"]},)"
            R"({"Name":"zone","Values":["ap-guangzhou-3"]}]})");

  // A failed query gives the same empty string as a list without a match, so a caller cannot tell
  // the two apart from the result.
  cloud_.Queue("cvm", "DescribeZoneInstanceConfigInfos", CloudAnswer::Fail("InternalError", "x"));
  EXPECT_EQ(getInstanceType(Client(), "", "PREPAID", "4C8G", ""), "");
  // An invalid host type asks nothing.
  EXPECT_EQ(getInstanceType(Client(), "", "PREPAID", "8G", ""), "");
  // Three more calls would be wrong here: the first query and the failed one make two, and "8G" is
  // refused before anything is sent.
  EXPECT_EQ(cloud_.CallsOf("cvm", "DescribeZoneInstanceConfigInfos").size(), 2u);
}

// Each poll follows a pause of five seconds, so pauses and polls are equal in number, even when
// the first poll settles the matter. A wait that times out polls limit / 5 + 1 times: 120 gives
// 25, 10 gives 3 and 600 gives 121.
TEST_F(VmInProcessTest, WaitsSleepFirstAndCountTheirPolls) {
  // Scaled in the same way as the waits' own pauses, so that the comparison with slept_ is exact.
  const auto five = Scaled(std::chrono::seconds(5));
  struct Case {
    std::string name;
    bool terminate;
    int limit;
    std::vector<CloudAnswer> queue;  // then the default
    CloudAnswer fallback;
    std::string want;  // empty: success
    size_t polls;
  } cases[] = {
      {"create never runs", false, 120, {}, CloudAnswer::Ok(InstanceSet({{{"InstanceState", "PENDING"}}})),
       "qcloud wait vm timeout", 25},
      {"create: an absent instance keeps the wait going", false, 120,
       {CloudAnswer::Ok(InstanceSet({})), CloudAnswer::Ok(InstanceSet({{{"InstanceState", "PENDING"}}}))},
       CloudAnswer::Ok(InstanceSet({{{"InstanceState", "RUNNING"}}})), "", 3},
      {"create: state compared exactly", false, 10, {}, CloudAnswer::Ok(InstanceSet({{{"InstanceState", "running"}}})),
       "qcloud wait vm timeout", 3},
      {"terminate never ends", true, 600, {}, CloudAnswer::Ok(InstanceSet({{{"InstanceState", "SHUTDOWN"}}})),
       "qcloud wait vm timeout", 121},
      {"terminate: ResourceNotFound is gone", true, 600, {CloudAnswer::Ok(InstanceSet({{{"InstanceId", "i-1"}}}))},
       CloudAnswer::Fail("ResourceNotFound.InstanceNotExist", "gone"), "", 2},
      {"a failed poll ends the wait", true, 600, {CloudAnswer::Ok(InstanceSet({{{"InstanceId", "i-1"}}}))},
       CloudAnswer::Fail("InternalError", "busy"),
       "[TencentCloudSDKError] Code=InternalError, Message=busy, RequestId=req-0000-00000002", 2},
      {"two instances for one id end the wait", false, 120, {},
       CloudAnswer::Ok(InstanceSet({{{"InstanceId", "i-1"}}, {{"InstanceId", "i-1"}}})),
       "describe instance by instanceId[i-1], return more than one instances", 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture's reset, not just the cloud's: every row compares all of slept_ with its own
    // polls, and the expected request id counts from the row's first call.
    Reset();
    // Queued answers are used up before the default takes over. In the ResourceNotFound row the
    // first poll still finds i-1 and the second gets the fallback, which makes two polls.
    cloud_.Queue("cvm", "DescribeInstances", c.queue);
    cloud_.SetDefault("cvm", "DescribeInstances", c.fallback);
    // The two waits read a failure differently. For a terminate, ResourceNotFound is the success
    // it waits for; another error, such as InternalError, ends the wait and is handed on.
    const Error err = c.terminate ? waitVmTerminateDone(Client(), "i-1", c.limit)
                                  : waitVmInDesireState(Client(), "i-1", "RUNNING", c.limit);
    EXPECT_EQ(err.text(), c.want);
    EXPECT_EQ(err.failed(), !c.want.empty());
    // Compares the number of polls and the content of each in one go: every poll asks for this one
    // id and nothing else.
    EXPECT_EQ(cloud_.ParamsOf("cvm", "DescribeInstances"), std::vector<OJson>(c.polls, {{"InstanceIds", {"i-1"}}}));
    EXPECT_EQ(slept_, std::vector<std::chrono::nanoseconds>(c.polls, five));
  }
}

// A complete input for a POSTPAID_BY_HOUR create. InstanceChargePeriod and ProjectId are left for
// the rows to fill. The zone has no field of its own here: it travels in ProviderParams and comes
// back as Zone in the request's Placement.
VmCreateInput CreateInput() {
  VmCreateInput input;
  input.Guid = "guid-vm";
  input.Seed = "seed-vm";
  input.ProviderParams = CloudStandIn::ProviderParams() + ";AvailableZone=ap-guangzhou-3";
  input.VpcId = "vpc-1";
  input.SubnetId = "subnet-1";
  input.InstanceType = "S5.MEDIUM4";
  input.ImageId = "img-1";
  input.SystemDiskSize = "50";
  input.InstanceChargeType = "POSTPAID_BY_HOUR";
  input.Password = "Abcdefgh1234";
  return input;
}

// Each row's create stops at RunInstances (answered with an error), so what
// the number checks let through is read from the request.
TEST_F(VmInProcessTest, NumberChecksOfCreate) {
  // Period and disk size are capped at kMax when too large but refused when too small, while a
  // project id out of range is refused. For PREPAID, "" and "0" count as empty by their text,
  // before any parsing, so "00" gets through as Period 0. With POSTPAID_BY_HOUR the period is not
  // even parsed: "abc" does no harm.
  struct Case {
    std::string charge_type, period, disk_size, project_id;
    std::string error;   // prefix of the record's error; empty: RunInstances is sent
    OJson prepaid = nullptr;  // InstanceChargePrepaid sent, null for none
    std::int64_t disk = 0;    // DiskSize sent
    OJson placement = nullptr;  // Placement sent; null: the zone alone
  } cases[] = {
      {"PREPAID", "", "50", "", "InstanceChargePeriod is empty"},
      {"PREPAID", "0", "50", "", "InstanceChargePeriod is empty"},
      {"PREPAID", "abc", "50", "", "wrong InstanceChargePeriod string. parsing \"abc\": invalid syntax"},
      {"PREPAID", "-99999999999999999999", "50", "", "wrong InstanceChargePeriod string. parsing "},
      {"PREPAID", "12", "50", "", "", {{"Period", 12}, {"RenewFlag", "NOTIFY_AND_AUTO_RENEW"}}, 50},
      {"PREPAID", "-3", "50", "", "", {{"Period", -3}, {"RenewFlag", "NOTIFY_AND_AUTO_RENEW"}}, 50},
      {"PREPAID", "00", "50", "", "", {{"Period", 0}, {"RenewFlag", "NOTIFY_AND_AUTO_RENEW"}}, 50},
      {"PREPAID", "99999999999999999999", "50", "", "", {{"Period", kMax}, {"RenewFlag", "NOTIFY_AND_AUTO_RENEW"}}, 50},
      {"POSTPAID_BY_HOUR", "abc", "50", "", "", nullptr, 50},
      {"POSTPAID_BY_HOUR", "", "abc", "", "wrong SystemDiskSize string. parsing \"abc\": invalid syntax"},
      {"POSTPAID_BY_HOUR", "", "1e3", "", "wrong SystemDiskSize string. "},
      {"POSTPAID_BY_HOUR", "", "-5000000000000000000000", "", "wrong SystemDiskSize string. "},
      {"POSTPAID_BY_HOUR", "", "0", "", "", nullptr, 0},
      {"POSTPAID_BY_HOUR", "", "+80", "", "", nullptr, 80},
      {"POSTPAID_BY_HOUR", "", "99999999999999999999", "", "", nullptr, kMax},
      {"POSTPAID_BY_HOUR", "", "50", "7", "", nullptr, 50, {{"Zone", "ap-guangzhou-3"}, {"ProjectId", 7}}},
      {"POSTPAID_BY_HOUR", "", "50", "-7", "", nullptr, 50, {{"Zone", "ap-guangzhou-3"}, {"ProjectId", -7}}},
      // project_id is parsed plainly: out of range fails.
      {"POSTPAID_BY_HOUR", "", "50", "99999999999999999999", "parsing \"99999999999999999999\": value out of range"},
      {"POSTPAID_BY_HOUR", "", "50", "x", "parsing \"x\": invalid syntax"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.charge_type + " period=" + c.period + " disk=" + c.disk_size + " project=" + c.project_id);
    cloud_.Reset();
    // The failing default ends each create at the request under test, so the rows need no answers
    // for later steps.
    cloud_.SetDefault("cvm", "RunInstances", CloudAnswer::Fail("StopHere", "sent"));
    VmCreateInput input = CreateInput();
    input.InstanceChargeType = c.charge_type;
    input.InstanceChargePeriod = c.period;
    input.SystemDiskSize = c.disk_size;
    input.ProjectId = c.project_id;
    VmCreateOutput output;
    const std::string err = createVm(input, output).text();
    const auto sent = cloud_.ParamsOf("cvm", "RunInstances");
    if (!c.error.empty()) {
      // Only the start is compared, since some rows give just the beginning of the message.
      // Nothing may have been sent: the number checks come before RunInstances.
      EXPECT_EQ(err.rfind(c.error, 0), 0u) << err;
      EXPECT_TRUE(sent.empty());
      continue;
    }
    EXPECT_EQ(err.rfind("[TencentCloudSDKError] Code=StopHere", 0), 0u) << err;
    // Must be an ASSERT, because the lines below index sent[0], which does not exist when nothing
    // was sent.
    ASSERT_EQ(sent.size(), 1u);
    // A missing key reads as null here, which matches the rows that expect no prepaid block.
    EXPECT_EQ(sent[0].value("InstanceChargePrepaid", OJson()), c.prepaid);
    EXPECT_EQ(sent[0]["SystemDisk"], (OJson{{"DiskType", "CLOUD_PREMIUM"}, {"DiskSize", c.disk}}));
    // Without a project id the Placement must hold the zone alone, so a ProjectId of 0 or null in
    // the request would fail the comparison.
    const OJson placement = c.placement.is_null() ? OJson{{"Zone", "ap-guangzhou-3"}} : c.placement;
    EXPECT_EQ(sent[0]["Placement"], placement);
  }
}

// The add and remove lists: each requested group is looked up in order
// (scripted found or missing), then the instance's current groups are read.
TEST_F(VmInProcessTest, SecurityGroupListsOfAddAndRemove) {
  // An add sends the requested ids that are not yet bound, in request order, followed by the
  // current ones: "sg-c,sg-a,sg-c" on an instance with sg-a gives sg-c, sg-c, sg-a. A remove sends
  // the current list without the requested groups that were found. When that leaves nothing, the
  // call is still made, but without the SecurityGroups parameter.
  struct Case {
    std::string name;
    bool add;
    std::string requested;
    std::vector<bool> exists;  // one per requested id, in order
    std::vector<std::string> current;
    OJson sent;         // the ModifyInstancesAttribute parameters; null: no call
    std::string error = "";  // empty: success
  } cases[] = {
      {"add one new to two bound", true, "sg-new", {true}, {"sg-a", "sg-b"},
       {{"InstanceIds", {"i-1"}}, {"SecurityGroups", {"sg-new", "sg-a", "sg-b"}}}},
      {"add all bound already", true, "[sg-b,sg-a]", {true, true}, {"sg-a", "sg-b"},
       {{"InstanceIds", {"i-1"}}, {"SecurityGroups", {"sg-a", "sg-b"}}}},
      {"add keeps request order and repeats", true, "sg-c,sg-a,sg-c", {true, true, true}, {"sg-a"},
       {{"InstanceIds", {"i-1"}}, {"SecurityGroups", {"sg-c", "sg-c", "sg-a"}}}},
      {"add to an instance without groups", true, "sg-a", {true}, {},
       {{"InstanceIds", {"i-1"}}, {"SecurityGroups", {"sg-a"}}}},
      {"add a group the cloud does not know", true, "sg-a,sg-x,sg-b", {true, false}, {"sg-a"}, nullptr,
       "securityGroup[sg-x] is not exist"},
      {"remove one of two", false, "sg-a", {true}, {"sg-a", "sg-b"},
       {{"InstanceIds", {"i-1"}}, {"SecurityGroups", {"sg-b"}}}},
      {"remove unknown groups leaves the list", false, "sg-x,sg-y", {false, false}, {"sg-a", "sg-b"},
       {{"InstanceIds", {"i-1"}}, {"SecurityGroups", {"sg-a", "sg-b"}}}},
      {"remove a group that exists but is not bound", false, "sg-c", {true}, {"sg-a"},
       {{"InstanceIds", {"i-1"}}, {"SecurityGroups", {"sg-a"}}}},
      {"remove every bound group sends no list", false, "sg-b,sg-a", {true, true}, {"sg-a", "sg-b"},
       {{"InstanceIds", {"i-1"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    for (const bool exists : c.exists) {
      OJson set = OJson::array();
      // The id in the answer is a fixed "sg" that matches no request: a group counts as existing
      // as soon as the set is not empty.
      if (exists) set.push_back({{"SecurityGroupId", "sg"}});
      cloud_.Queue("vpc", "DescribeSecurityGroups", CloudAnswer::Ok({{"SecurityGroupSet", set}}));
    }
    // Queued for every row, also for the one that must not get this far; the check on
    // DescribeInstances below shows that it was left unused.
    cloud_.Queue("cvm", "DescribeInstances",
                 CloudAnswer::Ok(InstanceSet({{{"InstanceId", "i-1"}, {"SecurityGroupIds", c.current}}})));
    cloud_.Queue("cvm", "ModifyInstancesAttribute", CloudAnswer::Ok());

    VmBindSecurityGroupInput input;
    input.ProviderParams = CloudStandIn::ProviderParams();
    input.InstanceId = "i-1";
    input.SecurityGroupIds = c.requested;
    VmBindSecurityGroupOutput output;
    const Error err = c.add ? vmAddSecurityGoups(input, output) : vmRemoveSecurityGoups(input, output);
    EXPECT_EQ(err.text(), c.error);
    // A missing group stops an add at once: for "sg-a,sg-x,sg-b" there are two lookups, and sg-b
    // is not asked for. A remove carries on past missing groups and looks up each one.
    EXPECT_EQ(cloud_.CallsOf("vpc", "DescribeSecurityGroups").size(), c.exists.size());
    const auto modified = cloud_.ParamsOf("cvm", "ModifyInstancesAttribute");
    if (c.sent.is_null()) {
      EXPECT_TRUE(modified.empty());
      EXPECT_TRUE(cloud_.CallsOf("cvm", "DescribeInstances").empty());
    } else {
      // Exactly one modification is expected, even when the list is the same as before.
      EXPECT_EQ(modified, std::vector<OJson>{c.sent});
    }
  }
}

}  // namespace
}  // namespace skarvel
