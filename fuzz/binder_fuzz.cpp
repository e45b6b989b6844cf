// The record binder on the input document of every action of every
// registered plugin: the first byte picks the action, the rest is the body.
// A document read is written back out in both its forms.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "pipeline/pipeline.h"
#include "plugins/registration.h"

namespace {

std::vector<const skarvel::Action*> EveryAction() {
  skarvel::RegisterAllPlugins();
  std::vector<const skarvel::Action*> actions;
  for (const std::string& name : skarvel::Registry().PluginNames()) {
    const auto found = skarvel::Registry().getPluginByName(name);
    if (found.first == nullptr) continue;
    for (const std::string& action : found.first->ActionNames()) {
      const auto a = found.first->GetActionByName(action);
      if (a.first != nullptr) actions.push_back(a.first);
    }
  }
  return actions;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<const skarvel::Action*> actions = EveryAction();
  skarvel::fuzz::Setup();
  if (size == 0 || actions.empty()) return 0;
  const skarvel::Action* action = actions[data[0] % actions.size()];
  const skarvel::Body body{skarvel::fuzz::View(data + 1, size - 1)};
  skarvel::ActionResult read = action->ReadParam(&body);
  if (read.document) {
    (void)read.document->ToJson();
    (void)read.document->LogSafe();
  }
  return 0;
}
