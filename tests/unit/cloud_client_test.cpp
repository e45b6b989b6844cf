// The version-3.0 API client and its HTTPS transport against the local cloud
// stand-in: what goes on the wire, how answers and failures come back, TLS
// verification, the time-out and connection reuse.
#include "cloud/client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

#include "cloud/api/vpc_vpc.h"
#include "core/secrets.h"
#include "support/cloud_stand_in.h"
#include "support/json_forms.h"
#include "support/service_process.h"

namespace skarvel::cloud {
namespace {

using testing::CloudAnswer;
using testing::CloudStandIn;
using testing::OJson;

// A record with a list that is left out when empty.
struct ProbeGroup {
  std::optional<std::string> RoGroupMode{};
  std::vector<std::string> RoInstances{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("RoGroupMode", &ProbeGroup::RoGroupMode),
                      json::Field("RoInstances", &ProbeGroup::RoInstances)};
  }
};

// A request with every kind of parameter the plugins send, under names of
// one action the service calls (cdb CreateDBInstanceHour), so that the
// stand-in takes it.
struct ProbeRequest {
  std::int64_t GoodsNum = 1, Memory = 1000, Volume = 25;  // the action's required parameters
  std::optional<std::string> Unset{};
  std::optional<std::string> EmptyText{};
  std::optional<std::int64_t> Zero{};
  std::optional<bool> False{};
  std::vector<std::string> EmptyList{};
  std::vector<std::string> ListOfEmpty{};
  std::optional<std::string> Password{};
  std::optional<ProbeGroup> Group{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("GoodsNum", &ProbeRequest::GoodsNum, json::kAlways),
                      json::Field("Memory", &ProbeRequest::Memory, json::kAlways),
                      json::Field("Volume", &ProbeRequest::Volume, json::kAlways),
                      json::Field("EngineVersion", &ProbeRequest::Unset),
                      json::Field("InstanceName", &ProbeRequest::EmptyText),
                      json::Field("ProjectId", &ProbeRequest::Zero),
                      json::Field("DryRun", &ProbeRequest::False),
                      json::Field("Vips", &ProbeRequest::EmptyList),
                      json::Field("SecurityGroup", &ProbeRequest::ListOfEmpty),
                      json::Field("Password", &ProbeRequest::Password),
                      json::Field("RoGroup", &ProbeRequest::Group)};
  }
};

struct ProbeResponse {
  std::vector<std::string> InstanceIds{};
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("InstanceIds", &ProbeResponse::InstanceIds),
                      json::Field("RequestId", &ProbeResponse::RequestId)};
  }
};

constexpr const char* kProbe = "CreateDBInstanceHour";

class CloudClientTest : public ::testing::Test {
 protected:
  Client MakeClient(std::string secret_key = CloudStandIn::kSecretKey,
                    std::string secret_id = CloudStandIn::kSecretId) {
    return Client(kVpc, "ap-guangzhou", std::move(secret_id), std::move(secret_key), &transport_);
  }
  Client MakeProbeClient(std::string secret_key = CloudStandIn::kSecretKey,
                         std::string secret_id = CloudStandIn::kSecretId) {
    return Client(kCdb, "ap-guangzhou", std::move(secret_id), std::move(secret_key), &transport_);
  }

  CloudStandIn cloud_;
  CurlTransport transport_{cloud_.TransportSettings(std::chrono::seconds(10))};
};

TEST_F(CloudClientTest, SendsSignedHeadersAndTheParametersThatAreSet) {
  cloud_.Queue("cdb", kProbe, CloudAnswer::Ok({{"InstanceIds", {"cdb-1"}}}));
  ProbeResponse answer;
  ASSERT_FALSE(MakeProbeClient().Call(kProbe,
                                      ProbeRequest{.EmptyText = "",
                                                   .Zero = 0,
                                                   .False = false,
                                                   .ListOfEmpty = {""},
                                                   .Group = ProbeGroup{.RoGroupMode = "allinone", .RoInstances = {}}},
                                      answer));
  const auto calls = cloud_.CallsOf("cdb", kProbe);
  ASSERT_EQ(calls.size(), 1u);
  const auto& call = calls[0];
  EXPECT_EQ(call.rejected, "");
  // The production host name, though the connection went to 127.0.0.1.
  EXPECT_EQ(call.host, "cdb.tencentcloudapi.com");
  EXPECT_EQ(call.version, "2017-03-20");
  EXPECT_EQ(call.region, "ap-guangzhou");
  EXPECT_EQ(call.language, "zh-CN");
  EXPECT_EQ(call.secret_id, CloudStandIn::kSecretId);
  EXPECT_EQ(call.body, R"({"GoodsNum":1,"Memory":1000,"Volume":25,"InstanceName":"","ProjectId":0,"DryRun":false,)"
                       R"("SecurityGroup":[""],"RoGroup":{"RoGroupMode":"allinone"}})");
  EXPECT_EQ(answer.InstanceIds, std::vector<std::string>{"cdb-1"});
  EXPECT_EQ(answer.RequestId.rfind("req-", 0), 0u);

  // A field the cloud leaves out reads as empty.
  cloud_.Queue("vpc", "DescribeVpcs", CloudAnswer::Ok({{"TotalCount", 1}, {"VpcSet", {{{"VpcId", "vpc-1"}}}}}));
  vpc::DescribeVpcsResponse listed;
  ASSERT_FALSE(MakeClient().Call("DescribeVpcs", vpc::DescribeVpcsRequest{}, listed));
  EXPECT_EQ(listed.TotalCount, 1);
  ASSERT_EQ(listed.VpcSet.size(), 1u);
  EXPECT_EQ(listed.VpcSet[0].VpcId, "vpc-1");
  EXPECT_EQ(listed.VpcSet[0].CidrBlock, "");
}

