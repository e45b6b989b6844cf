// A stand-in for a virtual machine reached over SSH: a private OpenSSH server
// (the system's /usr/sbin/sshd) on port 22 of a loopback address of its own
// (127.x.y.z), run as root inside a mount namespace of its own in which
//   - root's password is a test password and root's shell /bin/sh (copies of
//     /etc/shadow and /etc/passwd bound over the originals),
//   - /etc/fstab, /tmp, /run, /dev and /usr/local/bin are its own, so the
//     machine's real accounts, mounts and files stay untouched; root's path
//     searches /usr/local/bin before /usr/bin, which lets a machine have
//     other interpreters than this one (Options);
// and disks that are real loop devices over sparse files, whose device nodes
// only this machine's /dev holds, so the disk scripts find, format and mount
// them for real without seeing any other device.
//
// Needs root, /dev/loop-control, unshare, nsenter, losetup and the OpenSSH
// server; Unavailable() says what is missing so that tests skip loudly.
// One test thread at a time; the server serves connections on its own.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace skarvel::testing {

// What a machine is like, where machines differ.
struct MachineOptions {
  // What "python" runs: the system's python3, a stand-in of Python 2
  // (it answers -c with 2, whatever the code, and --version with
  // "Python 2.7.18"), or nothing ("not found").
  enum class Python { kPython3, kPython2, kMissing };
  Python python = Python::kPython3;
  // Whether "python3" is the system's python3; false: it is not found.
  bool python3 = true;
  // Whether the SFTP subsystem answers; false: it is a program that reads
  // every request and never answers one.
  bool sftp_answers = true;
};

class SshMachine {
 public:
  // Empty when this machine can run one; otherwise what is missing.
  static std::string Unavailable();

  explicit SshMachine(const std::string& root_password, const MachineOptions& options = {});
  ~SshMachine();
  SshMachine(const SshMachine&) = delete;
  SshMachine& operator=(const SshMachine&) = delete;

  // Empty once the server listens; otherwise why it did not start.
  const std::string& error() const { return error_; }
  const std::string& address() const { return address_; }

  // The known-hosts line of the server's host key for its address, and one
  // of another key of the same type (a changed host key).
  std::string KnownHostsLine() const;
  std::string OtherKnownHostsLine() const;

  // A new disk of the given size: its device name on the machine ("/dev/loopN").
  std::string AttachDisk(std::uint64_t bytes = 64ull << 20);
  void DetachDisk(const std::string& device);
  std::vector<std::string> Disks() const { return disks_; }

  // The mount point of a device on the machine, empty when not mounted.
  std::string MountPointOf(const std::string& device) const;
  std::string Fstab() const;
  // Runs a shell command line as root on the machine (in its mount
  // namespace, not over SSH), for a state that tests set up by hand.
  struct CommandRun Inside(const std::string& command_line) const;
  // Whether a path exists on the machine (its own /tmp, /etc, ...).
  bool ExistsInside(const std::string& path) const;
  std::string ServerLog() const;

 private:
  std::filesystem::path dir_;
  std::string address_;
  std::string error_;
  pid_t pid_ = -1;
  std::vector<std::string> disks_;
  int next_disk_ = 0;
};

// A fixture that starts a machine whose root password holds blanks, quotes
// and shell characters, or skips the test, saying why, where this machine
// cannot run one. A derived SetUp calls this one first and returns when
// IsSkipped() or HasFatalFailure().
class SshMachineTest : public ::testing::Test {
 protected:
  static constexpr const char* kRootPassword = "Root pw $(x) 'q'";
  // The machine a fixture starts; a derived fixture may give another.
  virtual MachineOptions Machine() const { return {}; }
  void SetUp() override {
    if (const std::string why = SshMachine::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    machine_ = std::make_unique<SshMachine>(kRootPassword, Machine());
    ASSERT_EQ(machine_->error(), "");
  }
  std::unique_ptr<SshMachine> machine_;
};

// Runs argv (no shell), gives its exit status and standard output.
struct CommandRun {
  int status = -1;
  std::string out;
};
CommandRun RunCommand(const std::vector<std::string>& argv, const std::string& input = "");

}  // namespace skarvel::testing
