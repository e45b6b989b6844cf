// The "mariadb" plugin through the real binary against the cloud stand-in
// (waits scaled down, their counts unchanged): the whole create, call by call
// and byte for byte; the password in both forms; the checks in order; an
// existing id; and what a failure after the purchase leaves in the output.
#include <gtest/gtest.h>

#include <cctype>

#include "plugins/utils/password.h"
#include "support/cloud_blackbox.h"

namespace skarvel::testing {
namespace {

// The guid and seed go into the request and also into Cipher, so a test can work out for itself
// which cipher text the service has to return. A value changed on one side only would break the
// password comparisons.
constexpr const char* kGuid = "g-maria";
constexpr const char* kSeed = "s-maria";
constexpr const char* kPassword = "Abcdefgh1234";

// Holds what the create tests share: a complete input, the cloud answers for a whole successful
// create, and two helpers for checking the result. A create test first queues answers in cloud_,
// then sends its input, and last compares the reply with the calls recorded in cloud_. The answers
// have to be queued before the request, since the service polls while it runs.
class MariadbBlackBoxTest : public CloudBlackBoxTest {
 protected:
  // Gives a create input that passes the checks, so a test names only the fields it changes.
  // Numbers are written as text here, while the expected CreateDBInstance body holds them as JSON
  // numbers: "node_count" "2" becomes "NodeCount":2.
  static OJson Input(const OJson& fields) {
    return InputOf({{"guid", kGuid},
                    {"seed", kSeed},
                    {"user_name", "app"},
                    {"zones", "ap-guangzhou-3, ap-guangzhou-4"},
                    {"node_count", "2"},
                    {"memory_size", "4"},
                    {"storage_size", "100"},
                    {"vpc_id", "vpc-1"},
                    {"subnet_id", "subnet-1"},
                    {"charge_period", "1"},
                    {"db_version", "10.1.9"},
                    {"password", kPassword},
                    {"character_set", "utf8mb4"},
                    {"lower_case_table_names", "1"}},
                   fields);
  }

  // Lists tdsql-1 alone, with the status as the only variable part. In these scripts 3 is enough
  // for the initialisation to begin and 2 lets the account be created. Vport is a number here and
  // comes back in the output as the text "3306".
  static CloudAnswer Instance(int status) {
    return CloudAnswer::Ok(
        {{"TotalCount", 1},
         {"Instances", {{{"InstanceId", "tdsql-1"}, {"Status", status}, {"Vip", "10.0.0.9"}, {"Vport", 3306}}}}});
  }

  // The order delivers on its second query; the instance is created, then
  // running on its second query; the flow is done on its second query.
  void ScriptCreate() {
    // The deal name links the steps: DescribeOrders has to ask for deal-1, and its second answer
    // names tdsql-1, which the later calls use. This RequestId is the one the output reports.
    cloud_.Queue("mariadb", "CreateDBInstance", CloudAnswer::Ok({{"DealName", "deal-1"}, {"RequestId", "req-buy"}}));
    // The first answer counts one order but lists no deal, which the service must take as not
    // delivered yet and ask again, not as a failure.
    cloud_.Queue("mariadb", "DescribeOrders",
                 {CloudAnswer::Ok({{"TotalCount", 1}, {"Deals", OJson::array()}}),
                  CloudAnswer::Ok({{"TotalCount", {1}}, {"Deals", {{{"DealName", "deal-1"}, {"InstanceIds", {"tdsql-1"}}}}}})});
    // One status query comes before the initialisation and two after the flow. The first 3 ends
    // the wait for creation; the second 3 keeps the wait for running going until the 2 arrives.
    cloud_.Queue("mariadb", "DescribeDBInstances", {Instance(3), Instance(3), Instance(2)});
    // The flow id is 2^53 + 1, which a double can't hold: it would turn into 9007199254740992. The
    // DescribeFlow bodies must repeat it exactly, so the id has to stay an integer all the way
    // through.
    cloud_.Queue("mariadb", "InitDBInstances", CloudAnswer::Ok({{"FlowId", 9007199254740993}}));
    // Status 2 means ask again and 0 means done. The failure test below uses 1, which ends the
    // create with an error.
    cloud_.Queue("mariadb", "DescribeFlow", {CloudAnswer::Ok({{"Status", 2}}), CloudAnswer::Ok({{"Status", 0}})});
    cloud_.Queue("mariadb", "CreateAccount", CloudAnswer::Ok());
    cloud_.Queue("mariadb", "GrantAccountPrivileges", CloudAnswer::Ok());
  }

