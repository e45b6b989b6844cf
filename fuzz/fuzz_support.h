// What the fuzzing targets share: a cloud that answers every call with bytes
// the fuzzer chose, sleeps that return at once, and a log folder of its own.
// Each target is one process running inputs one after another on one thread.
#pragma once

#include <stdlib.h>

#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/transport.h"
#include "cloud/wait.h"
#include "logging/logger.h"

namespace skarvel::fuzz {

// Every call is answered with status and body, except those whose URL starts
// with a prefix of fixed, answered 200 with its body (a service the input
// does not vary); nothing leaves the process.
class ScriptedTransport final : public cloud::Transport {
 public:
  Error Send(const cloud::HttpsRequest& request, cloud::HttpsAnswer& answer) override {
    for (const auto& [prefix, fixed_body] : fixed) {
      if (request.url.rfind(prefix, 0) == 0) {
        answer.status = 200;
        answer.body = fixed_body;
        return {};
      }
    }
    answer.status = status;
    answer.body = body;
    return {};
  }
  long status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> fixed;  // URL prefix, answer body
};

// Where the fuzzers make their folders: $TMPDIR (tools/fuzz.sh points it
// into its run's folder, which it removes after a clean run), else /tmp.
inline std::string TempRoot() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

// The process-wide set-up, once: the log in a fresh temporary folder (so the
// fuzzer's output stays readable), waits that do not sleep, and the scripted
// cloud as the process's transport.
inline ScriptedTransport& Setup() {
  static ScriptedTransport* transport = [] {
    std::string dir = TempRoot() + "/skarvel-fuzz-XXXXXX";
    RotatingFileOptions log;
    if (::mkdtemp(dir.data()) != nullptr) log.folder = dir + "/logs";
    Logger::Instance().Setup(log);
    static cloud::ScopedSleeper no_sleep([](std::chrono::nanoseconds) {});
    auto* t = new ScriptedTransport;
    cloud::SetDefaultTransport(t);
    return t;
  }();
  return *transport;
}

// Splits the input at the first NUL byte: the part before it, then the rest.
inline std::pair<std::string_view, std::string_view> SplitAtNul(std::string_view data) {
  const std::size_t nul = data.find('\0');
  if (nul == std::string_view::npos) return {data, {}};
  return {data.substr(0, nul), data.substr(nul + 1)};
}

inline std::string_view View(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace skarvel::fuzz
