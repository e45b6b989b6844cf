#include "plugins/clb_target/clb_target.h"

#include <algorithm>
#include <boost/algorithm/string/case_conv.hpp>
#include <chrono>
#include <utility>
#include <vector>

#include "cloud/api/clb_listener.h"
#include "cloud/api/clb_task.h"
#include "cloud/api/cvm_instance.h"
#include "cloud/poll.h"
#include "cloud/wait.h"
#include "core/format.h"
#include "core/numbers.h"
#include "core/text.h"
#include "logging/logger.h"
#include "plugins/clb/clb.h"
#include "plugins/common/cloud_access.h"
#include "plugins/vm/vm.h"

namespace skarvel {
namespace {

using namespace cloud::clb;
using boost::algorithm::to_lower_copy;
using boost::algorithm::to_upper_copy;

constexpr std::int64_t kPortLimit = 65535;  // exclusive

constexpr std::chrono::seconds kListenerSettle{10};  // after a listener is created
constexpr int kTargetCalls = 31;
constexpr std::chrono::seconds kTargetRetryInterval{5};
// The time the retry log lines name: the calls times the interval, although
// the sleeps between 31 calls add up to 150 seconds.
constexpr std::int64_t kTargetRetrySeconds = kTargetCalls * kTargetRetryInterval.count();

constexpr std::chrono::seconds kBeforeListenerRemoval{3};
constexpr int kRemovalTaskPolls = 11;
constexpr std::chrono::seconds kRemovalTaskInterval{3};

// The port as a number, or the message of isValidPort.
ErrorOr<std::int64_t> parsePort(const std::string& port) {
  // Caught before Atoi so that empty text gets a message of its own.
  if (port.empty()) return Error::Fail("port is empty");
  const ErrorOr<std::int64_t> n = Atoi(port);
  // The value is read only after n.ok(), so text that Atoi refuses never reaches the range tests.
  // "0" fails on the lower bound and "65535" on the exclusive upper one; "65534" is the largest
  // port that passes.
  if (!n.ok() || *n <= 0 || *n >= kPortLimit) return Errorf("port(%s) is invalid", port);
  return *n;
}

// Reports only the first fault it meets. HostPorts is not looked at here; hostList checks it once
// the listener is known.
Error clbTargetCheckParam(const BackTargetInput& input) {
  if (input.LbId.empty()) return Error::Fail("empty lb id");
  if (input.HostIds.empty()) return Error::Fail("empty host id");
  // Despite their names, both isValid functions return an Error, which is true when there is a
  // fault, so these branches are taken for bad values.
  if (isValidPort(input.Port)) return Errorf("port(%v) is invalid", input.Port);
  if (isValidProtocol(input.Protocol)) return Errorf("protocol(%v) is invalid", input.Protocol);
  return CheckLocationAndAPISecret(input);
}

// What both workers have once the checks pass: the parameters, a clb
// client, whether the load balancer exists, and the front port.
struct TargetWork {
  CloudAccess access;
  // Kept as a flag and not as an error, because the two workers answer a missing load balancer
  // differently.
  bool lb_found = false;
  std::int64_t port = 0;
};

ErrorOr<TargetWork> startTargetWork(BackTargetInput& input) {
  if (Error err = clbTargetCheckParam(input)) {
    LogError("clbTargetCheckParam meet error=%v", err);
    return err;
  }
  // Joining can rewrite input.ProviderParams, which is why the input is not const.
  ErrorOr<CloudAccess> access = ClientForInput(cloud::kClb, input, Joining::kOverride, Malformed::kIgnored);
  if (!access.ok()) return access.error();
  const ErrorOr<std::optional<ClbDetail>> lb = queryClbDetailById(access->client, input.LbId);
  if (!lb.ok()) return lb.error();
  // Reading Atoi's result unchecked relies on clbTargetCheckParam having passed the same text
  // through parsePort above.
  return TargetWork{.access = std::move(*access), .lb_found = lb->has_value(), .port = *Atoi(input.Port)};
}

// The hosts and their back-end ports, pair by pair.
struct HostList {
  // Both vectors have the same length and order: ports[i] belongs to hosts[i], and the workers
  // index both with one counter.
  std::vector<std::string> hosts;
  std::vector<std::int64_t> ports;
};

// How the two actions report a port list that does not fit: add with the
// list parser's error (logged), delete with a message of its own.
enum class PortFaults { kAdd, kDel };

ErrorOr<HostList> hostList(const BackTargetInput& input, PortFaults faults) {
  auto [hosts, hosts_err] = GetArrayFromString(input.HostIds, kRealSize, 0);
  // A bad host list is logged and returned alike for both actions; only port faults depend on the
  // action.
  if (hosts_err) {
    LogError("GetArrayFromString meet error=%v, rawData=%v", hosts_err, input.HostIds);
    return hosts_err;
  }
  const auto expected = static_cast<long long>(hosts.size());
  // The host count sets how many ports are wanted, so three hosts with the single port "8080" end
  // up with 8080 three times.
  auto [ports, ports_err] = GetArrayFromString(input.HostPorts, kFillArrayWithExpectedNum, expected);
  // An empty text gives no ports at all: that fits neither rule either, and
  // must never leave a host without its port.
  if (!ports_err && static_cast<long long>(ports.size()) != expected) {
    // Builds the error by hand so that a wrong count goes through the same reporting below as a
    // parser error.
    ports_err = ListTextError(input.HostPorts, kFillArrayWithExpectedNum, expected);
  }
  if (ports_err) {
    if (faults == PortFaults::kDel) return Errorf("hostPorts(%v) is invalid, %v", input.HostPorts, ports_err);
    LogError("GetArrayFromString meet error=%v, rawData=%v", ports_err, input.HostPorts);
    return ports_err;
  }
  HostList list{.hosts = std::move(hosts), .ports = {}};
  for (const std::string& entry : ports) {
    ErrorOr<std::int64_t> port = parsePort(entry);
    if (!port.ok()) {
      if (faults == PortFaults::kDel) return Errorf("isValidPort meet error=%v, port=%v", port.error(), entry);
      LogError("isValidPort meet error=%v, port=%v", port.error(), entry);
      return port.error();
    }
    list.ports.push_back(*port);
  }
  return list;
}

// The machine must be known to the cvm service before it is registered or
// deregistered.
Error checkHostExists(const ProviderParams& params, const std::string& host) {
  const cloud::Client cvm =
      createCvmClient(ParamOf(params, "Region"), ParamOf(params, "SecretID"), ParamOf(params, "SecretKey"));
  const ErrorOr<cloud::cvm::DescribeInstancesResponse> answer =
      describeInstancesFromCvm(cvm, cloud::cvm::DescribeInstancesRequest{.InstanceIds = {host}});
  if (!answer.ok()) {
    LogError("describeInstancesFromCvm meet error=%v", answer.error());
    return answer.error();
  }
  if (answer->InstanceSet.empty()) return LoggedError(Errorf("hostId=[%v] is not existed", host));
  return {};
}

// One RegisterTargets or DeregisterTargets call, tried again while it fails.
Error retryTargetsCall(const cloud::Client& client, std::string_view action, const ListenerTargetsRequest& request,
                       std::string_view failure_log) {
  // Every error counts as worth another try, so a call that can never succeed also goes through
  // all 31 tries before its error comes back.
  const cloud::PollPlan plan{
      .count = kTargetCalls, .interval = kTargetRetryInterval, .failed = cloud::OnFailedProbe::kRetried};
  // The probe never returns false: a try either fails, which kRetried turns into the next one, or
  // ends the polling with true.
  const Error err = cloud::Poll(plan, [&]() -> ErrorOr<bool> {
    ListenerTargetsResponse answer;
    if (Error call_err = client.Call(action, request, answer)) return call_err;
    return true;
  });
  // failure_log must take two arguments in this order, the seconds and then the error.
  if (err) LogInfo(failure_log, kTargetRetrySeconds, err);
  return err;
}

// Carries a single machine, so a failure and its retries concern one host and leave the others
// out.
ListenerTargetsRequest targetsRequest(const std::string& lb_id, const std::string& listener_id,
                                      const std::string& instance_id, std::int64_t port) {
  return {.LoadBalancerId = lb_id,
          .ListenerId = listener_id,
          .Targets = {Target{.Port = port, .Type = "CVM", .InstanceId = instance_id}}};
}

// Removes the listener and polls the removal task until it ends.
Error removeListener(const cloud::Client& client, const std::string& lb_id, const std::string& listener_id) {
  // The pause is unconditional, so it also runs when no host had to be deregistered.
  cloud::SleepFor(kBeforeListenerRemoval);
  DeleteListenerResponse deleted;
  if (Error err = client.Call("DeleteListener",
                              DeleteListenerRequest{.LoadBalancerId = lb_id, .ListenerId = listener_id}, deleted)) {
    LogError("Delete lb listener error=%v ", err);
    return err;
  }
  // The request id of the deletion serves as the id of the task to poll. Without one there is
  // nothing to follow, and the accepted call counts as success.
  const std::string task = deleted.RequestId;
  if (task.empty()) return {};
  // Sleeps one interval before the first query, and unlike retryTargetsCall leaves the rule for
  // failed probes at its default.
  const cloud::PollPlan plan{.count = kRemovalTaskPolls,
                             .interval = kRemovalTaskInterval,
                             .first_sleep = kRemovalTaskInterval,
                             .timeout = Format("Query delete clb listener task:%s timeout ", task)};
  return cloud::Poll(plan, [&]() -> ErrorOr<bool> {
    DescribeTaskStatusResponse status;
    if (Error err = client.Call("DescribeTaskStatus", DescribeTaskStatusRequest{.TaskId = task}, status)) {
      LogError("Delete clb listener,query task:%s status error=%v ", task, err);
      return err;
    }
    if (status.Status == kTaskSucceeded) {
      LogInfo("Delete clb listener %s success ", listener_id);
      return true;
    }
    if (status.Status == kTaskFailed) {
      return Errorf("Delete clb listener fail,please check task:%s detail from tencent cloud consol ", task);
    }
    return false;  // still running, or no status given
  });
}

// Any other text, including an empty one or "1", keeps the listener.
bool wantsListenerRemoved(const std::string& delete_listener) {
  const std::string answer = to_lower_copy(delete_listener);
  return answer == "y" || answer == "yes" || answer == "true";
}

}  // namespace

// Shares parsePort with hostList, so front and back-end ports obey one rule; the number itself is
// dropped.
Error isValidPort(const std::string& port) { return parsePort(port).error(); }

Error isValidProtocol(const std::string& protocol) {
  if (protocol.empty()) return Error::Fail("protocol is empty");
  // Case is ignored but not corrected here; the listener requests convert the protocol to upper
  // case themselves.
  if (!EqualFold(protocol, "TCP") && !EqualFold(protocol, "UDP")) return Errorf("protocol(%s) is invalid", protocol);
  return {};
}

ErrorOr<std::string> queryClbListener(const cloud::Client& client, const std::string& lb_id,
                                      const std::string& protocol, std::int64_t port) {
  DescribeListenersResponse answer;
  const DescribeListenersRequest request{.LoadBalancerId = lb_id, .Protocol = to_upper_copy(protocol), .Port = port};
  if (Error err = client.Call("DescribeListeners", request, answer)) return err;
  // Several matches are treated like none, since no single id could be chosen. An empty id makes
  // ensureListenerExist create a listener and makes delBackTarget stop with success.
  if (answer.Listeners.size() != 1) return std::string();
  return answer.Listeners.front().ListenerId;
}

ErrorOr<std::string> createListener(const cloud::Client& client, const std::string& lb_id, const std::string& protocol,
                                    std::int64_t port) {
  CreateListenerResponse answer;
  const CreateListenerRequest request{.LoadBalancerId = lb_id, .Ports = {port}, .Protocol = to_upper_copy(protocol)};
  if (Error err = client.Call("CreateListener", request, answer)) return err;
  // One port was sent, so one id must come back; the test also keeps front() from reading an empty
  // list.
  if (answer.ListenerIds.size() != 1) {
    return Errorf("createLbListener response have %d entries,it shoud be 1", answer.ListenerIds.size());
  }
  cloud::SleepFor(kListenerSettle);
  return answer.ListenerIds.front();
}

ErrorOr<std::string> ensureListenerExist(const cloud::Client& client, const std::string& lb_id,
                                         const std::string& protocol, std::int64_t port) {
  ErrorOr<std::string> found = queryClbListener(client, lb_id, protocol, port);
  // Returns both a failed lookup and a found id unchanged. Only a lookup that succeeded with an
  // empty id goes on to create, so a query error never leads to a second listener.
  if (!found.ok() || !found->empty()) return found;
  return createListener(client, lb_id, protocol, port);
}

Error ensureAddListenerBackHost(const cloud::Client& client, const std::string& lb_id, const std::string& listener_id,
                                const std::string& instance_id, std::int64_t port) {
  return retryTargetsCall(client, "RegisterTargets", targetsRequest(lb_id, listener_id, instance_id, port),
                          "after %v seconds, failed to add listener back host, error=%v");
}

// Port and instance id stand in the opposite order to ensureAddListenerBackHost.
Error ensureDelListenerBackHost(const cloud::Client& client, const std::string& lb_id, const std::string& listener_id,
                                std::int64_t port, const std::string& instance_id) {
  return retryTargetsCall(client, "DeregisterTargets", targetsRequest(lb_id, listener_id, instance_id, port),
                          "after %v seconds, failed to delete listener back host, error=%v");
}

Error addBackTarget(BackTargetInput& input, BackTargetOutput& output) {
  ErrorOr<TargetWork> work = startTargetWork(input);
  if (!work.ok()) return work.error();
  if (!work->lb_found) return Errorf("loadbalancer(%v) can't be found", input.LbId);
  // Refers into work, which therefore has to stay alive and unmoved until the worker returns.
  const cloud::Client& client = work->access.client;

  ErrorOr<std::string> listener = ensureListenerExist(client, input.LbId, input.Protocol, work->port);
  if (!listener.ok()) {
    LogError("ensureListenerExist meet error=%v", listener.error());
    return listener.error();
  }
  // Set before the host lists are read, so that even a bad HostPorts hands back the id of a
  // listener that may just have been created.
  output.ListenerId = *listener;

  const ErrorOr<HostList> list = hostList(input, PortFaults::kAdd);
  if (!list.ok()) return list.error();
  for (size_t j = 0; j < list->hosts.size(); ++j) {
    const std::string& host = list->hosts[j];
    // Each host is checked just before its own registration, not all of them up front. With hosts
    // A, B and C and B unknown, A is already registered and C is never tried.
    if (Error err = checkHostExists(work->access.params, host)) return err;
    if (Error err = ensureAddListenerBackHost(client, input.LbId, *listener, host, list->ports[j])) {
      LogError("ensureAddListenerBackHost meet error=%v", err);
      return err;
    }
  }
  return {};
}

Error delBackTarget(BackTargetInput& input, BackTargetOutput& /*output*/) {
  ErrorOr<TargetWork> work = startTargetWork(input);
  if (!work.ok()) return work.error();
  // Success here lets a delete be repeated after the load balancer itself is gone.
  if (!work->lb_found) {
    LogInfo("lb[%v] is not existed.", input.LbId);
    return {};
  }
  const cloud::Client& client = work->access.client;

  const ErrorOr<std::string> listener = queryClbListener(client, input.LbId, input.Protocol, work->port);
  if (!listener.ok()) {
    LogError("Delete clb-target query cli listener error : %v ", listener.error());
    return listener.error();
  }
  if (listener->empty()) {
    LogInfo("can't found lb(%v) listnerId by proto(%v) and port(%v)", input.LbId, input.Protocol, work->port);
    return {};
  }

  // Parsed only now, so a bad host or port list goes unreported when the load balancer or listener
  // is absent.
  const ErrorOr<HostList> list = hostList(input, PortFaults::kDel);
  if (!list.ok()) return list.error();

  DescribeTargetsResponse targets;
  if (Error err =
          client.Call("DescribeTargets",
                      DescribeTargetsRequest{.LoadBalancerId = input.LbId, .ListenerIds = {*listener}}, targets)) {
    LogError("query back target request error=%v ", err);
    return err;
  }
  // Returns before the removal step, so DeleteListener has no effect on this path.
  if (targets.Listeners.empty()) {
    LogInfo("query back target response listener is empty ");
    return {};
  }
  // One listener id was asked for, so the first entry is taken as its answer. The list is a
  // snapshot from before the loop and is not refreshed between hosts.
  const std::vector<Backend>& backends = targets.Listeners.front().Targets;
  // Only logs: the loop then skips every host, and the listener can still be removed.
  if (backends.empty()) LogInfo("query back target, listener: %s target already empty ", *listener);
  for (size_t i = 0; i < list->hosts.size(); ++i) {
    const std::string& host = list->hosts[i];
    const bool is_target =
        std::any_of(backends.begin(), backends.end(), [&](const Backend& b) { return b.InstanceId == host; });
    // A host that is not a target costs neither a cvm lookup nor retries, and a repeated delete
    // passes over those already gone.
    if (!is_target) continue;
    if (Error err = checkHostExists(work->access.params, host)) return err;
    if (Error err = ensureDelListenerBackHost(client, input.LbId, *listener, list->ports[i], host)) {
      LogError("ensureDelListenerBackHost meet error=%v", err);
      return err;
    }
  }

  // Reached only when each listed host was skipped or deregistered, as any failure above returns
  // first and keeps the listener. Backends that HostIds does not name do not hold the removal
  // back.
  if (!wantsListenerRemoved(input.DeleteListener)) return {};
  return removeListener(client, input.LbId, *listener);
}

std::unique_ptr<Plugin> NewClbTargetPlugin() {
  ActionTable table;
  table.Add("add-backtarget", MakeFrameAction(addBackTarget, "all clb-target = %v are added"),
            "Registers machines with a load balancer's listener (protocol and front port), creating the listener when "
            "missing.");
  table.Add("del-backtarget", MakeFrameAction(delBackTarget, "all clb-target = %v are deleted"),
            "Deregisters machines from a listener, and removes the listener when asked.");
  return NewTablePlugin("clbTarget plugin,action = %s not found", std::move(table));
}

}  // namespace skarvel
