// MySQL instances as resources of the business plugin: found by id or by
// their virtual address; whether rules can go through security groups
// depends on the instance's device type.
#include <map>
#include <utility>

#include "core/format.h"
#include "logging/logger.h"
#include "plugins/bs_security_group/resource_types.h"
#include "plugins/common/helpers.h"
#include "plugins/mysql/mysql.h"

namespace skarvel::securitygroup {
namespace {

// Device type to whether its instances take security groups; no other key.
const std::map<std::string, bool>& deviceTypes() {
  // Built once, on first use; the language makes that initialisation thread-safe, which matters
  // because region tasks run side by side. The table is never deleted, so a task still running at
  // program exit does not find it destroyed.
  static const auto* table = new std::map<std::string, bool>{{"HA", true}, {"BASIC", false}};
  return *table;
}

// One DescribeDBInstances for the values, each instance stored under the key
// that key_of picks. A device type not in the table ends the lookup with
// the map as filled so far.
template <class KeyOf>
ErrorOr<InstanceMap> queryMysql(const std::string& provider_params, const std::string& filter_type,
                                const std::vector<std::string>& values, KeyOf key_of, std::string_view call_error,
                                std::string_view error) {
  // The filter type says how the values are read: "instanceId" for ids, "vip" for addresses.
  const auto items = QueryMysqlInstance(provider_params, filter_type, values);
  if (!items.ok()) {
    // The two message parameters are log formats with one placeholder each: this one for a failed
    // cloud call, the other for a device type the table lacks.
    LogError(call_error, items.error());
    return items.error();
  }
  // Comes from the parameters and is the same for every instance of the answer.
  const std::string region = GetRegionFromProviderParams(provider_params).first;
  InstanceMap found;
  for (const auto& item : *items) {
    const auto device = deviceTypes().find(item.DeviceType);
    if (device == deviceTypes().end()) {
      // With device types HA, an unlisted one and BASIC in the answer, the map returned beside
      // this error holds the first instance only; the third is never read.
      Error err = Error::Fail("failed to get instance.DeviceType");
      LogError(error, err);
      return ErrorOr<InstanceMap>(std::move(found), err);
    }
    auto instance = std::make_shared<MysqlInstance>();
    instance->Id = item.InstanceId;
    instance->Name = item.InstanceName;
    instance->Vip = item.Vip;
    instance->Region = region;
    instance->SupportSecurityGroupApi = device->second;
    // The key is read from the item, so moving the instance does not disturb it. Two items with
    // the same key leave the later one in the map.
    found[key_of(item)] = std::move(instance);
  }
  return found;
}

}  // namespace

// Binds the groups to this instance's id. SupportSecurityGroupApi is not consulted here, so the
// call goes out for a BASIC instance as well; a caller that cares has to test it first.
Error MysqlInstance::AssociateSecurityGroups(const std::string& provider_params,
                                             const std::vector<std::string>& group_ids) const {
  Error err = BindMySqlInstanceSecurityGroups(provider_params, Id, group_ids);
  if (err) LogError("MysqlInstance AssociateSecurityGroups meet error=%v", err);
  return err;
}

// A MySQL instance has no machines behind it, so this fails without a cloud call. newPolicies asks
// for back ends only when the device's type is a load balancer.
ErrorOr<BackendTargets> MysqlInstance::GetBackendTargets(const std::string&, const std::string&,
                                                         const std::string&) const {
  Error err = Error::Fail("mysql do not support GetBackendTargets function");
  LogError("MysqlInstance GetBackendTargets meet error=%v", err);
  return err;
}

// Asks the cloud on each call and keeps nothing in the instance. An empty list is a success, not
// an error.
ErrorOr<std::vector<std::string>> MysqlInstance::QuerySecurityGroups(const std::string& provider_params) const {
  auto groups = QueryMySqlInstanceSecurityGroups(provider_params, Id);
  if (!groups.ok()) {
    LogError("MysqlInstance QuerySecurityGroups meet error=%v", groups.error());
    return groups.error();
  }
  LogInfo("MysqlInstance QuerySecurityGroups: securityGroups=%++v", *groups);
  return groups;
}

std::string MysqlInstance::Describe() const {
  return Format("{type:mysql id:%s name:%s ip:%s region:%s supportSecurityGroupApi:%v}", Id, Name, Vip, Region,
                SupportSecurityGroupApi);
}

// Checks the ids, then looks them all up in one query and keys the result by instance id.
ErrorOr<InstanceMap> MysqlResourceType::QueryInstancesById(const std::string& provider_params,
                                                           const std::vector<std::string>& ids) const {
  LogInfo("MysqlResourceType QueryInstancesById: request instanceIds=%++v", ids);
  if (Error err = CheckLookupValues(ids, /*by_id=*/true, "MysqlResourceType QueryInstancesById meet error=%v"))
    return err;
  auto found = queryMysql(
      provider_params, "instanceId", ids, [](const auto& item) { return item.InstanceId; },
      "MysqlResourceType QueryInstancesById QueryMysqlInstance meet error=%v",
      "MysqlResourceType QueryInstancesById meet error=%v");
  // Logged on success only. On failure the result is passed on unchanged, with its error and any
  // instances stored before it.
  if (found.ok()) LogInfo("MysqlResourceType QueryInstancesById: result=%++v", DescribeMap(*found));
  return found;
}

// The same path as the lookup by id, but filtered and keyed by virtual address, which is the key
// findInstanceByIp later searches for.
ErrorOr<InstanceMap> MysqlResourceType::QueryInstancesByIp(const std::string& provider_params,
                                                           const std::vector<std::string>& ips) const {
  LogInfo("MysqlResourceType QueryInstancesByIp: request ips=%++v", ips);
  if (Error err = CheckLookupValues(ips, /*by_id=*/false, "MysqlResourceType QueryInstancesByIp meet error=%v"))
    return err;
  auto found = queryMysql(
      provider_params, "vip", ips, [](const auto& item) { return item.Vip; },
      "MysqlResourceType QueryInstancesByIp QueryMysqlInstance meet error=%v",
      "MysqlResourceType QueryInstancesByIp meet error=%v");
  if (found.ok()) LogInfo("MysqlResourceType QueryInstancesByIp: result=%++v", DescribeMap(*found));
  return found;
}

}  // namespace skarvel::securitygroup
