// What the real binary tells its operator: why a start-up failed (on
// standard error, with a non-zero exit), the port it listens on (on
// standard output), and a log file that cannot be written, once when it
// fails and once when it works again, without moving anything of the
// operator's aside.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/service_process.h"

namespace skarvel::testing {
namespace {
namespace fs = std::filesystem;

// Three tests start the binary with a chosen configuration or folder and compare what it writes
// with fixed texts. HeldPort occupies a port so that one start fails for a known reason, and Count
// tells a message given once from one repeated on every request. The log test depends on its
// order: obstruct, start, call, check, clear the way, call again, check again. Standard error is
// read from its beginning each time, so the later counts cover the whole run.
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A socket listening on all interfaces at a port the system picks.
class HeldPort {
 public:
  HeldPort() {
    fd_ = ::socket(AF_INET6, SOCK_STREAM, 0);
    // Clearing IPV6_V6ONLY lets the one IPv6 socket occupy the IPv4 port too, so the service
    // collides with it over either protocol.
    int no = 0;
    ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    // The zeroed address leaves sin6_port at 0, which asks the system for a free port; getsockname
    // then reads back the one it chose.
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_any;
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 1) == 0) {
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
      port_ = ntohs(addr.sin6_port);
    }
  }
  ~HeldPort() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  // Stays 0 when bind or listen fails, which the test takes as "no port held".
  int port_ = 0;
};

TEST(StartupTest, AFailedStartSaysWhyOnStandardErrorAndExitsNonZero) {
  HeldPort held;
  // Without a held port the first case would have nothing to collide with.
  ASSERT_NE(held.port(), 0);
  struct Case {
    std::string port, reason;
  } cases[] = {
      {std::to_string(held.port()), "Address already in use"},
      {"70000", "invalid port"},
      {"no-such-service", "unknown port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    ServiceProcess::Options options;
    options.files["conf/app.conf"] = "httpport = " + c.port + "\n";
    const ExitedRun run = RunUntilExit(options, std::chrono::seconds(20));
    EXPECT_EQ(run.exit_status, 1);
    // The prefix is the same for all three cases and only the reason differs: 70000 is above the
    // 16-bit limit of 65535, and a word that is no number is looked up as a service name.
    EXPECT_NE(run.stderr_text.find("ListenAndServe meet err = listen tcp"), std::string::npos) << run.stderr_text;
    EXPECT_NE(run.stderr_text.find(c.reason), std::string::npos) << run.stderr_text;
    EXPECT_EQ(run.stdout_text.find("listening on port"), std::string::npos);
  }
}

TEST(StartupTest, TheListeningPortIsStatedOnStandardOutput) {
  for (const bool configured : {true, false}) {
    SCOPED_TRACE(configured ? "configured" : "picked by the system");
    ServiceProcess::Options options;
    options.write_config = configured;
    ServiceProcess service(options);
    std::string out;
    // Waits for the whole line, not just its start. While "listening" is missing the inner find
    // gives npos, and searching from there finds nothing, so the loop goes on, for at most 200
    // pauses of 10 ms.
    for (int i = 0; i < 200 && out.find('\n', out.find("listening")) == std::string::npos; ++i) {
      out = service.ReadStdout();
      usleep(10000);
    }
    // The newline closes the number: without it, port 808 would also match a line that says 8080.
    EXPECT_NE(out.find("Skarvel Service listening on port " + std::to_string(service.port()) + "\n"), std::string::npos)
        << out;
  }
}

// Each case puts something in the log file's way before start, makes
// requests, then takes it away again.
TEST(StartupTest, AnUnwritableLogFileIsSaidOnceAndItsRecoveryOnce) {
  struct Case {
    std::string name, reason;
    void (*obstruct)(const fs::path& dir);
  } cases[] = {
      {"the log folder is a file", "Not a directory",
       [](const fs::path& dir) { WriteFile(dir / "logs", "not a folder"); }},
      {"a directory named like the log file", "Is a directory",
       [](const fs::path& dir) { WriteFile(dir / "logs/skarvel.log/keep.txt", "the operator's"); }},
      {"a full disk", "No space left on device",
       [](const fs::path& dir) {
         // /dev/full opens normally and fails on write, so this case covers an error that comes
         // after a successful open.
         fs::create_directories(dir / "logs");
         fs::create_symlink("/dev/full", dir / "logs/skarvel.log");
       }},
  };
  const std::string failing = "log file logs/skarvel.log cannot be written (";
  const std::string recovered = "log file logs/skarvel.log is written again";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceProcess::Options options;
    options.prepare = c.obstruct;
    ServiceProcess service(options);
    // Three requests give the service several entries to write, so a complaint made per entry
    // would be counted more than once below.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(service.Call("nosuch", "x", "{}").status, 200);

    std::string err = service.ReadStderr();
    EXPECT_EQ(Count(err, failing), 1u) << err;
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    EXPECT_NE(err.find("plugin[nosuch] not found"), std::string::npos);  // the entries themselves
    EXPECT_EQ(Count(err, recovered), 0u);
    std::error_code ec;
    // The error_code overloads matter in the first case, where logs is a plain file: opening it as
    // a directory sets ec and the loop is skipped instead of throwing.
    for (fs::directory_iterator it(service.dir() / "logs", ec), end; !ec && it != end; it.increment(ec)) {
      EXPECT_NE(it->path().filename().string().rfind("skarvel-", 0), 0u) << "moved as a backup";
    }
    if (c.name == "a directory named like the log file") {
      EXPECT_EQ(ReadFile(service.dir() / "logs/skarvel.log/keep.txt"), "the operator's");
    }

    // Removes the file, the folder tree or the link itself, not the link's target. The service has
    // to create the folder again on its own.
    fs::remove_all(service.dir() / "logs");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(service.Call("nosuch", "again", "{}").status, 200);
    err = service.ReadStderr();
    EXPECT_EQ(Count(err, failing), 1u);
    EXPECT_EQ(Count(err, recovered), 1u) << err;
    // The action name "again" belongs to the second round only, so this entry was written after
    // the recovery.
    EXPECT_NE(service.ReadLog().find("plguin[nosuch]-action[again] meet error"), std::string::npos);
  }
}

}  // namespace
}  // namespace skarvel::testing
