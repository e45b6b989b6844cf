// The "mysql" plugin through the real binary against the cloud stand-in
// (waits scaled down to milliseconds, their counts unchanged): the bodies
// each action sends, its checks in order, every wait and its time-out, what
// a failure keeps in the output, and the password round trip.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "plugins/utils/password.h"
#include "support/cloud_blackbox.h"

namespace skarvel::testing {
namespace {

// The guid and seed go into both CreateInput and Cipher, and the expected cipher text matches only
// while both sides use the same pair. A case that overrides either one has to build its expected
// text itself.
constexpr const char* kGuid = "g-my";
constexpr const char* kSeed = "s-my";
// Eight letters followed by four digits, the same shape as the random password checked further
// down. One test relies on that and expects 12 characters whether the password was given or made.
constexpr const char* kPassword = "Abcdefgh1234";
// Bodies are compared as text, so key order and spacing count as much as the values. The same text
// serves for the instance lookup, the restart and the removal of an isolated instance.
constexpr const char* kInstanceQuery = R"({"InstanceIds":["cdb-1"]})";
// The request for the first page of a listing. FullPage holds exactly as many entries as the Limit
// here, so the two have to change together.
constexpr const char* kBackupsQuery = R"({"InstanceId":"cdb-1","Offset":0,"Limit":100})";

using Script = std::vector<std::pair<std::string, CloudAnswer>>;  // (action, answer), queued in order

// Shared ground for the tests below: static builders for inputs, cloud answers and expected texts,
// plus a few helpers that work on cloud_. A typical test queues answers, sets defaults for what
// comes after them, runs one action, then compares the output and the request bodies.
class MysqlBlackBoxTest : public CloudBlackBoxTest {
 protected:
  // A complete input that passes the checks, so a case names just the fields it changes. As it
  // stands it buys one master through CreateDBInstanceHour, because of the charge type, and adds
  // no further account, because the user is "root".
  static OJson CreateInput(const OJson& fields) {
    OJson input = {{"callbackParameter", "cb"},
                   {"guid", kGuid},
                   {"seed", kSeed},
                   {"provider_params", CloudStandIn::ProviderParams() + ";AvailableZone=ap-guangzhou-3"},
                   {"instance_role", "master"},
                   {"engine_version", "5.7"},
                   {"memory_size", "1000"},
                   {"volume_size", "50"},
                   {"vpc_id", "vpc-1"},
                   {"subnet_id", "subnet-1"},
                   {"name", "db-1"},
                   {"count", 1},
                   {"charge_type", "POSTPAID_BY_HOUR"},
                   {"password", kPassword},
                   {"user_name", "root"},
                   {"character_set", "utf8"},
                   {"lower_case_table_names", "0"}};
    // nlohmann's update throws when its argument is not an object, so a case without overrides has
    // to skip the merge. A key that is already there gets the new value, and one that is not, such
    // as "master_instance_id", is added.
    if (!fields.is_null()) input.update(fields);  // {} reads as null
    return input;
  }

  // The tests use three statuses: 0 keeps the creation wait going, 1 ends it, and 5 ends the wait
  // for isolation. InitFlag 1 ends the initialisation attempts. The id is fixed at "cdb-1"
  // whatever id was asked for, which the reuse test depends on.
  static OJson Db(int status, int init_flag = 0) {
    return {{"InstanceId", "cdb-1"}, {"InstanceName", "db-1"}, {"Vip", "10.0.0.8"}, {"Vport", 3306},
            {"Status", status},      {"InitFlag", init_flag},  {"DeviceType", "HA"}};
  }
  // TotalCount has to stay ahead of Items. Braces are evaluated from left to right, so the size is
  // read while the vector still holds its entries; the other way round it could be read after the
  // move and come out as 0.
  static CloudAnswer Instances(std::vector<OJson> items) {
    return CloudAnswer::Ok({{"TotalCount", items.size()}, {"Items", std::move(items)}});
  }
  // The status decides how a poll goes on: "RUNNING" asks again, "SUCCESS" ends it, and "FAILED"
  // is treated differently by the account wait and the restart wait.
  static CloudAnswer Async(const std::string& status) { return CloudAnswer::Ok({{"Status", status}}); }
  // Pairs with CloudFailure: queue Failure("x") and expect CloudFailure("x"). The code is the same
  // in both, so the message is what tells apart which call's error reached the output.
  static CloudAnswer Failure(const std::string& message) { return CloudAnswer::Fail("InternalError", message); }
  // Just the start of the error text. The service's message goes on with a request id, as the
  // refused restart below shows, so this has to be matched as a prefix and not as a whole.
  static std::string CloudFailure(const std::string& message) {
    return "[TencentCloudSDKError] Code=InternalError, Message=" + message;
  }

  // Backups {id, status} as one page of a listing of total entries.
  static CloudAnswer Backups(const std::vector<std::pair<long long, std::string>>& backups, long long total = -1) {
    // Begins as an array and not as a default value, because a default OJson is null and would
    // still be null after a loop over no backups. An empty listing must read as [].
    OJson items = OJson::array();
    for (const auto& [id, status] : backups) items.push_back({{"BackupId", id}, {"Status", status}});
    // A negative total means that this page is the whole listing, so its own size is reported.
    // Backups({{900, "RUNNING"}}, 101) reports 101 while carrying one entry, as the last page of a
    // longer listing does.
    return CloudAnswer::Ok({{"TotalCount", total < 0 ? static_cast<long long>(backups.size()) : total},
                            {"Items", items}});
  }
  // A full first page of finished backups 1000..1099, of total entries.
  static CloudAnswer FullPage(long long total) {
    // With a total of 101 the page carries 100 entries and leaves one out, so the plugin has to
    // ask again to see it. The ids stay clear of 42 and 900, which the tests place on the second
    // page.
    std::vector<std::pair<long long, std::string>> page;
    for (long long id = 1000; id < 1100; ++id) page.emplace_back(id, "SUCCESS");
    return Backups(page, total);
  }

  // Answers are matched by action, so a script fixes the order within one action but not between
  // actions. The first test queues ModifyAccountPrivileges ahead of the account's status answers,
  // although the service calls it after them. Use Actions to check the order across actions.
  void Play(const Script& script) {
    for (const auto& [action, answer] : script) cloud_.Queue("cdb", action, answer);
  }
  // The calls in the order they arrived, across actions. This is what proves that one step waited
  // for another, which counts and bodies of a single action cannot show.
  std::vector<std::string> Actions() const {
    std::vector<std::string> actions;
    for (const auto& call : cloud_.Calls()) actions.push_back(call.action);
    return actions;
  }
  // Counts calls made, not calls that succeeded: a refused purchase, isolation or InitDBInstances
  // is included.
  size_t CountOf(const std::string& action) const { return cloud_.CallsOf("cdb", action).size(); }