TEST_F(CloudClientTest, EveryServiceGoesToItsHostWithItsVersion) {
  // An action of each service that needs no parameter.
  const std::pair<ServiceVersion, const char*> actions[] = {
      {kVpc, "DescribeVpcs"},          {kCvm, "DescribeZones"},          {kCbs, "DescribeDisks"},
      {kClb, "DescribeLoadBalancers"}, {kCdb, "DescribeDBInstances"},    {kMariadb, "DescribeDBInstances"},
      {kRedis, "DescribeInstances"},   {kCam, "ListUsers"},
  };
  for (const auto& [s, action] : actions) {
    SCOPED_TRACE(s.service);
    const std::string service(s.service);
    cloud_.Queue(service, action, CloudAnswer::Ok());
    RequestIdResponse answer;
    EXPECT_FALSE(Client(s, "ap-shanghai", CloudStandIn::kSecretId, CloudStandIn::kSecretKey, &transport_)
                     .Call(action, vpc::DescribeVpcsRequest{}, answer));
    const auto calls = cloud_.CallsOf(service, action);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].host, service + ".tencentcloudapi.com");
    EXPECT_EQ(calls[0].version, s.version);
    EXPECT_EQ(calls[0].body, "{}");
  }
}

// Answers are read like request bodies: what the record has no field for is
// skipped, whatever it holds, and the last of repeated keys wins.
TEST_F(CloudClientTest, AnswersKeepOnlyWhatTheRecordReads) {
  cloud_.Queue("vpc", "DescribeVpcs",
               CloudAnswer::Raw(200, R"({"Response":{"Huge":1e400,"Deep":)" + std::string(9000, '[') +
                                         std::string(9000, ']') +
                                         R"(,"TotalCount":1,"totalcount":2,"VpcSet":[{"VpcId":"vpc-1"}],)"
                                         R"("RequestId":"r-1"}})"));
  vpc::DescribeVpcsResponse answer;
  ASSERT_FALSE(MakeClient().Call("DescribeVpcs", vpc::DescribeVpcsRequest{}, answer));
  EXPECT_EQ(answer.TotalCount, 2);
  ASSERT_EQ(answer.VpcSet.size(), 1u);
  EXPECT_EQ(answer.VpcSet[0].VpcId, "vpc-1");
  EXPECT_EQ(answer.RequestId, "r-1");
}

