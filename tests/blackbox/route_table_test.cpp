// The "route-table" plugin through the real binary against the cloud
// stand-in: what each action sends, byte for byte, when create reuses and
// terminate skips or refuses, the checks in order, and a cloud error at each
// call.
#include <gtest/gtest.h>

#include "support/cloud_blackbox.h"

namespace skarvel::testing {
namespace {

// Runs create, terminate and associate-subnet through the plugin with prepared vpc answers and
// compares the outputs, the request bodies and parts of the log. Create and terminate with an id
// first look the table up, and that answer decides whether a change follows; associate-subnet
// sends its change directly. The loops that queue answers reset cloud_ for each case so that call
// counts and request numbers start afresh. The log is kept by service_ across those resets, which
// allows it to be read after a loop.
class RouteTableBlackBoxTest : public CloudBlackBoxTest {
 protected:
  // There is no id by default, so create makes a new table without a lookup unless a test adds
  // one.
  static OJson Input(const OJson& fields) { return InputOf({{"name", "rt"}, {"vpc_id", "vpc-1"}}, fields); }

  // A DescribeRouteTables answer: its count, and tables each used by that many subnets.
  static CloudAnswer Tables(int count, std::vector<int> associations) {
    // Starts as an array because a default OJson is null, and with no tables the answer would then
    // hold null instead of [].
    OJson set = OJson::array();
    for (int n : associations) {
      // The same holds for a table with n = 0: it must carry an empty list, which is what makes it
      // free to delete.
      OJson subnets = OJson::array();
      for (int i = 0; i < n; ++i) subnets.push_back({{"SubnetId", "subnet-" + std::to_string(i)}});
      // Tables in one answer share the id rtb-1, and each has a route, so a deletion that succeeds
      // shows that routes do not hold a table back.
      set.push_back({{"RouteTableId", "rtb-1"},
                     {"AssociationSet", subnets},
                     {"RouteSet", {{{"RouteId", 5}, {"DestinationCidrBlock", "10.9.0.0/16"}}}}});
    }
    return CloudAnswer::Ok({{"TotalCount", count}, {"RouteTableSet", set}});
  }

