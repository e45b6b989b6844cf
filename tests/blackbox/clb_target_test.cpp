// The "clb-target" plugin through the real binary against the cloud stand-in
// (waits scaled down to milliseconds, their counts unchanged): the listener
// found or created, each host registered or deregistered with its own port,
// the port-list checks of both actions, the registration retries, and the
// listener removal with its task poll.
#include <gtest/gtest.h>

#include "support/cloud_blackbox.h"

namespace skarvel::testing {
namespace {

// Runs the plugin against a cloud that answers each call it needs with success, so a test scripts
// just the answer it is about. Queued answers are used up first, then the default takes over: two
// queued "running" statuses and the default status 0 make three polls. Tests then compare the
// output record and the exact request bodies the cloud received. Loops over cases call Restart
// first, because call counts, request ids and leftover queued answers would otherwise carry over
// from the case before.
class ClbTargetBlackBoxTest : public CloudBlackBoxTest {
 protected:
  ClbTargetBlackBoxTest() { CloudKnowsEverything(); }

  // The fields given replace these defaults. Hosts and ports pair by position, ins-1 with 8080 and
  // ins-2 with 8081, so a test that changes the number of hosts must also pass a port list of that
  // length, or a single port.
  static OJson Input(const OJson& fields) {
    return InputOf({{"lb_id", "lb-1"},
                    {"lb_port", "80"},
                    {"protocol", "tcp"},
                    {"host_ids", "ins-1,ins-2"},
                    {"host_ports", "8080,8081"}},
                   fields);
  }

  // The answer is fixed at TCP and port 80 whatever the request asked for. What matters to the
  // plugin is how many listeners come back, and tests check the filter through the request body
  // instead.
  static CloudAnswer Listeners(const std::vector<std::string>& ids) {
    OJson listeners = OJson::array();
    for (const auto& id : ids) listeners.push_back({{"ListenerId", id}, {"Protocol", "TCP"}, {"Port", 80}});
    return CloudAnswer::Ok({{"Listeners", listeners}});
  }
  // DescribeTargets: the listener with these instances as its targets.
  static CloudAnswer Targets(const std::vector<std::string>& instances) {
    // Port 9000 differs from the host ports the tests pass in. A deregistration that copied the
    // port from this answer, instead of taking it from the input, would therefore fail the body
    // comparison.
    OJson targets = OJson::array();
    for (const auto& id : instances) targets.push_back({{"InstanceId", id}, {"Type", "CVM"}, {"Port", 9000}});
    return CloudAnswer::Ok({{"Listeners", {{{"ListenerId", "lbl-1"}, {"Targets", targets}}}}});
  }
  // The instance id is the same fixed text for each machine and matches no host of the input. With
  // n = 1 a host passes as existing and with n = 0 it is unknown.
  static CloudAnswer Machines(int n) {
    OJson set = OJson::array();
    for (int i = 0; i < n; ++i) set.push_back({{"InstanceId", "ins"}});
    return CloudAnswer::Ok({{"TotalCount", n}, {"InstanceSet", set}});
  }

  // The load balancer, its one listener lbl-1, every machine and every
  // change exist or succeed unless a test scripts otherwise.
  void CloudKnowsEverything() {
    cloud_.SetDefault("clb", "DescribeLoadBalancers",
                      CloudAnswer::Ok({{"LoadBalancerSet", {{{"LoadBalancerId", "lb-1"}, {"Status", 1}}}}}));
    cloud_.SetDefault("clb", "DescribeListeners", Listeners({"lbl-1"}));
    cloud_.SetDefault("clb", "CreateListener", CloudAnswer::Ok({{"ListenerIds", {"lbl-new"}}}));
    cloud_.SetDefault("clb", "RegisterTargets", CloudAnswer::Ok());
    cloud_.SetDefault("clb", "DeregisterTargets", CloudAnswer::Ok());
    cloud_.SetDefault("clb", "DescribeTargets", Targets({"ins-1", "ins-2"}));
    // The RequestId in this answer doubles as the id of the removal task, which is why
    // DescribeTaskStatus is later expected with task-1. The default status 0 below ends that poll
    // at the first try.
    cloud_.SetDefault("clb", "DeleteListener", CloudAnswer::Ok({{"RequestId", "task-1"}}));
    cloud_.SetDefault("clb", "DescribeTaskStatus", CloudAnswer::Ok({{"Status", 0}}));
    cloud_.SetDefault("cvm", "DescribeInstances", Machines(1));
  }
  // The defaults must be set again after the reset. A case's own Queue and SetDefault calls come
  // after Restart, since the defaults set here would overwrite an earlier SetDefault for the same
  // call.
  void Restart() {
    cloud_.Reset();
    CloudKnowsEverything();
  }

