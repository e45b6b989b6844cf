// The "cbs" plugin through the real binary, end to end: the cloud stand-in
// for cvm and cbs, whose AttachDisks makes a real loop device appear on a
// private OpenSSH server standing in for the machine (support/ssh_machine.h),
// so that the service's own scripts really list, format, mount and unmount
// it. What is checked is the machine's state: its mounts and its fstab.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>

#include "plugins/utils/password.h"
#include "support/cloud_stand_in.h"
#include "support/service_process.h"
#include "support/ssh_machine.h"

namespace skarvel::testing {
namespace {

constexpr const char* kGuid = "g-vm";
constexpr const char* kSeed = "seed-vm";
class CbsBlackBoxTest : public SshMachineTest {
 protected:
  void SetUp() override {
    SshMachineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ServiceProcess::Options options;
    options.env = cloud_.Env();
    if (const std::string timeout = SshTimeout(); !timeout.empty()) options.env["SKARVEL_SSH_TIMEOUT"] = timeout;
    options.files["conf/known_hosts"] = machine_->KnownHostsLine();
    for (const char* script : {"getUnformatedDisk.py", "formatAndMountDisk.py", "umountDisk.py"}) {
      options.files[std::string("scripts/") + script] = ReadFile(std::filesystem::path(SKARVEL_SCRIPTS_DIR) / script);
    }
    service_ = std::make_unique<ServiceProcess>(options);
    ScriptCloud();
  }

  // The service's limit of each SSH step, when not the production one.
  virtual std::string SshTimeout() const { return ""; }

  // The cloud as the disk sees it: CreateDisks buys disk-1; AttachDisks
  // makes its device appear on the machine; DetachDisks takes it away;
  // TerminateDisks removes it. DescribeDisks answers the current state.
  void ScriptCloud() {
    cloud_.SetDefault("cvm", "DescribeInstances",
                      CloudAnswer::Ok({{"TotalCount", 1},
                                       {"InstanceSet", {{{"InstanceId", "ins-1"},
                                                         {"PrivateIpAddresses", {machine_->address()}}}}}}));
    cloud_.SetDefault("cbs", "CreateDisks", CloudAnswer::Ok({{"DiskIdSet", {"disk-1"}}}));
    SetDisk("UNATTACHED");
    cloud_.OnCall("cbs", "CreateDisks", [this](const CloudCall&) { SetDisk("UNATTACHED"); });
    cloud_.OnCall("cbs", "AttachDisks", [this](const CloudCall&) {
      std::lock_guard lock(mu_);
      device_ = machine_->AttachDisk();
      SetDisk("ATTACHED");
    });
    cloud_.OnCall("cbs", "DetachDisks", [this](const CloudCall&) {
      std::lock_guard lock(mu_);
      machine_->DetachDisk(device_);
      SetDisk("UNATTACHED");
    });
    cloud_.OnCall("cbs", "TerminateDisks", [this](const CloudCall&) { SetDisk(""); });
    for (const char* action : {"AttachDisks", "DetachDisks", "TerminateDisks"}) {
      cloud_.SetDefault("cbs", action, CloudAnswer::Ok());
    }
  }
  void SetDisk(const std::string& state) {
    OJson disks = OJson::array();
    if (!state.empty()) {
      disks.push_back({{"DiskId", "disk-1"}, {"DiskState", state}, {"InstanceId", state == "ATTACHED" ? "ins-1" : ""}});
    }
    cloud_.SetDefault("cbs", "DescribeDisks", CloudAnswer::Ok({{"TotalCount", disks.size()}, {"DiskSet", disks}}));
  }

