// The "subnet" plugin through the real binary against the cloud stand-in:
// what each action sends, byte for byte, when create reuses and terminate
// skips, the checks in order, and the compound actions with a route table:
// what a failed create-with-routetable removes again, and what it keeps.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/cloud_blackbox.h"

namespace skarvel::testing {
namespace {

// The pair is appended as it stands, so it has to bring its own leading semicolon. That lets a
// test pass ";AvailableZone=" for a zone that is present but empty.
std::string ParamsWithZone(const std::string& zone_pair) { return CloudStandIn::ProviderParams() + zone_pair; }

class SubnetBlackBoxTest : public CloudBlackBoxTest {
 protected:
  // A record that passes the create checks, including a zone and a block with its prefix length.
  // Entries in fields replace these or add to them, such as id and route_table_id.
  static OJson Input(const OJson& fields) {
    return InputOf({{"provider_params", ParamsWithZone(";AvailableZone=ap-guangzhou-3")},
                    {"name", "web"},
                    {"cidr_block", "10.0.1.0/24"},
                    {"vpc_id", "vpc-1"}},
                   fields);
  }

  // Lists n subnets with a matching count: 0 means the subnet does not exist, 1 that it can be
  // reused or deleted, and 2 is the ambiguous answer that create refuses. They carry the same ids
  // whatever was asked for.
  static CloudAnswer Subnets(int n) {
    OJson set = OJson::array();
    for (int i = 0; i < n; ++i) set.push_back({{"SubnetId", "subnet-old"}, {"RouteTableId", "rtb-main"}});
    return CloudAnswer::Ok({{"TotalCount", n}, {"SubnetSet", set}});
  }
  // A route table that exists and that no subnet uses.
  static CloudAnswer FreeTable() {
    // The table is named rtb-x whichever id was asked for, so an output or a deletion that shows
    // another id took it from the input or from the creation. It has no AssociationSet, which is
    // what lets a deletion go ahead.
    return CloudAnswer::Ok({{"TotalCount", 1}, {"RouteTableSet", {{{"RouteTableId", "rtb-x"}}}}});
  }

  // Every call of the compound actions answers success unless a test queues otherwise.
  void CloudSucceeds() {
    // Both creations answer with a request id, although the output of the compound create must not
    // contain one.
    cloud_.SetDefault("vpc", "CreateSubnet",
                      CloudAnswer::Ok({{"Subnet", {{"SubnetId", "subnet-new"}}}, {"RequestId", "req-s"}}));
    // One subnet is found for any id, so a given id is reused on create and deleted on terminate.
    // A test for absence has to queue Subnets(0) first.
    cloud_.SetDefault("vpc", "DescribeSubnets", Subnets(1));
    cloud_.SetDefault("vpc", "DeleteSubnet", CloudAnswer::Ok());
    cloud_.SetDefault("vpc", "CreateRouteTable",
                      CloudAnswer::Ok({{"RouteTable", {{"RouteTableId", "rtb-new"}}}, {"RequestId", "req-t"}}));
    cloud_.SetDefault("vpc", "DescribeRouteTables", FreeTable());
    cloud_.SetDefault("vpc", "DeleteRouteTable", CloudAnswer::Ok());
    cloud_.SetDefault("vpc", "ReplaceRouteTableAssociation", CloudAnswer::Ok());
  }

