// The one place where the service sleeps while it waits on the cloud. Every
// poll of every plugin sleeps through SleepFor, with the counts and intervals
// its plugin states.
//
// Two test seams: in-process tests swap the sleeper (ScopedSleeper) to record
// or skip sleeps; black-box tests of the real binary set the environment
// setting SKARVEL_WAIT_SCALE, a factor by which every sleep is multiplied
// (default 1, read once at start-up), so a wait's time-out runs in
// milliseconds with its counts unchanged.
//
// Thread-safe: requests sleep concurrently, each in its own thread. Swapping
// the sleeper is meant for tests, while no request is in flight.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace skarvel::cloud {

// Sleeps the calling thread for d, times the wait scale.
void SleepFor(std::chrono::seconds d);

// The factor read from SKARVEL_WAIT_SCALE at start-up (1 when unset).
double WaitScale();

// A text of SKARVEL_WAIT_SCALE as a factor: a finite decimal number, 0 or
// more; nothing when it is not one.
std::optional<double> ParseWaitScale(std::string_view text);

// What actually sleeps; receives the scaled duration.
using Sleeper = std::function<void(std::chrono::nanoseconds)>;

// Replaces the sleeper for its lifetime (tests).
class ScopedSleeper {
 public:
  explicit ScopedSleeper(Sleeper sleeper);
  ~ScopedSleeper();
  ScopedSleeper(const ScopedSleeper&) = delete;
  ScopedSleeper& operator=(const ScopedSleeper&) = delete;

 private:
  std::shared_ptr<const Sleeper> previous_;
};

}  // namespace skarvel::cloud