// Every failure comes back as one error text; none carries the secret key,
// the signature or the request body (which here holds a password).
TEST_F(CloudClientTest, FailuresAreCleanErrorTexts) {
  struct Case {
    std::string name;
    std::optional<CloudAnswer> answer;  // none: not scripted
    std::string secret_key = CloudStandIn::kSecretKey;
    std::string secret_id = CloudStandIn::kSecretId;
    std::string want_prefix;
  } cases[] = {
      {"cloud error", CloudAnswer::Fail("ResourceNotFound", "vpc-x not found"), CloudStandIn::kSecretKey,
       CloudStandIn::kSecretId,
       "[TencentCloudSDKError] Code=ResourceNotFound, Message=vpc-x not found, RequestId=req-"},
      {"cloud error quoting the request",
       CloudAnswer::By([](const testing::CloudCall& call) {
         return CloudAnswer::Fail("InvalidParameterValue", "bad request " + call.body);
       }),
       CloudStandIn::kSecretKey, CloudStandIn::kSecretId,
       R"([TencentCloudSDKError] Code=InvalidParameterValue, Message=bad request {"GoodsNum":1,"Memory":1000,"Volume":25,"Password":"******"}, RequestId=req-)"},
      {"wrong secret key", CloudAnswer::Ok(), "wrong-key", CloudStandIn::kSecretId,
       "[TencentCloudSDKError] Code=AuthFailure.SignatureFailure, Message=The provided credentials could not be "
       "validated. Please check your signature is correct., RequestId=req-"},
      {"unknown secret id", CloudAnswer::Ok(), CloudStandIn::kSecretKey, "AKIDnobody",
       "[TencentCloudSDKError] Code=AuthFailure.SecretIdNotFound, "},
      {"unknown action", std::nullopt, CloudStandIn::kSecretKey, CloudStandIn::kSecretId,
       "[TencentCloudSDKError] Code=InvalidAction, Message=The action `CreateDBInstanceHour` is invalid or not found."},
      {"not JSON", CloudAnswer::Raw(502, "<html>bad gateway</html>"), CloudStandIn::kSecretKey,
       CloudStandIn::kSecretId,
       "[TencentCloudSDKError] Code=ClientError.ParseJsonError, Message=cdb CreateDBInstanceHour: the answer (HTTP status "
       "502, 24 bytes) is not a JSON object, RequestId="},
      {"no Response", CloudAnswer::Raw(200, R"({"Result":{}})"), CloudStandIn::kSecretKey, CloudStandIn::kSecretId,
       "[TencentCloudSDKError] Code=ClientError.ParseJsonError, Message=cdb CreateDBInstanceHour: the answer (HTTP status "
       "200) holds no Response object, RequestId="},
      {"wrong shape", CloudAnswer::Ok({{"InstanceIds", "many"}}), CloudStandIn::kSecretKey, CloudStandIn::kSecretId,
       "[TencentCloudSDKError] Code=ClientError.ParseJsonError, Message=cdb CreateDBInstanceHour: the answer does not fit "
       "the expected record: "},
      {"error of wrong shape", CloudAnswer::Raw(200, R"({"Response":{"Error":{"Code":7}}})"),
       CloudStandIn::kSecretKey, CloudStandIn::kSecretId, "[TencentCloudSDKError] Code=ClientError.ParseJsonError, "},
      {"nested beyond the reader's bound",
       CloudAnswer::Raw(200, R"({"Response":{"RequestId":"r-1","Deep":)" + std::string(100000, '[') +
                                 std::string(100000, ']') + "}}"),
       CloudStandIn::kSecretKey, CloudStandIn::kSecretId,
       "[TencentCloudSDKError] Code=ClientError.ParseJsonError, Message=cdb CreateDBInstanceHour: the answer (HTTP status "
       "200, 200040 bytes) is not a JSON object, RequestId="},
      {"HTTP status without error", CloudAnswer::Raw(500, R"({"Response":{"RequestId":"r-1"}})"),
       CloudStandIn::kSecretKey, CloudStandIn::kSecretId,
       "[TencentCloudSDKError] Code=ClientError.HttpStatusCodeError, Message=cdb CreateDBInstanceHour: HTTP status 500, "
       "RequestId=r-1"},
      // Any status but 200 fails, those below 500 too, with or without an error in the body.
      {"HTTP status 404 without error", CloudAnswer::Raw(404, R"({"Response":{"RequestId":"r-2"}})"),
       CloudStandIn::kSecretKey, CloudStandIn::kSecretId,
       "[TencentCloudSDKError] Code=ClientError.HttpStatusCodeError, Message=cdb CreateDBInstanceHour: HTTP status 404, "
       "RequestId=r-2"},
      {"HTTP status 201 without error", CloudAnswer::Raw(201, R"({"Response":{"RequestId":"r-3"}})"),
       CloudStandIn::kSecretKey, CloudStandIn::kSecretId,
       "[TencentCloudSDKError] Code=ClientError.HttpStatusCodeError, Message=cdb CreateDBInstanceHour: HTTP status 201, "
       "RequestId=r-3"},
      {"HTTP status 403 with an error",
       CloudAnswer::Raw(403, R"({"Response":{"Error":{"Code":"AuthFailure","Message":"denied"},"RequestId":"r-4"}})"),
       CloudStandIn::kSecretKey, CloudStandIn::kSecretId,
       "[TencentCloudSDKError] Code=AuthFailure, Message=denied, RequestId=r-4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    if (c.answer) cloud_.Queue("cdb", kProbe, *c.answer);
    ProbeResponse answer;
    const Error err =
        MakeProbeClient(c.secret_key, c.secret_id).Call(kProbe, ProbeRequest{.Password = "Pa55w0rd!x"}, answer);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.text().substr(0, c.want_prefix.size()), c.want_prefix) << err.text();
    EXPECT_EQ(err.text().find("Pa55w0rd"), std::string::npos);
    EXPECT_EQ(err.text().find(c.secret_key), std::string::npos);
    EXPECT_EQ(err.text().find("Signature="), std::string::npos);
    EXPECT_EQ(cloud_.Calls().size(), 1u);
  }
}

// A cloud's message may quote a secret of the request as the body carried
// it, JSON-escaped, or as the cloud read it: both are masked, and so is the
// secret key should a message ever hold it.
TEST_F(CloudClientTest, CloudMessagesNeverQuoteTheRequestsSecrets) {
  const std::string password = R"(Pa"55\w0rd)";
  cloud_.Queue("cdb", kProbe, CloudAnswer::By([&](const testing::CloudCall& call) {
                 return CloudAnswer::Fail("InvalidParameterValue", "body " + call.body + ", read " +
                                                                     call.params.value("Password", "") + ", key " +
                                                                     CloudStandIn::kSecretKey);
               }));
  ProbeResponse answer;
  const Error err = MakeProbeClient().Call(kProbe, ProbeRequest{.Password = password}, answer);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), R"([TencentCloudSDKError] Code=InvalidParameterValue, Message=body {"GoodsNum":1,"Memory":1000,"Volume":25,"Password":"******"}, )"
                        "read ******, key ******, RequestId=req-0000-00000001");
}

