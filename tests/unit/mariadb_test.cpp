// The "mariadb" plugin in-process: the three waits' queries and sleeps (the
// order lookup, the instance status, the initialisation flow), the order
// count in both of the cloud's forms, and the purchase numbers as they reach
// CreateDBInstance. The real binary's roads are in the black-box tests.
#include "plugins/mariadb/mariadb.h"

#include <gtest/gtest.h>

#include <limits>

#include "support/cloud_in_process.h"

namespace skarvel {
namespace {

using testing::CloudAnswer;
using testing::CloudStandIn;
using testing::OJson;

class MariadbInProcessTest : public testing::CloudInProcessTest {
 protected:
  static cloud::Client Client() {
    return cloud::Client(cloud::kMariadb, "ap-guangzhou", CloudStandIn::kSecretId, CloudStandIn::kSecretKey);
  }
  // Every wait in this plugin uses one interval, so n sleeps of 10 seconds describe a whole run.
  // Scaled() is applied here because slept_ is compared for exact equality.
  std::vector<std::chrono::nanoseconds> Sleeps(size_t n) const {
    return std::vector<std::chrono::nanoseconds>(n, Scaled(std::chrono::seconds(10)));
  }
  // The total is a JSON value, not an int, because the cloud sends it in two forms: Orders(1, ...)
  // gives the number 1, Orders({1}, ...) the list [1].
  static CloudAnswer Orders(OJson total, OJson deals) {
    return CloudAnswer::Ok({{"TotalCount", std::move(total)}, {"Deals", std::move(deals)}});
  }
  static CloudAnswer Instances(int total, OJson instances) {
    return CloudAnswer::Ok({{"TotalCount", total}, {"Instances", std::move(instances)}});
  }
};

TEST_F(MariadbInProcessTest, OrderLookupPollsUntilTheOrderNamesOneInstance) {
  // The outermost braces make a list and the next pair one deal in it, so this is a Deals array
  // with a single, delivered order.
  const OJson one = {{{"DealName", "d-1"}, {"InstanceIds", {"tdsql-1"}}}};
  struct Case {
    std::string name;
    std::vector<CloudAnswer> queue;  // then the default
    CloudAnswer fallback;
    std::string want;  // the id, or the error
    bool ok;
    // A sleep follows each query that leaves the order open, the last one included. Success on the
    // third query therefore means 3 queries and 2 sleeps, while giving up means 180 of each, or 30
    // minutes at 10 seconds. An error ends the lookup without a further sleep.
    size_t queries, sleeps;
  } cases[] = {
      {"delivered at once", {}, Orders(1, one), "tdsql-1", true, 1, 0},
      {"the count as a list", {}, Orders({1}, one), "tdsql-1", true, 1, 0},
      {"no deal, then a deal without its instance, then delivered",
       {Orders(1, OJson::array()), Orders(1, {{{"DealName", "d-1"}, {"InstanceIds", OJson::array()}}})},
       Orders(1, one), "tdsql-1", true, 3, 2},
      {"two ids are not one", {}, Orders(1, {{{"InstanceIds", {"a", "b"}}}}), "getInstanceIdByDealName timeout",
       false, 180, 180},
      {"never delivered", {}, Orders({1}, OJson::array()), "getInstanceIdByDealName timeout", false, 180, 180},
      {"a count of 2 fails at once", {}, Orders(2, one), "descirbeOrder totalcount!=1", false, 1, 0},
      {"a list of counts starting with 0", {Orders(1, OJson::array())}, Orders({0, 1}, one),
       "descirbeOrder totalcount!=1", false, 2, 1},
      {"an empty list of counts", {}, Orders(OJson::array(), one), "descirbeOrder totalcount length is 0 ", false, 1,
       0},
      {"no count at all", {}, CloudAnswer::Ok({{"Deals", one}}), "descirbeOrder totalcount length is 0 ", false, 1,
       0},
      {"a failed query ends the lookup", {Orders(1, OJson::array())}, CloudAnswer::Fail("InternalError", "busy"),
       "[TencentCloudSDKError] Code=InternalError, Message=busy, RequestId=req-0000-00000002", false, 2, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Also restarts the request numbering: the row whose second query fails expects RequestId
    // req-0000-00000002, whatever ran before it.
    Reset();
    cloud_.Queue("mariadb", "DescribeOrders", c.queue);
    cloud_.SetDefault("mariadb", "DescribeOrders", c.fallback);
    const ErrorOr<std::string> got = getInstanceIdByDealName(Client(), "d-1");
    EXPECT_EQ(got.ok(), c.ok);
    EXPECT_EQ(got.ok() ? *got : got.error().text(), c.want);
    // Comparing the whole list checks two things at once: how often the cloud was asked, and that
    // each poll repeated the same DealNames filter.
    EXPECT_EQ(cloud_.ParamsOf("mariadb", "DescribeOrders"),
              std::vector<OJson>(c.queries, {{"DealNames", {"d-1"}}}));
    EXPECT_EQ(slept_, Sleeps(c.sleeps));
  }
}

TEST_F(MariadbInProcessTest, StatusAndFlowWaits) {
  // Status 3 is the one the test waits for, and the address is read from the same answer that
  // shows it.
  const OJson created = {{{"InstanceId", "tdsql-1"}, {"Status", 3}, {"Vip", "10.0.0.9"}, {"Vport", 3306}}};
  // An empty instance list is judged by its total. With TotalCount 1 the wait goes on, as in the
  // second answer of the first row; with TotalCount 0 it fails at once as not found.
  struct Case {
    std::string name;
    std::vector<CloudAnswer> queue;
    CloudAnswer fallback;
    std::string want;  // empty: success
    // 360 queries at 10 seconds let an instance take up to an hour before the wait gives up.
    size_t queries, sleeps;
  } status_cases[] = {
      {"created on the third query", {Instances(1, {{{"Status", 0}}}), Instances(1, OJson::array())},
       Instances(1, created), "", 3, 2},
      {"never created", {}, Instances(1, {{{"Status", 2}}}), "waitMariadbRunning timeout", 360, 360},
      {"not found", {Instances(1, {{{"Status", 0}}})}, Instances(0, OJson::array()),
       "the mariadb (instanceId = tdsql-1) not found", 2, 1},
      {"a failed first query", {}, CloudAnswer::Fail("InternalError", "busy"),
       "[TencentCloudSDKError] Code=InternalError, Message=busy, RequestId=req-0000-00000001", 1, 0},
  };
  for (auto& c : status_cases) {
    SCOPED_TRACE(c.name);
    Reset();
    cloud_.Queue("mariadb", "DescribeDBInstances", c.queue);
    cloud_.SetDefault("mariadb", "DescribeDBInstances", c.fallback);
    const ErrorOr<MariadbAddress> got = waitMariadbToDesireStatus(Client(), "tdsql-1", 3);
    EXPECT_EQ(got.ok() ? "" : got.error().text(), c.want);
    // The address exists only in a successful result, so it must not be read on the failing rows.
    if (got.ok()) {
      EXPECT_EQ(got->Vip, "10.0.0.9");
      EXPECT_EQ(got->Vport, 3306);
    }
    EXPECT_EQ(cloud_.ParamsOf("mariadb", "DescribeDBInstances"),
              std::vector<OJson>(c.queries, {{"InstanceIds", {"tdsql-1"}}}));
    EXPECT_EQ(slept_, Sleeps(c.sleeps));
  }

  // Flow statuses as the rows below use them: 0 is done, 1 is failed, 2 and 5 both mean ask again.
  auto flow = [](int status) { return CloudAnswer::Ok({{"Status", status}}); };
  // The same row type serves the flow wait, whose limit is 90 queries, or 15 minutes at 10
  // seconds.
  Case flow_cases[] = {
      {"done after running twice", {flow(2), flow(5)}, flow(0), "", 3, 2},
      {"failed", {flow(2)}, flow(1), "waitFlowSuccess,describe get failed status", 2, 1},
      {"never done", {}, flow(2), "waitMariadbRunning timeout", 90, 90},
      {"a failed query", {}, CloudAnswer::Fail("FailedOperation", "no"),
       "[TencentCloudSDKError] Code=FailedOperation, Message=no, RequestId=req-0000-00000001", 1, 0},
  };
  for (auto& c : flow_cases) {
    SCOPED_TRACE(c.name);
    Reset();
    cloud_.Queue("mariadb", "DescribeFlow", c.queue);
    cloud_.SetDefault("mariadb", "DescribeFlow", c.fallback);
    // A flow id beyond 2^53 travels exactly.
    EXPECT_EQ(waitFlowSuccess(Client(), 9007199254740993).text(), c.want);
    // Compared as raw text so that the digits themselves are checked. The id is 2^53 + 1; passed
    // through a double it would arrive as 9007199254740992.
    EXPECT_EQ(cloud_.BodiesOf("mariadb", "DescribeFlow"),
              std::vector<std::string>(c.queries, R"({"FlowId":9007199254740993})"));
    EXPECT_EQ(slept_, Sleeps(c.sleeps));
  }
}

// A complete input whose four purchase numbers are valid. They are strings, as the plugin receives
// them, and PurchaseNumbers replaces them row by row.
MariadbInput CreateInput() {
  MariadbInput input;
  input.Guid = "g-m";
  input.Seed = "s-m";
  input.ProviderParams = CloudStandIn::ProviderParams();
  input.UserName = "app";
  input.Zones = "ap-guangzhou-3,ap-guangzhou-4";
  input.NodeCount = "2";
  input.MemorySize = "4";
  input.StorageSize = "100";
  input.VpcId = "vpc-1";
  input.SubnetId = "subnet-1";
  input.ChargePeriod = "1";
  input.DbVersion = "10.1.9";
  input.Password = "Abcdefgh1234";
  input.CharacterSet = "utf8";
  input.LowerCaseTableNames = "1";
  return input;
}

// Each row's create stops at CreateDBInstance, so what the number reading
// lets through is read from the request.
TEST_F(MariadbInProcessTest, PurchaseNumbers) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Numbers are read as decimal with an optional sign: "+4" is 4 and "0100" is 100, not octal 64.
  // A memory of twenty nines does not fit 64 bits and is sent as kMax without an error, whereas
  // the equally long negative period is refused. Blanks, units and fractions are refused too.
  struct Case {
    std::string node, memory, storage, period;
    std::string error;  // prefix of the record's error; empty: CreateDBInstance is sent
    // Stays null on the rows that expect an error, since no purchase is sent there to compare
    // with.
    OJson sent = nullptr;  // NodeCount, Memory, Storage, Period sent
  } cases[] = {
      {"2", "4", "100", "1", "", {2, 4, 100, 1}},
      {"-2", "+4", "0100", "-1", "", {-2, 4, 100, -1}},
      {"2", "99999999999999999999", "9223372036854775807", "1", "", {2, kMax, kMax, 1}},
      {"x", "4", "100", "1", "wrong NodeCount string. parsing \"x\": invalid syntax"},
      {"2", "4G", "100", "1", "wrong MemrorySize string. parsing \"4G\": invalid syntax"},
      {"2", "4", " 100", "1", "wrong StorageSize string. parsing \" 100\": invalid syntax"},
      {"2", "4", "100", "1.5", "wrong ChargePeriod string. parsing \"1.5\": invalid syntax"},
      {"2", "4", "100", "-99999999999999999999", "wrong ChargePeriod string. parsing "},
      // The first number that fails is named, whatever follows.
      {"x", "y", "100", "1", "wrong NodeCount string. "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.node + " " + c.memory + " " + c.storage + " " + c.period);
    const auto sent = SentAtStop("mariadb", "CreateDBInstance", c.error, [&] {
      // Built anew for each row, so that nothing a create may change in its input reaches the next
      // one.
      MariadbInput input = CreateInput();
      input.NodeCount = c.node;
      input.MemorySize = c.memory;
      input.StorageSize = c.storage;
      input.ChargePeriod = c.period;
      MariadbOutput output;
      return createAndInitMariadb(input, output);
    });
    if (sent) {
      // Four numbers in braces form a JSON array, in the same order as the sent column.
      EXPECT_EQ((OJson{(*sent)["NodeCount"], (*sent)["Memory"], (*sent)["Storage"], (*sent)["Period"]}), c.sent);
    }
  }
}

}  // namespace
}  // namespace skarvel
