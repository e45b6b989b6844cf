// The wait seam: the scale factor's text and the swapped sleeper.
#include "cloud/wait.h"

#include <gtest/gtest.h>

#include <vector>

namespace skarvel::cloud {
namespace {

// Accepted texts are plain decimals: "0.001" parses, while the equal "1e-3" must give nullopt, as
// must a minus sign, a leading space or trailing letters.
TEST(WaitScale, ParsesFactorsOfZeroOrMore) {
  struct Case {
    std::string text;
    std::optional<double> want;
  } cases[] = {
      {"1", 1.0}, {"0", 0.0}, {"0.001", 0.001}, {"2.5", 2.5},
      {"", std::nullopt}, {"-1", std::nullopt}, {"1e-3", std::nullopt}, {"fast", std::nullopt},
      {"0.5x", std::nullopt}, {" 1", std::nullopt}, {"nan", std::nullopt}, {".", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseWaitScale(c.text), c.want);
  }
}

TEST(SleepFor, GoesThroughTheSwappedSleeperScaled) {
  std::vector<std::chrono::nanoseconds> slept;
  {
    // The lambda holds slept by reference, so slept is declared outside this block and outlives
    // the sleeper.
    ScopedSleeper sleeper([&](std::chrono::nanoseconds d) { slept.push_back(d); });
    SleepFor(std::chrono::seconds(5));
    SleepFor(std::chrono::seconds(0));
  }
  // Computed from the current scale rather than fixed: a factor of 0.001 gives 5,000,000 ns.
  const auto five = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(5 * WaitScale()));
  // A zero wait must still reach the sleeper, as a second entry.
  EXPECT_EQ(slept, (std::vector<std::chrono::nanoseconds>{five, std::chrono::nanoseconds(0)}));
}

}  // namespace
}  // namespace skarvel::cloud
