// The "route-policy" plugin through the real binary against the cloud
// stand-in: the conflict query before a route is added, what create and
// terminate send byte for byte, which route of the answer is the new one,
// reuse by id (exact decimal text only), and the checks in order.
#include <gtest/gtest.h>

#include "support/cloud_blackbox.h"

namespace skarvel::testing {
namespace {

// Answers are queued per vpc action, one create or terminate is run through the plugin, and then
// both the output and the recorded request bodies are compared. The helpers build the default
// input and the cloud answers, so a test spells out only what differs from a valid request. The
// tests share cloud_ and service_ from the base class. Tests that loop over cases with queued
// answers reset cloud_ first, because leftover calls would spoil the body counts. The log belongs
// to service_ and outlives that reset, so some log checks come after the loop.
class RoutePolicyBlackBoxTest : public CloudBlackBoxTest {
 protected:
  static OJson Input(const OJson& fields) {
    return InputOf(
        {{"route_table_id", "rtb-1"}, {"dest_cidr", "10.1.0.0/16"}, {"gateway_type", "nat"}, {"gateway_id", "nat-1"}},
        fields);
  }

  static OJson Route(int id, const std::string& cidr, const std::string& type = "NAT",
                     const std::string& gateway = "nat-1") {
    return {{"RouteId", id}, {"DestinationCidrBlock", cidr}, {"GatewayType", type}, {"GatewayId", gateway}};
  }
  // DescribeRouteConflicts with one entry whose conflicting routes are these.
  static CloudAnswer Conflicts(OJson routes) {
    // The inner braces make an array holding one object; with one pair fewer the set would itself
    // become an object. The entry stays even when routes is empty, because no conflict means one
    // entry with an empty ConflictSet, not an empty RouteConflictSet.
    return CloudAnswer::Ok(
        {{"RouteConflictSet", {{{"RouteTableId", "rtb-1"}, {"DestinationCidrBlock", "10.1.0.0/16"}, {"ConflictSet", routes}}}}});
  }
  // DescribeRouteTables of rtb-1 holding these routes.
  static CloudAnswer Table(OJson routes) {
    return CloudAnswer::Ok({{"TotalCount", 1}, {"RouteTableSet", {{{"RouteTableId", "rtb-1"}, {"RouteSet", routes}}}}});
  }