  static OJson CreateInput(const OJson& fields) {
    OJson input = {{"callbackParameter", "cb"},
                   {"guid", "g-disk"},
                   {"provider_params", CloudStandIn::ProviderParams() + ";AvailableZone=ap-guangzhou-3"},
                   {"disk_type", "CLOUD_PREMIUM"},
                   {"disk_size", "10"},
                   {"disk_charge_type", "POSTPAID_BY_HOUR"},
                   {"instance_id", "ins-1"},
                   {"instance_guid", kGuid},
                   {"seed", kSeed},
                   {"password", AesEnPassword(kGuid, kSeed, kRootPassword, "").first},
                   {"file_system_type", "ext4"},
                   {"mount_dir", "/mnt/data"}};
    if (!fields.is_null()) input.update(fields);  // {} reads as null
    return input;
  }
  static OJson UmountInput(const OJson& fields) {
    OJson input = {{"callbackParameter", "cb"},
                   {"guid", "g-disk"},
                   {"provider_params", CloudStandIn::ProviderParams()},
                   {"id", "disk-1"},
                   {"instance_id", "ins-1"},
                   {"instance_guid", kGuid},
                   {"seed", kSeed},
                   {"password", kRootPassword},
                   {"mount_dir", "/mnt/data"}};
    if (!fields.is_null()) input.update(fields);
    return input;
  }

