// The "vm" plugin: virtual machines of the cvm service. Its lifecycle actions
// (vm.cpp) create a machine (or reuse one named by id) and hand it back once
// it runs, with its password as password cipher text; terminate it and wait
// until it is gone; start and stop it. Its security-group actions
// (vm_security_groups.cpp) add groups to and remove groups from a machine.
// Also the machine operations that the disk, load-balancer and business
// plugins build on.
//
// Stateless: the action table is filled once at start-up and only read
// afterwards; every input and every exported operation builds its own client.
// The waits sleep the request's own thread through the cloud layer's one wait
// seam.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "cloud/client.h"
#include "cloud/api/cvm_instance.h"
#include "core/error.h"
#include "core/error_or.h"
#include "plugins/common/frame.h"
#include "pipeline/pipeline.h"

namespace skarvel {

// Every key but "location" and "api_secret" is left out when empty.
struct VmCreateInput {
  CallBackParameter CallBack;
  std::string Guid;
  std::string Seed;
  std::string ProviderParams;
  std::string Location;
  std::string APISecret;
  std::string VpcId;
  std::string SubnetId;
  std::string InstanceName;
  std::string Id;
  std::string HostType;  // "2C4G": a CPU count, C, a memory size, G
  std::string InstanceType;
  std::string InstanceFamily;
  std::string ImageId;
  std::string SystemDiskSize;
  std::string InstanceChargeType;
  std::string InstanceChargePeriod;
  std::string InstancePrivateIp;
  std::string Password;  // plain or password cipher text
  std::string ProjectId;
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&VmCreateInput::CallBack),
                      json::Field("guid", &VmCreateInput::Guid),
                      json::Field("seed", &VmCreateInput::Seed),
                      json::Field("provider_params", &VmCreateInput::ProviderParams),
                      json::Field("location", &VmCreateInput::Location, json::kAlways),
                      json::Field("api_secret", &VmCreateInput::APISecret, json::kAlways),
                      json::Field("vpc_id", &VmCreateInput::VpcId),
                      json::Field("subnet_id", &VmCreateInput::SubnetId),
                      json::Field("instance_name", &VmCreateInput::InstanceName),
                      json::Field("id", &VmCreateInput::Id),
                      json::Field("host_type", &VmCreateInput::HostType),
                      json::Field("instance_type", &VmCreateInput::InstanceType),
                      json::Field("instance_family", &VmCreateInput::InstanceFamily),
                      json::Field("image_id", &VmCreateInput::ImageId),
                      json::Field("system_disk_size", &VmCreateInput::SystemDiskSize),
                      json::Field("instance_charge_type", &VmCreateInput::InstanceChargeType),
                      json::Field("instance_charge_period", &VmCreateInput::InstanceChargePeriod),
                      json::Field("instance_private_ip", &VmCreateInput::InstancePrivateIp),
                      json::Field("password", &VmCreateInput::Password),
                      json::Field("project_id", &VmCreateInput::ProjectId)};
  }
};

struct VmCreateOutput {
  CallBackParameter CallBack;
  Result Res;
  std::string Guid;
  std::string RequestId;
  std::string Id;
  std::string Cpu;
  std::string Memory;
  std::string Password;  // always password cipher text
  std::string InstanceState;
  std::string InstancePrivateIp;
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&VmCreateOutput::CallBack),
                      json::Embed(&VmCreateOutput::Res),
                      json::Field("guid", &VmCreateOutput::Guid),
                      json::Field("request_id", &VmCreateOutput::RequestId),
                      json::Field("id", &VmCreateOutput::Id),
                      json::Field("cpu", &VmCreateOutput::Cpu),
                      json::Field("memory", &VmCreateOutput::Memory),
                      json::Field("password", &VmCreateOutput::Password),
                      json::Field("instance_state", &VmCreateOutput::InstanceState),
                      json::Field("instance_private_ip", &VmCreateOutput::InstancePrivateIp)};
  }
};

// The input of terminate, start and stop.
struct VmTerminateInput {
  CallBackParameter CallBack;
  std::string Guid;
  std::string Id;
  std::string ProviderParams;
  std::string Location;
  std::string APISecret;
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&VmTerminateInput::CallBack), json::Field("guid", &VmTerminateInput::Guid),
                      json::Field("id", &VmTerminateInput::Id),
                      json::Field("provider_params", &VmTerminateInput::ProviderParams),
                      json::Field("location", &VmTerminateInput::Location, json::kAlways),
                      json::Field("api_secret", &VmTerminateInput::APISecret, json::kAlways)};
  }
};

// The output of terminate, start and stop.
struct VmTerminateOutput {
  CallBackParameter CallBack;
  Result Res;
  std::string Guid;
  std::string Id;
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&VmTerminateOutput::CallBack), json::Embed(&VmTerminateOutput::Res),
                      json::Field("guid", &VmTerminateOutput::Guid), json::Field("id", &VmTerminateOutput::Id),
                      json::Field("request_id", &VmTerminateOutput::RequestId)};
  }
};