  std::vector<std::string> Bodies(const std::string& action) const { return cloud_.BodiesOf("clb", action); }

  // The stand-in's n-th request id.
  static std::string RequestIdOf(size_t n) {
    std::string digits = std::to_string(n);
    // Pads to eight digits, so 34 gives req-0000-00000034. A number of more than eight digits
    // would make the unsigned subtraction wrap around and the string constructor throw.
    return "req-0000-" + std::string(8 - digits.size(), '0') + digits;
  }

  // The body of one RegisterTargets or DeregisterTargets call. It holds a single target, so two
  // hosts mean two calls, and the field order counts because bodies are compared as text.
  static std::string Target(const std::string& listener, const std::string& instance, int port) {
    return R"({"LoadBalancerId":"lb-1","ListenerId":")" + listener + R"(","Targets":[{"Port":)" + std::to_string(port) +
           R"(,"Type":"CVM","InstanceId":")" + instance + R"("}]})";
  }
};

// The complete output of a successful del-backtarget. It has no listener_id, unlike the output of
// add-backtarget, and the comparison with dump() also fixes the order of the keys.
const char* const kOk = R"({"callbackParameter":"cb","errorCode":"0","errorMessage":"","guid":"g-1"})";

TEST_F(ClbTargetBlackBoxTest, AddRegistersEachHostWithItsPortOnTheListenerFound) {
  const OJson reply = Run("clb-target", "add-backtarget", {Input({})});
  EXPECT_EQ(reply.dump(),
            R"({"resultCode":"0","resultMessage":"success","results":{"outputs":[{"callbackParameter":"cb",)"
            R"("errorCode":"0","errorMessage":"","listener_id":"lbl-1","guid":"g-1"}]}})");
  EXPECT_EQ(Bodies("DescribeLoadBalancers"),
            std::vector<std::string>{R"({"LoadBalancerIds":["lb-1"],"Offset":0,"Limit":1})"});
  // The input says "tcp" but the filter is sent as "TCP": the protocol is upper-cased before it
  // reaches the cloud.
  EXPECT_EQ(Bodies("DescribeListeners"),
            std::vector<std::string>{R"({"LoadBalancerId":"lb-1","Protocol":"TCP","Port":80})"});
  EXPECT_TRUE(Bodies("CreateListener").empty());
  EXPECT_EQ(cloud_.BodiesOf("cvm", "DescribeInstances"),
            (std::vector<std::string>{R"({"InstanceIds":["ins-1"]})", R"({"InstanceIds":["ins-2"]})"}));
  EXPECT_EQ(Bodies("RegisterTargets"),
            (std::vector<std::string>{Target("lbl-1", "ins-1", 8080), Target("lbl-1", "ins-2", 8081)}));

  // Finding the "all clb-target" line first shows that the log was really written and read.
  // Without it, the check that the secret key is absent would also pass on an empty log.
  const std::string log = service_->ReadLog();
  EXPECT_NE(log.find("all clb-target = "), std::string::npos);
  EXPECT_EQ(log.find(CloudStandIn::kSecretKey), std::string::npos);
}

// No listener, or several that match, count as none: one is created.
TEST_F(ClbTargetBlackBoxTest, AddCreatesTheListenerUnlessExactlyOneMatches) {
  // The cases send "Udp", so this body also shows the upper-casing on the create path. The port
  // goes out as a list of one, unlike the plain number in the DescribeListeners filter.
  const std::string create_body = R"({"LoadBalancerId":"lb-1","Ports":[80],"Protocol":"UDP"})";
  struct Case {
    std::string name;
    CloudAnswer listeners;
    // When unset, the default answer creates lbl-new. Two ids in the answer are an error, as the
    // plugin could not tell which listener to register on.
    std::optional<CloudAnswer> created;
    std::string output;
  } cases[] = {
      {"none", Listeners({}), std::nullopt,
       R"({"callbackParameter":"cb","errorCode":"0","errorMessage":"","listener_id":"lbl-new","guid":"g-1"})"},
      {"two", Listeners({"lbl-a", "lbl-b"}), std::nullopt,
       R"({"callbackParameter":"cb","errorCode":"0","errorMessage":"","listener_id":"lbl-new","guid":"g-1"})"},
      {"the create answers two ids", Listeners({}), CloudAnswer::Ok({{"ListenerIds", {"lbl-a", "lbl-b"}}}),
       R"({"callbackParameter":"cb","errorCode":"1","errorMessage":"createLbListener response have 2 entries,)"
       R"(it shoud be 1","guid":"g-1"})"},
      {"the create fails", Listeners({}), CloudAnswer::Fail("LimitExceeded", "full"),
       R"({"callbackParameter":"cb","errorCode":"1","errorMessage":"[TencentCloudSDKError] Code=LimitExceeded, )"
       R"(Message=full, RequestId=req-0000-00000003","guid":"g-1"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    cloud_.Queue("clb", "DescribeListeners", c.listeners);
    if (c.created) cloud_.Queue("clb", "CreateListener", *c.created);
    const OJson out = RunOne("clb-target", "add-backtarget", Input({{"protocol", "Udp"}}));
    // The request id in the failing case follows from the call order: load balancer lookup 1,
    // listener lookup 2, CreateListener 3. The two failing outputs carry no listener_id, because
    // no usable listener was obtained.
    EXPECT_EQ(out.dump(), c.output);
    EXPECT_EQ(Bodies("CreateListener"), std::vector<std::string>{create_body});
    EXPECT_EQ(Bodies("RegisterTargets").size(), out["errorCode"] == "0" ? 2u : 0u);
  }

