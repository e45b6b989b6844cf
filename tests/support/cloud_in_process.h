// A fixture for in-process tests of a plugin's workers: the cloud stand-in
// behind the process's transport, and every sleep of every wait recorded
// (not slept), so a wait's counts and intervals are read back exactly.
// One test thread at a time; the stand-in itself is thread-safe.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "cloud/wait.h"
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

  // Declared first: it outlives the transport's connections to it.
  CloudStandIn cloud_;
  ScopedCloudTransport transport_;
  std::vector<std::chrono::nanoseconds> slept_;
  cloud::ScopedSleeper sleeper_;
};

}  // namespace skarvel::testing
