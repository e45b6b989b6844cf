/*
 * Lays out accounts, keys, configuration and a start script in one temporary directory, then forks
 * a process that becomes sshd inside a mount namespace of its own. The constructor records a
 * failing tool or a server that does not come up in error_ and returns early, so error() has to be
 * looked at before anything else is called. Later calls reach the namespace through /proc/<pid_>,
 * which works only while that process lives. System tools run through RunCommand, and disks_ holds
 * the loop devices the destructor still has to detach.
 */
#include "support/ssh_machine.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "support/service_process.h"

namespace skarvel::testing {
namespace fs = std::filesystem;

// Standard error is joined to standard output in out. The status is the exit code, 127 when the
// program cannot be executed, and stays -1 when a pipe or the fork fails or a signal ends the
// child.
CommandRun RunCommand(const std::vector<std::string>& argv, const std::string& input) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int in_pipe[2], out_pipe[2];
  // The copies dup2 makes lose the close-on-exec flag, so the program keeps just descriptors 0, 1
  // and 2. Had it inherited the write end of its own input pipe, it would never see end of input.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return {};
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    return {};
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(out_pipe[1], 2);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  if (!input.empty()) (void)!::write(in_pipe[1], input.data(), input.size());
  ::close(in_pipe[1]);
  CommandRun run;
  char buffer[4096];
  // Ends once no process holds the write end, which is why the parent closed its own copy first.
  // Reading comes before waitpid, as a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = ::read(out_pipe[0], buffer, sizeof buffer)) > 0;) run.out.append(buffer, static_cast<size_t>(n));
  ::close(out_pipe[0]);
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

namespace {

// Tries a bind and gives the port back at once, so the answer reserves nothing.
bool PortFree(const std::string& address, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
  const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return free;
}

bool Listening(const std::string& address, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
  const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return up;
}

// Every line of the file, the one whose first field is name changed by edit.
template <class Edit>
std::string EditAccountFile(const std::string& path, const std::string& name, Edit edit) {
  std::istringstream in(ReadFile(path));
  std::string out;
  for (std::string line; std::getline(in, line);) {
    // The colon belongs to the comparison: "root:" does not match an account called "rootless".
    if (line.rfind(name + ":", 0) == 0) line = edit(line);
    out += line + "\n";
  }
  return out;
}

// Counts fields from 0: index 1 of "root:*:19000" replaced by "x" gives "root:x:19000".
std::string ReplaceField(const std::string& line, size_t index, const std::string& value) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, ':')) fields.push_back(field);
  // getline yields no field after a final colon: "a:b:" reads as two fields, and without this the
  // last, empty one would be lost on joining. The line must not be empty, which holds for lines
  // that matched "name:".
  if (line.back() == ':') fields.emplace_back();
  if (fields.size() <= index) fields.resize(index + 1);
  fields[index] = value;
  std::string joined;
  for (size_t i = 0; i < fields.size(); ++i) joined += (i ? ":" : "") + fields[i];
  return joined;
}

// Keeps the first two words of the .pub file and drops the trailing comment.
std::string PublicKeyOf(const fs::path& key) {
  std::istringstream in(ReadFile(key.string() + ".pub"));
  std::string type, blob;
  in >> type >> blob;
  return type + " " + blob;
}

// Gives "major:minor", such as "7:3", the form mountinfo uses, or an empty string when the path is
// no block device.
std::string DeviceNumbers(const std::string& device) {
  struct stat st {};
  if (::stat(device.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return "";
  return std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
}

// mountinfo writes blanks and backslashes in paths as a backslash and three octal digits: in
// "/mnt/a\040b" the digits 040 are 32, a space. Anything else is copied as it is.
std::string Unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string oct = field.substr(i + 1, 3);
      if (oct.size() == 3 && oct.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::stoi(oct, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

// Paths are those seen inside the namespace, where the ssh directory is bound over /etc/ssh.
// Without PAM, sshd checks the password against the bound shadow file itself. The constructor
// appends the Subsystem and ListenAddress lines.
constexpr const char* kSshdConfig = R"(HostKey /etc/ssh/host_key
PermitRootLogin yes
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication no
UsePAM no
PidFile none
AuthorizedKeysFile none
StrictModes no
UseDNS no
MaxStartups 100:30:200
LogLevel VERBOSE
)";

// A stand-in of Python 2 as a probe sees it.
constexpr const char* kPython2 = R"(#!/bin/sh
case "$1" in
  -c) echo 2 ;;
  -V|--version) echo "Python 2.7.18" >&2 ;;
  *) echo "python: this stand-in of Python 2 runs nothing" >&2; exit 2 ;;
esac
)";

// What the shell says of a command that is not there.
constexpr const char* kNotFound = R"(#!/bin/sh
echo "sh: 1: $(basename "$0"): not found" >&2
exit 127
)";