  // A failed listener lookup is not the same as finding none. It ends the action with the cloud's
  // error, since creating a listener here could duplicate one that exists.
  Restart();
  cloud_.Queue("clb", "DescribeListeners", CloudAnswer::Fail("InternalError", "down"));
  EXPECT_EQ(RunOne("clb-target", "add-backtarget", Input({}))["errorMessage"],
            "[TencentCloudSDKError] Code=InternalError, Message=down, RequestId=req-0000-00000002");
  EXPECT_TRUE(Bodies("CreateListener").empty());
}

// The checks of both actions, in order, before any cloud call.
TEST_F(ClbTargetBlackBoxTest, ChecksInOrderBeforeAnyCall) {
  // Several rows break two fields at once, and the message shows which check runs first. Port
  // 65535 with protocol icmp reports the port, so the port check precedes the protocol check.
  // Reordering the plugin's checks would change these messages even though each input would still
  // be refused.
  struct Case {
    OJson fields;
    std::string message;
  } cases[] = {
      {{{"lb_id", ""}, {"host_ids", ""}}, "empty lb id"},
      {{{"host_ids", ""}, {"lb_port", "x"}}, "empty host id"},
      {{{"lb_port", "65535"}, {"protocol", "icmp"}}, "port(65535) is invalid"},
      {{{"lb_port", "0"}}, "port(0) is invalid"},
      {{{"lb_port", "-80"}}, "port(-80) is invalid"},
      {{{"lb_port", "80a"}}, "port(80a) is invalid"},
      {{{"lb_port", ""}}, "port() is invalid"},
      {{{"protocol", "icmp"}, {"provider_params", ""}}, "protocol(icmp) is invalid"},
      {{{"protocol", ""}}, "protocol() is invalid"},
      {{{"provider_params", ""}, {"api_secret", "SecretID=a"}}, "Location is empty"},
      {{{"provider_params", ""}, {"location", "Region=ap-guangzhou"}}, "API_secret is empty"},
  };
  for (const std::string action : {"add-backtarget", "del-backtarget"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(action + ": " + c.message);
      const OJson reply = Run("clb-target", action, {Input(c.fields)});
      EXPECT_EQ(reply["resultMessage"], c.message);
      EXPECT_EQ(reply["results"]["outputs"][0]["errorCode"], "1");
    }
  }
  // Covers the 22 runs above, 11 inputs for each of the two actions. Because no call was recorded,
  // the run below needs no Restart and its listener lookup is the single one in the list.
  EXPECT_TRUE(cloud_.Calls().empty());

  // The largest port below the bound passes.
  EXPECT_EQ(RunOne("clb-target", "add-backtarget", Input({{"lb_port", "65534"}}))["errorCode"], "0");
  EXPECT_EQ(Bodies("DescribeListeners"),
            std::vector<std::string>{R"({"LoadBalancerId":"lb-1","Protocol":"TCP","Port":65534})"});
}

