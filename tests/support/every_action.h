// Every action of every plugin the service registers, for the tests that
// walk them all through the real binary (secret scan, fault matrix): read
// from this process's own registry, so a plugin added is walked as well.
#pragma once

#include <string>
#include <vector>

#include "pipeline/pipeline.h"
#include "plugins/registration.h"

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

}  // namespace skarvel::testing
