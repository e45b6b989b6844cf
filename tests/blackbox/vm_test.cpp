// The "vm" plugin through the real binary against the cloud stand-in (waits
// scaled down to milliseconds, their counts unchanged): what each action
// sends, its reuse and not-found roads, its checks in order, a cloud error at
// each call, the waits' time-outs, and the password round trip.
#include <gtest/gtest.h>

#include <cctype>

#include "plugins/utils/password.h"
#include "support/cloud_blackbox.h"

namespace skarvel::testing {
namespace {

// Guid and seed together form the key of the password's cipher text, so an expected cipher text
// holds only for inputs carrying both of these values.
constexpr const char* kGuid = "g-vm";
constexpr const char* kSeed = "s-vm";
// Eight letters followed by four digits, the same shape that the plugin gives a password it makes
// itself.
constexpr const char* kPassword = "Abcdefgh1234";

// The inputs built here are complete and valid, so a test names only the fields it changes. The
// answers are queued for each action and taken in order; once a queue is empty, the default set
// for that action answers.
class VmBlackBoxTest : public CloudBlackBoxTest {
 protected:
  // A create that passes every check. It has no id, so no lookup takes place and RunInstances is
  // the first call; adding an id puts one DescribeInstances in front. The zone is appended to
  // provider_params, so replacing that field drops the zone as well.
  static OJson CreateInput(const OJson& fields) {
    OJson input = {{"callbackParameter", "cb"},
                   {"guid", kGuid},
                   {"seed", kSeed},
                   {"provider_params", CloudStandIn::ProviderParams() + ";AvailableZone=ap-guangzhou-3"},
                   {"vpc_id", "vpc-1"},
                   {"subnet_id", "subnet-1"},
                   {"instance_type", "S5.MEDIUM4"},
                   {"image_id", "img-1"},
                   {"system_disk_size", "50"},
                   {"instance_charge_type", "POSTPAID_BY_HOUR"},
                   {"password", kPassword}};
    // update() replaces values and doesn't remove keys, so a test that passes "" sends the field
    // as an empty string.
    if (!fields.is_null()) input.update(fields);  // {} reads as null
    return input;
  }

  // Input for terminate, start and stop. It has no seed, since these actions handle no password.
  static OJson InstanceInput(const OJson& fields) {
    OJson input = {{"callbackParameter", "cb"},
                   {"guid", kGuid},
                   {"id", "ins-1"},
                   {"provider_params", CloudStandIn::ProviderParams()}};
    if (!fields.is_null()) input.update(fields);  // {} reads as null
    return input;
  }

  // The security group actions name the machine in instance_id, not id, and take the groups as one
  // text. The guid differs from kGuid, so it is visible in the output which input was answered.
  static OJson BindInput(const OJson& fields) {
    OJson input = {{"callbackParameter", "cb"},
                   {"guid", "g-bind"},
                   {"provider_params", CloudStandIn::ProviderParams()},
                   {"instance_id", "ins-1"},
                   {"security_group_ids", "sg-new"}};
    if (!fields.is_null()) input.update(fields);  // {} reads as null
    return input;
  }

  // CPU and Memory are numbers here but strings in the outputs. The groups sg-a and sg-b are the
  // starting set for the add and remove tests. Pass OJson::array() as ips for a machine without a
  // private address.
  static OJson Instance(const std::string& state, OJson ips = {"10.0.0.5"}) {
    return {{"InstanceId", "ins-1"}, {"InstanceState", state}, {"CPU", 2}, {"Memory", 4}, {"PrivateIpAddresses", ips},
            {"SecurityGroupIds", {"sg-a", "sg-b"}}};
  }
  // Braced lists are evaluated left to right, so size() is read before the vector is moved away.
  static CloudAnswer Instances(std::vector<OJson> instances) {
    return CloudAnswer::Ok({{"TotalCount", instances.size()}, {"InstanceSet", std::move(instances)}});
  }

  // RunInstances answers ins-1; the wait sees it PENDING once, then RUNNING;
  // the read-back finds it running.
  void ScriptCreate() {
    cloud_.Queue("cvm", "RunInstances", CloudAnswer::Ok({{"InstanceIdSet", {"ins-1"}}, {"RequestId", "req-run"}}));
    // These three answers are taken strictly in order. A test whose input has an id must queue the
    // answer for its lookup before calling ScriptCreate, or the lookup would take this PENDING
    // machine and the create would reuse it.
    cloud_.Queue("cvm", "DescribeInstances", Instances({Instance("PENDING")}));
    cloud_.Queue("cvm", "DescribeInstances", Instances({Instance("RUNNING")}));
    cloud_.Queue("cvm", "DescribeInstances", Instances({Instance("RUNNING")}));
  }

