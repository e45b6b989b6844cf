// The service starts without glibc's per-thread caches of freed blocks,
// unless its environment already says how large they are; either way it
// serves under its own name.
#include <gtest/gtest.h>

#include <string>

#include "support/service_process.h"

namespace skarvel::testing {
namespace {

// GLIBC_TUNABLES as the process was started with it. (glibc rewrites the
// text in place as it reads it, so a list of several may show its first.)
std::string TunablesOf(pid_t pid) {
  const std::string environ = ReadFile("/proc/" + std::to_string(pid) + "/environ");
  std::size_t at = 0;
  while (at < environ.size()) {
    const std::size_t end = environ.find('\0', at);
    const std::string entry = environ.substr(at, end - at);
    if (entry.rfind("GLIBC_TUNABLES=", 0) == 0) return entry.substr(15);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return "<unset>";
}

TEST(MemorySetting, ThreadCachesOffUnlessTheEnvironmentSetsThem) {
  struct Case {
    const char* given;  // nullptr: not in the environment
    std::string want;
  } cases[] = {
      {nullptr, "glibc.malloc.tcache_count=0"},
      {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2"},
      {"glibc.malloc.tcache_count=7", "glibc.malloc.tcache_count=7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given ? c.given : "unset");
    ServiceProcess::Options options;
    if (c.given) options.env["GLIBC_TUNABLES"] = c.given;
    ServiceProcess service(options);
    EXPECT_EQ(TunablesOf(service.pid()), c.want);
    // Started again or not, the process keeps its program's name.
    EXPECT_EQ(ReadFile("/proc/" + std::to_string(service.pid()) + "/comm"), "skarvel\n");
    const HttpReply reply = service.Post("/qcloud/v1/nosuch/x", "{}");
    EXPECT_NE(reply.body.find("plugin[nosuch] not found"), std::string::npos) << reply.body;
  }
}

}  // namespace
}  // namespace skarvel::testing
