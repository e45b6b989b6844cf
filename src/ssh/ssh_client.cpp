#include "ssh/ssh_client.h"

#include <fcntl.h>
#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <algorithm>
#include <utility>

#include "core/format.h"
#include "ssh/socket_deadline.h"

namespace skarvel::ssh {
namespace {

// As a unique_ptr deleter this never runs on null. A session that failed before connecting is only
// freed, while a live one is disconnected first.
struct SessionFree {
  void operator()(ssh_session s) const {
    if (ssh_is_connected(s)) ssh_disconnect(s);
    ssh_free(s);
  }
};
// Channels belong to a session, so they are held as locals of Run and are gone before the
// Connection frees its session.
struct ChannelFree {
  void operator()(ssh_channel c) const { ssh_channel_free(c); }
};
struct SftpFree {
  void operator()(sftp_session s) const { sftp_free(s); }
};

using SessionPtr = std::unique_ptr<ssh_session_struct, SessionFree>;
using ChannelPtr = std::unique_ptr<ssh_channel_struct, ChannelFree>;
using SftpPtr = std::unique_ptr<sftp_session_struct, SftpFree>;

// Copies the text, because libssh keeps it inside the session and a later call or the session's
// end would invalidate it. Build the message while the session is still alive.
std::string LibError(ssh_session session) {
  const char* text = ssh_get_error(session);
  return text != nullptr && *text != '\0' ? text : "unknown error";
}

// SFTP failures carry a protocol status apart from the session's error text, so they are worded
// here. A code outside the list keeps its number, as in "status 42".
std::string SftpStatusText(int code) {
  switch (code) {
    case SSH_FX_OK: return "ok";
    case SSH_FX_EOF: return "end of file";
    case SSH_FX_NO_SUCH_FILE: return "no such file";
    case SSH_FX_PERMISSION_DENIED: return "permission denied";
    case SSH_FX_FAILURE: return "failure";
    case SSH_FX_BAD_MESSAGE: return "bad message";
    case SSH_FX_NO_CONNECTION: return "no connection";
    case SSH_FX_CONNECTION_LOST: return "connection lost";
    case SSH_FX_OP_UNSUPPORTED: return "operation unsupported";
    case SSH_FX_INVALID_HANDLE: return "invalid handle";
    case SSH_FX_NO_SUCH_PATH: return "no such path";
    case SSH_FX_FILE_ALREADY_EXISTS: return "file already exists";
    case SSH_FX_WRITE_PROTECT: return "write protected";
    case SSH_FX_NO_MEDIA: return "no media";
    default: return Format("status %d", code);
  }
}

// The host-key check against the known-hosts file, before any secret leaves.
Error CheckHostKey(ssh_session session, const std::string& target, const std::string& known_hosts) {
  // Success comes from one verdict only. Every other one, including a value this switch doesn't
  // know, ends in an error, so Open returns before it reaches the login.
  switch (ssh_session_is_known_server(session)) {
    case SSH_KNOWN_HOSTS_OK:
      return {};
    case SSH_KNOWN_HOSTS_CHANGED:
      return Errorf("ssh: host key of %s has changed: it does not match %s", target, known_hosts);
    case SSH_KNOWN_HOSTS_OTHER:
      return Errorf("ssh: host key of %s is of another type than the one in %s", target, known_hosts);
    case SSH_KNOWN_HOSTS_UNKNOWN:
      return Errorf("ssh: host key of %s is unknown: it is not in %s", target, known_hosts);
    case SSH_KNOWN_HOSTS_NOT_FOUND:
      return Errorf("ssh: host key of %s is unknown: there is no known-hosts file %s", target, known_hosts);
    case SSH_KNOWN_HOSTS_ERROR:
    default:
      return Errorf("ssh: host key of %s could not be checked: %s", target, LibError(session));
  }
}

// Why a step failed: its deadline, or else what the library says.
template <class Otherwise>
std::string Cause(const SocketDeadline& deadline, std::chrono::milliseconds limit, Otherwise otherwise) {
  if (deadline.Expired()) return "no answer within " + DescribeDuration(limit);
  return otherwise();
}

// Keeps the first kOutputLimit bytes and drops the rest without an error. With 1048000 bytes held
// and 4096 arriving, 576 are added, making 1048576. The size test comes first so that the
// subtraction can't wrap, and n of zero or below, as after a read that timed out, adds nothing.
void Append(std::string& to, const char* data, int n) {
  if (n <= 0 || to.size() >= kOutputLimit) return;
  to.append(data, std::min(static_cast<size_t>(n), kOutputLimit - to.size()));
}

}  // namespace

// Defined here so that the header needs no libssh types.
struct Connection::Handles {
  SessionPtr session;
  std::string target;  // address:port, for messages
};

Connection::Connection(std::unique_ptr<Handles> handles, Options options)
    : handles_(std::move(handles)), options_(std::move(options)) {}

// Defaulted here rather than in the header, since destroying the unique_ptr needs the complete
// Handles type.
Connection::~Connection() = default;

ErrorOr<std::unique_ptr<Connection>> Connection::Open(const std::string& address, const std::string& password,
                                                      const Options& options) {
  auto handles = std::make_unique<Handles>();
  handles->target = Format("%s:%d", address, options.port);
  handles->session.reset(ssh_new());
  ssh_session session = handles->session.get();
  if (session == nullptr) return Error::Fail("ssh: cannot make a session");

  // libssh bounds connecting and the handshake itself, by seconds and
  // microseconds together.
  const long timeout_s = static_cast<long>(options.timeout.count() / 1000);
  const long timeout_us = static_cast<long>(options.timeout.count() % 1000 * 1000);
  const int port = options.port;
  const int no = 0;
  const int log_none = SSH_LOG_NOLOG;
  // Only what is set here counts: no ~/.ssh/config, no /etc/ssh/ssh_config
  // (a ProxyCommand there would run on our side), and the one known-hosts
  // file for both the user's and the global list.
  if (ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &no) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_LOG_VERBOSITY, &log_none) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_HOST, address.c_str()) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_PORT, &port) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_USER, options.user.c_str()) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &timeout_s) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_TIMEOUT_USEC, &timeout_us) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, options.known_hosts.c_str()) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, options.known_hosts.c_str()) != SSH_OK) {
    return Errorf("ssh: invalid connection settings for %s: %s", handles->target, LibError(session));
  }
  if (ssh_connect(session) != SSH_OK) {
    return Errorf("ssh: cannot connect to %s: %s", handles->target, LibError(session));
  }
  if (Error err = CheckHostKey(session, handles->target, options.known_hosts)) return err;

  SocketDeadline login(ssh_get_fd(session), options.timeout);
  const int auth = ssh_userauth_password(session, nullptr, password.c_str());
  if (auth != SSH_AUTH_SUCCESS) {
    if (auth == SSH_AUTH_ERROR || login.Expired()) {
      return Errorf("ssh: login to %s failed: %s", handles->target,
                    Cause(login, options.timeout, [&] { return LibError(session); }));
    }
    return Errorf("ssh: unable to authenticate %s@%s with its password", options.user, handles->target);
  }
  return std::unique_ptr<Connection>(new Connection(std::move(handles), options));
}

