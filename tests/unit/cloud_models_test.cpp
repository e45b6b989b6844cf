// The stand-in's model check: requests and scripted answers held to the
// cloud's models kept in the tree, and a mismatch failing the test that
// caused it.
#include "support/cloud_models.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>

#include "cloud/api/clb_classical.h"
#include "cloud/client.h"
#include "support/cloud_stand_in.h"

namespace skarvel::testing {
namespace {

// Joins each problem as "code: text" and keeps their order, so one EXPECT_EQ on the whole list
// also fails on an extra, missing or reordered problem.
std::vector<std::string> Texts(const std::vector<ModelProblem>& problems) {
  std::vector<std::string> texts;
  for (const auto& p : problems) texts.push_back(p.code + ": " + p.text);
  return texts;
}

// An empty want means the request fits. A required parameter is asked for only inside a record
// that is present: the case sending just InstanceCount "1" hears nothing of Placement.Zone, while
// a Placement without Zone is reported.
TEST(CloudModels, RequestsAreHeldToTheirActionsModel) {
  // Shared by the two cases of an unmodelled action. The text is compared whole, list path
  // included, so rewording it in the checker means changing it here too.
  const std::string kUnknown =
      "unknown action (the extracted models know the actions of tests/support/cloud_models/actions.txt)";
  struct Case {
    std::string name, service, action;
    // Brace depth decides the JSON shape: {{"Name", "vpc-id"}} is a record, and one more pair of
    // braces around it makes a list holding that record. The "record for a list" case depends on
    // the shallower form.
    OJson params;
    std::vector<std::string> want;  // "code: text"
  } cases[] = {
      {"fits", "cvm", "RunInstances",
       {{"Placement", {{"Zone", "ap-guangzhou-3"}}}, {"InstanceCount", 1}, {"SecurityGroupIds", {"sg-1"}}},
       {}},
      {"unknown parameter in a record", "cvm", "RunInstances",
       {{"Placement", {{"Zone", "z"}, {"Zonee", "z"}}}},
       {"UnknownParameter: cvm RunInstances request: Placement.Zonee: unknown parameter"}},
      {"mis-cased parameter", "cvm", "RunInstances", {{"Placement", {{"zone", "z"}}}},
       {"UnknownParameter: cvm RunInstances request: Placement.zone: unknown parameter (the model's is Zone)",
        "MissingParameter: cvm RunInstances request: Placement.Zone: missing required parameter"}},
      {"text for a number", "cvm", "RunInstances", {{"InstanceCount", "1"}},
       {"InvalidParameter: cvm RunInstances request: InstanceCount: wrong JSON type string, the model's is number"}},
      {"null is no value", "cvm", "RunInstances", {{"InstanceName", nullptr}},
       {"InvalidParameter: cvm RunInstances request: InstanceName: wrong JSON type null, the model's is string"}},
      {"number in a list of texts", "cvm", "RunInstances", {{"SecurityGroupIds", {"sg-1", 2}}},
       {"InvalidParameter: cvm RunInstances request: SecurityGroupIds[1]: wrong JSON type integer, the model's is "
        "string"}},
      {"record for a list", "vpc", "DescribeVpcs", {{"Filters", {{"Name", "vpc-id"}}}},
       {"InvalidParameter: vpc DescribeVpcs request: Filters: wrong JSON type object, the model's is Filter[]"}},
      {"fraction for a 64-bit integer", "cdb", "CreateDBInstanceHour",
       {{"GoodsNum", 1}, {"Memory", 1000}, {"Volume", 25}, {"AlarmPolicyList", {1.5}}},
       {"InvalidParameter: cdb CreateDBInstanceHour request: AlarmPolicyList[0]: wrong JSON type number, the "
        "model's is integer"}},
      {"required parameters, at the top and in list elements", "vpc", "DescribeVpcs",
       {{"Filters", {{{"Name", "vpc-id"}, {"Values", {"vpc-1"}}}, {{"Name", "vpc-name"}}}}},
       {"MissingParameter: vpc DescribeVpcs request: Filters[1].Values: missing required parameter"}},
      {"required at the top", "cdb", "CreateDBInstanceHour", {{"GoodsNum", 1}, {"Memory", 1000}},
       {"MissingParameter: cdb CreateDBInstanceHour request: Volume: missing required parameter"}},
      {"unknown action", "vpc", "Ping", OJson::object(), {"InvalidAction: vpc Ping request: " + kUnknown}},
      {"an action of another service", "cvm", "DescribeVpcs", OJson::object(),
       {"InvalidAction: cvm DescribeVpcs request: " + kUnknown}},
      // A route is removed by its id alone, though a new route needs its destination and gateway.
      {"route removed by its id", "vpc", "DeleteRoutes", {{"RouteTableId", "rtb-1"}, {"Routes", {{{"RouteId", 7}}}}},
       {}},
      {"route created by its id", "vpc", "CreateRoutes", {{"RouteTableId", "rtb-1"}, {"Routes", {{{"RouteId", 7}}}}},
       {"MissingParameter: vpc CreateRoutes request: Routes[0].DestinationCidrBlock: missing required parameter",
        "MissingParameter: vpc CreateRoutes request: Routes[0].GatewayType: missing required parameter",
        "MissingParameter: vpc CreateRoutes request: Routes[0].GatewayId: missing required parameter"}},
      // Retired from the SDK's models, still called for clouds that keep it.
      {"retired action", "cdb", "InitDBInstances", {{"InstanceIds", {"cdb-1"}}, {"Vport", 3306}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Several problems may come from one slip. Placement {"zone": "z"} yields UnknownParameter for
    // zone, with the model's spelling as a hint, and then MissingParameter for Zone, because the
    // mis-cased key does not count as the required one. Both must come back, in that order.
    EXPECT_EQ(Texts(CloudModels::Get().CheckRequest(c.service, c.action, c.params)), c.want);
  }
}

// Answers are held to less than requests: unknown keys are reported, but a value of the wrong type
// passes, and so does an action without a model, which CheckRequest would refuse. The problems are
// plain texts without a code, so Texts is not needed here.
TEST(CloudModels, AnswersUseOnlyKeysOfTheAnswerModel) {
  struct Case {
    std::string name, service, action;
    // RequestId and Error pass beside the action's own keys because the envelope carries them. The
    // same Error inside Vpc is an unknown key, so the exemption must not reach nested records.
    OJson fields;
    std::vector<std::string> want;
  } cases[] = {
      {"fits, with the envelope's keys", "clb", "DescribeClassicalLBListeners",
       {{"Listeners", {{{"ListenerId", "lbl-1"}, {"ListenerPort", 80}}}},
        {"RequestId", "r-1"},
        {"Error", {{"Code", "c"}, {"Message", "m"}}}},
       {}},
      {"the listeners under a key the cloud does not answer", "clb", "DescribeClassicalLBListeners",
       {{"ListenerSet", {{{"ListenerId", "lbl-1"}}}}},
       {"clb DescribeClassicalLBListeners answer: ListenerSet: unknown key"}},
      {"mis-cased key in a list element", "clb", "DescribeClassicalLBListeners",
       {{"Listeners", {{{"ListenerId", "lbl-1"}}, {{"ListenerID", "lbl-2"}}}}},
       {"clb DescribeClassicalLBListeners answer: Listeners[1].ListenerID: unknown key (the model's is ListenerId)"}},
      {"unknown key in a record", "vpc", "CreateVpc", {{"Vpc", {{"VpcId", "vpc-1"}, {"VpcID", "vpc-1"}}}},
       {"vpc CreateVpc answer: Vpc.VpcID: unknown key (the model's is VpcId)"}},
      {"Error is the envelope's at the top only", "vpc", "CreateVpc", {{"Vpc", {{"Error", "e"}}}},
       {"vpc CreateVpc answer: Vpc.Error: unknown key"}},
      // Tests may feed the client values that do not fit; their keys are not walked.
      {"value of another type", "clb", "DescribeClassicalLBListeners", {{"Listeners", "many"}}, {}},
      {"action not modelled", "vpc", "Ping", {{"Anything", 1}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CloudModels::Get().CheckAnswer(c.service, c.action, c.fields), c.want);
  }
}

class StandInModelCheckTest : public ::testing::Test {
 protected:
  // The client is handed a pointer to the fixture's transport_, so it must not outlive the
  // fixture. The tests use each one as a temporary for a single call.
  cloud::Client Clb() {
    return cloud::Client(cloud::kClb, "ap-guangzhou", CloudStandIn::kSecretId, CloudStandIn::kSecretKey, &transport_);
  }

  CloudStandIn cloud_;
  cloud::CurlTransport transport_{cloud_.TransportSettings(std::chrono::seconds(10))};
};

// The request is refused as the cloud refuses it, and the test fails.
TEST_F(StandInModelCheckTest, ARequestThatDoesNotFitIsRefusedAndFailsTheTest) {
  // A request type of the test's own, as the real one has no member to carry the wrong name.
  // Fields() pairs each name sent with its member, and ListenerID is the one the model does not
  // have.
  struct MisnamedRequest {
    std::optional<std::string> LoadBalancerId{}, ListenerID{};
    static constexpr auto Fields() {
      return std::tuple{json::Field("LoadBalancerId", &MisnamedRequest::LoadBalancerId),
                        json::Field("ListenerID", &MisnamedRequest::ListenerID)};
    }
  };
  // With a good answer scripted, the refusal can only come from the model check, not from a lack
  // of anything to answer.
  cloud_.SetDefault("clb", "DescribeClassicalLBListeners", CloudAnswer::Ok());
  cloud::clb::DescribeClassicalLBListenersResponse answer;
  // Declared outside the macro so that the error assigned within its statement can still be
  // examined afterwards.
  Error err;
  // Expects exactly one non-fatal failure containing this text and keeps it from failing this
  // test. The all-threads form catches it whichever thread reports it; the plain form sees only
  // the calling thread.
  EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(
      err = Clb().Call("DescribeClassicalLBListeners", MisnamedRequest{.LoadBalancerId = "lb-1", .ListenerID = "l"},
                       answer),
      "cloud stand-in: clb DescribeClassicalLBListeners request: ListenerID: unknown parameter");
  // rfind with position 0 can match only at the start, so this is a prefix check; whatever follows
  // the message in the error text is left open.
  EXPECT_EQ(err.text().rfind("[TencentCloudSDKError] Code=UnknownParameter, Message=clb DescribeClassicalLBListeners "
                             "request: ListenerID: unknown parameter",
                             0),
            0u)
      << err.text();
  // A refused request is still recorded as a call. ASSERT stops the test here if it is not, since
  // the next line reads the first element.
  ASSERT_EQ(cloud_.Calls().size(), 1u);
  EXPECT_EQ(cloud_.Calls()[0].rejected, "UnknownParameter");

  // An action the models do not know is refused even when a test scripted it.
  cloud_.Queue("clb", "DescribeClassicLBListeners", CloudAnswer::Ok());
  // The name lacks the "al" of Classical. Scripting it above raises no failure, as answers of
  // unmodelled actions are not checked; only the request is refused.
  EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(
      err = Clb().Call("DescribeClassicLBListeners", cloud::clb::DescribeClassicalLBListenersRequest{}, answer),
      "cloud stand-in: clb DescribeClassicLBListeners request: unknown action");
  EXPECT_EQ(err.text().rfind("[TencentCloudSDKError] Code=InvalidAction, ", 0), 0u) << err.text();
}

// Queued, default and responder-made answers are all checked; the old form
// of the classic listeners' answer is caught.
TEST_F(StandInModelCheckTest, ScriptedAnswersWithKeysTheCloudDoesNotAnswerFailTheTest) {
  // The lambdas below hold this by reference, the responder's inner one included, so it has to
  // stay alive for as long as they may be called.
  const OJson old_form = {{"ListenerSet", {{{"ListenerId", "lbl-1"}}}}};
  // Each script is a function so that it runs inside the failure macro. A queued answer can
  // already be reported while it is scripted, whereas a responder's answer, or one for any action,
  // can be matched to a model only when a request arrives.
  const std::pair<std::string, std::function<void()>> scripts[] = {
      {"queued", [&] { cloud_.Queue("clb", "DescribeClassicalLBListeners", CloudAnswer::Ok(old_form)); }},
      {"default", [&] { cloud_.SetDefault("clb", "DescribeClassicalLBListeners", CloudAnswer::Ok(old_form)); }},
      {"responder",
       [&] {
         cloud_.SetDefault("clb", "DescribeClassicalLBListeners",
                           CloudAnswer::By([&](const CloudCall&) { return CloudAnswer::Ok(old_form); }));
       }},
      {"any action", [&] { cloud_.SetDefaultForAnyAction(CloudAnswer::Ok(old_form)); }},
  };
  for (const auto& [name, script] : scripts) {
    SCOPED_TRACE(name);
    // Each way of scripting starts afresh; an answer left from the round before could otherwise be
    // the one that is sent and reported.
    cloud_.Reset();
    // New in each round, so that the emptiness checked at the end says something about this
    // round's answer alone.
    cloud::clb::DescribeClassicalLBListenersResponse answer;
    // Once, whether met as scripted or as sent.
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(
        {
          script();
          EXPECT_FALSE(Clb().Call("DescribeClassicalLBListeners",
                                  cloud::clb::DescribeClassicalLBListenersRequest{.LoadBalancerId = "lb-1"}, answer));
        },
        "cloud stand-in: clb DescribeClassicalLBListeners answer: ListenerSet: unknown key");
    // The code reads the model's key: the old form lists nothing.
    EXPECT_TRUE(answer.Listeners.empty());
  }

  // An answer is checked as it is scripted, though never sent.
  cloud_.Reset();
  // No call is made inside the macro, so the failure has to come from Queue itself. The key alone
  // is enough to cause it, as its value is empty.
  EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(cloud_.Queue("vpc", "CreateVpc", CloudAnswer::Ok({{"VpcSet", {}}})),
                                         "cloud stand-in: vpc CreateVpc answer: VpcSet: unknown key");

  // The model's form is read.
  cloud_.Reset();
  cloud_.Queue("clb", "DescribeClassicalLBListeners", CloudAnswer::Ok({{"Listeners", {{{"ListenerId", "lbl-1"}}}}}));
  cloud::clb::DescribeClassicalLBListenersResponse answer;
  // An Error converts to true when it is a failure, so ASSERT_FALSE demands success here. This
  // also shows that the check leaves a fitting answer alone, as no failure is expected around it.
  ASSERT_FALSE(Clb().Call("DescribeClassicalLBListeners",
                          cloud::clb::DescribeClassicalLBListenersRequest{.LoadBalancerId = "lb-1"}, answer));
  // Guards the index on the next line.
  ASSERT_EQ(answer.Listeners.size(), 1u);
  EXPECT_EQ(answer.Listeners[0].ListenerId, "lbl-1");
}

}  // namespace
}  // namespace skarvel::testing
