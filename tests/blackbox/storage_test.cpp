// The "storage" plugin through the real binary against the cloud stand-in
// (waits scaled down, their counts unchanged): what create and terminate
// send, the reuse of a disk named by id, the checks in order, the disk-state
// waits, and that a bought disk's id stays in a record that fails later.
#include <gtest/gtest.h>

#include "support/cloud_blackbox.h"

namespace skarvel::testing {
namespace {

// Each test scripts the cloud's answers per action, sends a record through the inherited Run or
// RunOne, then checks the reply and the recorded calls. Queued answers are taken in order and the
// default serves once the queue is empty, so a queue must match the plugin's sequence of lookups.
class StorageBlackBoxTest : public CloudBlackBoxTest {
 protected:
  // Gives a record that passes every create check by itself, so a test states only the field it is
  // about. A key in fields replaces the one here, and a new key such as disk_name or id is added.
  static OJson CreateInput(const OJson& fields) {
    OJson input = {{"callbackParameter", "cb"},
                   {"guid", "g-disk"},
                   {"provider_params", CloudStandIn::ProviderParams() + ";AvailableZone=ap-guangzhou-3"},
                   {"disk_type", "CLOUD_PREMIUM"},
                   {"disk_size", "50"},
                   {"disk_charge_type", "POSTPAID_BY_HOUR"},
                   {"instance_id", "ins-1"}};
    // The guard keeps the base record as it is, since merging in a null instead of an object would
    // fail.
    if (!fields.is_null()) input.update(fields);  // {} reads as null
    return input;
  }
  // The same scheme for terminate. The disk is named by id and the provider parameters carry no
  // zone.
  static OJson TerminateInput(const OJson& fields) {
    OJson input = {{"callbackParameter", "cb"},
                   {"guid", "g-disk"},
                   {"provider_params", CloudStandIn::ProviderParams()},
                   {"id", "disk-1"}};
    if (!fields.is_null()) input.update(fields);
    return input;
  }
  // Answers a lookup with exactly one disk. It is disk-1 whichever id was asked for, and the
  // instance stays empty unless the state under test involves a machine.
  static CloudAnswer Disk(const std::string& state, const std::string& instance = "") {
    // The extra pair of braces around the disk makes DiskSet an array holding one object.
    return CloudAnswer::Ok(
        {{"TotalCount", 1}, {"DiskSet", {{{"DiskId", "disk-1"}, {"DiskState", state}, {"InstanceId", instance}}}}});
  }
  // A successful answer with an empty list. This is how the cloud says a disk does not exist, as
  // opposed to CloudAnswer::Fail, where the lookup itself went wrong.
  static CloudAnswer NoDisk() { return CloudAnswer::Ok({{"TotalCount", 0}, {"DiskSet", OJson::array()}}); }