  std::vector<std::string> Bodies(const std::string& action) const { return cloud_.BodiesOf("vpc", action); }
};

// Create with an id and terminate send this same lookup.
const char* const kDescribeRtb1 = R"({"RouteTableIds":["rtb-1"]})";

TEST_F(RouteTableBlackBoxTest, CreateMakesANewTableAndLogsTheOutputs) {
  cloud_.Queue("vpc", "CreateRouteTable",
               CloudAnswer::Ok({{"RouteTable", {{"RouteTableId", "rtb-new"}}}, {"RequestId", "req-c"}}));
  const OJson reply = Run("route-table", "create", {Input({})});
  // The new id is nested under RouteTable in the answer but comes out as a plain id in the output.
  EXPECT_EQ(reply.dump(),
            R"({"resultCode":"0","resultMessage":"success","results":{"outputs":[{"callbackParameter":"cb",)"
            R"("errorCode":"0","errorMessage":"","request_id":"req-c","guid":"g-1","id":"rtb-new"}]}})");
  EXPECT_EQ(Bodies("CreateRouteTable"), std::vector<std::string>{R"({"VpcId":"vpc-1","RouteTableName":"rt"})"});
  EXPECT_EQ(cloud_.Calls().size(), 1u);  // no lookup without an id

  // The summary prints the output document, which alone holds the new id.
  const std::string log = service_->ReadLog();
  const auto summary = log.find("all routeTable = ");
  // Must be an ASSERT: substr with npos as its start would throw.
  ASSERT_NE(summary, std::string::npos);
  // Cuts the log from the summary to the end of its line, so an id logged elsewhere cannot satisfy
  // the check. If the line has no newline yet, the length is too large and substr stops at the end
  // of the log.
  EXPECT_NE(log.substr(summary, log.find('\n', summary) - summary).find("rtb-new"), std::string::npos);
  // The credentials are part of the input, so this guards against their being logged with it.
  EXPECT_EQ(log.find(CloudStandIn::kSecretKey), std::string::npos);
}

TEST_F(RouteTableBlackBoxTest, CreateWithAnIdReusesAnExistingTableOnly) {
  // The id column also tells what must have happened: "rtb-new" means one CreateRouteTable call,
  // while "rtb-1" (reused) or an empty id (failed) means none.
  struct Case {
    std::string name;
    CloudAnswer lookup;
    std::string id;     // the output's id
    std::string error;  // prefix; empty: success
  } cases[] = {
      {"one table: reused", Tables(1, {0}), "rtb-1", ""},
      {"no table: a new one", Tables(0, {}), "rtb-new", ""},
      {"ResourceNotFound: a new one", CloudAnswer::Fail("InvalidParameterValue.ResourceNotFound", "no such table"),
       "rtb-new", ""},
      {"two tables", Tables(2, {0, 0}), "", "query route table id=rtb-1 info find more than 1"},
      {"lookup fails", CloudAnswer::Fail("InternalError", "busy"), "",
       "[TencentCloudSDKError] Code=InternalError, Message=busy, RequestId="},
  };
  // Two lookup results lead to a new table: a count of 0 and a failure whose code is
  // InvalidParameterValue.ResourceNotFound. A different failure such as InternalError stops
  // create, so a passing cloud problem does not produce a second table.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    cloud_.Queue("vpc", "DescribeRouteTables", c.lookup);
    // Queued in cases that must not create as well, so that a wrong call would be answered and
    // then counted.
    cloud_.Queue("vpc", "CreateRouteTable",
                 CloudAnswer::Ok({{"RouteTable", {{"RouteTableId", "rtb-new"}}}, {"RequestId", "req-c"}}));
    const OJson out = RunOne("route-table", "create", Input({{"id", "rtb-1"}}));
    EXPECT_EQ(Bodies("DescribeRouteTables"), std::vector<std::string>{kDescribeRtb1});
    EXPECT_EQ(Bodies("CreateRouteTable").size(), c.id == "rtb-new" ? 1u : 0u);
    EXPECT_EQ(out.value("id", ""), c.id);
    // Only a table made now has a request id.
    EXPECT_EQ(out.value("request_id", ""), c.id == "rtb-new" ? "req-c" : "");
    EXPECT_EQ(out["errorCode"], c.error.empty() ? "0" : "1");
    // rfind from position 0 is a prefix test. It lets the lookup failure leave out its request
    // number, but an empty prefix fits any text, so for successes errorCode is the real check.
    EXPECT_EQ(out["errorMessage"].get<std::string>().rfind(c.error, 0), 0u) << out.dump();
  }
  // The error that create treats as "no such table" is not in the output, so the log is where it
  // can be seen.
  EXPECT_NE(service_->ReadLog().find("resource not found: error=[TencentCloudSDKError] "
                                     "Code=InvalidParameterValue.ResourceNotFound"),
            std::string::npos);
}

TEST_F(RouteTableBlackBoxTest, CreateFailsWithTheCloudErrorInItsOwnMessage) {
  cloud_.Queue("vpc", "CreateRouteTable", CloudAnswer::Fail("LimitExceeded", "too many"));
  const OJson out = RunOne("route-table", "create", Input({}));
  // A failed creation is wrapped in text naming the call, unlike a failed lookup, which is passed
  // on bare. The output has neither id nor request_id; the request number appears just inside the
  // message.
  EXPECT_EQ(out.dump(), R"({"callbackParameter":"cb","errorCode":"1","errorMessage":"failed to CreateRouteTable, )"
                        R"(error=[TencentCloudSDKError] Code=LimitExceeded, Message=too many, )"
                        R"(RequestId=req-0000-00000001","guid":"g-1"})");
}

