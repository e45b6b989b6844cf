// The "cbs" plugin: a ready-to-use disk for a virtual machine. "create-mount"
// buys (or reuses) a disk and attaches it through the "storage" plugin's
// create action, finds the new block device on the machine, and formats and
// mounts it there; "umount-terminate" unmounts the device on the machine and
// removes the disk through the "storage" plugin's terminate action.
//
// The work on the machine is done over SSH as root, with password login on
// port 22 of the machine's private address and the machine's host key
// checked against ./conf/known_hosts (see ssh/ssh_client.h), by three scripts
// kept under ./scripts/ of the working directory: before each use a script is
// copied over SFTP to /tmp/ on the machine and run there with the machine's
// Python 3 (python3, else python when it is Python 3), which is looked for
// before anything is bought or unmounted. Every SSH step ends at a limit
// (ssh/ssh_client.h); the test setting SKARVEL_SSH_TIMEOUT shortens the 30
// seconds of each step but a command's run. The
// machine's root password is deciphered into memory only; it never reaches a
// log line or an error text.
//
// Stateless: every SSH connection belongs to one step of one record and is
// closed when the step ends. The new-device wait sleeps the request's own
// thread through the cloud layer's one wait seam.
#pragma once

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core/error.h"
#include "core/error_or.h"
#include "plugins/common/frame.h"
#include "pipeline/pipeline.h"

namespace skarvel {

struct CreateAndMountCbsDiskInput {
  CallBackParameter CallBack;
  std::string Guid;
  std::string ProviderParams;
  std::string DiskType;
  std::string DiskSize;
  std::string DiskName;
  std::string Id;  // a disk to reuse
  std::string DiskChargeType;
  std::string DiskChargePeriod;
  std::string Location;
  std::string APISecret;
  std::string InstanceId;
  std::string InstanceGuid;      // keys the password cipher
  std::string InstanceSeed;      // keys the password cipher
  std::string InstancePassword;  // root's: password cipher text or plain
  std::string FileSystemType;    // "ext3", "ext4" or "xfs"
  std::string MountDir;
  static constexpr auto Fields() {
    using I = CreateAndMountCbsDiskInput;
    return std::tuple{json::Embed(&I::CallBack),
                      json::Field("guid", &I::Guid),
                      json::Field("provider_params", &I::ProviderParams),
                      json::Field("disk_type", &I::DiskType),
                      json::Field("disk_size", &I::DiskSize),
                      json::Field("disk_name", &I::DiskName),
                      json::Field("id", &I::Id),
                      json::Field("disk_charge_type", &I::DiskChargeType),
                      json::Field("disk_charge_period", &I::DiskChargePeriod),
                      json::Field("location", &I::Location),
                      json::Field("api_secret", &I::APISecret),
                      json::Field("instance_id", &I::InstanceId),
                      json::Field("instance_guid", &I::InstanceGuid),
                      json::Field("seed", &I::InstanceSeed),
                      json::Field("password", &I::InstancePassword),
                      json::Field("file_system_type", &I::FileSystemType),
                      json::Field("mount_dir", &I::MountDir)};
  }
};

// "disk_id" is set as soon as the disk is bought or found, "volume_name" as
// soon as its device is found; both stay when a later step fails.
struct CreateAndMountCbsDiskOutput {
  CallBackParameter CallBack;
  Result Res;
  std::string Guid;
  std::string VolumeName;
  std::string DiskId;
  static constexpr auto Fields() {
    using O = CreateAndMountCbsDiskOutput;
    return std::tuple{json::Embed(&O::CallBack), json::Embed(&O::Res), json::Field("guid", &O::Guid),
                      json::Field("volume_name", &O::VolumeName), json::Field("disk_id", &O::DiskId)};
  }
};

struct UmountCbsDiskInput {
  CallBackParameter CallBack;
  std::string Guid;
  std::string ProviderParams;
  std::string Id;          // the disk
  std::string VolumeName;  // its device on the machine
  std::string MountDir;
  std::string Location;
  std::string APISecret;
  std::string InstanceId;
  std::string InstanceGuid;
  std::string InstanceSeed;
  std::string InstancePassword;
  static constexpr auto Fields() {
    using I = UmountCbsDiskInput;
    return std::tuple{json::Embed(&I::CallBack),
                      json::Field("guid", &I::Guid),
                      json::Field("provider_params", &I::ProviderParams),
                      json::Field("id", &I::Id),
                      json::Field("volume_name", &I::VolumeName),
                      json::Field("mount_dir", &I::MountDir),
                      json::Field("location", &I::Location),
                      json::Field("api_secret", &I::APISecret),
                      json::Field("instance_id", &I::InstanceId),
                      json::Field("instance_guid", &I::InstanceGuid),
                      json::Field("seed", &I::InstanceSeed),
                      json::Field("password", &I::InstancePassword)};
  }
};

struct UmountCbsDiskOutput {
  CallBackParameter CallBack;
  Result Res;
  std::string Guid;
  static constexpr auto Fields() {
    using O = UmountCbsDiskOutput;
    return std::tuple{json::Embed(&O::CallBack), json::Embed(&O::Res), json::Field("guid", &O::Guid)};
  }
};

// What the listing script prints ("unformatedDisks" is the key it writes).
struct UnformatedDisks {
  std::vector<std::string> Volumes;
  static constexpr auto Fields() { return std::tuple{json::Field("unformatedDisks", &UnformatedDisks::Volumes)}; }
};

std::unique_ptr<Plugin> NewCbsPlugin();

// A machine reached over SSH: its address, root's password in plain text
// (held in memory only), and the command of its Python 3.
struct RemoteHost {
  std::string address;
  std::string password;
  std::string python;  // "python3" or "python": what runs the scripts
};

// The machine's Python 3: "python3", else "python" when that is Python 3,
// found by one short command; none fails with a message that says so.
ErrorOr<std::string> findPython3(const RemoteHost& host);

// The device names that the listing script finds, copied and run anew.
ErrorOr<std::vector<std::string>> getUnformatDisks(const RemoteHost& host);

// Lists the machine's unformatted devices until one that is not in earlier
// shows up: at most 20 listings; 5 seconds of sleep after a listing of as
// many names as earlier; none after one that differs without a new name;
// then "getNewCreateDiskVolumeName timeout".
ErrorOr<std::string> getNewCreateDiskVolumeName(const RemoteHost& host, const std::vector<std::string>& earlier);

// The workers, one input each (exposed for tests).
Error createAndMountCbsDisk(CreateAndMountCbsDiskInput& input, CreateAndMountCbsDiskOutput& output);
Error umountAndTerminateCbsDisk(UmountCbsDiskInput& input, UmountCbsDiskOutput& output);

}  // namespace skarvel