Error Connection::Run(const std::string& command, CommandOutput& output) {
  ssh_session session = handles_->session.get();
  const int fd = ssh_get_fd(session);
  const auto lib = [&] { return LibError(session); };
  ChannelPtr channel(ssh_channel_new(session));
  if (!channel) return Errorf("ssh: cannot open a channel to %s: %s", handles_->target, LibError(session));
  {
    SocketDeadline opening(fd, options_.timeout);
    if (ssh_channel_open_session(channel.get()) != SSH_OK) {
      return Errorf("ssh: cannot open a channel to %s: %s", handles_->target, Cause(opening, options_.timeout, lib));
    }
  }
  {
    SocketDeadline starting(fd, options_.timeout);
    if (ssh_channel_request_exec(channel.get(), command.c_str()) != SSH_OK) {
      return Errorf("ssh: cannot start the command on %s: %s", handles_->target,
                    Cause(starting, options_.timeout, lib));
    }
  }

  // The command's whole stay, up to its exit status, is bounded: the loop
  // below looks at the clock between reads, and the deadline ends any call
  // that blocks past it.
  SocketDeadline whole(fd, options_.command_timeout);
  const auto did_not_end = [&] {
    return Errorf("ssh: the command on %s did not end within %s", handles_->target,
                  DescribeDuration(options_.command_timeout));
  };
  const auto read_failed = [&] {
    if (whole.Expired()) return did_not_end();
    return Errorf("ssh: reading the command's output from %s: %s", handles_->target, LibError(session));
  };
  // Nothing is sent to the command: its standard input ends at once.
  ssh_channel_send_eof(channel.get());

  const auto deadline = std::chrono::steady_clock::now() + options_.command_timeout;
  char buffer[4096];
  while (!ssh_channel_is_eof(channel.get()) && ssh_channel_is_open(channel.get())) {
    if (std::chrono::steady_clock::now() >= deadline) return did_not_end();
    const int n = ssh_channel_read_timeout(channel.get(), buffer, sizeof buffer, 0, 200);
    if (n == SSH_ERROR) return read_failed();
    Append(output.out, buffer, n);
    for (;;) {
      const int m = ssh_channel_read_nonblocking(channel.get(), buffer, sizeof buffer, 1);
      if (m == SSH_ERROR) return read_failed();
      if (m <= 0) break;
      Append(output.err, buffer, m);
    }
  }
  const int status = ssh_channel_get_exit_status(channel.get());
  ssh_channel_close(channel.get());
  if (whole.Expired()) return did_not_end();
  if (status == 0) return {};
  if (status < 0) return Errorf("ssh: the command on %s ended without an exit status", handles_->target);
  return Errorf("Process exited with status %v", status);
}