// The input of add-security-groups and remove-security-groups.
struct VmBindSecurityGroupInput {
  CallBackParameter CallBack;
  std::string Guid;
  std::string ProviderParams;
  std::string InstanceId;
  std::string SecurityGroupIds;  // a list text: "sg-1,sg-2" or "[sg-1,sg-2]"
  std::string Location;
  std::string APISecret;
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&VmBindSecurityGroupInput::CallBack),
                      json::Field("guid", &VmBindSecurityGroupInput::Guid),
                      json::Field("provider_params", &VmBindSecurityGroupInput::ProviderParams),
                      json::Field("instance_id", &VmBindSecurityGroupInput::InstanceId),
                      json::Field("security_group_ids", &VmBindSecurityGroupInput::SecurityGroupIds),
                      json::Field("location", &VmBindSecurityGroupInput::Location, json::kAlways),
                      json::Field("api_secret", &VmBindSecurityGroupInput::APISecret, json::kAlways)};
  }
};

struct VmBindSecurityGroupOutput {
  CallBackParameter CallBack;
  Result Res;
  std::string Guid;
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&VmBindSecurityGroupOutput::CallBack), json::Embed(&VmBindSecurityGroupOutput::Res),
                      json::Field("guid", &VmBindSecurityGroupOutput::Guid)};
  }
};

std::unique_ptr<Plugin> NewVmPlugin();

// ---- Lifecycle (vm.cpp) ----

// A client of the cvm API for the region and credential. Makes no call and
// does not fail.
cloud::Client createCvmClient(const std::string& region, const std::string& secret_id, const std::string& secret_key);

// One DescribeInstances for the id. An error whose text holds
// "ResourceNotFound", and an empty answer, mean not found (not an error);
// more than one instance is an error.
ErrorOr<std::optional<cloud::cvm::Instance>> queryInstanceById(const cloud::Client& client, const std::string& id);

// Poll every 5 seconds, sleeping before each query, while 5 x polls is at
// most limit_seconds; then "qcloud wait vm timeout". A lookup error ends the
// wait with that error.
Error waitVmInDesireState(const cloud::Client& client, const std::string& id, const std::string& state,
                          int limit_seconds);
Error waitVmTerminateDone(const cloud::Client& client, const std::string& id, int limit_seconds);

// "2C4G" (any case, anything after the G ignored) as 2 CPUs and 4 of memory;
// else the error "hostType(%v) invalid".
struct HostSize {
  std::int64_t cpu = 0;
  std::int64_t memory = 0;
};
ErrorOr<HostSize> getCpuAndMemoryFromHostType(const std::string& host_type);

// The instance type on offer that fits the wanted size best: among the types
// for sale (of the family, when one is given) the ones with the least CPU
// surplus seen so far in list order, then of those the first with the least
// memory surplus. Empty when none fits. Pure.
std::string pickInstanceType(const std::vector<cloud::cvm::InstanceTypeQuotaItem>& quotas, std::int64_t cpu,
                             std::int64_t memory, const std::string& family);

// The instance type for the host type in the zone, asked of the cloud; empty
// when the host type is invalid, the query fails or nothing fits.
std::string getInstanceType(const cloud::Client& client, const std::string& zone, const std::string& charge_type,
                            const std::string& host_type, const std::string& family);

// The workers, one input each (exposed for tests).
Error createVm(VmCreateInput& input, VmCreateOutput& output);
Error terminateVm(VmTerminateInput& input, VmTerminateOutput& output);
Error startVm(VmTerminateInput& input, VmTerminateOutput& output);
Error stopVm(VmTerminateInput& input, VmTerminateOutput& output);

// ---- Security groups and instance queries (vm_security_groups.cpp) ----
// These take the provider parameters text as given (no joining) and pass
// cloud errors on unchanged; each builds its own client, so concurrent calls
// are safe.

// The instances whose "instanceId" or "privateIpAddress" (the key) is one of
// the values, in the cloud's order; one DescribeInstances with Limit = the
// number of values. Any other key fails before a cloud call.
ErrorOr<std::vector<cloud::cvm::Instance>> QueryCvmInstance(const std::string& provider_params,
                                                            const std::string& key,
                                                            const std::vector<std::string>& values);

// Makes the list the instance's whole set of security groups. An empty list
// is left out of the request, as the client leaves every empty list out.
Error BindCvmInstanceSecurityGroups(const std::string& provider_params, const std::string& instance_id,
                                    const std::vector<std::string>& security_group_ids);

// One DescribeInstances with the query's InstanceIds, Filters, Offset and Limit.
ErrorOr<cloud::cvm::DescribeInstancesResponse> describeInstancesFromCvm(
    const cloud::Client& client, const cloud::cvm::DescribeInstancesRequest& query);

// The security groups of the one instance with the id.
ErrorOr<std::vector<std::string>> getSecurityGroupsByVm(const std::string& provider_params,
                                                        const std::string& instance_id);

Error vmAddSecurityGoups(VmBindSecurityGroupInput& input, VmBindSecurityGroupOutput& output);
Error vmRemoveSecurityGoups(VmBindSecurityGroupInput& input, VmBindSecurityGroupOutput& output);

}  // namespace skarvel
