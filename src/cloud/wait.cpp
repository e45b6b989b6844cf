#include "cloud/wait.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "logging/logger.h"

namespace skarvel::cloud {
namespace {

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
  if (const auto scale = ParseWaitScale(text)) return *scale;
  LogError("SKARVEL_WAIT_SCALE=%q is not a factor of 0 or more, waits are not scaled", text);
  return 1;
}

}  // namespace

std::optional<double> ParseWaitScale(std::string_view text) {
  const std::string s(text);
  if (s.empty() || s.find_first_not_of("0123456789.") != std::string::npos) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || !std::isfinite(v) || v < 0) return std::nullopt;
  return v;
}

double WaitScale() {
  static const double scale = ScaleFromEnvironment();
  return scale;
}

void SleepFor(std::chrono::seconds d) {
  Logger::Instance().FlushBatch();  // what the request logged shows while it waits
  const auto scaled = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(static_cast<double>(d.count()) * WaitScale()));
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

ScopedSleeper::~ScopedSleeper() {
  std::lock_guard lock(SleeperMutex());
  CurrentSleeper() = std::move(previous_);
}

}  // namespace skarvel::cloud
