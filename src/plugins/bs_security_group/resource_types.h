// The kinds of cloud resources that own IP addresses, as the "bs-security-group"
// plugin sees them: virtual machines ("cvm"), load balancers ("clb") and MySQL
// instances ("mysql"). A kind (ResourceType) looks its resources up by id or
// by address; a found resource (ResourceInstance) tells its id, address, name
// and region, reads and sets its security groups, and, for a load balancer,
// names the back-end machines behind one of its listeners.
//
// Also the plugin's credentials, which come from the process environment
// (SECRET_ID, SECRET_KEY, REGIONS) instead of the request, read afresh on
// every call. The provider parameters text made from them holds the secret
// key: it is handed to the cloud clients and never logged or put in an error.
//
// Thread-safety: kinds and found resources are immutable and hold no client;
// every operation that reaches the cloud builds its own. The registry of
// kinds is filled at start-up and read by name under its mutex, and walked by
// the region tasks without it (AllResourceTypes), since it is never written
// after start-up.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/error_or.h"

namespace skarvel::securitygroup {

class ResourceInstance;
using InstancePtr = std::shared_ptr<const ResourceInstance>;
// Address (or id) to the resource found under it.
using InstanceMap = std::map<std::string, InstancePtr>;

// A load balancer's back-end machines behind one listener; ports[i] belongs
// to targets[i].
struct BackendTargets {
  std::vector<InstancePtr> targets;
  std::vector<std::string> ports;
};

class ResourceInstance {
 public:
  virtual ~ResourceInstance() = default;
  // The list becomes the resource's whole set of security groups, in order.
  virtual Error AssociateSecurityGroups(const std::string& provider_params,
                                        const std::vector<std::string>& group_ids) const = 0;
  virtual ErrorOr<BackendTargets> GetBackendTargets(const std::string& provider_params, const std::string& protocol,
                                                    const std::string& port) const = 0;
  virtual std::string GetId() const = 0;
  virtual std::string GetIp() const = 0;
  virtual std::string GetName() const = 0;
  // The "Region" of the provider parameters the resource was found with.
  virtual std::string GetRegion() const = 0;
  virtual bool IsSupportSecurityGroupApi() const = 0;
  virtual ErrorOr<std::vector<std::string>> QuerySecurityGroups(const std::string& provider_params) const = 0;
  // The registry name of the kind; a load balancer's back-end machine is
  // "clb-cvm-<the load balancer's address>", which names no kind.
  virtual std::string ResourceTypeName() const = 0;
  // The resource for log lines: its kind, id, name and address.
  virtual std::string Describe() const = 0;
};

class ResourceType {
 public:
  virtual ~ResourceType() = default;
  virtual bool IsLoadBalanceType() const = 0;
  // Whether a resource of the kind may carry an egress rule.
  virtual bool IsSupportEgressPolicy() const = 0;
  // A failure may still carry the entries found before it (has_value()).
  virtual ErrorOr<InstanceMap> QueryInstancesById(const std::string& provider_params,
                                                  const std::vector<std::string>& ids) const = 0;
  virtual ErrorOr<InstanceMap> QueryInstancesByIp(const std::string& provider_params,
                                                  const std::vector<std::string>& ips) const = 0;
};

// The map for log lines: "[<key>:<resource> ...]".
std::string DescribeMap(const InstanceMap& map);

// The check each lookup makes first: an empty list of ids fails with
// "instanceIds is empty", of addresses with "ips is empty", logged with the
// kind's text (one %v for the error).
Error CheckLookupValues(const std::vector<std::string>& values, bool by_id, std::string_view log_format);

// ---- The registry of kinds ----

// A name already present is logged and replaced.
void addNewResourceType(const std::string& name, std::shared_ptr<const ResourceType> type);
// Exact names: "CVM" finds nothing.
ErrorOr<std::shared_ptr<const ResourceType>> getResouceTypeByName(const std::string& name);
// Every kind, in name order, without the registry's mutex (start-up writes only).
std::vector<std::shared_ptr<const ResourceType>> AllResourceTypes();
// Registers "cvm", "clb" and "mysql"; once, at start-up.
void RegisterResourceTypes();

// ---- Credentials from the environment ----

// "Region=<region>;SecretID=<SECRET_ID>;SecretKey=<SECRET_KEY>". Fails when
// either variable is unset or empty, when the region is empty, and when a
// value would change the text's shape (";" or "=" in a secret, ";", "=" or a
// control character in the region); those messages never show the value.
ErrorOr<std::string> getProviderParams(const std::string& region);
// REGIONS split on ";", in order, nothing trimmed, empty entries kept.
ErrorOr<std::vector<std::string>> getRegions();

// ---- The kinds (resource_types.cpp, resource_clb.cpp, resource_mysql.cpp) ----

// A virtual machine. Its address is the first of its private addresses.
class CvmInstance final : public ResourceInstance {
 public:
  std::string Id;
  std::string Ip;  // never read
  std::string Name;
  std::vector<std::string> PrivateIps;
  std::vector<std::string> PublicIps;  // kept, not used
  std::string Region;
  std::vector<std::string> SecurityGroups;  // the cloud's order
  bool SupportSecurityGroupApi = true;
  bool IsLoadBalancerBackend = false;
  std::string LoadBalanceIp;  // the load balancer's address, for a back-end machine