  // Computes the expected text with the plugins' own password helper, from the fixed guid and
  // seed. Equality therefore holds only for inputs that keep both; the role test, where a case
  // empties the seed, calls the helper directly.
  static std::string Cipher(const std::string& plain) { return AesEnPassword(kGuid, kSeed, plain, "CIPHER_A").first; }
  // Returns the whole errorMessage, uncut, or "" when the key is absent. Callers match its
  // beginning with StartsWith.
  static std::string Prefix(const OJson& out) { return out.value("errorMessage", ""); }
};

using ::testing::StartsWith;

// A cipher-text password reaches the cloud in its plain form, for root and
// for the further account, and comes back as the same cipher text.
TEST_F(MysqlBlackBoxTest, CreateMasterBuysWaitsInitialisesAndAddsTheAccount) {
  cloud_.Queue("cdb", "CreateDBInstance", CloudAnswer::Ok({{"InstanceIds", {"cdb-1"}}, {"RequestId", "req-buy"}}));
  // Traced: status 0 keeps the creation wait going and status 1 ends it. The first InitDBInstances
  // is followed by flag 0, so a second one is sent, and flag 1 ends the attempts. The account's
  // request takes two status queries and the privileges' request takes one, which uses up the
  // queue exactly.
  Play({{"DescribeDBInstances", Instances({Db(0)})},
        {"DescribeDBInstances", Instances({Db(1)})},
        {"DescribeDBInstances", Instances({Db(1, 0)})},
        {"DescribeDBInstances", Instances({Db(1, 1)})},
        {"CreateAccounts", CloudAnswer::Ok({{"AsyncRequestId", "async-acc"}})},
        {"ModifyAccountPrivileges", CloudAnswer::Ok({{"AsyncRequestId", "async-priv"}})},
        {"DescribeAsyncRequestInfo", Async("RUNNING")},
        {"DescribeAsyncRequestInfo", Async("SUCCESS")},
        {"DescribeAsyncRequestInfo", Async("SUCCESS")}});
  // A default and not a queued answer, because the action is called once per attempt and the
  // attempts are counted below.
  cloud_.SetDefault("cdb", "InitDBInstances", CloudAnswer::Ok());
  const std::string cipher = Cipher(kPassword);
  // "PREPAID" selects CreateDBInstance and makes the period count; the other charge type goes to
  // CreateDBInstanceHour. A user other than "root" is what leads to the account and privilege
  // calls.
  const OJson reply = Run("mysql", "create",
                          {CreateInput({{"password", cipher},
                                        {"charge_type", "PREPAID"},
                                        {"charge_period", "12"},
                                        {"user_name", "app"}})});
  // Compared as text, so the order of the output keys is pinned as well. Note that "user_name" is
  // "root" although the input asked for "app": the output describes the instance's root login, not
  // the further account.
  EXPECT_EQ(reply.dump(),
            R"({"resultCode":"0","resultMessage":"success","results":{"outputs":[{"callbackParameter":"cb",)"
            R"("errorCode":"0","errorMessage":"","request_id":"req-buy","guid":"g-my","id":"cdb-1",)"
            R"("private_ip":"10.0.0.8","private_port":"3306","user_name":"root","password":")" +
                cipher + R"("}]}})");
  // The order carries the rules: no initialisation before the instance runs, no account before the
  // flag is up, and no privileges before the account's own request has succeeded.
  EXPECT_EQ(Actions(), (std::vector<std::string>{"CreateDBInstance", "DescribeDBInstances", "DescribeDBInstances",
                                                 "InitDBInstances", "DescribeDBInstances", "InitDBInstances",
                                                 "DescribeDBInstances", "CreateAccounts", "DescribeAsyncRequestInfo",
                                                 "DescribeAsyncRequestInfo", "ModifyAccountPrivileges",
                                                 "DescribeAsyncRequestInfo"}));
  for (const auto& call : cloud_.Calls()) EXPECT_EQ(call.rejected, "") << call.action;
  // Sizes and period arrive as strings and leave as JSON numbers, "1000" becoming 1000 and "12"
  // becoming 12. The server parameters keep string values, so lower_case_table_names is sent as
  // "0" and not 0.
  EXPECT_EQ(cloud_.BodiesOf("cdb", "CreateDBInstance"),
            std::vector<std::string>{R"({"Memory":1000,"Volume":50,"EngineVersion":"5.7","UniqVpcId":"vpc-1",)"
                                     R"("UniqSubnetId":"subnet-1","InstanceName":"db-1","InstanceRole":"master",)"
                                     R"("Period":12,"GoodsNum":1,"Zone":"ap-guangzhou-3","Port":3306,)"
                                     R"("Password":"Abcdefgh1234","ParamList":[)"
                                     R"({"Name":"character_set_server","Value":"utf8"},)"
                                     R"({"Name":"lower_case_table_names","Value":"0"}]})"});
  // Two queries come from the creation wait and two from the initialisation attempts. Both ask for
  // the bought id with the same body.
  EXPECT_EQ(cloud_.BodiesOf("cdb", "DescribeDBInstances"), std::vector<std::string>(4, kInstanceQuery));
  // The same request in every attempt until the flag is 1.
  EXPECT_EQ(cloud_.BodiesOf("cdb", "InitDBInstances"),
            std::vector<std::string>(2, R"({"InstanceIds":["cdb-1"],"NewPassword":"Abcdefgh1234","Vport":3306,)"
                                        R"("Parameters":[{"Name":"character_set_server","Value":"utf8"},)"
                                        R"({"Name":"lower_case_table_names","Value":"0"}]})"));
  EXPECT_EQ(cloud_.BodiesOf("cdb", "CreateAccounts"),
            std::vector<std::string>{
                R"({"InstanceId":"cdb-1","Accounts":[{"User":"app","Host":"%"}],"Password":"Abcdefgh1234"})"});
  EXPECT_EQ(cloud_.BodiesOf("cdb", "ModifyAccountPrivileges"),
            std::vector<std::string>{
                R"({"InstanceId":"cdb-1","Accounts":[{"User":"app","Host":"%"}],"GlobalPrivileges":["SELECT",)"
                R"("INSERT","UPDATE","DELETE","CREATE","PROCESS","DROP","REFERENCES","INDEX","ALTER",)"
                R"("SHOW DATABASES","CREATE TEMPORARY TABLES","LOCK TABLES","EXECUTE","CREATE VIEW","SHOW VIEW",)"
                R"("CREATE ROUTINE","ALTER ROUTINE","EVENT","TRIGGER"]})"});
  // The first id is polled until it succeeds, and only then does the second id appear. Mixing up
  // the two requests would show here even though the number of queries stayed the same.
  EXPECT_EQ(cloud_.BodiesOf("cdb", "DescribeAsyncRequestInfo"),
            (std::vector<std::string>{R"({"AsyncRequestId":"async-acc"})", R"({"AsyncRequestId":"async-acc"})",
                                      R"({"AsyncRequestId":"async-priv"})"}));

  const std::string log = service_->ReadLog();
  for (const char* line : {"mysql[cdb-1] initial done", "mysql[cdb-1] create account[app] request:",
                           "waiting mysql[cdb-1] to add privileges to account[app]",
                           "mysql[cdb-1] create account[app] done", "all mysqlVms = "}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  // The cipher text and the seed must stay out of the log just as the plain password and the
  // account's secret key must. A new log line that prints the input or a request body would fail
  // here.
  for (const std::string& secret : {std::string(kPassword), cipher, std::string(kSeed),
                                    std::string(CloudStandIn::kSecretKey)}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

// Pins the exact purchase body per role. "ro" sends neither Port nor Password, "dr" adds the
// master's id and region, and a server parameter list is left out when both values are empty. None
// of these cases is prepaid, so a charge_period of "x" is never parsed and no Period is sent.
TEST_F(MysqlBlackBoxTest, CreateSendsWhatEachRoleAndChargeTypeNeeds) {
  // The numbers case shows the limits of the size checks: "-1" passes and is sent as -1, and a
  // volume too large for 64 bits is sent as the largest signed value, 9223372036854775807, without
  // an error.
  struct Case {
    std::string name;
    OJson fields;
    std::string body;    // of CreateDBInstanceHour
    std::string output;  // after the common head, up to the password
    // Whether InitDBInstances is expected, and with it a password in the output. It is false for
    // the read-only case, whose unreadable password must therefore cause no error.
    bool initialised;
  } cases[] = {
      {"read-only: no initialisation",
       {{"instance_role", "ro"}, {"master_instance_id", "cdb-m"}, {"seed", ""}, {"user_name", ""},
        {"character_set", ""}, {"lower_case_table_names", ""}, {"password", "{cipher_a}not-read"}},
       R"({"Memory":1000,"Volume":50,"EngineVersion":"5.7","UniqVpcId":"vpc-1","UniqSubnetId":"subnet-1",)"
       R"("InstanceName":"db-1","InstanceRole":"ro","RoGroup":{"RoGroupMode":"alone"},"MasterInstanceId":"cdb-m",)"
       R"("GoodsNum":1,"Zone":"ap-guangzhou-3"})",
       R"("id":"cdb-1","private_ip":"10.0.0.8"})", false},
      {"disaster recovery: the character set as given",
       {{"instance_role", "dr"}, {"master_instance_id", "cdb-m"}, {"master_region", "ap-shanghai"},
        {"character_set", "UTF8MB4"}, {"seed", ""}},
       R"({"Memory":1000,"Volume":50,"EngineVersion":"5.7","UniqVpcId":"vpc-1","UniqSubnetId":"subnet-1",)"
       R"("InstanceName":"db-1","InstanceRole":"dr","MasterInstanceId":"cdb-m","MasterRegion":"ap-shanghai",)"
       R"("GoodsNum":1,"Zone":"ap-guangzhou-3","Port":3306,"Password":"Abcdefgh1234","ParamList":[)"
       R"({"Name":"character_set_server","Value":"UTF8MB4"},{"Name":"lower_case_table_names","Value":"0"}]})",
       R"("id":"cdb-1","private_ip":"10.0.0.8","private_port":"3306","user_name":"root")", true},
      {"disaster recovery without server parameters: none sent empty with the purchase",
       {{"instance_role", "dr"}, {"master_instance_id", "cdb-m"}, {"master_region", "ap-shanghai"},
        {"character_set", ""}, {"lower_case_table_names", ""}},
       R"({"Memory":1000,"Volume":50,"EngineVersion":"5.7","UniqVpcId":"vpc-1","UniqSubnetId":"subnet-1",)"
       R"("InstanceName":"db-1","InstanceRole":"dr","MasterInstanceId":"cdb-m","MasterRegion":"ap-shanghai",)"
       R"("GoodsNum":1,"Zone":"ap-guangzhou-3","Port":3306,"Password":"Abcdefgh1234"})",
       R"("id":"cdb-1","private_ip":"10.0.0.8","private_port":"3306","user_name":"root")", true},
      {"numbers as they parse, an empty name and zone, a period not read",
       {{"memory_size", "-1"}, {"volume_size", "99999999999999999999"}, {"name", ""}, {"charge_period", "x"},
        {"provider_params", CloudStandIn::ProviderParams() + ";AvailableZone=;"}},
       R"({"Memory":-1,"Volume":9223372036854775807,"EngineVersion":"5.7","UniqVpcId":"vpc-1",)"
       R"("UniqSubnetId":"subnet-1","InstanceName":"","InstanceRole":"master","GoodsNum":1,"Zone":"",)"
       R"("Port":3306,"Password":"Abcdefgh1234","ParamList":[{"Name":"character_set_server","Value":"utf8"},)"
       R"({"Name":"lower_case_table_names","Value":"0"}]})",
       R"("id":"cdb-1","private_ip":"10.0.0.8","private_port":"3306","user_name":"root")", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The counts and bodies below belong to a single case, so calls and leftover answers of the
    // case before must go first.
    cloud_.Reset();
    cloud_.Queue("cdb", "CreateDBInstanceHour", CloudAnswer::Ok({{"InstanceIds", {"cdb-1"}}, {"RequestId", "req-h"}}));
    // Running with the flag already up, so both waits end at their first query. InitDBInstances is
    // still sent once, because the flag is looked at after the request and not before it.
    cloud_.SetDefault("cdb", "DescribeDBInstances", Instances({Db(1, 1)}));
    cloud_.SetDefault("cdb", "InitDBInstances", CloudAnswer::Ok());
    const OJson input = CreateInput(c.fields);
    const OJson out = RunOne("mysql", "create", input);
    // For an initialised case c.output leaves the object open and the password is appended below.
    // The read-only case closes the object in c.output itself.
    std::string expected = R"({"callbackParameter":"cb","errorCode":"0","errorMessage":"","request_id":"req-h",)"
                           R"("guid":"g-my",)" + c.output;
    if (c.initialised) {
      // Uses the seed of this input and not Cipher, because the disaster recovery case runs with
      // an empty seed and must still return a matching cipher text.
      expected += R"(,"password":")" +
                  AesEnPassword(kGuid, input["seed"].get<std::string>(), kPassword, "CIPHER_A").first + R"("})";
    }
    EXPECT_EQ(out.dump(), expected);
    EXPECT_EQ(cloud_.BodiesOf("cdb", "CreateDBInstanceHour"), std::vector<std::string>{c.body});
    EXPECT_EQ(CountOf("InitDBInstances"), c.initialised ? 1u : 0u);
    if (c.initialised) {
      // The initialisation sends the character set even where the purchase left it out: in the
      // case without server parameters the purchase has no ParamList, yet the value here is "".
      EXPECT_EQ(cloud_.ParamsOf("cdb", "InitDBInstances")[0]["Parameters"][0]["Value"],
                input["character_set"].get<std::string>());
    }
    EXPECT_EQ(CountOf("CreateAccounts"), 0u);  // user "root": no further account
  }
}

