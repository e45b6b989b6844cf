// A fixture for in-process tests of a plugin's workers: the cloud stand-in
// behind the process's transport, and every sleep of every wait recorded
// (not slept), so a wait's counts and intervals are read back exactly.
// One test thread at a time; the stand-in itself is thread-safe.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cloud/wait.h"
#include "core/error.h"
#include "support/cloud_stand_in.h"

namespace skarvel::testing {

class CloudInProcessTest : public ::testing::Test {
 protected:
  CloudInProcessTest() : transport_(cloud_), sleeper_([this](std::chrono::nanoseconds d) { slept_.push_back(d); }) {}

  // What the sleeper receives for a sleep of d: d times the wait scale.
  static std::chrono::nanoseconds Scaled(std::chrono::seconds d) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(static_cast<double>(d.count()) * cloud::WaitScale()));
  }

  // Forgets the stand-in's scripts and calls and the recorded sleeps.
  void Reset() {
    cloud_.Reset();
    slept_.clear();
  }

  // Runs work, whose road ends at service/action: that call is answered with
  // the error "StopHere". With a want_error, the work must fail with an error
  // that starts with it before it gets there, and nothing is returned;
  // without, it must get there once, and the parameters it sent are returned.
  // For tables of inputs whose checks end early or let a request through.
  std::optional<OJson> SentAtStop(const std::string& service, const std::string& action, const std::string& want_error,
                                  const std::function<Error()>& work) {
    Reset();
    cloud_.SetDefault(service, action, CloudAnswer::Fail("StopHere", "sent"));
    const std::string err = work().text();
    const std::vector<OJson> sent = cloud_.ParamsOf(service, action);
    if (!want_error.empty()) {
      EXPECT_EQ(err.rfind(want_error, 0), 0u) << err;
      EXPECT_TRUE(sent.empty());
      return std::nullopt;
    }
    EXPECT_EQ(err.rfind("[TencentCloudSDKError] Code=StopHere", 0), 0u) << err;
    EXPECT_EQ(sent.size(), 1u);
    if (sent.size() != 1) return std::nullopt;
    return sent.front();
  }

  // Declared first: it outlives the transport's connections to it.
  CloudStandIn cloud_;
  ScopedCloudTransport transport_;
  std::vector<std::chrono::nanoseconds> slept_;
  cloud::ScopedSleeper sleeper_;
};

}  // namespace skarvel::testing
