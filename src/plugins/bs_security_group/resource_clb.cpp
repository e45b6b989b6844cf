// Load balancers as resources of the business plugin: found by id or by
// their first virtual address. Rules never go on a load balancer itself but
// on the back-end machines behind the listener of a port: for an
// application load balancer (Forward 1) the targets of that listener, each
// with its own port; for a classic one (Forward 0) every back end of the
// load balancer, with the listener's back-end port.
#include <boost/algorithm/string/case_conv.hpp>
#include <utility>

#include "cloud/api/clb_classical.h"
#include "cloud/api/clb_listener.h"
#include "cloud/api/clb_load_balancer.h"
#include "core/format.h"
#include "core/numbers.h"
#include "logging/logger.h"
#include "plugins/bs_security_group/resource_types.h"
#include "plugins/common/cloud_access.h"
#include "plugins/common/helpers.h"

namespace skarvel::securitygroup {
namespace {

using namespace cloud::clb;

// The machines behind a listener and their ports, of the same length.
struct Backends {
  // Ids are kept as the cloud gives them, so a machine listening on two ports takes two entries:
  // ids {ins-a, ins-a} with ports {80, 81} are two separate back ends.
  std::vector<std::string> ids;
  std::vector<std::int64_t> ports;
};

ErrorOr<cloud::Client> createClbClient(const std::string& provider_params) {
  auto access = ClientForParams(cloud::kClb, provider_params, Malformed::kFails);
  if (!access.ok()) {
    LogError("createClbClient GetMapFromProviderParams meet error=%v", access.error());
    return access.error();
  }
  return std::move(access->client);
}

Error noListener(const std::string& lb_id, const std::string& protocol, std::int64_t port) {
  return Errorf("can't found listenerId by lb(%s),proto(%s),port(%v)", lb_id, protocol, port);
}

// First step for an application load balancer: turns protocol and port into a listener id, which
// getAppLbBackends needs to ask for targets. When several listeners come back, the first counts.
ErrorOr<std::string> getAppLbListenerId(const cloud::Client& client, const std::string& lb_id,
                                        const std::string& protocol, std::int64_t port) {
  LogInfo("getAppLbListenerId: requst lbId=%v, protocol=%v, port=%v", lb_id, protocol, port);
  DescribeListenersResponse answer;
  Error err =
      client.Call("DescribeListeners",
                  DescribeListenersRequest{.LoadBalancerId = lb_id, .Protocol = protocol, .Port = port}, answer);
  // The empty-list check applies only when the call itself gave no error, so a cloud error isn't
  // hidden behind a "not found" text. The front() below relies on it, as front() of an empty
  // container is undefined.
  if (!err && answer.Listeners.empty()) err = noListener(lb_id, protocol, port);
  if (err) {
    LogError("getAppLbListenerId DescribeListeners meet error=%v", err);
    return err;
  }
  LogInfo("getAppLbListenerId: return ListenerId=%v", answer.Listeners.front().ListenerId);
  return answer.Listeners.front().ListenerId;
}

ErrorOr<Backends> getAppLbBackends(const cloud::Client& client, const std::string& lb_id, const std::string& protocol,
                                   std::int64_t port) {
  LogInfo("getAppLbBackends: requst lbId=%v, protocol=%v, port=%v", lb_id, protocol, port);
  const auto listener = getAppLbListenerId(client, lb_id, protocol, port);
  if (!listener.ok()) {
    LogError("getAppLbBackends getAppLbListenerId meet error=%v", listener.error());
    return listener.error();
  }
  DescribeTargetsResponse answer;
  Error err = client.Call("DescribeTargets",
                          DescribeTargetsRequest{.LoadBalancerId = lb_id, .ListenerIds = {*listener}}, answer);
  // One listener id was asked for, so only the first entry of the answer is read; an empty answer
  // becomes an error before that entry is touched.
  if (!err && answer.Listeners.empty()) err = Errorf("lb(%v) can't found listenerId(%s)", lb_id, *listener);
  if (err) {
    LogError("getAppLbBackends DescribeTargets meet error=%v", err);
    return err;
  }
  // Targets held under the listener's rules are not read.
  Backends backends;
  for (const auto& target : answer.Listeners.front().Targets) {
    backends.ids.push_back(target.InstanceId);
    backends.ports.push_back(target.Port);
  }
  LogInfo("getAppLbBackends: return instanceIds=%++v, ports=%++v", backends.ids, backends.ports);
  return backends;
}

// Returns the whole listener and not only its id, since getClassicLbBackends needs its
// InstancePort.
ErrorOr<ClassicalListener> getClassicLbListenerId(const cloud::Client& client, const std::string& lb_id,
                                                  const std::string& protocol, std::int64_t port) {
  LogInfo("getClassicLbListenerId: requst lbId=%v, protocol=%v, port=%v", lb_id, protocol, port);
  DescribeClassicalLBListenersResponse answer;
  Error err = client.Call(
      "DescribeClassicalLBListeners",
      DescribeClassicalLBListenersRequest{.LoadBalancerId = lb_id, .Protocol = protocol, .ListenerPort = port}, answer);
  if (!err && answer.Listeners.empty()) err = noListener(lb_id, protocol, port);
  if (err) {
    LogError("getClassicLbListenerId DescribeClassicalLBListeners meet error=%v", err);
    return err;
  }
  LogInfo("getClassicLbListenerId: return ListenerId=%v", answer.Listeners.front().ListenerId);
  return answer.Listeners.front();
}

ErrorOr<Backends> getClassicLbBackends(const cloud::Client& client, const std::string& lb_id,
                                       const std::string& protocol, std::int64_t port) {
  LogInfo("getClassicLbBackends: requst lbId=%v, protocol=%v, port=%v", lb_id, protocol, port);
  const auto listener = getClassicLbListenerId(client, lb_id, protocol, port);
  if (!listener.ok()) {
    LogError("getClassicLbBackends getClassicLbListenerId meet error=%v", listener.error());
    return listener.error();
  }
  DescribeClassicalLBTargetsResponse answer;
  if (Error err = client.Call("DescribeClassicalLBTargets", DescribeClassicalLBTargetsRequest{.LoadBalancerId = lb_id},
                              answer)) {
    LogError("getClassicLbBackends DescribeClassicalLBTargets meet error=%v", err);
    return err;
  }
  Backends backends;
  for (const auto& target : answer.Targets) {
    backends.ids.push_back(target.InstanceId);
    // The port comes from the listener and is repeated for each machine: three machines behind a
    // listener with InstancePort 8080 give ports {8080, 8080, 8080}.
    backends.ports.push_back(listener->InstancePort);
  }
  LogInfo("getAppLbBackends: return instanceIds=%++v, ports=%++v", backends.ids, backends.ports);
  return backends;
}

// One DescribeLoadBalancers; by_ip: keyed by the first address, those without one skipped.
ErrorOr<InstanceMap> queryClb(const std::string& provider_params, const std::vector<std::string>& values, bool by_ip) {
  const auto client = createClbClient(provider_params);
  if (!client.ok()) return client.error();
  const std::string region = GetRegionFromProviderParams(provider_params).first;
  // One request carries all values without batching, and Limit equals their count: three ids ask
  // for at most three load balancers from offset 0. An empty list would make Limit 0, which the
  // callers' CheckLookupValues rules out.
  DescribeLoadBalancersRequest request{.Offset = 0, .Limit = static_cast<std::int64_t>(values.size())};
  (by_ip ? request.LoadBalancerVips : request.LoadBalancerIds) = values;
  DescribeLoadBalancersResponse answer;
  if (Error err = client->Call("DescribeLoadBalancers", request, answer)) {
    if (by_ip) {
      LogError("ClbResourceType QueryInstancesByIp DescribeLoadBalancers meet error=%v", err);
    } else {
      LogError("ClbResourceType QueryInstancesById DescribeLoadBalancers meet err0r=%v", err);
    }
    return err;
  }
  InstanceMap found;
  for (const auto& lb : answer.LoadBalancerSet) {
    auto instance = std::make_shared<ClbInstance>();
    instance->Id = lb.LoadBalancerId;
    instance->Name = lb.LoadBalancerName;
    instance->Forward = lb.Forward;
    instance->Region = region;
    // Only the first address is kept. front() must not run on an empty list, so a load balancer
    // without addresses gets an empty Vip.
    instance->Vip = lb.LoadBalancerVips.empty() ? std::string() : lb.LoadBalancerVips.front();
    // By address, an empty Vip would become an empty key shared by all such load balancers; by id
    // they are kept.
    if (by_ip && instance->Vip.empty()) continue;
    const std::string key = by_ip ? instance->Vip : instance->Id;
    // A repeated key overwrites, so of two load balancers with the same first address the later
    // one in the answer stays.
    found[key] = std::move(instance);
  }
  LogInfo("ClbResourceType QueryInstancesById: result=%++v", DescribeMap(found));
  return found;
}

}  // namespace

Error ClbInstance::AssociateSecurityGroups(const std::string&, const std::vector<std::string>&) const {
  Error err = Error::Fail("clb do not support query security groups function");
  LogError("ClbInstance AssociateSecurityGroups meet error=%v", err);
  return err;
}

ErrorOr<std::vector<std::string>> ClbInstance::QuerySecurityGroups(const std::string&) const {
  Error err = Error::Fail("clb do not support query security groups function");
  LogError("ClbInstance QuerySecurityGroups meet error=%v", err);
  return err;
}

// Works in three steps: find the ids and ports behind the listener, look the machines up by id,
// then pair each found machine with its port. A failed step ends the call with its error and no
// partial result.
ErrorOr<BackendTargets> ClbInstance::GetBackendTargets(const std::string& provider_params, const std::string& protocol,
                                                       const std::string& port) const {
  LogInfo("ClbInstance GetBackendTargets: reuqest protocol=%v, port=%v", protocol, port);
  const auto client = createClbClient(provider_params);
  if (!client.ok()) return client.error();
  // "tcp" becomes "TCP" here, once, so the filters and messages of both listener lookups see the
  // same spelling.
  const std::string upper = boost::algorithm::to_upper_copy(protocol);
  const auto number = Atoi(port);
  if (!number.ok()) {
    Error err = Errorf("%s is invalid port", port);
    LogError("ClbInstance GetBackendTargets ParseInt meet error=%v", err);
    return err;
  }
  // Stays empty when Forward is neither 1 nor 0, and also when the cloud answers with no targets;
  // the machine lookup below then fails with "instanceIds is empty" instead of giving an empty
  // result.
  Backends backends;
  if (Forward == 1) {
    auto app = getAppLbBackends(*client, Id, upper, *number);
    if (!app.ok()) {
      LogError("ClbInstance GetBackendTargets getAppLbBackends meet error=%v", app.error());
      return app.error();
    }
    backends = std::move(*app);
  } else if (Forward == 0) {
    auto classic = getClassicLbBackends(*client, Id, upper, *number);
    if (!classic.ok()) {
      LogError("ClbInstance GetBackendTargets getClassicLbBackends meet error=%v", classic.error());
      return classic.error();
    }
    backends = std::move(*classic);
  }
  // The kind is used directly, without the registry. It splits the ids into batches itself, and
  // its map holds one entry per machine even if an id was repeated.
  const auto machines = CvmResourceType().QueryInstancesById(provider_params, backends.ids);
  if (!machines.ok()) {
    LogError("ClbInstance GetBackendTargets QueryInstancesById meet error=%v", machines.error());
    return machines.error();
  }
  BackendTargets targets;
  // Walks the back ends and not the map, which keeps their order and repeated machines: ids
  // {ins-a, ins-b, ins-a} with ports {80, 80, 81}, where ins-b isn't found, give ins-a twice, with
  // ports {"80", "81"}.
  for (size_t i = 0; i < backends.ids.size(); ++i) {
    const auto it = machines->find(backends.ids[i]);
    // Skipping drops the port together with the machine, so both lists of the result stay the same
    // length.
    if (it == machines->end()) continue;
    // The map holds pointers to the base class, but the copy and the two fields set on it need the
    // concrete CvmInstance.
    const auto* machine = dynamic_cast<const CvmInstance*>(it->second.get());
    if (machine == nullptr) continue;
    // The found machine is const and may serve several entries, so the marks go on a copy. The
    // copy's ResourceTypeName() is then "clb-cvm-" followed by this Vip.
    auto backend = std::make_shared<CvmInstance>(*machine);
    backend->IsLoadBalancerBackend = true;
    backend->LoadBalanceIp = Vip;
    targets.targets.push_back(std::move(backend));
    targets.ports.push_back(std::to_string(backends.ports[i]));
  }
  LogInfo("ClbInstance GetBackendTargets: return results=%++v, ports=%++v", targets.targets.size(), targets.ports);
  return targets;
}

std::string ClbInstance::Describe() const {
  return Format("{type:clb id:%s name:%s ip:%s region:%s forward:%v}", Id, Name, Vip, Region, Forward);
}

ErrorOr<InstanceMap> ClbResourceType::QueryInstancesById(const std::string& provider_params,
                                                         const std::vector<std::string>& ids) const {
  LogInfo("ClbResourceType QueryInstancesById: request instanceIds=%++v", ids);
  if (Error err = CheckLookupValues(ids, /*by_id=*/true, "ClbResourceType QueryInstancesById meet error=%v"))
    return err;
  return queryClb(provider_params, ids, /*by_ip=*/false);
}

ErrorOr<InstanceMap> ClbResourceType::QueryInstancesByIp(const std::string& provider_params,
                                                         const std::vector<std::string>& ips) const {
  LogInfo("ClbResourceType QueryInstancesByIp: request ips=%++v", ips);
  if (Error err = CheckLookupValues(ips, /*by_id=*/false, "ClbResourceType QueryInstancesByIp meet error=%v"))
    return err;
  // The key is the load balancer's first address, not the one asked for: one that the cloud
  // returns for its second address is still stored under its first.
  return queryClb(provider_params, ips, /*by_ip=*/true);
}

}  // namespace skarvel::securitygroup