Error Connection::WriteFile(const std::string& path, std::string_view content) {
  ssh_session session = handles_->session.get();
  const int fd = ssh_get_fd(session);
  const std::chrono::milliseconds limit = options_.timeout;
  SftpPtr sftp;
  {
    // Opens the channel and asks for the subsystem.
    SocketDeadline opening(fd, limit);
    sftp.reset(sftp_new(session));
    if (!sftp) {
      return Errorf("sftp: cannot start on %s: %s", handles_->target,
                    Cause(opening, limit, [&] { return LibError(session); }));
    }
  }
  const auto status = [&] { return SftpStatusText(sftp_get_error(sftp.get())); };
  {
    SocketDeadline starting(fd, limit);
    if (sftp_init(sftp.get()) != SSH_OK) {
      return Errorf("sftp: cannot start on %s: %s", handles_->target, Cause(starting, limit, status));
    }
  }
  {
    SocketDeadline removing(fd, limit);
    if (sftp_unlink(sftp.get(), path.c_str()) != SSH_OK &&
        (removing.Expired() || sftp_get_error(sftp.get()) != SSH_FX_NO_SUCH_FILE)) {
      return Errorf("sftp: remove %s: %s", path, Cause(removing, limit, status));
    }
  }
  sftp_file file = nullptr;
  {
    SocketDeadline creating(fd, limit);
    file = sftp_open(sftp.get(), path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (file == nullptr) return Errorf("sftp: create %s: %s", path, Cause(creating, limit, status));
  }

  Error err;
  size_t written = 0;
  while (written < content.size()) {
    // Requests stay well below the packet size every server accepts.
    const size_t chunk = std::min<size_t>(content.size() - written, 16 * 1024);
    SocketDeadline writing(fd, limit);
    const ssize_t n = sftp_write(file, content.data() + written, chunk);
    if (n <= 0) {
      err = Errorf("sftp: write %s: %s", path, Cause(writing, limit, status));
      break;
    }
    written += static_cast<size_t>(n);
  }
  SocketDeadline closing(fd, limit);
  if (sftp_close(file) != SSH_NO_ERROR && !err) {
    err = Errorf("sftp: close %s: %s", path, Cause(closing, limit, status));
  }
  return err;
}

// Turns it's into 'it'\''s' by closing the quotes, adding an escaped quote and reopening them. An
// empty word becomes '' and so still counts as an argument. NUL is refused because Run passes the
// command as a C string, which would end there.
ErrorOr<std::string> ShellQuote(std::string_view word) {
  if (word.find('\0') != std::string_view::npos) return Error::Fail("a command argument holds a NUL character");
  std::string quoted = "'";
  for (const char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

}  // namespace skarvel::ssh