  // Returns the bodies of one action in the order they were sent, or an empty list if it was never
  // called. Comparing the whole list therefore checks the number of calls as well.
  std::vector<std::string> Bodies(const std::string& action) const { return cloud_.BodiesOf("vpc", action); }
};

// What Input's defaults must produce, keys in this order. The plain create and the compound one
// are both held to it.
const char* const kCreateBody = R"({"VpcId":"vpc-1","SubnetName":"web","CidrBlock":"10.0.1.0/24","Zone":"ap-guangzhou-3"})";

TEST_F(SubnetBlackBoxTest, CreateSendsTheZoneOfTheProviderParameters) {
  cloud_.Queue("vpc", "CreateSubnet", CloudAnswer::Ok({{"Subnet", {{"SubnetId", "subnet-new"}}}, {"RequestId", "req-c"}}));
  const OJson reply = Run("subnet", "create", {Input({})});
  // The whole reply is compared as text, which fixes the order of the keys too. A new subnet
  // reports the cloud's request id and no route_table_id.
  EXPECT_EQ(reply.dump(),
            R"({"resultCode":"0","resultMessage":"success","results":{"outputs":[{"callbackParameter":"cb",)"
            R"("errorCode":"0","errorMessage":"","request_id":"req-c","guid":"g-1","id":"subnet-new"}]}})");
  EXPECT_EQ(Bodies("CreateSubnet"), std::vector<std::string>{kCreateBody});
  EXPECT_EQ(cloud_.Calls().size(), 1u);  // no lookup without an id

  // The records are logged, but the secret key from their provider parameters must not appear.
  const std::string log = service_->ReadLog();
  EXPECT_NE(log.find("all subnet = "), std::string::npos);
  EXPECT_EQ(log.find(CloudStandIn::kSecretKey), std::string::npos);
}

TEST_F(SubnetBlackBoxTest, AZoneGivenEmptyIsRefusedAndAMissingOneIsSentEmpty) {
  cloud_.SetDefault("vpc", "CreateSubnet", CloudAnswer::Ok({{"Subnet", {{"SubnetId", "subnet-new"}}}}));
  // The key is there without a value, which is an error of the record and must stop it before
  // CreateSubnet.
  const OJson refused = RunOne("subnet", "create", Input({{"provider_params", ParamsWithZone(";AvailableZone=")}}));
  EXPECT_EQ(refused["errorMessage"], "wrong AvailableZone value");
  // Has to be checked before the second record runs, since that one does make a call.
  EXPECT_TRUE(cloud_.Calls().empty());

  // Without the key there is nothing to refuse: the request goes out with an empty Zone and the
  // cloud decides.
  const OJson sent = RunOne("subnet", "create", Input({{"provider_params", CloudStandIn::ProviderParams()}}));
  EXPECT_EQ(sent["errorCode"], "0");
  EXPECT_EQ(Bodies("CreateSubnet"),
            std::vector<std::string>{R"({"VpcId":"vpc-1","SubnetName":"web","CidrBlock":"10.0.1.0/24","Zone":""})"});
}

// A given id is looked up first and only a clear answer of no subnet leads to a creation. One
// match is reused, while several matches or a failed lookup end the record without a new subnet
// and without an id in the output.
TEST_F(SubnetBlackBoxTest, CreateWithAnIdReusesAnExistingSubnetOnly) {
  struct Case {
    std::string name;
    // The cloud's answer to the lookup by id, which every row makes exactly once.
    CloudAnswer lookup;
    std::string output;
  } cases[] = {
      // Reused: the subnet's own route table, no request id.
      {"one subnet: reused", Subnets(1),
       R"({"callbackParameter":"cb","errorCode":"0","errorMessage":"","guid":"g-1","id":"subnet-old",)"
       R"("route_table_id":"rtb-main"})"},
      {"no subnet: a new one", Subnets(0),
       R"({"callbackParameter":"cb","errorCode":"0","errorMessage":"","request_id":"req-c","guid":"g-1",)"
       R"("id":"subnet-new"})"},
      {"two subnets", Subnets(2),
       R"({"callbackParameter":"cb","errorCode":"1","errorMessage":"query subnet id=subnet-old info find more )"
       R"(than 1","guid":"g-1"})"},
      // A failed lookup is never taken as absence, "ResourceNotFound" included.
      {"lookup fails", CloudAnswer::Fail("ResourceNotFound", "no"),
       R"({"callbackParameter":"cb","errorCode":"1","errorMessage":"[TencentCloudSDKError] Code=ResourceNotFound, )"
       R"(Message=no, RequestId=req-0000-00000001","guid":"g-1"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    cloud_.Queue("vpc", "DescribeSubnets", c.lookup);
    // Queued for every row, so a creation that should not happen would succeed and show up in the
    // count below. Reset drops it when it was not used.
    cloud_.Queue("vpc", "CreateSubnet",
                 CloudAnswer::Ok({{"Subnet", {{"SubnetId", "subnet-new"}}}, {"RequestId", "req-c"}}));
    const OJson out = RunOne("subnet", "create", Input({{"id", "subnet-old"}}));
    EXPECT_EQ(out.dump(), c.output);
    EXPECT_EQ(Bodies("DescribeSubnets"), std::vector<std::string>{R"({"SubnetIds":["subnet-old"]})"});
    // Only the row that creates a subnet has a request_id in its output, so the key tells whether
    // one CreateSubnet or none is expected.
    EXPECT_EQ(Bodies("CreateSubnet").size(), out.contains("request_id") ? 1u : 0u);
  }
}