// The checks of create, terminate and associate-subnet, in order, each
// before any cloud call; "provider_params" makes location and api_secret
// unneeded, and the credential check comes after the others in create.
TEST_F(RouteTableBlackBoxTest, ChecksInOrderBeforeAnyCall) {
  const OJson no_params = {{"provider_params", ""}};
  // Rows of create and terminate start from Input() and blank fields, while those of
  // associate-subnet are written out and simply lack them. Create fills in one more value per row,
  // so the messages follow the order vpc_id, name, location, secret. Associate-subnet checks
  // location and secret first and its two ids afterwards.
  struct Case {
    std::string action;
    OJson input;
    std::string message;
  } cases[] = {
      {"create", Input({{"vpc_id", ""}, {"name", ""}, {"provider_params", ""}}),
       "routeTableCreateAtion input vpcId is empty"},
      {"create", Input({{"name", ""}, {"provider_params", ""}}), "routeTableCreateAtion input name is empty"},
      {"create", Input({{"provider_params", ""}}), "Location is empty"},
      {"create", Input({{"provider_params", ""}, {"location", "Region=ap-guangzhou"}}), "API_secret is empty"},
      {"terminate", Input({{"provider_params", ""}}), "routeTableTerminateAtion param routeTableId is empty"},
      {"terminate", Input({{"id", "rtb-1"}, {"provider_params", ""}, {"api_secret", "SecretID=x;SecretKey=y"}}),
       "Location is empty"},
      {"associate-subnet", {{"provider_params", ""}, {"subnet_id", "s"}, {"route_table_id", "r"}},
       "RouteTableAssociatSubnetAction input Location is empty"},
      {"associate-subnet", {{"location", "Region=ap-guangzhou"}, {"subnet_id", "s"}, {"route_table_id", "r"}},
       "RouteTableAssociatSubnetAction input APISecret is empty"},
      {"associate-subnet", {{"provider_params", CloudStandIn::ProviderParams()}, {"route_table_id", "r"}},
       "RouteTableAssociatSubnetAction input SubnetId is empty"},
      {"associate-subnet", {{"provider_params", CloudStandIn::ProviderParams()}, {"subnet_id", "s"}},
       "RouteTableAssociatSubnetAction input RouteTableId is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action + ": " + c.message);
    const OJson reply = Run("route-table", c.action, {c.input});
    // With a single input, its error is also the message of the whole reply.
    EXPECT_EQ(reply["resultMessage"], c.message);
    EXPECT_EQ(reply["results"]["outputs"][0]["errorCode"], "1");
  }
  // The calls are not reset between rows, so one late check here would reveal a cloud call made by
  // an earlier row.
  EXPECT_TRUE(cloud_.Calls().empty());
}

TEST_F(RouteTableBlackBoxTest, TerminateDeletesOnlyATableNoSubnetUses) {
  // A table that is already gone counts as terminated. The output repeats the id from the input
  // and carries kLegacyRequestId, as there is no deletion answer to take a request id from.
  const std::string gone = std::string(R"({"callbackParameter":"cb","errorCode":"0","errorMessage":"","request_id":")") +
                           kLegacyRequestId + R"(","guid":"g-1","id":"rtb-1"})";
  // No value in deletion means DeleteRouteTable must not be sent.
  struct Case {
    std::string name;
    CloudAnswer lookup;
    std::optional<CloudAnswer> deletion;
    std::string output;
  } cases[] = {
      // Routes left in the table do not keep it.
      {"no subnet uses it", Tables(1, {0}), CloudAnswer::Ok({{"RequestId", "req-d"}}),
       R"({"callbackParameter":"cb","errorCode":"0","errorMessage":"","request_id":"req-d","guid":"g-1","id":"rtb-1"})"},
      {"counted 0", Tables(0, {}), std::nullopt, gone},
      {"two subnets use it", Tables(1, {2}), std::nullopt,
       R"({"callbackParameter":"cb","errorCode":"1","errorMessage":"routetable still associated with 2 subnet",)"
       R"("guid":"g-1"})"},
      // Here "ResourceNotFound" is a failure like any other.
      {"ResourceNotFound", CloudAnswer::Fail("ResourceNotFound", "gone"), std::nullopt,
       R"({"callbackParameter":"cb","errorCode":"1","errorMessage":"[TencentCloudSDKError] Code=ResourceNotFound, )"
       R"(Message=gone, RequestId=req-0000-00000001","guid":"g-1"})"},
      {"counted 1, listed none", Tables(1, {}), std::nullopt,
       R"({"callbackParameter":"cb","errorCode":"1","errorMessage":"describe route table[rtb-1] counted 1 but )"
       R"(listed none","guid":"g-1"})"},
      {"deletion fails", Tables(1, {0}), CloudAnswer::Fail("ResourceInUse", "busy"),
       R"({"callbackParameter":"cb","errorCode":"1","errorMessage":"Failed to DeleteRouteTable(routeTableId=rtb-1), )"
       R"(error=[TencentCloudSDKError] Code=ResourceInUse, Message=busy, RequestId=req-0000-00000002",)"
       R"("guid":"g-1"})"},
  };
  // Only a count of 0 means the table is gone. Counted 1 with an empty list is an error, since
  // nothing shows whether subnets use the table; taking it as free could delete a table in use.
  // With two subnets the number goes into the message and no deletion is sent.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    cloud_.Queue("vpc", "DescribeRouteTables", c.lookup);
    if (c.deletion) cloud_.Queue("vpc", "DeleteRouteTable", *c.deletion);
    const OJson out = RunOne("route-table", "terminate", Input({{"id", "rtb-1"}}));
    // A failed deletion names the call and table and has request number 2, because the lookup took
    // 1; a failed lookup has number 1 and no such prefix.
    EXPECT_EQ(out.dump(), c.output);
    EXPECT_EQ(Bodies("DescribeRouteTables"), std::vector<std::string>{kDescribeRtb1});
    EXPECT_EQ(Bodies("DeleteRouteTable"),
              c.deletion ? std::vector<std::string>{R"({"RouteTableId":"rtb-1"})"} : std::vector<std::string>{});
  }
  // Logged by the "counted 0" case, whose output looks like a success and does not say that
  // nothing was deleted.
  EXPECT_NE(service_->ReadLog().find("the route table[id=rtb-1] is not exist."), std::string::npos);
}