  // Comparing the returned vector as a whole pins the number of calls as well as their text; an
  // empty vector means the action was not sent.
  std::vector<std::string> Bodies(const std::string& action) const { return cloud_.BodiesOf("vpc", action); }
};

// Compared as raw text, so key order and spacing count. The destination goes out as a list even
// though there is one.
const char* const kConflictQuery = R"({"RouteTableId":"rtb-1","DestinationCidrBlocks":["10.1.0.0/16"]})";
// Enabled is sent as true although the input has no such field.
const char* const kCreateRoutes =
    R"({"RouteTableId":"rtb-1","Routes":[{"DestinationCidrBlock":"10.1.0.0/16","GatewayType":"NAT","GatewayId":"nat-1","Enabled":true}]})";

TEST_F(RoutePolicyBlackBoxTest, CreateAsksForConflictsThenAddsTheRoute) {
  // An empty conflict list inside the one entry is what lets create go on to CreateRoutes.
  cloud_.Queue("vpc", "DescribeRouteConflicts", Conflicts(OJson::array()));
  // The answer lists the table with all its routes; the new one is not first.
  cloud_.Queue("vpc", "CreateRoutes",
               CloudAnswer::Ok({{"TotalCount", 1},
                                {"RouteTableSet",
                                 {{{"RouteTableId", "rtb-1"},
                                   {"RouteSet", {Route(3, "10.9.0.0/16"), Route(12, "10.1.0.0/16")}}}}},
                                {"RequestId", "req-c"}}));
  const OJson reply = Run("route-policy", "create", {Input({})});
  // RouteId is the number 12 in the answer but the string "12" in the output. The request id is
  // the one from the CreateRoutes answer.
  EXPECT_EQ(reply.dump(),
            R"({"resultCode":"0","resultMessage":"success","results":{"outputs":[{"callbackParameter":"cb",)"
            R"("errorCode":"0","errorMessage":"","request_id":"req-c","guid":"g-1","id":"12"}]}})");
  EXPECT_EQ(Bodies("DescribeRouteConflicts"), std::vector<std::string>{kConflictQuery});
  // The gateway type upper-cased; an empty desc sends no description.
  EXPECT_EQ(Bodies("CreateRoutes"), std::vector<std::string>{kCreateRoutes});
  EXPECT_EQ(cloud_.Calls().size(), 2u);  // no lookup without an id
}

// Which route of the CreateRoutes answer is the new one, and answers that
// name none.
TEST_F(RoutePolicyBlackBoxTest, TheNewRouteIsTheOneJustSent) {
  // The id column decides three expectations at once: a non-empty id also means errorCode "0" and
  // request id "req-c", while an empty one means errorCode "1" and neither value in the output.
  struct Case {
    std::string name;
    OJson answer;
    std::string id;     // empty: failed
    std::string error;  // the message when failed
  } cases[] = {
      {"only the new route", {{"TotalCount", 1}, {"RouteTableSet", {{{"RouteSet", {Route(4, "10.1.0.0/16")}}}}}}, "4",
       ""},
      // Same destination, other next hop: not the route sent.
      {"first match wins",
       {{"TotalCount", 1},
        {"RouteTableSet",
         {{{"RouteSet", {Route(1, "10.1.0.0/16", "NAT", "nat-2"), Route(2, "10.1.0.0/16", "CVM", "nat-1"),
                         Route(8, "10.1.0.0/16"), Route(9, "10.1.0.0/16")}}}}}},
       "8", ""},
      {"no match: the first route",
       {{"TotalCount", 1}, {"RouteTableSet", {{{"RouteSet", {Route(5, "10.2.0.0/16"), Route(6, "10.3.0.0/16")}}}}}},
       "5", ""},
      {"two added", {{"TotalCount", 2}, {"RouteTableSet", {{{"RouteSet", {Route(4, "10.1.0.0/16")}}}}}}, "",
       "createRoutePolicy add count(2)!=1"},
      {"counted 1, no table", {{"TotalCount", 1}}, "", "createRoutePolicy answer lists no route"},
      {"counted 1, a table without routes", {{"TotalCount", 1}, {"RouteTableSet", {{{"RouteTableId", "rtb-1"}}}}}, "",
       "createRoutePolicy answer lists no route"},
  };
  // A match needs destination, gateway type and gateway id together. In "first match wins", route
  // 1 differs by gateway nat-2 and route 2 by type CVM; 8 and 9 both fit, and 8 is listed first.
  // With no match at all, as with 5 and 6, the first listed route is taken. TotalCount is judged
  // before the list: a count of 2 fails although the matching route 4 is there.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    cloud_.Queue("vpc", "DescribeRouteConflicts", Conflicts(OJson::array()));
    // The case is const, so the request id is added to a copy.
    OJson answer = c.answer;
    answer["RequestId"] = "req-c";
    cloud_.Queue("vpc", "CreateRoutes", CloudAnswer::Ok(answer));
    const OJson out = RunOne("route-policy", "create", Input({}));
    // value() gives "" for a missing key, so one comparison serves successes and failures, whose
    // outputs leave out id and request_id.
    EXPECT_EQ(out.value("id", ""), c.id);
    EXPECT_EQ(out.value("request_id", ""), c.id.empty() ? "" : "req-c");
    EXPECT_EQ(out["errorCode"], c.id.empty() ? "1" : "0");
    EXPECT_EQ(out["errorMessage"], c.error);
  }
}

TEST_F(RoutePolicyBlackBoxTest, ADescriptionIsSentWhenGiven) {
  cloud_.Queue("vpc", "DescribeRouteConflicts", Conflicts(OJson::array()));
  // An answer that brings no RequestId gets the next number in sequence. The conflict answer took
  // 00000001, so this failure carries 00000002.
  cloud_.Queue("vpc", "CreateRoutes", CloudAnswer::Fail("InvalidParameter", "bad gateway"));
  // "Nat" checks that the gateway type is accepted and upper-cased from mixed case too, not just
  // from lower case.
  const OJson out = RunOne("route-policy", "create", Input({{"desc", "to <nat> & back"}, {"gateway_type", "Nat"}}));
  EXPECT_EQ(out["errorMessage"],
            "[TencentCloudSDKError] Code=InvalidParameter, Message=bad gateway, RequestId=req-0000-00000002");
  EXPECT_FALSE(out.contains("id"));
  const auto params = cloud_.ParamsOf("vpc", "CreateRoutes");
  // ASSERT stops the test here if nothing was sent, before params[0] would read past the end of an
  // empty vector.
  ASSERT_EQ(params.size(), 1u);
  // This compares the decoded value, so it pins the text of the description but not how < and &
  // are escaped in the request body.
  EXPECT_EQ(params[0]["Routes"][0]["RouteDescription"], "to <nat> & back");
  EXPECT_EQ(params[0]["Routes"][0]["GatewayType"], "NAT");
}

TEST_F(RoutePolicyBlackBoxTest, ConflictsStopTheCreate) {
  // The error is compared whole, the log text just searched for. The wording of the two differs in
  // the conflict case, so changing one does not cover the other.
  struct Case {
    std::string name;
    CloudAnswer answer;
    std::string error;
    std::string log;
  } cases[] = {
      {"query fails", CloudAnswer::Fail("InternalError", "down"),
       "[TencentCloudSDKError] Code=InternalError, Message=down, RequestId=req-0000-00000001",
       "DescribeRouteConflicts meet err=[TencentCloudSDKError] Code=InternalError"},
      {"no entry", CloudAnswer::Ok({{"RouteConflictSet", OJson::array()}}), "len(confilctSet)=0,must be one", ""},
      {"two entries", CloudAnswer::Ok({{"RouteConflictSet", {OJson::object(), OJson::object()}}}),
       "len(confilctSet)=2,must be one", ""},
      {"two conflicting routes", Conflicts({Route(7, "10.1.0.0/16"), Route(9, "10.1.0.0/24")}),
       "route conflict,confclitSet=10.1.0.0/16(7),10.1.0.0/24(9)",
       "route conflict,conflictSet=10.1.0.0/16(7),10.1.0.0/24(9)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    cloud_.Queue("vpc", "DescribeRouteConflicts", c.answer);
    // The id is that of a conflicting route in the last case, so a conflict with the very route
    // the caller names still stops create; reuse by id comes later.
    const OJson out = RunOne("route-policy", "create", Input({{"id", "7"}}));
    EXPECT_EQ(out["errorCode"], "1");
    EXPECT_EQ(out["errorMessage"], c.error);
    EXPECT_EQ(cloud_.Calls().size(), 1u);  // neither the lookup by id nor CreateRoutes
    // An empty log column means the case makes no demand on the log.
    if (!c.log.empty()) {
      EXPECT_NE(service_->ReadLog().find(c.log), std::string::npos);
    }
  }
}

// The checks of create in order: the conflict query is a cloud call that
// comes before the route table, destination and gateway id are checked.
TEST_F(RoutePolicyBlackBoxTest, CreateChecksInOrder) {
  // Where a case blanks two fields, the message shows which one is checked first. For example,
  // with route_table_id and dest_cidr both empty the answer names RouteTableId.
  struct Case {
    OJson fields;
    std::string message;
    std::string conflict_query;  // empty: none sent
  } cases[] = {
      {{{"provider_params", ""}, {"gateway_type", ""}}, "CreateRoutePolicyAction input Location is empty", ""},
      {{{"provider_params", ""}, {"location", "Region=ap-guangzhou"}},
       "CreateRoutePolicyAction input APISecret is empty", ""},
      {{{"gateway_type", ""}, {"route_table_id", ""}}, "CreateRoutePolicyAction input GatewayType is empty", ""},
      {{{"gateway_type", "Internet"}}, "invalid gatewayType Internet", ""},
      {{{"route_table_id", ""}, {"dest_cidr", ""}}, "CreateRoutePolicyAction input RouteTableId is empty",
       R"({"RouteTableId":"","DestinationCidrBlocks":[""]})"},
      {{{"dest_cidr", ""}, {"gateway_id", ""}}, "CreateRoutePolicyAction input DestinationCidr is empty",
       R"({"RouteTableId":"rtb-1","DestinationCidrBlocks":[""]})"},
      {{{"gateway_id", ""}}, "CreateRoutePolicyAction input GatewayId is empty", kConflictQuery},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    cloud_.Reset();
    // The cases with an empty conflict_query stop before the query, so this answer goes unused
    // there.
    cloud_.SetDefault("vpc", "DescribeRouteConflicts", Conflicts(OJson::array()));
    const OJson out = RunOne("route-policy", "create", Input(c.fields));
    EXPECT_EQ(out["errorMessage"], c.message);
    // The query goes out with whatever the input holds, empty strings included: a blank
    // route_table_id is sent as "" and refused only after the cloud has answered. Moving those
    // checks ahead of the query would change this expectation.
    EXPECT_EQ(Bodies("DescribeRouteConflicts"),
              c.conflict_query.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.conflict_query});
    EXPECT_TRUE(Bodies("CreateRoutes").empty());
  }
}

// An id names a route only in its exact decimal form; the lookup's table must
// exist, once.
TEST_F(RoutePolicyBlackBoxTest, CreateWithAnIdReusesThatRoute) {
  // Id "7" equals the text of route 7 and is reused. "007" is the same number but other text, so
  // it matches nothing and a new route, 42, is added.
  const OJson routes = {Route(3, "10.9.0.0/16"), Route(7, "10.1.0.0/16")};
  // A reused route has no CreateRoutes answer to take a request id from, so its output carries
  // kLegacyRequestId. The case with two tables has no TotalCount, which shows that the length of
  // the list is enough to refuse it.
  struct Case {
    std::string id;
    CloudAnswer lookup;
    std::string output;
    bool adds;
  } cases[] = {
      {"7", Table(routes),
       std::string(R"({"callbackParameter":"cb","errorCode":"0","errorMessage":"","request_id":")") +
           kLegacyRequestId + R"(","guid":"g-1","id":"7"})",
       false},
      {"007", Table(routes),
       R"({"callbackParameter":"cb","errorCode":"0","errorMessage":"","request_id":"req-c","guid":"g-1","id":"42"})",
       true},
      {"7", CloudAnswer::Ok({{"TotalCount", 0}}),
       R"({"callbackParameter":"cb","errorCode":"1","errorMessage":"the route table[rtb-1] is not exist","guid":"g-1"})",
       false},
      {"7", CloudAnswer::Ok({{"RouteTableSet", {OJson::object(), OJson::object()}}}),
       R"({"callbackParameter":"cb","errorCode":"1","errorMessage":"describe the route table[rtb-1], return more than )"
       R"(one routetables","guid":"g-1"})",
       false},
      {"7", CloudAnswer::Fail("InternalError", "busy"),
       R"({"callbackParameter":"cb","errorCode":"1","errorMessage":"[TencentCloudSDKError] Code=InternalError, )"
       R"(Message=busy, RequestId=req-0000-00000002","guid":"g-1"})",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " " + c.output);
    cloud_.Reset();
    // The conflict query runs even when an id is given. It also takes request number 00000001,
    // which is why the failing lookup reports 00000002.
    cloud_.Queue("vpc", "DescribeRouteConflicts", Conflicts(OJson::array()));
    cloud_.Queue("vpc", "DescribeRouteTables", c.lookup);
    // Queued for the cases that must not add a route as well, so an unwanted CreateRoutes would
    // succeed and show up in the count below.
    cloud_.Queue("vpc", "CreateRoutes",
                 CloudAnswer::Ok({{"TotalCount", 1},
                                  {"RouteTableSet", {{{"RouteSet", {Route(42, "10.1.0.0/16")}}}}},
                                  {"RequestId", "req-c"}}));
    const OJson out = RunOne("route-policy", "create", Input({{"id", c.id}}));
    EXPECT_EQ(out.dump(), c.output);
    EXPECT_EQ(Bodies("DescribeRouteTables"), std::vector<std::string>{R"({"RouteTableIds":["rtb-1"]})"});
    EXPECT_EQ(Bodies("CreateRoutes").size(), c.adds ? 1u : 0u);
  }
  // The text comes from the first case, the one that reuses a route.
  EXPECT_NE(service_->ReadLog().find("the route[id=7] is exist."), std::string::npos);
}

