// Every action of every plugin the service registers, for the tests that
// walk them all through the real binary (secret scan, fault matrix): read
// from this process's own registry, so a plugin added is walked as well;
// and the walk of one action's cloud calls, each failing in turn.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/pipeline.h"
#include "plugins/registration.h"
#include "support/cloud_stand_in.h"
#include "support/service_process.h"

namespace skarvel::testing {

struct PluginAction {
  std::string plugin, action;
};

inline std::vector<PluginAction> EveryAction() {
  static const std::vector<PluginAction> actions = [] {
    RegisterAllPlugins();
    std::vector<PluginAction> all;
    for (const std::string& plugin : Registry().PluginNames()) {
      const auto found = Registry().getPluginByName(plugin);
      if (found.first == nullptr) continue;
      for (const std::string& action : found.first->ActionNames()) all.push_back({plugin, action});
    }
    return all;
  }();
  return actions;
}

// A way for a cloud call to fail.
struct CloudFault {
  const char* name;
  CloudAnswer answer;
};

// Sends the request once with every cloud call answered with an empty
// success, then again for each cloud action that run called and each fault:
// that action (every call of it, polls included) answering with the fault,
// every other with an empty success. check sees every answer, with what
// failed ("" for the first run). Resets the stand-in's scripts and record
// before each run. Returns the number of cloud actions walked.
inline int WalkCloudCallsFailing(CloudStandIn& cloud, const std::function<HttpReply()>& send,
                                 const std::vector<CloudFault>& faults,
                                 const std::function<void(const std::string& failed, const HttpReply&)>& check) {
  cloud.Reset();
  cloud.SetDefaultForAnyAction(CloudAnswer::Ok());
  check("", send());
  std::set<std::pair<std::string, std::string>> called;
  for (const CloudCall& call : cloud.Calls()) called.insert({call.service, call.action});
  for (const auto& [service, action] : called) {
    for (const CloudFault& fault : faults) {
      cloud.Reset();
      cloud.SetDefaultForAnyAction(CloudAnswer::Ok());
      cloud.SetDefault(service, action, fault.answer);
      check(service + " " + action + ": " + fault.name, send());
    }
  }
  return static_cast<int>(called.size());
}

}  // namespace skarvel::testing