  // Encrypts with the service's own helper. Comparing the result with the output works only
  // because equal guid, seed and plain text give equal cipher text.
  static std::string Cipher(const std::string& plain) { return AesEnPassword(kGuid, kSeed, plain, "CIPHER_A").first; }

  std::vector<std::string> Actions() const {
    std::vector<std::string> actions;
    for (const CloudCall& call : cloud_.Calls()) actions.push_back(call.action);
    return actions;
  }
};

// A cipher-text password reaches the account as plain text and comes back as
// the same cipher text.
TEST_F(MariadbBlackBoxTest, CreateBuysInitialisesAndHandsBackTheAccount) {
  ScriptCreate();
  const std::string cipher = Cipher(kPassword);
  const OJson reply = Run("mariadb", "create", {Input({{"password", cipher}})});
  // Comparing the dumped text fixes the order of the keys as well as their values, and shows that
  // the port is returned as a string.
  EXPECT_EQ(reply.dump(),
            R"({"resultCode":"0","resultMessage":"success","results":{"outputs":[{"callbackParameter":"cb",)"
            R"("errorCode":"0","errorMessage":"","request_id":"req-buy","guid":"g-maria","id":"tdsql-1",)"
            R"("private_ip":"10.0.0.9","private_port":"3306","user_name":"app","password":")" +
                cipher + R"("}]}})");
  // The order of the steps matters as much as their number: the account is created only after the
  // second status query that follows the flow has reported 2.
  EXPECT_EQ(Actions(), (std::vector<std::string>{"CreateDBInstance", "DescribeOrders", "DescribeOrders",
                                                 "DescribeDBInstances", "InitDBInstances", "DescribeFlow",
                                                 "DescribeFlow", "DescribeDBInstances", "DescribeDBInstances",
                                                 "CreateAccount", "GrantAccountPrivileges"}));
  // The zones as given, the blank after the comma kept.
  EXPECT_EQ(cloud_.BodiesOf("mariadb", "CreateDBInstance"),
            std::vector<std::string>{R"({"Zones":["ap-guangzhou-3"," ap-guangzhou-4"],"NodeCount":2,"Memory":4,)"
                                     R"("Storage":100,"Period":1,"VpcId":"vpc-1","SubnetId":"subnet-1",)"
                                     R"("DbVersionId":"10.1.9"})"});
  EXPECT_EQ(cloud_.BodiesOf("mariadb", "DescribeOrders"),
            std::vector<std::string>(2, R"({"DealNames":["deal-1"]})"));
  EXPECT_EQ(cloud_.BodiesOf("mariadb", "DescribeDBInstances"),
            std::vector<std::string>(3, R"({"InstanceIds":["tdsql-1"]})"));
  EXPECT_EQ(cloud_.BodiesOf("mariadb", "InitDBInstances"),
            std::vector<std::string>{R"({"InstanceIds":["tdsql-1"],"Params":[)"
                                     R"({"Param":"character_set_server","Value":"utf8mb4"},)"
                                     R"({"Param":"lower_case_table_names","Value":"1"}]})"});
  EXPECT_EQ(cloud_.BodiesOf("mariadb", "DescribeFlow"), std::vector<std::string>(2, R"({"FlowId":9007199254740993})"));
  EXPECT_EQ(cloud_.BodiesOf("mariadb", "CreateAccount"),
            std::vector<std::string>{R"({"InstanceId":"tdsql-1","UserName":"app","Host":"%",)"
                                     R"("Password":"Abcdefgh1234","ReadOnly":0})"});
  EXPECT_EQ(cloud_.BodiesOf("mariadb", "GrantAccountPrivileges"),
            std::vector<std::string>{
                R"({"InstanceId":"tdsql-1","UserName":"app","Host":"%","DbName":"*","Privileges":[)"
                R"("ALTER","ALTER ROUTINE","CREATE","CREATE ROUTINE","CREATE TEMPORARY TABLES","CREATE VIEW",)"
                R"("DELETE","DROP","EVENT","EXECUTE","INDEX","INSERT","LOCK TABLES","PROCESS","REFERENCES",)"
                R"("REPLICATION CLIENT","REPLICATION SLAVE","SELECT","SHOW DATABASES","SHOW VIEW","TRIGGER",)"
                R"("UPDATE"]})"});
  for (const auto& call : cloud_.Calls()) {
    EXPECT_EQ(call.rejected, "") << call.action;
    EXPECT_EQ(call.version, "2017-03-12");
    EXPECT_EQ(call.region, "ap-guangzhou");
  }

  // The line searched for first proves that the log was read and covers the create. Without it,
  // the searches for secrets below would also pass on an empty log.
  const std::string log = service_->ReadLog();
  EXPECT_NE(log.find("all mariadb instances = "), std::string::npos);
  // The cipher text counts as a secret here too, although the reply hands it back to the caller.
  for (const std::string& secret :
       {std::string(kPassword), cipher, std::string(kSeed), std::string(CloudStandIn::kSecretKey)}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

// With provider_params empty, the region and the keys have to come from location and api_secret.
// The region differs from the one in the full create test, so the value seen by the cloud shows
// which field was read.
TEST_F(MariadbBlackBoxTest, CreateWithoutPasswordGivesTheAccountARandomOne) {
  ScriptCreate();
  const OJson out = RunOne("mariadb", "create",
                           Input({{"password", ""}, {"provider_params", ""}, {"location", "Region=ap-shanghai"},
                                  {"api_secret", CloudStandIn::ApiSecret()}}));
  ASSERT_EQ(out["errorCode"], "0") << out.dump();
  const auto sent = cloud_.ParamsOf("mariadb", "CreateAccount");
  ASSERT_EQ(sent.size(), 1u);
  // The plain password appears in no output, so the test takes it from the CreateAccount call and
  // works out the expected cipher text from it.
  const std::string made = sent[0]["Password"];
  ASSERT_EQ(made.size(), 12u);
  // Positions 0 to 7 must be letters and positions 8 to 11 digits, which makes up the 12
  // characters checked above.
  for (size_t i = 0; i < made.size(); ++i) EXPECT_TRUE(i < 8 ? std::isalpha(made[i]) : std::isdigit(made[i])) << made;
  EXPECT_EQ(out["password"], Cipher(made));
  EXPECT_EQ(cloud_.Calls()[0].region, "ap-shanghai");  // location and api_secret joined
  EXPECT_EQ(service_->ReadLog().find(made), std::string::npos);
}

// Several rows break two fields at once, and the expected error belongs to the one checked first.
// With guid and seed both empty, "guid is empty" must win; swapping the two checks would fail that
// row. A "0" for the memory, storage or period counts as empty.
TEST_F(MariadbBlackBoxTest, ChecksInOrderBeforeAnyCall) {
  const struct {
    OJson fields;
    std::string error;
  } cases[] = {
      {{{"guid", ""}, {"seed", ""}}, "guid is empty"},
      {{{"seed", ""}, {"memory_size", ""}}, "seed is empty"},
      {{{"provider_params", ""}, {"api_secret", "x"}}, "Location is empty"},
      {{{"provider_params", ""}, {"location", "Region=ap-guangzhou"}}, "API_secret is empty"},
      {{{"memory_size", "0"}, {"storage_size", ""}}, "memory size is empty"},
      {{{"storage_size", "0"}}, "storage size is empty"},
      {{{"lower_case_table_names", ""}, {"character_set", ""}}, "lower_case_table_names is empty"},
      {{{"character_set", ""}}, "character_set is empty"},
      {{{"node_count", "0"}}, "node_count is invalid"},
      {{{"node_count", ""}}, "node_count is invalid"},
      {{{"db_version", ""}}, "db_version is empty"},
      {{{"charge_period", "0"}}, "charge_period is empty"},
      {{{"vpc_id", ""}}, "vpcId is empty"},
      {{{"subnet_id", ""}}, "subnetId is empty"},
      {{{"zones", ""}}, "zones is empty"},
      {{{"user_name", ""}}, "user_name is empty"},
      {{{"db_version", "10.1.10"}}, "invalid mariadb version"},
      {{{"db_version", "5.7.17 "}}, "invalid mariadb version"},
  };
  // The rows travel in one request, so the test also shows that a failing input doesn't keep the
  // later ones from getting their own output.
  std::vector<OJson> inputs;
  for (const auto& c : cases) inputs.push_back(Input(c.fields));
  const OJson reply = Run("mariadb", "create", inputs);
  // An assertion and not an expectation, because the loop below indexes the outputs by row.
  ASSERT_EQ(reply["results"]["outputs"].size(), std::size(cases)) << reply.dump();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const OJson& out = reply["results"]["outputs"][i];
    EXPECT_EQ(out["errorCode"], "1") << i;
    EXPECT_EQ(out["errorMessage"], cases[i].error) << i;
  }
  EXPECT_EQ(reply["resultCode"], "1");
  // The overall message is the error of the last rows, not that of the first, "guid is empty".
  EXPECT_EQ(reply["resultMessage"], "invalid mariadb version");
  EXPECT_TRUE(cloud_.Calls().empty());
}