TEST_F(SubnetBlackBoxTest, CreateFailsWithTheCloudErrorInItsOwnMessage) {
  // The creation is the only call, so its failure carries request number 1. The plugin puts its
  // own words in front of the cloud's text.
  cloud_.Queue("vpc", "CreateSubnet", CloudAnswer::Fail("InvalidParameterValue.SubnetConflict", "overlaps"));
  const OJson out = RunOne("subnet", "create", Input({}));
  EXPECT_EQ(out["errorMessage"], "failed to CreateSubnet, error=[TencentCloudSDKError] "
                                 "Code=InvalidParameterValue.SubnetConflict, Message=overlaps, RequestId=req-0000-00000001");
  // Nothing was made, so the key is left out altogether and not sent empty.
  EXPECT_FALSE(out.contains("id"));
}

// The checks of every action, in order, each before any cloud call.
TEST_F(SubnetBlackBoxTest, ChecksInOrderBeforeAnyCall) {
  struct Case {
    // Both create actions must give the same message for the same record, so those rows run once
    // for each.
    std::vector<std::string> actions;
    OJson input;
    std::string message;
  } cases[] = {
      {{"create", "create-with-routetable"}, Input({{"vpc_id", ""}, {"name", ""}, {"cidr_block", "x"}}),
       "subnetCreateAtion input vpc_id is empty"},
      {{"create", "create-with-routetable"}, Input({{"name", ""}, {"cidr_block", "x"}}),
       "subnetCreateAtion input name is empty"},
      {{"create", "create-with-routetable"}, Input({{"cidr_block", "10.0.1.0"}}),
       "subnetCreateAtion invalid cidr_block [10.0.1.0]"},
      {{"terminate"}, Input({}), "subnet id is empty"},
      {{"terminate-with-routetable"}, Input({{"route_table_id", "rtb-1"}}),
       "TerminateSubnetWithRouteTableAction param Id is empty"},
      {{"terminate-with-routetable"}, Input({{"id", "subnet-1"}}),
       "TerminateSubnetWithRouteTableAction param RouteTableId is empty"},
  };
  for (const auto& c : cases) {
    for (const auto& action : c.actions) {
      SCOPED_TRACE(action + ": " + c.message);
      const OJson reply = Run("subnet", action, {c.input});
      // With a single record its failure is also the message of the whole request, while the error
      // code is read from the record's own output.
      EXPECT_EQ(reply["resultMessage"], c.message);
      EXPECT_EQ(reply["results"]["outputs"][0]["errorCode"], "1");
    }
  }
  // No Reset happens in the loops, so this covers every action and row together.
  EXPECT_TRUE(cloud_.Calls().empty());
}

// Terminate looks the subnet up before deleting it. A subnet that is already gone counts as
// success, so repeating a terminate does no harm, but a lookup that fails is an error and must not
// lead to a deletion.
TEST_F(SubnetBlackBoxTest, TerminateDeletesAnExistingSubnetOnly) {
  // The common beginning of all expected outputs, up to the error code.
  const std::string start = R"({"callbackParameter":"cb","errorCode":)";
  struct Case {
    std::string name;
    CloudAnswer lookup;
    // Plays two parts: the cloud's answer to DeleteSubnet, and whether that call is expected at
    // all. Without a value the call must not be made.
    std::optional<CloudAnswer> deletion;
    // The row for a subnet already gone has no deletion to take a request id from, and the output
    // must hold kLegacyRequestId in its place.
    std::string output;
  } cases[] = {
      {"found", Subnets(1), CloudAnswer::Ok({{"RequestId", "req-d"}}),
       start + R"("0","errorMessage":"","request_id":"req-d","guid":"g-1","id":"subnet-old"})"},
      {"already gone", Subnets(0), std::nullopt,
       start + R"("0","errorMessage":"","request_id":")" + kLegacyRequestId + R"(","guid":"g-1","id":"subnet-old"})"},
      // A failed lookup leaves request_id and id out.
      {"lookup fails", CloudAnswer::Fail("InternalError", "down"), std::nullopt,
       start + R"("1","errorMessage":"[TencentCloudSDKError] Code=InternalError, Message=down, )"
               R"(RequestId=req-0000-00000001","guid":"g-1"})"},
      {"deletion fails", Subnets(1), CloudAnswer::Fail("ResourceInUse", "machines left"),
       start + R"("1","errorMessage":"Failed to DeleteSubnet(subnetId=subnet-old), error=[TencentCloudSDKError] )"
               R"(Code=ResourceInUse, Message=machines left, RequestId=req-0000-00000002","guid":"g-1"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    cloud_.Queue("vpc", "DescribeSubnets", c.lookup);
    if (c.deletion) cloud_.Queue("vpc", "DeleteSubnet", *c.deletion);
    const OJson out = RunOne("subnet", "terminate", Input({{"id", "subnet-old"}}));
    EXPECT_EQ(out.dump(), c.output);
    // A deletion that fails was still sent, so that row expects the body as well.
    EXPECT_EQ(Bodies("DeleteSubnet"),
              c.deletion ? std::vector<std::string>{R"({"SubnetId":"subnet-old"})"} : std::vector<std::string>{});
  }
}

