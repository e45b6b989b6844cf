// The "redis" plugin in-process: the two waits of a create (the instance's
// status, the deal's) with their queries and sleeps, the zone table, and the
// purchase numbers and billing modes as they reach CreateInstances. The real
// binary's roads are in the black-box tests.
#include "plugins/redis/redis.h"

#include <gtest/gtest.h>

#include <limits>

#include "support/cloud_in_process.h"

namespace skarvel {
namespace {

using testing::CloudAnswer;
using testing::CloudStandIn;
using testing::OJson;
using std::chrono::seconds;

class RedisInProcessTest : public testing::CloudInProcessTest {
 protected:
  static cloud::Client Client() {
    return cloud::Client(cloud::kRedis, "ap-guangzhou", CloudStandIn::kSecretId, CloudStandIn::kSecretKey);
  }
  // Passes the seconds through the fixture's scaling, so that the result can be compared exactly
  // with the recorded slept_.
  std::vector<std::chrono::nanoseconds> Sleeps(std::vector<int> secs) const {
    std::vector<std::chrono::nanoseconds> out;
    for (int s : secs) out.push_back(Scaled(seconds(s)));
    return out;
  }
  // An answer holding the single instance crs-1. In the waits below status 2 ends the wait, while
  // 0 and 1 keep it going.
  static CloudAnswer Status(int status) {
    return CloudAnswer::Ok({{"TotalCount", 1}, {"InstanceSet", {{{"InstanceId", "crs-1"}, {"Status", status}}}}});
  }
  // Takes the whole list of deals, so an empty array stands for a deal that the cloud does not
  // know yet.
  static CloudAnswer Deal(OJson details) { return CloudAnswer::Ok({{"DealDetails", std::move(details)}}); }
  // The outer braces make a list of one deal, ready to be handed to Deal(). Status 4 ends the
  // wait; 1 means asking again.
  static OJson Detail(int status, OJson ids) { return {{{"DealId", "deal-1"}, {"Status", status}, {"InstanceIds", ids}}}; }
};

TEST_F(RedisInProcessTest, StatusWait) {
  struct Case {
    std::string name;
    // Queued answers are used up first and in order, then the fallback is repeated. The first row
    // therefore sees 1, 0 and 2: three queries with two sleeps between them.
    std::vector<CloudAnswer> queue;
    CloudAnswer fallback;
    // Empty for success. The texts are compared whole, so the space at the end of some of them is
    // part of what is expected.
    std::string want;
    size_t queries, sleeps;
  } cases[] = {
      {"running on the third query", {Status(1), Status(0)}, Status(2), "", 3, 2},
      {"never running", {}, Status(1), "get redis instance crs-1 timeout ", 20, 20},
      {"no instance item", {Status(1)}, CloudAnswer::Ok({{"InstanceSet", OJson::array()}}),
       "get redis instance crs-1 fail,response have no instance item ", 2, 1},
      {"a failed query", {Status(1)}, CloudAnswer::Fail("InternalError", "busy"),
       "[TencentCloudSDKError] Code=InternalError, Message=busy, RequestId=req-0000-00000002", 2, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one fixture, so the requests and sleeps of the row before have to be cleared.
    // The request numbers start again too: a failure on a row's second query expects an id ending
    // in 2.
    Reset();
    cloud_.Queue("redis", "DescribeInstances", c.queue);
    cloud_.SetDefault("redis", "DescribeInstances", c.fallback);
    EXPECT_EQ(waitRedisRunning(Client(), "crs-1").text(), c.want);
    // One comparison checks both the number of queries and that each asked for this instance
    // alone.
    EXPECT_EQ(cloud_.BodiesOf("redis", "DescribeInstances"),
              std::vector<std::string>(c.queries, R"({"InstanceId":"crs-1"})"));
    // 5 s after every query that is not done, the 20th included.
    EXPECT_EQ(slept_, Sleeps(std::vector<int>(c.sleeps, 5)));
  }
}

// The tolerance belongs to the first query and not to the first fault: an empty or failed first
// answer is asked again, but a failure on the second query ends the wait even when the first query
// went well.
TEST_F(RedisInProcessTest, DealWaitToleratesOnlyItsFirstQuery) {
  const CloudAnswer fail = CloudAnswer::Fail("InternalError", "busy");
  struct Case {
    std::string name;
    std::vector<CloudAnswer> queue;
    CloudAnswer fallback;
    std::string want;  // the ids, or the error
    // Needed because want holds either the ids or an error text, and the text alone would not say
    // which was expected.
    bool ok;
    size_t queries;
  } cases[] = {
      {"delivered at once", {}, Deal(Detail(4, {"crs-1"})), "crs-1", true, 1},
      {"every id, in the cloud's order", {Deal(Detail(1, OJson::array()))}, Deal(Detail(4, {"crs-b", "crs-a"})),
       "crs-b,crs-a", true, 2},
      {"a first empty answer is asked again", {Deal(OJson::array())}, Deal(Detail(4, {"crs-1"})), "crs-1", true, 2},
      {"a second empty answer fails", {Deal(OJson::array())}, Deal(OJson::array()),
       "the redis (dealid = deal-1) not found", false, 2},
      {"a first failure is asked again", {fail}, Deal(Detail(4, {"crs-1"})), "crs-1", true, 2},
      {"a second failure fails", {Deal(Detail(1, OJson::array()))}, fail,
       "call DescribeInstanceDealDetail with dealid = deal-1 meet error = [TencentCloudSDKError] "
       "Code=InternalError, Message=busy, RequestId=req-0000-00000002",
       false, 2},
      {"never delivered", {}, Deal(Detail(1, OJson::array())), "waitForRedisInstancesCreationToFinish timeout",
       false, 20},
      {"delivered without an instance", {}, Deal(Detail(4, OJson::array())),
       "the redis (dealid = deal-1) was delivered without an instance", false, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    cloud_.Queue("redis", "DescribeInstanceDealDetail", c.queue);
    cloud_.SetDefault("redis", "DescribeInstanceDealDetail", c.fallback);
    const ErrorOr<std::string> got = waitForRedisInstancesCreationToFinish(Client(), "deal-1");
    EXPECT_EQ(got.ok(), c.ok);
    // A success is the ids joined by commas in the order received, so crs-b comes before crs-a;
    // they are not sorted.
    EXPECT_EQ(got.ok() ? *got : got.error().text(), c.want);
    EXPECT_EQ(cloud_.BodiesOf("redis", "DescribeInstanceDealDetail"),
              std::vector<std::string>(c.queries, R"({"DealIds":["deal-1"]})"));
    // 2 s first; 10 s after every query not done, the 20th included.
    std::vector<int> sleeps = {2};
    // Read from the expected text, so the word "timeout" in another row's error would add a sleep
    // to what that row expects.
    const bool timed_out = c.want.find("timeout") != std::string::npos;
    // A wait that ends on query n has slept n - 1 times between queries, so two queries give 2 s
    // and 10 s. A time-out has one more sleep after the last query: 20 queries give the first 2 s
    // and then twenty times 10 s.
    for (size_t i = 1; i < c.queries + (timed_out ? 1 : 0); ++i) sleeps.push_back(10);
    EXPECT_EQ(slept_, Sleeps(sleeps));
  }
}

TEST_F(RedisInProcessTest, ZoneTable) {
  // The state is compared exactly, so both "UNAVAILABLE" and the lower-case "available" are left
  // out. An id that is not a number keeps its zone with the value 0, and the largest unsigned
  // 64-bit number has to arrive unchanged.
  cloud_.Queue("cvm", "DescribeZones",
               CloudAnswer::Ok({{"TotalCount", 4},
                                {"ZoneSet",
                                 {{{"Zone", "gz-3"}, {"ZoneId", "100003"}, {"ZoneState", "AVAILABLE"}},
                                  {{"Zone", "gz-4"}, {"ZoneId", "100004"}, {"ZoneState", "UNAVAILABLE"}},
                                  {{"Zone", "gz-5"}, {"ZoneId", "x"}, {"ZoneState", "AVAILABLE"}},
                                  {{"Zone", "gz-6"}, {"ZoneId", "18446744073709551615"}, {"ZoneState", "AVAILABLE"}},
                                  {{"Zone", "gz-7"}, {"ZoneId", "7"}, {"ZoneState", "available"}}}}}));
  const auto zones = GetAvaliableZoneInfo("ap-guangzhou", CloudStandIn::kSecretId, CloudStandIn::kSecretKey);
  ASSERT_TRUE(zones.ok()) << zones.error().text();
  EXPECT_EQ(*zones, (std::map<std::string, std::uint64_t>{
                        {"gz-3", 100003}, {"gz-5", 0}, {"gz-6", std::numeric_limits<std::uint64_t>::max()}}));
  // Checked before the second answer is queued, while the one call above is the only request made.
  EXPECT_EQ(cloud_.BodiesOf("cvm", "DescribeZones"), std::vector<std::string>{"{}"});

  // A count of zero is reported as an error and not as an empty table; this answer has no ZoneSet
  // at all.
  cloud_.Queue("cvm", "DescribeZones", CloudAnswer::Ok({{"TotalCount", 0}}));
  EXPECT_EQ(GetAvaliableZoneInfo("ap-guangzhou", CloudStandIn::kSecretId, CloudStandIn::kSecretKey).error().text(),
            "availablezone count is zero");
}

// A request that is valid up to its period, which is left unset. The table below overwrites the
// type, the size, the billing mode and the period in its own copy.
RedisInput CreateInput() {
  RedisInput input;
  input.Guid = "g-r";
  input.Seed = "s-r";
  input.InstanceName = "cache";
  // The zone is passed inside the parameter string and has to be one that the DescribeZones answer
  // lists as available, as gz-3 is below.
  input.ProviderParams = CloudStandIn::ProviderParams() + ";AvailableZone=gz-3";
  input.TypeID = "2";
  input.MemSize = "1024";
  input.BillingMode = "POSTPAID_BY_HOUR";
  return input;
}

// Each row's create stops at CreateInstances, so what the number reading
// lets through is read from the request.
TEST_F(RedisInProcessTest, PurchaseNumbersAndBillingModes) {
  // The largest signed value, held in an unsigned type. The text 99999999999999999999 is beyond it
  // and is sent as this limit for the size and the period, while the same text as a type is an
  // error.
  constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    // Just the exact text PREPAID selects mode 1 and reads the period. With any other mode in
    // these rows, "prepaid" and the empty text included, mode 0 and period 1 are sent, so "junk"
    // and "-1" do no harm. With PREPAID an empty period is a syntax error and a negative one is
    // out of range.
    std::string type_id, mem_size, billing, period;
    std::string error;  // prefix of the record's error; empty: CreateInstances is sent
    // Stays null in the rows that expect an error, which have no request to compare.
    OJson sent = nullptr;  // TypeId, MemSize, Period, BillingMode sent
  } cases[] = {
      {"2", "1024", "POSTPAID_BY_HOUR", "junk", "", {2, 1024, 1, 0}},
      {"2", "1024", "PREPAID", "12", "", {2, 1024, 12, 1}},
      {"2", "0", "prepaid", "-1", "", {2, 0, 1, 0}},
      {"2", "1024", "", "", "", {2, 1024, 1, 0}},
      {"+7", "99999999999999999999", "PREPAID", "99999999999999999999", "", {7, kMax, kMax, 1}},
      {"abc", "1024", "PREPAID", "1", "wrong TypeID string. parsing \"abc\": invalid syntax"},
      {"99999999999999999999", "1024", "PREPAID", "1", "wrong TypeID string. parsing \"99999999999999999999\": value out of range"},
      {"-2", "1024", "PREPAID", "1", "wrong TypeID string. parsing \"-2\": value out of range"},
      {"2", "abc", "PREPAID", "1", "wrong MemSize string. parsing \"abc\": invalid syntax"},
      {"2", "-1", "PREPAID", "1", "wrong MemSize string. parsing \"-1\": value out of range"},
      {"2", "1024", "PREPAID", "", "wrong Period string. parsing \"\": invalid syntax"},
      {"2", "1024", "PREPAID", "-3", "wrong Period string. parsing \"-3\": value out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type_id + " " + c.mem_size + " " + c.billing + " " + c.period);
    RedisOutput output;
    const auto sent = SentAtStop("redis", "CreateInstances", c.error, [&] {
      cloud_.SetDefault("cvm", "DescribeZones",
                        CloudAnswer::Ok({{"TotalCount", 1},
                                         {"ZoneSet", {{{"Zone", "gz-3"}, {"ZoneId", "100003"}, {"ZoneState", "AVAILABLE"}}}}}));
      // Built anew for each row, so no value is carried over from the row before.
      RedisInput input = CreateInput();
      input.TypeID = c.type_id;
      input.MemSize = c.mem_size;
      input.BillingMode = c.billing;
      input.Period = c.period;
      return createRedis(input, output);
    });
    // A row that fails while its numbers are read has no request body, so the comparison is
    // skipped for it.
    if (sent) {
      // The order has to match that of the sent column. The extra parentheses keep the commas in
      // the braces from being taken as separators between macro arguments.
      EXPECT_EQ((OJson{(*sent)["TypeId"], (*sent)["MemSize"], (*sent)["Period"], (*sent)["BillingMode"]}), c.sent);
    }
    // Nothing bought: the failed output names no deal and no instance.
    EXPECT_EQ(output.DealID, "");
    EXPECT_EQ(output.ID, "");
  }
}

}  // namespace
}  // namespace skarvel
