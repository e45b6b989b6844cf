// The SSH client against a private OpenSSH server (support/ssh_machine.h):
// the host-key check before any password is sent, login, commands with their
// output and exit status, the time-outs, shell quoting, and SFTP writes that
// never write through what was left at the path.
#include "ssh/ssh_client.h"

#include "ssh/socket_deadline.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "support/service_process.h"
#include "support/ssh_machine.h"

namespace skarvel::ssh {
namespace {

using testing::SshMachineTest;

TEST(ShellQuote, EveryValueIsOneWordUnchanged) {
  const std::string cases[] = {"plain", "", "two words", "it's", "$(touch /tmp/x)", "`id`", "a;b|c&d>e<f",
                               "line\nbreak", "back\\slash", "*?[a]", "'", "''", "-d"};
  for (const auto& word : cases) {
    SCOPED_TRACE(word);
    const ErrorOr<std::string> quoted = ShellQuote(word);
    ASSERT_TRUE(quoted.ok());
    // The shell gives the word back as one argument, byte for byte.
    const auto run = testing::RunCommand({"/bin/sh", "-c", "printf '%s|' " + *quoted});
    EXPECT_EQ(run.out, word + "|");
  }
  EXPECT_EQ(ShellQuote(std::string("a\0b", 3)).error().text(), "a command argument holds a NUL character");
}

// A deadline ends a read blocked on its socket; one that ends in time
// leaves the socket as it was.
TEST(SocketDeadline, EndsABlockedReadAndLeavesOthersAlone) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  int kept[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, kept), 0);
  {
    // Armed later but due sooner than the far one: the watcher wakes for it.
    SocketDeadline far(kept[0], std::chrono::hours(1));
    SocketDeadline near(fds[0], std::chrono::milliseconds(50));
    const auto start = std::chrono::steady_clock::now();
    char c;
    EXPECT_EQ(::read(fds[0], &c, 1), 0);  // the end of the stream, not a hang
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_TRUE(near.Expired());
    EXPECT_FALSE(far.Expired());
  }
  {
    SocketDeadline in_time(kept[0], std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  ASSERT_EQ(::write(kept[1], "x", 1), 1);
  char c = 0;
  EXPECT_EQ(::read(kept[0], &c, 1), 1);
  EXPECT_EQ(c, 'x');
  for (const int fd : {fds[0], fds[1], kept[0], kept[1]}) ::close(fd);
}

// A server that stalls before the login: it takes the connection and says
// nothing, or only its version line. Connecting ends at the step limit.
TEST(SshConnect, AStalledHandshakeEndsAtTheLimit) {
  for (const std::string banner : {"", "SSH-2.0-Stalled\r\n"}) {
    SCOPED_TRACE(banner.empty() ? "silent" : "version line only");
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    std::thread server([&] {
      const int peer = ::accept(listener, nullptr, nullptr);
      if (peer < 0) return;
      if (!banner.empty()) (void)!::write(peer, banner.data(), banner.size());
      char buffer[4096];
      while (::read(peer, buffer, sizeof buffer) > 0) {
      }
      ::close(peer);
    });
    const auto start = std::chrono::steady_clock::now();
    auto connection = Connection::Open("127.0.0.1", "pw",
                                       Options{.port = ntohs(addr.sin_port),
                                               .known_hosts = "/nonexistent/known_hosts",
                                               .timeout = std::chrono::milliseconds(500)});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(connection.ok());  // no ASSERT: the server thread is joined below
    EXPECT_EQ(connection.error().text(), "ssh: cannot connect to 127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) +
                                             ": Timeout connecting to 127.0.0.1");
    EXPECT_GE(took, std::chrono::milliseconds(500));
    EXPECT_LT(took, std::chrono::seconds(5));
    server.join();
    ::close(listener);
  }
}

class SshClientTest : public SshMachineTest {
 protected:
  void SetUp() override {
    SshMachineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    dir_ = testing::MakeTempDir();
    options_.known_hosts = (dir_ / "known_hosts").string();
    testing::WriteFile(options_.known_hosts, machine_->KnownHostsLine());
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  std::unique_ptr<Connection> Open() {
    auto connection = Connection::Open(machine_->address(), kRootPassword, options_);
    EXPECT_TRUE(connection.ok()) << connection.error().text();
    return connection.ok() ? std::move(*connection) : nullptr;
  }

  std::filesystem::path dir_;
  Options options_;
};

TEST_F(SshClientTest, RunsCommandsWithOutputAndExitStatus) {
  auto connection = Open();
  ASSERT_TRUE(connection);
  CommandOutput output;
  EXPECT_FALSE(connection->Run("echo out; echo err >&2; id -u", output));
  EXPECT_EQ(output.out, "out\n0\n");
  EXPECT_EQ(output.err, "err\n");

  // One connection serves several commands; a failing one keeps its output.
  output = {};
  EXPECT_EQ(connection->Run("echo partial; exit 3", output).text(), "Process exited with status 3");
  EXPECT_EQ(output.out, "partial\n");
  output = {};
  EXPECT_FALSE(connection->Run("python -c 'import sys; print(sys.version_info[0])'", output));
  EXPECT_EQ(output.out, "3\n");

  options_.command_timeout = std::chrono::seconds(1);
  auto impatient = Open();
  ASSERT_TRUE(impatient);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(impatient->Run("sleep 20", output).text(),
            "ssh: the command on " + machine_->address() + ":22 did not end within 1 seconds");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// An unknown or changed host key, or no known-hosts file, fails before the
// password leaves: the server never sees a login attempt.
TEST_F(SshClientTest, HostKeyIsCheckedBeforeThePasswordIsSent) {
  struct Case {
    std::string name;
    std::optional<std::string> known_hosts;  // nothing: no file
    std::string error;
  } cases[] = {
      {"unknown", "10.9.9.9 " + machine_->KnownHostsLine().substr(machine_->address().size() + 1),
       "ssh: host key of %s is unknown: it is not in %f"},
      {"changed", machine_->OtherKnownHostsLine(), "ssh: host key of %s has changed: it does not match %f"},
      {"no file", std::nullopt, "ssh: host key of %s is unknown: it is not in %f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(options_.known_hosts);
    if (c.known_hosts) testing::WriteFile(options_.known_hosts, *c.known_hosts);
    auto connection = Connection::Open(machine_->address(), kRootPassword, options_);
    ASSERT_FALSE(connection.ok());
    std::string want = c.error;
    want.replace(want.find("%s"), 2, machine_->address() + ":22");
    want.replace(want.find("%f"), 2, options_.known_hosts);
    EXPECT_EQ(connection.error().text(), want);
  }
  const std::string log = machine_->ServerLog();
  EXPECT_EQ(log.find("password for root"), std::string::npos) << log;
}

TEST_F(SshClientTest, WrongPasswordAndNoServerFailWithoutTheSecret) {
  auto refused = Connection::Open(machine_->address(), "not-the-password", options_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(),
            "ssh: unable to authenticate root@" + machine_->address() + ":22 with its password");
  EXPECT_NE(machine_->ServerLog().find("Failed password for root"), std::string::npos);

  auto nobody = Connection::Open("127.0.0.1", kRootPassword,
                                 Options{.port = testing::FreePort(), .known_hosts = options_.known_hosts});
  ASSERT_FALSE(nobody.ok());
  EXPECT_EQ(nobody.error().text().rfind("ssh: cannot connect to 127.0.0.1:", 0), 0u) << nobody.error().text();
  EXPECT_EQ(nobody.error().text().find(kRootPassword), std::string::npos);
}

// Whatever was left at the path (a link to a file elsewhere, an old file) is
// replaced by a new file of mode 0600, never written through.
TEST_F(SshClientTest, WritesFilesAnewWithMode0600) {
  auto connection = Open();
  ASSERT_TRUE(connection);
  CommandOutput output;
  ASSERT_FALSE(connection->Run("echo keep > /tmp/target; ln -s /tmp/target /tmp/linked; echo old > /tmp/old; "
                               "chmod 666 /tmp/old",
                               output));
  std::string big(100 * 1024 + 7, 'x');
  for (size_t i = 0; i < big.size(); i += 1000) big[i] = static_cast<char>('a' + i % 26);
  for (const std::string path : {"/tmp/linked", "/tmp/old", "/tmp/new"}) {
    SCOPED_TRACE(path);
    ASSERT_FALSE(connection->WriteFile(path, big));
    output = {};
    ASSERT_FALSE(connection->Run("stat -c '%F %a' " + path + "; md5sum < " + path, output));
    const auto local = testing::RunCommand({"md5sum"}, big);
    EXPECT_EQ(output.out, "regular file 600\n" + local.out);
  }
  output = {};
  ASSERT_FALSE(connection->Run("cat /tmp/target", output));
  EXPECT_EQ(output.out, "keep\n");

  EXPECT_EQ(connection->WriteFile("/nowhere/file", "x").text(), "sftp: create /nowhere/file: no such file");
  EXPECT_FALSE(connection->WriteFile("/tmp/empty", ""));
}

}  // namespace
}  // namespace skarvel::ssh

namespace skarvel::ssh {
namespace {

// A machine whose SFTP subsystem reads every request and never answers.
class SilentSftpTest : public SshClientTest {
 protected:
  testing::MachineOptions Machine() const override { return {.sftp_answers = false}; }
};

// Starting SFTP ends at the step limit with a clear error; the machine still
// serves commands, on the next connection as before.
TEST_F(SilentSftpTest, SftpStartEndsAtTheStepLimit) {
  options_.timeout = std::chrono::milliseconds(1500);
  auto connection = Open();
  ASSERT_TRUE(connection);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(connection->WriteFile("/tmp/file", "content").text(),
            "sftp: cannot start on " + machine_->address() + ":22: no answer within 1500 milliseconds");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(1500));
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_FALSE(machine_->ExistsInside("/tmp/file"));

  // The connection whose step ran out is done with; a new one works.
  CommandOutput output;
  EXPECT_TRUE(connection->Run("true", output));
  auto next = Open();
  ASSERT_TRUE(next);
  EXPECT_FALSE(next->Run("echo up", output));
  EXPECT_EQ(output.out, "up\n");
}

}  // namespace
}  // namespace skarvel::ssh
