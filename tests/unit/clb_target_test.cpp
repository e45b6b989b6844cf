// The "clb-target" plugin in-process: the sleeps of its waits, which the
// black-box tests cannot see: after a listener is made, between registration
// tries, before the listener removal and before each poll of its task.
#include "plugins/clb_target/clb_target.h"

#include <gtest/gtest.h>

#include "support/cloud_in_process.h"

namespace skarvel {
namespace {

using testing::CloudAnswer;
using testing::CloudStandIn;
using testing::OJson;

class ClbTargetInProcessTest : public testing::CloudInProcessTest {
 protected:
  // The load balancer, its listener lbl-1 without targets and the machine
  // exist; every change succeeds.
  void ScriptCloud() {
    cloud_.SetDefault("clb", "DescribeLoadBalancers",
                      CloudAnswer::Ok({{"LoadBalancerSet", {{{"LoadBalancerId", "lb-1"}, {"Status", 1}}}}}));
    cloud_.SetDefault("clb", "DescribeListeners", CloudAnswer::Ok({{"Listeners", {{{"ListenerId", "lbl-1"}}}}}));
    cloud_.SetDefault("clb", "DescribeTargets",
                      CloudAnswer::Ok({{"Listeners", {{{"ListenerId", "lbl-1"}, {"Targets", OJson::array()}}}}}));
    cloud_.SetDefault("clb", "CreateListener", CloudAnswer::Ok({{"ListenerIds", {"lbl-new"}}}));
    cloud_.SetDefault("clb", "RegisterTargets", CloudAnswer::Ok());
    cloud_.SetDefault("clb", "DeleteListener", CloudAnswer::Ok({{"RequestId", "task-1"}}));
    cloud_.SetDefault("cvm", "DescribeInstances", CloudAnswer::Ok({{"InstanceSet", {{{"InstanceId", "ins-1"}}}}}));
  }

  static BackTargetInput Input(const std::string& delete_listener) {
    BackTargetInput input;
    input.ProviderParams = CloudStandIn::ProviderParams();
    input.LbId = "lb-1";
    input.Port = "80";
    input.Protocol = "TCP";
    input.HostIds = "ins-1";
    input.HostPorts = "8080";
    input.DeleteListener = delete_listener;
    return input;
  }

  static std::vector<std::chrono::nanoseconds> Sleeps(size_t n, int seconds) {
    return std::vector<std::chrono::nanoseconds>(n, Scaled(std::chrono::seconds(seconds)));
  }
};

TEST_F(ClbTargetInProcessTest, EachWaitSleepsItsIntervalsAndCounts) {
  const CloudAnswer running = CloudAnswer::Ok({{"Status", 2}});
  const CloudAnswer done = CloudAnswer::Ok({{"Status", 0}});
  const CloudAnswer busy = CloudAnswer::Fail("FailedOperation", "busy");
  struct Case {
    std::string name;
    bool add;
    std::string delete_listener;
    std::string action;                // the one scripted
    std::vector<CloudAnswer> answers;  // then its default
    std::optional<CloudAnswer> fallback;
    bool fails;
    std::vector<std::chrono::nanoseconds> slept;
  } cases[] = {
      {"a listener found: no sleep", true, "", "DescribeListeners", {}, std::nullopt, false, {}},
      {"a listener made: 10 seconds",
       true,
       "",
       "DescribeListeners",
       {CloudAnswer::Ok()},
       std::nullopt,
       false,
       Sleeps(1, 10)},
      {"registered at the third try", true, "", "RegisterTargets", {busy, busy}, std::nullopt, false, Sleeps(2, 5)},
      // 31 calls, 150 seconds of sleeping between them, none after the last.
      {"never registered", true, "", "RegisterTargets", {}, busy, true, Sleeps(30, 5)},
      {"no removal asked: no sleep", false, "no", "DescribeTaskStatus", {}, done, false, {}},
      // 3 seconds before the removal, then 3 before each poll.
      {"the task done at the second poll",
       false,
       "yes",
       "DescribeTaskStatus",
       {running, done},
       std::nullopt,
       false,
       Sleeps(3, 3)},
      {"the task never done", false, "yes", "DescribeTaskStatus", {}, running, true, Sleeps(12, 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    ScriptCloud();
    cloud_.Queue("clb", c.action, c.answers);
    if (c.fallback) cloud_.SetDefault("clb", c.action, *c.fallback);
    BackTargetInput input = Input(c.delete_listener);
    BackTargetOutput output;
    const Error err = c.add ? addBackTarget(input, output) : delBackTarget(input, output);
    EXPECT_EQ(err.failed(), c.fails) << err.text();
    EXPECT_EQ(slept_, c.slept);
  }
}

}  // namespace
}  // namespace skarvel
