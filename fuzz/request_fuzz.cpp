// A whole request through the pipeline and every registered plugin: the
// decoded path (up to the first NUL), the body (up to the next NUL), and the
// answer the cloud gives to every call the action makes (the rest).
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "pipeline/pipeline.h"
#include "plugins/registration.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool registered = [] {
    skarvel::RegisterAllPlugins();
    return true;
  }();
  (void)registered;
  skarvel::fuzz::ScriptedTransport& cloud = skarvel::fuzz::Setup();
  const auto [path, rest] = skarvel::fuzz::SplitAtNul(skarvel::fuzz::View(data, size));
  const auto [body, answer] = skarvel::fuzz::SplitAtNul(rest);
  cloud.body = std::string(answer);
  const skarvel::Body request_body{body};
  (void)skarvel::parsePluginRequest(path, &request_body);
  (void)skarvel::HandleRequest(path, request_body);
  return 0;
}