// One port per host or one for all; any other list, an empty one included,
// fails before any host is registered or deregistered, each action with its
// own message.
TEST_F(ClbTargetBlackBoxTest, PortListsFitTheHostsOrNothingIsChanged) {
  const std::string hosts = "ins-1,ins-2,ins-3";
  const std::string list_error = "getArrayFromString not in desire state rawData=";
  const std::string list_tail = ",arraySizeType=fillArrayWithExpectedNum,expectedLen=3";
  // The two actions word the same fault differently: deletion puts its own text in front of the
  // message. In "8080,65535,0" the first bad port is the one reported, although 0 is invalid too.
  // In "8080,,8082" the gap counts as an item, so the length check for three hosts passes and the
  // check of the single port fails.
  struct Case {
    std::string ports;
    std::string add_message, del_message;  // empty: success
  } cases[] = {
      {"8080", "", ""},
      {"[8080,8081,8082]", "", ""},
      {"8080,8081", list_error + "8080,8081" + list_tail,
       "hostPorts(8080,8081) is invalid, " + list_error + "8080,8081" + list_tail},
      {"", list_error + list_tail, "hostPorts() is invalid, " + list_error + list_tail},
      {"8080,65535,0", "port(65535) is invalid", "isValidPort meet error=port(65535) is invalid, port=65535"},
      {"8080,,8082", "port is empty", "isValidPort meet error=port is empty, port="},
  };
  for (const auto& c : cases) {
    for (const bool add : {true, false}) {
      SCOPED_TRACE((add ? "add [" : "del [") + c.ports + "]");
      Restart();
      // The default answer lists two targets, and the third host would be skipped as not
      // registered. The order is reversed on purpose of the check below: deregistrations must
      // follow the order of the input, not that of the cloud's answer.
      cloud_.SetDefault("clb", "DescribeTargets", Targets({"ins-3", "ins-2", "ins-1"}));
      const OJson out = RunOne("clb-target", add ? "add-backtarget" : "del-backtarget",
                               Input({{"host_ids", hosts}, {"host_ports", c.ports}}));
      const std::string& message = add ? c.add_message : c.del_message;
      EXPECT_EQ(out["errorCode"], message.empty() ? "0" : "1");
      EXPECT_EQ(out["errorMessage"], message);
      const std::vector<std::string> changes = Bodies(add ? "RegisterTargets" : "DeregisterTargets");
      // A bad list must be caught before the per-host work starts, so neither machines nor targets
      // have been looked up by then. Checking ports host by host would leave earlier hosts already
      // changed when a later port turned out bad.
      if (!message.empty()) {
        EXPECT_TRUE(changes.empty());
        EXPECT_TRUE(cloud_.BodiesOf("cvm", "DescribeInstances").empty());
        EXPECT_TRUE(Bodies("DescribeTargets").empty());
        continue;
      }
      // A single port is repeated for each host, so 8080 becomes 8080, 8080, 8080. The bracketed
      // list gives the same result as its items without brackets would.
      const std::vector<int> ports =
          c.ports == "8080" ? std::vector<int>{8080, 8080, 8080} : std::vector<int>{8080, 8081, 8082};
      EXPECT_EQ(changes,
                (std::vector<std::string>{Target("lbl-1", "ins-1", ports[0]), Target("lbl-1", "ins-2", ports[1]),
                                          Target("lbl-1", "ins-3", ports[2])}));
    }
  }
}