TEST_F(SubnetBlackBoxTest, CreateWithRouteTableMakesBothAndAssociatesThem) {
  CloudSucceeds();
  const OJson reply = Run("subnet", "create-with-routetable", {Input({})});
  // Neither of the two request ids from the creations, req-s and req-t, may show in the output.
  EXPECT_EQ(reply.dump(),
            R"({"resultCode":"0","resultMessage":"success","results":{"outputs":[{"callbackParameter":"cb",)"
            R"("errorCode":"0","errorMessage":"","guid":"g-1","id":"subnet-new","route_table_id":"rtb-new"}]}})");
  EXPECT_EQ(Bodies("CreateSubnet"), std::vector<std::string>{kCreateBody});
  // The table's name is derived from the subnet's: "web" gives "subnet-web".
  EXPECT_EQ(Bodies("CreateRouteTable"),
            std::vector<std::string>{R"({"VpcId":"vpc-1","RouteTableName":"subnet-web"})"});
  EXPECT_EQ(Bodies("ReplaceRouteTableAssociation"),
            std::vector<std::string>{R"({"SubnetId":"subnet-new","RouteTableId":"rtb-new"})"});
  // Two creations and the association, and nothing else: without ids in the input there is nothing
  // to look up.
  EXPECT_EQ(cloud_.Calls().size(), 3u);
}

TEST_F(SubnetBlackBoxTest, CreateWithRouteTableReusesBothWhenTheyExist) {
  CloudSucceeds();
  const OJson out = RunOne("subnet", "create-with-routetable",
                           Input({{"id", "subnet-old"}, {"route_table_id", "rtb-old"}}));
  // The table's id is the one from the input. The lookups answered with rtb-main and rtb-x, and
  // neither may replace it.
  EXPECT_EQ(out.dump(), R"({"callbackParameter":"cb","errorCode":"0","errorMessage":"","guid":"g-1",)"
                        R"("id":"subnet-old","route_table_id":"rtb-old"})");
  EXPECT_TRUE(Bodies("CreateSubnet").empty());
  EXPECT_TRUE(Bodies("CreateRouteTable").empty());
  // The association is sent even when both parts existed before, as reuse alone does not tell that
  // they belong together.
  EXPECT_EQ(Bodies("ReplaceRouteTableAssociation"),
            std::vector<std::string>{R"({"SubnetId":"subnet-old","RouteTableId":"rtb-old"})"});
}

