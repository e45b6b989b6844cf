/*
 * Keeps a process-wide table from kind names to the objects that look resources up, builds
 * provider parameters from environment variables, and implements the virtual machine kind.
 * RegisterResourceTypes has to run before the built-in names can be found; readers get shared
 * pointers to const kinds. A machine lookup rejects an empty list, queries the cloud in batches,
 * then turns the answered items into CvmInstance objects stored under id or first private address.
 * Such an instance is a snapshot: it answers from the fields filled at lookup, and only binding
 * security groups goes back to the cloud.
 */
#include "plugins/bs_security_group/resource_types.h"

#include <cstdlib>
#include <mutex>
#include <utility>

#include "core/format.h"
#include "core/text.h"
#include "logging/logger.h"
#include "plugins/common/helpers.h"
#include "plugins/vm/vm.h"

namespace skarvel::securitygroup {
namespace {

// The cloud takes at most five values in one filter.
constexpr size_t kFilterValuesLimit = 5;

struct Registry {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<const ResourceType>> types;
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: region tasks may outlive a request
  return *r;
}

std::string envValue(const char* name) {
  const char* value = std::getenv(name);
  // getenv gives null for an unset variable, which must not reach the std::string constructor.
  // Callers therefore see unset and empty as the same.
  return value ? std::string(value) : std::string();
}

// A value that would add or split a pair of the provider parameters text.
bool breaksPairs(const std::string& value) { return value.find_first_of(";=") != std::string::npos; }

bool hasControl(const std::string& value) {
  // Read as unsigned char because plain char may be signed: the UTF-8 byte 0xE4 would then be -28,
  // below 0x20, and count as a control character.
  for (const unsigned char c : value) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

std::string regionOf(const std::string& provider_params) { return GetRegionFromProviderParams(provider_params).first; }

// The machines of batched queries of one filter key, in answer order.
ErrorOr<std::vector<cloud::cvm::Instance>> queryCvmBatches(const std::string& provider_params, const std::string& key,
                                                           const std::vector<std::string>& values) {
  std::vector<cloud::cvm::Instance> found;
  for (size_t i = 0; i < values.size(); i += kFilterValuesLimit) {
    // Twelve values give the ranges [0,5), [5,10) and [10,12); min keeps the last batch inside the
    // list.
    const size_t end = std::min(values.size(), i + kFilterValuesLimit);
    const std::vector<std::string> batch(values.begin() + static_cast<std::ptrdiff_t>(i),
                                         values.begin() + static_cast<std::ptrdiff_t>(end));
    ErrorOr<std::vector<cloud::cvm::Instance>> items = QueryCvmInstance(provider_params, key, batch);
    // One failed batch fails the whole query, and the machines of earlier batches are dropped.
    if (!items.ok()) return items.error();
    for (auto& item : *items) found.push_back(std::move(item));
  }
  return found;
}

// Region comes from the provider parameters, not from the cloud's item. The load balancer marks
// keep their defaults; ClbInstance::GetBackendTargets sets them on its own copies.
std::shared_ptr<CvmInstance> newCvmInstance(const cloud::cvm::Instance& item, const std::string& region) {
  auto instance = std::make_shared<CvmInstance>();
  instance->Id = item.InstanceId;
  instance->Name = item.InstanceName;
  instance->PrivateIps = item.PrivateIpAddresses;
  instance->PublicIps = item.PublicIpAddresses;
  instance->SecurityGroups = item.SecurityGroupIds;
  instance->Region = region;
  return instance;
}

// By id each machine is stored under its id; by address under its first
// private address (one without any is skipped).
ErrorOr<InstanceMap> queryCvm(const std::string& provider_params, const std::vector<std::string>& values, bool by_id) {
  if (Error err = CheckLookupValues(values, by_id,
                                    by_id ? "CvmResourceType QueryInstancesById meet error=%v"
                                          : "CvmResourceType QueryInstancesByIp meet error=%v")) {
    return err;
  }
  const auto items = queryCvmBatches(provider_params, by_id ? "instanceId" : "privateIpAddress", values);
  if (!items.ok()) {
    if (by_id) {
      LogError("CvmResourceType QueryInstancesById QueryCvmInstance meet error=%v", items.error());
    } else {
      LogError("CvmResourceType QueryInstancesByIp QueryCvmInstance meet error=%v", items.error());
    }
    return items.error();
  }
  const std::string region = regionOf(provider_params);
  InstanceMap found;
  // A repeated key overwrites: of two machines with the same first private address, the later one
  // in the answer stays.
  for (const auto& item : *items) {
    if (by_id) {
      found[item.InstanceId] = newCvmInstance(item, region);
    } else if (!item.PrivateIpAddresses.empty()) {
      found[item.PrivateIpAddresses.front()] = newCvmInstance(item, region);
    }
  }
  LogInfo(by_id ? "CvmResourceType QueryInstancesById: result=%++v" : "CvmResourceType QueryInstancesByIp: result=%++v",
          DescribeMap(found));
  return found;
}

}  // namespace

Error CheckLookupValues(const std::vector<std::string>& values, bool by_id, std::string_view log_format) {
  // An Error made with {} means success and tests false, which lets callers write the check inside
  // an if.
  if (!values.empty()) return {};
  Error err = Error::Fail(by_id ? "instanceIds is empty" : "ips is empty");
  LogError(log_format, err);
  return err;
}

std::string DescribeMap(const InstanceMap& map) {
  std::vector<std::string> items;
  for (const auto& [key, instance] : map) items.push_back(key + ":" + instance->Describe());
  return Format("%v", items);
}

void addNewResourceType(const std::string& name, std::shared_ptr<const ResourceType> type) {
  Registry& r = registry();
  const std::lock_guard lock(r.mu);
  // Must come before the assignment, after which the name is present in either case.
  if (r.types.contains(name)) LogError("resourceType(%s) was registered twice", name);
  r.types[name] = std::move(type);
}

ErrorOr<std::shared_ptr<const ResourceType>> getResouceTypeByName(const std::string& name) {
  Registry& r = registry();
  const std::lock_guard lock(r.mu);
  const auto it = r.types.find(name);
  if (it == r.types.end()) {
    Error err = Errorf("resourceType[%s] not found", name);
    LogError("getResouceTypeByName meet error=%v", err);
    return err;
  }
  // Returns a copy of the shared pointer, so the kind lives on after the lock is released, even if
  // its entry is replaced.
  return it->second;
}

std::vector<std::shared_ptr<const ResourceType>> AllResourceTypes() {
  std::vector<std::shared_ptr<const ResourceType>> types;
  for (const auto& [name, type] : registry().types) types.push_back(type);
  return types;
}

ErrorOr<std::string> getProviderParams(const std::string& region) {
  const std::string secret_id = envValue("SECRET_ID");
  const std::string secret_key = envValue("SECRET_KEY");
  // Stays empty unless a branch below matches; the first match wins, so a missing SECRET_ID is
  // reported even when the region is empty too.
  Error err;
  if (secret_id.empty()) {
    err = Error::Fail("can't get secretId from env");
  } else if (secret_key.empty()) {
    err = Error::Fail("can't get secretKey from env");
  } else if (region.empty()) {
    err = Error::Fail("input region is empty");
  } else if (breaksPairs(secret_id)) {
    err = Error::Fail("secretId from env holds \";\" or \"=\"");
  } else if (breaksPairs(secret_key)) {
    err = Error::Fail("secretKey from env holds \";\" or \"=\"");
  } else if (breaksPairs(region) || hasControl(region)) {
    // A region such as "x;SecretID=y" would otherwise put a second SecretID pair into the text.
    err = Error::Fail("input region holds \";\", \"=\" or a control character");
  }
  if (err) {
    LogError("getProviderParams meet error=%v", err);
    return err;
  }
  return "Region=" + region + ";SecretID=" + secret_id + ";SecretKey=" + secret_key;
}

ErrorOr<std::vector<std::string>> getRegions() {
  const std::string regions = envValue("REGIONS");
  if (regions.empty()) {
    Error err = Error::Fail("can't get region from env");
    LogError("getRegions meet error=%v", err);
    return err;
  }
  std::vector<std::string> list;
  // The pieces are string views, so each is copied into a string that outlives the local text. For
  // "a;;b" the list is "a", "", "b"; getProviderParams rejects the empty one.
  for (const std::string_view region : SplitText(regions, ';')) list.emplace_back(region);
  return list;
}

// ---- Virtual machines ----

Error CvmInstance::AssociateSecurityGroups(const std::string& provider_params,
                                           const std::vector<std::string>& group_ids) const {
  // Sends the groups under this machine's id. The method is const and leaves SecurityGroups as the
  // lookup filled it.
  Error err = BindCvmInstanceSecurityGroups(provider_params, Id, group_ids);
  if (err) LogError("CvmInstance AssociateSecurityGroups meet error=%v", err);
  return err;
}

ErrorOr<BackendTargets> CvmInstance::GetBackendTargets(const std::string&, const std::string&,
                                                       const std::string&) const {
  Error err = Error::Fail("cvm do not support GetBackendTargets function");
  LogError("CvmInstance GetBackendTargets meet error=%v", err);
  return err;
}

// Answers from the lookup's snapshot without a cloud call; after a change the machine has to be
// looked up again to see it.
ErrorOr<std::vector<std::string>> CvmInstance::QuerySecurityGroups(const std::string&) const {
  LogInfo("CvmInstance QuerySecurityGroups: return=[%++v]", SecurityGroups);
  return SecurityGroups;
}

std::string CvmInstance::ResourceTypeName() const {
  return IsLoadBalancerBackend ? "clb-cvm-" + LoadBalanceIp : std::string("cvm");
}

std::string CvmInstance::Describe() const {
  return Format("{type:%s id:%s name:%s ip:%s region:%s securityGroups:%v}", ResourceTypeName(), Id, Name, GetIp(),
                Region, SecurityGroups);
}

ErrorOr<InstanceMap> CvmResourceType::QueryInstancesById(const std::string& provider_params,
                                                         const std::vector<std::string>& ids) const {
  LogInfo("CvmResourceType QueryInstancesById: request instanceIds=%++v", ids);
  return queryCvm(provider_params, ids, /*by_id=*/true);
}

ErrorOr<InstanceMap> CvmResourceType::QueryInstancesByIp(const std::string& provider_params,
                                                         const std::vector<std::string>& ips) const {
  LogInfo("CvmResourceType QueryInstancesByIp: request ips=%++v", ips);
  return queryCvm(provider_params, ips, /*by_id=*/false);
}

void RegisterResourceTypes() {
  // These names are the keys for getResouceTypeByName and match what ResourceTypeName() returns,
  // apart from back-end machines.
  addNewResourceType("cvm", std::make_shared<CvmResourceType>());
  addNewResourceType("clb", std::make_shared<ClbResourceType>());
  addNewResourceType("mysql", std::make_shared<MysqlResourceType>());
}

}  // namespace skarvel::securitygroup
