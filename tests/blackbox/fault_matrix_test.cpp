// Every action of every registered plugin, with each cloud action it calls
// failing in turn: the cloud answers that call with an error, with a body
// that is not JSON, closes the connection once the request is read, or reads
// the request and never answers (a stalled call, met by the transport's
// time-out, shortened here with SKARVEL_CLOUD_TIMEOUT); every other call
// succeeds with an empty answer. Each request must end with a clean envelope
// whose every output names its error, within the bound of its waits (scaled
// down here), and the process must go on serving.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/cloud_stand_in.h"
#include "support/every_action.h"
#include "support/service_process.h"

namespace skarvel::testing {
namespace {

// A stalled call ends after this many seconds.
constexpr const char* kStallTimeout = "0.4";

std::string Body() {
  const std::string params = CloudStandIn::ProviderParams() + ";AvailableZone=ap-guangzhou-3";
  const OJson input = {{"callbackParameter", "cb"}, {"guid", "g-fault"},     {"seed", "s"},
                       {"password", "Abcdefgh1234"}, {"provider_params", params}, {"peer_provider_params", params},
                       {"id", "x-1"},                {"name", "fault"},          {"vpc_id", "vpc-1"},
                       {"peer_vpc_id", "vpc-2"},     {"subnet_id", "subnet-1"},  {"instance_id", "ins-1"},
                       {"security_group_id", "sg-1"}, {"security_group_ids", "sg-1"}, {"route_table_id", "rtb-1"},
                       {"cidr_block", "10.0.0.0/16"}, {"zone", "ap-guangzhou-3"}, {"image_id", "img-1"},
                       {"instance_type", "S5.MEDIUM4"}, {"system_disk_size", "50"},
                       {"instance_charge_type", "POSTPAID_BY_HOUR"}};
  return OJson{{"inputs", {input}}}.dump();
}

// What is wrong with an answer, or nothing: an envelope of "0" or "1" whose
// every output carries an errorCode, and an errorMessage when it is not "0".
std::string FaultOf(const HttpReply& reply) {
  if (reply.status != 200) return "status " + std::to_string(reply.status);
  const OJson envelope = OJson::parse(reply.body, nullptr, false);
  if (!envelope.is_object()) return "not a JSON envelope";
  const std::string code = envelope.value("resultCode", "");
  if (code != "0" && code != "1") return "resultCode " + code;
  if (code == "1" && envelope.value("resultMessage", "").empty()) return "failure without a message";
  const OJson results = envelope.value("results", OJson());
  // Business plugins answer results of their own shape, without outputs.
  if (!results.is_object() || !results.contains("outputs")) return "";
  for (const OJson& out : results["outputs"]) {
    if (!out.is_object() || !out.contains("errorCode")) return "an output without errorCode";
    if (out["errorCode"] != "0" && out.value("errorMessage", "").empty()) return "an error output without a message";
  }
  return "";
}

ServiceProcess::Options ServiceOptions(const CloudStandIn& cloud) {
  ServiceProcess::Options options;
  options.env = cloud.Env();
  options.env["SECRET_ID"] = CloudStandIn::kSecretId;  // the plugins that take their credentials from here
  options.env["SECRET_KEY"] = CloudStandIn::kSecretKey;
  options.env["REGIONS"] = "ap-guangzhou";
  return options;
}

// Walks every action, each cloud action it calls meeting each fault in
// turn; every faulty run must end in a clean failure within `bound`.
// Returns the number of cloud actions walked, over all actions.
int WalkEveryAction(CloudStandIn& cloud, const ServiceProcess& service, const std::vector<CloudFault>& faults,
                    std::chrono::seconds bound) {
  const std::string body = Body();
  int walked = 0;
  for (const PluginAction& a : EveryAction()) {
    std::chrono::steady_clock::time_point start;
    const auto send = [&] {
      start = std::chrono::steady_clock::now();
      return service.Call(a.plugin, a.action, body);
    };
    walked += WalkCloudCallsFailing(cloud, send, faults, [&](const std::string& failed, const HttpReply& reply) {
      SCOPED_TRACE(a.plugin + " " + a.action + (failed.empty() ? "" : ", " + failed));
      EXPECT_LT(std::chrono::steady_clock::now() - start, bound);
      EXPECT_EQ(FaultOf(reply), "") << reply.body.substr(0, 500);
      // A call that failed is never reported as a success.
      if (!failed.empty()) {
        EXPECT_EQ(OJson::parse(reply.body, nullptr, false).value("resultCode", ""), "1") << reply.body.substr(0, 500);
      }
    });
  }
  // Still serving.
  cloud.Reset();
  EXPECT_NE(service.Post("/qcloud/v1/nosuch/x", "{}").body.find("plugin[nosuch] not found"), std::string::npos);
  return walked;
}

TEST(FaultMatrix, EveryCloudCallFailingInTurnEndsInACleanError) {
  CloudStandIn cloud;
  ServiceProcess service(ServiceOptions(cloud));
  const std::vector<CloudFault> faults = {
      {"cloud error", CloudAnswer::Fail("InternalError", "the cloud failed")},
      {"not JSON", CloudAnswer::Raw(502, "<html>Bad Gateway</html>")},
      {"connection dropped", CloudAnswer::Drop()},
  };
  // Most actions call the cloud: the walk had calls to fail.
  EXPECT_GT(WalkEveryAction(cloud, service, faults, std::chrono::seconds(20)),
            static_cast<int>(EveryAction().size()) / 2);
}

// Each cloud call stalling in turn, met by a short time-out: a stalled call
// costs the whole time-out, the walk about 20 s. The stand-in's empty
// answers end every poll at its first query, so no poll multiplies it.
TEST(FaultMatrix, EveryCloudCallStallingInTurnEndsInACleanError) {
  CloudStandIn cloud;
  ServiceProcess::Options options = ServiceOptions(cloud);
  options.env["SKARVEL_CLOUD_TIMEOUT"] = kStallTimeout;
  ServiceProcess service(options);
  const std::vector<CloudFault> faults = {{"stalled", CloudAnswer::Never()}};
  // Most actions call the cloud: the walk had calls to fail.
  EXPECT_GT(WalkEveryAction(cloud, service, faults, std::chrono::seconds(20)),
            static_cast<int>(EveryAction().size()) / 2);
}

}  // namespace
}  // namespace skarvel::testing
