// Poll: counts, intervals (through the recorded sleeper), sleeping before the
// first probe and after the last, failed probes that end or are retried, and
// the time-out text.
#include "cloud/poll.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cloud/wait.h"

namespace skarvel::cloud {
namespace {

using std::chrono::seconds;

// A probe's scripted answers: 'p' pending, 'd' done, 'f' failed (its text
// names the probe's number); past the script every probe is pending.
struct ScriptedProbe {
  std::string script;
  // Counts the calls, those past the end of the script included, and is read by the test once Poll
  // has returned.
  int sent = 0;
  ErrorOr<bool> operator()() {
    // The bounds check makes an empty script a probe that stays pending, which runs a plan to its
    // full count.
    const char step = sent < static_cast<int>(script.size()) ? script[sent] : 'p';
    // Raised before the failure text is built, so the numbers in the texts start at 1: the script
    // "pf" fails with "probe 2 failed".
    ++sent;
    if (step == 'f') return Error::Fail("probe " + std::to_string(sent) + " failed");
    return step == 'd';
  }
};

TEST(Poll, PlansTable) {
  // Gives the duration the sleeper should see for s seconds of a plan. With a scale of 0.5, 5
  // becomes 2.5 s and then 2,500,000,000 ns. The comparison below is exact, so this rounding has
  // to agree with the one Poll applies.
  const auto scaled = [](int s) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(s * WaitScale()));
  };
  struct Case {
    std::string name;
    PollPlan plan;
    std::string script;
    int probes;
    std::vector<int> sleeps;  // seconds
    // Kept apart from an empty string: the last row fails with an empty text, which is not a
    // success.
    std::optional<std::string> error;  // nothing for success
  } cases[] = {
      {"done at once: no sleep", {.count = 3, .interval = seconds(5), .timeout = "t/o"}, "d", 1, {}, std::nullopt},
      {"done at the third", {.count = 30, .interval = seconds(5), .timeout = "t/o"}, "ppd", 3, {5, 5}, std::nullopt},
      {"count probes, one sleep fewer, then the time-out text",
       {.count = 4, .interval = seconds(5), .timeout = "waiting vpc to create is timeout"}, "", 4, {5, 5, 5},
       "waiting vpc to create is timeout"},
      {"sleep first: a sleep before every probe",
       {.count = 3, .interval = seconds(5), .first_sleep = seconds(5), .timeout = "qcloud wait vm timeout"}, "", 3,
       {5, 5, 5}, "qcloud wait vm timeout"},
      {"a first sleep of its own", {.count = 2, .interval = seconds(10), .first_sleep = seconds(2), .timeout = "t/o"},
       "pd", 2, {2, 10}, std::nullopt},
      {"sleep after the last too", {.count = 2, .interval = seconds(10), .sleep_after_last = true, .timeout = "t/o"},
       "", 2, {10, 10}, "t/o"},
      {"a failed probe ends the wait with its error", {.count = 5, .interval = seconds(5), .timeout = "t/o"}, "pf", 2,
       {5}, "probe 2 failed"},
      {"retried failures count as probes",
       {.count = 5, .interval = seconds(5), .failed = OnFailedProbe::kRetried, .timeout = "t/o"}, "ffd", 3, {5, 5},
       std::nullopt},
      {"retried to the end: the last failure, not the time-out",
       {.count = 3, .interval = seconds(5), .failed = OnFailedProbe::kRetried, .timeout = "t/o"}, "fff", 3, {5, 5},
       "probe 3 failed"},
      {"retried, last probe pending: the time-out",
       {.count = 3, .interval = seconds(5), .failed = OnFailedProbe::kRetried, .timeout = "t/o"}, "ffp", 3, {5, 5},
       "t/o"},
      {"only the first failure is retried",
       {.count = 5, .interval = seconds(5), .failed = OnFailedProbe::kRetriedFirst, .timeout = "t/o"}, "fpf", 3,
       {5, 5}, "probe 3 failed"},
      {"an empty time-out text is still a failure", {.count = 1, .interval = seconds(5)}, "", 1, {}, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the sleeper, whose lambda refers to it, so it is destroyed after the
    // sleeper.
    std::vector<std::chrono::nanoseconds> slept;
    ScopedSleeper sleeper([&](std::chrono::nanoseconds d) { slept.push_back(d); });
    ScriptedProbe probe{c.script};
    // Passed by reference so that the calls are counted in this object and not in a copy, which
    // would leave sent at 0 here.
    const Error err = Poll(c.plan, std::ref(probe));
    EXPECT_EQ(probe.sent, c.probes);
    std::vector<std::chrono::nanoseconds> want;
    for (const int s : c.sleeps) want.push_back(scaled(s));
    EXPECT_EQ(slept, want);
    // Checked apart from the text, because a success and a failure with an empty time-out text
    // both read as "".
    EXPECT_EQ(err.failed(), c.error.has_value());
    EXPECT_EQ(err.text(), c.error.value_or(""));
  }
}

// A probe that asks for the next probe at once: it counts, but no sleep
// follows it, not even after the last.
TEST(Poll, ProbesThatAskForTheNextAtOnce) {
  struct Case {
    std::string script;  // 'a' again at once, 'p' pending, 'd' done
    int probes;
    int sleeps;
    bool timed_out;
  } cases[] = {{"apad", 4, 1, false}, {"aaa", 3, 0, true}, {"ppa", 3, 2, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    int slept = 0;
    ScopedSleeper sleeper([&](std::chrono::nanoseconds) { ++slept; });
    int sent = 0;
    // The count equals the script's length, 4 for "apad" and 3 for the others. With "ppa" the two
    // pending probes are each followed by a sleep, while the final 'a' has none although
    // sleep_after_last is set; with "aaa" the count runs out without a single sleep.
    const Error err = Poll(PollPlan{.count = 3 + (c.script.size() > 3 ? 1 : 0), .interval = seconds(5),
                                    .sleep_after_last = true, .timeout = "t/o"},
                           StepProbe([&]() -> ErrorOr<Probed> {
                             // There is no bounds check here as in ScriptedProbe: the index stays
                             // inside the script because the plan allows no more probes than it
                             // has letters. A new row of another length needs the count above
                             // adjusted.
                             const char step = c.script[static_cast<size_t>(sent++)];
                             return step == 'a' ? Probed::kAgainAtOnce : step == 'd' ? Probed::kDone : Probed::kNotYet;
                           }));
    EXPECT_EQ(sent, c.probes);
    EXPECT_EQ(slept, c.sleeps);
    EXPECT_EQ(err.text(), c.timed_out ? "t/o" : "");
  }
}

// An answer that lists nothing: the first may count as not done yet; any
// other ends the wait, with the plan's failure text or done without one.
TEST(Poll, EmptyAnswers) {
  struct Case {
    std::string script;  // 'e' empty, 'p' pending, 'd' done
    bool empty_first_waits;
    std::string empty_failure;
    int probes;
    std::string error;
  } cases[] = {
      {"epd", true, "gone", 3, ""},     {"ppe", true, "gone", 3, "gone"}, {"pe", true, "", 2, ""},
      {"e", false, "gone", 1, "gone"},  {"ee", true, "gone", 2, "gone"},  {"eppp", true, "gone", 3, "t/o"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    ScopedSleeper sleeper([](std::chrono::nanoseconds) {});
    int sent = 0;
    const PollPlan plan{.count = 3,
                        .interval = seconds(5),
                        .timeout = "t/o",
                        .empty_first_waits = c.empty_first_waits,
                        .empty_failure = c.empty_failure};
    const Error err = Poll(plan, StepProbe([&]() -> ErrorOr<Probed> {
                             const char step = c.script[static_cast<size_t>(sent++)];
                             return step == 'e' ? Probed::kEmpty : step == 'd' ? Probed::kDone : Probed::kNotYet;
                           }));
    EXPECT_EQ(sent, c.probes);
    EXPECT_EQ(err.text(), c.error);
  }
}

}  // namespace
}  // namespace skarvel::cloud
