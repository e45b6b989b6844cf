// The "vpc" plugin through the real binary against the cloud stand-in: what
// each action sends to the cloud, byte for byte, and what it answers.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "support/cloud_blackbox.h"

namespace skarvel::testing {
namespace {

class VpcBlackBoxTest : public CloudBlackBoxTest {
 protected:
  // This overload hides the three-argument one of the base class, so the call has to name the base
  // explicitly.
  OJson Run(const std::string& action, const std::vector<OJson>& inputs) {
    return CloudBlackBoxTest::Run("vpc", action, inputs);
  }

  static OJson Input(OJson fields) {
    OJson input = {{"callbackParameter", "cb"}, {"guid", "guid-1"}, {"provider_params", CloudStandIn::ProviderParams()}};
    // A key that is already there is overwritten and a new one is added, so a test can replace
    // even provider_params.
    input.update(fields);
    return input;
  }
};

TEST_F(VpcBlackBoxTest, CreateMakesWaitsAndChoosesTheMainRouteTable) {
  cloud_.Queue("vpc", "CreateVpc", CloudAnswer::Ok({{"Vpc", {{"VpcId", "vpc-new"}}}, {"RequestId", "req-create"}}));
  // The empty answer makes the wait query a second time; the next queued answer shows the VPC and
  // ends the wait.
  cloud_.Queue("vpc", "DescribeVpcs", CloudAnswer::Ok({{"TotalCount", 0}, {"VpcSet", OJson::array()}}));
  cloud_.Queue("vpc", "DescribeVpcs", CloudAnswer::Ok({{"TotalCount", 1}, {"VpcSet", {{{"VpcId", "vpc-new"}}}}}));
  // The main table is listed second, so taking simply the first table would give rtb-a and fail
  // the test.
  cloud_.Queue("vpc", "DescribeRouteTables",
               CloudAnswer::Ok({{"RouteTableSet",
                                 {{{"RouteTableId", "rtb-a"}, {"Main", false}},
                                  {{"RouteTableId", "rtb-main"}, {"Main", true}}}}}));

  const OJson reply = Run("create", {Input({{"name", "net"}, {"cidr_block", "10.0.0.0/16"}})});
  EXPECT_EQ(reply.dump(),
            R"({"resultCode":"0","resultMessage":"success","results":{"outputs":[{"callbackParameter":"cb",)"
            R"("errorCode":"0","errorMessage":"","request_id":"req-create","guid":"guid-1",)"
            R"("route_table_id":"rtb-main","id":"vpc-new"}]}})");
  EXPECT_EQ(cloud_.BodiesOf("vpc", "CreateVpc"),
            std::vector<std::string>{R"({"VpcName":"net","CidrBlock":"10.0.0.0/16"})"});
  // The input has no id, so no lookup comes before CreateVpc: both queries belong to the wait and
  // ask for the new id.
  EXPECT_EQ(cloud_.BodiesOf("vpc", "DescribeVpcs"), std::vector<std::string>(2, R"({"VpcIds":["vpc-new"]})"));
  EXPECT_EQ(cloud_.BodiesOf("vpc", "DescribeRouteTables"),
            std::vector<std::string>{R"({"Filters":[{"Name":"vpc-id","Values":["vpc-new"]}]})"});
  for (const auto& call : cloud_.Calls()) EXPECT_EQ(call.rejected, "") << call.action;

  const std::string log = service_->ReadLog();
  // Finding a known line first shows that the log was really read; without it the next check would
  // also pass on an empty log.
  EXPECT_NE(log.find("all vpcs = "), std::string::npos);
  EXPECT_EQ(log.find(CloudStandIn::kSecretKey), std::string::npos);
}

// What a request logged is in the file before each of its cloud calls:
// while the cloud holds CreateVpc the log shows the lookup's line before it.
TEST_F(VpcBlackBoxTest, TheRequestsLinesAreInTheLogWhileItWaitsOnTheCloud) {
  std::promise<void> release;
  // A shared_future can be copied into the answer's lambda, where a plain future could only be
  // moved.
  const std::shared_future<void> released = release.get_future().share();
  cloud_.Queue("vpc", "DescribeVpcs", CloudAnswer::Ok({{"TotalCount", 0}, {"VpcSet", OJson::array()}}));
  cloud_.Queue("vpc", "CreateVpc", CloudAnswer::By([released](const CloudCall&) {
                 released.wait_for(std::chrono::seconds(20));
                 return CloudAnswer::Fail("InternalError", "gave up");
               }));
  // Run returns only when the reply is there, so it needs its own thread while this one polls the
  // log.
  auto reply = std::async(std::launch::async, [&] {
    return Run("create", {Input({{"id", "vpc-gone"}, {"name", "net"}, {"cidr_block", "10.0.0.0/16"}})});
  });
  bool seen = false;
  // 500 polls with 10 ms sleeps take about 5 s, well under the 20 s the cloud holds the call, so a
  // line written only after the call ended is not counted as seen.
  for (int i = 0; i < 500 && !seen; ++i) {
    seen = service_->ReadLog().find("vpc[vpc-gone] not found") != std::string::npos;
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A zero timeout only asks for the state. It must be read before the release: timeout then means
  // that the request was still open when the log line was found.
  const bool still_waiting = reply.wait_for(std::chrono::milliseconds(0)) == std::future_status::timeout;
  // The release comes before the expectations and before get(), which would otherwise block until
  // the 20 s hold runs out.
  release.set_value();
  EXPECT_TRUE(seen);
  EXPECT_TRUE(still_waiting);
  // The scripted CreateVpc failure ends the request here, so no answers for the wait or the route
  // tables are needed.
  EXPECT_EQ(reply.get()["resultCode"], "1");
}

TEST_F(VpcBlackBoxTest, CreateReusesAnExistingVpcById) {
  cloud_.Queue("vpc", "DescribeVpcs", CloudAnswer::Ok({{"TotalCount", 1}, {"VpcSet", {{{"VpcId", "vpc-old"}}}}}));
  // No table is main: the first listed one is chosen.
  cloud_.Queue("vpc", "DescribeRouteTables",
               CloudAnswer::Ok({{"RouteTableSet", {{{"RouteTableId", "rtb-1"}}, {{"RouteTableId", "rtb-2"}}}}}));

  // location and api_secret replace provider_params.
  const OJson reply =
      Run("create", {Input({{"provider_params", "garbage"},
                            {"location", "Region=ap-shanghai"},
                            {"api_secret", std::string("SecretID=") + CloudStandIn::kSecretId +
                                               ";SecretKey=" + CloudStandIn::kSecretKey},
                            {"id", "vpc-old"},
                            {"name", "net"},
                            {"cidr_block", "10.0.0.0/16"}})});
  // There is no request_id in the output, because its source in the create path is the CreateVpc
  // answer and that call is not made here.
  EXPECT_EQ(reply["results"].dump(),
            R"({"outputs":[{"callbackParameter":"cb","errorCode":"0","errorMessage":"","guid":"guid-1",)"
            R"("route_table_id":"rtb-1","id":"vpc-old"}]})");
  // Exactly one query: a VPC found by the lookup is not waited for.
  EXPECT_EQ(cloud_.BodiesOf("vpc", "DescribeVpcs"), std::vector<std::string>{R"({"VpcIds":["vpc-old"]})"});
  EXPECT_TRUE(cloud_.BodiesOf("vpc", "CreateVpc").empty());
  // The region can only come from location, as provider_params is unreadable here. The loop is not
  // empty, since the lookup was just counted.
  for (const auto& call : cloud_.Calls()) EXPECT_EQ(call.region, "ap-shanghai");
}

TEST_F(VpcBlackBoxTest, CreateWithAnUnknownIdMakesANewVpc) {
  // The two DescribeVpcs answers serve different steps: this one the lookup of vpc-gone, the later
  // one the wait for vpc-new.
  cloud_.Queue("vpc", "DescribeVpcs", CloudAnswer::Ok({{"TotalCount", 0}, {"VpcSet", OJson::array()}}));
  cloud_.Queue("vpc", "CreateVpc", CloudAnswer::Ok({{"Vpc", {{"VpcId", "vpc-new"}}}, {"RequestId", "req-c"}}));
  // A TotalCount of 1 is enough to end the wait, even without a VpcSet.
  cloud_.Queue("vpc", "DescribeVpcs", CloudAnswer::Ok({{"TotalCount", 1}}));
  cloud_.Queue("vpc", "DescribeRouteTables", CloudAnswer::Ok({{"RouteTableSet", {{{"RouteTableId", "rtb-9"}}}}}));

  // An IPv6 block passes the CIDR check too.
  const OJson reply = Run("create", {Input({{"id", "vpc-gone"}, {"name", "net"}, {"cidr_block", "fd00::/8"}})});
  const OJson& out = reply["results"]["outputs"][0];
  EXPECT_EQ(out["errorCode"], "0");
  EXPECT_EQ(out["id"], "vpc-new");
  EXPECT_EQ(out["request_id"], "req-c");
  EXPECT_EQ(out["route_table_id"], "rtb-9");
  // The lookup asks for the given id and the wait for the created one. The outer parentheses keep
  // the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(cloud_.BodiesOf("vpc", "DescribeVpcs"),
            (std::vector<std::string>{R"({"VpcIds":["vpc-gone"]})", R"({"VpcIds":["vpc-new"]})"}));
}

// Failures of one input each, in one request: every input gets its output,
// in order; the envelope carries the last failure.
TEST_F(VpcBlackBoxTest, CreateChecksAndLookupFailures) {
  // Of the five inputs only the last two reach the cloud, so this answer goes to vpc-dup and the
  // next one to vpc-x.
  cloud_.Queue("vpc", "DescribeVpcs",
               CloudAnswer::Ok({{"TotalCount", 2}, {"VpcSet", {{{"VpcId", "vpc-dup"}}, {{"VpcId", "vpc-dup"}}}}}));
  cloud_.Queue("vpc", "DescribeVpcs", CloudAnswer::Fail("InternalError", "try later"));
  // The first input has both an empty name and a bad block and reports the name, so the name is
  // checked first. The /40 is refused because an IPv4 prefix ends at 32.
  const OJson reply = Run("create", {
                                        Input({{"name", ""}, {"cidr_block", "bad"}}),
                                        Input({{"name", "n"}, {"cidr_block", "10.0.0.0"}}),
                                        Input({{"name", "n"}, {"cidr_block", "10.0.0.0/40"}}),
                                        Input({{"id", "vpc-dup"}, {"name", "n"}, {"cidr_block", "10.0.0.0/8"}}),
                                        Input({{"id", "vpc-x"}, {"name", "n"}, {"cidr_block", "10.0.0.0/8"}}),
                                    });
  // The last message ends in request number 2: vpc-x makes the second cloud call of the test,
  // after the lookup of vpc-dup.
  const std::vector<std::string> want = {
      "vpcCreateAtion input name is empty",
      "vpcCreateAtion invalid vpcCidr[10.0.0.0]",
      "vpcCreateAtion invalid vpcCidr[10.0.0.0/40]",
      "query vpcs id=vpc-dup info find more than 1",
      "[TencentCloudSDKError] Code=InternalError, Message=try later, RequestId=req-0000-00000002",
  };
  // This must stop the test on a mismatch, because the loop indexes the const outputs by position
  // and an index past the end is undefined.
  ASSERT_EQ(reply["results"]["outputs"].size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    const OJson& out = reply["results"]["outputs"][i];
    EXPECT_EQ(out["errorCode"], "1");
    EXPECT_EQ(out["errorMessage"], want[i]);
    EXPECT_FALSE(out.contains("id"));
    EXPECT_FALSE(out.contains("request_id"));
  }
  EXPECT_EQ(reply["resultCode"], "1");
  EXPECT_EQ(reply["resultMessage"], want.back());
  // No cloud call before the checks pass, and nothing created after a failed lookup.
  EXPECT_EQ(cloud_.Calls().size(), 2u);
  EXPECT_TRUE(cloud_.BodiesOf("vpc", "CreateVpc").empty());
}

TEST_F(VpcBlackBoxTest, CreateFailuresKeepWhatTheCloudAlreadyMade) {
  struct Case {
    std::string name;
    // An empty script stands for the case where CreateVpc itself fails; the other scripts begin
    // with its success.
    std::vector<std::pair<std::string, CloudAnswer>> script;  // after a successful CreateVpc
    std::string message;
    bool created;
    // Text the service log must contain; when empty, the log is not checked.
    std::string log;
  } cases[] = {
      {"CreateVpc fails", {}, "[TencentCloudSDKError] Code=VpcLimitExceeded, Message=too many, RequestId=r-f", false,
       "failed to create vpc, error=[TencentCloudSDKError] Code=VpcLimitExceeded"},
      {"wait query fails",
       {{"CreateVpc", CloudAnswer::Ok({{"Vpc", {{"VpcId", "vpc-n"}}}, {"RequestId", "req-c"}})},
        {"DescribeVpcs", CloudAnswer::Ok({{"TotalCount", 0}})},
        {"DescribeVpcs", CloudAnswer::Fail("InternalError", "oops")}},
       "waiting vpc to create, [TencentCloudSDKError] Code=InternalError, Message=oops, RequestId=", true, ""},
      {"route table lookup fails",
       {{"CreateVpc", CloudAnswer::Ok({{"Vpc", {{"VpcId", "vpc-n"}}}, {"RequestId", "req-c"}})},
        {"DescribeVpcs", CloudAnswer::Ok({{"TotalCount", 1}})},
        {"DescribeRouteTables", CloudAnswer::Fail("InternalError", "rt")}},
       "[TencentCloudSDKError] Code=InternalError, Message=rt, RequestId=", true, ""},
      {"no route table",
       {{"CreateVpc", CloudAnswer::Ok({{"Vpc", {{"VpcId", "vpc-n"}}}, {"RequestId", "req-c"}})},
        {"DescribeVpcs", CloudAnswer::Ok({{"TotalCount", 1}})},
        {"DescribeRouteTables", CloudAnswer::Ok({{"TotalCount", 0}})}},
       "route tables number of new vpc is empty", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the answers and calls of the previous case, so an unused answer cannot leak into this
    // one.
    cloud_.Reset();
    if (c.script.empty()) {
      cloud_.Queue("vpc", "CreateVpc", CloudAnswer::Fail("VpcLimitExceeded", "too many"));
    }
    for (const auto& [action, answer] : c.script) cloud_.Queue("vpc", action, answer);
    const OJson reply = Run("create", {Input({{"name", "n"}, {"cidr_block", "10.0.0.0/8"}})});
    const OJson& out = reply["results"]["outputs"][0];
    EXPECT_EQ(out["errorCode"], "1");
    const std::string message = out["errorMessage"];
    if (c.script.empty()) {
      // The comparison stops at "RequestId=", leaving the generated id open. rfind with position 0
      // can match only at the start, so a result of 0 means "starts with".
      EXPECT_EQ(message.rfind("[TencentCloudSDKError] Code=VpcLimitExceeded, Message=too many, RequestId=", 0), 0u);
    } else {
      EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
    }
    // Once CreateVpc has answered, a later failure still reports the id and request_id of the VPC;
    // before that the output has no id.
    EXPECT_EQ(out.contains("id"), c.created);
    if (c.created) {
      EXPECT_EQ(out["id"], "vpc-n");
      EXPECT_EQ(out["request_id"], "req-c");
      EXPECT_FALSE(out.contains("route_table_id"));
    }
    if (!c.log.empty()) {
      EXPECT_NE(service_->ReadLog().find(c.log), std::string::npos);
    }
  }
}

// 30 queries, 5 s apart in the code, scaled to 5 ms by SKARVEL_WAIT_SCALE.
TEST_F(VpcBlackBoxTest, CreateWaitTimesOutAfterThirtyQueries) {
  cloud_.Queue("vpc", "CreateVpc", CloudAnswer::Ok({{"Vpc", {{"VpcId", "vpc-slow"}}}, {"RequestId", "req-c"}}));
  // A default answers every query, where a queued answer serves one, so the VPC never appears
  // however often the wait asks.
  cloud_.SetDefault("vpc", "DescribeVpcs", CloudAnswer::Ok({{"TotalCount", 0}}));

  const auto start = std::chrono::steady_clock::now();
  const OJson reply = Run("create", {Input({{"name", "n"}, {"cidr_block", "10.0.0.0/8"}})});
  // Unscaled, the 29 pauses between 30 queries would take 145 s; at 5 ms they take about 0.15 s.
  // Staying under 20 s shows that the scale is applied.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(reply["results"].dump(),
            R"({"outputs":[{"callbackParameter":"cb","errorCode":"1","errorMessage":"waiting vpc to create is timeout",)"
            R"("request_id":"req-c","guid":"guid-1","id":"vpc-slow"}]})");
  const auto queries = cloud_.CallsOf("vpc", "DescribeVpcs");
  ASSERT_EQ(queries.size(), 30u);
  // Starts at 1 to compare each query with the one before it, which gives 29 gaps. Only a lower
  // bound is checked, since network and scheduling delays add to the pause.
  for (size_t i = 1; i < queries.size(); ++i) {
    EXPECT_GE(queries[i].received - queries[i - 1].received, std::chrono::milliseconds(5)) << i;
  }
  // A timed-out wait ends the input before the route table step.
  EXPECT_TRUE(cloud_.BodiesOf("vpc", "DescribeRouteTables").empty());
}

// Terminate looks the VPC up first and deletes it only when it is found. A missing VPC counts as
// success without a DeleteVpc call, while a failed lookup is an error and also deletes nothing.
TEST_F(VpcBlackBoxTest, TerminateFoundMissingAndFailing) {
  struct Case {
    std::string name;
    std::string id;
    std::vector<std::pair<std::string, CloudAnswer>> script;
    // Compared as a whole, so absent keys count too: an empty id leaves out "id", and a failed
    // DeleteVpc leaves out "request_id", while a failed lookup still carries the fixed legacy text
    // there.
    std::string output;  // the one output record
    // Empty means that DeleteVpc must not be called.
    std::vector<std::string> delete_bodies;
  } cases[] = {
      {"found",
       "vpc-1",
       {{"DescribeVpcs", CloudAnswer::Ok({{"TotalCount", 1}, {"VpcSet", {{{"VpcId", "vpc-1"}}}}})},
        {"DeleteVpc", CloudAnswer::Ok({{"RequestId", "req-del"}})}},
       R"({"callbackParameter":"cb","errorCode":"0","errorMessage":"","request_id":"req-del","guid":"guid-1","id":"vpc-1"})",
       {R"({"VpcId":"vpc-1"})"}},
      {"already gone",
       "vpc-1",
       {{"DescribeVpcs", CloudAnswer::Ok({{"TotalCount", 0}, {"VpcSet", OJson::array()}})}},
       std::string(R"({"callbackParameter":"cb","errorCode":"0","errorMessage":"","request_id":")") +
           kLegacyRequestId + R"(","guid":"guid-1","id":"vpc-1"})",
       {}},
      {"empty id is looked up as given",
       "",
       {{"DescribeVpcs", CloudAnswer::Ok({{"TotalCount", 0}})}},
       std::string(R"({"callbackParameter":"cb","errorCode":"0","errorMessage":"","request_id":")") +
           kLegacyRequestId + R"(","guid":"guid-1"})",
       {}},
      {"lookup fails",
       "vpc-1",
       {{"DescribeVpcs", CloudAnswer::Fail("InternalError", "down")}},
       std::string(R"({"callbackParameter":"cb","errorCode":"1","errorMessage":"[TencentCloudSDKError] )") +
           R"(Code=InternalError, Message=down, RequestId=req-0000-00000001","request_id":")" + kLegacyRequestId +
           R"(","guid":"guid-1","id":"vpc-1"})",
       {}},
      {"delete fails",
       "vpc-1",
       {{"DescribeVpcs", CloudAnswer::Ok({{"TotalCount", 1}, {"VpcSet", {{{"VpcId", "vpc-1"}}}}})},
        {"DeleteVpc", CloudAnswer::Fail("ResourceInUse", "subnets left")}},
       R"({"callbackParameter":"cb","errorCode":"1","errorMessage":"Failed to DeleteVpc(vpcId=vpc-1), )"
       R"(error=[TencentCloudSDKError] Code=ResourceInUse, Message=subnets left, RequestId=req-0000-00000002",)"
       R"("guid":"guid-1","id":"vpc-1"})",
       {R"({"VpcId":"vpc-1"})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The generated request ids start over as well: "lookup fails" expects number 1 for its call
    // although earlier cases made calls, and "delete fails" expects 2 for its second call.
    cloud_.Reset();
    for (const auto& [action, answer] : c.script) cloud_.Queue("vpc", action, answer);
    const OJson reply = Run("terminate", {Input({{"id", c.id}})});
    ASSERT_EQ(reply["results"]["outputs"].size(), 1u);
    EXPECT_EQ(reply["results"]["outputs"][0].dump(), c.output);
    // With one input the envelope's code follows that input's errorCode, so it is derived from the
    // expected record.
    EXPECT_EQ(reply["resultCode"], c.output.find(R"("errorCode":"1")") == std::string::npos ? "0" : "1");
    // For the empty id this expects {"VpcIds":[""]}: the empty string is sent, not dropped from
    // the list.
    EXPECT_EQ(cloud_.BodiesOf("vpc", "DescribeVpcs"), std::vector<std::string>{R"({"VpcIds":[")" + c.id + R"("]})"});
    EXPECT_EQ(cloud_.BodiesOf("vpc", "DeleteVpc"), c.delete_bodies);
  }
}