TEST_F(ClbTargetBlackBoxTest, AddStopsAtTheFirstUnknownHostAndKeepsWhatItRegistered) {
  // The answers are used in order: ins-1 exists, ins-2 does not. Lookup and registration alternate
  // host by host, which is why ins-1 is already registered when ins-2 fails. ins-3 is not looked
  // up, and nothing is rolled back. The output still names the listener, so the caller knows where
  // ins-1 went.
  cloud_.Queue("cvm", "DescribeInstances", {Machines(1), Machines(0)});
  const OJson out =
      RunOne("clb-target", "add-backtarget", Input({{"host_ids", "ins-1,ins-2,ins-3"}, {"host_ports", "8080"}}));
  EXPECT_EQ(out.dump(), R"({"callbackParameter":"cb","errorCode":"1","errorMessage":"hostId=[ins-2] is not existed",)"
                        R"("listener_id":"lbl-1","guid":"g-1"})");
  EXPECT_EQ(Bodies("RegisterTargets"), std::vector<std::string>{Target("lbl-1", "ins-1", 8080)});
  EXPECT_EQ(cloud_.BodiesOf("cvm", "DescribeInstances").size(), 2u);
}

TEST_F(ClbTargetBlackBoxTest, ALoadBalancerThatIsMissingFailsAddAndIsNothingToDelete) {
  cloud_.SetDefault("clb", "DescribeLoadBalancers", CloudAnswer::Ok({{"LoadBalancerSet", OJson::array()}}));
  EXPECT_EQ(
      RunOne("clb-target", "add-backtarget", Input({})).dump(),
      R"({"callbackParameter":"cb","errorCode":"1","errorMessage":"loadbalancer(lb-1) can't be found","guid":"g-1"})");
  EXPECT_EQ(RunOne("clb-target", "del-backtarget", Input({{"delete_listener", "yes"}})).dump(), kOk);
  // One lookup for each action: neither goes on to the listener, and deletion does so even though
  // the listener removal was asked for.
  EXPECT_EQ(cloud_.Calls().size(), 2u);  // the two lookups

  Restart();
  cloud_.SetDefault("clb", "DescribeLoadBalancers", CloudAnswer::Fail("InternalError", "down"));
  for (const std::string action : {"add-backtarget", "del-backtarget"}) {
    // rfind with position 0 tests for a prefix. The rest of the message is left out because its
    // request id differs between the two runs, 1 for the first action and 2 for the second.
    EXPECT_EQ(RunOne("clb-target", action, Input({}))["errorMessage"].get<std::string>().rfind(
                  "[TencentCloudSDKError] Code=InternalError, Message=down", 0),
              0u);
  }
  EXPECT_EQ(cloud_.Calls().size(), 2u);
}

// A registration is tried 31 times, 5 seconds apart, and fails with the
// cloud's last error; one that succeeds on a later try is a success.
TEST_F(ClbTargetBlackBoxTest, RegistrationsAreRetriedUpTo31Times) {
  struct Case {
    std::string action, call;
    // The number of failures queued before the default success takes over. With 2 the third call
    // succeeds, with 30 the 31st and last one does, and with 40 the tries run out while 9 failures
    // are still queued. Restart drops those before the next case.
    int failures;
    size_t calls;
  } cases[] = {
      {"add-backtarget", "RegisterTargets", 2, 3},
      {"add-backtarget", "RegisterTargets", 40, 31},
      {"del-backtarget", "DeregisterTargets", 30, 31},
      {"del-backtarget", "DeregisterTargets", 40, 31},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call + " failing " + std::to_string(c.failures) + " times");
    Restart();
    cloud_.Queue(
        "clb", c.call,
        std::vector<CloudAnswer>(static_cast<size_t>(c.failures), CloudAnswer::Fail("FailedOperation", "busy")));
    const OJson out = RunOne("clb-target", c.action, Input({{"host_ids", "ins-1"}, {"host_ports", "8080"}}));
    const std::vector<CloudCall> calls = cloud_.CallsOf("clb", c.call);
    EXPECT_EQ(calls.size(), c.calls);
    // The action fails when there are at least as many failures as calls: 40 against 31 fails,
    // while 30 against 31 leaves the last call to succeed.
    const bool failed = static_cast<size_t>(c.failures) >= c.calls;
    EXPECT_EQ(out["errorCode"], failed ? "1" : "0");
    if (failed) {
      // The error is the last call's, and that call was the last of all.
      EXPECT_EQ(
          out["errorMessage"].get<std::string>(),
          "[TencentCloudSDKError] Code=FailedOperation, Message=busy, RequestId=" + RequestIdOf(cloud_.Calls().size()));
    }
    for (const CloudCall& call : calls) EXPECT_EQ(call.body, Target("lbl-1", "ins-1", 8080));
  }
  // The 155 seconds are 31 tries of 5 seconds each, the nominal time and not the scaled one. The
  // log is read once after the loop, since Restart resets the cloud and leaves the service's log
  // alone.
  const std::string log = service_->ReadLog();
  EXPECT_NE(log.find("after 155 seconds, failed to add listener back host"), std::string::npos);
  EXPECT_NE(log.find("after 155 seconds, failed to delete listener back host"), std::string::npos);
}

