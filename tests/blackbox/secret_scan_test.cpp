// Known secret values in every secret-carrying field (secret keys in
// provider parameters, their peers and API secrets, passwords, seeds, the
// environment's key), sent to every action of every registered plugin while
// the cloud fails every call, while it answers every call with an empty
// success, and while each cloud call the action makes fails in turn (so the
// error texts of its later steps are seen too): none of the values may
// appear in any answer, in the log file or on the process's output. A
// password comes back as cipher text only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/every_action.h"
#include "support/cloud_stand_in.h"
#include "support/service_process.h"

namespace skarvel::testing {
namespace {

constexpr const char* kId = "AKIDscan00000000000000000000001";
constexpr const char* kKey = "scanKEYsecret0value0000000000001";
constexpr const char* kPeerId = "AKIDscan00000000000000000000002";
constexpr const char* kPeerKey = "scanKEYsecret0value0000000000002";
constexpr const char* kEnvKey = "scanKEYsecret0value0000000000003";
constexpr const char* kPassword = "Scan0Pass0word77";
constexpr const char* kSeed = "scanSEEDsecret0value";

const std::vector<std::string> kSecrets = {kKey, kPeerKey, kEnvKey, kPassword, kSeed};

std::string Params(const char* id, const char* key) {
  return std::string("Region=ap-guangzhou;AvailableZone=ap-guangzhou-3;SecretID=") + id + ";SecretKey=" + key;
}

// One input with every field the plugins commonly read, the secrets in theirs.
OJson Input(OJson credentials) {
  OJson input = {{"callbackParameter", "cb"},
                 {"guid", "g-scan"},
                 {"seed", kSeed},
                 {"password", kPassword},
                 {"peer_provider_params", Params(kPeerId, kPeerKey)},
                 {"id", "x-1"},
                 {"name", "scan"},
                 {"vpc_id", "vpc-1"},
                 {"peer_vpc_id", "vpc-2"},
                 {"subnet_id", "subnet-1"},
                 {"instance_id", "ins-1"},
                 {"security_group_id", "sg-1"},
                 {"security_group_ids", "sg-1,sg-2"},
                 {"route_table_id", "rtb-1"},
                 {"cidr_block", "10.0.0.0/16"},
                 {"zone", "ap-guangzhou-3"},
                 {"image_id", "img-1"},
                 {"instance_type", "S5.MEDIUM4"},
                 {"system_disk_size", "50"},
                 {"instance_charge_type", "POSTPAID_BY_HOUR"},
                 {"user_name", "root"}};
  input.update(credentials);
  return input;
}

std::string Body() {
  const OJson inputs = {Input({{"provider_params", Params(kId, kKey)}}),
                        Input({{"location", "Region=ap-guangzhou;AvailableZone=ap-guangzhou-3"},
                               {"api_secret", std::string("SecretID=") + kId + ";SecretKey=" + kKey}})};
  return OJson{{"inputs", inputs}}.dump();
}

// The secrets that text holds, by their place in kSecrets.
std::vector<std::string> Leaked(const std::string& text) {
  std::vector<std::string> found;
  for (const std::string& secret : kSecrets) {
    if (text.find(secret) != std::string::npos) found.push_back(secret.substr(0, 8) + "...");
  }
  return found;
}

class SecretScan : public ::testing::Test {
 protected:
  static CloudStandIn::Options CloudOptions() {
    CloudStandIn::Options options;
    options.credentials = {{kId, kKey}, {kPeerId, kPeerKey}};
    return options;
  }
  static ServiceProcess::Options ServiceOptions(const CloudStandIn& cloud) {
    ServiceProcess::Options options;
    options.env = cloud.Env();
    options.env["SECRET_ID"] = kId;
    options.env["SECRET_KEY"] = kEnvKey;
    options.env["REGIONS"] = "ap-guangzhou";
    return options;
  }
  // Nothing the process logged or printed holds a secret.
  void ExpectCleanLogAndOutput() const {
    EXPECT_EQ(Leaked(service_.ReadLog()), std::vector<std::string>{});
    EXPECT_EQ(Leaked(service_.ReadStdout() + service_.ReadStderr()), std::vector<std::string>{});
  }

  CloudStandIn cloud_{CloudOptions()};
  ServiceProcess service_{ServiceOptions(cloud_)};
  const std::string body_ = Body();
};

TEST_F(SecretScan, NoActionShowsASecretInItsAnswerOrTheLog) {
  const std::vector<PluginAction> actions = EveryAction();
  ASSERT_GT(actions.size(), 20u);
  struct Scenario {
    const char* name;
    std::optional<CloudAnswer> answer;  // none: the cloud's InvalidAction error for every call
  } scenarios[] = {{"every call fails", std::nullopt}, {"every call succeeds, empty", CloudAnswer::Ok()}};
  for (const Scenario& scenario : scenarios) {
    cloud_.Reset();
    if (scenario.answer) cloud_.SetDefaultForAnyAction(*scenario.answer);
    for (const PluginAction& a : actions) {
      SCOPED_TRACE(std::string(scenario.name) + ": " + a.plugin + " " + a.action);
      const HttpReply reply = service_.Call(a.plugin, a.action, body_);
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(Leaked(reply.body), std::vector<std::string>{}) << reply.body.substr(0, 2000);
    }
  }
  // The secrets did reach the cloud, signed with and sent: the scan had
  // something to find.
  EXPECT_GT(cloud_.Calls().size(), actions.size()) << "calls made by " << actions.size() << " actions";
  ExpectCleanLogAndOutput();
}

// Each cloud call failing in turn takes the action past its first steps:
// the errors of later steps (a rollback, a poll, a second service) carry
// texts of their own. The cloud's messages may quote the request (as its
// InvalidParameterValue errors quote a value), a password included.
TEST_F(SecretScan, NoActionShowsASecretWhenEachCloudCallFailsInTurn) {
  const std::vector<CloudFault> faults = {
      {"cloud error", CloudAnswer::Fail("InternalError", "the cloud failed")},
      {"cloud error quoting the request", CloudAnswer::By([](const CloudCall& call) {
         return CloudAnswer::Fail("InvalidParameterValue", "the request " + call.body + " is invalid");
       })},
      {"not JSON", CloudAnswer::Raw(502, "<html>Bad Gateway</html>")},
  };
  int walked = 0;
  for (const PluginAction& a : EveryAction()) {
    const auto send = [&] { return service_.Call(a.plugin, a.action, body_); };
    walked += WalkCloudCallsFailing(cloud_, send, faults, [&](const std::string& failed, const HttpReply& reply) {
      SCOPED_TRACE(a.plugin + " " + a.action + (failed.empty() ? "" : ", " + failed));
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(Leaked(reply.body), std::vector<std::string>{}) << reply.body.substr(0, 2000);
    });
  }
  EXPECT_GT(walked, static_cast<int>(EveryAction().size()) / 2);
  ExpectCleanLogAndOutput();
}

}  // namespace
}  // namespace skarvel::testing