  OJson RunOne(const std::string& action, const OJson& input) const {
    OJson doc = {{"inputs", {input}}};
    const HttpReply reply = service_->Call("cbs", action, doc.dump());
    EXPECT_EQ(reply.status, 200);
    const OJson envelope = OJson::parse(reply.body, nullptr, false);
    if (!envelope.is_object() || !envelope["results"].is_object() || envelope["results"]["outputs"].size() != 1) {
      ADD_FAILURE() << reply.body;
      return OJson::object();
    }
    return envelope["results"]["outputs"][0];
  }
  size_t CallsOf(const std::string& action) const { return cloud_.CallsOf("cbs", action).size(); }
  std::string Device() {
    std::lock_guard lock(mu_);
    return device_;
  }
  void ExpectNoSecretLogged() const {
    const std::string log = service_->ReadLog();
    for (const std::string& secret : {std::string(kRootPassword), std::string(CloudStandIn::kSecretKey)}) {
      EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
  }

  CloudStandIn cloud_;
  std::unique_ptr<ServiceProcess> service_;
  std::mutex mu_;
  std::string device_;
};

// A mount directory with blanks and shell characters reaches the scripts as
// one word: the disk is mounted on exactly that directory, which survives a
// reboot through fstab, and no command in it ran.
TEST_F(CbsBlackBoxTest, CreateMountsTheNewDiskAndUmountTerminateRemovesIt) {
  const std::string dir = "/mnt/data dir/$(touch /tmp/injected);`touch /tmp/injected2`'x";
  const OJson created = RunOne("create-mount", CreateInput({{"mount_dir", dir}}));
  ASSERT_EQ(created.value("errorMessage", "?"), "") << service_->ReadLog();
  const std::string device = Device();
  ASSERT_FALSE(device.empty());
  EXPECT_EQ(created.dump(), R"({"callbackParameter":"cb","errorCode":"0","errorMessage":"","guid":"g-disk",)"
                            R"("volume_name":")" + device + R"(","disk_id":"disk-1"})");
  EXPECT_EQ(machine_->MountPointOf(device), dir);
  EXPECT_NE(machine_->Fstab().find(" /mnt/data\\040dir/$(touch\\040/tmp/injected);`touch\\040/tmp/injected2`'x ext4 "
                                   "defaults,nofail 0 2\n"),
            std::string::npos)
      << machine_->Fstab();
  EXPECT_NE(machine_->Fstab().find("UUID="), std::string::npos);
  EXPECT_FALSE(machine_->ExistsInside("/tmp/injected"));
  EXPECT_FALSE(machine_->ExistsInside("/tmp/injected2"));
  EXPECT_EQ(CallsOf("CreateDisks"), 1u);
  EXPECT_EQ(CallsOf("AttachDisks"), 1u);

  // Without a guid the disk plugin refuses the removal once the disk is
  // unmounted; the disk stays. A second run finds it unmounted already.
  const OJson refused =
      RunOne("umount-terminate", UmountInput({{"guid", ""}, {"volume_name", device}, {"mount_dir", dir}}));
  EXPECT_EQ(refused.value("errorMessage", "?"), "Guid is empty");
  EXPECT_EQ(machine_->MountPointOf(device), "");
  EXPECT_EQ(CallsOf("DetachDisks") + CallsOf("TerminateDisks"), 0u);
  EXPECT_EQ(machine_->Disks(), std::vector<std::string>{device});

  const OJson removed = RunOne("umount-terminate", UmountInput({{"volume_name", device}, {"mount_dir", dir}}));
  EXPECT_EQ(removed.dump(), R"({"callbackParameter":"cb","errorCode":"0","errorMessage":"","guid":"g-disk"})");
  EXPECT_EQ(machine_->MountPointOf(device), "");
  EXPECT_EQ(machine_->Fstab(), "# the machine's fstab\n");
  EXPECT_EQ(CallsOf("DetachDisks"), 1u);
  EXPECT_EQ(CallsOf("TerminateDisks"), 1u);
  EXPECT_TRUE(machine_->Disks().empty());
  ExpectNoSecretLogged();
}

// Each fails at the login, before any disk is bought: nothing is listed,
// nothing bought, no disk_id.
TEST_F(CbsBlackBoxTest, LoginFailuresComeBeforeAnyDiskIsBought) {
  const std::string target = machine_->address() + ":22";
  struct Case {
    std::string name;
    std::string known_hosts;
    std::string password;
    std::string error;
  } cases[] = {
      {"wrong password", machine_->KnownHostsLine(), "wrong-password",
       "ssh: unable to authenticate root@" + target + " with its password"},
      {"unknown host key", "", kRootPassword,
       "ssh: host key of " + target + " is unknown: it is not in ./conf/known_hosts"},
      {"changed host key", machine_->OtherKnownHostsLine(), kRootPassword,
       "ssh: host key of " + target + " has changed: it does not match ./conf/known_hosts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(service_->dir() / "conf" / "known_hosts", c.known_hosts);
    const OJson out = RunOne("create-mount", CreateInput({{"password", c.password}}));
    EXPECT_EQ(out["errorCode"], "1");
    EXPECT_EQ(out.value("errorMessage", "?"), c.error);
    EXPECT_FALSE(out.contains("disk_id"));
    EXPECT_EQ(CallsOf("CreateDisks"), 0u);
    EXPECT_EQ(CallsOf("DescribeDisks"), 0u);
  }
  EXPECT_FALSE(machine_->ExistsInside("/tmp/getUnformatedDisk.py"));
  ExpectNoSecretLogged();
}

// A device name with blanks and shell characters reaches the unmount script
// as one word: the script names it exactly and refuses it, nothing in it
// runs, and the disk is not removed.
TEST_F(CbsBlackBoxTest, UmountOfAnUnknownDeviceFailsAndKeepsTheDisk) {
  const std::string device = "/dev/none; touch /tmp/injected #";
  const OJson out = RunOne("umount-terminate", UmountInput({{"volume_name", device}}));
  EXPECT_EQ(out.value("errorMessage", "?"), "Process exited with status 1");
  EXPECT_FALSE(machine_->ExistsInside("/tmp/injected"));
  EXPECT_EQ(CallsOf("DetachDisks") + CallsOf("TerminateDisks") + CallsOf("DescribeDisks"), 0u);
  EXPECT_NE(service_->ReadLog().find("no such block device '/dev/none; touch /tmp/injected #'"), std::string::npos)
      << service_->ReadLog();
}

// The disk is about to be detached and removed: a device mounted anywhere
// but at the directory named is left alone and the record fails, the
// script saying where it is mounted; a symbolic link to its mount point
// names the mount point.
TEST_F(CbsBlackBoxTest, UmountLooksWhereverTheDeviceIsMounted) {
  const OJson created = RunOne("create-mount", CreateInput({{"mount_dir", "/tmp/data"}}));
  ASSERT_EQ(created.value("errorMessage", "?"), "") << service_->ReadLog();
  const std::string device = Device();
  ASSERT_EQ(machine_->Inside("mkdir /tmp/other /tmp/bind && mount --bind /tmp/data /tmp/bind && "
                             "ln -s /tmp/data /tmp/link")
                .status,
            0);
  struct Case {
    std::string mount_dir;
    std::string logged;  // what the script says on standard error
  } refused[] = {
      {"/tmp/other", "'" + device + "' is mounted elsewhere than '/tmp/other': at '/tmp/bind', '/tmp/data'; "
                                    "nothing was unmounted"},
      {"/tmp/data", "'" + device + "' is mounted elsewhere than '/tmp/data': at '/tmp/bind'; nothing was unmounted"},
      {"/tmp/link", "'" + device + "' is mounted elsewhere than '/tmp/data': at '/tmp/bind'; nothing was unmounted"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.mount_dir);
    const OJson out = RunOne("umount-terminate", UmountInput({{"volume_name", device}, {"mount_dir", c.mount_dir}}));
    EXPECT_EQ(out.value("errorMessage", "?"), "Process exited with status 1");
    EXPECT_NE(service_->ReadLog().find("umountDisk: " + c.logged), std::string::npos) << service_->ReadLog();
    EXPECT_EQ(machine_->MountPointOf(device), "/tmp/data");
    EXPECT_NE(machine_->Fstab().find(" /tmp/data ext4 "), std::string::npos);
  }
  EXPECT_EQ(CallsOf("DetachDisks") + CallsOf("TerminateDisks"), 0u);

  // Only the mount at the directory left, named through the link.
  ASSERT_EQ(machine_->Inside("umount /tmp/bind").status, 0);
  const OJson removed = RunOne("umount-terminate", UmountInput({{"volume_name", device}, {"mount_dir", "/tmp/link"}}));
  EXPECT_EQ(removed.value("errorMessage", "?"), "");
  EXPECT_EQ(machine_->MountPointOf(device), "");
  EXPECT_EQ(machine_->Fstab(), "# the machine's fstab\n");
  EXPECT_EQ(CallsOf("TerminateDisks"), 1u);
}

// The disk named by id is already attached: no new device shows up, and
// after 20 listings the record fails, still naming the disk.
TEST_F(CbsBlackBoxTest, ReusedAttachedDiskTimesOutTheNewDeviceWait) {
  SetDisk("ATTACHED");
  const OJson out = RunOne("create-mount", CreateInput({{"id", "disk-1"}}));
  EXPECT_EQ(out.value("errorMessage", "?"), "getNewCreateDiskVolumeName timeout");
  EXPECT_EQ(out.value("disk_id", ""), "disk-1");
  EXPECT_FALSE(out.contains("volume_name"));
  EXPECT_EQ(CallsOf("CreateDisks") + CallsOf("AttachDisks"), 0u);
  // The search for Python 3, then the first listing and the 20 of the
  // wait, each copied and run anew on a connection of its own.
  const std::string log = machine_->ServerLog();
  size_t logins = 0;
  for (size_t at = log.find("Accepted password for root"); at != std::string::npos;
       at = log.find("Accepted password for root", at + 1)) {
    ++logins;
  }
  EXPECT_EQ(logins, 1u + 2u * 21u);
}

// Once bought, the disk stays in the output whatever fails afterwards, so the
// platform can remove it.
TEST_F(CbsBlackBoxTest, AttachFailureKeepsTheBoughtDisk) {
  cloud_.OnCall("cbs", "AttachDisks", nullptr);
  cloud_.Queue("cbs", "AttachDisks", CloudAnswer::Fail("ResourceBusy", "busy"));
  const OJson out = RunOne("create-mount", CreateInput({}));
  EXPECT_EQ(out.value("errorMessage", "?").rfind("[TencentCloudSDKError] Code=ResourceBusy, Message=busy", 0), 0u)
      << out.dump();
  EXPECT_EQ(out.value("disk_id", ""), "disk-1");
  EXPECT_FALSE(out.contains("volume_name"));
  EXPECT_EQ(CallsOf("CreateDisks"), 1u);
}

TEST_F(CbsBlackBoxTest, ChecksInOrderAndMachineLookups) {
  const std::string comma_text = "instanceId\u3001instanceGuid  or instanceSeed is empty";
  struct Case {
    std::string action;
    OJson fields;
    std::string error;
  } cases[] = {
      {"create-mount", {{"provider_params", ""}, {"api_secret", "SecretID=x"}}, "Location is empty"},
      {"create-mount", {{"provider_params", ""}, {"location", "Region=x"}}, "APIsecret is empty"},
      {"create-mount", {{"disk_size", "0"}, {"disk_charge_type", ""}}, "diskSize is empty"},
      {"create-mount", {{"disk_size", ""}}, "diskSize is empty"},
      {"create-mount", {{"disk_charge_type", ""}, {"seed", ""}}, "diskCharge param is empty"},
      {"create-mount", {{"instance_guid", ""}, {"password", ""}}, comma_text},
      {"create-mount", {{"password", ""}, {"mount_dir", ""}}, "instancePassword is empty"},
      {"create-mount", {{"mount_dir", ""}, {"file_system_type", "zfs"}}, " mountDir is empty"},
      {"create-mount", {{"file_system_type", "EXT4"}}, "EXT4 is not valid file system type"},
      {"umount-terminate", {{"provider_params", ""}, {"location", "Region=x"}}, "API_secret is empty"},
      {"umount-terminate", {{"id", ""}, {"seed", ""}}, "id is empty"},
      {"umount-terminate", {{"seed", ""}}, comma_text},
      {"umount-terminate", {{"password", ""}}, "instancePassword is empty"},
      {"umount-terminate", {{"volume_name", "/dev/vdb"}, {"mount_dir", ""}}, "mountDir or volume name is empty"},
      {"umount-terminate", {}, "mountDir or volume name is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action + " " + c.fields.dump());
    const OJson out = RunOne(c.action, c.action == "create-mount" ? CreateInput(c.fields) : UmountInput(c.fields));
    EXPECT_EQ(out.value("errorMessage", "?"), c.error);
  }
  EXPECT_TRUE(cloud_.Calls().empty());
  EXPECT_EQ(comma_text.size(), 51u);

  // The machine's address: exactly one instance, with a private address.
  struct Lookup {
    OJson instances;
    std::string error;
  } lookups[] = {
      {OJson::array(), "queryCvmInstance get 0 items"},
      {{{{"InstanceId", "ins-1"}}, {{"InstanceId", "ins-2"}}}, "queryCvmInstance get 2 items"},
      {{{{"InstanceId", "ins-1"}, {"PrivateIpAddresses", OJson::array()}}},
       "instance[ins-1] has no private ip address"},
  };
  for (const auto& l : lookups) {
    SCOPED_TRACE(l.error);
    cloud_.SetDefault("cvm", "DescribeInstances",
                      CloudAnswer::Ok({{"TotalCount", l.instances.size()}, {"InstanceSet", l.instances}}));
    EXPECT_EQ(RunOne("create-mount", CreateInput({})).value("errorMessage", "?"), l.error);
    EXPECT_EQ(RunOne("umount-terminate", UmountInput({{"volume_name", "/dev/vdb"}})).value("errorMessage", "?"),
              l.error);
  }
  EXPECT_EQ(CallsOf("CreateDisks") + CallsOf("DescribeDisks"), 0u);
  const HttpReply reply = service_->Call("cbs", "resize", R"({"inputs":[]})");
  EXPECT_NE(reply.body.find("clb plugin,action = resize not found"), std::string::npos) << reply.body;
}

// A machine with python3 and no python: the scripts run with python3 and
// the disk is mounted and removed as anywhere else.
class CbsPython3OnlyTest : public CbsBlackBoxTest {
 protected:
  MachineOptions Machine() const override { return {.python = MachineOptions::Python::kMissing}; }
};

TEST_F(CbsPython3OnlyTest, ScriptsRunWithPython3) {
  const OJson created = RunOne("create-mount", CreateInput({}));
  ASSERT_EQ(created.value("errorMessage", "?"), "") << service_->ReadLog();
  const std::string device = Device();
  EXPECT_EQ(created.value("volume_name", ""), device);
  EXPECT_EQ(machine_->MountPointOf(device), "/mnt/data");
  const OJson removed = RunOne("umount-terminate", UmountInput({{"volume_name", device}}));
  EXPECT_EQ(removed.value("errorMessage", "?"), "");
  EXPECT_EQ(machine_->MountPointOf(device), "");
  EXPECT_EQ(CallsOf("TerminateDisks"), 1u);
}

// A machine whose only python is Python 2: both actions fail before
// anything is bought, listed or unmounted, and say why.
class CbsPython2Test : public CbsBlackBoxTest {
 protected:
  MachineOptions Machine() const override {
    return {.python = MachineOptions::Python::kPython2, .python3 = false};
  }
};

TEST_F(CbsPython2Test, NoDiskIsBoughtWithoutPython3) {
  const std::string error = "machine " + machine_->address() +
                            " has no Python 3, which the disk scripts need: neither python3 nor python is Python 3";
  const OJson created = RunOne("create-mount", CreateInput({}));
  EXPECT_EQ(created["errorCode"], "1");
  EXPECT_EQ(created.value("errorMessage", "?"), error);
  EXPECT_FALSE(created.contains("disk_id"));
  const OJson removed = RunOne("umount-terminate", UmountInput({{"volume_name", "/dev/vdb"}}));
  EXPECT_EQ(removed.value("errorMessage", "?"), error);
  EXPECT_EQ(CallsOf("CreateDisks") + CallsOf("AttachDisks") + CallsOf("DescribeDisks") + CallsOf("DetachDisks") +
                CallsOf("TerminateDisks"),
            0u);
  EXPECT_FALSE(machine_->ExistsInside("/tmp/getUnformatedDisk.py"));
  EXPECT_FALSE(machine_->ExistsInside("/tmp/umountDisk.py"));
  ExpectNoSecretLogged();
}

// A machine whose SFTP subsystem never answers: the record fails at the SSH
// step limit (shortened by the test setting), nothing is bought, and the
// service goes on serving.
class CbsSilentSftpTest : public CbsBlackBoxTest {
 protected:
  MachineOptions Machine() const override { return {.sftp_answers = false}; }
  std::string SshTimeout() const override { return "2"; }
};

TEST_F(CbsSilentSftpTest, RecordFailsAtTheStepLimit) {
  const auto start = std::chrono::steady_clock::now();
  const OJson created = RunOne("create-mount", CreateInput({}));
  EXPECT_EQ(created.value("errorMessage", "?"),
            "sftp: cannot start on " + machine_->address() + ":22: no answer within 2 seconds");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(created.contains("disk_id"));
  EXPECT_EQ(CallsOf("CreateDisks"), 0u);

  const OJson removed = RunOne("umount-terminate", UmountInput({{"volume_name", "/dev/vdb"}}));
  EXPECT_EQ(removed.value("errorMessage", "?"),
            "sftp: cannot start on " + machine_->address() + ":22: no answer within 2 seconds");
  EXPECT_EQ(CallsOf("DetachDisks") + CallsOf("TerminateDisks"), 0u);
  EXPECT_EQ(RunOne("create-mount", CreateInput({{"disk_size", "0"}})).value("errorMessage", "?"),
            "diskSize is empty");
}

}  // namespace
}  // namespace skarvel::testing