TEST_F(RouteTableBlackBoxTest, AssociateSubnetSendsBothIdsAndNeverARequestId) {
  // Two answers queued for one action are given out in order: the first input succeeds and the
  // second fails.
  cloud_.Queue("vpc", "ReplaceRouteTableAssociation", CloudAnswer::Ok({{"RequestId", "req-a"}}));
  cloud_.Queue("vpc", "ReplaceRouteTableAssociation", CloudAnswer::Fail("InvalidParameter", "wrong vpc"));
  // location and api_secret replace provider_params.
  const OJson input = {{"callbackParameter", "cb"},
                       {"guid", "g-1"},
                       {"provider_params", "Region=ap-guangzhou;SecretID=x;SecretKey=wrong"},
                       {"location", "Region=ap-shanghai"},
                       {"api_secret", std::string("SecretID=") + CloudStandIn::kSecretId +
                                          ";SecretKey=" + CloudStandIn::kSecretKey},
                       {"subnet_id", "subnet-1"},
                       {"route_table_id", "rtb-1"}};
  const OJson reply = Run("route-table", "associate-subnet", {input, input});
  // Outputs keep the order of the inputs, and the second failure leaves the first success intact.
  // Request "req-a" is not passed on. The failure is numbered 00000001 because the first answer
  // brought its own request id and used up no number.
  EXPECT_EQ(reply["results"].dump(),
            R"({"outputs":[{"callbackParameter":"cb","errorCode":"0","errorMessage":"","guid":"g-1"},)"
            R"({"callbackParameter":"cb","errorCode":"1","errorMessage":"[TencentCloudSDKError] )"
            R"(Code=InvalidParameter, Message=wrong vpc, RequestId=req-0000-00000001","guid":"g-1"}]})");
  EXPECT_EQ(Bodies("ReplaceRouteTableAssociation"),
            std::vector<std::string>(2, R"({"SubnetId":"subnet-1","RouteTableId":"rtb-1"})"));
  // Both calls are checked, so the location and api_secret of each input must have been applied,
  // not just those of the first.
  for (const auto& call : cloud_.Calls()) {
    EXPECT_EQ(call.region, "ap-shanghai");
    EXPECT_EQ(call.rejected, "");
  }
}

TEST_F(RouteTableBlackBoxTest, UnknownActionIsNamed) {
  const HttpReply reply = service_->Call("route-table", "modify", "{}");
  // The whole body is compared, so results must be null here and not an object with an empty
  // outputs list.
  EXPECT_EQ(reply.body,
            R"({"resultCode":"1","resultMessage":"RouteTable plugin,action = modify not found","results":null})");
}

}  // namespace
}  // namespace skarvel::testing
