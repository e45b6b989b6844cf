/*
 * SleepFor flushes the log batch and returns free memory, multiplies the wait by the environment's
 * factor, then passes it to a sleeper. That sleeper is a process-wide pointer behind a mutex, and
 * an empty pointer selects the thread's own sleep. ScopedSleeper exchanges the pointer and later
 * puts the earlier one back.
 */
#include "cloud/wait.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "core/memory.h"
#include "core/numbers.h"
#include "logging/logger.h"

namespace skarvel::cloud {
namespace {

// Never deleted, so a thread still running during static destruction can lock it.
std::mutex& SleeperMutex() {
  static std::mutex* mu = new std::mutex();  // lives for the whole process
  return *mu;
}

std::shared_ptr<const Sleeper>& CurrentSleeper() {
  static auto* current = new std::shared_ptr<const Sleeper>();  // empty: the real sleep
  return *current;
}

double ScaleFromEnvironment() {
  const char* text = std::getenv("SKARVEL_WAIT_SCALE");
  if (text == nullptr || *text == '\0') return 1;
  // "0" is accepted and removes the waiting; "-1" and "1e3" are refused.
  if (const auto scale = ParseWaitScale(text)) return *scale;
  LogError("SKARVEL_WAIT_SCALE=%q is not a factor of 0 or more, waits are not scaled", text);
  return 1;
}

}  // namespace

std::optional<double> ParseWaitScale(std::string_view text) { return ParsePlainDecimal(text); }

double WaitScale() {
  static const double scale = ScaleFromEnvironment();
  return scale;
}

void SleepFor(std::chrono::seconds d) {
  Logger::Instance().FlushBatch();  // what the request logged shows while it waits
  ReturnFreeMemory();  // what the request freed before its sleep need not stay resident through it
  // Floating-point seconds keep fractions: 3 s at a factor of 0.5 becomes 1,500,000,000 ns.
  const auto scaled = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(static_cast<double>(d.count()) * WaitScale()));
  // The copy keeps the function alive while it runs outside the lock; sleeping with the mutex held
  // would make concurrent waits queue.
  std::shared_ptr<const Sleeper> sleeper;
  {
    std::lock_guard lock(SleeperMutex());
    sleeper = CurrentSleeper();
  }
  if (sleeper) {
    (*sleeper)(scaled);
  } else {
    std::this_thread::sleep_for(scaled);
  }
}

ScopedSleeper::ScopedSleeper(Sleeper sleeper) {
  auto next = std::make_shared<const Sleeper>(std::move(sleeper));
  std::lock_guard lock(SleeperMutex());
  previous_ = std::exchange(CurrentSleeper(), std::move(next));
}

// Nested scopes must end in reverse order, since each restores what it replaced.
ScopedSleeper::~ScopedSleeper() {
  std::lock_guard lock(SleeperMutex());
  CurrentSleeper() = std::move(previous_);
}

}  // namespace skarvel::cloud