// A failure at each step, with the subnet and the route table each made by
// the call or reused by id: the rollback deletes what the call made, subnet
// first, and never what it reused; the output keeps the ids it held and the
// failing step's error.
TEST_F(SubnetBlackBoxTest, CreateWithRouteTableRollsBackOnlyWhatItMade) {
  // The values follow the order in which the steps run. The checks below rely on it, as step >=
  // kTable means the subnet step was passed, and the values also index step_names.
  enum Step { kChecks, kSubnet, kTable, kAssociation };
  const char* const step_names[] = {"checks", "subnet step", "route table step", "association"};
  for (const bool subnet_reused : {false, true}) {
    for (const bool table_reused : {false, true}) {
      for (const Step step : {kChecks, kSubnet, kTable, kAssociation}) {
        SCOPED_TRACE(std::string(step_names[step]) + (subnet_reused ? ", subnet reused" : ", subnet made") +
                     (table_reused ? ", table reused" : ", table made"));
        cloud_.Reset();
        // Each failure below is queued once on top of these defaults, so the calls of the rollback
        // succeed.
        CloudSucceeds();
        const CloudAnswer failure = CloudAnswer::Fail("InternalError", "step failed");
        // A step begins with a different call depending on reuse: a lookup for a given id, a
        // creation otherwise. The failure must be queued for the one that is really made.
        if (step == kSubnet) cloud_.Queue("vpc", subnet_reused ? "DescribeSubnets" : "CreateSubnet", failure);
        if (step == kTable) cloud_.Queue("vpc", table_reused ? "DescribeRouteTables" : "CreateRouteTable", failure);
        if (step == kAssociation) cloud_.Queue("vpc", "ReplaceRouteTableAssociation", failure);

        OJson input = Input({});
        if (subnet_reused) input["id"] = "subnet-old";
        if (table_reused) input["route_table_id"] = "rtb-old";
        // A prefix length of 33 is beyond the 32 bits of an IPv4 address, so the record fails
        // before the first step.
        if (step == kChecks) input["cidr_block"] = "10.0.1.0/33";
        const OJson out = RunOne("subnet", "create-with-routetable", input);

        EXPECT_EQ(out["errorCode"], "1");
        const std::string message = out["errorMessage"];
        // The message must be that of the step that failed, not something from the rollback after
        // it.
        EXPECT_NE(message.find(step == kChecks ? "subnetCreateAtion invalid cidr_block" : "step failed"),
                  std::string::npos)
            << message;
        const std::string subnet_id = subnet_reused ? "subnet-old" : "subnet-new";
        const std::string table_id = table_reused ? "rtb-old" : "rtb-new";
        // An id appears once its step has succeeded and stays even if the rollback deletes the
        // resource: with both made and the association refused, the output names subnet-new and
        // rtb-new although both are gone.
        EXPECT_EQ(out.value("id", ""), step >= kTable ? subnet_id : "");
        EXPECT_EQ(out.value("route_table_id", ""), step == kAssociation ? table_id : "");
        EXPECT_FALSE(out.contains("request_id"));

        // A resource is deleted only if this call made it and a later step failed. With a reused
        // subnet, a new table and a refused association, only rtb-new goes. If the route table
        // step itself fails there is no table to delete, only a new subnet.
        const bool delete_subnet = !subnet_reused && step >= kTable;
        const bool delete_table = !table_reused && step == kAssociation;
        EXPECT_EQ(Bodies("DeleteSubnet"), delete_subnet ? std::vector<std::string>{R"({"SubnetId":"subnet-new"})"}
                                                        : std::vector<std::string>{});
        EXPECT_EQ(Bodies("DeleteRouteTable"),
                  delete_table ? std::vector<std::string>{R"({"RouteTableId":"rtb-new"})"} : std::vector<std::string>{});
        if (delete_subnet && delete_table) {
          const auto calls = cloud_.Calls();
          // Finds the first call of an action. The iterators can be compared by position, so the
          // smaller one is the earlier call.
          const auto at = [&](const std::string& action) {
            return std::find_if(calls.begin(), calls.end(), [&](const CloudCall& call) { return call.action == action; });
          };
          EXPECT_LT(at("DeleteSubnet"), at("DeleteRouteTable"));
        }
        if (step == kChecks) {
          // Covers the rollback too: after a failed check there is nothing to undo.
          EXPECT_TRUE(cloud_.Calls().empty());
        }
      }
    }
  }
}

// When the undoing fails as well, the caller must still get the association's error and both ids,
// as the resources still exist. The rollback's own failures go to the log, and the failed subnet
// deletion does not keep it from trying the table.
TEST_F(SubnetBlackBoxTest, AFailedRollbackIsLoggedAndChangesNothing) {
  CloudSucceeds();
  cloud_.Queue("vpc", "ReplaceRouteTableAssociation", CloudAnswer::Fail("InternalError", "association failed"));
  cloud_.Queue("vpc", "DeleteSubnet", CloudAnswer::Fail("InternalError", "subnet stays"));
  // The new table is still used by the subnet that stayed.
  cloud_.Queue("vpc", "DescribeRouteTables",
               CloudAnswer::Ok({{"TotalCount", 1},
                                {"RouteTableSet", {{{"RouteTableId", "rtb-new"},
                                                    {"AssociationSet", {{{"SubnetId", "subnet-new"}}}}}}}}));
  const OJson out = RunOne("subnet", "create-with-routetable", Input({}));
  // The association is the third call but its error has number 1, because the two creations
  // answered with request ids of their own.
  EXPECT_EQ(out.dump(), R"({"callbackParameter":"cb","errorCode":"1","errorMessage":"[TencentCloudSDKError] )"
                        R"(Code=InternalError, Message=association failed, RequestId=req-0000-00000001",)"
                        R"("guid":"g-1","id":"subnet-new","route_table_id":"rtb-new"})");
  EXPECT_TRUE(Bodies("DeleteRouteTable").empty());
  const std::string log = service_->ReadLog();
  for (const char* line : {"rollback failed to delete subnet[subnet-new], error=Failed to DeleteSubnet("
                           "subnetId=subnet-new), error=[TencentCloudSDKError] Code=InternalError, Message=subnet stays",
                           "rollback failed to delete route table[rtb-new], error=routetable still associated with "
                           "1 subnet"}) {
    const auto at = log.find(line);
    ASSERT_NE(at, std::string::npos) << line;
    // Cuts out the part of the log line in front of the message to check its level. On the first
    // line rfind finds no newline, and adding 1 to npos gives 0, the start of the log.
    const auto line_start = log.rfind('\n', at);
    EXPECT_NE(log.substr(line_start + 1, at - line_start).find("level=error"), std::string::npos);
  }
}