// A quoted password is masked in whatever JSON form the message gives it:
// any mix of characters as themselves, short escapes and \u escapes of
// either case, once or twice escaped; a text that only resembles it stays.
TEST_F(CloudClientTest, CloudMessagesNeverQuoteTheRequestsSecretsInAnyJsonForm) {
  using testing::JsonForm;
  using testing::JsonSpelling;
  using testing::PlainJsonForm;
  // Letters, "/", a quote, a backslash, e-acute, a tab, DEL and a character
  // past the basic plane (U+1F600).
  const std::string password = "Zq9/\"\xC3\xA9\t\x7F\\\xF0\x9F\x98\x80k";
  const auto every = [](JsonForm form) { return [form](char32_t, size_t) { return form; }; };
  const auto only = [](char32_t which, JsonForm form) {
    return [which, form](char32_t c, size_t i) { return c == which ? form : PlainJsonForm(c, i); };
  };
  const auto mixed = [](char32_t c, size_t i) {
    const JsonForm f = static_cast<JsonForm>(i % 4);
    return f == JsonForm::kItself && PlainJsonForm(c, i) == JsonForm::kShort ? JsonForm::kShort : f;
  };
  const std::string plain = JsonSpelling(password, PlainJsonForm);
  struct Case {
    std::string name;
    std::string quoted;
    bool masked = true;
  } cases[] = {
      {"as the cloud read it", password},
      {"as a plain writer escapes it", plain},
      {"e-acute as \\u00e9", JsonSpelling(password, only(0xE9, JsonForm::kHexLower))},
      {"e-acute as \\u00E9", JsonSpelling(password, only(0xE9, JsonForm::kHexUpper))},
      {"DEL as \\u007f", JsonSpelling(password, only(0x7F, JsonForm::kHexLower))},
      {"tab as \\u0009", JsonSpelling(password, only('\t', JsonForm::kHexLower))},
      {"/ as \\/", JsonSpelling(password, only('/', JsonForm::kShort))},
      {"quote as \\u0022", JsonSpelling(password, only('"', JsonForm::kHexUpper))},
      {"surrogate pair, lower case", JsonSpelling(password, only(0x1F600, JsonForm::kHexLower))},
      {"surrogate pair, upper case", JsonSpelling(password, only(0x1F600, JsonForm::kHexUpper))},
      {"every character \\u-escaped", JsonSpelling(password, every(JsonForm::kHexLower))},
      {"every character \\u-escaped, upper case", JsonSpelling(password, every(JsonForm::kHexUpper))},
      {"each character in another form", JsonSpelling(password, mixed)},
      {"escaped twice", JsonSpelling(plain, PlainJsonForm)},
      {"every character \\u-escaped, then escaped again", JsonSpelling(JsonSpelling(password, every(JsonForm::kHexLower)), PlainJsonForm)},
      {"\\u-escaped twice", JsonSpelling(JsonSpelling(password, every(JsonForm::kHexUpper)), every(JsonForm::kHexLower))},
      {"mixed, then escaped again in a mix", JsonSpelling(JsonSpelling(password, mixed), mixed)},
      // Nothing that is not the password is masked.
      {"one character different", JsonSpelling("Zq9/\"\xC3\xA8\t\x7F\\\xF0\x9F\x98\x80k", every(JsonForm::kHexLower)),
       false},
      {"cut short", JsonSpelling(password.substr(0, password.size() - 1), mixed), false},
      {"escaped three times", JsonSpelling(JsonSpelling(plain, every(JsonForm::kHexLower)), PlainJsonForm), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.quoted);
    cloud_.Reset();
    cloud_.Queue("cdb", kProbe, CloudAnswer::Fail("InvalidParameterValue", "quoted <" + c.quoted + "> here"));
    ProbeResponse answer;
    const Error err = MakeProbeClient().Call(kProbe, ProbeRequest{.Password = password}, answer);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.text(), "[TencentCloudSDKError] Code=InvalidParameterValue, Message=quoted <" +
                              (c.masked ? std::string(kMask) : c.quoted) + "> here, RequestId=req-0000-00000001");
  }

  // The request body quoted as sent and escaped again: the password goes,
  // the text around it stays.
  cloud_.Reset();
  cloud_.Queue("cdb", kProbe, CloudAnswer::By([](const testing::CloudCall& call) {
                 return CloudAnswer::Fail("InvalidParameterValue",
                                          "body " + call.body + " as text " + OJson(call.body).dump());
               }));
  ProbeResponse answer;
  const Error err = MakeProbeClient().Call(kProbe, ProbeRequest{.Password = password}, answer);
  EXPECT_EQ(err.text(), R"([TencentCloudSDKError] Code=InvalidParameterValue, Message=body {"GoodsNum":1,"Memory":1000,)"
                        R"("Volume":25,"Password":"******"} as text "{\"GoodsNum\":1,\"Memory\":1000,\"Volume\":25,)"
                        R"(\"Password\":\"******\"}", RequestId=req-0000-00000001)");
}

