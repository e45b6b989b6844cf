/*
 * Runs the life of a cloud disk as steps that each make a cloud call and then poll until the disk
 * reaches the expected state. Create checks the input, finds or buys the disk, and attaches it;
 * terminate looks the disk up, detaches it if needed, and removes it. The steps share no client:
 * input.Id carries the disk from one to the next, so it must be set before attaching, detaching or
 * removing. Waiting for each state matters because the next step relies on it.
 */
#include "plugins/storage/storage.h"

#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include "cloud/poll.h"
#include "core/format.h"
#include "logging/logger.h"
#include "plugins/common/cloud_access.h"
#include "plugins/common/helpers.h"

namespace skarvel {
namespace {

using namespace cloud::cbs;

// Compared exactly, including case, with the DiskState that the cloud reports.
constexpr std::string_view kUnattached = "UNATTACHED";
constexpr std::string_view kAttached = "ATTACHED";

// Every step joins and parses on its own; a malformed parameters text is not
// reported: the pairs before the bad part are used and the first cloud call
// fails instead.
ErrorOr<CloudAccess> clientForInput(StorageInput& input) {
  return ClientForInput(cloud::kCbs, input, Joining::kOverride, Malformed::kIgnored);
}

// Runs before any client is built, and the first failed check is the one reported. The purchase
// fields are required even when input.Id names a disk to reuse, although the reuse path does not
// read them.
Error checkCreateStorageParams(const StorageInput& input) {
  if (input.Guid.empty()) return Error::Fail("Guid is empty");
  if (Error err = CheckLocationAndAPISecret(input, {.secret_empty = "APISecret is empty", .secret_first = true})) {
    return err;
  }
  if (input.DiskType.empty()) return Error::Fail("DiskType is empty");
  if (input.DiskSize.empty()) return Error::Fail("DiskSize is empty");
  if (input.DiskChargeType.empty()) return Error::Fail("DiskChargeType is empty");
  if (input.InstanceId.empty()) return Error::Fail("InstanceId is empty");
  return {};
}

// No InstanceId is needed, because detaching names just the disk.
Error checkTerminateStorageParams(const StorageInput& input) {
  if (input.Guid.empty()) return Error::Fail("Guid is empty");
  if (Error err = CheckLocationAndAPISecret(input, {.secret_empty = "APISecret is empty", .secret_first = true})) {
    return err;
  }
  if (input.Id.empty()) return Error::Fail("Id is empty");
  return {};
}

// An empty state makes this a wait for presence or absence alone, as terminateStorage uses it.
Error waitLogged(const cloud::Client& client, const std::string& disk_id, bool presence, std::string_view state) {
  Error err = checkDiksState(client, disk_id, presence, std::string(state));
  if (err) LogError("checkDiksState meet error=%v", err);
  return err;
}

// The bought or found disk's id; on a failed purchase wait the id together
// with the wait's error, so that the platform still learns of the disk.
ErrorOr<std::string> createStorage(StorageInput& input) {
  ErrorOr<CloudAccess> access = clientForInput(input);
  if (!access.ok()) return access.error();
  // Read before the reuse lookup, so an error in the zone also stops an input that would have
  // reused a disk.
  const ErrorOr<std::string> zone = AvailableZoneOf(access->params);
  if (!zone.ok()) return zone.error();
  const cloud::Client& client = access->client;

  if (!input.Id.empty()) {
    const ErrorOr<std::optional<Disk>> found = queryStorageInfo(client, input.Id);
    if (!found.ok()) {
      LogError("queryStorageInfo meet error=%v", found.error());
      return found.error();
    }
    // Returned in whatever state the disk is; attachStorage looks at the state itself. An id that
    // the cloud does not list falls through to a purchase, and the new disk's id then replaces it.
    if (*found) return input.Id;
  }

  CreateDisksRequest request;
  if (!input.DiskName.empty()) request.DiskName = input.DiskName;
  request.DiskType = input.DiskType;
  const ErrorOr<std::int64_t> size = SignedDecimalCheck(input.DiskSize, "wrong DiskSize string. %v");
  if (!size.ok()) return size.error();
  // The cloud reads an unsigned number: a negative size is sent wrapped
  // around, and the cloud refuses it.
  request.DiskSize = static_cast<std::uint64_t>(*size);
  request.DiskChargeType = input.DiskChargeType;
  // The period is parsed for this charge type alone; with another one, a malformed or empty period
  // causes no error.
  if (input.DiskChargeType == "PREPAID") {
    const ErrorOr<std::uint64_t> period =
        CPrefixedUnsignedCheck(input.DiskChargePeriod, "wrong DiskChargePeriod string. %v");
    if (!period.ok()) return period.error();
    request.DiskChargePrepaid = DiskChargePrepaid{.Period = *period, .RenewFlag = "NOTIFY_AND_AUTO_RENEW"};
  }
  request.Placement = Placement{.Zone = *zone};

  CreateDisksResponse created;
  if (Error err = client.Call("CreateDisks", request, created)) {
    return Errorf("create storage in cloud meet err = %v", err);
  }
  // A call without an error can still bring no id, and front() on an empty list would be undefined
  // behaviour.
  if (created.DiskIdSet.empty()) return Error::Fail("no storage is created");
  std::string disk_id = created.DiskIdSet.front();
  LogInfo("create disk response: diskId=%v", disk_id);

  // The result carries a value and an error at once, so has_value() is true while ok() is false.
  // createStorageRecord depends on this to report the id of a disk that was bought but did not
  // become ready in time.
  if (Error err = waitLogged(client, disk_id, true, kUnattached)) return {std::move(disk_id), std::move(err)};
  return disk_id;
}

Error attachStorage(StorageInput& input) {
  LogInfo("storage input: %v", input);
  ErrorOr<CloudAccess> access = clientForInput(input);
  if (!access.ok()) return access.error();
  const cloud::Client& client = access->client;

  const ErrorOr<std::optional<Disk>> found = queryStorageInfo(client, input.Id);
  if (!found.ok()) {
    LogError("queryStorageInfo meet error=%v", found.error());
    return found.error();
  }
  if (!*found) {
    return LoggedError(Error::Fail("queryStorageInfo meet error=disk not found"));
  }
  const Disk& disk = **found;
  // Makes a repeated create succeed: a disk already on the wanted machine needs no call. A disk on
  // another machine is refused and not moved. In every other state the request goes out and the
  // cloud decides.
  if (disk.DiskState == kAttached) {
    if (disk.InstanceId == input.InstanceId) return {};
    return Errorf("disk[%v] has been bound with instacne[%v]", input.Id, disk.InstanceId);
  }

  // DeleteWithInstance asks the cloud to remove the disk together with the machine it is attached
  // to.
  const AttachDisksRequest request{.DiskIds = {input.Id}, .InstanceId = input.InstanceId, .DeleteWithInstance = true};
  cloud::RequestIdResponse attached;
  if (Error err = client.Call("AttachDisks", request, attached)) {
    LogError("attach storage[%v] meet error=%v", input.Id, err);
    return err;
  }
  // The call's answer does not show that the disk is attached yet, so success is reported only
  // once the state says so.
  return waitLogged(client, input.Id, true, kAttached);
}

Error detachStorage(StorageInput& input) {
  ErrorOr<CloudAccess> access = clientForInput(input);
  if (!access.ok()) return access.error();
  cloud::RequestIdResponse detached;
  if (Error err = access->client.Call("DetachDisks", DiskIdsRequest{.DiskIds = {input.Id}}, detached)) {
    return Errorf("detach storage(id = %v) in cloud meet error = %v", input.Id, err);
  }
  // terminateStorageRecord removes the disk right after this returns, so the wait must end with
  // the disk unattached.
  if (Error err = waitLogged(access->client, input.Id, true, kUnattached)) return err;
  LogInfo("detach storage request id = %v", detached.RequestId);
  return {};
}

Error terminateStorage(StorageInput& input) {
  ErrorOr<CloudAccess> access = clientForInput(input);
  if (!access.ok()) return access.error();
  cloud::RequestIdResponse terminated;
  if (Error err = access->client.Call("TerminateDisks", DiskIdsRequest{.DiskIds = {input.Id}}, terminated)) {
    LogError("teminate disks meet error=%v", err);
    return err;
  }
  // Presence false with an empty state: done when the cloud no longer lists the disk.
  return waitLogged(access->client, input.Id, false, "");
}

}  // namespace

cloud::Client CreateCbsClient(const std::string& region, const std::string& secret_id, const std::string& secret_key) {
  return cloud::Client(cloud::kCbs, region, secret_id, secret_key);
}

ErrorOr<std::optional<Disk>> queryStorageInfo(const cloud::Client& client, const std::string& disk_id) {
  DescribeDisksResponse answer;
  if (Error err = client.Call("DescribeDisks", DescribeDisksRequest{.DiskIds = {disk_id}}, answer)) return err;
  // Absence is a success with an empty optional, so callers must test ok() first and the optional
  // second.
  if (answer.DiskSet.empty()) return std::optional<Disk>();
  if (answer.DiskSet.size() > 1) return Errorf("describe disk[diskId=%v], the response disks more than 1", disk_id);
  return std::optional<Disk>(std::move(answer.DiskSet.front()));
}

// A non-empty wanted_state decides alone, and wanted_presence is then ignored. With 60 queries 5
// seconds apart, the wait lasts about five minutes plus the time of the calls.
Error checkDiksState(const cloud::Client& client, const std::string& disk_id, bool wanted_presence,
                     const std::string& wanted_state) {
  const cloud::PollPlan plan{
      .count = kDiskStateQueries,
      .interval = std::chrono::seconds(5),
      .timeout = wanted_state.empty()
                     ? Format("waiting disk[%v] to be %v is timeout", disk_id, wanted_presence ? "present" : "gone")
                     : Format("waiting disk[%v] to be %v is timeout", disk_id, wanted_state),
  };
  // Returning false asks for another round, while an error ends the wait. A disk not listed yet
  // counts as not ready when a state is wanted. The references captured here stay valid because
  // Poll finishes before this function returns.
  return cloud::Poll(plan, [&]() -> ErrorOr<bool> {
    const ErrorOr<std::optional<Disk>> found = queryStorageInfo(client, disk_id);
    if (!found.ok()) return found.error();
    if (!wanted_state.empty()) return found->has_value() && (*found)->DiskState == wanted_state;
    return found->has_value() == wanted_presence;
  });
}

Error createStorageRecord(StorageInput& input, StorageOutput& output) {
  if (Error err = checkCreateStorageParams(input)) return err;
  ErrorOr<std::string> disk_id = createStorage(input);
  // Must come before the error check: a failed wait still has an id to report. input.Id is set as
  // well because attachStorage reads the disk from there, which matters after a purchase.
  if (disk_id.has_value()) output.Id = input.Id = *disk_id;
  if (!disk_id.ok()) return disk_id.error();
  return attachStorage(input);
}

Error terminateStorageRecord(StorageInput& input, StorageOutput& output) {
  // Set ahead of the checks so that a refused or failed input still names its disk in the output.
  output.Id = input.Id;
  if (Error err = checkTerminateStorageParams(input)) return err;
  ErrorOr<CloudAccess> access = clientForInput(input);
  if (!access.ok()) return access.error();

  const ErrorOr<std::optional<Disk>> found = queryStorageInfo(access->client, input.Id);
  if (!found.ok()) {
    LogError("queryStorageInfo meet error=%v", found.error());
    return found.error();
  }
  // A disk already gone is a success, so terminate can be repeated.
  if (!*found) {
    LogInfo("queryStorageInfo disk[%v] is not existed", input.Id);
    return {};
  }
  // A disk in any other state goes straight to removal, without a detach call.
  if ((*found)->DiskState == kAttached) {
    if (Error err = detachStorage(input)) return err;
  }
  return terminateStorage(input);
}

std::unique_ptr<Action> NewStorageCreateAction() {
  return MakeFrameAction(createStorageRecord, "all storages = %v are created");
}

std::unique_ptr<Action> NewStorageTerminateAction() { return MakeFrameAction(terminateStorageRecord); }

std::unique_ptr<Plugin> NewStoragePlugin() {
  ActionTable table;
  table.Add("create", NewStorageCreateAction(),
            "Buys a cloud disk (or reuses the one named by id) and attaches it to a machine.");
  table.Add("terminate", NewStorageTerminateAction(),
            "Detaches a disk when it is attached and removes it; one the cloud no longer lists counts as removed.");
  return NewTablePlugin("storage plugin,action = %s not found", std::move(table));
}

}  // namespace skarvel
