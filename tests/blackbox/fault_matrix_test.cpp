// Every action of every registered plugin, with each cloud action it calls
// failing in turn: the cloud answers that call with an error, with a body
// that is not JSON, or closes the connection once the request is read; every
// other call succeeds with an empty answer. Each request must end with a
// clean envelope whose every output names its error, within the bound of
// its waits (scaled down here), and the process must go on serving.
//
// A stalled call is not in the table: it lasts the transport's 60 s time-out,
// which the service has no setting to shorten (the transport's own tests
// cover a stalled call with a short time-out).
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/cloud_stand_in.h"
#include "support/every_action.h"
#include "support/service_process.h"

namespace skarvel::testing {
namespace {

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
std::string Fault(const HttpReply& reply) {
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

TEST(FaultMatrix, EveryCloudCallFailingInTurnEndsInACleanError) {
  CloudStandIn cloud;
  ServiceProcess::Options options;
  options.env = cloud.Env();
  options.env["SECRET_ID"] = CloudStandIn::kSecretId;  // the plugins that take their credentials from here
  options.env["SECRET_KEY"] = CloudStandIn::kSecretKey;
  options.env["REGIONS"] = "ap-guangzhou";
  ServiceProcess service(options);
  const std::string body = Body();
  const std::pair<const char*, CloudAnswer> faults[] = {
      {"cloud error", CloudAnswer::Fail("InternalError", "the cloud failed")},
      {"not JSON", CloudAnswer::Raw(502, "<html>Bad Gateway</html>")},
      {"connection dropped", CloudAnswer::Drop()},
  };
  int runs = 0;
  for (const PluginAction& a : EveryAction()) {
    // The cloud actions this action calls when every call succeeds.
    cloud.Reset();
    cloud.SetDefaultForAnyAction(CloudAnswer::Ok());
    const HttpReply clean = service.Call(a.plugin, a.action, body);
    EXPECT_EQ(Fault(clean), "") << a.plugin << " " << a.action << ": " << clean.body.substr(0, 500);
    std::set<std::pair<std::string, std::string>> called;
    for (const CloudCall& call : cloud.Calls()) called.insert({call.service, call.action});

    for (const auto& [service_name, cloud_action] : called) {
      for (const auto& [fault_name, answer] : faults) {
        SCOPED_TRACE(a.plugin + " " + a.action + ", " + service_name + " " + cloud_action + ": " + fault_name);
        cloud.Reset();
        cloud.SetDefaultForAnyAction(CloudAnswer::Ok());
        cloud.SetDefault(service_name, cloud_action, answer);
        const auto start = std::chrono::steady_clock::now();
        const HttpReply reply = service.Call(a.plugin, a.action, body);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        EXPECT_EQ(Fault(reply), "") << reply.body.substr(0, 500);
        ++runs;
      }
    }
  }
  EXPECT_GT(runs, static_cast<int>(EveryAction().size()));
  // Still serving.
  cloud.Reset();
  EXPECT_NE(service.Post("/qcloud/v1/nosuch/x", "{}").body.find("plugin[nosuch] not found"), std::string::npos);
}

}  // namespace
}  // namespace skarvel::testing