// The cloud reads a call and closes the connection without answering. The
// call is never sent again (the stand-in would answer a resend with success,
// and a second VPC would be made): the input fails with the call's network
// error where the plugin puts it, keeps what was already made, and the
// service goes on serving.
TEST_F(VpcBlackBoxTest, ADroppedConnectionFailsTheCallOnce) {
  // Stops after the URL, so the transport's own wording of the failure is not compared.
  const std::string network_error =
      "[TencentCloudSDKError] Code=ClientError.NetworkError, Message=POST https://vpc.tencentcloudapi.com/: ";
  struct Case {
    std::string name, action;
    OJson input;
    std::vector<std::pair<std::string, CloudAnswer>> script;  // before the dropped call
    std::string dropped;
    std::string message_prefix;
    // The id the output must carry, or nullopt when nothing had been created and "id" must be
    // absent.
    std::optional<std::string> id;
  } cases[] = {
      {"create",
       "create",
       Input({{"id", "vpc-gone"}, {"name", "n"}, {"cidr_block", "10.0.0.0/8"}}),
       {{"DescribeVpcs", CloudAnswer::Ok({{"TotalCount", 0}})}},
       "CreateVpc",
       network_error,
       std::nullopt},
      {"query of the create wait",
       "create",
       Input({{"name", "n"}, {"cidr_block", "10.0.0.0/8"}}),
       {{"CreateVpc", CloudAnswer::Ok({{"Vpc", {{"VpcId", "vpc-n"}}}, {"RequestId", "req-c"}})}},
       "DescribeVpcs",
       "waiting vpc to create, " + network_error,
       "vpc-n"},
      {"delete",
       "terminate",
       Input({{"id", "vpc-1"}}),
       {{"DescribeVpcs", CloudAnswer::Ok({{"TotalCount", 1}, {"VpcSet", {{{"VpcId", "vpc-1"}}}}})}},
       "DeleteVpc",
       "Failed to DeleteVpc(vpcId=vpc-1), error=" + network_error,
       "vpc-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    for (const auto& [action, answer] : c.script) cloud_.Queue("vpc", action, answer);
    // Queued behind the script, so the scripted calls succeed first and the drop hits the call
    // under test.
    cloud_.Queue("vpc", c.dropped, CloudAnswer::Drop());
    // The defaults apply once the queue for an action is used up, so a resent call or a step after
    // the failure would succeed and show up in the checks below.
    cloud_.SetDefault("vpc", "CreateVpc", CloudAnswer::Ok({{"Vpc", {{"VpcId", "vpc-resent"}}}}));
    cloud_.SetDefault("vpc", "DescribeVpcs", CloudAnswer::Ok({{"TotalCount", 1}}));
    cloud_.SetDefault("vpc", "DeleteVpc", CloudAnswer::Ok());
    cloud_.SetDefault("vpc", "DescribeRouteTables", CloudAnswer::Ok({{"RouteTableSet", {{{"RouteTableId", "r"}}}}}));

    const OJson reply = Run(c.action, {c.input});
    const OJson& out = reply["results"]["outputs"][0];
    EXPECT_EQ(reply["resultCode"], "1") << reply.dump();
    EXPECT_EQ(out["errorCode"], "1");
    const std::string message = out.value("errorMessage", "");
    EXPECT_EQ(message.rfind(c.message_prefix, 0), 0u) << message;
    // The text ", RequestId=" is 12 characters long and nothing follows it, as no answer brought
    // an id. The min keeps the subtraction from wrapping below zero when the message is shorter.
    EXPECT_EQ(message.substr(message.size() - std::min<size_t>(message.size(), 12)), ", RequestId=") << message;
    EXPECT_EQ(out.contains("id"), c.id.has_value()) << out.dump();
    EXPECT_EQ(out.value("id", ""), c.id.value_or(""));
    // The dropped action is not in its own case's script, so the count covers the dropped call and
    // any resend: 2 would mean it was sent again.
    EXPECT_EQ(cloud_.CallsOf("vpc", c.dropped).size(), 1u);
    EXPECT_TRUE(cloud_.BodiesOf("vpc", "DescribeRouteTables").empty());
  }
  EXPECT_NE(service_->ReadLog().find("failed to create vpc, error=" + network_error), std::string::npos);

  // Clears the success defaults, then asks the same service process for a terminate to show it
  // still answers after three dropped connections.
  cloud_.Reset();
  cloud_.Queue("vpc", "DescribeVpcs", CloudAnswer::Ok({{"TotalCount", 0}}));
  EXPECT_EQ(Run("terminate", {Input({{"id", "vpc-9"}})})["resultCode"], "0");
}

TEST_F(VpcBlackBoxTest, UnknownActionIsNamed) {
  // Calls the service directly to compare the raw body. The request has no "inputs", yet the reply
  // names the action, and results is null instead of an object with outputs.
  const HttpReply reply = service_->Call("vpc", "modify", "{}");
  EXPECT_EQ(reply.body, R"({"resultCode":"1","resultMessage":"VPC plugin,action = modify not found","results":null})");
}

}  // namespace
}  // namespace skarvel::testing