TEST_F(RoutePolicyBlackBoxTest, TerminateRemovesAListedRouteOnly) {
  const OJson routes = {Route(3, "10.9.0.0/16"), Route(7, "10.1.0.0/16")};
  // Terminating a route that is not in the table counts as success. The output has
  // kLegacyRequestId because no DeleteRoutes answer supplied one, and it has no id.
  const std::string legacy = std::string(R"({"callbackParameter":"cb","errorCode":"0","errorMessage":"","request_id":")") +
                             kLegacyRequestId + R"(","guid":"g-1"})";
  // No value in deletion means DeleteRoutes must not be sent. A missing route succeeds, but a
  // missing route table is an error.
  struct Case {
    std::string id;
    CloudAnswer lookup;
    std::optional<CloudAnswer> deletion;
    std::string output;
  } cases[] = {
      {"7", Table(routes), CloudAnswer::Ok({{"RequestId", "req-d"}}),
       R"({"callbackParameter":"cb","errorCode":"0","errorMessage":"","request_id":"req-d","guid":"g-1"})"},
      {"8", Table(routes), std::nullopt, legacy},
      {"007", Table(routes), std::nullopt, legacy},
      {"7", CloudAnswer::Ok({{"TotalCount", 0}, {"RouteTableSet", OJson::array()}}), std::nullopt,
       R"({"callbackParameter":"cb","errorCode":"1","errorMessage":"the route table[rtb-1] is not exist","guid":"g-1"})"},
      {"7", Table(routes), CloudAnswer::Fail("InternalError", "busy"),
       R"({"callbackParameter":"cb","errorCode":"1","errorMessage":"[TencentCloudSDKError] Code=InternalError, )"
       R"(Message=busy, RequestId=req-0000-00000002","guid":"g-1"})"},
  };
  // With routes 3 and 7 listed, "7" leads to a deletion, while "8" and "007" do not, since ids are
  // compared as text here too. In the last case the lookup takes request number 1 and the failed
  // deletion number 2.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " " + c.output);
    cloud_.Reset();
    cloud_.Queue("vpc", "DescribeRouteTables", c.lookup);
    if (c.deletion) cloud_.Queue("vpc", "DeleteRoutes", *c.deletion);
    const OJson out = RunOne("route-policy", "terminate", Input({{"id", c.id}}));
    EXPECT_EQ(out.dump(), c.output);
    // The id goes out as the JSON number 7, not as the input's string. The body can be fixed
    // because the cases with a deletion share that id.
    EXPECT_EQ(Bodies("DeleteRoutes"), c.deletion ? std::vector<std::string>{R"({"RouteTableId":"rtb-1","Routes":[{"RouteId":7}]})"}
                                                 : std::vector<std::string>{});
  }
  EXPECT_NE(service_->ReadLog().find("the route[id=8] is not exist."), std::string::npos);
}