// No password: one random one, the same in the purchase, in every attempt
// and for the account; only its cipher text leaves the service.
TEST_F(MysqlBlackBoxTest, CreateWithoutPasswordSetsOneRandomPassword) {
  cloud_.Queue("cdb", "CreateDBInstanceHour", CloudAnswer::Ok({{"InstanceIds", {"cdb-1"}}}));
  // The first listing ends the creation wait. The next three carry flags 0, 0 and 1, which makes
  // three attempts and so three chances to notice a password that changes between them.
  Play({{"DescribeDBInstances", Instances({Db(1)})},
        {"DescribeDBInstances", Instances({Db(1, 0)})},
        {"DescribeDBInstances", Instances({Db(1, 0)})},
        {"DescribeDBInstances", Instances({Db(1, 1)})}});
  cloud_.SetDefault("cdb", "InitDBInstances", CloudAnswer::Ok());
  cloud_.SetDefault("cdb", "CreateAccounts", CloudAnswer::Ok({{"AsyncRequestId", "a-1"}}));
  cloud_.SetDefault("cdb", "ModifyAccountPrivileges", CloudAnswer::Ok({{"AsyncRequestId", "a-2"}}));
  cloud_.SetDefault("cdb", "DescribeAsyncRequestInfo", Async("SUCCESS"));
  // The user is "app" so that CreateAccounts is called too and its password can be compared with
  // the others.
  const OJson out = RunOne("mysql", "create", CreateInput({{"password", ""}, {"user_name", "app"}}));
  ASSERT_EQ(out["errorCode"], "0") << out.dump();
  const auto inits = cloud_.ParamsOf("cdb", "InitDBInstances");
  // Must stop the test on failure, since inits[0] is read next.
  ASSERT_EQ(inits.size(), 3u);
  const std::string made = inits[0]["NewPassword"];
  ASSERT_EQ(made.size(), 12u);
  // The made password is eight letters and then four digits. Its value differs from run to run, so
  // the shape is checked here and the value is taken from the first request.
  for (size_t i = 0; i < made.size(); ++i) EXPECT_TRUE(i < 8 ? std::isalpha(made[i]) : std::isdigit(made[i])) << made;
  for (const auto& init : inits) EXPECT_EQ(init["NewPassword"], made);
  EXPECT_EQ(cloud_.ParamsOf("cdb", "CreateDBInstanceHour")[0]["Password"], made);
  EXPECT_EQ(cloud_.ParamsOf("cdb", "CreateAccounts")[0]["Password"], made);
  // The output can be checked although the password is random: the plain text seen by the cloud is
  // encrypted again with the same guid and seed.
  EXPECT_EQ(out["password"], Cipher(made));
  EXPECT_EQ(service_->ReadLog().find(made), std::string::npos);
}