// Reads what the client sends, answers nothing.
constexpr const char* kSilentSftp = "#!/bin/sh\nexec cat > /dev/null\n";

void WriteExecutable(const fs::path& path, const std::string& content) {
  WriteFile(path, content);
  ::chmod(path.c_str(), 0755);
}

}  // namespace

std::string SshMachine::Unavailable() {
  if (::geteuid() != 0) return "the SSH machine stand-in needs root";
  if (!fs::exists("/dev/loop-control")) return "the SSH machine stand-in needs loop devices (/dev/loop-control)";
  for (const char* tool : {"/usr/sbin/sshd", "/usr/bin/ssh-keygen", "/usr/bin/unshare", "/usr/bin/nsenter",
                           "/usr/sbin/losetup", "/usr/sbin/mkfs.ext4", "/usr/sbin/blkid", "/usr/bin/python3",
                           "/usr/bin/openssl"}) {
    if (!fs::exists(tool)) return std::string("the SSH machine stand-in needs ") + tool;
  }
  return "";
}

SshMachine::SshMachine(const std::string& root_password, const MachineOptions& options) : dir_(MakeTempDir()) {
  const fs::path ssh = dir_ / "ssh";
  fs::create_directories(ssh);
  fs::create_directories(dir_ / "bin");
  fs::create_directories(dir_ / "disks");
  switch (options.python) {
    case MachineOptions::Python::kPython3: fs::create_symlink("/usr/bin/python3", dir_ / "bin" / "python"); break;
    case MachineOptions::Python::kPython2: WriteExecutable(dir_ / "bin" / "python", kPython2); break;
    // A script that fails is needed here: with no file at all, the search would go on to /usr/bin
    // and find the system's interpreter.
    case MachineOptions::Python::kMissing: WriteExecutable(dir_ / "bin" / "python", kNotFound); break;
  }
  if (!options.python3) WriteExecutable(dir_ / "bin" / "python3", kNotFound);
  std::string subsystem = "Subsystem sftp internal-sftp\n";
  if (!options.sftp_answers) {
    WriteExecutable(ssh / "silent-sftp", kSilentSftp);
    subsystem = "Subsystem sftp /etc/ssh/silent-sftp\n";
  }
  for (const char* key : {"host_key", "other_key"}) {
    if (RunCommand({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (ssh / key).string()}).status != 0) {
      error_ = "ssh-keygen failed";
      return;
    }
  }
  // Moved out before the directory is bound over /etc/ssh, so the machine itself never shows the
  // second key.
  fs::rename(ssh / "other_key", dir_ / "other_key");
  fs::rename(ssh / "other_key.pub", dir_ / "other_key.pub");

  // The password goes through standard input, which keeps it out of the process list.
  const CommandRun hash = RunCommand({"openssl", "passwd", "-6", "-stdin"}, root_password + "\n");
  std::string crypted = hash.out.substr(0, hash.out.find('\n'));
  // Since out also carries error text, the prefix check keeps a message from being stored as the
  // hash.
  if (hash.status != 0 || crypted.rfind("$6$", 0) != 0) {
    error_ = "openssl passwd failed: " + hash.out;
    return;
  }
  WriteFile(dir_ / "shadow",
            EditAccountFile("/etc/shadow", "root", [&](const std::string& l) { return ReplaceField(l, 1, crypted); }));
  ::chmod((dir_ / "shadow").c_str(), 0600);
  WriteFile(dir_ / "passwd",
            EditAccountFile("/etc/passwd", "root", [](const std::string& l) { return ReplaceField(l, 6, "/bin/sh"); }));
  WriteFile(dir_ / "fstab", "# the machine's fstab\n");

  // A loopback address of its own, so that tests running side by side each
  // have port 22.
  std::mt19937 random(static_cast<unsigned>(::getpid()) ^
                      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  for (int attempt = 0; attempt < 50 && address_.empty(); ++attempt) {
    const std::string candidate = "127." + std::to_string(100 + random() % 150) + "." +
                                  std::to_string(random() % 250 + 1) + "." + std::to_string(random() % 250 + 1);
    if (PortFree(candidate, 22)) address_ = candidate;
  }
  if (address_.empty()) {
    error_ = "no free loopback address for port 22";
    return;
  }
  WriteFile(ssh / "sshd_config", std::string(kSshdConfig) + subsystem + "ListenAddress " + address_ + ":22\n");

  const std::string d = dir_.string();
  // The order matters: the sources of the bind mounts lie under the temporary folder, so /tmp is
  // covered only after them. With set -e a failed mount ends the script before sshd could run on
  // the real accounts. The final exec keeps the process number, so pid_ is sshd itself.
  const std::string start =
      "set -e\n"
      "mount --bind " + d + "/shadow /etc/shadow\n"
      "mount --bind " + d + "/passwd /etc/passwd\n"
      "mount --bind " + d + "/fstab /etc/fstab\n"
      "mount --bind " + d + "/ssh /etc/ssh\n"
      "mount --bind " + d + "/bin /usr/local/bin\n"
      "mount -t tmpfs -o mode=755 tmpfs /run\n"
      "mkdir -m 755 /run/sshd\n"
      "mount -t tmpfs -o mode=755 tmpfs /dev\n"
      "mknod -m 666 /dev/null c 1 3\n"
      "mknod -m 666 /dev/zero c 1 5\n"
      "mknod -m 666 /dev/random c 1 8\n"
      "mknod -m 666 /dev/urandom c 1 9\n"
      "mknod -m 666 /dev/tty c 5 0\n"
      "mount -t tmpfs -o mode=1777 tmpfs /tmp\n"
      "exec /usr/sbin/sshd -D -e -f /etc/ssh/sshd_config\n";
  WriteFile(dir_ / "start.sh", start);

  const std::string log = (dir_ / "sshd.log").string();
  pid_ = ::fork();
  if (pid_ == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::execl("/usr/bin/unshare", "unshare", "--mount", "--propagation", "private", "/bin/sh",
            (dir_ / "start.sh").c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!Listening(address_, 22)) {
    int status = 0;
    // The child has been reaped here, so pid_ is reset to keep the destructor from signalling a
    // number that may belong to another process.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "sshd stopped: " + ServerLog();
      return;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      error_ = "sshd did not listen: " + ServerLog();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The server is waited for before the disks are detached, because mounts in its namespace keep
// loop devices in use. The error code keeps remove_all from throwing out of the destructor.
SshMachine::~SshMachine() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  for (const auto& device : disks_) RunCommand({"losetup", "-d", device});
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string SshMachine::KnownHostsLine() const { return address_ + " " + PublicKeyOf(dir_ / "ssh" / "host_key") + "\n"; }

std::string SshMachine::OtherKnownHostsLine() const { return address_ + " " + PublicKeyOf(dir_ / "other_key") + "\n"; }

// Returns an empty string when no loop device could be attached. The file is grown without writing
// data, so it takes up almost no space at first.
std::string SshMachine::AttachDisk(std::uint64_t bytes) {
  const fs::path file = dir_ / "disks" / ("disk" + std::to_string(next_disk_++) + ".img");
  { std::ofstream(file.string()).close(); }
  fs::resize_file(file, bytes);
  const CommandRun attached = RunCommand({"losetup", "-f", "--show", file.string()});
  const std::string device = attached.out.substr(0, attached.out.find('\n'));
  if (attached.status != 0 || device.rfind("/dev/loop", 0) != 0) return "";
  disks_.push_back(device);
  const std::string numbers = DeviceNumbers(device);
  const std::string ns = "--mount=/proc/" + std::to_string(pid_) + "/ns/mnt";
  // losetup works on the outer /dev, while the machine's /dev is a separate tmpfs, so the node is
  // made there by hand: "7:3" is split into major 7 and minor 3.
  RunCommand({"nsenter", ns, "mknod", "-m", "600", device, "b", numbers.substr(0, numbers.find(':')),
              numbers.substr(numbers.find(':') + 1)});
  return device;
}

void SshMachine::DetachDisk(const std::string& device) {
  const std::string ns = "--mount=/proc/" + std::to_string(pid_) + "/ns/mnt";
  RunCommand({"nsenter", ns, "rm", "-f", device});
  RunCommand({"losetup", "-d", device});
  // Forgotten here so that the destructor does not detach the same name again, which might by then
  // serve another file.
  std::erase(disks_, device);
}

// Compares device numbers, not names, so a mount made through another path to the device is found
// too. In "36 25 7:3 / /data rw" the third field is the device and the fifth the mount point.
std::string SshMachine::MountPointOf(const std::string& device) const {
  const std::string numbers = DeviceNumbers(device);
  std::istringstream in(ReadFile("/proc/" + std::to_string(pid_) + "/mountinfo"));
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string id, parent, dev, root, point;
    fields >> id >> parent >> dev >> root >> point;
    if (!numbers.empty() && dev == numbers) return Unescape(point);
  }
  return "";
}

std::string SshMachine::Fstab() const { return ReadFile(dir_ / "fstab"); }

// Enters just the mount namespace; network and processes are those of the host.
CommandRun SshMachine::Inside(const std::string& command_line) const {
  return RunCommand({"nsenter", "--mount=/proc/" + std::to_string(pid_) + "/ns/mnt", "/bin/sh", "-c", command_line});
}

bool SshMachine::ExistsInside(const std::string& path) const {
  // /proc/<pid>/root shows the file tree as that process sees it. The path is appended as it is,
  // so it must begin with a slash.
  return fs::exists("/proc/" + std::to_string(pid_) + "/root" + path);
}

// Holds the output of the start script as well, so a failed mount shows up here.
std::string SshMachine::ServerLog() const { return ReadFile(dir_ / "sshd.log"); }

}  // namespace skarvel::testing
