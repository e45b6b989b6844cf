/*
 * Turns the yes-or-no probe into a stepwise one, so both overloads share one loop that sorts each
 * answer into return, immediate retry or sleep.
 */
#include "cloud/poll.h"

#include "cloud/wait.h"

namespace skarvel::cloud {

Error Poll(const PollPlan& plan, const Probe& probe) {
  return Poll(plan, StepProbe([&]() -> ErrorOr<Probed> {
    ErrorOr<bool> done = probe();
    if (!done.ok()) return done.error();
    return *done ? Probed::kDone : Probed::kNotYet;
  }));
}

Error Poll(const PollPlan& plan, const StepProbe& probe) {
  if (plan.first_sleep.count() > 0) SleepFor(plan.first_sleep);
  Error last_failure;
  for (int sent = 1; sent <= plan.count; ++sent) {
    ErrorOr<Probed> done = probe();
    // Forgets an earlier retried failure: with count 2, a failure followed by a not-yet ends in
    // the time-out text.
    last_failure = {};
    if (!done.ok()) {
      const bool retried = plan.failed == OnFailedProbe::kRetried ||
                           (plan.failed == OnFailedProbe::kRetriedFirst && sent == 1);
      if (!retried) return done.error();
      last_failure = done.error();
    } else if (*done == Probed::kDone) {
      return {};
    } else if (*done == Probed::kAgainAtOnce) {
      // On the last probe this skips the sleep_after_last sleep too.
      continue;
    } else if (*done == Probed::kEmpty && !(plan.empty_first_waits && sent == 1)) {
      if (plan.empty_failure.empty()) return {};
      return Error::Fail(plan.empty_failure);
    }
    // Retried failures also sleep here; count 3 without sleep_after_last sleeps twice, after
    // probes 1 and 2.
    if (sent < plan.count || plan.sleep_after_last) SleepFor(plan.interval);
  }
  if (last_failure) return last_failure;
  return Error::Fail(plan.timeout);
}

}  // namespace skarvel::cloud
