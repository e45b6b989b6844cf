/*
 * Runs the service binary as a child process in a fresh temporary directory and talks to it over
 * loopback HTTP. Spawn is the shared fork and exec step: RunUntilExit waits for the child to end
 * and collects its output, while ServiceProcess retries Start until the child is seen listening.
 * Start leaves the child's pid, directory and port in the object; Post and Get then use the port,
 * and the log readers use the directory. The child is killed and reaped before its directory is
 * removed.
 */
#include "support/service_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <httplib.h>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace skarvel::testing {
namespace fs = std::filesystem;

std::filesystem::path MakeTempDir() {
  // mkdtemp overwrites the six X characters in place, so the template must be a writable string.
  std::string templ = (fs::temp_directory_path() / "skarvel-test-XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  return templ;
}

// A file that cannot be opened reads as an empty string, so callers cannot tell it from an empty
// file.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const fs::path& path, const std::string& content) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// The kernel picks the port when binding to port 0. Nothing reserves it after the close, so
// another process may take it before the service binds.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Matches the socket inodes among the process's descriptors with the kernel's TCP tables. Gives 0
// when the process is gone or not listening yet, so callers can poll it.
int ListeningPortOf(pid_t pid) {
  std::vector<std::string> inodes;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    const auto target = fs::read_symlink(it->path(), ec).string();
    // "socket:[12345]" has 14 characters: skipping 8 and taking 14 - 9 = 5 leaves "12345".
    if (target.rfind("socket:[", 0) == 0) inodes.push_back(target.substr(8, target.size() - 9));
  }
  for (const char* table : {"/proc/net/tcp6", "/proc/net/tcp"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string sl, local, remote, state, queues, timer, retr, uid, timeout, inode;
      fields >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
      // State 0A is a listening socket; connected ones are passed over.
      if (state != "0A") continue;
      for (const auto& mine : inodes) {
        // The port follows the colon in hexadecimal: "0100007F:1F90" gives 8080.
        if (mine == inode) return std::stoi(local.substr(local.rfind(':') + 1), nullptr, 16);
      }
    }
  }
  return 0;
}

namespace {

// Starts the binary in dir, its standard output and error in files there.
pid_t Spawn(const fs::path& dir, const ServiceProcess::Options& options) {
  const std::string out_path = (dir / "stdout.txt").string();
  const std::string err_path = (dir / "stderr.txt").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child leaves through _exit on failure, so the parent's buffered output and exit
    // handlers, copied by fork, do not run a second time.
    if (::chdir(dir.c_str()) != 0) _exit(127);
    freopen(out_path.c_str(), "w", stdout);
    freopen(err_path.c_str(), "w", stderr);
    for (const auto& [k, v] : options.env) ::setenv(k.c_str(), v.c_str(), 1);
    if (options.open_files != 0) {
      const rlimit limit{options.open_files, options.open_files};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
    }
    const std::string binary = options.binary.empty() ? std::string(SKARVEL_BINARY) : options.binary;
    ::execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

}  // namespace

ExitedRun RunUntilExit(const ServiceProcess::Options& options, std::chrono::milliseconds wait) {
  const fs::path dir = MakeTempDir();
  for (const auto& [path, content] : options.files) WriteFile(dir / path, content);
  if (options.prepare) options.prepare(dir);
  const pid_t pid = Spawn(dir, options);
  ExitedRun run;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  int status = 0;
  bool exited = false;
  // The child is polled before the clock is checked, so even a zero wait looks once.
  while (!(exited = ::waitpid(pid, &status, WNOHANG) == pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!exited) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  } else if (WIFEXITED(status)) {
    // Set only after a normal exit; a child ended by a signal or by the deadline leaves the field
    // at its initial value.
    run.exit_status = WEXITSTATUS(status);
  }
  run.stdout_text = ReadFile(dir / "stdout.txt");
  run.stderr_text = ReadFile(dir / "stderr.txt");
  std::error_code ec;
  fs::remove_all(dir, ec);
  return run;
}

ServiceProcess::ServiceProcess(Options options) {
  // Each attempt takes a new directory and, when the config is written here, a new port, so a port
  // lost to another process costs one attempt.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (Start(options)) return;
  }
  throw std::runtime_error("the service did not start");
}

bool ServiceProcess::Start(const Options& options) {
  // An attempt that timed out leaves its child running; it must be gone before its directory is
  // removed.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  if (!dir_.empty()) fs::remove_all(dir_);
  dir_ = MakeTempDir();
  for (const auto& [path, content] : options.files) WriteFile(dir_ / path, content);
  if (options.prepare) options.prepare(dir_);
  int port = 0;
  // Written after the caller's files and prepare, so it replaces any conf/app.conf they made.
  // Without it port stays 0 and whichever port the child listens on is accepted.
  if (options.write_config) {
    port = FreePort();
    WriteFile(dir_ / "conf/app.conf", "httpport = " + std::to_string(port) + "\n");
  }
  pid_ = Spawn(dir_, options);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child is already reaped, so its pid is forgotten lest a later kill hit an unrelated
      // process.
      pid_ = -1;
      return false;
    }
    const int listening = ListeningPortOf(pid_);
    if (listening != 0 && (port == 0 || listening == port)) {
      port_ = listening;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

ServiceProcess::~ServiceProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  // The error-code overload keeps a failed removal from throwing out of the destructor.
  if (!dir_.empty() && std::getenv("SKARVEL_KEEP_TEST_DIRS") == nullptr) fs::remove_all(dir_, ec);
}

namespace {

HttpReply ToReply(const httplib::Result& result) {
  HttpReply reply;
  // With no HTTP answer, such as a refused connection or a time-out, the reply keeps its default
  // values.
  if (!result) return reply;
  reply.status = result->status;
  reply.body = result->body;
  reply.content_type = result->get_header_value("Content-Type");
  reply.location = result->get_header_value("Location");
  return reply;
}

httplib::Client MakeClient(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(std::chrono::seconds(120));
  // Redirects are returned as they are, so a test can check their status and Location.
  client.set_follow_location(false);
  return client;
}

}  // namespace

HttpReply ServiceProcess::Post(const std::string& path, const std::string& body) const {
  auto client = MakeClient(port_);
  return ToReply(client.Post(path, body, "application/json"));
}

HttpReply ServiceProcess::Get(const std::string& path) const {
  auto client = MakeClient(port_);
  return ToReply(client.Get(path));
}

std::string ServiceProcess::ReadLog() const { return ReadFile(dir_ / "logs/skarvel.log"); }
std::string ServiceProcess::ReadStdout() const { return ReadFile(dir_ / "stdout.txt"); }
std::string ServiceProcess::ReadStderr() const { return ReadFile(dir_ / "stderr.txt"); }

}  // namespace skarvel::testing
