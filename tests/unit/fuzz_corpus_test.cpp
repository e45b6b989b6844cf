// The request fuzzer's seed corpus starts it at every registered action: a
// plugin or action added without a seed is found here, not by a fuzzer that
// never reaches it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "support/every_action.h"

namespace skarvel::testing {
namespace {

TEST(RequestFuzzCorpus, HoldsARequestForEveryAction) {
  // A seed is the request's path, NUL, its body, NUL, the cloud's answer.
  std::set<std::string> paths;
  for (const auto& entry : std::filesystem::directory_iterator(SKARVEL_SOURCE_DIR "/fuzz/corpus/request")) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    paths.insert(data.substr(0, data.find('\0')));
  }
  for (const PluginAction& a : EveryAction()) {
    EXPECT_EQ(paths.count("/qcloud/v1/" + a.plugin + "/" + a.action), 1u) << a.plugin << " " << a.action;
  }
}

}  // namespace
}  // namespace skarvel::testing