TEST_F(ClbTargetBlackBoxTest, DeleteDeregistersOnlyTheTargetsEachWithItsOwnPort) {
  // ins-2 is not a target, so it is skipped before its machine is even looked up. ins-3 must still
  // leave with port 83: ports are paired with the full host list before the filtering, and pairing
  // afterwards would give it 82.
  cloud_.SetDefault("clb", "DescribeTargets", Targets({"ins-3", "ins-1"}));
  const OJson out =
      RunOne("clb-target", "del-backtarget", Input({{"host_ids", "ins-1,ins-2,ins-3"}, {"host_ports", "81,82,83"}}));
  EXPECT_EQ(out.dump(), kOk);
  EXPECT_EQ(Bodies("DescribeTargets"),
            std::vector<std::string>{R"({"LoadBalancerId":"lb-1","ListenerIds":["lbl-1"]})"});
  EXPECT_EQ(cloud_.BodiesOf("cvm", "DescribeInstances"),
            (std::vector<std::string>{R"({"InstanceIds":["ins-1"]})", R"({"InstanceIds":["ins-3"]})"}));
  EXPECT_EQ(Bodies("DeregisterTargets"),
            (std::vector<std::string>{Target("lbl-1", "ins-1", 81), Target("lbl-1", "ins-3", 83)}));
  EXPECT_TRUE(Bodies("DeleteListener").empty());
}

