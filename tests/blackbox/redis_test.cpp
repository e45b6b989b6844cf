// The "redis" plugin through the real binary against the cloud stand-in
// (waits scaled down, their counts unchanged): create by either wait, byte
// for byte; reuse by id; the zone translation; what a failure after the
// purchase leaves in the output; the password; and delete by billing mode.
#include <gtest/gtest.h>

#include "plugins/utils/password.h"
#include "support/cloud_blackbox.h"

namespace skarvel::testing {
namespace {

// Guid and seed together key the password's cipher text. `CreateInput` sends the same two values
// that `Cipher` uses, so the plugin can decrypt what a test encrypts here.
constexpr const char* kGuid = "g-redis";
constexpr const char* kSeed = "s-redis";
constexpr const char* kPassword = "Redis0pass99";

// Each test scripts the cvm and redis answers, runs the plugin, then compares its output and the
// recorded calls. `Instance` and `Instances` build the listing that the reuse lookup, the status
// wait, the final read and the delete all consume, so the order of queued answers must follow
// those steps.
class RedisBlackBoxTest : public CloudBlackBoxTest {
 protected:
  // The plugin takes the zone's name from the provider parameters, so it is appended there. The
  // numbers are given as texts, which the plugin has to parse before it can buy.
  static OJson CreateInput(const OJson& fields) {
    return InputOf({{"guid", kGuid},
                    {"seed", kSeed},
                    {"instance_name", "cache"},
                    {"provider_params", CloudStandIn::ProviderParams() + ";AvailableZone=ap-guangzhou-3"},
                    {"type_id", "2"},
                    {"mem_size", "1024"},
                    {"billing_mode", "POSTPAID_BY_HOUR"}},
                   fields);
  }
  // No guid is set here, so a delete's output carries the "g-1" that `InputOf` supplies, not
  // `kGuid`.
  static OJson DeleteInput(const OJson& fields) { return InputOf({{"id", "crs-1"}}, fields); }

  // Status 2 is a running instance and 1 one still being made. Billing mode 1 is prepaid. The
  // listed name differs from the "cache" of `CreateInput`, so an output shows whether its name
  // came from the input or from the cloud.
  static OJson Instance(int status, int billing = 0) {
    return {{"InstanceId", "crs-1"}, {"InstanceName", "cache-listed"}, {"WanIp", "10.0.0.7"},
            {"Port", 6379},          {"Status", status},                {"BillingMode", billing}};
  }
  // The size is taken before `set` is moved from; read inside the same expression, it might be
  // that of an emptied vector.
  static CloudAnswer Instances(std::vector<OJson> set) {
    const auto n = set.size();
    return CloudAnswer::Ok({{"TotalCount", n}, {"InstanceSet", std::move(set)}});
  }
  // Set as a default because each create that gets this far asks for the zones again. Of the two
  // zones only ap-guangzhou-3 is available, and its id, the text "100003", must reach the purchase
  // as a number.
  void ScriptZones() {
    cloud_.SetDefault("cvm", "DescribeZones",
                      CloudAnswer::Ok({{"TotalCount", 2},
                                       {"ZoneSet",
                                        {{{"Zone", "ap-guangzhou-3"}, {"ZoneId", "100003"}, {"ZoneState", "AVAILABLE"}},
                                         {{"Zone", "ap-guangzhou-4"}, {"ZoneId", "100004"},
                                          {"ZoneState", "UNAVAILABLE"}}}}}));
  }

  static std::string Cipher(const std::string& plain) { return AesEnPassword(kGuid, kSeed, plain, "CIPHER_A").first; }

