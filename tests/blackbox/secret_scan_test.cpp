// Known secret values in every secret-carrying field (secret keys in
// provider parameters, their peers and API secrets, passwords, seeds, the
// environment's key), sent to every action of every registered plugin while
// the cloud fails every call, and while it answers every call with an empty
// success: none of the values may appear in any answer, in the log file or
// on the process's output. A password comes back as cipher text only.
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

TEST(SecretScan, NoActionShowsASecretInItsAnswerOrTheLog) {
  CloudStandIn::Options options;
  options.credentials = {{kId, kKey}, {kPeerId, kPeerKey}};
  CloudStandIn cloud(options);
  ServiceProcess::Options service_options;
  service_options.env = cloud.Env();
  service_options.env["SECRET_ID"] = kId;
  service_options.env["SECRET_KEY"] = kEnvKey;
  service_options.env["REGIONS"] = "ap-guangzhou";
  ServiceProcess service(service_options);

  const std::vector<PluginAction> actions = EveryAction();
  ASSERT_GT(actions.size(), 20u);
  const std::string body = Body();
  struct Scenario {
    const char* name;
    std::optional<CloudAnswer> answer;  // none: the cloud's InvalidAction error for every call
  } scenarios[] = {{"every call fails", std::nullopt}, {"every call succeeds, empty", CloudAnswer::Ok()}};
  for (const Scenario& scenario : scenarios) {
    cloud.Reset();
    if (scenario.answer) cloud.SetDefaultForAnyAction(*scenario.answer);
    for (const PluginAction& a : actions) {
      SCOPED_TRACE(std::string(scenario.name) + ": " + a.plugin + " " + a.action);
      const HttpReply reply = service.Call(a.plugin, a.action, body);
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(Leaked(reply.body), std::vector<std::string>{}) << reply.body.substr(0, 2000);
    }
  }
  // The secrets did reach the cloud, signed with and sent: the scan had
  // something to find.
  EXPECT_GT(cloud.Calls().size(), actions.size()) << "calls made by " << actions.size() << " actions";
  EXPECT_EQ(Leaked(service.ReadLog()), std::vector<std::string>{});
  EXPECT_EQ(Leaked(service.ReadStdout() + service.ReadStderr()), std::vector<std::string>{});
}

}  // namespace
}  // namespace skarvel::testing
