// "calc-security-policies": the port parser, the address lookup across the
// regions (one task per region, joined through a queue), and the rules per
// resource, peer and port entry.
#include <arpa/inet.h>

#include <algorithm>
#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <chrono>
#include <set>
#include <utility>

#include "cloud/transport.h"
#include "core/format.h"
#include "core/numbers.h"
#include "core/text.h"
#include "logging/logger.h"
#include "plugins/bs_security_group/bs_security_group.h"
#include "plugins/bs_security_group/task_queue.h"

namespace skarvel::securitygroup {
namespace {

// A single port may equal this limit, while both ends of a range must stay below it: "65535" is
// accepted and "80-65535" is refused.
constexpr std::int64_t kMaxPort = 65535;

// What one region task delivers: its map as found so far, and its error.
struct QueryIpsResult {
  // An error can come with a map that is not empty, holding what earlier kinds found;
  // getResourceAllIp drops that map when the error is set.
  Error Err;
  InstanceMap instanceMap;
};

bool isContainInList(const std::string& text, const std::vector<std::string>& list) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// An empty Error means the text was found. The three checks below use only whether there is an
// error and answer with their own message.
Error isValidValueIgnoreCase(const std::string& text, const std::vector<std::string>& list) {
  for (const std::string& item : list) {
    if (EqualFold(text, item)) return {};
  }
  return Errorf("%s is not valid value in(%++v)", text, list);
}

Error isValidProtocol(const std::string& protocol) {
  if (isValidValueIgnoreCase(protocol, {"TCP", "UDP", "ICMP"})) return Errorf("protocol(%s) is invalid", protocol);
  return {};
}

Error isValidAction(const std::string& action) {
  if (isValidValueIgnoreCase(action, {"ACCEPT", "DROP"})) return Errorf("action(%s) is invalid", action);
  return {};
}

Error isValidDirection(const std::string& direction) {
  if (isValidValueIgnoreCase(direction, {"ingress", "egress"})) return Errorf("direction(%s) is invalid", direction);
  return {};
}

Error isValidIp(const std::string& ip) {
  // Sixteen bytes hold an IPv6 address, the larger of the two forms. The parsed bytes are not
  // used, only whether inet_pton returned 1.
  unsigned char buf[16];
  if (inet_pton(AF_INET, ip.c_str(), buf) == 1 || inet_pton(AF_INET6, ip.c_str(), buf) == 1) return {};
  return Errorf("ip(%s) is invalid", ip);
}

// A decimal integer below 65535.
ErrorOr<std::int64_t> isValidPort(std::string_view text) {
  const auto n = Atoi(text);
  // Used for the two ends of a range only; getPortsByPolicyFormat tests single ports itself
  // because their limit is inclusive.
  if (!n.ok() || *n >= kMaxPort) return Errorf("port(%s) is invalid", text);
  return *n;
}

// Stops the walk once every asked address is among the map's keys; a machine
// found through another of its addresses is stored under its first one, so
// map entries are not a count of asked addresses.
size_t countAsked(const std::set<std::string>& asked, const InstanceMap& map) {
  size_t n = 0;
  for (const std::string& ip : asked) n += map.contains(ip) ? 1 : 0;
  return n;
}

// Region tasks run in a lane per region, at most this many at once in each.
constexpr size_t kRegionTaskThreads = 16;

// The process's lanes of region tasks, which live for the whole process; a
// task waits in its line at most as long as a call to the cloud may take.
TaskLanes& RegionTaskLanes() {
  // Created on first use, which C++ makes safe when several requests arrive together. The object
  // is deliberately not deleted, so no destructor runs at exit while region tasks may still be
  // using it.
  static TaskLanes* lanes = new TaskLanes(kRegionTaskThreads, cloud::DefaultTransport().timeout());
  return *lanes;
}

// Stops the walk early once nobody listens: the request has its answer.
QueryIpsResult queryOneRegionInstanceByIps(const std::string& provider_params, const std::string& region,
                                           const std::vector<std::string>& ips,
                                           const ResultQueue<QueryIpsResult>& queue) {
  const auto start = std::chrono::steady_clock::now();
  // Duplicates must collapse here, since the size of this set is what countAsked is compared with
  // to end the walk.
  const std::set<std::string> asked(ips.begin(), ips.end());
  QueryIpsResult result;
  for (const auto& type : AllResourceTypes()) {
    // Asked once before each kind, so a call to the cloud that is already under way is finished
    // and its result still merged.
    if (!queue.listening()) break;
    // Each kind is asked for the full list, including addresses that an earlier kind has already
    // found.
    auto found = type->QueryInstancesByIp(provider_params, ips);
    if (!found.ok()) {
      LogError("findInstanceByIp QueryInstancesByIp meet error=%v\n", found.error());
      // The first failing kind ends the region's walk; kinds after it are not asked.
      result.Err = found.error();
      break;
    }
    LogInfo("findInstanceByIp QueryInstancesByIp instanceMap:%++v", DescribeMap(*found));
    // A later kind replaces an earlier one's entry under the same address, so the order of the
    // registered kinds decides which one stays.
    for (auto& [ip, instance] : *found) result.instanceMap[ip] = instance;
    // Once the last address is found the remaining kinds are not asked, which saves their calls.
    if (countAsked(asked, result.instanceMap) == asked.size()) break;
  }
  LogInfo("queryOneRegionInstanceByIps region(%s) ips (%v) taken %v,result=%++v", region, ips,
          DurationText(std::chrono::steady_clock::now() - start), DescribeMap(result.instanceMap));
  return result;
}

ErrorOr<InstancePtr> findInstanceByIp(const std::string& ip, const InstanceMap& map) {
  const auto it = map.find(ip);
  if (it == map.end()) return Errorf("Ip(%s) not found", ip);
  return it->second;
}

// The rules of one device towards (or from) one peer for one port entry. A
// load balancer's rules go to its back-end machines, one listener per port.
ErrorOr<std::vector<SecurityPolicy>> newPolicies(const ResourceInstance& device, const std::string& device_ip,
                                                 const std::string& peer_ip, const CalcSecurityPoliciesRequest& request,
                                                 const std::string& port) {
  LogInfo("newPolicies: request instance=%++v, myIp=%v, peerIp=%v, protocol=%v, port=%v, action=%v, description=%v",
          device.Describe(), device_ip, peer_ip, request.Protocol, port, request.PolicyAction, request.Description);
  // A failure returns the error alone, so rules already made in this call are lost: for a load
  // balancer and "80,443", an error at 443 also drops the rules for 80. Rules of earlier port
  // entries survive in calcPolicies.
  std::vector<SecurityPolicy> policies;
  const auto type = getResouceTypeByName(device.ResourceTypeName());
  if (!type.ok()) return type.error();
  const auto ruleOf = [&](const ResourceInstance& owner, const std::string& owner_ip, const std::string& ports) {
    // The owner gives the address, kind, id and region, the request gives the rest. The error
    // message, undo reason and group id stay empty and are therefore left out of the JSON answer.
    return SecurityPolicy{.Ip = owner_ip,
                          .Type = owner.ResourceTypeName(),
                          .Id = owner.GetId(),
                          .Region = owner.GetRegion(),
                          .SupportSecurityGroupApi = owner.IsSupportSecurityGroupApi(),
                          .PeerIp = peer_ip,
                          .Protocol = request.Protocol,
                          .Ports = ports,
                          .Action = request.PolicyAction,
                          .Description = request.Description};
  };
  // An ordinary device takes the whole entry in one rule, so "80,443" stays together; the split
  // into single ports below is for load balancers only.
  if (!(*type)->IsLoadBalanceType()) {
    policies.push_back(ruleOf(device, device_ip, port));
    LogInfo("newPolicies: return policies=%++v", policies);
    return policies;
  }
  const auto params = getProviderParams(device.GetRegion());
  if (!params.ok()) return params.error();
  for (const std::string_view part : SplitText(port, ',')) {
    // Back ends are looked up by listener port, so each part must be one number. Entries such as
    // "ALL" or "8000-8010" end here with an error that quotes the whole entry.
    if (!Atoi(part).ok()) {
      return LoggedError(Errorf("loadbalancer do not support port format like %s", port));
    }
    const auto backends = device.GetBackendTargets(*params, request.Protocol, std::string(part));
    if (!backends.ok()) {
      LogError("newPolicies GetBackendTargets meet error=%v", backends.error());
      return backends.error();
    }
    // A listener with nothing behind it counts as a failure, because an empty list would look like
    // success although no rule was made.
    if (backends->targets.empty()) {
      Error err = Errorf("loadbalancer(%s) port (%v) do not have any backends", device.GetIp(), part);
      LogError("newPolicies GetBackendTargets meet error=%v", err);
      return err;
    }
    // Targets and ports are parallel lists, read by the same index; the double bound keeps the
    // walk inside the shorter one.
    for (size_t i = 0; i < backends->targets.size() && i < backends->ports.size(); ++i) {
      const ResourceInstance& machine = *backends->targets[i];
      // The rule carries the machine's own address and back-end port, not those of the load
      // balancer. If listener 80 forwards to two machines on 8080, two rules with port 8080
      // result.
      policies.push_back(ruleOf(machine, machine.GetIp(), backends->ports[i]));
    }
  }
  LogInfo("newPolicies: return policies=%++v", policies);
  return policies;
}

// The rules made before a failure come with it: the answer carries them.
std::pair<std::vector<SecurityPolicy>, Error> calcPolicies(const std::string& device_ip, const InstanceMap& map,
                                                           const std::vector<std::string>& peers,
                                                           const CalcSecurityPoliciesRequest& request,
                                                           const std::vector<std::string>& ports,
                                                           const std::string& direction) {
  LogInfo(
      "calcPolicies: reuqest devIp=%v, peerIps=%++v, protocol=%v, ports=%++v, action=%v, description=%v, "
      "direction=%v",
      device_ip, peers, request.Protocol, ports, request.PolicyAction, request.Description, direction);
  std::vector<SecurityPolicy> policies;
  // The device must be known, since the rule is placed on it; an unknown address ends the
  // calculation with an error.
  const auto device = findInstanceByIp(device_ip, map);
  if (!device.ok()) {
    LogError("calcPolicies findInstanceByIp meet error=%v", device.error());
    return {policies, device.error()};
  }
  const auto type = getResouceTypeByName((*device)->ResourceTypeName());
  if (!type.ok()) {
    LogError("calcPolicies getResouceTypeByName meet error=%v", type.error());
    return {policies, type.error()};
  }
  // A kind that cannot hold egress rules is refused before any rule is made, so the returned list
  // is empty in this case.
  if (direction == "egress" && !(*type)->IsSupportEgressPolicy()) {
    Error err = Errorf("%s is %s device,do not support egress", device_ip, (*device)->ResourceTypeName());
    LogError("calcPolicies IsSupportEgressPolicy meet error=%v", err);
    return {policies, err};
  }
  for (const std::string& peer_ip : peers) {
    // Unlike the device, a peer may be unknown: its rule needs only the address text, so a failed
    // lookup is logged and the walk goes on.
    const auto peer = findInstanceByIp(peer_ip, map);
    LogInfo("calcPolicies findInstanceByip peerIp=%s, instance=%++v, err=%v\n", peer_ip,
            peer.ok() ? (*peer)->Describe() : std::string("<nil>"), peer.ok() ? Error() : peer.error());
    // Applies to ingress only; an egress rule may have a load balancer as its peer.
    if (peer.ok() && direction == "ingress") {
      const auto peer_type = getResouceTypeByName((*peer)->ResourceTypeName());
      if (peer_type.ok() && (*peer_type)->IsLoadBalanceType()) {
        // The Chinese text says that the peer is a load balancer and that ingress rules do not
        // support one as the peer address.
        Error err = Errorf("对端设备(%s) 是负载均衡设备,入栈规则不支持对端IP为负载均衡设备", peer_ip);
        LogInfo("calcPolicies getResouceTypeByName meet error=%v", err);
        return {policies, err};
      }
    }
    // For an ordinary device this makes one rule per peer and port entry: two peers with the
    // entries "80,443" and "8000-8010" give four rules.
    for (const std::string& port : ports) {
      const ErrorOr<std::vector<SecurityPolicy>> made = newPolicies(**device, device_ip, peer_ip, request, port);
      if (!made.ok()) {
        LogError("calcPolicies newPolicies meet error=%v", made.error());
        return {policies, made.error()};
      }
      // Appended entry by entry, so a failure at a later entry or peer still returns the rules
      // made up to then.
      policies.insert(policies.end(), made->begin(), made->end());
    }
  }
  LogInfo("calcPolicies: retuern policies=%++v", policies);
  return {policies, {}};
}

PolicyList nullWhenEmpty(std::vector<SecurityPolicy> list) {
  if (list.empty()) return std::nullopt;
  return list;
}

}  // namespace

ErrorOr<std::vector<std::string>> getPortsByPolicyFormat(const std::string& spec) {
  // Singles and ranges are gathered apart, so the single ports come first whatever the order in
  // the text: "443; 8000-8010 ;80" becomes "443,80" followed by "8000-8010".
  std::vector<std::string> singles;
  std::vector<std::string> ranges;
  for (const std::string_view raw : SplitText(spec, ';')) {
    const std::string part = boost::algorithm::trim_copy(std::string(raw));
    // Returns at once, dropping the parts already read and leaving later ones unchecked:
    // "80;ALL;xyz" gives just "ALL".
    if (EqualFold(part, "ALL")) return std::vector<std::string>{"ALL"};
    // A plain number is tried first; text that is not one falls through to the range test.
    if (const auto n = Atoi(part); n.ok() && *n <= kMaxPort) {
      singles.push_back(part);
      continue;
    }
    const std::vector<std::string_view> bounds = SplitText(part, '-');
    if (bounds.size() == 2) {
      const auto low = isValidPort(bounds[0]);
      const auto high = isValidPort(bounds[1]);
      // Equal or reversed ends are refused as well, so "80-80" and "9000-8000" both reach the
      // error below.
      if (low.ok() && high.ok() && *low < *high) {
        ranges.push_back(part);
        continue;
      }
    }
    return Errorf("port(%s) is invalid", part);
  }
  std::vector<std::string> entries;
  if (!singles.empty()) {
    std::string joined;
    for (const std::string& single : singles) joined += (joined.empty() ? "" : ",") + single;
    entries.push_back(joined);
  }
  entries.insert(entries.end(), ranges.begin(), ranges.end());
  return entries;
}

Error CheckCalcParam(const CalcSecurityPoliciesRequest& request) {
  // The checks run in a fixed order and the first failure is the answer, so a request with several
  // mistakes reports only one.
  if (Error err = isValidProtocol(request.Protocol)) {
    LogError("CalcSecurityPolicyAction CheckParam isValidProtocol meet error=%v", err);
    return err;
  }
  if (Error err = isValidAction(request.PolicyAction)) {
    LogError("CalcSecurityPolicyAction CheckParam isValidAction meet error=%v", err);
    return err;
  }
  // Walks pointers to the two lists, which avoids copying them; sources are checked before
  // destinations.
  for (const auto* list : {&request.SourceIps, &request.DestIps}) {
    for (const std::string& ip : *list) {
      if (Error err = isValidIp(ip)) {
        LogError("CalcSecurityPolicyAction CheckParam isValidIp meet error=%v", err);
        return err;
      }
    }
  }
  // The parsed entries are thrown away here; CalcSecurityPolicies parses the same text again for
  // its own use.
  if (const auto ports = getPortsByPolicyFormat(request.DestPort); !ports.ok()) {
    LogError("CalcSecurityPolicyAction CheckParam getPortsByPolicyFormat meet error=%v", ports.error());
    return ports.error();
  }
  for (const std::string& direction : request.PolicyDirections) {
    if (Error err = isValidDirection(direction)) {
      LogError("CalcSecurityPolicyAction CheckParam isValidDirection meet error=%v", err);
      return err;
    }
  }
  return {};
}

ErrorOr<InstanceMap> getResourceAllIp(const std::vector<std::string>& sources, const std::vector<std::string>& dests) {
  const auto regions = getRegions();
  if (!regions.ok()) {
    LogError("findInstanceByIp getRegions meet err=%v\n", regions.error());
    return regions.error();
  }
  // An address that is both source and destination, or is repeated, is asked for once. The set's
  // size is also the target for ending the collection early.
  std::set<std::string> asked(sources.begin(), sources.end());
  asked.insert(dests.begin(), dests.end());
  const std::vector<std::string> ips(asked.begin(), asked.end());

  // Shared ownership is needed because this function can return while region tasks are still
  // running and have yet to use the queue.
  auto queue = std::make_shared<ResultQueue<QueryIpsResult>>();
  // However the lookup ends, its tasks not yet started are dropped and
  // running ones stop after their current call.
  struct StopListening {
    ResultQueue<QueryIpsResult>& queue;
    // The guard is declared after the queue's owner and so is destroyed before it, which keeps
    // this reference valid. Being a destructor, it covers the early returns as well as the normal
    // end.
    ~StopListening() { queue.StopListening(); }
  } stop_listening{*queue};
  const auto failed = [](const std::string& what) {
    // Gives a failed task the same form as one that ran, so the collecting loop needs to look only
    // at Err.
    return QueryIpsResult{.Err = Errorf("region task failed: %s", what), .instanceMap = {}};
  };
  InstanceMap all;
  // Counts the tasks really handed over, because the loop below takes that many results at most.
  size_t started = 0;
  for (const std::string& region : *regions) {
    const auto params = getProviderParams(region);
    // Tasks already started end unheard; the queue has room for their results.
    if (!params.ok()) return params.error();
    StartTask<QueryIpsResult>(
        RegionTaskLanes(), region, queue,
        // The task holds a share of the queue for as long as the job runs.
        [params = *params, region, ips, listener = queue.get()] {
          return queryOneRegionInstanceByIps(params, region, ips, *listener);
        },
        failed);
    ++started;
  }
  for (size_t taken = 0; taken < started; ++taken) {
    // Results come in the order the regions finish, not the order they were started. If two
    // regions report the same address, the one taken later replaces the other.
    QueryIpsResult result = queue->Take();
    // One region's error fails the whole lookup, even if other regions have delivered. An error
    // from a region not yet taken goes unseen once the addresses are complete.
    if (result.Err) return result.Err;
    for (auto& [ip, instance] : result.instanceMap) all[ip] = std::move(instance);
    // With every address found there is no point in waiting for slower regions; leaving the
    // function then tells their tasks to stop.
    if (countAsked(asked, all) == asked.size()) break;
  }
  return all;
}

std::pair<CalcSecurityPoliciesResult, Error> CalcSecurityPolicies(const CalcSecurityPoliciesRequest& request) {
  LogInfo("CalcSecurityPolicyAction Do: request input=%++v", request);
  const auto start = std::chrono::steady_clock::now();
  CalcSecurityPoliciesResult result;
  std::vector<SecurityPolicy> ingress;
  std::vector<SecurityPolicy> egress;
  // Every failure ends the calculation with the rules made so far and both
  // totals 0.
  const auto finish = [&](Error err) {
    // This closure moves the answer and both lists out of the enclosing function, so it may run
    // only once; each use is a return statement.
    result.TimeTaken = DurationText(std::chrono::steady_clock::now() - start);
    if (!err) {
      // The sizes must be read before the moves just below, which leave the vectors without their
      // dependable contents.
      result.IngressPoliciesTotal = static_cast<std::int64_t>(ingress.size());
      result.EgressPoliciesTotal = static_cast<std::int64_t>(egress.size());
    }
    result.IngressPolicies = nullWhenEmpty(std::move(ingress));
    result.EgressPolicies = nullWhenEmpty(std::move(egress));
    if (!err) LogInfo("CalcSecurityPolicyAction Do: return result=%++v", result);
    return std::pair{std::move(result), std::move(err)};
  };

  const auto ports = getPortsByPolicyFormat(request.DestPort);
  if (!ports.ok()) {
    LogError("CalcSecurityPolicyAction Do getPortsByPolicyFormat meet error=%v", ports.error());
    return finish(ports.error());
  }
  LogInfo("CalcSecurityPolicyAction Do: ports=%++v", *ports);

  // One lookup serves both directions; the map is only read from here on.
  const auto map = getResourceAllIp(request.SourceIps, request.DestIps);
  if (!map.ok()) {
    LogInfo("getResourceAllIp meet err=%v", map.error());
    return finish(map.error());
  }
  LogInfo("CalcSecurityPolicyAction Do getResourceAllIp: len(ipMaps)=%v ipMaps=%++v", map->size(), DescribeMap(*map));

  if (isContainInList("egress", request.PolicyDirections)) {
    // For egress the sources are the devices and the destinations their peers; ingress below swaps
    // the two. With sources A and B and destination C, egress puts rules on A and on B towards C,
    // and ingress puts two rules on C, one for each source.
    for (const std::string& ip : request.SourceIps) {
      auto [made, err] = calcPolicies(ip, *map, request.DestIps, request, *ports, "egress");
      // The rules are added before the error is looked at, so those made ahead of the failure
      // still reach the answer.
      egress.insert(egress.end(), made.begin(), made.end());
      // Egress runs first, so a failure here ends the request before any ingress rule is worked
      // out and the ingress list is null.
      if (err) return finish(err);
    }
  }
  if (isContainInList("ingress", request.PolicyDirections)) {
    for (const std::string& ip : request.DestIps) {
      auto [made, err] = calcPolicies(ip, *map, request.SourceIps, request, *ports, "ingress");
      ingress.insert(ingress.end(), made.begin(), made.end());
      if (err) return finish(err);
    }
  }
  // Also reached when no direction was asked for: both lists are then null and both totals 0,
  // without an error.
  return finish({});
}

}  // namespace skarvel::securitygroup
