// The "mysql" plugin in-process: the instance queries and the security-group
// binding that the business plugin calls (what they send, their checks, the
// cloud's errors passed on as they are), the backup listing page by page,
// and the sleeps of every wait, read back from the recorded sleeper. The
// actions' roads through the real binary are in the black-box tests.
#include "plugins/mysql/mysql.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/cloud_in_process.h"

namespace skarvel {
namespace {

using std::chrono::seconds;
using testing::CloudAnswer;
using testing::CloudStandIn;
using testing::OJson;

// Builds the cloud's answers and the expected sleeps. The tests queue answers on cloud_, call the
// plugin, then read back the requests and slept_. Answers that are queued are used up in order
// before a default set with SetDefault applies.
class MysqlInProcessTest : public testing::CloudInProcessTest {
 protected:
  // The total always matches the list. Braced initialisers are evaluated left to right, so size()
  // is read before the move takes the items away.
  static CloudAnswer Instances(std::vector<OJson> items) {
    return CloudAnswer::Ok({{"TotalCount", items.size()}, {"Items", std::move(items)}});
  }
  // The defaults describe an instance that is running (status 1) and initialised (flag 1). The
  // waits below override them: status 0 is not yet running, status 5 is isolated, flag 0 is not
  // initialised.
  static OJson Db(const std::string& id, const std::string& vip, int status = 1, int init_flag = 1) {
    return {{"InstanceId", id}, {"InstanceName", "n-" + id}, {"Vip", vip}, {"Status", status},
            {"InitFlag", init_flag}, {"DeviceType", "BASIC"}};
  }
  // Takes the seconds one by one, because a single action here mixes several intervals, such as 2,
  // 10 and 3.
  std::vector<std::chrono::nanoseconds> Sleeps(std::vector<int> secs) const {
    std::vector<std::chrono::nanoseconds> out;
    for (int s : secs) out.push_back(Scaled(seconds(s)));
    return out;
  }
};

TEST_F(MysqlInProcessTest, QueryMysqlInstanceByIdOrAddress) {
  const std::string params = CloudStandIn::ProviderParams();
  struct Case {
    std::string filter;
    std::vector<std::string> values;
    // The exact request text, which fixes the field order too. Limit is the number of values asked
    // for: two ids give 2, one address gives 1.
    std::string body;
  } cases[] = {
      {"instanceId", {"cdb-1", "cdb-2"}, R"({"InstanceIds":["cdb-1","cdb-2"],"Offset":0,"Limit":2})"},
      {"vip", {"10.0.0.8"}, R"({"Vips":["10.0.0.8"],"Offset":0,"Limit":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    Reset();
    // The answer lists cdb-2 first although cdb-1 was asked for first, so a result sorted by the
    // request would be noticed. Both instances also come back for the single address: the result
    // is not filtered against the values.
    cloud_.Queue("cdb", "DescribeDBInstances", Instances({Db("cdb-2", "10.0.0.9"), Db("cdb-1", "10.0.0.8")}));
    const auto found = QueryMysqlInstance(params, c.filter, c.values);
    ASSERT_TRUE(found.ok()) << found.error().text();
    ASSERT_EQ(found->size(), 2u);  // in the cloud's order
    EXPECT_EQ((*found)[0].InstanceId, "cdb-2");
    EXPECT_EQ((*found)[0].InstanceName, "n-cdb-2");
    EXPECT_EQ((*found)[0].Vip, "10.0.0.9");
    EXPECT_EQ((*found)[0].DeviceType, "BASIC");
    EXPECT_EQ(cloud_.BodiesOf("cdb", "DescribeDBInstances"), std::vector<std::string>{c.body});
    EXPECT_EQ(cloud_.CallsOf("cdb", "DescribeDBInstances")[0].version, "2017-03-20");
  }

  Reset();
  // The filter name is checked before any request is made, which the empty call list then proves.
  const auto invalid = QueryMysqlInstance(params, "privateIp", {"10.0.0.8"});
  EXPECT_EQ(invalid.error().text(), "privateIp is not valid value in([instanceId vip])");
  EXPECT_TRUE(cloud_.Calls().empty());

  cloud_.Queue("cdb", "DescribeDBInstances", CloudAnswer::Fail("AuthFailure.SecretIdNotFound", "who"));
  const auto failed = QueryMysqlInstance(params, "vip", {"10.0.0.8"});
  // rfind with position 0 can match only at the start, so this is a prefix test. It leaves open
  // the rest of the text after the cloud's message.
  EXPECT_EQ(failed.error().text().rfind("[TencentCloudSDKError] Code=AuthFailure.SecretIdNotFound, Message=who", 0),
            0u);
  EXPECT_FALSE(failed.has_value());
}

TEST_F(MysqlInProcessTest, SecurityGroupsOfAnInstance) {
  const std::string params = CloudStandIn::ProviderParams();
  // The groups are given out of alphabetical order, so that the comparison below shows the cloud's
  // order is kept.
  cloud_.Queue("cdb", "DescribeDBSecurityGroups",
               CloudAnswer::Ok({{"Groups", {{{"SecurityGroupId", "sg-b"}}, {{"SecurityGroupId", "sg-a"}}}}}));
  const auto groups = QueryMySqlInstanceSecurityGroups(params, "cdb-1");
  ASSERT_TRUE(groups.ok()) << groups.error().text();
  EXPECT_EQ(*groups, (std::vector<std::string>{"sg-b", "sg-a"}));
  EXPECT_EQ(cloud_.BodiesOf("cdb", "DescribeDBSecurityGroups"), std::vector<std::string>{R"({"InstanceId":"cdb-1"})"});

  cloud_.Queue("cdb", "DescribeDBSecurityGroups", CloudAnswer::Ok());
  // An answer without Groups is an empty list and not an error. The fallback {"x"} keeps the two
  // apart: a failure would yield "x" and the comparison would not hold.
  EXPECT_EQ(QueryMySqlInstanceSecurityGroups(params, "cdb-1").value_or({"x"}), std::vector<std::string>{});
  cloud_.Queue("cdb", "DescribeDBSecurityGroups", CloudAnswer::Fail("ResourceNotFound.InstanceNotFound", "none"));
  EXPECT_EQ(QueryMySqlInstanceSecurityGroups(params, "cdb-1").error().text().rfind(
                "[TencentCloudSDKError] Code=ResourceNotFound.InstanceNotFound, Message=none", 0),
            0u);
}

TEST_F(MysqlInProcessTest, BindChecksThenSetsTheList) {
  const std::string params = CloudStandIn::ProviderParams();
  // The first row lacks both the id and the groups and must report the id, so the order of the two
  // checks is fixed as well.
  struct Case {
    std::string id;
    std::vector<std::string> groups;
    std::string error;
  } cases[] = {
      {"", {}, "mysql bind securityGroup mysqlId is empty"},
      {"cdb-1", {}, "mysql bind securityGroup len(securityGroups)==0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BindMySqlInstanceSecurityGroups(params, c.id, c.groups).text(), c.error);
  }
  // Neither refused call reached the cloud; a check made after the request would show up here.
  EXPECT_TRUE(cloud_.Calls().empty());

  // Two answers for the two binds below, used in this order: the first succeeds, the second is
  // refused.
  cloud_.Queue("cdb", "ModifyDBInstanceSecurityGroups", CloudAnswer::Ok());
  cloud_.Queue("cdb", "ModifyDBInstanceSecurityGroups", CloudAnswer::Fail("LimitExceeded", "five"));
  // An Error that tests false means success. The repeated sg-b is deliberate: the list goes out as
  // given, without sorting or removing duplicates, as the first body below shows.
  EXPECT_FALSE(BindMySqlInstanceSecurityGroups(params, "cdb-1", {"sg-b", "sg-a", "sg-b"}));
  EXPECT_EQ(BindMySqlInstanceSecurityGroups(params, "cdb-1", {"sg-c"}).text().rfind(
                "[TencentCloudSDKError] Code=LimitExceeded, Message=five", 0),
            0u);
  EXPECT_EQ(cloud_.BodiesOf("cdb", "ModifyDBInstanceSecurityGroups"),
            (std::vector<std::string>{R"({"SecurityGroupIds":["sg-b","sg-a","sg-b"],"InstanceId":"cdb-1"})",
                                      R"({"SecurityGroupIds":["sg-c"],"InstanceId":"cdb-1"})"}));
}

// Pages of 100 are asked for until the listing's total is reached, or a
// page comes back empty however large the total claims to be.
TEST_F(MysqlInProcessTest, BackupsAreListedPageByPage) {
  const cloud::Client client(cloud::kCdb, "ap-guangzhou", CloudStandIn::kSecretId, CloudStandIn::kSecretKey);
  // One page of backups with the ids first to first + count - 1; page(101, 100, 250) holds 101 to
  // 200. The total is passed separately so that a page can claim more than will ever arrive.
  auto page = [](long long first, long long count, long long total) {
    OJson items = OJson::array();
    for (long long id = first; id < first + count; ++id) items.push_back({{"BackupId", id}, {"Status", "SUCCESS"}});
    return CloudAnswer::Ok({{"TotalCount", total}, {"Items", items}});
  };
  struct Case {
    std::string name;
    std::vector<CloudAnswer> pages;
    size_t listed;
    // The Offset of each request, in order. With a total of 250 the offsets are 0, 100 and 200.
    // With exactly 100 there is only offset 0, since the total is reached and no empty page needs
    // to be fetched.
    std::vector<int> offsets;
  } cases[] = {
      {"none", {page(0, 0, 0)}, 0, {0}},
      {"one short page", {page(1, 3, 3)}, 3, {0}},
      {"exactly one full page", {page(1, 100, 100)}, 100, {0}},
      {"three pages", {page(1, 100, 250), page(101, 100, 250), page(201, 50, 250)}, 250, {0, 100, 200}},
      {"a total that is never reached", {page(1, 100, 5000), page(0, 0, 5000)}, 100, {0, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    for (const auto& answer : c.pages) cloud_.Queue("cdb", "DescribeBackups", answer);
    const auto backups = describeBackups(client, "cdb-1");
    ASSERT_TRUE(backups.ok()) << backups.error().text();
    EXPECT_EQ(backups->size(), c.listed);
    if (!backups->empty()) {
      // The ids start at 1 and have no gaps, so the last id equals the count. With three pages it
      // must be 250; pages joined in the wrong order would end on another id.
      EXPECT_EQ(backups->back().BackupId, static_cast<std::int64_t>(c.listed));
    }
    std::vector<int> offsets;
    for (const auto& params : cloud_.ParamsOf("cdb", "DescribeBackups")) {
      EXPECT_EQ(params["Limit"], 100);
      offsets.push_back(params["Offset"].get<int>());
    }
    EXPECT_EQ(offsets, c.offsets);
  }
  Reset();
  // A total of 200 forces a second request after the first full page. When that one fails, the
  // whole listing fails and the 100 backups already read are not returned as if they were
  // complete.
  cloud_.Queue("cdb", "DescribeBackups", page(1, 100, 200));
  cloud_.Queue("cdb", "DescribeBackups", CloudAnswer::Fail("InternalError", "page two"));
  EXPECT_EQ(describeBackups(client, "cdb-1").error().text().rfind("[TencentCloudSDKError] Code=InternalError", 0), 0u);
}

// Each wait's sleeps: the sleep before its first query, the interval after
// each query that finds it not done, and after the last one.
TEST_F(MysqlInProcessTest, WaitsSleepTheirIntervals) {
  MysqlVmInput create;
  create.Guid = "g";
  create.Seed = "s";
  // Provider parameters are key=value pairs joined by semicolons, so the zone can simply be
  // appended.
  create.ProviderParams = CloudStandIn::ProviderParams() + ";AvailableZone=z";
  create.InstanceRole = "master";
  create.EngineVersion = "5.7";
  create.MemorySize = "1000";
  create.VolumeSize = "50";
  create.VpcId = "vpc-1";
  create.SubnetId = "subnet-1";
  create.ChargeType = "POSTPAID_BY_HOUR";
  create.UserName = "app";
  create.CharacterSet = "utf8";
  create.LowerCaseTableNames = "1";
  // The least that terminate and restart need here. Each of them gets its own copy below.
  MysqlVmInput instance;
  instance.ProviderParams = CloudStandIn::ProviderParams();
  instance.Id = "cdb-1";

  // Running at the second query, initialised at the second attempt; each
  // account request done at its second query.
  Reset();
  cloud_.Queue("cdb", "CreateDBInstanceHour", CloudAnswer::Ok({{"InstanceIds", {"cdb-1"}}}));
  // One answer per query: not running, running, not initialised after the first attempt,
  // initialised after the second. The first pair is spelled out because the element type of the
  // list is deduced from it.
  for (auto [status, flag] : {std::pair{0, 0}, {1, 0}, {1, 0}, {1, 1}}) {
    cloud_.Queue("cdb", "DescribeDBInstances", Instances({Db("cdb-1", "10.0.0.8", status, flag)}));
  }
  cloud_.SetDefault("cdb", "InitDBInstances", CloudAnswer::Ok());
  cloud_.SetDefault("cdb", "CreateAccounts", CloudAnswer::Ok({{"AsyncRequestId", "a-1"}}));
  cloud_.SetDefault("cdb", "ModifyAccountPrivileges", CloudAnswer::Ok({{"AsyncRequestId", "a-2"}}));
  // The first two answers belong to the account creation, the last two to its privileges. PAUSED
  // is polled again just like RUNNING.
  for (const char* status : {"RUNNING", "SUCCESS", "PAUSED", "SUCCESS"}) {
    cloud_.Queue("cdb", "DescribeAsyncRequestInfo", CloudAnswer::Ok({{"Status", status}}));
  }
  MysqlVmOutput out;
  ASSERT_FALSE(createMysqlVm(create, out)) << out.Res.Message;
  // The 2 comes before the first status query. Each 10 follows an unfinished answer: status 0,
  // flag 0, RUNNING and PAUSED.
  EXPECT_EQ(slept_, Sleeps({2, 10, 10, 10, 10}));

  // Isolated at the second query, gone at the second lookup.
  Reset();
  // The first 1 answers a lookup made ahead of the isolation wait. That wait then sees 1 and 5,
  // and the wait for removal sees 5 before the default takes over.
  for (int status : {1, 1, 5, 5}) {
    cloud_.Queue("cdb", "DescribeDBInstances", Instances({Db("cdb-1", "10.0.0.8", status)}));
  }
  // Once the queue is used up the instance is no longer listed, which is how the removal wait
  // knows that it is gone.
  cloud_.SetDefault("cdb", "DescribeDBInstances", Instances({}));
  cloud_.SetDefault("cdb", "IsolateDBInstance", CloudAnswer::Ok());
  cloud_.SetDefault("cdb", "OfflineIsolatedInstances", CloudAnswer::Ok());
  MysqlVmInput terminate = instance;
  ASSERT_FALSE(terminateMysqlVm(terminate, out));
  // The isolation wait sleeps 2 and then 10 after status 1; the removal wait sleeps 2 and then 3
  // after still finding the instance.
  EXPECT_EQ(slept_, Sleeps({2, 10, 2, 3}));

  // A restart that never ends: 20 queries, each followed by its sleep.
  Reset();
  cloud_.SetDefault("cdb", "RestartDBInstances", CloudAnswer::Ok({{"AsyncRequestId", "a-r"}}));
  cloud_.SetDefault("cdb", "DescribeAsyncRequestInfo", CloudAnswer::Ok({{"Status", "RUNNING"}}));
  MysqlVmInput restart = instance;
  EXPECT_EQ(restartMysqlVm(restart, out).text(), "waitForAsyncTaskToFinish timeout, request id = a-r");
  // 21 entries: the 2 seconds before the first query, then 10 after each of the 20 queries, the
  // last one included.
  std::vector<int> restart_sleeps(21, 10);
  restart_sleeps[0] = 2;
  EXPECT_EQ(slept_, Sleeps(restart_sleeps));

  // A backup that stays running: 21 queries, 5 seconds apart, none after the last.
  Reset();
  cloud_.SetDefault("cdb", "DescribeDBInstances", Instances({Db("cdb-1", "10.0.0.8")}));
  // Only the first listing is empty. Every later one shows backup 42 still RUNNING, so the wait
  // can end only by reaching its limit.
  cloud_.Queue("cdb", "DescribeBackups", CloudAnswer::Ok());
  cloud_.SetDefault("cdb", "DescribeBackups",
                    CloudAnswer::Ok({{"TotalCount", 1}, {"Items", {{{"BackupId", 42}, {"Status", "RUNNING"}}}}}));
  cloud_.SetDefault("cdb", "CreateBackup", CloudAnswer::Ok({{"BackupId", 42}}));
  MysqlCreateBackupInput backup;
  backup.ProviderParams = CloudStandIn::ProviderParams();
  backup.MysqlId = "cdb-1";
  backup.BackUpMethod = "logical";
  backup.BackUpDatabase = "shop";
  MysqlCreateBackupOutput backup_out;
  EXPECT_EQ(createMysqlBackup(backup, backup_out).text(),
            "after 105 seconds, mysql[instacneId=cdb-1] backup[backupId=42] status is running");
  // The id is set although the call reports an error, so the caller can still find the backup. The
  // cloud's number 42 becomes text here.
  EXPECT_EQ(backup_out.BackupId, "42");
  // Twenty sleeps lie between 21 queries, unlike the restart above, where a sleep also follows the
  // last query.
  EXPECT_EQ(slept_, Sleeps(std::vector<int>(20, 5)));
}

}  // namespace
}  // namespace skarvel