// A cloud that has retired InitDBInstances answers it with InvalidAction and
// initialises the instance at delivery with what the purchase sent: the
// record succeeds with that password, as it does where the action answers.
TEST_F(MysqlBlackBoxTest, CreateInitialisesWithThePurchaseWhereInitIsRetired) {
  struct Case {
    std::string name;
    bool init_answered;
    std::string password;  // the input's; empty: a random one
  } cases[] = {
      {"retired, password given", false, kPassword},
      {"retired, random password", false, ""},
      {"answered, password given", true, kPassword},
      {"answered, random password", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    cloud_.Queue("cdb", "CreateDBInstanceHour", CloudAnswer::Ok({{"InstanceIds", {"cdb-1"}}, {"RequestId", "req-h"}}));
    // Running at once; the flag is up at the second attempt.
    Play({{"DescribeDBInstances", Instances({Db(1, 0)})},
          {"DescribeDBInstances", Instances({Db(1, 0)})},
          {"DescribeDBInstances", Instances({Db(1, 1)})}});
    // With no answer set for it, the action is turned down with InvalidAction, and that is how a
    // cloud without the action is played. The rest of the script is the same for both kinds of
    // cloud.
    if (c.init_answered) cloud_.SetDefault("cdb", "InitDBInstances", CloudAnswer::Ok());
    const OJson out = RunOne("mysql", "create", CreateInput({{"password", c.password}}));
    ASSERT_EQ(out["errorCode"], "0") << out.dump();

    const auto purchases = cloud_.ParamsOf("cdb", "CreateDBInstanceHour");
    ASSERT_EQ(purchases.size(), 1u);
    // An absent Password reads as "" here, so a purchase without one fails on the length below and
    // does not throw.
    const std::string sent = purchases[0].value("Password", "");
    if (!c.password.empty()) {
      EXPECT_EQ(sent, c.password);
    }
    // Holds for given and random passwords alike, as both have 12 characters.
    EXPECT_EQ(sent.size(), 12u);
    EXPECT_EQ(out["password"], Cipher(sent));
    EXPECT_EQ(out["user_name"], "root");
    EXPECT_EQ(out["private_port"], "3306");
    EXPECT_EQ(purchases[0]["Port"], 3306);
    EXPECT_EQ(purchases[0]["ParamList"].dump(),
              R"([{"Name":"character_set_server","Value":"utf8"},{"Name":"lower_case_table_names","Value":"0"}])");

    const auto init_calls = cloud_.CallsOf("cdb", "InitDBInstances");
    // A refusal does not end the attempts. The flag is still queried after it, comes back 0, and
    // the request is sent a second time before the flag is up, so there are two calls with either
    // kind of cloud.
    ASSERT_EQ(init_calls.size(), 2u);
    for (const auto& call : init_calls) {
      EXPECT_EQ(call.rejected, c.init_answered ? "" : "InvalidAction");
      // The initialisation must repeat the purchase's password. Otherwise the instance's password
      // would depend on whether the cloud answers the action, while the output can name just one.
      EXPECT_EQ(call.params["NewPassword"], sent);
    }
    EXPECT_EQ(service_->ReadLog().find(sent), std::string::npos);
  }
}

// Most of the early cases break two fields at once, and the expected error names the one checked
// first. With both guid and provider_params empty the answer is "guid is empty". Moving a check
// changes which message a caller sees and fails here.
TEST_F(MysqlBlackBoxTest, CreateChecksInOrderBeforeAnyCall) {
  // The same text is expected for "ro" and for "dr" when the master's id is absent, so "readonly"
  // in it does not tell the role.
  const std::string no_master = "create mysql readonly instance,master instanceId is empty";
  // Sizes "" and "0" give the same "is empty" message, while text such as "abc" passes that check
  // and fails later, at parsing. With provider_params empty, location and api_secret are asked for
  // in its place, in that order.
  struct Case {
    OJson fields;
    std::string error;
  } cases[] = {
      {{{"instance_role", "Master"}, {"guid", ""}}, "mysql master role(Master) is invalid"},
      {{{"guid", ""}, {"provider_params", ""}}, "guid is empty"},
      {{{"provider_params", ""}, {"engine_version", ""}}, "Location is empty"},
      {{{"provider_params", ""}, {"location", "Region=x"}}, "API_secret is empty"},
      {{{"engine_version", ""}, {"memory_size", ""}}, "engine_version is empty"},
      {{{"memory_size", "0"}}, "memory_size is empty"},
      {{{"memory_size", ""}, {"volume_size", ""}}, "memory_size is empty"},
      {{{"volume_size", "0"}, {"vpc_id", ""}}, "volume_size is empty"},
      {{{"vpc_id", ""}, {"subnet_id", ""}}, "vpc_id is empty"},
      {{{"subnet_id", ""}, {"charge_type", ""}}, "subnet_id is empty"},
      {{{"charge_type", "prepaid"}, {"seed", ""}}, "charge_type is wrong"},
      {{{"seed", ""}, {"user_name", ""}}, "seed is empty"},
      {{{"user_name", ""}, {"character_set", ""}}, "user_name is empty"},
      {{{"character_set", ""}}, "charset() is invalid"},
      {{{"character_set", "utf16"}}, "charset(utf16) is invalid"},
      {{{"lower_case_table_names", "2"}}, "lowerCaseTableNames(2) is invalid"},
      {{{"instance_role", "ro"}}, no_master},
      {{{"instance_role", "dr"}, {"master_instance_id", "cdb-m"}}, "create mysql dr instance,masterRegion is empty"},
      {{{"instance_role", "dr"}, {"master_region", "ap-shanghai"}}, no_master},
      // Checked as the purchase is built, before it is sent.
      {{{"memory_size", "abc"}}, "wrong MemrorySize string. parsing \"abc\": invalid syntax"},
      {{{"volume_size", "5O"}}, "wrong VolumeSize string. parsing \"5O\": invalid syntax"},
      {{{"charge_type", "PREPAID"}}, "wrong ChargePeriod string. parsing \"\": invalid syntax"},
      {{{"provider_params", CloudStandIn::ProviderParams()}},
       "mysqlVmCreateAtion: failed to get AvailableZone from input ProviderParams"},
      {{{"password", "{cipher_a}0011"}}, "password wrong"},
  };
  std::vector<OJson> inputs;
  std::vector<std::string> errors;
  for (const auto& c : cases) {
    // Both vectors grow in the same loop so that errors[i] stays the expectation for inputs[i].
    inputs.push_back(CreateInput(c.fields));
    errors.push_back(c.error);
  }
  ExpectFailUnsent("mysql", "create", inputs, errors);
}

// The input names "cdb-old" while the listing answers with "cdb-1". A reuse that returns "cdb-old"
// therefore shows that the id is taken from the input and just the address from the listing.
TEST_F(MysqlBlackBoxTest, CreateReusesAKnownInstance) {
  struct Case {
    std::string name;
    CloudAnswer lookup;
    std::string output;  // empty: a new instance is bought
  } cases[] = {
      {"known: id and address only", Instances({Db(1)}),
       R"({"callbackParameter":"cb","errorCode":"0","errorMessage":"","guid":"g-my","id":"cdb-old",)"
       R"("private_ip":"10.0.0.8"})"},
      {"two listed", Instances({Db(1), Db(1)}),
       R"({"callbackParameter":"cb","errorCode":"1","errorMessage":"query mysql instance id=cdb-old info find )"
       R"(more than 1","guid":"g-my"})"},
      {"unknown: bought", Instances({}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    // The queued answer serves the lookup of the given id. The default set below takes over for
    // the waits that follow a purchase.
    cloud_.Queue("cdb", "DescribeDBInstances", c.lookup);
    cloud_.Queue("cdb", "CreateDBInstanceHour", CloudAnswer::Ok({{"InstanceIds", {"cdb-1"}}}));
    cloud_.SetDefault("cdb", "DescribeDBInstances", Instances({Db(1, 1)}));
    cloud_.SetDefault("cdb", "InitDBInstances", CloudAnswer::Ok());
    // The password is a cipher text that cannot be read, which makes it a probe: an error about it
    // shows that the password was looked at, and success shows that it was not.
    const OJson out = RunOne("mysql", "create", CreateInput({{"id", "cdb-old"}, {"password", "{cipher_a}0011"}}));
    EXPECT_EQ(cloud_.BodiesOf("cdb", "DescribeDBInstances")[0], R"({"InstanceIds":["cdb-old"]})");
    if (!c.output.empty()) {
      // A reuse reads no password: its cipher text is not even looked at.
      EXPECT_EQ(out.dump(), c.output);
      // The lookup and nothing more: no purchase, no wait and no initialisation on an instance
      // that was already there, nor when the lookup finds two.
      EXPECT_EQ(cloud_.Calls().size(), 1u);
      continue;
    }
    EXPECT_EQ(out["errorMessage"], "password wrong");  // a new instance needs the password: nothing bought
    EXPECT_EQ(CountOf("CreateDBInstanceHour"), 0u);
  }
  cloud_.Reset();
  // The unknown id once more, now with a readable password. The purchase goes through this time,
  // and the output carries the new id "cdb-1" in place of the one given.
  cloud_.Queue("cdb", "DescribeDBInstances", Instances({}));
  cloud_.Queue("cdb", "CreateDBInstanceHour", CloudAnswer::Ok({{"InstanceIds", {"cdb-1"}}}));
  cloud_.SetDefault("cdb", "DescribeDBInstances", Instances({Db(1, 1)}));
  cloud_.SetDefault("cdb", "InitDBInstances", CloudAnswer::Ok());
  const OJson out = RunOne("mysql", "create", CreateInput({{"id", "cdb-old"}}));
  EXPECT_EQ(out["errorCode"], "0") << out.dump();
  EXPECT_EQ(out["id"], "cdb-1");
  EXPECT_EQ(out["password"], Cipher(kPassword));
}

// Once the purchase is answered the output keeps "id" and "request_id"
// whatever fails later; once the instance is initialised it keeps the
// password's cipher text too.
TEST_F(MysqlBlackBoxTest, CreateFailuresKeepWhatWasBought) {
  // These answers mark the stages: bought, running with the flag at 0, and ready with the flag at
  // 1. A case reaches a later stage by using "ready" as its default, so that both waits pass at
  // once.
  const CloudAnswer bought = CloudAnswer::Ok({{"InstanceIds", {"cdb-1"}}, {"RequestId", "req-buy"}});
  const CloudAnswer running = Instances({Db(1)});
  const CloudAnswer ready = Instances({Db(1, 1)});
  // The counts in the rows are totals per run. A plain success takes 2 describes, one for each
  // wait, and a tolerated first failure makes 3. Never being initialised makes 21: one for the
  // creation wait plus one for each of the 20 attempts.
  struct Case {
    std::string name;
    OJson fields;
    Script script;
    CloudAnswer describe_default;
    std::string error;  // prefix; empty: success
    // What the output must still hold after the failure: "bought" stands for id and request_id,
    // "password" for the cipher text and the user name. The second is not expected without the
    // first, since initialising needs an instance.
    bool bought, password;
    size_t describes, inits, async_queries;
  } cases[] = {
      {"purchase fails", {}, {{"CreateDBInstanceHour", CloudAnswer::Fail("InsufficientBalance", "pay")}}, ready,
       "failed to create mysqlVm, error=[TencentCloudSDKError] Code=InsufficientBalance, Message=pay", false, false,
       0, 0, 0},
      {"purchase refused, its message quoting the password sent", {},
       {{"CreateDBInstanceHour", CloudAnswer::Fail("InvalidParameterValue", "Password Abcdefgh1234 is too weak")}},
       ready,
       "failed to create mysqlVm, error=[TencentCloudSDKError] Code=InvalidParameterValue, Message=Password ****** "
       "is too weak",
       false, false, 0, 0, 0},
      {"purchase answers no id", {}, {{"CreateDBInstanceHour", CloudAnswer::Ok()}}, ready,
       "no mysql vm instance id is created", false, false, 0, 0, 0},
      {"first wait query fails: tolerated", {},
       {{"CreateDBInstanceHour", bought}, {"DescribeDBInstances", Failure("busy")}}, ready, "", true, true, 3, 1, 0},
      {"first wait query lists nothing: tolerated", {},
       {{"CreateDBInstanceHour", bought}, {"DescribeDBInstances", Instances({})}}, ready, "", true, true, 3, 1, 0},
      {"second wait query fails", {},
       {{"CreateDBInstanceHour", bought}, {"DescribeDBInstances", Instances({Db(0)})},
        {"DescribeDBInstances", Failure("busy")}},
       ready, CloudFailure("busy"), true, false, 2, 0, 0},
      {"second wait query lists nothing", {},
       {{"CreateDBInstanceHour", bought}, {"DescribeDBInstances", Failure("busy")},
        {"DescribeDBInstances", Instances({})}},
       ready, "the mysql vm (instanceId = cdb-1) not found", true, false, 2, 0, 0},
      {"never runs: 90 queries", {}, {{"CreateDBInstanceHour", bought}}, Instances({Db(0)}),
       "waitForMysqlVmCreationToFinish timeout", true, false, 90, 0, 0},
      {"never initialised: 20 attempts", {}, {{"CreateDBInstanceHour", bought}, {"DescribeDBInstances", running}},
       running, "timeout", true, false, 21, 20, 0},
      {"init flag query lists nothing", {},
       {{"CreateDBInstanceHour", bought}, {"DescribeDBInstances", running}, {"DescribeDBInstances", Instances({})}},
       running, "the mysql vm (instanceId = cdb-1) not found", true, false, 2, 1, 0},
      {"account creation fails", {{"user_name", "app"}},
       {{"CreateDBInstanceHour", bought}, {"CreateAccounts", Failure("acc")}}, ready, CloudFailure("acc"), true, true,
       2, 1, 0},
      {"account request fails: polled to the end", {{"user_name", "app"}},
       {{"CreateDBInstanceHour", bought}, {"CreateAccounts", CloudAnswer::Ok({{"AsyncRequestId", "a-1"}})}}, ready,
       "describeMysqlVmAsyncRequestInfo timeout", true, true, 2, 1, 20},
      {"account query fails", {{"user_name", "app"}},
       {{"CreateDBInstanceHour", bought}, {"CreateAccounts", CloudAnswer::Ok({{"AsyncRequestId", "a-1"}})},
        {"DescribeAsyncRequestInfo", Failure("async")}},
       ready, CloudFailure("async"), true, true, 2, 1, 1},
      {"privileges fail", {{"user_name", ""}, {"instance_role", "dr"}, {"master_region", "r"},
                           {"master_instance_id", "m"}},
       {{"CreateDBInstanceHour", bought}, {"CreateAccounts", CloudAnswer::Ok({{"AsyncRequestId", "a-1"}})},
        {"DescribeAsyncRequestInfo", Async("SUCCESS")}, {"ModifyAccountPrivileges", Failure("grant")}},
       ready, CloudFailure("grant"), true, true, 2, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    // The script is used up before the defaults apply, so a row lists just the answers that differ
    // from the usual course.
    Play(c.script);
    cloud_.SetDefault("cdb", "DescribeDBInstances", c.describe_default);
    cloud_.SetDefault("cdb", "InitDBInstances", CloudAnswer::Ok());
    // The account wait does not stop at "FAILED". It goes on to its time-out after 20 queries,
    // unlike the restart wait, which ends at once on the same status.
    cloud_.SetDefault("cdb", "DescribeAsyncRequestInfo", Async("FAILED"));
    const OJson out = RunOne("mysql", "create", CreateInput(c.fields));
    EXPECT_EQ(out["errorCode"], c.error.empty() ? "0" : "1");
    // An empty c.error matches any text, so for the successful rows it is the errorCode check
    // above that decides.
    EXPECT_THAT(Prefix(out), StartsWith(c.error)) << out.dump();
    EXPECT_EQ(out.value("id", ""), c.bought ? "cdb-1" : "");
    EXPECT_EQ(out.value("request_id", ""), c.bought ? "req-buy" : "");
    EXPECT_EQ(out.value("password", ""), c.password ? Cipher(kPassword) : "");
    // The user name appears together with the password and not before, and it is "root" even when
    // the failing step was adding "app".
    EXPECT_EQ(out.value("user_name", ""), c.password ? "root" : "");
    EXPECT_EQ(CountOf("DescribeDBInstances"), c.describes);
    EXPECT_EQ(CountOf("InitDBInstances"), c.inits);
    EXPECT_EQ(CountOf("DescribeAsyncRequestInfo"), c.async_queries);
  }
  // Read once after the loop, with the row in mind whose refusal quotes the password back. Its
  // output shows ****** in that place, and the log must not hold the plain text either.
  EXPECT_EQ(service_->ReadLog().find(kPassword), std::string::npos);
}

// Goes through lookup, isolation, wait, removal and a second wait. The two waits treat errors
// differently: the wait for isolation forgives a failure of its first query but not of its second,
// while in the wait for removal a failed lookup just means another try.
TEST_F(MysqlBlackBoxTest, TerminateIsolatesThenRemovesAndWaits) {
  const CloudAnswer found = Instances({Db(1)});
  const CloudAnswer isolated = Instances({Db(5)});
  const CloudAnswer gone = Instances({});
  // Left open so that a row can finish it. A request_id follows only where a removal was sent, and
  // it is the removal's "req-off", not the isolation's "req-iso".
  const std::string ok = R"({"callbackParameter":"cb","errorCode":"0","errorMessage":"",)";
  struct Case {
    std::string name;
    OJson fields;
    // Traced for "isolated, then gone": found answers the lookup, found and isolated answer the
    // wait for isolation, isolated and then the default "gone" answer the wait for removal, which
    // makes 5 describes.
    std::vector<CloudAnswer> describes;  // queued; then the default
    CloudAnswer describe_default;
    Script script;
    std::string output;  // whole, or with "errorCode" "1" the message's prefix
    // The time-out rows add up the same way: 1 lookup and 20 isolation queries make 21, while 1
    // lookup, 1 isolation query and 60 removal lookups make 62.
    size_t describe_count, isolates, offlines;
  } cases[] = {
      {"empty id", {{"id", ""}}, {}, gone, {}, "mysqlVmTerminateAtion input mysqlVmId is empty", 0, 0, 0},
      {"already gone: nothing changed", {}, {}, gone, {}, ok + R"("guid":"g-my","id":"cdb-1"})", 1, 0, 0},
      {"lookup fails", {}, {Failure("look")}, gone, {}, CloudFailure("look"), 1, 0, 0},
      {"isolated, then gone", {}, {found, found, isolated, isolated}, gone, {},
       ok + R"("request_id":"req-off","guid":"g-my","id":"cdb-1"})", 5, 1, 1},
      {"no longer listed at the second isolation query", {}, {found, gone}, gone, {},
       ok + R"("request_id":"req-off","guid":"g-my","id":"cdb-1"})", 4, 1, 1},
      {"lookups that fail only delay the removal", {}, {found, isolated, Failure("x"), found}, gone, {},
       ok + R"("request_id":"req-off","guid":"g-my","id":"cdb-1"})", 5, 1, 1},
      {"isolation refused", {}, {found}, found, {{"IsolateDBInstance", Failure("no")}},
       "failed to terminate isolate MysqlVm (mysqlVmId=cdb-1), error=" + CloudFailure("no"), 1, 1, 0},
      {"isolation query fails twice", {}, {found, Failure("a"), Failure("b")}, found, {}, CloudFailure("b"), 3, 1, 0},
      {"never isolated: 20 queries", {}, {found}, found, {}, "waitForMysqlVmTerminationToFinish timeout", 21, 1, 0},
      {"removal refused", {}, {found, isolated}, isolated, {{"OfflineIsolatedInstances", Failure("off")}},
       "failed to terminate offline isolate MysqlVm (mysqlVmId=cdb-1), error=" + CloudFailure("off"), 2, 1, 1},
      {"never gone: 60 lookups", {}, {found, isolated}, isolated, {}, "waitForMysqlVmOfflineToFinish timeout", 62, 1,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    for (const auto& answer : c.describes) cloud_.Queue("cdb", "DescribeDBInstances", answer);
    cloud_.SetDefault("cdb", "DescribeDBInstances", c.describe_default);
    Play(c.script);
    cloud_.SetDefault("cdb", "IsolateDBInstance", CloudAnswer::Ok({{"RequestId", "req-iso"}}));
    cloud_.SetDefault("cdb", "OfflineIsolatedInstances", CloudAnswer::Ok({{"RequestId", "req-off"}}));
    OJson input = InputOf({{"guid", kGuid}, {"id", "cdb-1"}}, c.fields);
    const OJson out = RunOne("mysql", "terminate", input);
    // A leading brace marks a whole reply to compare exactly, and anything else is a message
    // prefix. The text must not be empty, because front() on an empty string is undefined.
    if (c.output.front() == '{') {
      EXPECT_EQ(out.dump(), c.output);
    } else {
      EXPECT_EQ(out["errorCode"], "1");
      EXPECT_THAT(Prefix(out), StartsWith(c.output)) << out.dump();
      // A failed terminate returns neither id nor request_id, even when the isolation or the
      // removal had already been accepted. Create behaves the other way and keeps both.
      EXPECT_FALSE(out.contains("id"));
      EXPECT_FALSE(out.contains("request_id"));
    }
    EXPECT_EQ(cloud_.BodiesOf("cdb", "DescribeDBInstances"),
              std::vector<std::string>(c.describe_count, kInstanceQuery));
    // A count of 0 gives an empty vector, so the same comparison also proves that no request was
    // sent.
    EXPECT_EQ(cloud_.BodiesOf("cdb", "IsolateDBInstance"),
              std::vector<std::string>(c.isolates, R"({"InstanceId":"cdb-1"})"));
    EXPECT_EQ(cloud_.BodiesOf("cdb", "OfflineIsolatedInstances"), std::vector<std::string>(c.offlines, kInstanceQuery));
  }
}

// The id stays in the output when the request fails or times out, and it is left out when the
// input had none. Here "FAILED" ends the wait at the query that reports it, 2 queries in that row
// against 20 for a request that never finishes.
TEST_F(MysqlBlackBoxTest, RestartWaitsForTheRequest) {
  // Stops inside the errorCode value, so a row's text goes on with 0 or 1 and then the rest of the
  // reply.
  const std::string head = R"({"callbackParameter":"cb","errorCode":")";
  struct Case {
    std::string name;
    OJson fields;
    Script script;
    // Matched as a prefix, because a cloud error ends with a request id that the row cannot know.
    // Rows whose text runs to the closing brace still pin the full reply.
    std::string output;
    size_t restarts, queries;
  } cases[] = {
      {"restarted", {},
       {{"DescribeAsyncRequestInfo", Async("RUNNING")}, {"DescribeAsyncRequestInfo", Async("SUCCESS")}},
       head + R"(0","errorMessage":"","guid":"g-my","id":"cdb-1"})", 1, 2},
      {"empty id: no call", {{"id", ""}}, {},
       head + R"(1","errorMessage":"mysqlVmRestartAtion input mysqlVmId is empty","guid":"g-my"})", 0, 0},
      {"refused: the cloud's error as it is", {}, {{"RestartDBInstances", CloudAnswer::Fail("OperationDenied", "no")}},
       head + R"(1","errorMessage":"[TencentCloudSDKError] Code=OperationDenied, Message=no, RequestId=)", 1, 0},
      {"the request fails: at once", {},
       {{"DescribeAsyncRequestInfo", Async("RUNNING")}, {"DescribeAsyncRequestInfo", Async("FAILED")}},
       head + R"(1","errorMessage":"waitForAsyncTaskToFinish failed, request id = async-r","guid":"g-my",)"
              R"("id":"cdb-1"})",
       1, 2},
      {"the query fails", {}, {{"DescribeAsyncRequestInfo", Failure("q")}},
       head + R"(1","errorMessage":")" + CloudFailure("q"), 1, 1},
      {"never done: 20 queries", {}, {},
       head + R"(1","errorMessage":"waitForAsyncTaskToFinish timeout, request id = async-r","guid":"g-my",)"
              R"("id":"cdb-1"})",
       1, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    Play(c.script);
    cloud_.SetDefault("cdb", "RestartDBInstances", CloudAnswer::Ok({{"AsyncRequestId", "async-r"}}));
    // Once a row's script is used up the request stays running, which is what drives the row
    // without a script to its time-out.
    cloud_.SetDefault("cdb", "DescribeAsyncRequestInfo", Async("RUNNING"));
    const OJson out = RunOne("mysql", "restart", InputOf({{"guid", kGuid}, {"id", "cdb-1"}}, c.fields));
    EXPECT_THAT(out.dump(), StartsWith(c.output));
    EXPECT_EQ(cloud_.BodiesOf("cdb", "RestartDBInstances"), std::vector<std::string>(c.restarts, kInstanceQuery));
    EXPECT_EQ(cloud_.BodiesOf("cdb", "DescribeAsyncRequestInfo"),
              std::vector<std::string>(c.queries, R"({"AsyncRequestId":"async-r"})"));
  }
}