  // Lists the calls to all services in the order they arrived, so a test can check the sequence of
  // steps as well as their number.
  std::vector<std::string> Actions() const {
    std::vector<std::string> actions;
    for (const CloudCall& call : cloud_.Calls()) actions.push_back(call.action);
    return actions;
  }
};

// The purchase answers its instance: the status wait sees it running on its
// third query; a cipher-text password is bought as plain text and comes back
// as the same cipher text.
TEST_F(RedisBlackBoxTest, CreateWaitsForTheListedInstance) {
  ScriptZones();
  cloud_.Queue("redis", "CreateInstances",
               CloudAnswer::Ok({{"DealId", "deal-1"}, {"InstanceIds", {"crs-1"}}, {"RequestId", "req-buy"}}));
  // The first three answers feed the status wait, which ends at status 2. The fourth is for the
  // separate read afterwards that fetches the address and port.
  cloud_.Queue("redis", "DescribeInstances", {Instances({Instance(1)}), Instances({Instance(1)}),
                                              Instances({Instance(2)}), Instances({Instance(2)})});
  const std::string cipher = Cipher(kPassword);
  const OJson reply = Run("redis", "create",
                          {CreateInput({{"password", cipher},
                                        {"billing_mode", "PREPAID"},
                                        {"period", "3"},
                                        {"goods_num", 5},
                                        {"vpc_id", "vpc-1"},
                                        {"subnet_id", "subnet-1"},
                                        {"security_group_ids", "[sg-1,sg-2]"}})});
  EXPECT_EQ(reply.dump(),
            R"({"resultCode":"0","resultMessage":"success","results":{"outputs":[{"callbackParameter":"cb",)"
            R"("errorCode":"0","errorMessage":"","request_id":"req-buy","guid":"g-redis","instance_name":"cache",)"
            R"("deal_id":"deal-1","id":"crs-1","vip":"10.0.0.7","port":"6379","password":")" +
                cipher + R"("}]}})");
  // The zone must be translated before the purchase, since the purchase sends the zone's id. Four
  // queries follow: three of the wait and one final read.
  EXPECT_EQ(Actions(), (std::vector<std::string>{"DescribeZones", "CreateInstances", "DescribeInstances",
                                                 "DescribeInstances", "DescribeInstances", "DescribeInstances"}));
  EXPECT_EQ(cloud_.BodiesOf("cvm", "DescribeZones"), std::vector<std::string>{"{}"});
  EXPECT_EQ(cloud_.CallsOf("cvm", "DescribeZones")[0].version, "2017-03-12");
  // "goods_num" is 5 in the input, but the purchase asks for 1. "PREPAID" becomes billing mode 1,
  // the bracketed text of groups becomes an array, and the cipher text is sent decrypted.
  EXPECT_EQ(cloud_.BodiesOf("redis", "CreateInstances"),
            std::vector<std::string>{R"({"ZoneId":100003,"TypeId":2,"MemSize":1024,"GoodsNum":1,)"
                                     R"("SecurityGroupIdList":["sg-1","sg-2"],"Period":3,"InstanceName":"cache",)"
                                     R"("Password":"Redis0pass99","BillingMode":1,"VpcId":"vpc-1",)"
                                     R"("SubnetId":"subnet-1"})"});
  EXPECT_EQ(cloud_.BodiesOf("redis", "DescribeInstances"), std::vector<std::string>(4, R"({"InstanceId":"crs-1"})"));
  for (const auto& call : cloud_.CallsOf("redis", "CreateInstances")) EXPECT_EQ(call.version, "2018-04-12");

  const std::string log = service_->ReadLog();
  // These lines must be there, which shows that the searches below run on a log that covers the
  // whole create.
  for (const char* line : {"zone : ap-guangzhou-3", "new redis instance dealid = deal-1",
                           "new redis instance instance ids 1 = crs-1", "create redis done ", "all rediss = "}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(log.find("zone : ap-guangzhou-4"), std::string::npos);
  // The cipher text and the seed are searched for as well as the plain password: with the guid,
  // which is no secret, those two would be enough to recover it.
  for (const std::string& secret :
       {std::string(kPassword), cipher, std::string(kSeed), std::string(CloudStandIn::kSecretKey)}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

// The purchase answers only its deal: the deal wait gives every id; an empty
// password is sent empty and none is handed back.
TEST_F(RedisBlackBoxTest, CreateWaitsForTheDeal) {
  ScriptZones();
  cloud_.Queue("redis", "CreateInstances", CloudAnswer::Ok({{"DealId", "deal-9"}, {"RequestId", "req-buy"}}));
  // The first answer knows no such deal yet, so the plugin asks again; the second has status 4 and
  // names two instances, which ends the wait.
  cloud_.Queue("redis", "DescribeInstanceDealDetail",
               {CloudAnswer::Ok({{"DealDetails", OJson::array()}}),
                CloudAnswer::Ok({{"DealDetails", {{{"Status", 4}, {"InstanceIds", {"crs-1", "crs-2"}}}}}})});
  // One answer is enough, since a delivered deal needs no status wait and only the final read
  // remains.
  cloud_.Queue("redis", "DescribeInstances", Instances({Instance(2)}));
  // Two values fall back here: lower-case "prepaid" is sent as billing mode 0, and the unreadable
  // period "x" as 1.
  const OJson out = RunOne("redis", "create", CreateInput({{"billing_mode", "prepaid"}, {"period", "x"}}));
  EXPECT_EQ(out.dump(), R"({"callbackParameter":"cb","errorCode":"0","errorMessage":"","request_id":"req-buy",)"
                        R"("guid":"g-redis","instance_name":"cache","deal_id":"deal-9","id":"crs-1,crs-2",)"
                        R"("vip":"10.0.0.7","port":"6379"})");
  // The network and the security groups were not given, so their keys are left out of the request,
  // while the empty password is still sent.
  EXPECT_EQ(cloud_.BodiesOf("redis", "CreateInstances"),
            std::vector<std::string>{R"({"ZoneId":100003,"TypeId":2,"MemSize":1024,"GoodsNum":1,"Period":1,)"
                                     R"("InstanceName":"cache","Password":"","BillingMode":0})"});
  EXPECT_EQ(cloud_.BodiesOf("redis", "DescribeInstanceDealDetail"),
            std::vector<std::string>(2, R"({"DealIds":["deal-9"]})"));
  // Both ids go into a single lookup, joined by a comma, in the same form as the "id" of the
  // output.
  EXPECT_EQ(cloud_.BodiesOf("redis", "DescribeInstances"),
            std::vector<std::string>{R"({"InstanceId":"crs-1,crs-2"})"});
}

TEST_F(RedisBlackBoxTest, CreateReusesAListedId) {
  ScriptZones();
  // The inputs are handled in order and each starts with one lookup, so these four answers belong
  // to crs-1, crs-2, crs-3 and crs-gone. Another query in between would shift them.
  cloud_.Queue("redis", "DescribeInstances",
               {Instances({Instance(2)}), CloudAnswer::Fail("InternalError", "busy"),
                Instances({Instance(2), Instance(2)}), Instances({})});
  cloud_.Queue("redis", "CreateInstances", CloudAnswer::Ok({{"DealId", "deal-2"}, {"InstanceIds", {"crs-new"}}}));
  // Used once the queue is empty, that is by the status wait and the final read after crs-gone has
  // led to a purchase.
  cloud_.SetDefault("redis", "DescribeInstances", Instances({Instance(2)}));
  const OJson reply = Run("redis", "create",
                          {CreateInput({{"id", "crs-1"}, {"password", kPassword}}), CreateInput({{"id", "crs-2"}}),
                           CreateInput({{"id", "crs-3"}}), CreateInput({{"id", "crs-gone"}})});
  const OJson& outs = reply["results"]["outputs"];
  ASSERT_EQ(outs.size(), 4u) << reply.dump();
  // Name, address and port come from the listing. Nothing was bought, so there is no deal id or
  // request id, and the password given in the input is not handed back.
  EXPECT_EQ(outs[0].dump(), R"({"callbackParameter":"cb","errorCode":"0","errorMessage":"","guid":"g-redis",)"
                            R"("instance_name":"cache-listed","id":"crs-1","vip":"10.0.0.7","port":"6379"})");
  // `rfind` with position 0 looks only at the start of the text, so a result of 0 means the
  // message begins with this prefix.
  EXPECT_EQ(outs[1]["errorMessage"].get<std::string>().rfind("[TencentCloudSDKError] Code=InternalError", 0), 0u);
  EXPECT_EQ(outs[2]["errorMessage"], "query redis instance id=crs-3 info find more than 1");
  EXPECT_EQ(outs[3]["errorCode"], "0") << outs[3].dump();
  EXPECT_EQ(outs[3]["id"], "crs-new");
  // The envelope carries the latest failure: crs-2 failed before crs-3, and the success of the
  // fourth input does not clear the message.
  EXPECT_EQ(reply["resultMessage"], "query redis instance id=crs-3 info find more than 1");
  // Only the unlisted id led to a purchase.
  EXPECT_EQ(cloud_.CallsOf("cvm", "DescribeZones").size(), 1u);
  EXPECT_EQ(cloud_.CallsOf("redis", "CreateInstances").size(), 1u);
  // The reuse lookup sends a limit and an offset along with the id; the queries after a purchase
  // send the id alone.
  EXPECT_EQ(cloud_.BodiesOf("redis", "DescribeInstances")[0], R"({"Limit":10,"Offset":0,"InstanceId":"crs-1"})");
}

TEST_F(RedisBlackBoxTest, FailuresBeforeThePurchase) {
  ScriptZones();
  // An unavailable zone and a missing zone name give the same error. Size and type are parsed only
  // after the zone was found, while a missing guid or seed stops the create before the zones are
  // asked for.
  const struct {
    OJson fields;
    std::string error;
  } cases[] = {
      {{{"provider_params", CloudStandIn::ProviderParams() + ";AvailableZone=ap-guangzhou-4"}},
       "not found available zone info"},
      {{{"provider_params", CloudStandIn::ProviderParams()}}, "not found available zone info"},
      {{{"mem_size", "abc"}}, "wrong MemSize string. parsing \"abc\": invalid syntax"},
      {{{"type_id", "abc"}}, "wrong TypeID string. parsing \"abc\": invalid syntax"},
      // A password needs the guid and the seed that key its cipher text.
      {{{"password", kPassword}, {"seed", ""}}, "seed is empty"},
      {{{"password", kPassword}, {"guid", ""}}, "guid is empty"},
  };
  std::vector<OJson> inputs;
  for (const auto& c : cases) inputs.push_back(CreateInput(c.fields));
  const OJson reply = Run("redis", "create", inputs);
  // One output per input shows that a failing input does not keep the later ones from being
  // handled. The assertion also guards the indexing in the loop.
  ASSERT_EQ(reply["results"]["outputs"].size(), std::size(cases)) << reply.dump();
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(reply["results"]["outputs"][i]["errorMessage"], cases[i].error) << i;
  }
  EXPECT_TRUE(cloud_.CallsOf("redis", "CreateInstances").empty());
  // The zone list was asked by the first four only.
  EXPECT_EQ(cloud_.CallsOf("cvm", "DescribeZones").size(), 4u);

  // goods_num must be a JSON number: a text fails the whole request.
  const OJson bad = Run("redis", "create", {CreateInput({{"goods_num", "1"}})});
  // The type error appears while the request is being read, before inputs are treated one by one,
  // so there are no outputs and "results" is null.
  EXPECT_EQ(bad["resultCode"], "1");
  EXPECT_TRUE(bad["results"].is_null()) << bad.dump();
}

// Nothing bought is undone; the output names the deal, and the instance once
// known, so that the platform can find what it pays for.
TEST_F(RedisBlackBoxTest, FailuresAfterThePurchaseNameWhatWasBought) {
  const struct {
    std::string name;
    // The ids that the purchase answers. When empty, the plugin has only the deal to follow, so
    // this field selects which of the two waits runs.
    OJson ids;
    std::vector<CloudAnswer> describe;  // DescribeInstances: queued, the last one also the default
    CloudAnswer deal;                   // DescribeInstanceDealDetail, every time
    std::string error;
    // The id expected in the output beside the error; empty where the deal never named an
    // instance.
    std::string id;
  } cases[] = {
      {"never running", {"crs-1"}, {Instances({Instance(1)})}, CloudAnswer::Ok(), "get redis instance crs-1 timeout ",
       "crs-1"},
      {"gone after running", {"crs-1"}, {Instances({Instance(2)}), Instances({})}, CloudAnswer::Ok(),
       "not query the new redis instance[crs-1]", "crs-1"},
      {"the deal never found", OJson::array(), {}, CloudAnswer::Ok({{"DealDetails", OJson::array()}}),
       "the redis (dealid = deal-1) not found", ""},
      {"the deal delivered nothing", OJson::array(), {},
       CloudAnswer::Ok({{"DealDetails", {{{"Status", 4}, {"InstanceIds", OJson::array()}}}}}),
       "the redis (dealid = deal-1) was delivered without an instance", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Calls of earlier cases must be forgotten: the first two do query instances, and the last two
    // demand that no such query was made.
    cloud_.Reset();
    ScriptZones();
    cloud_.Queue("redis", "CreateInstances",
                 CloudAnswer::Ok({{"DealId", "deal-1"}, {"InstanceIds", c.ids}, {"RequestId", "req-buy"}}));
    cloud_.Queue("redis", "DescribeInstances", c.describe);
    // Repeating the last answer keeps "never running" at status 1 until the wait gives up. The
    // check for an empty list is needed because `back()` on an empty vector is undefined.
    if (!c.describe.empty()) cloud_.SetDefault("redis", "DescribeInstances", c.describe.back());
    cloud_.SetDefault("redis", "DescribeInstanceDealDetail", c.deal);
    const OJson out = RunOne("redis", "create", CreateInput({{"password", kPassword}}));
    EXPECT_EQ(out["errorMessage"], c.error) << out.dump();
    EXPECT_EQ(out.value("deal_id", ""), "deal-1");
    EXPECT_EQ(out.value("id", ""), c.id);
    // The request id is left out here although the purchase answered "req-buy"; of the purchase,
    // the output keeps only the deal and the instance id.
    for (const char* key : {"request_id", "vip", "port", "password"}) EXPECT_FALSE(out.contains(key)) << key;
    // A deal that names no instance is never followed by a lookup.
    if (c.ids.empty()) {
      EXPECT_TRUE(cloud_.CallsOf("redis", "DescribeInstances").empty());
    }
  }
  // The last case: the deal was delivered at its first query.
  EXPECT_EQ(cloud_.CallsOf("redis", "DescribeInstanceDealDetail").size(), 1u);
}

TEST_F(RedisBlackBoxTest, DeleteDestroysByBillingModeThenCleansUp) {
  const struct {
    std::string name;
    // The listing supplies the billing mode that picks the destroying action. Mode 1 leads to the
    // prepaid one; 0 and 2 both lead to the postpaid one.
    std::vector<CloudAnswer> describe;
    CloudAnswer cleanup;
    std::vector<std::string> actions;
    // The request id is that of the last step that succeeded: "req-clean" after a full delete,
    // "req-destroy" when the clean-up is refused, and none when the instance was already gone.
    std::string error, request_id;
  } cases[] = {
      {"prepaid", {Instances({Instance(2, 1)})}, CloudAnswer::Ok({{"RequestId", "req-clean"}}),
       {"DescribeInstances", "DestroyPrepaidInstance", "CleanUpInstance"}, "", "req-clean"},
      {"postpaid", {Instances({Instance(2, 0)})}, CloudAnswer::Ok({{"RequestId", "req-clean"}}),
       {"DescribeInstances", "DestroyPostpaidInstance", "CleanUpInstance"}, "", "req-clean"},
      {"already gone", {Instances({})}, CloudAnswer::Ok(), {"DescribeInstances"}, "", ""},
      {"clean-up refused", {Instances({Instance(2, 2)})}, CloudAnswer::Fail("FailedOperation", "busy"),
       {"DescribeInstances", "DestroyPostpaidInstance", "CleanUpInstance"},
       "[TencentCloudSDKError] Code=FailedOperation, Message=busy, RequestId=", "req-destroy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    cloud_.Queue("redis", "DescribeInstances", c.describe);
    // Both destroying actions are scripted in each case, so the recorded sequence shows the
    // plugin's own choice.
    cloud_.Queue("redis", "DestroyPrepaidInstance", CloudAnswer::Ok({{"RequestId", "req-destroy"}}));
    cloud_.Queue("redis", "DestroyPostpaidInstance", CloudAnswer::Ok({{"RequestId", "req-destroy"}}));
    cloud_.Queue("redis", "CleanUpInstance", c.cleanup);
    const OJson out = RunOne("redis", "delete", DeleteInput({}));
    // An empty expected error is a prefix of whatever message comes, so for the successful cases
    // it is the error code below that does the checking.
    EXPECT_EQ(out["errorMessage"].get<std::string>().rfind(c.error, 0), 0u) << out.dump();
    EXPECT_EQ(out["errorCode"], c.error.empty() ? "0" : "1");
    EXPECT_EQ(out.value("request_id", ""), c.request_id);
    EXPECT_EQ(out["id"], "crs-1");
    EXPECT_EQ(out["guid"], "g-1");
    EXPECT_EQ(Actions(), c.actions);
    // Lookup, destroy and clean-up all send the same body, so one comparison serves for the whole
    // sequence.
    for (const auto& call : cloud_.Calls()) EXPECT_EQ(call.body, R"({"InstanceId":"crs-1"})") << call.action;
  }
  EXPECT_NE(service_->ReadLog().find("all rediss = "), std::string::npos);
}

TEST_F(RedisBlackBoxTest, DeleteChecksInOrder) {
  // Most cases lack more than one value, and the error names the one checked first. With guid and
  // id both blank the guid is reported; the order is guid, location, secret, id.
  const struct {
    OJson fields;
    std::string error;
  } cases[] = {
      {{{"guid", ""}, {"id", ""}}, "RedisDeleteAction input guid is empty"},
      {{{"provider_params", ""}, {"id", ""}}, "RedisDeleteAction input Location is empty"},
      {{{"provider_params", ""}, {"location", "Region=ap-guangzhou"}}, "RedisDeleteAction input APISecret is empty"},
      {{{"id", ""}}, "RedisDeleteAction input id is empty"},
  };
  std::vector<OJson> inputs;
  for (const auto& c : cases) inputs.push_back(DeleteInput(c.fields));
  const OJson reply = Run("redis", "delete", inputs);
  ASSERT_EQ(reply["results"]["outputs"].size(), std::size(cases)) << reply.dump();
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(reply["results"]["outputs"][i]["errorMessage"], cases[i].error) << i;
  }
  // All four inputs were refused by these checks alone, before the lookup that a delete starts
  // with.
  EXPECT_TRUE(cloud_.Calls().empty());

  // The raw call is used to reach the envelope's message. Redis names its removal "delete", so the
  // "terminate" that other plugins accept is unknown here, even with no inputs.
  const HttpReply unknown = service_->Call("redis", "terminate", R"({"inputs":[]})");
  EXPECT_EQ(OJson::parse(unknown.body)["resultMessage"], "Redis plugin,action = terminate not found");
}

}  // namespace
}  // namespace skarvel::testing
