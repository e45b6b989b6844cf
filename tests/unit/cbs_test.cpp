// The "cbs" plugin's work on the machine in-process, against a private
// OpenSSH server (support/ssh_machine.h), for what the black-box tests cannot
// steer: the listing script's answers and the new-device wait's passes and
// sleeps. The service's paths are relative to the working directory, so each
// test runs in a directory of its own holding conf/known_hosts and scripts/.
#include "plugins/cbs/cbs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "cloud/wait.h"
#include "support/service_process.h"
#include "support/ssh_machine.h"

namespace skarvel {
namespace {

namespace fs = std::filesystem;
class CbsMachineTest : public testing::SshMachineTest {
 protected:
  void SetUp() override {
    SshMachineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    dir_ = testing::MakeTempDir();
    testing::WriteFile(dir_ / "conf" / "known_hosts", machine_->KnownHostsLine());
    fs::create_directories(dir_ / "scripts");
    fs::copy(SKARVEL_SCRIPTS_DIR "/getUnformatedDisk.py", dir_ / "scripts" / "getUnformatedDisk.py");
    previous_ = fs::current_path();
    fs::current_path(dir_);
    host_ = RemoteHost{.address = machine_->address(), .password = kRootPassword, .python = "python3"};
  }
  // Replaces the machine with one of another kind.
  void UseMachine(const testing::MachineOptions& options) {
    machine_ = std::make_unique<testing::SshMachine>(kRootPassword, options);
    ASSERT_EQ(machine_->error(), "");
    testing::WriteFile(dir_ / "conf" / "known_hosts", machine_->KnownHostsLine());
    host_.address = machine_->address();
  }
  void TearDown() override {
    if (!previous_.empty()) fs::current_path(previous_);
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  void ListingScript(const std::string& python) {
    testing::WriteFile(dir_ / "scripts" / "getUnformatedDisk.py", python);
  }
  size_t Logins() const {
    const std::string log = machine_->ServerLog();
    size_t n = 0;
    for (size_t at = log.find("Accepted password"); at != std::string::npos; at = log.find("Accepted password", at + 1)) {
      ++n;
    }
    return n;
  }

  fs::path dir_, previous_;
  RemoteHost host_;
};

TEST_F(CbsMachineTest, ListingScriptAnswers) {
  EXPECT_EQ(*getUnformatDisks(host_), std::vector<std::string>{});
  const std::string disk = machine_->AttachDisk();
  EXPECT_EQ(*getUnformatDisks(host_), std::vector<std::string>{disk});

  struct Case {
    std::string script;
    std::string error;  // "" for an empty list
  } cases[] = {
      {"print('{}')", ""},
      {"print('{\"unformatedDisks\": null}')", ""},
      {"print('not json')", "*"},
      {"import sys; sys.exit(2)", "Process exited with status 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    ListingScript(c.script + "\n");
    const ErrorOr<std::vector<std::string>> listed = getUnformatDisks(host_);
    if (c.error.empty()) {
      ASSERT_TRUE(listed.ok()) << listed.error().text();
      EXPECT_TRUE(listed->empty());
    } else if (c.error == "*") {
      EXPECT_FALSE(listed.ok());  // the JSON reader's own text
    } else {
      EXPECT_EQ(listed.error().text(), c.error);
    }
  }
  fs::remove(dir_ / "scripts" / "getUnformatedDisk.py");
  EXPECT_EQ(getUnformatDisks(host_).error().text(), "open ./scripts/getUnformatedDisk.py: No such file or directory");
}

// The scripts' interpreter, by one command on one connection: python3 first,
// then python when it is Python 3; nothing else ever reaches a command line.
TEST_F(CbsMachineTest, FindsTheMachinesPython3) {
  using Python = testing::MachineOptions::Python;
  struct Case {
    std::string name;
    testing::MachineOptions machine;
    std::string python;  // "" when none is found
  } cases[] = {
      {"both", {}, "python3"},
      {"python3 only", {.python = Python::kMissing}, "python3"},
      {"python3 beside python 2", {.python = Python::kPython2}, "python3"},
      {"python only, Python 3", {.python3 = false}, "python"},
      {"python 2 only", {.python = Python::kPython2, .python3 = false}, ""},
      {"none", {.python = Python::kMissing, .python3 = false}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UseMachine(c.machine);
    if (HasFatalFailure()) return;
    const ErrorOr<std::string> found = findPython3(host_);
    if (c.python.empty()) {
      EXPECT_EQ(found.error().text(), "machine " + machine_->address() +
                                          " has no Python 3, which the disk scripts need: neither python3 nor "
                                          "python is Python 3");
    } else {
      ASSERT_TRUE(found.ok()) << found.error().text();
      EXPECT_EQ(*found, c.python);
      // What was found runs the listing script.
      host_.python = *found;
      EXPECT_TRUE(getUnformatDisks(host_).ok());
    }
    EXPECT_EQ(Logins(), c.python.empty() ? 1u : 3u);
  }
}

// Every listing is searched for a new name; a listing of another length
// without one is followed by the next at once, one of the same length after
// 5 seconds.
TEST_F(CbsMachineTest, NewDeviceWaitPassesAndSleeps) {
  std::vector<std::chrono::nanoseconds> slept;
  cloud::ScopedSleeper sleeper([&](std::chrono::nanoseconds d) { slept.push_back(d); });

  // The list shrank: 20 listings, no sleep, then the time-out.
  const ErrorOr<std::string> shrunk = getNewCreateDiskVolumeName(host_, {"/dev/vdb", "/dev/vdc"});
  EXPECT_EQ(shrunk.error().text(), "getNewCreateDiskVolumeName timeout");
  EXPECT_EQ(Logins(), 2u * 20u);
  EXPECT_TRUE(slept.empty());

  // Nothing changes: 20 listings, each followed by 5 seconds.
  const ErrorOr<std::string> same = getNewCreateDiskVolumeName(host_, {});
  EXPECT_EQ(same.error().text(), "getNewCreateDiskVolumeName timeout");
  const auto five = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(5 * cloud::WaitScale()));
  EXPECT_EQ(slept, std::vector<std::chrono::nanoseconds>(20, five));

  // A device vanished while the new one appeared: same length, still found.
  slept.clear();
  const std::string disk = machine_->AttachDisk();
  const ErrorOr<std::string> found = getNewCreateDiskVolumeName(host_, {"/dev/vanished"});
  ASSERT_TRUE(found.ok()) << found.error().text();
  EXPECT_EQ(*found, disk);
  EXPECT_TRUE(slept.empty());
}

}  // namespace
}  // namespace skarvel