TEST(IsNotFound, OnlyFailuresThatNameResourceNotFound) {
  EXPECT_TRUE(IsNotFound(CloudError("ResourceNotFound", "no such vpc", "r-1")));
  EXPECT_TRUE(IsNotFound(CloudError("InvalidParameter", "ResourceNotFound.InstanceId", "r-1")));
  EXPECT_FALSE(IsNotFound(CloudError("ResourceInsufficient", "not found", "r-1")));
  EXPECT_FALSE(IsNotFound(CloudError("InternalError", "resourcenotfound", "r-1")));
  EXPECT_FALSE(IsNotFound(Error()));
}

// No header value may end its line early: the request is refused unsent and
// the error names the header, never its value.
TEST_F(CloudClientTest, LineBreaksInHeaderValuesAreRefusedBeforeSending) {
  struct Case {
    std::string name, region, secret_id, action, header;
  } cases[] = {
      {"region", "ap-guangzhou\r\nX-Evil: 1", CloudStandIn::kSecretId, "DescribeVpcs", "X-TC-Region"},
      {"secret id", "ap-guangzhou", std::string(CloudStandIn::kSecretId) + "\nX-Evil: 1", "DescribeVpcs",
       "Authorization"},
      {"action", "ap-guangzhou", CloudStandIn::kSecretId, "DescribeVpcs\rX", "X-TC-Action"},
      {"NUL in the region", std::string("ap\0x", 4), CloudStandIn::kSecretId, "DescribeVpcs", "X-TC-Region"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RequestIdResponse answer;
    const Error err = Client(kVpc, c.region, c.secret_id, CloudStandIn::kSecretKey, &transport_)
                          .Call(c.action, vpc::DescribeVpcsRequest{}, answer);
    EXPECT_EQ(err.text().rfind("[TencentCloudSDKError] Code=ClientError.InvalidParameter, ", 0), 0u) << err.text();
    EXPECT_NE(err.text().find("the header " + c.header + " holds a line break"), std::string::npos) << err.text();
    EXPECT_EQ(err.text().find(CloudStandIn::kSecretId), std::string::npos) << err.text();
    EXPECT_EQ(err.text().find("X-Evil"), std::string::npos) << err.text();
  }

  // Every client of the transport gets the same guard.
  HttpsRequest request;
  request.url = "https://vpc.tencentcloudapi.com/";
  request.headers = {"Host: vpc.tencentcloudapi.com", "X-Token: t0ken\r\nX-Evil: 1"};
  HttpsAnswer reply;
  const Error err = transport_.Send(request, reply);
  EXPECT_EQ(err.text(), "POST https://vpc.tencentcloudapi.com/: the header X-Token holds a line break; not sent");
  EXPECT_TRUE(cloud_.Calls().empty());
}

// The cloud closes the connection after reading a request, without answering.
// Whether it acted is unknown, so the request is never sent again (a second
// machine or network could be made): the call fails with the network error,
// and the transport goes on serving. On a reused connection libcurl would
// resend; here a resend would even be answered with success.
TEST_F(CloudClientTest, ACallIsSentOnceWhenTheConnectionClosesWithoutAnAnswer) {
  for (const bool reused : {false, true}) {
    SCOPED_TRACE(reused ? "reused connection" : "new connection");
    cloud_.Reset();
    CurlTransport transport(cloud_.TransportSettings(std::chrono::seconds(10)));
    const Client client(kVpc, "ap-guangzhou", CloudStandIn::kSecretId, CloudStandIn::kSecretKey, &transport);
    cloud_.SetDefault("vpc", "DescribeVpcs", CloudAnswer::Ok({{"TotalCount", 0}}));
    cloud_.Queue("vpc", "CreateVpc", CloudAnswer::Drop());
    cloud_.SetDefault("vpc", "CreateVpc", CloudAnswer::Ok({{"Vpc", {{"VpcId", "vpc-second"}}}}));
    if (reused) {
      vpc::DescribeVpcsResponse listed;
      ASSERT_FALSE(client.Call("DescribeVpcs", vpc::DescribeVpcsRequest{}, listed));
    }

    vpc::CreateVpcResponse created;
    const Error err =
        client.Call("CreateVpc", vpc::CreateVpcRequest{.VpcName = "n", .CidrBlock = "10.0.0.0/16"}, created);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.text().rfind("[TencentCloudSDKError] Code=ClientError.NetworkError, Message=POST "
                               "https://vpc.tencentcloudapi.com/: ",
                               0),
              0u)
        << err.text();
    EXPECT_EQ(created.Vpc.VpcId, "");
    const auto creates = cloud_.CallsOf("vpc", "CreateVpc");
    ASSERT_EQ(creates.size(), 1u);
    if (reused) {
      EXPECT_EQ(creates[0].remote_port, cloud_.CallsOf("vpc", "DescribeVpcs")[0].remote_port);
    }

    vpc::DescribeVpcsResponse after;
    EXPECT_FALSE(client.Call("DescribeVpcs", vpc::DescribeVpcsRequest{}, after));
    EXPECT_EQ(cloud_.CallsOf("vpc", "CreateVpc").size(), 1u);
  }
}

