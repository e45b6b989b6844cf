/*
 * Puts a new cloud disk into use on a virtual machine, and takes one out of use again, by
 * combining cloud calls with Python scripts run over SSH. Both workers check their input, join the
 * provider parameters, then build a RemoteHost that the later SSH steps share. Creation lists the
 * unformatted devices, buys and attaches the disk through the storage action, polls until a device
 * name appears that was not listed before, then formats and mounts it. Removal unmounts first and
 * terminates the disk only once that succeeded. The order matters, as the device name is found
 * only by comparing listings from before and after the purchase.
 */
#include "plugins/cbs/cbs.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "cloud/poll.h"
#include "cloud/transport.h"
#include "core/format.h"
#include "logging/logger.h"
#include "plugins/common/helpers.h"
#include "plugins/storage/storage.h"
#include "plugins/utils/password.h"
#include "plugins/vm/vm.h"
#include "ssh/ssh_client.h"

namespace skarvel {
namespace {

// Local file and its copy on the machine; the command line is the machine's
// Python 3 and the copy, then the arguments.
struct Script {
  // A relative path, so it is resolved against the working directory of this process.
  std::string_view local;
  std::string_view remote;
};
constexpr Script kListScript{"./scripts/getUnformatedDisk.py", "/tmp/getUnformatedDisk.py"};
constexpr Script kFormatScript{"./scripts/formatAndMountDisk.py", "/tmp/formatAndMountDisk.py"};
constexpr Script kUmountScript{"./scripts/umountDisk.py", "/tmp/umountDisk.py"};

// One short command that names the first of python3 and python that is
// Python 3, or prints nothing. "python" is Python 2 or missing on many
// machine images, and the scripts need Python 3. Python 2 runs the probe too,
// printing 2.
constexpr std::string_view kFindPython3 =
    "for p in python3 python; do "
    "if [ \"$($p -c 'import sys; print(sys.version_info[0])' 2>/dev/null)\" = 3 ]; then echo $p; break; fi; "
    "done";
// The same names, in the same order, as the loop in kFindPython3. A name added to the probe alone
// would be printed by the machine and then refused by findPython3.
constexpr std::string_view kPythons[] = {"python3", "python"};

// The limit of every SSH step but a command's run: 30 seconds, or what the
// test setting SKARVEL_SSH_TIMEOUT gives (read once; written and checked as
// SKARVEL_CLOUD_TIMEOUT is).
const ssh::Options& sshOptions() {
  // Initialized on the first call and kept for the life of the process, so a later change of the
  // environment variable has no effect. Initialization of a local static is thread-safe.
  static const ssh::Options options = [] {
    ssh::Options o;
    const char* text = std::getenv("SKARVEL_SSH_TIMEOUT");
    if (text == nullptr || *text == '\0') return o;
    if (const auto timeout = cloud::ParseCloudTimeout(text)) {
      o.timeout = *timeout;
    } else {
      // o.timeout was not touched on this path, so the number logged is the default that stays in
      // force.
      LogError("SKARVEL_SSH_TIMEOUT=%q is not a number of seconds above 0, SSH steps time out after %d seconds", text,
               std::chrono::duration_cast<std::chrono::seconds>(o.timeout).count());
    }
    return o;
  }();
  return options;
}

// With the 5-second interval in getNewCreateDiskVolumeName, 20 listings give an attached disk
// roughly 100 seconds to show up, plus the time the listings themselves take.
constexpr int kNewDeviceListings = 20;

// The check text is the platform's, ideographic comma and two blanks included.
constexpr std::string_view kInstanceKeysEmpty = "instanceId\u3001instanceGuid  or instanceSeed is empty";

// The first failed check decides the message. Disk type, name and charge period are not looked at
// here; buyCbsAndAttachToVm hands them on as they came.
Error checkParam(const CreateAndMountCbsDiskInput& input) {
  if (Error err = CheckLocationAndAPISecret(input, {.secret_empty = "APIsecret is empty"})) return err;
  if (input.DiskSize.empty() || input.DiskSize == "0") return Error::Fail("diskSize is empty");
  if (input.DiskChargeType.empty()) return Error::Fail("diskCharge param is empty");
  if (input.InstanceId.empty() || input.InstanceGuid.empty() || input.InstanceSeed.empty()) {
    return Error::Fail(std::string(kInstanceKeysEmpty));
  }
  if (input.InstancePassword.empty()) return Error::Fail("instancePassword is empty");
  if (input.MountDir.empty()) return Error::Fail(" mountDir is empty");
  if (IsValidValue(input.FileSystemType, {"ext3", "ext4", "xfs"})) {
    return Errorf("%s is not valid file system type", input.FileSystemType);
  }
  return {};
}

// Id is what terminateDisk needs, VolumeName and MountDir are what the unmount script gets. All
// are demanded up front, so that a record lacking the id fails before its disk is unmounted.
Error checkUmountDiskParam(const UmountCbsDiskInput& input) {
  if (Error err = CheckLocationAndAPISecret(input, {.secret_empty = "API_secret is empty"})) return err;
  if (input.Id.empty()) return Error::Fail("id is empty");
  if (input.InstanceId.empty() || input.InstanceGuid.empty() || input.InstanceSeed.empty()) {
    return Error::Fail(std::string(kInstanceKeysEmpty));
  }
  if (input.InstancePassword.empty()) return Error::Fail("instancePassword is empty");
  if (input.MountDir.empty() || input.VolumeName.empty()) return Error::Fail("mountDir or volume name is empty");
  return {};
}

// The machine's first private address. A machine without one cannot be
// reached, which fails the record plainly.
ErrorOr<std::string> getInstancePrivateIp(const std::string& provider_params, const std::string& instance_id) {
  // Uses provider_params as given, so the workers must have run OverrideJoinProviderParams on the
  // input first.
  const ErrorOr<std::vector<cloud::cvm::Instance>> instances =
      QueryCvmInstance(provider_params, "instanceId", {instance_id});
  if (!instances.ok()) return instances.error();
  if (instances->size() != 1) return Errorf("queryCvmInstance get %d items", instances->size());
  const cloud::cvm::Instance& instance = instances->front();
  // The size is tested before front(), which is undefined on an empty vector. A first address that
  // is present but blank counts as none, even if further addresses follow.
  if (instance.PrivateIpAddresses.empty() || instance.PrivateIpAddresses.front().empty()) {
    return Errorf("instance[%s] has no private ip address", instance_id);
  }
  return instance.PrivateIpAddresses.front();
}

// Opens a new connection on each call and hands its ownership to the caller. One script run
// therefore connects twice, once to copy the file and once to run the command.
ErrorOr<std::unique_ptr<ssh::Connection>> createSshClient(const RemoteHost& host) {
  return ssh::Connection::Open(host.address, host.password, sshOptions());
}

ErrorOr<std::string> readLocalFile(std::string_view path) {
  std::ifstream in{std::string(path), std::ios::binary};
  if (!in) return Errorf("open %s: %s", path, std::strerror(errno));
  std::ostringstream content;
  content << in.rdbuf();
  // Tests bad() rather than fail(): inserting an empty file's buffer sets failbit on content
  // because no character was written, yet an empty file is not a read error and returns "".
  if (in.bad() || content.bad()) return Errorf("read %s: failed", path);
  return content.str();
}

Error copyFileToRemoteHost(const RemoteHost& host, std::string_view local, std::string_view remote) {
  ErrorOr<std::unique_ptr<ssh::Connection>> connection = createSshClient(host);
  if (!connection.ok()) return connection.error();
  const ErrorOr<std::string> content = readLocalFile(local);
  if (!content.ok()) return content.error();
  return (*connection)->WriteFile(std::string(remote), *content);
}

// Returns standard output only. On failure both streams go to the log, since the caller gets just
// the error; on success standard error is dropped.
ErrorOr<std::string> runRemoteHostScript(const RemoteHost& host, const std::string& command) {
  ErrorOr<std::unique_ptr<ssh::Connection>> connection = createSshClient(host);
  if (!connection.ok()) return connection.error();
  ssh::CommandOutput output;
  if (Error err = (*connection)->Run(command, output)) {
    LogError("runRemoteHostScript stdout=%v,stderr=%v\n", output.out, output.err);
    return err;
  }
  return std::move(output.out);
}

// Copies the script, then runs its command line with each argument value
// quoted as one word for the machine's shell.
ErrorOr<std::string> runScript(const RemoteHost& host, const Script& script,
                               const std::vector<std::pair<std::string_view, std::string>>& arguments) {
  // These two words go in unquoted: the path is a constant above and host.python is one of
  // kPythons. host.python must be set by now, or the line would start with a blank. A mount gives
  // "python3 /tmp/formatAndMountDisk.py" followed by -d, -f and -m, each with its quoted value.
  std::string command = Format("%s %s", host.python, script.remote);
  for (const auto& [flag, value] : arguments) {
    ErrorOr<std::string> word = ssh::ShellQuote(value);
    // The whole line is built before the copy, so a value that cannot be quoted fails with the
    // machine untouched.
    if (!word.ok()) return word.error();
    command += Format(" %s %s", flag, *word);
  }
  if (Error err = copyFileToRemoteHost(host, script.local, script.remote)) return err;
  return runRemoteHostScript(host, command);
}

Error formatAndMountDisk(const RemoteHost& host, const std::string& device, const std::string& fs_type,
                         const std::string& mount_dir) {
  ErrorOr<std::string> run = runScript(host, kFormatScript, {{"-d", device}, {"-f", fs_type}, {"-m", mount_dir}});
  return run.ok() ? Error() : run.error();
}

Error umountDisk(const RemoteHost& host, const std::string& device, const std::string& mount_dir) {
  ErrorOr<std::string> run = runScript(host, kUmountScript, {{"-d", device}, {"-m", mount_dir}});
  return run.ok() ? Error() : run.error();
}

// Runs the storage plugin's create action in this process on a document of one row, so exactly one
// output row is expected back.
ErrorOr<std::string> buyCbsAndAttachToVm(const CreateAndMountCbsDiskInput& input) {
  StorageInput disk;
  disk.Guid = input.Guid;
  disk.ProviderParams = input.ProviderParams;
  disk.DiskType = input.DiskType;
  disk.DiskSize = input.DiskSize;
  disk.DiskName = input.DiskName;
  disk.DiskChargeType = input.DiskChargeType;
  disk.DiskChargePeriod = input.DiskChargePeriod;
  disk.InstanceId = input.InstanceId;
  disk.Location = input.Location;
  disk.APISecret = input.APISecret;
  if (!input.Id.empty()) disk.Id = input.Id;

  const ActionResult result = NewStorageCreateAction()->Do(RecordDocument<StorageInputs>(StorageInputs{{disk}}));
  // Null when the result holds no document or one of another type; rows is then 0 and no output is
  // read.
  const auto* outputs = dynamic_cast<const RecordDocument<StorageOutputs>*>(result.document.get());
  const size_t rows = outputs ? outputs->value.outputs.size() : 0;
  // A disk bought before a later failure is still the record's, so that the
  // platform can remove it.
  std::string disk_id = rows == 1 ? outputs->value.outputs.front().Id : std::string();
  // Carries the id and the error together, so a caller has to look at the value before it gives up
  // on the error. The id is empty when there was not exactly one row.
  if (result.err) return {std::move(disk_id), result.err};
  if (rows != 1) return Errorf("storage outputs have %d entries", rows);
  return disk_id;
}

// Fills only what names the disk and the account; the other StorageInput fields keep their
// defaults.
Error terminateDisk(const std::string& provider_params, const std::string& disk_id, const std::string& guid) {
  StorageInput disk;
  disk.Guid = guid;
  disk.ProviderParams = provider_params;
  disk.Id = disk_id;
  return NewStorageTerminateAction()->Do(RecordDocument<StorageInputs>(StorageInputs{{disk}})).err;
}

// The machine, reached and ready for the scripts: its address, root's
// password, and its Python 3, found before anything is bought or changed.
template <class Input>
ErrorOr<RemoteHost> remoteHostOf(const Input& input) {
  // A template because the create and unmount inputs are separate types that share the field names
  // used here. The cheaper failures come first: no SSH connection is opened until the address is
  // known and the password decrypted.
  ErrorOr<std::string> address = getInstancePrivateIp(input.ProviderParams, input.InstanceId);
  if (!address.ok()) return address.error();
  auto [password, err] = AesDePassword(input.InstanceGuid, input.InstanceSeed, input.InstancePassword);
  if (err) {
    LogError("AesDePassword meet error(%v)", err);
    return err;
  }
  // python starts empty, which the probe allows: findPython3 sends a plain shell command and does
  // not go through runScript.
  RemoteHost host{.address = std::move(*address), .password = std::move(password), .python = {}};
  ErrorOr<std::string> python = findPython3(host);
  if (!python.ok()) return python.error();
  host.python = std::move(*python);
  return host;
}

}  // namespace

ErrorOr<std::string> findPython3(const RemoteHost& host) {
  ErrorOr<std::string> out = runRemoteHostScript(host, std::string(kFindPython3));
  if (!out.ok()) return out.error();
  // Only a name the probe may print, one line, reaches a command line.
  for (const std::string_view python : kPythons) {
    // The match is exact, including the newline that echo adds: "python3\n" is accepted, while
    // empty output, extra lines or a login banner are not.
    if (*out == Format("%s\n", python)) return std::string(python);
  }
  return Errorf("machine %s has no Python 3, which the disk scripts need: neither python3 nor python is Python 3",
                host.address);
}

// The list script takes no arguments and prints JSON; output that does not decode is an error, not
// an empty list.
ErrorOr<std::vector<std::string>> getUnformatDisks(const RemoteHost& host) {
  ErrorOr<std::string> out = runScript(host, kListScript, {});
  if (!out.ok()) return out.error();
  UnformatedDisks disks;
  if (Error err = json::Decode(*out, disks)) return err;
  return std::move(disks.Volumes);
}

ErrorOr<std::string> getNewCreateDiskVolumeName(const RemoteHost& host, const std::vector<std::string>& earlier) {
  const cloud::PollPlan plan{.count = kNewDeviceListings,
                             .interval = std::chrono::seconds(5),
                             .sleep_after_last = true,
                             .timeout = "getNewCreateDiskVolumeName timeout"};
  std::string found;
  // Every listing is searched for a new name, so one device vanishing while
  // the new one appears (a list of the same length) cannot hide it.
  const Error err = cloud::Poll(plan, cloud::StepProbe([&]() -> ErrorOr<cloud::Probed> {
    ErrorOr<std::vector<std::string>> now = getUnformatDisks(host);
    if (!now.ok()) return now.error();
    for (const std::string& name : *now) {
      if (std::find(earlier.begin(), earlier.end(), name) == earlier.end()) {
        found = name;
        return cloud::Probed::kDone;
      }
    }
    // Reached when every listed name was known before. With earlier {vdb, vdc}, an unchanged list
    // means the disk has not shown up yet, while {vdb} alone means the devices are just changing,
    // so the next listing is asked for at once. A list {vdb, vdd} never gets here: vdd was found
    // above.
    return now->size() == earlier.size() ? cloud::Probed::kNotYet : cloud::Probed::kAgainAtOnce;
  }));
  if (err) return err;
  return found;
}

Error createAndMountCbsDisk(CreateAndMountCbsDiskInput& input, CreateAndMountCbsDiskOutput& output) {
  if (Error err = checkParam(input)) return err;
  OverrideJoinProviderParams(input);
  ErrorOr<RemoteHost> host = remoteHostOf(input);
  if (!host.ok()) return host.error();

  // Has to come before the purchase. Taken afterwards, the list could already hold the new device,
  // which would then never count as new, and the poll would run into its timeout.
  ErrorOr<std::vector<std::string>> before = getUnformatDisks(*host);
  if (!before.ok()) return before.error();

  ErrorOr<std::string> disk_id = buyCbsAndAttachToVm(input);
  // Stored before the error is examined, because a failed purchase may still carry the id of a
  // disk that exists. From here on each failure leaves DiskId in the output, and VolumeName too
  // once it is known.
  if (disk_id.has_value()) output.DiskId = *disk_id;
  if (!disk_id.ok()) return disk_id.error();

  ErrorOr<std::string> volume = getNewCreateDiskVolumeName(*host, *before);
  if (!volume.ok()) return volume.error();
  output.VolumeName = *volume;

  if (Error err = formatAndMountDisk(*host, *volume, input.FileSystemType, input.MountDir)) {
    LogError("formatAndMountDisk meet err=%v", err);
    return err;
  }
  return {};
}

Error umountAndTerminateCbsDisk(UmountCbsDiskInput& input, UmountCbsDiskOutput&) {
  if (Error err = checkUmountDiskParam(input)) return err;
  OverrideJoinProviderParams(input);
  ErrorOr<RemoteHost> host = remoteHostOf(input);
  if (!host.ok()) return host.error();
  // A failed unmount ends the record here, so the disk is not terminated while it may still be
  // mounted.
  if (Error err = umountDisk(*host, input.VolumeName, input.MountDir)) return err;
  return terminateDisk(input.ProviderParams, input.Id, input.Guid);
}

std::unique_ptr<Plugin> NewCbsPlugin() {
  ActionTable table;
  table.Add("create-mount", MakeFrameAction(createAndMountCbsDisk),
            "Buys and attaches a disk, then formats and mounts it on the machine over SSH (host key from "
            "conf/known_hosts).");
  table.Add("umount-terminate", MakeFrameAction(umountAndTerminateCbsDisk),
            "Unmounts the disk on the machine over SSH, then detaches and removes it.");
  // The same text as the load-balancer plugin's: the platform knows it so.
  return NewTablePlugin("clb plugin,action = %s not found", std::move(table));
}

}  // namespace skarvel
