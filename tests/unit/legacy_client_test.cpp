// The legacy VPC API client and its task poll against the cloud stand-in:
// what goes into the query string, how each answer form comes back, and how
// the poll counts its queries and sleeps.
#include "cloud/legacy_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "cloud/legacy_peering.h"
#include "support/cloud_in_process.h"
#include "support/legacy_stand_in.h"
#include "support/service_process.h"

namespace skarvel::cloud::legacy {
namespace {

using testing::CloudAnswer;
using testing::CloudStandIn;
using testing::kLegacyVpc;
using testing::LegacyTask;
using testing::OJson;

// Every kind of parameter a legacy request carries.
struct ProbeRequest {
  // Left unset in each test: the exact parameter dump shows that an optional without a value puts
  // no name into the query at all.
  std::optional<std::string> Unset{};
  // Holds a value, "", and yet is expected to be missing from the query, so set but empty text is
  // treated like unset text. Zero differs: 0 is a real value and is sent as "0".
  std::optional<std::string> EmptyText{};
  std::optional<std::string> Name{};
  std::optional<std::int64_t> Zero{};
  std::optional<std::int64_t> Count{};
  std::vector<std::string> Items{};
  std::vector<std::string> NoItems{};
  // The first string of each pair is the name on the wire, which need not match the member: Name
  // travels as natName and Items as assignedEipSet. The order here does not decide the order of
  // sending, since the query is sorted by name.
  static constexpr auto Fields() {
    return std::tuple{json::Field("unset", &ProbeRequest::Unset),   json::Field("emptyText", &ProbeRequest::EmptyText),
                      json::Field("natName", &ProbeRequest::Name),  json::Field("zero", &ProbeRequest::Zero),
                      json::Field("count", &ProbeRequest::Count),   json::Field("assignedEipSet", &ProbeRequest::Items),
                      json::Field("noItems", &ProbeRequest::NoItems)};
  }
};

// Clients on the process's transport, pointed at the stand-in; sleeps recorded.
class LegacyClientTest : public testing::CloudInProcessTest {
 protected:
  static Client MakeClient(std::string secret_key = CloudStandIn::kSecretKey, std::string region = "ap-guangzhou") {
    return Client(CloudStandIn::kSecretId, std::move(secret_key), std::move(region));
  }
};

TEST_F(LegacyClientTest, SendsTheSetParametersAndSignedCommonOnes) {
  cloud_.Queue(kLegacyVpc, "CreateNatGateway", CloudAnswer::Ok({{"natGatewayId", "nat-1"}}));
  CreateVpcPeeringConnectionResponse answer;
  // Only the request matters here. The queued answer just has to count as a success; the fields
  // decoded from it are not looked at.
  ASSERT_FALSE(MakeClient().Call(
      "CreateNatGateway",
      ProbeRequest{.EmptyText = "", .Name = "a b&c=d/é", .Zero = 0, .Count = -7, .Items = {"1.2.3.4,5.6.7.8"}},
      answer));
  const auto calls = cloud_.CallsOf(kLegacyVpc, "CreateNatGateway");
  ASSERT_EQ(calls.size(), 1u);
  const auto& call = calls[0];
  EXPECT_EQ(call.rejected, "");  // the stand-in checked the signature
  EXPECT_EQ(call.host, "vpc.api.qcloud.com");
  // A list becomes one parameter per item, with the index from 0 added to the name. The comma
  // inside the single item does not split it, so there is an assignedEipSet.0 and no
  // assignedEipSet.1. Numbers travel as text, and unset, emptyText and noItems are absent.
  EXPECT_EQ(call.params.dump(),
            R"({"assignedEipSet.0":"1.2.3.4,5.6.7.8","count":"-7","natName":"a b&c=d/é","zero":"0"})");
  EXPECT_EQ(call.query.at("Region"), "ap-guangzhou");
  EXPECT_EQ(call.query.at("SecretId"), CloudStandIn::kSecretId);
  EXPECT_EQ(call.query.at("SignatureMethod"), "HmacSHA256");
  EXPECT_EQ(call.query.at("RequestClient"), std::string(kRequestClient));
  // Nonce and Timestamp have no fixed value to compare with, so the test asks only that they are
  // present and not empty; at() throws if the name is missing.
  EXPECT_NE(call.query.at("Nonce"), "");
  EXPECT_NE(call.query.at("Timestamp"), "");
  // The raw query string: sorted by name, URL-encoded.
  EXPECT_EQ(call.body.rfind("Action=CreateNatGateway&Nonce=", 0), 0u) << call.body;
  // Upper-case letters sort before lower-case ones, so the common parameters such as Action and
  // Nonce come first and these follow in one run. A space must become %20 and not a plus sign, and
  // "é" is encoded as its two UTF-8 bytes, %C3%A9.
  EXPECT_NE(call.body.find("&assignedEipSet.0=1.2.3.4%2C5.6.7.8&count=-7&natName=a%20b%26c%3Dd%2F%C3%A9&zero=0"),
            std::string::npos)
      << call.body;
}

TEST_F(LegacyClientTest, AnEmptyRegionIsNotSent) {
  DescribeVpcTaskResultResponse answer;
  EXPECT_EQ(MakeClient(CloudStandIn::kSecretKey, "").Call("DescribeVpcTaskResult", ProbeRequest{}, answer).text(),
            "[APIError] Code=MissingParameter, Message=The parameter Region is missing., CodeNumber=4000, RequestId=");
  ASSERT_EQ(cloud_.Calls().size(), 1u);
  // The name itself must be absent; an empty "Region=" would count as 1 here.
  EXPECT_EQ(cloud_.Calls()[0].query.count("Region"), 0u);
}

// The three answer forms, whatever the HTTP status, and bodies that do not
// decode. No error text carries the secret key or the signature.
TEST_F(LegacyClientTest, AnswerForms) {
  struct Case {
    std::string name;
    CloudAnswer answer;
    std::string want_error;  // prefix; empty: success
    // Compared only when want_error is empty. A success with nullopt means that the answer carried
    // no peeringConnectionId and the field stayed unset.
    std::optional<std::string> want_id = std::nullopt;
    std::string secret_key = CloudStandIn::kSecretKey;
  } cases[] = {
      {"code 0", CloudAnswer::Ok({{"peeringConnectionId", "pcx-1"}}), "", "pcx-1"},
      {"code 0 without the keys read", CloudAnswer::Ok(), "", std::nullopt},
      {"code 0 with HTTP status 500", CloudAnswer::Raw(500, R"({"code":0,"peeringConnectionId":"pcx-2"})"), "",
       "pcx-2"},
      {"no code at all", CloudAnswer::Raw(200, R"({"peeringConnectionId":"pcx-3"})"), "", "pcx-3"},
      {"Response.Error", CloudAnswer::Fail("ResourceNotFound", "no such vpc"),
       "[APIError] Code=ResourceNotFound, Message=no such vpc, CodeNumber=-1, RequestId=req-0000-"},
      {"Response with an empty error code", CloudAnswer::Raw(200, R"({"Response":{"Error":{"Code":""}},"code":0})"),
       ""},
      {"non-zero code with HTTP status 200", CloudAnswer::LegacyFail(4000, "InvalidParameter", "bad vpcId"),
       "[APIError] Code=InvalidParameter, Message=bad vpcId, CodeNumber=4000, RequestId="},
      // The code alone decides: an empty message or description is still a failure.
      {"non-zero code with an empty message", CloudAnswer::LegacyFail(5000, "InternalError", ""),
       "[APIError] Code=InternalError, Message=, CodeNumber=5000, RequestId="},
      {"non-zero code alone", CloudAnswer::Raw(200, R"({"code":4000})"),
       "[APIError] Code=, Message=, CodeNumber=4000, RequestId="},
      {"wrong secret key", CloudAnswer::Ok(),
       "[APIError] Code=AuthFailure.SignatureFailure, Message=The signature is not correct., CodeNumber=4100, "
       "RequestId=",
       std::nullopt, "wrong-key"},
      {"not JSON", CloudAnswer::Raw(502, "<html>bad gateway</html>"),
       "legacy vpc CreateVpcPeeringConnection: the answer (HTTP status 502, 24 bytes) is not JSON: "},
      {"code of the wrong type", CloudAnswer::Raw(200, R"({"code":"0"})"),
       "legacy vpc CreateVpcPeeringConnection: the answer does not fit the expected record: "},
      {"answer field of the wrong type", CloudAnswer::Ok({{"peeringConnectionId", 5}}),
       "legacy vpc CreateVpcPeeringConnection: the answer does not fit the expected record: "},
      {"not an object", CloudAnswer::Raw(200, "[1]"),
       "legacy vpc CreateVpcPeeringConnection: the answer does not fit the expected record: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left behind; without it the check for exactly one call would
    // fail from the second case on.
    cloud_.Reset();
    cloud_.Queue(kLegacyVpc, "CreateVpcPeeringConnection", c.answer);
    CreateVpcPeeringConnectionResponse answer;
    const Error err = MakeClient(c.secret_key).CreateVpcPeeringConnection({.VpcId = "vpc-1"}, answer);
    ASSERT_EQ(cloud_.Calls().size(), 1u);
    if (c.want_error.empty()) {
      EXPECT_FALSE(err) << err.text();
      EXPECT_EQ(answer.PeeringConnectionId, c.want_id);
      continue;
    }
    ASSERT_TRUE(err);
    // Only the prefix is fixed, because a generated request id or the decoder's own message may
    // follow it. If the text is shorter than the prefix, substr returns all of it and the
    // comparison fails with a readable difference.
    EXPECT_EQ(err.text().substr(0, c.want_error.size()), c.want_error) << err.text();
    EXPECT_EQ(err.text().find(CloudStandIn::kSecretKey), std::string::npos);
    EXPECT_EQ(err.text().find("Signature="), std::string::npos) << err.text();
    EXPECT_EQ(err.text().find("SecretId="), std::string::npos) << err.text();
  }
}

// A legacy call goes through the one transport and its time-out; the
// transport's text names neither the query string nor the secret id.
TEST_F(LegacyClientTest, SilenceEndsAtTheTransportTimeOut) {
  cloud_.SetDefault(kLegacyVpc, "DescribeNatGateway", CloudAnswer::Never());
  // The client holds only a pointer to this transport, so it is declared first and outlives the
  // client. Its 300 milliseconds apply to this test alone; the transport the other clients share
  // is untouched.
  CurlTransport impatient(cloud_.TransportSettings(std::chrono::milliseconds(300)));
  const VpcClient client(CloudStandIn::kSecretId, CloudStandIn::kSecretKey, "ap-guangzhou", &impatient);
  DescribeVpcTaskResultResponse answer;
  const auto start = std::chrono::steady_clock::now();
  const Error err = client.Call("DescribeNatGateway", ProbeRequest{.Name = "n"}, answer);
  // A wide bound, so that a slow machine does not fail the test while a call that ignores the 300
  // millisecond limit still does.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // The whole text is compared, so the URL must stop at its path, with no question mark or
  // parameter after it.
  EXPECT_EQ(err.text(), "GET https://vpc.api.qcloud.com/v2/index.php: no answer within 300 milliseconds");
}

// A connection closed under a request is a failure of that call, which is not
// sent again; its text holds no piece of the query.
TEST_F(LegacyClientTest, ADroppedCallIsSentOnce) {
  cloud_.Queue(kLegacyVpc, "DeleteNatGateway", CloudAnswer::Drop());
  DescribeVpcTaskResultResponse answer;
  const Error err = MakeClient().Call("DeleteNatGateway", ProbeRequest{.Name = "n"}, answer);
  ASSERT_TRUE(err);
  // The colon directly after index.php shows that the URL is quoted without its query. The two
  // checks below cover the rest of the text, which comes from the failed connection.
  EXPECT_EQ(err.text().rfind("GET https://vpc.api.qcloud.com/v2/index.php: ", 0), 0u) << err.text();
  EXPECT_EQ(err.text().find("SecretId"), std::string::npos) << err.text();
  EXPECT_EQ(err.text().find("natName"), std::string::npos) << err.text();
  EXPECT_EQ(cloud_.Calls().size(), 1u);
}

// Keeps the URL of each request and hands it on.
class UrlKeepingTransport : public Transport {
 public:
  explicit UrlKeepingTransport(TransportSettings settings) : next_(std::move(settings)) {}
  // The URL is stored before the request is passed on, so query() can be used after a failed send,
  // which is the case the test below needs.
  Error Send(const HttpsRequest& request, HttpsAnswer& answer) override {
    url_ = request.url;
    return next_.Send(request, answer);
  }
  // Without a question mark, find returns npos, and npos + 1 wraps to 0, so the whole URL comes
  // back. Before any Send the result is empty.
  std::string query() const { return url_.substr(url_.find('?') + 1); }

 private:
  CurlTransport next_;
  std::string url_;
};

// Whatever ends the connection, the error text holds no piece of the query
// string (its secret id, its signature, the parameters) longer than a few
// characters: every run of eight characters of it is looked for.
TEST_F(LegacyClientTest, ConnectionFailuresShowNoPieceOfTheQuery) {
  CloudStandIn stranger;
  struct Case {
    std::string name;
    // Empty when no answer is to be queued, because the connection goes to a port where nothing
    // listens.
    std::optional<CloudAnswer> answer;
    TransportSettings settings;
  } cases[] = {
      {"dropped", CloudAnswer::Drop(), cloud_.TransportSettings()},
      {"silent", CloudAnswer::Never(), cloud_.TransportSettings(std::chrono::milliseconds(200))},
      {"nobody listening", std::nullopt,
       [] {
         TransportSettings s;
         s.connect_to = "127.0.0.1:" + std::to_string(testing::FreePort());
         return s;
       }()},
      {"untrusted authority", CloudAnswer::Ok(),
       [&] {
         auto s = cloud_.TransportSettings();
         s.ca_file = stranger.ca_file();
         return s;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    if (c.answer) cloud_.Queue(kLegacyVpc, "DeleteNatGateway", *c.answer);
    // Built anew for each case, since the settings differ and the kept URL must be the one of this
    // case.
    UrlKeepingTransport transport(c.settings);
    const VpcClient client(CloudStandIn::kSecretId, CloudStandIn::kSecretKey, "ap-guangzhou", &transport);
    DescribeVpcTaskResultResponse answer;
    const Error err = client.Call("DeleteNatGateway", ProbeRequest{.Name = "nat-name-of-the-probe"}, answer);
    ASSERT_TRUE(err);
    const std::string query = transport.query();
    // Guards the loop below, which would pass without checking anything if the query were empty or
    // shorter than eight characters.
    ASSERT_GT(query.size(), 100u) << query;
    // Adding to the left side keeps the unsigned arithmetic from wrapping, as size() - 8 would for
    // a short query. The last window ends at the last character: for 101 characters, at runs from
    // 0 to 93.
    for (size_t at = 0; at + 8 <= query.size(); ++at) {
      ASSERT_EQ(err.text().find(query.substr(at, 8)), std::string::npos)
          << "the error text shows \"" << query.substr(at, 8) << "\" of the query: " << err.text();
    }
  }
}

class TaskPollTest : public LegacyClientTest {
 protected:
  // Polls with at most 3 queries, 10 s apart.
  static Error Poll(std::optional<std::int64_t> task_id, DescribeVpcTaskResultResponse& final_answer) {
    // The %v in failure is replaced by the task's errorMsg, as in "task failed, err = quota", or
    // by nothing if there is none. The timeout text is returned as it stands.
    const TaskPlan plan{.queries = 3, .interval = std::chrono::seconds(10), .failure = "task failed, err = %v",
                        .timeout = "task query result timeout"};
    return PollTask(MakeClient(), task_id, plan, final_answer);
  }
};

TEST_F(TaskPollTest, EndsAtDoneFailedFailedQueryOrTheLimit) {
  // An empty output object, for an answer that has data but no status in it; that must end the
  // poll and not count as a running task.
  const OJson no_data = OJson::object();
  struct Case {
    std::string name;
    // Handed out in order, one per query. The case that reaches the limit queues a fourth answer,
    // a finished task, to show that a fourth query is not made.
    std::vector<CloudAnswer> answers;
    std::string want_error;  // empty: done
    size_t want_queries;
    size_t want_sleeps;  // of 10 s each: one after every running answer, the last one too
  } cases[] = {
      {"done at once", {LegacyTask(0)}, "", 1, 0},
      {"running, then done", {LegacyTask(2), LegacyTask(0)}, "", 2, 1},
      {"any other status runs", {LegacyTask(-1), LegacyTask(99), LegacyTask(0)}, "", 3, 2},
      {"failed", {LegacyTask(2), LegacyTask(1, {{"errorMsg", "quota"}})}, "task failed, err = quota", 2, 1},
      {"failed without output", {CloudAnswer::Ok({{"data", {{"status", 1}}}})}, "task failed, err = ", 1, 0},
      {"failed without errorMsg", {LegacyTask(1, {{"errorCode", 3}})}, "task failed, err = ", 1, 0},
      {"still running after the last query", {LegacyTask(2), LegacyTask(2), LegacyTask(2), LegacyTask(0)},
       "task query result timeout", 3, 3},
      {"failed query", {LegacyTask(2), CloudAnswer::LegacyFail(5000, "InternalError", "busy")},
       "[APIError] Code=InternalError, Message=busy, CodeNumber=5000, RequestId=", 2, 1},
      {"no data", {CloudAnswer::Ok()}, "DescribeVpcTaskResult(taskId=42) answered without data.status", 1, 0},
      {"no status", {CloudAnswer::Ok({{"data", {{"output", no_data}}}})},
       "DescribeVpcTaskResult(taskId=42) answered without data.status", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorded sleeps and the queries are both compared in full for each case, so both have to
    // start empty.
    Reset();
    cloud_.Queue(kLegacyVpc, "DescribeVpcTaskResult", c.answers);
    DescribeVpcTaskResultResponse final_answer;
    const Error err = Poll(42, final_answer);
    // The full text is compared, and a success has an empty one. The error of a failed query comes
    // back unchanged, without the plan's "task failed" wording, which is kept for tasks that
    // report status 1.
    EXPECT_EQ(err.text(), c.want_error);
    EXPECT_EQ(err.failed(), !c.want_error.empty());
    const auto queries = cloud_.CallsOf(kLegacyVpc, "DescribeVpcTaskResult");
    EXPECT_EQ(queries.size(), c.want_queries);
    for (const auto& q : queries) EXPECT_EQ(q.params.dump(), R"({"taskId":"42"})");
    // Compares the number and the length of the sleeps at once. For running, then done, the poll
    // queries, sleeps and queries again, which gives one entry; with want_sleeps 0 the list must
    // be empty.
    EXPECT_EQ(slept_, std::vector<std::chrono::nanoseconds>(c.want_sleeps, Scaled(std::chrono::seconds(10))));
    if (!err) {
      // Data may be dereferenced only after a success, because an answer without data or status
      // ends the poll with an error.
      EXPECT_EQ(final_answer.Data->Status, 0);
    }
  }
}

TEST_F(TaskPollTest, WithoutATaskIdNoneIsSent) {
  cloud_.Queue(kLegacyVpc, "DescribeVpcTaskResult", LegacyTask(0, {{"uniqVpcPeerId", "pcx-9"}}));
  DescribeVpcTaskResultResponse final_answer;
  // A missing task id does not stop the poll: the query still goes out and its answer decides the
  // result.
  ASSERT_FALSE(Poll(std::nullopt, final_answer));
  EXPECT_EQ(final_answer.Data->Output->UniqVpcPeerId, "pcx-9");
  ASSERT_EQ(cloud_.Calls().size(), 1u);
  // The parameter is left out altogether, not sent as an empty text or as 0.
  EXPECT_EQ(cloud_.Calls()[0].params.dump(), "{}");
}

}  // namespace
}  // namespace skarvel::cloud::legacy