// Both inputs go in one request and take the two queued answers in turn. For tdsql-old a
// TotalCount of 1 is enough to refuse, even with no instance listed; for tdsql-x the failed query
// itself stops the create, so an unclear answer doesn't lead to a purchase.
TEST_F(MariadbBlackBoxTest, AnExistingIdFailsAndBuysNothing) {
  cloud_.Queue("mariadb", "DescribeDBInstances", {CloudAnswer::Ok({{"TotalCount", 1}}), CloudAnswer::Fail("InternalError", "busy")});
  const OJson reply = Run("mariadb", "create", {Input({{"id", "tdsql-old"}}), Input({{"id", "tdsql-x"}})});
  const OJson& outs = reply["results"]["outputs"];
  EXPECT_EQ(outs[0]["errorMessage"], "mariadb instance(tdsql-old) is already exist");
  EXPECT_EQ(outs[0]["id"], "tdsql-old");
  EXPECT_EQ(outs[1]["errorMessage"].get<std::string>().rfind("[TencentCloudSDKError] Code=InternalError", 0), 0u);
  EXPECT_EQ(cloud_.BodiesOf("mariadb", "DescribeDBInstances"),
            (std::vector<std::string>{R"({"InstanceIds":["tdsql-old"]})", R"({"InstanceIds":["tdsql-x"]})"}));
  EXPECT_TRUE(cloud_.CallsOf("mariadb", "CreateDBInstance").empty());
}

