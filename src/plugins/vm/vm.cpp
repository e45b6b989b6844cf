/*
 * Creates, reuses, starts, stops and terminates machines through the cvm API. Each worker checks
 * its input, builds a client from the input's own credentials and then makes its calls, keeping
 * nothing between inputs. Creation looks up a given id, sends RunInstances, waits for "RUNNING"
 * and looks the machine up again for its details; termination looks it up, sends the call and
 * waits for it to disappear. Lookups and waits all rest on queryInstanceById, where an empty
 * optional means absent and an error means that the state is unknown.
 */
#include "plugins/vm/vm.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "cloud/poll.h"
#include "core/format.h"
#include "core/numbers.h"
#include "logging/logger.h"
#include "plugins/common/cloud_access.h"
#include "plugins/utils/password.h"

namespace skarvel {
namespace {

using namespace cloud::cvm;

// Also the sleep before the first poll and the divisor that turns a limit into a poll count, so
// changing it changes the counts noted below.
constexpr std::chrono::seconds kVmPollInterval{5};
constexpr int kVmCreateWaitLimit = 120;     // seconds: at most 25 polls
constexpr int kVmTerminateWaitLimit = 600;  // seconds: at most 121 polls
// The bound on the CPU surplus, and on the memory surplus, that each pass of
// the instance-type choice starts with.
constexpr std::int64_t kSurplusBound = 1000000;

// Made on first use and kept for the life of the process; waitVm passes its text to the poll plan.
const Error& waitVmTimeout() {
  static const Error* err = new Error(Error::Fail("qcloud wait vm timeout"));
  return *err;
}

// The order decides which message an input with several gaps gets. The checks run before the id is
// looked at, so they bind a reuse as well. The disk size is only tested for presence here;
// createVm parses it later.
Error checkCreateVmParams(const VmCreateInput& input) {
  if (Error err = CheckLocationAndAPISecret(input)) return err;
  if (input.SystemDiskSize.empty()) return Error::Fail("SystemDiskSize is empty");
  // An exact, case-sensitive match. The text goes unchanged into the request and into the
  // instance-type filter, and "PREPAID" makes createVm ask for a period too.
  if (input.InstanceChargeType != "PREPAID" && input.InstanceChargeType != "POSTPAID_BY_HOUR") {
    return Error::Fail("wrong InstanceChargeType string");
  }
  if (input.Guid.empty()) return Error::Fail("Guid is empty");
  // Needed because the password is handed back as cipher text keyed by guid and seed.
  if (input.Seed.empty()) return Error::Fail("Seed is empty");
  // One of the two is enough; when both are given, createVm uses InstanceType and does not read
  // HostType.
  if (input.HostType.empty() && input.InstanceType.empty()) {
    return Error::Fail("HostType and InstanceType are both empty");
  }
  if (input.SubnetId.empty()) return Error::Fail("SubnetId is empty");
  if (input.VpcId.empty()) return Error::Fail("VpcId is empty");
  if (input.ImageId.empty()) return Error::Fail("ImageId is empty");
  return {};
}

Error checkVmInstanceParams(const VmTerminateInput& input) {
  if (Error err = CheckLocationAndAPISecret(input)) return err;
  if (input.Guid.empty()) return Error::Fail("Guid is empty");
  if (input.Id.empty()) return Error::Fail("Id is empty");
  return {};
}

// value - wanted, or nothing when that does not fit in 64 bits (such a
// surplus is outside every bound anyway).
std::optional<std::int64_t> surplus(std::int64_t value, std::int64_t wanted) {
  std::int64_t d = 0;
  // The builtin returns true when the exact difference does not fit, as for the smallest 64-bit
  // value minus 1.
  if (__builtin_sub_overflow(value, wanted, &d)) return std::nullopt;
  return d;
}

// Polls the instance until done(instance or nothing) holds; see
// waitVmInDesireState. Poll k goes on only while 5 x k is at most the limit,
// so the wait makes limit / 5 + 1 polls, each after a sleep.
Error waitVm(const cloud::Client& client, const std::string& id, int limit_seconds,
             const std::function<bool(const std::optional<Instance>&)>& done) {
  // A limit of 120 gives 120 / 5 + 1 = 25 polls. A limit of 3 gives one, and max keeps a negative
  // limit at one as well.
  const cloud::PollPlan plan{.count = std::max(1, limit_seconds / static_cast<int>(kVmPollInterval.count()) + 1),
                             .interval = kVmPollInterval,
                             .first_sleep = kVmPollInterval,
                             .timeout = waitVmTimeout().text()};
  return cloud::Poll(plan, [&]() -> ErrorOr<bool> {
    const auto found = queryInstanceById(client, id);
    if (!found.ok()) return found.error();
    // Absence is not an error at this point: done decides whether it ends the wait, as for
    // termination, or prolongs it.
    return done(*found);
  });
}

// The output of a created or reused instance. The password (the input's or
// the generated one, plain or cipher text) goes out as cipher text; an empty
// one (a reuse without password) stays empty.
Error fillCreateOutput(const VmCreateInput& input, const std::string& id, const Instance& vm,
                       const std::string& password, VmCreateOutput& output) {
  // Not the id of a RunInstances answer; terminateVm reports the same value when the machine is
  // already absent.
  output.RequestId = legacyRequestId;
  output.Id = id;
  output.Cpu = std::to_string(vm.CPU);
  output.Memory = std::to_string(vm.Memory);
  output.InstanceState = vm.InstanceState;
  // Guards the front() below. The id, size and state are already filled in, so the output of a
  // failed record still holds them.
  if (vm.PrivateIpAddresses.empty()) {
    return LoggedError(Errorf("vm[%v] has no private ip address", id));
  }
  output.InstancePrivateIp = vm.PrivateIpAddresses.front();
  if (password.empty()) return {};
  // A password that came in as cipher text passes through unchanged, so the caller gets back the
  // text it sent.
  auto [cipher, err] = AesEnPassword(input.Guid, input.Seed, password, "CIPHER_A");
  if (err) {
    LogError("AesEnPassword meet error=%v", err);
    return err;
  }
  output.Password = std::move(cipher);
  return {};
}

// Starts the record's work on a machine named by id: checks, fallback
// joining, parameters (a parse error ends the record) and the client.
ErrorOr<CloudAccess> startInstanceWork(VmTerminateInput& input, VmTerminateOutput& output) {
  // Set before the checks, so that a failed record also names its machine.
  output.Id = input.Id;
  if (Error err = checkVmInstanceParams(input)) return err;
  return ClientForInput(cloud::kCvm, input, Joining::kFallback, Malformed::kFails);
}

// Start and stop: one call, no lookup before and no wait after.
Error changeInstance(const char* action, VmTerminateInput& input, VmTerminateOutput& output) {
  const ErrorOr<CloudAccess> access = startInstanceWork(input, output);
  if (!access.ok()) return access.error();
  cloud::RequestIdResponse answer;
  if (Error err = access->client.Call(action, InstanceIdsRequest{.InstanceIds = {input.Id}}, answer)) return err;
  // Reports that the cloud accepted the call, not that the machine has reached its new state.
  output.RequestId = answer.RequestId;
  return {};
}

}  // namespace

cloud::Client createCvmClient(const std::string& region, const std::string& secret_id, const std::string& secret_key) {
  return cloud::Client(cloud::kCvm, region, secret_id, secret_key);
}

// Three outcomes that callers must keep apart: an instance, an empty optional for a not-found
// error or an empty answer, and any other error. If other errors were read as absence, terminateVm
// would report success for a machine that may still exist, and createVm would make a second one.
ErrorOr<std::optional<Instance>> queryInstanceById(const cloud::Client& client, const std::string& id) {
  DescribeInstancesResponse answer;
  if (Error err = client.Call("DescribeInstances", DescribeInstancesRequest{.InstanceIds = {id}}, answer)) {
    if (cloud::IsNotFound(err)) return std::optional<Instance>();
    return err;
  }
  // Checked before the front item is taken, because callers would otherwise act on an arbitrary
  // machine.
  if (answer.InstanceSet.size() > 1) {
    return Errorf("describe instance by instanceId[%v], return more than one instances", id);
  }
  if (answer.InstanceSet.empty()) return std::optional<Instance>();
  return std::optional<Instance>(std::move(answer.InstanceSet.front()));
}

Error waitVmInDesireState(const cloud::Client& client, const std::string& id, const std::string& state,
                          int limit_seconds) {
  // A machine the lookup does not find yet counts as not ready, so the wait goes on. A machine
  // that settles in some other state is also waited for until the limit, as no state ends the wait
  // early.
  return waitVm(client, id, limit_seconds,
                [&](const std::optional<Instance>& vm) { return vm && vm->InstanceState == state; });
}

Error waitVmTerminateDone(const cloud::Client& client, const std::string& id, int limit_seconds) {
  // Done only when the lookup finds nothing; a machine still listed keeps the wait going, whatever
  // its state.
  return waitVm(client, id, limit_seconds, [](const std::optional<Instance>& vm) { return !vm; });
}

// Reads sizes such as "4c8g": in upper case the C is at index 1, the rest is "8G" with its G at
// index 1, and the result is 4 CPUs and 8 of memory. Text after the G is ignored. "C8G" and "4CG"
// are refused because a number is missing.
ErrorOr<HostSize> getCpuAndMemoryFromHostType(const std::string& host_type) {
  std::string upper = host_type;
  for (char& c : upper) {
    // Converts ASCII letters only, so the result does not depend on the locale.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const Error invalid = Errorf("hostType(%v) invalid", host_type);
  const size_t c_at = upper.find('C');
  if (c_at == std::string::npos || c_at == 0) return invalid;
  // G is searched for only after the C, so "8G4C" is invalid: nothing follows its C.
  const std::string rest = upper.substr(c_at + 1);
  const size_t g_at = rest.find('G');
  if (g_at == std::string::npos || g_at == 0) return invalid;
  const ErrorOr<std::int64_t> cpu = Atoi(std::string_view(upper).substr(0, c_at));
  const ErrorOr<std::int64_t> memory = Atoi(std::string_view(rest).substr(0, g_at));
  if (!cpu.ok() || !memory.ok()) return invalid;
  return HostSize{*cpu, *memory};
}

// The order of quotas matters. Wanting 4 CPUs and 8 of memory, the list (8, 8), (4, 16) keeps both
// items, with CPU surpluses 4 and 0, and the second pass picks (8, 8) for its memory surplus of 0.
// In the reverse order (8, 8) is dropped, as 4 is above the bound of 0, and (4, 16) is the answer.
std::string pickInstanceType(const std::vector<InstanceTypeQuotaItem>& quotas, std::int64_t cpu, std::int64_t memory,
                             const std::string& family) {
  // First pass: an item is kept when its CPU surplus is no larger than that
  // of every item kept before it, so the list narrows towards the least
  // surplus but keeps the earlier, larger ones.
  std::vector<const InstanceTypeQuotaItem*> candidates;
  std::int64_t cpu_bound = kSurplusBound;
  for (const InstanceTypeQuotaItem& item : quotas) {
    // The status is compared without regard to case, the family exactly; an empty family admits
    // every family.
    if (!json::EqualFold(item.Status, "SELL")) continue;
    if (!family.empty() && item.InstanceFamily != family) continue;
    const auto extra = surplus(item.Cpu, cpu);
    // Equal surplus is let through, so items with the same CPU count all reach the memory pass. A
    // negative surplus means that the type is too small.
    if (!extra || *extra < 0 || *extra > cpu_bound) continue;
    // Points into quotas, which stays unchanged for the whole call.
    candidates.push_back(&item);
    cpu_bound = *extra;
  }
  // Second pass: the first candidate with the least memory surplus.
  const InstanceTypeQuotaItem* choice = nullptr;
  std::int64_t memory_bound = kSurplusBound;
  for (const InstanceTypeQuotaItem* item : candidates) {
    const auto extra = surplus(item->Memory, memory);
    // With >= a tie keeps the earlier candidate, unlike the CPU test above.
    if (!extra || *extra < 0 || *extra >= memory_bound) continue;
    choice = item;
    memory_bound = *extra;
  }
  // Empty text means that nothing fits; createVm turns it into an error.
  return choice ? choice->InstanceType : std::string();
}

// A bad host type, a failed call and no fitting type all come back as empty text, so createVm
// reports one message for the three. The host type is parsed first, so a bad one costs no cloud
// call.
std::string getInstanceType(const cloud::Client& client, const std::string& zone, const std::string& charge_type,
                            const std::string& host_type, const std::string& family) {
  const ErrorOr<HostSize> size = getCpuAndMemoryFromHostType(host_type);
  if (!size.ok()) return "";
  // The cloud narrows by zone and charge type; pickInstanceType then filters by status, family and
  // size.
  const DescribeZoneInstanceConfigInfosRequest request{
      .Filters = {cloud::Filter{.Name = "instance-charge-type", .Values = {charge_type}},
                  cloud::Filter{.Name = "zone", .Values = {zone}}}};
  DescribeZoneInstanceConfigInfosResponse answer;
  if (client.Call("DescribeZoneInstanceConfigInfos", request, answer)) return "";
  return pickInstanceType(answer.InstanceTypeQuotaSet, size->cpu, size->memory, family);
}

// Everything that can be refused locally (zone, period, disk size, password, instance type,
// project) is settled before RunInstances, so such a failure leaves no machine behind. Keep new
// checks above that call. After it, an error is returned while the machine stays in place, with
// its id in the output.
Error createVm(VmCreateInput& input, VmCreateOutput& output) {
  if (Error err = checkCreateVmParams(input)) return err;
  // A malformed parameters text is not reported: the pairs before the bad
  // part are used and the cloud call fails instead.
  ErrorOr<CloudAccess> access = ClientForInput(cloud::kCvm, input, Joining::kFallback, Malformed::kIgnored);
  if (!access.ok()) return access.error();
  // This and client below are references into access, which therefore has to live until the end of
  // the function.
  const ProviderParams& params = access->params;
  const ErrorOr<std::string> zone = AvailableZoneOf(params);
  if (!zone.ok()) return zone.error();
  const cloud::Client& client = access->client;

  if (!input.Id.empty()) {
    const auto found = queryInstanceById(client, input.Id);
    // A failed lookup ends the record: carrying on could create a second machine beside an
    // existing one.
    if (!found.ok()) {
      LogError("queryInstanceById meet error=%v", found.error());
      return found.error();
    }
    // Reuse returns at once, without waiting for a state or comparing the machine with the input.
    // The password is only echoed as cipher text, not set on the machine. If the id is not found,
    // a new machine with an id of its own is made below.
    if (*found) return fillCreateOutput(input, input.Id, **found, input.Password, output);
  }

  RunInstancesRequest request{
      .Placement = Placement{.Zone = *zone},
      .ImageId = input.ImageId,
      .InstanceChargeType = input.InstanceChargeType,
      .SystemDisk = SystemDisk{.DiskType = "CLOUD_PREMIUM"},
      .VirtualPrivateCloud = VirtualPrivateCloud{.VpcId = input.VpcId, .SubnetId = input.SubnetId},
      .InternetAccessible = InternetAccessible{.InternetMaxBandwidthOut = 10, .PublicIpAssigned = false},
  };
  // For "POSTPAID_BY_HOUR" the period is neither read nor checked, and the prepaid part of the
  // request stays unset.
  if (input.InstanceChargeType == "PREPAID") {
    if (input.InstanceChargePeriod.empty() || input.InstanceChargePeriod == "0") {
      return Error::Fail("InstanceChargePeriod is empty");
    }
    const ErrorOr<std::int64_t> period =
        SignedDecimalCheck(input.InstanceChargePeriod, "wrong InstanceChargePeriod string. %v");
    if (!period.ok()) return period.error();
    request.InstanceChargePrepaid = InstanceChargePrepaid{.Period = *period, .RenewFlag = "NOTIFY_AND_AUTO_RENEW"};
  }
  const ErrorOr<std::int64_t> disk_size = SignedDecimalCheck(input.SystemDiskSize, "wrong SystemDiskSize string. %v");
  if (!disk_size.ok()) return disk_size.error();
  // The arrow relies on the initialiser above having filled SystemDisk; the same holds for
  // VirtualPrivateCloud and Placement further down.
  request.SystemDisk->DiskSize = *disk_size;
  if (!input.InstancePrivateIp.empty()) request.VirtualPrivateCloud->PrivateIpAddresses = {input.InstancePrivateIp};
  if (!input.InstanceName.empty()) request.InstanceName = input.InstanceName;

  // The password handed back is the one given (cipher text stays as it came)
  // or the one made here; the machine gets its plain form.
  std::string password = input.Password;
  // A generated password has no cipher prefix, so AesDePassword below returns it as it is.
  if (password.empty()) {
    auto [made, err] = CreateRandomPassword();
    if (err) return err;
    password = std::move(made);
  }
  // Cipher text is read with the input's guid and seed, the same pair that fillCreateOutput uses
  // to write it. A failure here comes before any machine exists.
  auto [login_password, decipher_err] = AesDePassword(input.Guid, input.Seed, password);
  if (decipher_err) {
    LogError("AesDePassword meet error=%v", decipher_err);
    return decipher_err;
  }
  request.LoginSettings = LoginSettings{.Password = std::move(login_password)};

  std::string instance_type = input.InstanceType;
  // An explicit type skips the quota lookup, and HostType and InstanceFamily are then not used.
  if (instance_type.empty()) {
    instance_type = getInstanceType(client, *zone, input.InstanceChargeType, input.HostType,
                                    input.InstanceFamily);
    if (instance_type.empty()) return Errorf("can't found instanceType(%v)", input.HostType);
  }
  request.InstanceType = instance_type;

  if (!input.ProjectId.empty()) {
    const ErrorOr<std::int64_t> project = Atoi(input.ProjectId);
    if (!project.ok()) return project.error();
    request.Placement->ProjectId = *project;
  }

  // The request carries the login password: it goes to the client only.
  RunInstancesResponse created;
  if (Error err = client.Call("RunInstances", request, created)) {
    LogError("RunInstances meet error=%v", err);
    return err;
  }
  // Checked before front() is used for the output and the wait. With no machine id to report, the
  // request id is the only trace left, so the error carries it.
  if (created.InstanceIdSet.empty() || created.InstanceIdSet.front().empty()) {
    return LoggedError(Errorf("RunInstances answered no instance id, RequestId=%v", created.RequestId));
  }
  // Kept on every later failure, so that the platform can find the machine.
  output.Id = created.InstanceIdSet.front();

  if (Error err = waitVmInDesireState(client, output.Id, "RUNNING", kVmCreateWaitLimit)) {
    LogError("waitVmInDesireState meet error=%v", err);
    return err;
  }
  LogInfo("Created VM's state is [%v] now", "RUNNING");

  // The wait reports only success or failure, so the size, state and private address need a lookup
  // of their own.
  const auto created_vm = queryInstanceById(client, output.Id);
  if (!created_vm.ok()) {
    LogError("queryInstanceById meet error=%v", created_vm.error());
    return created_vm.error();
  }
  // The machine can vanish between the last poll and this lookup.
  if (!*created_vm) return LoggedError(Errorf("vm[%v] could not be found", output.Id));
  // Passes password, not login_password, which has been moved into the request.
  return fillCreateOutput(input, output.Id, **created_vm, password, output);
}

Error terminateVm(VmTerminateInput& input, VmTerminateOutput& output) {
  const ErrorOr<CloudAccess> access = startInstanceWork(input, output);
  if (!access.ok()) return access.error();
  const cloud::Client& client = access->client;
  const auto found = queryInstanceById(client, input.Id);
  if (!found.ok()) return found.error();
  // An absent machine counts as terminated, so repeating the action succeeds without sending the
  // call again.
  if (!*found) {
    output.RequestId = legacyRequestId;
    return {};
  }
  TerminateInstancesResponse answer;
  if (Error err = client.Call("TerminateInstances", TerminateInstancesRequest{.InstanceIds = {input.Id}}, answer)) {
    return err;
  }
  // Set before the wait, so that a timeout still leaves the request id in the output.
  output.RequestId = answer.RequestId;
  return waitVmTerminateDone(client, input.Id, kVmTerminateWaitLimit);
}

Error startVm(VmTerminateInput& input, VmTerminateOutput& output) {
  return changeInstance("StartInstances", input, output);
}

Error stopVm(VmTerminateInput& input, VmTerminateOutput& output) {
  return changeInstance("StopInstances", input, output);
}

// Ties each action name to its worker, which MakeFrameAction wraps. Callers select actions by
// these names, so renaming one changes the plugin's interface.
std::unique_ptr<Plugin> NewVmPlugin() {
  ActionTable table;
  table.Add("create", MakeFrameAction(createVm, "all vms = %v are created"),
            "Creates a machine (or reuses the one named by id) and answers once it runs, its password as password "
            "cipher text.");
  table.Add("terminate", MakeFrameAction(terminateVm), "Terminates a machine and waits until it is gone.");
  table.Add("start", MakeFrameAction(startVm), "Starts a machine.");
  table.Add("stop", MakeFrameAction(stopVm), "Stops a machine.");
  table.Add("add-security-groups",
            MakeFrameAction(vmAddSecurityGoups, "all securityGoups had been added, input = %++v"),
            "Adds security groups to a machine.");
  table.Add("remove-security-groups",
            MakeFrameAction(vmRemoveSecurityGoups, "all securityGoups had been removed, input = %++v"),
            "Removes security groups from a machine.");
  return NewTablePlugin("vmplugin,action[%s] not found", std::move(table));
}

}  // namespace skarvel