// A GET of the legacy API carries its secret id and signature in the query:
// no failure text shows any of it.
TEST(CurlTransportTest, FailuresNeverShowTheQuery) {
  CloudStandIn::Options wrong_names;
  wrong_names.dns_names = {"other.example.com"};
  CloudStandIn misnamed(wrong_names);
  CloudStandIn stranger;
  struct Case {
    std::string name;
    TransportSettings settings;
  } cases[] = {
      {"nobody listening",
       [&] {
         auto s = misnamed.TransportSettings();
         s.connect_to = "127.0.0.1:" + std::to_string(testing::FreePort());
         return s;
       }()},
      {"certificate for other names", misnamed.TransportSettings()},
      {"untrusted authority",
       [&] {
         auto s = misnamed.TransportSettings();
         s.ca_file = stranger.ca_file();
         return s;
       }()},
      {"time-out", misnamed.TransportSettings(std::chrono::milliseconds(1))},
  };
  HttpsRequest request;
  request.method = "GET";
  request.url =
      "https://vpc.api.qcloud.com/v2/index.php?Action=DescribeVpcEx&Nonce=11886&Region=ap-guangzhou&"
      "SecretId=AKIDquerySecretId000&Signature=c2lnbmF0dXJlU2VjcmV0";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CurlTransport transport(c.settings);
    HttpsAnswer answer;
    const Error err = transport.Send(request, answer);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.text().rfind("GET https://vpc.api.qcloud.com/v2/index.php: ", 0), 0u) << err.text();
    for (const char* secret : {"AKIDquery", "c2lnbmF0", "Action=", "index.php?"}) {
      EXPECT_EQ(err.text().find(secret), std::string::npos) << err.text();
    }
  }
}

TEST_F(CloudClientTest, IdleConnectionsAreReusedAcrossCallsAndThreads) {
  cloud_.SetDefault("vpc", "DescribeVpcs", CloudAnswer::Ok({{"TotalCount", 0}}));
  for (int i = 0; i < 3; ++i) {
    vpc::DescribeVpcsResponse answer;
    ASSERT_FALSE(MakeClient().Call("DescribeVpcs", vpc::DescribeVpcsRequest{}, answer));
  }
  auto calls = cloud_.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].remote_port, calls[0].remote_port);
  EXPECT_EQ(calls[2].remote_port, calls[0].remote_port);

  // Many threads share the transport; every call succeeds.
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        vpc::DescribeVpcsResponse answer;
        if (MakeClient().Call("DescribeVpcs", vpc::DescribeVpcsRequest{}, answer)) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(cloud_.Calls().size(), 43u);
}

// A stalled answer holds its server thread only until the client gives up:
// more stalls than the stand-in has threads, and it still answers.
TEST(CurlTransportTest, StalledCallsEndAtTheTimeOutAndFreeTheStandIn) {
  CloudStandIn cloud;
  CurlTransport transport(cloud.TransportSettings(std::chrono::milliseconds(50)));
  const Client client(kVpc, "ap-guangzhou", CloudStandIn::kSecretId, CloudStandIn::kSecretKey, &transport);
  cloud.SetDefault("vpc", "DescribeVpcs", CloudAnswer::Never());
  for (int i = 0; i < 80; ++i) {
    vpc::DescribeVpcsResponse answer;
    const Error err = client.Call("DescribeVpcs", vpc::DescribeVpcsRequest{}, answer);
    ASSERT_NE(err.text().find("no answer within 50 milliseconds"), std::string::npos) << i << ": " << err.text();
  }
  // Asked with time to spare: a busy machine may take more than 50 ms to
  // free a server thread and make a new TLS connection.
  cloud.SetDefault("vpc", "DescribeVpcs", CloudAnswer::Ok());
  CurlTransport patient(cloud.TransportSettings(std::chrono::seconds(10)));
  vpc::DescribeVpcsResponse answer;
  const Error err = Client(kVpc, "ap-guangzhou", CloudStandIn::kSecretId, CloudStandIn::kSecretKey, &patient)
                        .Call("DescribeVpcs", vpc::DescribeVpcsRequest{}, answer);
  EXPECT_FALSE(err) << err.text();
}

