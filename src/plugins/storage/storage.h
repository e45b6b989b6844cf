// The "storage" plugin: cloud block disks of the cbs service. "create" buys a
// disk (or reuses one named by id) and attaches it to a machine; "terminate"
// detaches a disk when it is attached and removes it (a disk the cloud no
// longer lists counts as removed). The "cbs" plugin runs these two actions
// directly, one record at a time, around its work on the machine.
//
// Stateless: the action table is filled once at start-up and only read
// afterwards; every step builds its own client. The waits sleep the request's
// own thread through the cloud layer's one wait seam.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "cloud/api/cbs_disk.h"
#include "cloud/client.h"
#include "core/error.h"
#include "core/error_or.h"
#include "plugins/common/frame.h"
#include "pipeline/pipeline.h"

namespace skarvel {

// The input of both actions. Every key but "location" and "api_secret" is
// left out when empty.
struct StorageInput {
  CallBackParameter CallBack;
  std::string Guid;
  std::string ProviderParams;
  std::string DiskType;
  std::string DiskSize;  // decimal
  std::string DiskName;
  std::string Id;  // create: a disk to reuse; terminate: the disk
  std::string DiskChargeType;
  std::string DiskChargePeriod;  // for "PREPAID"
  std::string InstanceId;
  std::string Location;
  std::string APISecret;
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&StorageInput::CallBack),
                      json::Field("guid", &StorageInput::Guid),
                      json::Field("provider_params", &StorageInput::ProviderParams),
                      json::Field("disk_type", &StorageInput::DiskType),
                      json::Field("disk_size", &StorageInput::DiskSize),
                      json::Field("disk_name", &StorageInput::DiskName),
                      json::Field("id", &StorageInput::Id),
                      json::Field("disk_charge_type", &StorageInput::DiskChargeType),
                      json::Field("disk_charge_period", &StorageInput::DiskChargePeriod),
                      json::Field("instance_id", &StorageInput::InstanceId),
                      json::Field("location", &StorageInput::Location, json::kAlways),
                      json::Field("api_secret", &StorageInput::APISecret, json::kAlways)};
  }
};

// "id": create: the disk once bought or found, kept when a later step fails;
// terminate: the input's. No step fills "request_id".
struct StorageOutput {
  CallBackParameter CallBack;
  Result Res;
  std::string Guid;
  std::string Id;
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&StorageOutput::CallBack), json::Embed(&StorageOutput::Res),
                      json::Field("guid", &StorageOutput::Guid), json::Field("id", &StorageOutput::Id),
                      json::Field("request_id", &StorageOutput::RequestId)};
  }
};

using StorageInputs = Inputs<StorageInput>;
using StorageOutputs = Outputs<StorageOutput>;

// A client of the cbs API for the region and credential. Makes no call and
// does not fail.
cloud::Client CreateCbsClient(const std::string& region, const std::string& secret_id, const std::string& secret_key);

std::unique_ptr<Plugin> NewStoragePlugin();

// The two actions on their own, for the plugins that run them directly on a
// StorageInputs document.
std::unique_ptr<Action> NewStorageCreateAction();
std::unique_ptr<Action> NewStorageTerminateAction();

// One DescribeDisks for the id: the disk, absent (an empty answer; there is
// no not-found convention here) or the cloud's error; more than one disk is
// an error.
ErrorOr<std::optional<cloud::cbs::Disk>> queryStorageInfo(const cloud::Client& client, const std::string& disk_id);

// Polls the disk every 5 seconds, the first query at once, at most
// kDiskStateQueries times. With a wanted state: done when the disk is listed
// in exactly that state; without one: done when the disk's presence is the
// wanted one. A query error ends the wait with it.
inline constexpr int kDiskStateQueries = 60;
Error checkDiksState(const cloud::Client& client, const std::string& disk_id, bool wanted_presence,
                     const std::string& wanted_state);

// The workers, one input each (exposed for tests).
Error createStorageRecord(StorageInput& input, StorageOutput& output);
Error terminateStorageRecord(StorageInput& input, StorageOutput& output);

}  // namespace skarvel
