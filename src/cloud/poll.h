// Poll: the one loop of every wait on the cloud. A wait states its plan (how
// many probes at most, the interval between them, whether it sleeps before
// the first probe and after the last, what a failed probe does, and its
// time-out text) and a probe that asks the cloud once; Poll runs the probes
// and sleeps through the wait seam (cloud/wait.h), so tests record the sleeps
// while the counts and intervals stay those of production.
//
//   const PollPlan plan{.count = 30, .interval = std::chrono::seconds(5),
//                       .timeout = "waiting vpc to create is timeout"};
//   Error err = Poll(plan, [&]() -> ErrorOr<bool> { ...one query...; return listed; });
//
// Stateless; runs in the calling thread, which it puts to sleep.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "core/error.h"
#include "core/error_or.h"

namespace skarvel::cloud {

// What a failed probe does to the wait.
enum class OnFailedProbe {
  kEnds,          // the wait ends with the probe's error
  kRetried,       // it counts as a probe that is not done yet
  kRetriedFirst,  // the first probe's failure is retried, any later one ends the wait
};

struct PollPlan {
  int count = 1;                          // probes at most (below 1: none, straight to the time-out)
  std::chrono::seconds interval{0};       // sleep after each probe that is not done
  std::chrono::seconds first_sleep{0};    // sleep before the first probe
  bool sleep_after_last = false;          // also sleep after the last probe, before the time-out
  OnFailedProbe failed = OnFailedProbe::kEnds;
  std::string timeout{};                  // the error when every probe found the wait not done
  // An answer that lists nothing (Probed::kEmpty): the first one counts as
  // not done yet when empty_first_waits (the cloud may not list a resource
  // it has just made); any other ends the wait, failing with empty_failure,
  // or done when that text is empty.
  bool empty_first_waits = false;
  std::string empty_failure{};
};

// One probe: true when the wait is done, false when not yet, or an error.
using Probe = std::function<ErrorOr<bool>()>;

// What a probe found, for waits whose probe may also ask for the next probe
// at once, without the interval's sleep (it still counts as a probe), or
// report an answer that lists nothing (see PollPlan::empty_first_waits).
enum class Probed { kNotYet, kDone, kAgainAtOnce, kEmpty };
using StepProbe = std::function<ErrorOr<Probed>()>;

// Runs the plan. Success when a probe is done; the probe's error when a
// failed probe ends the wait; when the probes run out, the time-out text, or
// the last probe's error if that probe failed and was retried.
Error Poll(const PollPlan& plan, const Probe& probe);
Error Poll(const PollPlan& plan, const StepProbe& probe);

}  // namespace skarvel::cloud