// The transport refuses a server that its authorities do not vouch for, or
// whose certificate does not name the host; and gives up at its time-out.
TEST(CurlTransportTest, UntrustedServersAndSilenceAreCleanFailures) {
  CloudStandIn cloud;
  CloudStandIn::Options wrong_names;
  wrong_names.dns_names = {"other.example.com"};
  CloudStandIn misnamed(wrong_names);
  CloudStandIn stranger;  // an authority that is not the one trusted
  cloud.SetDefault("vpc", "DescribeVpcs", CloudAnswer::Never());
  misnamed.SetDefault("vpc", "DescribeVpcs", CloudAnswer::Ok());

  struct Case {
    std::string name;
    TransportSettings settings;
    std::string want;
  } cases[] = {
      {"untrusted authority",
       [&] {
         auto s = cloud.TransportSettings();
         s.ca_file = stranger.ca_file();
         return s;
       }(),
       "SSL certificate problem"},
      {"certificate for other names", misnamed.TransportSettings(), "no alternative certificate subject name matches"},
      {"never answers", cloud.TransportSettings(std::chrono::milliseconds(300)),
       "POST https://vpc.tencentcloudapi.com/: no answer within 300 milliseconds"},
      {"nobody listening",
       [&] {
         auto s = cloud.TransportSettings();
         s.connect_to = "127.0.0.1:" + std::to_string(testing::FreePort());
         return s;
       }(),
       "POST https://vpc.tencentcloudapi.com/: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CurlTransport transport(c.settings);
    RequestIdResponse answer;
    const auto start = std::chrono::steady_clock::now();
    const Error err = Client(kVpc, "ap-guangzhou", CloudStandIn::kSecretId, CloudStandIn::kSecretKey, &transport)
                          .Call("DescribeVpcs", vpc::DescribeVpcsRequest{.VpcIds = {"vpc-1"}}, answer);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ASSERT_TRUE(err);
    EXPECT_EQ(err.text().rfind("[TencentCloudSDKError] Code=ClientError.NetworkError, Message=", 0), 0u) << err.text();
    EXPECT_NE(err.text().find(c.want), std::string::npos) << err.text();
  }
  EXPECT_TRUE(misnamed.Calls().empty());
  EXPECT_TRUE(stranger.Calls().empty());
}

TEST(CurlTransportTest, ProductionTimeOutIsSixtySeconds) {
  EXPECT_EQ(TransportSettings{}.timeout, std::chrono::seconds(60));
  unsetenv("SKARVEL_CLOUD_TIMEOUT");
  EXPECT_EQ(TransportSettings::FromEnvironment().timeout, std::chrono::seconds(60));
}

// The test setting that shortens every call's time-out: a number of seconds
// above 0; whatever else is ignored and leaves the 60 s. A value rounding to
// 0 ms would be no time-out at all in libcurl, and is refused.
TEST(CurlTransportTest, TimeOutSettingTakesSecondsAboveZero) {
  using std::chrono::milliseconds;
  struct Case {
    const char* text;
    std::optional<milliseconds> want;
  } cases[] = {
      {"0.4", milliseconds(400)}, {"60", milliseconds(60000)}, {"1.5", milliseconds(1500)},
      {"0.001", milliseconds(1)}, {"0", std::nullopt},        {"0.0001", std::nullopt},
      {"-1", std::nullopt},       {"1e3", std::nullopt},      {"", std::nullopt},
      {" 1", std::nullopt},       {"5s", std::nullopt},       {"99999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseCloudTimeout(c.text), c.want);
    setenv("SKARVEL_CLOUD_TIMEOUT", c.text, 1);
    EXPECT_EQ(TransportSettings::FromEnvironment().timeout, c.want.value_or(std::chrono::seconds(60)));
  }
  unsetenv("SKARVEL_CLOUD_TIMEOUT");
}

}  // namespace
}  // namespace skarvel::cloud