  // CreateDisks answers disk-1, seen once while it is being made; it attaches
  // after one pass.
  void ScriptPurchaseAndAttach() {
    cloud_.Queue("cbs", "CreateDisks", CloudAnswer::Ok({{"DiskIdSet", {"disk-1"}}}));
    // The purchase wait takes these two answers: CREATING makes it ask again, UNATTACHED ends it.
    // ScriptAttach has to come after them, because all lookups share one queue.
    cloud_.Queue("cbs", "DescribeDisks", Disk("CREATING"));
    cloud_.Queue("cbs", "DescribeDisks", Disk("UNATTACHED"));
    ScriptAttach();
  }
  // Scripts the attach half: one lookup before AttachDisks, then the wait, which sees ATTACHING
  // once and ends on ATTACHED.
  void ScriptAttach() {
    cloud_.Queue("cbs", "DescribeDisks", Disk("UNATTACHED"));
    cloud_.SetDefault("cbs", "AttachDisks", CloudAnswer::Ok());
    cloud_.Queue("cbs", "DescribeDisks", Disk("ATTACHING", "ins-1"));
    cloud_.Queue("cbs", "DescribeDisks", Disk("ATTACHED", "ins-1"));
  }
  // Lists the action names in the order the calls arrived, so a test can compare the whole
  // sequence and notice an extra, missing or misplaced call.
  std::vector<std::string> Actions() const {
    std::vector<std::string> actions;
    for (const auto& call : cloud_.Calls()) actions.push_back(call.action);
    return actions;
  }
};

TEST_F(StorageBlackBoxTest, CreateBuysWaitsAttachesAndWaits) {
  ScriptPurchaseAndAttach();
  // The period "0x10" is read as hexadecimal and must go out as 16. The api_secret value is looked
  // for in the log at the end and must not be there.
  const OJson reply = Run("storage", "create",
                          {CreateInput({{"disk_name", "data"},
                                        {"disk_charge_type", "PREPAID"},
                                        {"disk_charge_period", "0x10"},
                                        {"api_secret", "SecretID=x;SecretKey=leakme"}})});
  EXPECT_EQ(reply.dump(), R"({"resultCode":"0","resultMessage":"success","results":{"outputs":[)"
                          R"({"callbackParameter":"cb","errorCode":"0","errorMessage":"","guid":"g-disk","id":"disk-1"}]}})");
  // Bodies are compared as text, so the order of the keys counts too. Size and period arrive as
  // strings and leave as numbers, and the zone comes from AvailableZone in the provider
  // parameters.
  EXPECT_EQ(cloud_.BodiesOf("cbs", "CreateDisks"),
            std::vector<std::string>{R"({"DiskName":"data","DiskType":"CLOUD_PREMIUM","DiskSize":50,)"
                                     R"("DiskChargeType":"PREPAID","DiskChargePrepaid":{"Period":16,)"
                                     R"("RenewFlag":"NOTIFY_AND_AUTO_RENEW"},"Placement":{"Zone":"ap-guangzhou-3"}})"});
  EXPECT_EQ(cloud_.BodiesOf("cbs", "AttachDisks"),
            std::vector<std::string>{R"({"DiskIds":["disk-1"],"InstanceId":"ins-1","DeleteWithInstance":true})"});
  // In order: the purchase, two polls of the purchase wait (CREATING, UNATTACHED), attach's own
  // lookup, the attachment, and two polls of the attach wait (ATTACHING, ATTACHED).
  EXPECT_EQ(Actions(), (std::vector<std::string>{"CreateDisks", "DescribeDisks", "DescribeDisks", "DescribeDisks",
                                                 "AttachDisks", "DescribeDisks", "DescribeDisks"}));
  // The first poll must ask for the id that CreateDisks returned, as the input named none.
  EXPECT_EQ(cloud_.BodiesOf("cbs", "DescribeDisks")[0], R"({"DiskIds":["disk-1"]})");
  for (const auto& call : cloud_.Calls()) EXPECT_EQ(call.rejected, "") << call.action;
  // The log must show the bought id and the listing of the storages, but neither the secret given
  // in the record nor the one in the provider parameters.
  const std::string log = service_->ReadLog();
  EXPECT_NE(log.find("create disk response: diskId=disk-1"), std::string::npos);
  EXPECT_NE(log.find("all storages = "), std::string::npos);
  EXPECT_EQ(log.find("leakme"), std::string::npos);
  EXPECT_EQ(log.find(CloudStandIn::kSecretKey), std::string::npos);
}

// Numbers are read with their base prefix: "012" is octal, 1*8 + 2 = 10. A size too large for 64
// bits is cut to 9223372036854775807, and "-1" becomes 18446744073709551615, which is 2^64 - 1.
// The period is parsed only for PREPAID, so "abc" does no harm with "postpaid". A missing zone is
// sent empty, while one that is given but empty is refused.
TEST_F(StorageBlackBoxTest, CreateSendsSizesPeriodsAndZoneAsChecked) {
  struct Case {
    std::string name;
    // Merged over CreateInput, so everything a row leaves out keeps its valid default.
    OJson fields;
    std::string sent;  // the CreateDisks body after DiskType, or "" when nothing is bought
    std::string error;
  } cases[] = {
      {"octal period", {{"disk_charge_type", "PREPAID"}, {"disk_charge_period", "012"}},
       R"("DiskSize":50,"DiskChargeType":"PREPAID","DiskChargePrepaid":{"Period":10,"RenewFlag":"NOTIFY_AND_AUTO_RENEW"},"Placement":{"Zone":"ap-guangzhou-3"}})",
       ""},
      {"period 0 passes", {{"disk_charge_type", "PREPAID"}, {"disk_charge_period", "0"}},
       R"("DiskSize":50,"DiskChargeType":"PREPAID","DiskChargePrepaid":{"Period":0,"RenewFlag":"NOTIFY_AND_AUTO_RENEW"},"Placement":{"Zone":"ap-guangzhou-3"}})",
       ""},
      {"period of letters", {{"disk_charge_type", "PREPAID"}, {"disk_charge_period", "abc"}}, "",
       R"(wrong DiskChargePeriod string. parsing "abc": invalid syntax)"},
      {"signed period", {{"disk_charge_type", "PREPAID"}, {"disk_charge_period", "+1"}}, "",
       R"(wrong DiskChargePeriod string. parsing "+1": invalid syntax)"},
      {"period ignored when not prepaid", {{"disk_charge_type", "postpaid"}, {"disk_charge_period", "abc"}},
       R"("DiskSize":50,"DiskChargeType":"postpaid","Placement":{"Zone":"ap-guangzhou-3"}})", ""},
      {"size of letters", {{"disk_size", "ten"}}, "", R"(wrong DiskSize string. parsing "ten": invalid syntax)"},
      {"size beyond 64 bits", {{"disk_size", "99999999999999999999"}},
       R"("DiskSize":9223372036854775807,"DiskChargeType":"POSTPAID_BY_HOUR","Placement":{"Zone":"ap-guangzhou-3"}})",
       ""},
      {"negative size wraps", {{"disk_size", "-1"}},
       R"("DiskSize":18446744073709551615,"DiskChargeType":"POSTPAID_BY_HOUR","Placement":{"Zone":"ap-guangzhou-3"}})",
       ""},
      {"no zone", {{"provider_params", CloudStandIn::ProviderParams()}},
       R"("DiskSize":50,"DiskChargeType":"POSTPAID_BY_HOUR","Placement":{"Zone":""}})", ""},
      {"empty zone", {{"provider_params", CloudStandIn::ProviderParams() + ";AvailableZone="}}, "",
       "wrong AvailableZone value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each row with no recorded calls. Answers that a refused row left in the queue must
    // not reach the next one.
    cloud_.Reset();
    ScriptPurchaseAndAttach();
    const OJson out = RunOne("storage", "create", CreateInput(c.fields));
    // The fallback "?" matches no expected text, so a reply without errorMessage fails here
    // instead of passing as a success.
    EXPECT_EQ(out.value("errorMessage", "?"), c.error);
    if (c.sent.empty()) {
      // A refused value must stop the record before the purchase, even though the answers for a
      // whole create are waiting in the queue.
      EXPECT_TRUE(cloud_.Calls().empty());
      EXPECT_FALSE(out.contains("id"));
    } else {
      // Every row keeps the default disk type, so the common start of the body is added here and
      // the rows hold only the rest.
      EXPECT_EQ(cloud_.BodiesOf("cbs", "CreateDisks"), std::vector<std::string>{R"({"DiskType":"CLOUD_PREMIUM",)" + c.sent});
    }
  }
}

// The reuse lookup only decides whether to buy. Attach then looks the disk up again and acts on
// what it finds: done if it is on the wanted machine, an error if it is on another, AttachDisks if
// it is on none.
TEST_F(StorageBlackBoxTest, CreateReusesTheDiskNamedById) {
  struct Case {
    std::string name;
    // The unattached row has a third answer, which the attach wait takes after AttachDisks.
    std::vector<CloudAnswer> lookups;  // the reuse lookup, then attach's lookup
    std::vector<std::string> actions;
    std::string error;
  } cases[] = {
      {"attached to the machine: nothing changes",
       {Disk("ATTACHED", "ins-1"), Disk("ATTACHED", "ins-1")},
       {"DescribeDisks", "DescribeDisks"},
       ""},
      {"attached elsewhere",
       {Disk("ATTACHED", "ins-9"), Disk("ATTACHED", "ins-9")},
       {"DescribeDisks", "DescribeDisks"},
       "disk[disk-1] has been bound with instacne[ins-9]"},
      {"unattached: attached, nothing bought",
       {Disk("UNATTACHED"), Disk("UNATTACHED"), Disk("ATTACHED", "ins-1")},
       {"DescribeDisks", "DescribeDisks", "AttachDisks", "DescribeDisks"},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    for (const auto& answer : c.lookups) cloud_.Queue("cbs", "DescribeDisks", answer);
    // Set for every row, also for the two that must not attach. There the comparison of the
    // actions shows that the call was not made.
    cloud_.SetDefault("cbs", "AttachDisks", CloudAnswer::Ok());
    const OJson out = RunOne("storage", "create", CreateInput({{"id", "disk-1"}}));
    EXPECT_EQ(out.value("errorMessage", "?"), c.error);
    // The id is in the output in every row, including the one that fails because the disk is bound
    // to ins-9.
    EXPECT_EQ(out["id"], "disk-1");
    EXPECT_EQ(Actions(), c.actions);
  }

  // An id the cloud does not list buys a new disk.
  cloud_.Reset();
  // Must be queued before the purchase script: it answers the reuse lookup for disk-gone, and the
  // answers after it serve the purchase wait and the attachment.
  cloud_.Queue("cbs", "DescribeDisks", NoDisk());
  ScriptPurchaseAndAttach();
  const OJson out = RunOne("storage", "create", CreateInput({{"id", "disk-gone"}}));
  EXPECT_EQ(out["errorCode"], "0") << out.dump();
  // The output names the newly bought disk, not the id that was asked for.
  EXPECT_EQ(out["id"], "disk-1");
  EXPECT_EQ(cloud_.BodiesOf("cbs", "DescribeDisks")[0], R"({"DiskIds":["disk-gone"]})");
  EXPECT_EQ(cloud_.BodiesOf("cbs", "CreateDisks").size(), 1u);
}

// Once bought, the disk's id is in the output whatever fails afterwards, so
// the platform can remove it.
TEST_F(StorageBlackBoxTest, CreateFailuresKeepTheBoughtId) {
  struct Case {
    std::string name;
    // Sets up the cloud for one failure. It runs after Reset, so a script has to supply every
    // answer its path needs.
    std::function<void(CloudStandIn&)> script;
    std::string error;
    // True when the failure comes after CreateDisks has returned an id, so the output must carry
    // disk-1.
    bool id;
  } cases[] = {
      {"purchase refused",
       [](CloudStandIn& c) { c.Queue("cbs", "CreateDisks", CloudAnswer::Fail("InvalidParameter", "bad")); },
       "create storage in cloud meet err = [TencentCloudSDKError] Code=InvalidParameter, Message=bad, RequestId=req-0000-00000001",
       false},
      {"nothing bought", [](CloudStandIn& c) { c.Queue("cbs", "CreateDisks", CloudAnswer::Ok()); },
       "no storage is created", false},
      {"purchase wait times out",
       [](CloudStandIn& c) {
         c.Queue("cbs", "CreateDisks", CloudAnswer::Ok({{"DiskIdSet", {"disk-1"}}}));
         // As a default this answer never runs out, so the disk stays in CREATING until the wait
         // gives up.
         c.SetDefault("cbs", "DescribeDisks", Disk("CREATING"));
       },
       "waiting disk[disk-1] to be UNATTACHED is timeout", true},
      {"attach refused",
       [](CloudStandIn& c) {
         c.Queue("cbs", "CreateDisks", CloudAnswer::Ok({{"DiskIdSet", {"disk-1"}}}));
         // Serves both the purchase wait, which ends at its first query, and attach's lookup. With
         // CreateDisks these are three requests, so the refused AttachDisks is the fourth, hence
         // the 00000004 in the expected text.
         c.SetDefault("cbs", "DescribeDisks", Disk("UNATTACHED"));
         c.Queue("cbs", "AttachDisks", CloudAnswer::Fail("ResourceBusy", "busy"));
       },
       "[TencentCloudSDKError] Code=ResourceBusy, Message=busy, RequestId=req-0000-00000004", true},
      {"disk gone before attach",
       [](CloudStandIn& c) {
         c.Queue("cbs", "CreateDisks", CloudAnswer::Ok({{"DiskIdSet", {"disk-1"}}}));
         // The first answer ends the purchase wait. The second goes to attach's lookup, which then
         // finds no disk and must fail before AttachDisks.
         c.Queue("cbs", "DescribeDisks", Disk("UNATTACHED"));
         c.Queue("cbs", "DescribeDisks", NoDisk());
       },
       "queryStorageInfo meet error=disk not found", true},
      {"attach wait times out",
       [](CloudStandIn& c) {
         c.Queue("cbs", "CreateDisks", CloudAnswer::Ok({{"DiskIdSet", {"disk-1"}}}));
         // UNATTACHED is what the purchase wait needs and what the attach wait cannot accept, so
         // the first ends at once and the second runs until its limit although AttachDisks
         // succeeded.
         c.SetDefault("cbs", "DescribeDisks", Disk("UNATTACHED"));
         c.SetDefault("cbs", "AttachDisks", CloudAnswer::Ok());
       },
       "waiting disk[disk-1] to be ATTACHED is timeout", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    c.script(cloud_);
    // The second record fails its guid check without a cloud call, so it changes neither the
    // request numbers nor the count of lookups at the end.
    const OJson reply = Run("storage", "create", {CreateInput({}), CreateInput({{"guid", ""}})});
    ASSERT_EQ(reply["results"]["outputs"].size(), 2u) << reply.dump();
    const OJson out = reply["results"]["outputs"][0];
    EXPECT_EQ(out["errorCode"], "1");
    EXPECT_EQ(out.value("errorMessage", "?"), c.error);
    // A missing id reads as empty here, which is what the rows without a purchase expect.
    EXPECT_EQ(out.value("id", ""), c.id ? "disk-1" : "");
    EXPECT_FALSE(out.contains("request_id"));
    // The next record still runs; the last failure is the request's.
    EXPECT_EQ(reply["results"]["outputs"][1]["errorMessage"], "Guid is empty");
    EXPECT_EQ(reply["resultMessage"], "Guid is empty");
  }
  // The last case: the purchase wait's one query, attach's lookup, and the
  // 60 queries of the attach wait.
  EXPECT_EQ(cloud_.BodiesOf("cbs", "DescribeDisks").size(), static_cast<size_t>(2 + 60));
}

// Where a row spoils two fields, the message shows which is checked first: with disk_type and
// disk_size both empty it is "DiskType is empty". With empty provider parameters, api_secret and
// location are needed instead, and the message names the one that is missing.
TEST_F(StorageBlackBoxTest, ChecksInOrderBeforeAnyCall) {
  struct Case {
    std::string action;
    OJson fields;
    std::string error;
  } cases[] = {
      {"create", {{"guid", ""}, {"provider_params", ""}}, "Guid is empty"},
      {"create", {{"provider_params", ""}, {"location", "Region=x"}}, "APISecret is empty"},
      {"create", {{"provider_params", ""}, {"api_secret", "SecretID=x"}, {"disk_type", ""}}, "Location is empty"},
      {"create", {{"disk_type", ""}, {"disk_size", ""}}, "DiskType is empty"},
      {"create", {{"disk_size", ""}, {"disk_charge_type", ""}}, "DiskSize is empty"},
      {"create", {{"disk_charge_type", ""}, {"instance_id", ""}}, "DiskChargeType is empty"},
      {"create", {{"instance_id", ""}}, "InstanceId is empty"},
      {"terminate", {{"guid", ""}, {"id", ""}}, "Guid is empty"},
      {"terminate", {{"provider_params", ""}, {"location", "Region=x"}}, "APISecret is empty"},
      {"terminate", {{"provider_params", ""}, {"api_secret", "SecretID=x"}}, "Location is empty"},
      {"terminate", {{"id", ""}}, "Id is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action + " " + c.fields.dump());
    // Each action needs its own base record, otherwise a row would fail on a field it does not
    // mention.
    const OJson input = c.action == "create" ? CreateInput(c.fields) : TerminateInput(c.fields);
    const OJson out = RunOne("storage", c.action, input);
    EXPECT_EQ(out.value("errorMessage", "?"), c.error);
    EXPECT_EQ(out["errorCode"], "1");
  }
  // The loop never calls Reset, so this one check covers all rows: none of them reached the cloud.
  EXPECT_TRUE(cloud_.Calls().empty());

  // location;api_secret replaces given provider parameters.
  cloud_.Queue("cbs", "DescribeDisks", NoDisk());
  // The provider parameters name another region and other credentials, so the call can only show
  // ap-shanghai if location and api_secret took their place. An unlisted disk ends terminate after
  // its lookup, which gives exactly one call to inspect.
  const OJson out = RunOne("storage", "terminate",
                           TerminateInput({{"provider_params", "Region=elsewhere;SecretID=no;SecretKey=no"},
                                           {"location", "Region=ap-shanghai"},
                                           {"api_secret", std::string("SecretID=") + CloudStandIn::kSecretId +
                                                              ";SecretKey=" + CloudStandIn::kSecretKey}}));
  EXPECT_EQ(out["errorCode"], "0") << out.dump();
  // An assertion that stops the test, because the next line reads the first call.
  ASSERT_EQ(cloud_.Calls().size(), 1u);
  EXPECT_EQ(cloud_.Calls()[0].region, "ap-shanghai");

  // An unknown action is reported in the message of the whole request, with the action's name in
  // it. No record is needed for that.
  const OJson reply = Run("storage", "resize", {});
  EXPECT_EQ(reply["resultMessage"], "storage plugin,action = resize not found");
}

// The first lookup picks the path: no disk is success, ATTACHED means detach and wait, and the
// other states tried here go straight to TerminateDisks. After that the wait ends only when the
// disk is no longer listed.
TEST_F(StorageBlackBoxTest, TerminateDetachesWhenAttachedAndWaitsUntilGone) {
  struct Case {
    std::string name;
    // In the attached row the five answers serve the first lookup, the detach wait (DETACHING,
    // UNATTACHED) and the removal wait (UNATTACHED, then not listed).
    std::vector<CloudAnswer> lookups;
    std::vector<std::string> actions;
    std::string error;
  } cases[] = {
      {"not listed: nothing to do", {NoDisk()}, {"DescribeDisks"}, ""},
      {"attached: detached first",
       {Disk("ATTACHED", "ins-1"), Disk("DETACHING", "ins-1"), Disk("UNATTACHED"), Disk("UNATTACHED"), NoDisk()},
       {"DescribeDisks", "DetachDisks", "DescribeDisks", "DescribeDisks", "TerminateDisks", "DescribeDisks",
        "DescribeDisks"},
       ""},
      {"unattached: removed at once",
       {Disk("UNATTACHED"), NoDisk()},
       {"DescribeDisks", "TerminateDisks", "DescribeDisks"},
       ""},
      {"another state: removed at once",
       {Disk("ATTACHING", "ins-1"), NoDisk()},
       {"DescribeDisks", "TerminateDisks", "DescribeDisks"},
       ""},
      {"lookup fails", {CloudAnswer::Fail("InternalError", "down")}, {"DescribeDisks"},
       "[TencentCloudSDKError] Code=InternalError, Message=down, RequestId=req-0000-00000001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    for (const auto& answer : c.lookups) cloud_.Queue("cbs", "DescribeDisks", answer);
    cloud_.SetDefault("cbs", "DetachDisks", CloudAnswer::Ok());
    cloud_.SetDefault("cbs", "TerminateDisks", CloudAnswer::Ok());
    const OJson out = RunOne("storage", "terminate", TerminateInput({}));
    EXPECT_EQ(out.value("errorMessage", "?"), c.error);
    // The output repeats the id in every row, also when the lookup fails.
    EXPECT_EQ(out["id"], "disk-1");
    EXPECT_EQ(Actions(), c.actions);
    // Tells the rows that remove a disk from those that stop at the lookup: the former make three
    // or seven calls, the latter one.
    if (c.actions.size() > 2) {
      EXPECT_EQ(cloud_.BodiesOf("cbs", "TerminateDisks"), std::vector<std::string>{R"({"DiskIds":["disk-1"]})"});
    }
  }

  // Failures of the two changes, with their texts.
  cloud_.Reset();
  // A refused detachment must end the record with its own prefix and the disk's id in the message.
  // The lookup was request 1, so the refusal carries number 2.
  cloud_.Queue("cbs", "DescribeDisks", Disk("ATTACHED", "ins-1"));
  cloud_.Queue("cbs", "DetachDisks", CloudAnswer::Fail("ResourceBusy", "busy"));
  EXPECT_EQ(RunOne("storage", "terminate", TerminateInput({}))["errorMessage"],
            "detach storage(id = disk-1) in cloud meet error = [TencentCloudSDKError] Code=ResourceBusy, "
            "Message=busy, RequestId=req-0000-00000002");
  cloud_.Reset();
  cloud_.Queue("cbs", "DescribeDisks", Disk("UNATTACHED"));
  // Here the reply holds the bare cloud error, without a prefix. The words about the failed
  // removal are expected in the log only.
  cloud_.Queue("cbs", "TerminateDisks", CloudAnswer::Fail("ResourceBusy", "busy"));
  EXPECT_EQ(RunOne("storage", "terminate", TerminateInput({}))["errorMessage"],
            "[TencentCloudSDKError] Code=ResourceBusy, Message=busy, RequestId=req-0000-00000002");
  EXPECT_NE(service_->ReadLog().find("teminate disks meet error="), std::string::npos);
  cloud_.Reset();
  cloud_.Queue("cbs", "DescribeDisks", Disk("UNATTACHED"));
  cloud_.SetDefault("cbs", "TerminateDisks", CloudAnswer::Ok());
  // TerminateDisks is accepted but the disk stays listed in every later answer, so the wait must
  // end in its timeout and not report success.
  cloud_.SetDefault("cbs", "DescribeDisks", Disk("UNATTACHED"));
  EXPECT_EQ(RunOne("storage", "terminate", TerminateInput({}))["errorMessage"],
            "waiting disk[disk-1] to be gone is timeout");
}

}  // namespace
}  // namespace skarvel::testing