// Nothing to take off is a success: no listener, an answer without the
// listener, a listener without targets, hosts that are not its targets.
TEST_F(ClbTargetBlackBoxTest, DeleteWithNothingToTakeOff) {
  struct Case {
    std::string name;
    std::string action;  // the scripted one
    CloudAnswer answer;
    // Having no targets to take off does not stop the removal of a listener that was found. When
    // the listener is missing, ambiguous or absent from the targets' answer, nothing is removed
    // despite the request, and the action still succeeds.
    bool removes_listener;  // delete_listener is "yes"
  } cases[] = {
      {"no listener", "DescribeListeners", Listeners({}), false},
      {"two listeners", "DescribeListeners", Listeners({"lbl-a", "lbl-b"}), false},
      {"no listener in the targets' answer", "DescribeTargets", CloudAnswer::Ok({{"Listeners", OJson::array()}}),
       false},
      {"no targets", "DescribeTargets", Targets({}), true},
      {"other targets", "DescribeTargets", Targets({"ins-9"}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    cloud_.SetDefault("clb", c.action, c.answer);
    EXPECT_EQ(RunOne("clb-target", "del-backtarget", Input({{"delete_listener", "yes"}})).dump(), kOk);
    EXPECT_TRUE(Bodies("DeregisterTargets").empty());
    EXPECT_EQ(Bodies("DeleteListener").size(), c.removes_listener ? 1u : 0u);
    EXPECT_TRUE(Bodies("CreateListener").empty());
  }
}

TEST_F(ClbTargetBlackBoxTest, DeleteRemovesTheListenerOnlyWhenAsked) {
  // Letter case is ignored, but the answer is not trimmed, so "yes " with its trailing space
  // counts as no. So does "1". The hosts are deregistered whichever answer is given.
  for (const std::string answer : {"y", "YES", "True", "", "no", "yes ", "1"}) {
    SCOPED_TRACE("[" + answer + "]");
    Restart();
    EXPECT_EQ(RunOne("clb-target", "del-backtarget", Input({{"delete_listener", answer}})).dump(), kOk);
    EXPECT_EQ(Bodies("DeregisterTargets").size(), 2u);
    const bool removed = answer == "y" || answer == "YES" || answer == "True";
    EXPECT_EQ(Bodies("DeleteListener"),
              removed ? std::vector<std::string>{R"({"LoadBalancerId":"lb-1","ListenerId":"lbl-1"})"}
                      : std::vector<std::string>{});
    EXPECT_EQ(Bodies("DescribeTaskStatus"),
              removed ? std::vector<std::string>{R"({"TaskId":"task-1"})"} : std::vector<std::string>{});
  }
}

// The removal's task is the RequestId of DeleteListener's answer, polled up
// to 11 times until it reports 0 (done) or 1 (failed).
TEST_F(ClbTargetBlackBoxTest, TheListenerRemovalPollsItsTask) {
  const CloudAnswer running = CloudAnswer::Ok({{"Status", 2}});
  struct Case {
    std::string name;
    std::optional<CloudAnswer> deletion;
    // Queued ahead of the default status 0, which ends a poll the queue leaves open: two running
    // answers give three polls. The case that never ends queues 20, more than the 11 polls
    // allowed, so the default is not reached and the time-out shows.
    std::vector<CloudAnswer> statuses;
    std::string message;  // empty: success
    size_t polls;
  } cases[] = {
      {"done after running", std::nullopt, {running, running}, "", 3},
      {"an answer without a status is still running", std::nullopt, {CloudAnswer::Ok()}, "", 2},
      {"failed",
       std::nullopt,
       {running, CloudAnswer::Ok({{"Status", 1}})},
       "Delete clb listener fail,please check task:task-1 detail from tencent cloud consol ",
       2},
      {"never ends", std::nullopt, std::vector<CloudAnswer>(20, running),
       "Query delete clb listener task:task-1 timeout ", 11},
      {"the poll fails",
       std::nullopt,
       {CloudAnswer::Fail("InternalError", "down")},
       "[TencentCloudSDKError] Code=InternalError, Message=down, RequestId=req-0000-00000008",
       1},
      {"no task id", CloudAnswer::Ok({{"RequestId", ""}}), {}, "", 0},
      {"the removal fails",
       CloudAnswer::Fail("ResourceInUse", "rules"),
       {},
       "[TencentCloudSDKError] Code=ResourceInUse, Message=rules, RequestId=req-0000-00000008",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    if (c.deletion) cloud_.Queue("clb", "DeleteListener", *c.deletion);
    cloud_.Queue("clb", "DescribeTaskStatus", c.statuses);
    // A refused removal carries request id 8 because seven calls come before it: the load
    // balancer, listener and target lookups, then a machine lookup and a deregistration for each
    // of the two hosts. The hosts are therefore already off the listener when the removal fails.
    const OJson out = RunOne("clb-target", "del-backtarget", Input({{"delete_listener", "yes"}}));
    EXPECT_EQ(out["errorCode"], c.message.empty() ? "0" : "1");
    EXPECT_EQ(out["errorMessage"], c.message);
    EXPECT_FALSE(out.contains("listener_id"));
    EXPECT_EQ(Bodies("DescribeTaskStatus").size(), c.polls);
  }
}

TEST_F(ClbTargetBlackBoxTest, RecordsFailAloneAndUnknownActionsAreNamed) {
  // The first record fails its checks and the second is still carried out, so the request as a
  // whole reports the first one's error while the second output shows success. Outputs keep the
  // order of the inputs.
  const OJson reply = Run("clb-target", "add-backtarget",
                          {Input({{"lb_id", ""}}), Input({{"host_ids", "ins-1"}, {"host_ports", "81"}})});
  EXPECT_EQ(reply["resultMessage"], "empty lb id");
  EXPECT_EQ(reply["results"]["outputs"][1]["errorCode"], "0");
  EXPECT_EQ(reply["results"]["outputs"][1]["listener_id"], "lbl-1");
  // An unknown action is refused for the request as a whole: results is null instead of a list of
  // outputs, and the message names the plugin as clbTarget, not by the name it is called with.
  EXPECT_EQ(service_->Call("clb-target", "add", R"({"inputs":[]})").body,
            R"({"resultCode":"1","resultMessage":"clbTarget plugin,action = add not found","results":null})");
}

}  // namespace
}  // namespace skarvel::testing