TEST_F(RoutePolicyBlackBoxTest, TerminateChecksInOrderBeforeAnyCall) {
  // These inputs are written out without Input(), whose defaults would supply the route table. The
  // order shown is id, location, secret, route table; in the last case provider_params stands in
  // for location and api_secret, so the check reaches the table.
  struct Case {
    OJson input;
    std::string message;
  } cases[] = {
      {{{"provider_params", ""}, {"route_table_id", ""}}, "DeleteRoutePolicyAction input Id is empty"},
      {{{"id", "7"}, {"route_table_id", ""}}, "DeleteRoutePolicyAction input Location is empty"},
      {{{"id", "7"}, {"location", "Region=ap-guangzhou"}}, "DeleteRoutePolicyAction input APISecret is empty"},
      {{{"id", "7"}, {"provider_params", CloudStandIn::ProviderParams()}},
       "DeleteRoutePolicyAction input RouteTableId is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const OJson out = RunOne("route-policy", "terminate", c.input);
    EXPECT_EQ(out["errorMessage"], c.message);
  }
  // There is no reset in the loop, so this covers the calls of the whole table of cases.
  EXPECT_TRUE(cloud_.Calls().empty());
}

TEST_F(RoutePolicyBlackBoxTest, UnknownActionIsNamed) {
  const HttpReply reply = service_->Call("route-policy", "modify", "{}");
  // An unknown action gives null results rather than an empty outputs list, and the message
  // repeats the action name from the request.
  EXPECT_EQ(reply.body,
            R"({"resultCode":"1","resultMessage":"RoutePolicy plugin,action = modify not found","results":null})");
}

}  // namespace
}  // namespace skarvel::testing