  Error AssociateSecurityGroups(const std::string& provider_params,
                                const std::vector<std::string>& group_ids) const override;
  ErrorOr<BackendTargets> GetBackendTargets(const std::string& provider_params, const std::string& protocol,
                                            const std::string& port) const override;
  std::string GetId() const override { return Id; }
  std::string GetIp() const override { return PrivateIps.empty() ? std::string() : PrivateIps.front(); }
  std::string GetName() const override { return Name; }
  std::string GetRegion() const override { return Region; }
  bool IsSupportSecurityGroupApi() const override { return SupportSecurityGroupApi; }
  ErrorOr<std::vector<std::string>> QuerySecurityGroups(const std::string& provider_params) const override;
  std::string ResourceTypeName() const override;
  std::string Describe() const override;
};

class CvmResourceType final : public ResourceType {
 public:
  bool IsLoadBalanceType() const override { return false; }
  bool IsSupportEgressPolicy() const override { return true; }
  // Ids go in batches of at most five, as the cloud takes at most five
  // values per filter.
  ErrorOr<InstanceMap> QueryInstancesById(const std::string& provider_params,
                                          const std::vector<std::string>& ids) const override;
  // Addresses go in batches of at most five; a machine is stored under its
  // first private address, whichever address found it.
  ErrorOr<InstanceMap> QueryInstancesByIp(const std::string& provider_params,
                                          const std::vector<std::string>& ips) const override;
};

// A resource at one virtual address: a load balancer, a MySQL instance.
class VipInstance : public ResourceInstance {
 public:
  std::string Id;
  std::string Name;
  std::string Region;
  std::string Vip;

  std::string GetId() const override { return Id; }
  std::string GetIp() const override { return Vip; }
  std::string GetName() const override { return Name; }
  std::string GetRegion() const override { return Region; }
};

// A load balancer, at the first of its virtual addresses (none: empty
// Vip); rules go to its back-end machines, never to itself.
class ClbInstance final : public VipInstance {
 public:
  std::uint64_t Forward = 0;  // 1: application load balancer, 0: classic

  Error AssociateSecurityGroups(const std::string& provider_params,
                                const std::vector<std::string>& group_ids) const override;
  ErrorOr<BackendTargets> GetBackendTargets(const std::string& provider_params, const std::string& protocol,
                                            const std::string& port) const override;
  bool IsSupportSecurityGroupApi() const override { return false; }
  ErrorOr<std::vector<std::string>> QuerySecurityGroups(const std::string& provider_params) const override;
  std::string ResourceTypeName() const override { return "clb"; }
  std::string Describe() const override;
};

class ClbResourceType final : public ResourceType {
 public:
  bool IsLoadBalanceType() const override { return true; }
  bool IsSupportEgressPolicy() const override { return false; }
  ErrorOr<InstanceMap> QueryInstancesById(const std::string& provider_params,
                                          const std::vector<std::string>& ids) const override;
  // A load balancer without a virtual address is never found by address.
  ErrorOr<InstanceMap> QueryInstancesByIp(const std::string& provider_params,
                                          const std::vector<std::string>& ips) const override;
};

// A MySQL instance, at its virtual address.
class MysqlInstance final : public VipInstance {
 public:
  bool SupportSecurityGroupApi = false;  // by device type: "HA" yes, "BASIC" no

  Error AssociateSecurityGroups(const std::string& provider_params,
                                const std::vector<std::string>& group_ids) const override;
  ErrorOr<BackendTargets> GetBackendTargets(const std::string& provider_params, const std::string& protocol,
                                            const std::string& port) const override;
  bool IsSupportSecurityGroupApi() const override { return SupportSecurityGroupApi; }
  ErrorOr<std::vector<std::string>> QuerySecurityGroups(const std::string& provider_params) const override;
  std::string ResourceTypeName() const override { return "mysql"; }
  std::string Describe() const override;
};

class MysqlResourceType final : public ResourceType {
 public:
  bool IsLoadBalanceType() const override { return false; }
  bool IsSupportEgressPolicy() const override { return false; }
  // A device type other than "HA" and "BASIC" fails the lookup, with the
  // instances found before it.
  ErrorOr<InstanceMap> QueryInstancesById(const std::string& provider_params,
                                          const std::vector<std::string>& ids) const override;
  ErrorOr<InstanceMap> QueryInstancesByIp(const std::string& provider_params,
                                          const std::vector<std::string>& ips) const override;
};

}  // namespace skarvel::securitygroup
