// Starts the real service binary in a fresh working directory of its own and
// talks HTTP to it, for black-box tests. Each instance owns one process,
// killed when the instance goes away.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace skarvel::testing {

struct HttpReply {
  int status = 0;
  std::string body;
  std::string content_type;
  std::string location;
};

class ServiceProcess {
 public:
  struct Options {
    // Extra environment of the process.
    std::map<std::string, std::string> env;
    // Write conf/app.conf naming a free port; when false no file is written
    // and the port is found from the running process.
    bool write_config = true;
    // Files to create in the working directory before start (path: content).
    std::map<std::string, std::string> files;
    // Run on the working directory before start, after files are made.
    std::function<void(const std::filesystem::path&)> prepare;
    // The service binary to run; empty: the one this build made (benchmarks
    // compare an earlier build beside it).
    std::string binary;
    // The open-file limit of the process (soft and hard); 0: inherited.
    unsigned long open_files = 0;
  };

  ServiceProcess() : ServiceProcess(Options{}) {}
  explicit ServiceProcess(Options options);
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::filesystem::path& dir() const { return dir_; }

  HttpReply Post(const std::string& path, const std::string& body) const;
  HttpReply Get(const std::string& path) const;
  // Posts body to /qcloud/v1/<plugin>/<action>.
  HttpReply Call(const std::string& plugin, const std::string& action, const std::string& body) const {
    return Post("/qcloud/v1/" + plugin + "/" + action, body);
  }

  std::string ReadLog() const;
  std::string ReadStdout() const;
  std::string ReadStderr() const;

 private:
  bool Start(const Options& options);

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A run of the binary that ends by itself (a start-up that fails).
struct ExitedRun {
  int exit_status = -1;  // -1: killed, or still running at the deadline
  std::string stdout_text, stderr_text;
};
// Runs the service as ServiceProcess would, in a fresh working directory,
// and waits at most wait for it to exit (killing it after that).
ExitedRun RunUntilExit(const ServiceProcess::Options& options, std::chrono::milliseconds wait);

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort();
// The port a process listens on (from /proc), 0 when none.
int ListeningPortOf(pid_t pid);
// A fresh empty directory under the system's temporary folder.
std::filesystem::path MakeTempDir();
std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& content);

}  // namespace skarvel::testing