// The table comes second because a table that a subnet still uses cannot be deleted. Parts that
// are already gone are skipped and count as success.
TEST_F(SubnetBlackBoxTest, TerminateWithRouteTableDeletesTheSubnetThenTheTable) {
  struct Case {
    std::string name;
    // Answers queued on top of CloudSucceeds, as pairs of action and answer. An action that is not
    // named keeps its successful default.
    std::vector<std::pair<std::string, CloudAnswer>> script;
    std::string error;  // empty: success
    // How many DeleteRouteTable calls are expected. A deletion that is tried and refused counts as
    // one.
    size_t table_deletions;
  } cases[] = {
      {"both deleted", {}, "", 1},
      {"both gone already",
       {{"DescribeSubnets", Subnets(0)}, {"DescribeRouteTables", CloudAnswer::Ok({{"TotalCount", 0}})}}, "", 0},
      // The table's deletion is still tried, and the subnet's error reported.
      {"subnet deletion fails",
       {{"DeleteSubnet", CloudAnswer::Fail("ResourceInUse", "busy")},
        {"DeleteRouteTable", CloudAnswer::Fail("InternalError", "table too")}},
       "Failed to DeleteSubnet(subnetId=subnet-1), error=[TencentCloudSDKError] Code=ResourceInUse", 1},
      {"table deletion fails", {{"DeleteRouteTable", CloudAnswer::Fail("InternalError", "table")}},
       "Failed to DeleteRouteTable(routeTableId=rtb-1), error=[TencentCloudSDKError] Code=InternalError", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    CloudSucceeds();
    for (const auto& [action, answer] : c.script) cloud_.Queue("vpc", action, answer);
    const OJson out =
        RunOne("subnet", "terminate-with-routetable", Input({{"id", "subnet-1"}, {"route_table_id", "rtb-1"}}));
    EXPECT_EQ(out["errorCode"], c.error.empty() ? "0" : "1");
    // Compares only the beginning of the message, since the expected texts stop before the cloud's
    // Message and RequestId. The error code above tells success from failure.
    EXPECT_EQ(out["errorMessage"].get<std::string>().rfind(c.error, 0), 0u) << out.dump();
    // The id comes from the input, as the lookup answered with subnet-old. It is reported in the
    // failing rows too.
    EXPECT_EQ(out["id"], "subnet-1");
    EXPECT_FALSE(out.contains("request_id"));
    EXPECT_FALSE(out.contains("route_table_id"));
    EXPECT_EQ(Bodies("DescribeSubnets"), std::vector<std::string>{R"({"SubnetIds":["subnet-1"]})"});
    // Both lookups are expected in every row, so the table is still looked up after the subnet was
    // missing or could not be deleted.
    EXPECT_EQ(Bodies("DescribeRouteTables"), std::vector<std::string>{R"({"RouteTableIds":["rtb-1"]})"});
    EXPECT_EQ(Bodies("DeleteRouteTable").size(), c.table_deletions);
  }
}

TEST_F(SubnetBlackBoxTest, UnknownActionIsNamed) {
  // An unknown action fails the request as a whole, so results is null and not a list of outputs.
  // The body is compared as raw text, without going through Run.
  const HttpReply reply = service_->Call("subnet", "modify", "{}");
  EXPECT_EQ(reply.body, R"({"resultCode":"1","resultMessage":"Subnet plugin,action = modify not found","results":null})");
}

}  // namespace
}  // namespace skarvel::testing
