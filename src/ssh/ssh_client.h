// The SSH client with which the service works on a virtual machine: one
// logged-in connection (password login), a command run per channel with its
// standard output, standard error and exit status collected, and a file
// written over SFTP. Built on libssh; callers never see its handles.
//
// Safety rules that hold for every connection:
//   - the machine's host key must be listed for its address in the OpenSSH
//     known-hosts file given (by default "./conf/known_hosts" under the
//     working directory); an unknown or changed key fails the connection
//     before the password is sent. There is no trust on first use and no
//     fallback; the user's and the system's SSH configuration are not read.
//   - every step that waits on the machine ends at a limit, whatever the
//     machine does or leaves undone: connecting with the handshake, the
//     login, opening a channel, starting a command, starting SFTP and each
//     SFTP request by the step time-out (30 s); a command, from its start to
//     its exit, by the command time-out (10 min). libssh bounds connecting
//     itself; every later step is bounded by a SocketDeadline, since some
//     of libssh's blocking calls (SFTP's start and requests) retry forever.
//   - the password is held only in memory for the login and never appears in
//     an error text; nothing here logs.
//   - a file is written by removing any old one and creating it anew,
//     exclusively, with mode 0600, so that nothing left at its path (a link,
//     another user's file) is written through; every open, write and close
//     error fails the write with its text.
//
// A connection is used by one thread at a time; connections are independent.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/error_or.h"

namespace skarvel::ssh {

inline constexpr std::string_view kKnownHostsFile = "./conf/known_hosts";

struct Options {
  std::string user = "root";
  int port = 22;
  std::string known_hosts = std::string(kKnownHostsFile);
  // Connecting with the handshake, the login, opening a channel, starting a
  // command, starting SFTP, each SFTP request.
  std::chrono::milliseconds timeout = std::chrono::seconds(30);
  std::chrono::milliseconds command_timeout = std::chrono::minutes(10);  // one command, from start to exit
};

// What a command wrote; each stream is kept up to kOutputLimit bytes.
struct CommandOutput {
  std::string out;
  std::string err;
};
inline constexpr size_t kOutputLimit = 1 << 20;

class Connection {
 public:
  // Connects to address:port, checks the host key, logs in.
  static ErrorOr<std::unique_ptr<Connection>> Open(const std::string& address, const std::string& password,
                                                   const Options& options = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs the command line on a channel of its own. Success only for exit
  // status 0; a non-zero status fails with "Process exited with status %v".
  // The output is filled in either case.
  Error Run(const std::string& command, CommandOutput& output);

  // Writes content to path over SFTP (see the safety rules above).
  Error WriteFile(const std::string& path, std::string_view content);

 private:
  struct Handles;
  explicit Connection(std::unique_ptr<Handles> handles, Options options);
  std::unique_ptr<Handles> handles_;
  Options options_;
};

// A word for the POSIX shell: single-quoted, each ' written as '\''. A word
// holding NUL cannot reach a command and is refused.
ErrorOr<std::string> ShellQuote(std::string_view word);

}  // namespace skarvel::ssh