namespace skarvel::cloud {
namespace {

// Calls past the in-flight limit wait for one to end, then go through; the
// calls that held the slots are not disturbed. (Each call ends within the
// time-out, so a slot always comes free within a waiting call's time-out.)
TEST(CurlTransportTest, CallsPastTheInFlightLimitWaitForASlot) {
  CloudStandIn cloud;
  cloud.Queue("vpc", "DescribeVpcs", {CloudAnswer::Never(), CloudAnswer::Never()});
  cloud.SetDefault("vpc", "DescribeVpcs", CloudAnswer::Ok({{"TotalCount", 0}}));
  TransportSettings settings = cloud.TransportSettings(std::chrono::milliseconds(600));
  settings.max_calls_in_flight = 2;
  CurlTransport transport(settings);
  const auto call = [&] {
    RequestIdResponse answer;
    return Client(kVpc, "ap-guangzhou", CloudStandIn::kSecretId, CloudStandIn::kSecretKey, &transport)
        .Call("DescribeVpcs", vpc::DescribeVpcsRequest{}, answer);
  };

  std::vector<Error> held(2);
  std::vector<std::thread> holders;
  for (auto& err : held) holders.emplace_back([&] { err = call(); });
  while (cloud.Calls().size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto start = std::chrono::steady_clock::now();
  const Error waited = call();
  const auto took = std::chrono::steady_clock::now() - start;
  for (auto& t : holders) t.join();

  EXPECT_FALSE(waited) << waited.text();
  EXPECT_GT(took, std::chrono::milliseconds(300));  // it left only once a held call had timed out
  for (const Error& err : held) EXPECT_NE(err.text().find("no answer within 600 milliseconds"), std::string::npos);
  ASSERT_EQ(cloud.Calls().size(), 3u);

  // More calls at once than slots: every one goes through.
  std::vector<std::thread> after;
  std::atomic<int> failures{0};
  for (int i = 0; i < 6; ++i) {
    after.emplace_back([&] {
      if (call()) ++failures;
    });
  }
  for (auto& t : after) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(cloud.Calls().size(), 9u);
}

// Calls held at the limit of one host in one region hold back only that
// lane: the same host in another region, and another host in the same
// region, go at once. Past the ceiling of all lanes, a call of any lane
// waits, and goes once a slot of another lane comes free.
TEST(CurlTransportTest, StalledCallsHoldBackOnlyTheirHostAndRegionUpToTheCeiling) {
  CloudStandIn cloud;
  const CloudAnswer slow_region = CloudAnswer::By([](const testing::CloudCall& received) {
    return received.region == "ap-slow" ? CloudAnswer::Never() : CloudAnswer::Ok({{"TotalCount", 0}});
  });
  cloud.SetDefault("vpc", "DescribeVpcs", slow_region);
  cloud.SetDefault("cvm", "DescribeInstances", CloudAnswer::Ok({{"TotalCount", 0}}));
  const auto call = [&](CurlTransport& transport, ServiceVersion service, const std::string& region,
                        const char* action) {
    RequestIdResponse answer;
    return Client(service, region, CloudStandIn::kSecretId, CloudStandIn::kSecretKey, &transport)
        .Call(action, vpc::DescribeVpcsRequest{}, answer);
  };
  const auto timed = [](const std::function<Error()>& f) {
    const auto start = std::chrono::steady_clock::now();
    const Error err = f();
    return std::pair{err, std::chrono::steady_clock::now() - start};
  };
  const auto slow_calls = [&] {
    int n = 0;
    for (const auto& c : cloud.CallsOf("vpc", "DescribeVpcs")) n += c.region == "ap-slow" ? 1 : 0;
    return n;
  };
  // n calls to the slow region, on threads of their own, once the first
  // stalled ones have reached the cloud.
  const auto stall = [&](CurlTransport& transport, int n, int reaching) {
    std::vector<std::thread> stalled;
    for (int i = 0; i < n; ++i) stalled.emplace_back([&] { (void)call(transport, kVpc, "ap-slow", "DescribeVpcs"); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (slow_calls() < reaching && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return stalled;
  };
  const auto settings_of = [&](std::chrono::milliseconds timeout, size_t per_host, size_t in_all) {
    TransportSettings settings = cloud.TransportSettings(timeout);
    settings.max_calls_in_flight_per_host = per_host;
    settings.max_calls_in_flight = in_all;
    return settings;
  };

  {
    CurlTransport transport(settings_of(std::chrono::milliseconds(1500), 2, 8));
    std::vector<std::thread> stalled = stall(transport, 3, 2);
    const auto [other_region, other_region_took] =
        timed([&] { return call(transport, kVpc, "ap-fast", "DescribeVpcs"); });
    const auto [other_host, other_host_took] =
        timed([&] { return call(transport, kCvm, "ap-slow", "DescribeInstances"); });
    EXPECT_EQ(slow_calls(), 2);  // the third waits for a slot of its lane
    for (auto& t : stalled) t.join();
    EXPECT_FALSE(other_region) << other_region.text();
    EXPECT_FALSE(other_host) << other_host.text();
    EXPECT_LT(other_region_took, std::chrono::milliseconds(500));
    EXPECT_LT(other_host_took, std::chrono::milliseconds(500));
  }

  cloud.Reset();
  cloud.SetDefault("vpc", "DescribeVpcs", slow_region);
  {
    CurlTransport transport(settings_of(std::chrono::milliseconds(600), 64, 2));
    std::vector<std::thread> stalled = stall(transport, 2, 2);
    const auto [err, took] = timed([&] { return call(transport, kVpc, "ap-fast", "DescribeVpcs"); });
    for (auto& t : stalled) t.join();
    EXPECT_FALSE(err) << err.text();
    EXPECT_GT(took, std::chrono::milliseconds(300));  // it left only once a stalled call had timed out
  }
}

// A connection idle past the reuse window is not kept in the pool: the next
// call leaves on a new one.
TEST(CurlTransportTest, ConnectionsIdlePastTheReuseWindowAreClosed) {
  CloudStandIn cloud;
  cloud.SetDefault("vpc", "DescribeVpcs", CloudAnswer::Ok({{"TotalCount", 0}}));
  TransportSettings settings = cloud.TransportSettings();
  settings.max_idle_for_reuse = std::chrono::seconds(0);
  CurlTransport transport(settings);
  const Client client(kVpc, "ap-guangzhou", CloudStandIn::kSecretId, CloudStandIn::kSecretKey, &transport);
  RequestIdResponse answer;
  ASSERT_FALSE(client.Call("DescribeVpcs", vpc::DescribeVpcsRequest{}, answer));
  ASSERT_FALSE(client.Call("DescribeVpcs", vpc::DescribeVpcsRequest{}, answer));
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // past 0 + 1 whole seconds
  ASSERT_FALSE(client.Call("DescribeVpcs", vpc::DescribeVpcsRequest{}, answer));
  const auto calls = cloud.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].remote_port, calls[0].remote_port);
  EXPECT_NE(calls[2].remote_port, calls[0].remote_port);
}

}  // namespace
}  // namespace skarvel::cloud