// The table list becomes one entry per table, each repeating the database, and an empty list
// becomes a single entry with the database alone. The method is lower-cased before it is sent,
// "PHYSICAL" becoming "physical".
TEST_F(MysqlBlackBoxTest, CreateBackupStartsOneAndWaitsForIt) {
  struct Case {
    std::string name;
    OJson fields;
    std::string body;
  } cases[] = {
      {"tables in brackets, method in capitals", {},
       R"({"InstanceId":"cdb-1","BackupMethod":"physical","BackupDBTableList":[{"Db":"shop","Table":"orders"},)"
       R"({"Db":"shop","Table":"items"}]})"},
      {"the whole database", {{"backup_table", ""}, {"backup_method", "Logical"}},
       R"({"InstanceId":"cdb-1","BackupMethod":"logical","BackupDBTableList":[{"Db":"shop"}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    cloud_.SetDefault("cdb", "DescribeDBInstances", Instances({Db(1)}));
    // The first listing is the check for running backups; one that succeeded and one that failed
    // do not block a new one. The two listings after CreateBackup are the wait, which follows id
    // 42 and ignores 7, so three listing queries are expected.
    Play({{"DescribeBackups", Backups({{7, "SUCCESS"}, {8, "FAILED"}})},
          {"CreateBackup", CloudAnswer::Ok({{"BackupId", 42}})},
          {"DescribeBackups", Backups({{7, "SUCCESS"}, {42, "RUNNING"}})},
          {"DescribeBackups", Backups({{7, "SUCCESS"}, {42, "SUCCESS"}})}});
    const OJson out = RunOne("mysql", "create-backup",
                             InputOf({{"guid", "g-bk"}, {"mysql_id", "cdb-1"}, {"backup_method", "PHYSICAL"},
                                      {"backup_database", "shop"}, {"backup_table", "[orders,items]"}},
                                     c.fields));
    // The cloud gives the id as the number 42, and the output carries it as the string "42".
    EXPECT_EQ(out.dump(), R"({"callbackParameter":"cb","errorCode":"0","errorMessage":"","guid":"g-bk",)"
                          R"("backup_id":"42"})");
    EXPECT_EQ(cloud_.BodiesOf("cdb", "CreateBackup"), std::vector<std::string>{c.body});
    EXPECT_EQ(cloud_.BodiesOf("cdb", "DescribeDBInstances"), std::vector<std::string>{kInstanceQuery});
    EXPECT_EQ(cloud_.BodiesOf("cdb", "DescribeBackups"), std::vector<std::string>(3, kBackupsQuery));
  }
}

// Once CreateBackup has answered, "backup_id" stays whatever fails later.
TEST_F(MysqlBlackBoxTest, CreateBackupFailures) {
  const CloudAnswer none = Backups({});
  // Compared letter by letter with the service's answer, so the spelling has to stay as it is for
  // as long as the service sends it that way.
  const std::string prefix = "Falied to create mysql[instacneId=cdb-1] backup: backup[backupId=42] ";
  struct Case {
    std::string name;
    OJson fields;
    CloudAnswer lookup;
    Script script;
    // Answers the listings left over after the script, which are normally the polls for the new
    // backup.
    CloudAnswer poll_default;
    std::string error;  // prefix
    // True when CreateBackup has answered with an id. From then on the output must hold
    // "backup_id", whatever the poll brings.
    bool started;
    // Includes the listing made before the backup is started, so 21 polls make 22 here. The
    // message still speaks of 105 seconds although the waits are scaled down.
    size_t backup_queries;
    // Defaults to empty so that a row can leave it out, and the log is then not checked.
    std::string log = "";
  } cases[] = {
      {"no instance id", {{"mysql_id", ""}, {"backup_method", "x"}}, Instances({Db(1)}), {}, none, "mysqlId is empty",
       false, 0},
      {"unknown method, named lower-cased", {{"backup_method", "FULL"}, {"backup_database", ""}}, Instances({Db(1)}),
       {}, none, "backupMethod(full) is invalid", false, 0},
      {"no database", {{"backup_database", ""}}, Instances({Db(1)}), {}, none, "backupDatabase is empty", false, 0},
      {"instance unknown", {}, Instances({}), {}, none, "mysql[mysqlId=cdb-1] is not existed", false, 0,
       "mysql[mysqlId=cdb-1] is not existed"},
      {"instance lookup fails", {}, Failure("look"), {}, none, CloudFailure("look"), false, 0,
       "queryMysqlVMInstancesInfo meet error=[TencentCloudSDKError]"},
      {"listing fails", {}, Instances({Db(1)}), {{"DescribeBackups", Failure("list")}}, none, CloudFailure("list"),
       false, 1, "DescribeBackups meet error=[TencentCloudSDKError] Code=InternalError, Message=list"},
      {"two running", {}, Instances({Db(1)}),
       {{"DescribeBackups", Backups({{3, "RUNNING"}, {4, "SUCCESS"}, {5, "RUNNING"}})}}, none,
       "can not create mysql backup: the mysql[cdb-1] has running backup=[3 5] now", false, 1},
      {"one running on the second page", {}, Instances({Db(1)}),
       {{"DescribeBackups", FullPage(101)}, {"DescribeBackups", Backups({{900, "RUNNING"}}, 101)}}, none,
       "can not create mysql backup: the mysql[cdb-1] has running backup=[900] now", false, 2},
      {"CreateBackup refused", {}, Instances({Db(1)}), {{"CreateBackup", Failure("create")}}, none,
       CloudFailure("create"), false, 1, "failed to create mysql[instanceId=cdb-1] backup, error="},
      {"the backup fails", {}, Instances({Db(1)}), {}, Backups({{42, "FAILED"}}), prefix + "status is failded", true,
       2},
      {"the backup is not listed", {}, Instances({Db(1)}), {}, Backups({{41, "RUNNING"}}), prefix + "is not found",
       true, 2},
      {"a poll query fails", {}, Instances({Db(1)}), {{"DescribeBackups", none}, {"DescribeBackups", Failure("poll")}},
       none, CloudFailure("poll"), true, 2, "describeBackups meet error=[TencentCloudSDKError]"},
      {"still running after 21 queries", {}, Instances({Db(1)}), {}, Backups({{42, "RUNNING"}}),
       "after 105 seconds, mysql[instacneId=cdb-1] backup[backupId=42] status is running", true, 22,
       "after 105 seconds, mysql[instacneId=cdb-1] backup[backupId=42] status is running"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    cloud_.Queue("cdb", "DescribeDBInstances", c.lookup);
    // Gives the check for running backups an empty listing unless the script brings its own.
    // Without it poll_default would answer that check, and a row whose default shows 42 as running
    // would be refused before CreateBackup was sent.
    if (c.script.empty() || c.script.front().first != "DescribeBackups") cloud_.Queue("cdb", "DescribeBackups", none);
    Play(c.script);
    cloud_.SetDefault("cdb", "CreateBackup", CloudAnswer::Ok({{"BackupId", 42}}));
    cloud_.SetDefault("cdb", "DescribeBackups", c.poll_default);
    const OJson out = RunOne("mysql", "create-backup",
                             InputOf({{"mysql_id", "cdb-1"}, {"backup_method", "logical"}, {"backup_database", "shop"}},
                                     c.fields));
    EXPECT_EQ(out["errorCode"], "1");
    EXPECT_THAT(Prefix(out), StartsWith(c.error)) << out.dump();
    EXPECT_EQ(out.value("backup_id", ""), c.started ? "42" : "");
    EXPECT_EQ(CountOf("DescribeBackups"), c.backup_queries);
    // CreateBackup is also sent in the one row where it is refused itself, which is recognised by
    // its error text. In the remaining rows that never started a backup, the count must be 0.
    const bool sent = c.started || c.error == CloudFailure("create");
    EXPECT_EQ(CountOf("CreateBackup"), sent ? 1u : 0u);
    if (!c.log.empty()) {
      EXPECT_NE(service_->ReadLog().find(c.log), std::string::npos) << c.log;
    }
  }
  // The second page is asked for where the first ended.
  cloud_.Reset();
  cloud_.SetDefault("cdb", "DescribeDBInstances", Instances({Db(1)}));
  // The first page holds 100 of 101 entries, so the next request has Offset 100. The running
  // backup is on that second page and would go unnoticed if the check stopped after the first.
  Play({{"DescribeBackups", FullPage(101)}, {"DescribeBackups", Backups({{900, "RUNNING"}}, 101)}});
  RunOne("mysql", "create-backup",
         InputOf({{"mysql_id", "cdb-1"}, {"backup_method", "logical"}, {"backup_database", "shop"}}, {}));
  EXPECT_EQ(cloud_.BodiesOf("cdb", "DescribeBackups"),
            (std::vector<std::string>{kBackupsQuery, R"({"InstanceId":"cdb-1","Offset":100,"Limit":100})"}));
}

// The backup is looked up before it is deleted, and then polled until the listing no longer shows
// it. The lookup follows pages too: with 42 on the second page, two queries find it and a third
// sees it gone.
TEST_F(MysqlBlackBoxTest, DeleteBackup) {
  // The listing keeps backup 7 before and after, so the wait must look for the id and not for an
  // empty list.
  const CloudAnswer listed = Backups({{7, "SUCCESS"}, {42, "SUCCESS"}});
  const CloudAnswer gone = Backups({{7, "SUCCESS"}});
  struct Case {
    std::string name;
    OJson fields;
    CloudAnswer lookup;
    Script script;
    CloudAnswer poll_default;
    std::string error;  // prefix; empty: success
    // The lookup counts as well: "deleted" takes 1 lookup and 2 polls, and a backup that never
    // disappears takes 1 and 21.
    size_t backup_queries, deletes;
  } cases[] = {
      {"deleted", {}, Instances({Db(1)}), {{"DescribeBackups", listed}, {"DescribeBackups", listed}}, gone, "", 3, 1},
      {"listed on the second page", {}, Instances({Db(1)}),
       {{"DescribeBackups", FullPage(101)}, {"DescribeBackups", Backups({{42, "SUCCESS"}}, 101)}},
       Backups({}), "", 3, 1},
      {"no instance id", {{"mysql_id", ""}, {"backup_id", ""}}, Instances({Db(1)}), {}, gone, "MySqlId is empty", 0, 0},
      {"no backup id", {{"backup_id", ""}}, Instances({Db(1)}), {}, gone, "BackupId is empty", 0, 0},
      {"instance unknown", {}, Instances({}), {}, gone, "mysql[mysqlId=cdb-1] is not existed", 0, 0},
      {"listing fails", {}, Instances({Db(1)}), {{"DescribeBackups", Failure("list")}}, gone, CloudFailure("list"), 1,
       0},
      {"ids are compared as text", {{"backup_id", "042"}}, Instances({Db(1)}), {{"DescribeBackups", listed}}, gone,
       "backup[backupId=042] is not existed", 1, 0},
      {"DeleteBackup refused", {}, Instances({Db(1)}),
       {{"DescribeBackups", listed}, {"DeleteBackup", Failure("del")}}, gone, CloudFailure("del"), 1, 1},
      {"a poll query fails", {}, Instances({Db(1)}),
       {{"DescribeBackups", listed}, {"DescribeBackups", Failure("poll")}}, gone, CloudFailure("poll"), 2, 1},
      {"still listed after 21 queries", {}, Instances({Db(1)}), {}, listed,
       "after 105 seconds, mysql[instacneId=cdb-1] backup[backupId=42] still be exist", 22, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    cloud_.Queue("cdb", "DescribeDBInstances", c.lookup);
    Play(c.script);
    cloud_.SetDefault("cdb", "DeleteBackup", CloudAnswer::Ok());
    cloud_.SetDefault("cdb", "DescribeBackups", c.poll_default);
    const OJson out = RunOne("mysql", "delete-backup",
                             InputOf({{"guid", "g-del"}, {"mysql_id", "cdb-1"}, {"backup_id", "42"}}, c.fields));
    if (c.error.empty()) {
      EXPECT_EQ(out.dump(), R"({"callbackParameter":"cb","errorCode":"0","errorMessage":"","guid":"g-del"})");
    } else {
      EXPECT_EQ(out["errorCode"], "1");
      EXPECT_THAT(Prefix(out), StartsWith(c.error)) << out.dump();
    }
    EXPECT_EQ(CountOf("DescribeBackups"), c.backup_queries);
    // The id is a string in the input and a number in the request. It is compared as text before
    // that, so "042" matches no listed backup and is refused, though it would parse to the same
    // number.
    EXPECT_EQ(cloud_.BodiesOf("cdb", "DeleteBackup"),
              std::vector<std::string>(c.deletes, R"({"InstanceId":"cdb-1","BackupId":42})"));
  }
  EXPECT_NE(service_->ReadLog().find("success to delete mysql[instanceId=cdb-1] backup[backupId=42]"),
            std::string::npos);
}

TEST_F(MysqlBlackBoxTest, BindSecurityGroupSetsTheWholeList) {
  // The credentials in the form of the separate api_secret field. One row passes them together
  // with location while provider_params names another region, and must succeed with them.
  const std::string secret =
      std::string("SecretID=") + CloudStandIn::kSecretId + ";SecretKey=" + CloudStandIn::kSecretKey;
  struct Case {
    std::string name;
    OJson fields;
    CloudAnswer answer;
    std::string error;  // prefix; empty: success
    // Empty when the input is refused before a request is made. The groups are sent as given, with
    // the brackets taken off; a single id without brackets becomes a list of one.
    std::string body;
  } cases[] = {
      {"a list in brackets", {}, CloudAnswer::Ok(), "",
       R"({"SecurityGroupIds":["sg-1","sg-2"],"InstanceId":"cdb-1"})"},
      {"location and api_secret replace provider_params",
       {{"provider_params", "Region=ap-nowhere"}, {"location", "Region=ap-guangzhou"}, {"api_secret", secret},
        {"security_group_ids", "sg-3"}},
       CloudAnswer::Ok(), "", R"({"SecurityGroupIds":["sg-3"],"InstanceId":"cdb-1"})"},
      {"no instance", {{"mysql_id", ""}, {"security_group_ids", ""}}, CloudAnswer::Ok(),
       "mysql bind securityGroup mysqlId is empty", ""},
      {"no groups", {{"security_group_ids", ""}}, CloudAnswer::Ok(), "mysql bind securityGroup len(securityGroups)==0",
       ""},
      {"refused: the cloud's error as it is", {}, CloudAnswer::Fail("LimitExceeded", "five"),
       "[TencentCloudSDKError] Code=LimitExceeded, Message=five",
       R"({"SecurityGroupIds":["sg-1","sg-2"],"InstanceId":"cdb-1"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    // Queued for the refused inputs as well. The comparison of bodies below shows that it was not
    // used there.
    cloud_.Queue("cdb", "ModifyDBInstanceSecurityGroups", c.answer);
    const OJson out = RunOne("mysql", "bind-security-group",
                             InputOf({{"guid", "g-sg"}, {"mysql_id", "cdb-1"}, {"security_group_ids", "[sg-1,sg-2]"}},
                                     c.fields));
    if (c.error.empty()) {
      EXPECT_EQ(out.dump(), R"({"callbackParameter":"cb","errorCode":"0","errorMessage":"","guid":"g-sg"})");
    } else {
      EXPECT_THAT(Prefix(out), StartsWith(c.error)) << out.dump();
    }
    EXPECT_EQ(cloud_.BodiesOf("cdb", "ModifyDBInstanceSecurityGroups"),
              c.body.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.body});
    // "rejected" stands for a call turned down by the cloud side itself, not for a scripted
    // failure: the row answered with LimitExceeded also expects it to be empty.
    for (const auto& call : cloud_.Calls()) EXPECT_EQ(call.rejected, "") << call.action;
  }
}

TEST_F(MysqlBlackBoxTest, UnknownActionAndEmptyDocuments) {
  // The action name is looked at even though there is no input to work on, so an unknown one is an
  // error and not an empty success.
  const HttpReply reply = service_->Call("mysql", "stop", R"({"inputs":[]})");
  EXPECT_EQ(OJson::parse(reply.body)["resultMessage"], "Mysql vm plugin,action = stop not found");
  for (const char* action :
       {"create", "terminate", "restart", "create-backup", "delete-backup", "bind-security-group"}) {
    SCOPED_TRACE(action);
    // A document without "inputs" succeeds for the known actions, and its results are an empty
    // object with no "outputs" key. No answer is set up for the cloud here, since there is no
    // record to act on.
    EXPECT_EQ(service_->Call("mysql", action, "{}").body,
              R"({"resultCode":"0","resultMessage":"success","results":{}})");
  }
}

}  // namespace
}  // namespace skarvel::testing