// Nothing bought is undone; the output names the instance once the order
// has named it, so that the platform can find it.
TEST_F(MariadbBlackBoxTest, FailuresAfterThePurchase) {
  // The expected id depends on how far the create got. When the order query fails, the output
  // still holds the given tdsql-given; once the order has been delivered, it holds tdsql-1.
  const struct {
    std::string name;
    std::string action;
    CloudAnswer answer;
    std::string error;
    std::string id;
  } cases[] = {
      {"order counts two", "DescribeOrders", CloudAnswer::Ok({{"TotalCount", 2}}), "descirbeOrder totalcount!=1",
       "tdsql-given"},
      {"flow failed", "DescribeFlow", CloudAnswer::Ok({{"Status", 1}}), "waitFlowSuccess,describe get failed status",
       "tdsql-1"},
      {"grant refused", "GrantAccountPrivileges", CloudAnswer::Fail("FailedOperation", "no"),
       "[TencentCloudSDKError] Code=FailedOperation, Message=no, RequestId=", "tdsql-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A create that fails midway leaves scripted answers unused, and they must not be served to
    // the next row.
    cloud_.Reset();
    // The given id is not listed: the existence check lets the create go on.
    cloud_.Queue("mariadb", "DescribeDBInstances", CloudAnswer::Ok({{"TotalCount", 0}}));
    // Queued first, the failing answer is the step's first.
    cloud_.Queue("mariadb", c.action, c.answer);
    ScriptCreate();
    const OJson out = RunOne("mariadb", "create", Input({{"id", "tdsql-given"}}));
    EXPECT_EQ(out["errorCode"], "1");
    EXPECT_EQ(out["errorMessage"].get<std::string>().rfind(c.error, 0), 0u) << out.dump();
    EXPECT_EQ(out["id"], c.id);
    // A failed create leaves out these keys altogether instead of returning them empty, the
    // request id of the purchase included.
    for (const char* key : {"request_id", "private_ip", "private_port", "user_name", "password"}) {
      EXPECT_FALSE(out.contains(key)) << key;
    }
  }
}

TEST_F(MariadbBlackBoxTest, UnknownAction) {
  const HttpReply reply = service_->Call("mariadb", "delete", R"({"inputs":[]})");
  EXPECT_EQ(OJson::parse(reply.body)["resultMessage"], "mariadb plugin,action = delete not found");
}

}  // namespace
}  // namespace skarvel::testing