  // Tests compare this text directly with the output, which works only because the same guid, seed
  // and plain text give the same cipher text each time. An encryption error is dropped here and
  // would surface as a failed comparison.
  static std::string Cipher(const std::string& plain) { return AesEnPassword(kGuid, kSeed, plain, "CIPHER_A").first; }
};

// A cipher-text password reaches the machine as plain text and comes back as
// the same cipher text.
TEST_F(VmBlackBoxTest, CreateRunsWaitsAndAnswersTheMachine) {
  ScriptCreate();
  const std::string cipher = Cipher(kPassword);
  const OJson reply = Run("vm", "create",
                          {CreateInput({{"password", cipher},
                                        {"instance_charge_type", "PREPAID"},
                                        {"instance_charge_period", "1"},
                                        {"instance_name", "web-1"},
                                        {"instance_private_ip", "10.0.0.5"},
                                        {"project_id", "5"}})});
  // Compared as text, so the order of the keys counts. The request_id is the fixed
  // kLegacyRequestId, not the req-run that RunInstances answered, and the password is the same
  // cipher text that came in.
  EXPECT_EQ(reply.dump(),
            R"({"resultCode":"0","resultMessage":"success","results":{"outputs":[{"callbackParameter":"cb",)"
            R"("errorCode":"0","errorMessage":"","guid":"g-vm","request_id":")" +
                std::string(kLegacyRequestId) + R"(","id":"ins-1","cpu":"2","memory":"4","password":")" + cipher +
                R"(","instance_state":"RUNNING","instance_private_ip":"10.0.0.5"}]}})");
  // The texts "5", "1" and "50" arrive as numbers, the single address is wrapped in an array, and
  // the cipher text is sent as the plain password. Disk type, renew flag and bandwidth aren't in
  // the input: the plugin fills them in.
  EXPECT_EQ(cloud_.BodiesOf("cvm", "RunInstances"),
            std::vector<std::string>{
                R"({"Placement":{"Zone":"ap-guangzhou-3","ProjectId":5},"ImageId":"img-1",)"
                R"("InstanceChargeType":"PREPAID","InstanceChargePrepaid":{"Period":1,"RenewFlag":"NOTIFY_AND_AUTO_RENEW"},)"
                R"("InstanceType":"S5.MEDIUM4","SystemDisk":{"DiskType":"CLOUD_PREMIUM","DiskSize":50},)"
                R"("VirtualPrivateCloud":{"VpcId":"vpc-1","SubnetId":"subnet-1","PrivateIpAddresses":["10.0.0.5"]},)"
                R"("InternetAccessible":{"InternetMaxBandwidthOut":10,"PublicIpAssigned":false},)"
                R"("InstanceName":"web-1","LoginSettings":{"Password":"Abcdefgh1234"}})"});
  // Two polls of the wait and the read-back; no lookup without an id.
  EXPECT_EQ(cloud_.BodiesOf("cvm", "DescribeInstances"), std::vector<std::string>(3, R"({"InstanceIds":["ins-1"]})"));
  for (const auto& call : cloud_.Calls()) EXPECT_EQ(call.rejected, "") << call.action;

  // The two lines found first show that the wait and the final listing were logged, so the search
  // for secrets below runs over a log with content.
  const std::string log = service_->ReadLog();
  EXPECT_NE(log.find("Created VM's state is [RUNNING] now"), std::string::npos);
  EXPECT_NE(log.find("all vms = "), std::string::npos);
  // The cipher text and the seed are searched for as well as the plain password, because with the
  // guid, which isn't secret here, they would be enough to decrypt it.
  for (const std::string& secret : {std::string(kPassword), cipher, std::string(kSeed),
                                    std::string(CloudStandIn::kSecretKey)}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

// Optional parts without a value are left out of the request: project, prepaid block, private
// address and name. The zone is the exception and is sent as an empty string.
TEST_F(VmBlackBoxTest, CreateWithoutPasswordOrZoneSendsTheLeastItMay) {
  ScriptCreate();
  // The period "junk" does no harm because the charge type is POSTPAID_BY_HOUR: the period is read
  // only for PREPAID.
  const OJson out = RunOne("vm", "create",
                           CreateInput({{"password", ""}, {"provider_params", CloudStandIn::ProviderParams()},
                                        {"instance_charge_period", "junk"}}));
  ASSERT_EQ(out["errorCode"], "0") << out.dump();
  const auto sent = cloud_.ParamsOf("cvm", "RunInstances");
  ASSERT_EQ(sent.size(), 1u);
  // The password is made anew on each run, so it is taken out of the request and checked on its
  // own; the rest can then be compared as fixed text.
  const std::string made = sent[0]["LoginSettings"]["Password"];
  OJson rest = sent[0];
  rest.erase("LoginSettings");
  EXPECT_EQ(rest.dump(),
            R"({"Placement":{"Zone":""},"ImageId":"img-1","InstanceChargeType":"POSTPAID_BY_HOUR",)"
            R"("InstanceType":"S5.MEDIUM4","SystemDisk":{"DiskType":"CLOUD_PREMIUM","DiskSize":50},)"
            R"("VirtualPrivateCloud":{"VpcId":"vpc-1","SubnetId":"subnet-1"},)"
            R"("InternetAccessible":{"InternetMaxBandwidthOut":10,"PublicIpAssigned":false}})");
  // A made password: 8 letters, 4 digits; handed back as its cipher text.
  ASSERT_EQ(made.size(), 12u);
  // Positions 0 to 7 must be letters and 8 to 11 digits.
  for (size_t i = 0; i < made.size(); ++i) EXPECT_TRUE(i < 8 ? std::isalpha(made[i]) : std::isdigit(made[i])) << made;
  // The test can't know the password beforehand. Deciphering the output and comparing it with what
  // was sent shows that the caller gets the one the machine really has.
  EXPECT_EQ(AesDePassword(kGuid, kSeed, out["password"].get<std::string>()).first, made);
  EXPECT_EQ(out["password"].get<std::string>().rfind("{cipher_a}", 0), 0u);
  EXPECT_EQ(service_->ReadLog().find(made), std::string::npos);
}

TEST_F(VmBlackBoxTest, CreateChoosesTheInstanceTypeOfTheHostType) {
  // Only the last offer fits both "4c8g" and family S5. The first has the right family but 8 CPUs
  // and 16 of memory; the second has the right size but family M5. Taking the first match on
  // either property alone would choose wrongly.
  const OJson quotas = {{"InstanceTypeQuotaSet",
                         {{{"InstanceType", "S5.2XLARGE16"}, {"Cpu", 8}, {"Memory", 16}, {"Status", "SELL"},
                           {"InstanceFamily", "S5"}},
                          {{"InstanceType", "M5.LARGE8"}, {"Cpu", 4}, {"Memory", 8}, {"Status", "SELL"},
                           {"InstanceFamily", "M5"}},
                          {{"InstanceType", "S5.LARGE8"}, {"Cpu", 4}, {"Memory", 8}, {"Status", "SELL"},
                           {"InstanceFamily", "S5"}}}}};
  ScriptCreate();
  cloud_.Queue("cvm", "DescribeZoneInstanceConfigInfos", CloudAnswer::Ok(quotas));
  // Here the host type is in lower case, while the cases below use upper case; both are
  // understood.
  OJson out = RunOne("vm", "create",
                     CreateInput({{"instance_type", ""}, {"host_type", "4c8g"}, {"instance_family", "S5"}}));
  EXPECT_EQ(out["errorCode"], "0") << out.dump();
  // Charge type and zone go to the cloud as filters. CPU, memory and family are not sent, so the
  // plugin picks by them from the answer.
  EXPECT_EQ(cloud_.BodiesOf("cvm", "DescribeZoneInstanceConfigInfos"),
            std::vector<std::string>{R"({"Filters":[{"Name":"instance-charge-type","Values":["POSTPAID_BY_HOUR"]},)"
                                     R"({"Name":"zone","Values":["ap-guangzhou-3"]}]})"});
  ASSERT_EQ(cloud_.ParamsOf("cvm", "RunInstances").size(), 1u);
  EXPECT_EQ(cloud_.ParamsOf("cvm", "RunInstances")[0]["InstanceType"], "S5.LARGE8");

  // A given instance type wins; nothing fits; the query fails.
  struct Case {
    std::string name;
    OJson fields;
    CloudAnswer answer;
    // Compared in full, not as a prefix. A failed query and the incomplete host type "4C" give the
    // same message as "nothing fits", so the cloud's own error text doesn't reach the output.
    // Empty means that the create succeeds.
    std::string error;
  } cases[] = {
      {"instance_type wins", {{"host_type", "4C8G"}}, CloudAnswer::Ok(quotas), ""},
      {"nothing fits", {{"instance_type", ""}, {"host_type", "64C256G"}}, CloudAnswer::Ok(quotas),
       "can't found instanceType(64C256G)"},
      {"query fails", {{"instance_type", ""}, {"host_type", "4C8G"}}, CloudAnswer::Fail("InternalError", "x"),
       "can't found instanceType(4C8G)"},
      {"invalid host type", {{"instance_type", ""}, {"host_type", "4C"}}, CloudAnswer::Ok(quotas),
       "can't found instanceType(4C)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    // Queued for the failing cases too, so a RunInstances sent by mistake would succeed and be
    // counted below.
    ScriptCreate();
    cloud_.Queue("cvm", "DescribeZoneInstanceConfigInfos", c.answer);
    out = RunOne("vm", "create", CreateInput(c.fields));
    EXPECT_EQ(out["errorMessage"], c.error);
    EXPECT_EQ(cloud_.ParamsOf("cvm", "RunInstances").size(), c.error.empty() ? 1u : 0u);
    // With instance_type given, the host type isn't looked at and the offers aren't even queried.
    if (c.error.empty()) {
      EXPECT_TRUE(cloud_.BodiesOf("cvm", "DescribeZoneInstanceConfigInfos").empty());
    }
  }
}

TEST_F(VmBlackBoxTest, CreateReusesAKnownMachineAndCreatesForAnUnknownId) {
  struct Case {
    std::string name;
    CloudAnswer lookup;
    std::string password;
    // False means that the machine of the given id is handed back as it is; true means that the id
    // led nowhere and a new machine was made.
    bool created;
  } cases[] = {
      {"known: reused", Instances({Instance("STOPPED", {"10.0.0.9", "10.0.0.10"})}), kPassword, false},
      {"known, no password given", Instances({Instance("STOPPED", {"10.0.0.9"})}), "", false},
      {"ResourceNotFound: created", CloudAnswer::Fail("ResourceNotFound.InstanceNotExist", "no"), kPassword, true},
      {"empty answer: created", Instances({}), kPassword, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    // Must come before ScriptCreate: the lookup is the first DescribeInstances, and the three
    // answers for wait and read-back have to follow it.
    cloud_.Queue("cvm", "DescribeInstances", c.lookup);
    ScriptCreate();
    const OJson out = RunOne("vm", "create", CreateInput({{"id", "ins-old"}, {"password", c.password}}));
    EXPECT_EQ(out["errorCode"], "0") << out.dump();
    EXPECT_EQ(out["request_id"], kLegacyRequestId);
    EXPECT_EQ(cloud_.BodiesOf("cvm", "DescribeInstances")[0], R"({"InstanceIds":["ins-old"]})");
    if (c.created) {
      // The new machine's id replaces the unknown ins-old of the input.
      EXPECT_EQ(out["id"], "ins-1");
      EXPECT_EQ(out["instance_state"], "RUNNING");
      EXPECT_EQ(cloud_.BodiesOf("cvm", "RunInstances").size(), 1u);
      continue;
    }
    // No RunInstances and no wait: one lookup only.
    EXPECT_EQ(cloud_.Calls().size(), 1u);
    // The id comes from the input: the machine in the answer calls itself ins-1.
    EXPECT_EQ(out["id"], "ins-old");
    EXPECT_EQ(out["cpu"], "2");
    EXPECT_EQ(out["memory"], "4");
    // A stopped machine is reported as STOPPED; reuse neither starts it nor waits for it to run.
    EXPECT_EQ(out["instance_state"], "STOPPED");
    // Of several private addresses the first one is reported.
    EXPECT_EQ(out["instance_private_ip"], "10.0.0.9");
    // For a reused machine no password is made up, since it wouldn't be the machine's real one. A
    // given password comes back as cipher text.
    if (c.password.empty()) {
      EXPECT_FALSE(out.contains("password"));
    } else {
      EXPECT_EQ(out["password"], Cipher(c.password));
    }
  }
}

// The cloud reads RunInstances and closes the connection without answering:
// it is not sent again (a resend would be answered, and a second machine
// billed); the input fails with the call's network error and the service
// goes on serving.
TEST_F(VmBlackBoxTest, CreateWhoseRunIsDroppedIsSentOnceAndFails) {
  cloud_.Queue("cvm", "DescribeInstances", Instances({}));  // the lookup of the id leaves a connection to reuse
  cloud_.Queue("cvm", "RunInstances", CloudAnswer::Drop());
  // Puts a good RunInstances answer behind the dropped one. A resend would use it up and succeed,
  // so it would show in the checks below; unused, it serves the second create at the end of the
  // test.
  ScriptCreate();
  const OJson out = RunOne("vm", "create", CreateInput({{"id", "ins-old"}}));
  EXPECT_EQ(out["errorCode"], "1") << out.dump();
  const std::string message = out.value("errorMessage", "");
  EXPECT_EQ(message.rfind("[TencentCloudSDKError] Code=ClientError.NetworkError, Message=POST "
                          "https://cvm.tencentcloudapi.com/: ",
                          0),
            0u)
      << message;
  // No id was ever answered, so the output has none, not even the ins-old that was asked for.
  EXPECT_FALSE(out.contains("id"));
  EXPECT_EQ(cloud_.BodiesOf("cvm", "RunInstances").size(), 1u);
  // This one query is the lookup of ins-old: after the failed RunInstances nothing is waited for.
  EXPECT_EQ(cloud_.BodiesOf("cvm", "DescribeInstances").size(), 1u);
  const std::string log = service_->ReadLog();
  EXPECT_NE(log.find("RunInstances meet error=[TencentCloudSDKError] Code=ClientError.NetworkError"),
            std::string::npos);
  // The request that failed carried the password in plain text, so the logged error must not
  // include the request body.
  EXPECT_EQ(log.find(kPassword), std::string::npos);

  // Runs without a Reset on what ScriptCreate queued above: one RunInstances answer, PENDING, then
  // RUNNING twice. If the first create had taken any of these, this one would fall short.
  EXPECT_EQ(RunOne("vm", "create", CreateInput({}))["errorCode"], "0");
}

TEST_F(VmBlackBoxTest, CreateChecksInOrderBeforeAnyCall) {
  struct Case {
    // Most rows break two fields at once, and the error expected is that of the check that runs
    // first. With both provider_params and system_disk_size empty the answer is "Location is
    // empty", so the location is checked before the disk size. Moving a check changes which
    // message a caller sees.
    OJson fields;
    // The charge type is case-sensitive: "prepaid" gets the same message as an empty one. A zone
    // that is present but empty is refused, although leaving it out altogether is allowed.
    std::string error;
  } cases[] = {
      {{{"provider_params", ""}, {"system_disk_size", ""}}, "Location is empty"},
      {{{"provider_params", ""}, {"location", "Region=x"}}, "API_secret is empty"},
      {{{"system_disk_size", ""}, {"instance_charge_type", ""}}, "SystemDiskSize is empty"},
      {{{"instance_charge_type", "prepaid"}}, "wrong InstanceChargeType string"},
      {{{"instance_charge_type", ""}, {"guid", ""}}, "wrong InstanceChargeType string"},
      {{{"guid", ""}, {"seed", ""}}, "Guid is empty"},
      {{{"seed", ""}}, "Seed is empty"},
      {{{"instance_type", ""}, {"host_type", ""}, {"subnet_id", ""}}, "HostType and InstanceType are both empty"},
      {{{"subnet_id", ""}, {"vpc_id", ""}}, "SubnetId is empty"},
      {{{"vpc_id", ""}, {"image_id", ""}}, "VpcId is empty"},
      {{{"image_id", ""}}, "ImageId is empty"},
      {{{"provider_params", CloudStandIn::ProviderParams() + ";AvailableZone="}}, "wrong AvailableZone value"},
      {{{"system_disk_size", "fifty"}}, "wrong SystemDiskSize string. parsing \"fifty\": invalid syntax"},
      {{{"password", "{cipher_a}0011"}}, "password wrong"},
  };
  // Both lists are filled in step, so the error at a given index belongs to the input at that
  // index. All inputs go out in one request.
  std::vector<OJson> inputs;
  std::vector<std::string> errors;
  for (const auto& c : cases) {
    inputs.push_back(CreateInput(c.fields));
    errors.push_back(c.error);
  }
  ExpectFailUnsent("vm", "create", inputs, errors);
}

// After RunInstances answered an id, every failure keeps that id, so the
// platform can find the billed machine.
TEST_F(VmBlackBoxTest, CreateFailsAtEachCallAndKeepsTheNewId) {
  const CloudAnswer run = CloudAnswer::Ok({{"InstanceIdSet", {"ins-1"}}});
  const CloudAnswer running = Instances({Instance("RUNNING")});
  struct Case {
    std::string name;
    OJson fields;
    // Answers queued by action in this order. DescribeInstances queries beyond them get
    // describe_default, which is how a case lets the first poll succeed and the read-back fail.
    std::vector<std::pair<std::string, CloudAnswer>> script;
    CloudAnswer describe_default;
    std::string error;  // prefix
    // True once RunInstances has answered ins-1. When the lookup itself fails, the output doesn't
    // repeat ins-old either.
    bool keeps_id;
    // Counts the lookup, the polls and the read-back together. A failing read-back gives 2: one
    // poll that saw RUNNING, then the read-back. A failing poll gives 1, as it isn't tried again.
    // A machine that stays PENDING is polled 25 times before the time-out.
    size_t describes;
    std::string log;
  } cases[] = {
      {"lookup fails", {{"id", "ins-old"}}, {}, CloudAnswer::Fail("InternalError", "lookup"),
       "[TencentCloudSDKError] Code=InternalError, Message=lookup", false, 1, "queryInstanceById meet error="},
      {"lookup finds two", {{"id", "ins-old"}}, {}, Instances({Instance("RUNNING"), Instance("RUNNING")}),
       "describe instance by instanceId[ins-old], return more than one instances", false, 1,
       "queryInstanceById meet error=describe instance"},
      {"RunInstances fails", {}, {{"RunInstances", CloudAnswer::Fail("InsufficientBalance", "pay")}}, running,
       "[TencentCloudSDKError] Code=InsufficientBalance, Message=pay", false, 0,
       "RunInstances meet error=[TencentCloudSDKError] Code=InsufficientBalance"},
      {"RunInstances answers no id", {}, {{"RunInstances", CloudAnswer::Ok({{"RequestId", "req-r"}})}}, running,
       "RunInstances answered no instance id, RequestId=req-r", false, 0, ""},
      {"a wait query fails", {}, {{"RunInstances", run}}, CloudAnswer::Fail("InternalError", "wait"),
       "[TencentCloudSDKError] Code=InternalError, Message=wait", true, 1, "waitVmInDesireState meet error="},
      {"the wait times out", {}, {{"RunInstances", run}}, Instances({Instance("PENDING")}), "qcloud wait vm timeout",
       true, 25, "waitVmInDesireState meet error=qcloud wait vm timeout"},
      {"the read-back fails", {},
       {{"RunInstances", run}, {"DescribeInstances", running}}, CloudAnswer::Fail("InternalError", "read"),
       "[TencentCloudSDKError] Code=InternalError, Message=read", true, 2, "queryInstanceById meet error="},
      {"the read-back finds nothing", {},
       {{"RunInstances", run}, {"DescribeInstances", running}}, CloudAnswer::Fail("ResourceNotFound", "gone"),
       "vm[ins-1] could not be found", true, 2, "vm[ins-1] could not be found"},
      {"no private address", {}, {{"RunInstances", run}}, Instances({Instance("RUNNING", OJson::array())}),
       "vm[ins-1] has no private ip address", true, 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    for (const auto& [action, answer] : c.script) cloud_.Queue("cvm", action, answer);
    // Set as a default rather than queued, because the time-out case needs the same answer for as
    // many polls as the wait makes.
    cloud_.SetDefault("cvm", "DescribeInstances", c.describe_default);
    const OJson out = RunOne("vm", "create", CreateInput(c.fields));
    EXPECT_EQ(out["errorCode"], "1");
    EXPECT_EQ(out["errorMessage"].get<std::string>().rfind(c.error, 0), 0u) << out.dump();
    // A missing id reads as "", so the same check covers outputs without an id.
    EXPECT_EQ(out.value("id", ""), c.keeps_id ? "ins-1" : "");
    // Holds even where the machine exists by now: a failed create hands back the id but no
    // password.
    EXPECT_FALSE(out.contains("password"));
    EXPECT_EQ(cloud_.BodiesOf("cvm", "DescribeInstances").size(), c.describes);
    if (!c.log.empty()) {
      EXPECT_NE(service_->ReadLog().find(c.log), std::string::npos);
    }
  }
}

// Terminate looks the machine up, sends TerminateInstances if it is there, then polls until it is
// no longer found. A machine that is already gone counts as success, so the action can be
// repeated.
TEST_F(VmBlackBoxTest, TerminateWaitsUntilTheMachineIsGone) {
  const CloudAnswer found = Instances({Instance("RUNNING")});
  struct Case {
    std::string name;
    std::vector<CloudAnswer> describes;  // in order, the last one then answers every further query
    CloudAnswer terminate;
    std::string error;  // prefix; empty: success
    // "req-t" is the id of the TerminateInstances call. It is kept when the wait times out, since
    // the cloud had accepted the call. With nothing to terminate, the fixed kLegacyRequestId is
    // used; when the lookup or the call fails, there is none.
    std::string request_id;
    // The queries include the lookup before the termination. Gone at the second poll makes 1 + 2 =
    // 3; never gone makes 1 + 121.
    size_t terminates, queries;
  } cases[] = {
      {"found, terminated, gone at the second poll", {found, found, Instances({})},
       CloudAnswer::Ok({{"RequestId", "req-t"}}), "", "req-t", 1, 3},
      {"already gone", {Instances({})}, CloudAnswer::Ok(), "", kLegacyRequestId, 0, 1},
      {"already gone: ResourceNotFound", {CloudAnswer::Fail("ResourceNotFound.InstanceNotExist", "no")},
       CloudAnswer::Ok(), "", kLegacyRequestId, 0, 1},
      {"lookup fails", {CloudAnswer::Fail("InternalError", "busy")}, CloudAnswer::Ok(),
       "[TencentCloudSDKError] Code=InternalError, Message=busy", "", 0, 1},
      {"TerminateInstances fails", {found}, CloudAnswer::Fail("OperationDenied", "protected"),
       "[TencentCloudSDKError] Code=OperationDenied, Message=protected", "", 1, 1},
      {"never gone: 121 polls", {found}, CloudAnswer::Ok({{"RequestId", "req-t"}}), "qcloud wait vm timeout", "req-t",
       1, 1 + 121},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    // Queues everything but the last answer, which becomes the default. For {found, found, gone}
    // the lookup and the first poll take the queued two, and the second poll gets "gone". The list
    // must hold at least one answer, because back() on an empty vector is undefined.
    for (size_t i = 0; i + 1 < c.describes.size(); ++i) cloud_.Queue("cvm", "DescribeInstances", c.describes[i]);
    cloud_.SetDefault("cvm", "DescribeInstances", c.describes.back());
    cloud_.Queue("cvm", "TerminateInstances", c.terminate);
    const OJson out = RunOne("vm", "terminate", InstanceInput({}));
    // The id comes back in every one of these outcomes, failures included.
    EXPECT_EQ(out["id"], "ins-1");
    EXPECT_EQ(out["guid"], kGuid);
    EXPECT_EQ(out.value("request_id", ""), c.request_id);
    EXPECT_EQ(out["errorCode"], c.error.empty() ? "0" : "1");
    EXPECT_EQ(out["errorMessage"].get<std::string>().rfind(c.error, 0), 0u) << out.dump();
    EXPECT_EQ(cloud_.BodiesOf("cvm", "TerminateInstances"),
              std::vector<std::string>(c.terminates, R"({"InstanceIds":["ins-1"]})"));
    EXPECT_EQ(cloud_.BodiesOf("cvm", "DescribeInstances"),
              std::vector<std::string>(c.queries, R"({"InstanceIds":["ins-1"]})"));
  }
}

TEST_F(VmBlackBoxTest, StartAndStopMakeOneCall) {
  // Both actions follow the same pattern and differ only in the cloud action they call, so one
  // body tests both.
  for (const auto& [action, cloud_action] : {std::pair{"start", "StartInstances"}, std::pair{"stop", "StopInstances"}}) {
    SCOPED_TRACE(action);
    cloud_.Reset();
    cloud_.Queue("cvm", cloud_action, CloudAnswer::Ok({{"RequestId", "req-ok"}}));
    // Taken by the second input, ins-2, after ins-1 has used the success above.
    cloud_.Queue("cvm", cloud_action, CloudAnswer::Fail("IncorrectInstanceState", "busy"));
    const OJson reply = Run("vm", action, {InstanceInput({}), InstanceInput({{"id", "ins-2"}})});
    const OJson& ok = reply["results"]["outputs"][0];
    EXPECT_EQ(ok.dump(), R"({"callbackParameter":"cb","errorCode":"0","errorMessage":"","guid":"g-vm","id":"ins-1",)"
                         R"("request_id":"req-ok"})");
    const OJson& failed = reply["results"]["outputs"][1];
    EXPECT_EQ(failed["id"], "ins-2");
    EXPECT_FALSE(failed.contains("request_id"));
    EXPECT_EQ(failed["errorMessage"].get<std::string>().rfind(
                  "[TencentCloudSDKError] Code=IncorrectInstanceState, Message=busy", 0),
              0u);
    // One failed input makes the whole reply fail, while the first output keeps its own errorCode
    // "0". A caller has to read the outputs to see which input failed.
    EXPECT_EQ(reply["resultCode"], "1");
    EXPECT_EQ(cloud_.BodiesOf("cvm", cloud_action),
              (std::vector<std::string>{R"({"InstanceIds":["ins-1"]})", R"({"InstanceIds":["ins-2"]})"}));
    EXPECT_EQ(cloud_.Calls().size(), 2u);  // no lookup, no wait
  }
}

TEST_F(VmBlackBoxTest, InstanceActionChecksAndFallbackJoining) {
  // In the form api_secret takes: key=value pairs parted by semicolons, which can be put together
  // with the location to give a complete provider_params.
  const std::string secret = std::string("SecretID=") + CloudStandIn::kSecretId + ";SecretKey=" + CloudStandIn::kSecretKey;
  struct Case {
    OJson fields;
    std::string error;        // empty: StartInstances is sent, in region
    // Stays empty in the rows that expect an error, because no call is sent that could have a
    // region.
    std::string region = "";
  } cases[] = {
      {{{"provider_params", ""}, {"guid", ""}}, "Location is empty"},
      {{{"provider_params", ""}, {"location", "Region=x"}}, "API_secret is empty"},
      {{{"guid", ""}, {"id", ""}}, "Guid is empty"},
      {{{"id", ""}}, "Id is empty"},
      {{{"provider_params", "Region=ap-guangzhou;oops"}},
       "GetMapFromProviderParams meet illegal format param=oops"},
      // provider_params wins over location and api_secret ...
      {{{"location", "Region=ap-shanghai"}, {"api_secret", secret}}, "", "ap-guangzhou"},
      // ... which are joined only when it is empty.
      {{{"provider_params", ""}, {"location", "Region=ap-shanghai"}, {"api_secret", secret}}, "", "ap-shanghai"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields.dump());
    cloud_.Reset();
    cloud_.SetDefault("cvm", "StartInstances", CloudAnswer::Ok());
    const OJson out = RunOne("vm", "start", InstanceInput(c.fields));
    EXPECT_EQ(out["errorMessage"], c.error);
    const auto calls = cloud_.Calls();
    // Every failed check has to stop the input before the cloud is called.
    ASSERT_EQ(calls.size(), c.error.empty() ? 1u : 0u);
    if (!calls.empty()) {
      // The region shows which source was used: provider_params names ap-guangzhou, the separate
      // location ap-shanghai.
      EXPECT_EQ(calls[0].region, c.region);
    }
  }
}

TEST_F(VmBlackBoxTest, AddAndRemoveSecurityGroups) {
  // The answer names the group "sg" whichever one is asked for, and the actions still accept it:
  // what counts is that the set isn't empty, not the id in it.
  const CloudAnswer group = CloudAnswer::Ok({{"SecurityGroupSet", {{{"SecurityGroupId", "sg"}}}}});
  cloud_.SetDefault("vpc", "DescribeSecurityGroups", group);
  // The machine keeps sg-a and sg-b for both actions, as ModifyInstancesAttribute changes nothing
  // in this default answer. The removal below therefore starts from these two and not from a set
  // with sg-new in it.
  cloud_.SetDefault("cvm", "DescribeInstances", Instances({Instance("RUNNING")}));
  cloud_.SetDefault("cvm", "ModifyInstancesAttribute", CloudAnswer::Ok());
  const OJson added = RunOne("vm", "add-security-groups", BindInput({}));
  EXPECT_EQ(added.dump(), R"({"callbackParameter":"cb","errorCode":"0","errorMessage":"","guid":"g-bind"})");
  // The groups may be written in brackets, as here, or bare, as in BindInput.
  const OJson removed = RunOne("vm", "remove-security-groups", BindInput({{"security_group_ids", "[sg-a]"}}));
  EXPECT_EQ(removed["errorCode"], "0") << removed.dump();
  EXPECT_EQ(cloud_.BodiesOf("vpc", "DescribeSecurityGroups"),
            (std::vector<std::string>{R"({"SecurityGroupIds":["sg-new"]})", R"({"SecurityGroupIds":["sg-a"]})"}));
  // These actions find the machine by a filter with a limit of 1, where create and terminate send
  // InstanceIds.
  EXPECT_EQ(cloud_.BodiesOf("cvm", "DescribeInstances"),
            std::vector<std::string>(2, R"({"Filters":[{"Name":"instance-id","Values":["ins-1"]}],"Limit":1})"));
  // The call carries the complete list of groups the machine shall have, not just the change.
  // Adding puts sg-new in front of sg-a and sg-b; removing sg-a sends what is left, sg-b. Sending
  // only the new group would unbind the others.
  EXPECT_EQ(cloud_.BodiesOf("cvm", "ModifyInstancesAttribute"),
            (std::vector<std::string>{R"({"InstanceIds":["ins-1"],"SecurityGroups":["sg-new","sg-a","sg-b"]})",
                                      R"({"InstanceIds":["ins-1"],"SecurityGroups":["sg-b"]})"}));
  const std::string log = service_->ReadLog();
  EXPECT_NE(log.find("all securityGoups had been added, input = "), std::string::npos);
  EXPECT_NE(log.find("all securityGoups had been removed, input = "), std::string::npos);
  EXPECT_EQ(log.find(CloudStandIn::kSecretKey), std::string::npos);
}

TEST_F(VmBlackBoxTest, SecurityGroupActionChecksAndFailures) {
  const std::string secret = std::string("SecretID=") + CloudStandIn::kSecretId + ";SecretKey=" + CloudStandIn::kSecretKey;
  const CloudAnswer group = CloudAnswer::Ok({{"SecurityGroupSet", {{{"SecurityGroupId", "sg"}}}}});
  struct Case {
    std::string name;
    std::string action;
    OJson fields;
    // Also the list of calls expected: its length is compared with the number of calls made. The
    // order is group lookup, machine query, binding.
    std::vector<std::pair<std::string, CloudAnswer>> script;  // (service/action, answer)
    std::string error;  // prefix
    // Empty where no log text is checked for the case.
    std::string log = "";
  } cases[] = {
      {"location", "add-security-groups", {{"provider_params", ""}, {"instance_id", ""}}, {}, "Location is empty"},
      {"api_secret", "remove-security-groups", {{"provider_params", ""}, {"location", "Region=x"}}, {},
       "APISecret is empty"},
      {"instance", "add-security-groups", {{"instance_id", ""}, {"security_group_ids", ""}}, {}, "id is empty"},
      {"groups", "remove-security-groups", {{"security_group_ids", ""}}, {}, "security_groups is empty"},
      {"group unknown", "add-security-groups", {}, {{"vpc/DescribeSecurityGroups", CloudAnswer::Ok()}},
       "securityGroup[sg-new] is not exist"},
      {"group lookup fails", "remove-security-groups", {},
       {{"vpc/DescribeSecurityGroups", CloudAnswer::Fail("InternalError", "sg")}},
       "[TencentCloudSDKError] Code=InternalError, Message=sg"},
      {"instance unknown", "add-security-groups", {},
       {{"vpc/DescribeSecurityGroups", group}, {"cvm/DescribeInstances", Instances({})}},
       "getSecurityGroupsByVm len(items)=0"},
      {"instance query fails", "remove-security-groups", {},
       {{"vpc/DescribeSecurityGroups", group}, {"cvm/DescribeInstances", CloudAnswer::Fail("InternalError", "ins")}},
       "[TencentCloudSDKError] Code=InternalError, Message=ins", "cvm DescribeInstances meet err="},
      {"binding fails", "add-security-groups",
       // location and api_secret replace provider_params when both are set.
       {{"provider_params", "Region=ap-nowhere"}, {"location", "Region=ap-shanghai"}, {"api_secret", secret}},
       {{"vpc/DescribeSecurityGroups", group},
        {"cvm/DescribeInstances", Instances({Instance("RUNNING")})},
        {"cvm/ModifyInstancesAttribute", CloudAnswer::Fail("LimitExceeded", "five groups at most")}},
       "[TencentCloudSDKError] Code=LimitExceeded, Message=five groups at most",
       "cvm AssociateSecurityGroups meet err=[TencentCloudSDKError] Code=LimitExceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    for (const auto& [key, answer] : c.script) {
      // Splits a key at its slash: "vpc/DescribeSecurityGroups" gives the service "vpc" and the
      // action "DescribeSecurityGroups".
      const size_t slash = key.find('/');
      cloud_.Queue(key.substr(0, slash), key.substr(slash + 1), answer);
    }
    const OJson out = RunOne("vm", c.action, BindInput(c.fields));
    EXPECT_EQ(out["errorCode"], "1");
    EXPECT_EQ(out["guid"], "g-bind");
    EXPECT_EQ(out["errorMessage"].get<std::string>().rfind(c.error, 0), 0u) << out.dump();
    // Only the last call changes the machine; every call went where it should.
    size_t answered = 0;
    for (const auto& call : cloud_.Calls()) {
      EXPECT_EQ(call.rejected, "") << call.action;
      // Here location and api_secret win over provider_params when both are set, the reverse of
      // the start action above. The region ap-nowhere in provider_params would show if they
      // didn't.
      if (c.name == "binding fails") {
        EXPECT_EQ(call.region, "ap-shanghai");
      }
      ++answered;
    }
    // Equality works both ways: every queued answer was used, and no call followed the one that
    // failed. For the rows with an empty script it means that nothing was sent.
    EXPECT_EQ(answered, c.script.size());
    if (!c.log.empty()) {
      EXPECT_NE(service_->ReadLog().find(c.log), std::string::npos);
    }
  }
}

TEST_F(VmBlackBoxTest, UnknownActionAndEmptyDocuments) {
  // The action is refused by name even though the list of inputs is empty, so an unknown action
  // isn't mistaken for one with nothing to do.
  const HttpReply reply = service_->Call("vm", "reboot", R"({"inputs":[]})");
  EXPECT_EQ(OJson::parse(reply.body)["resultMessage"], "vmplugin,action[reboot] not found");
  // A document without "inputs" is a success for every action. The results are then an empty
  // object with no "outputs" key, which a caller has to be ready for.
  for (const char* action : {"create", "terminate", "start", "stop", "add-security-groups", "remove-security-groups"}) {
    SCOPED_TRACE(action);
    EXPECT_EQ(service_->Call("vm", action, "{}").body, R"({"resultCode":"0","resultMessage":"success","results":{}})");
  }
}

}  // namespace
}  // namespace skarvel::testing
