// Resident memory of the service while many requests wait on the cloud at
// once. N "vm" "create" requests (default 1,000), each on a connection of
// its own, are sent to the real service binary against the cloud stand-in;
// every machine stays PENDING until all N requests have made their
// RunInstances call and slept through a poll, so that all N wait together.
// Then the machines turn RUNNING and every request must be answered with
// success.
//
// Printed: the service's resident set before the burst, its peak (VmHWM from
// /proc/<pid>/status) while all wait, the peak per waiting request, and the
// requests per second of the whole burst.
//
//   build/bench/bench/wait_memory_bench [requests] [--hold=SECONDS] [--before=BINARY] [KEY=VALUE ...]
//
// --before runs the same burst first against another service binary (an
// earlier build), so one run shows both figures side by side.
// --hold keeps the requests waiting that long at the peak (default 2 s, at
// most 15 s: a create gives up after 25 s here), time to look at the process.
// KEY=VALUE pairs are added to the service's environment, so that runs can
// compare settings (e.g. GLIBC_TUNABLES=glibc.malloc.tcache_count=7 for
// glibc's default per-thread caches).
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server/http_server.h"
#include "support/cloud_stand_in.h"
#include "support/raw_http.h"
#include "support/service_process.h"

namespace {

using skarvel::testing::CloudAnswer;
using skarvel::testing::CloudStandIn;
using skarvel::testing::OJson;
using skarvel::testing::RawConnection;

// A figure of /proc/<pid>/status in kB ("VmRSS", "VmHWM"); 0 when unknown.
long StatusKb(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
  }
  return 0;
}

OJson Instances(const std::string& state) {
  return {{"TotalCount", 1},
          {"InstanceSet",
           {{{"InstanceId", "ins-1"}, {"InstanceState", state}, {"CPU", 2}, {"Memory", 4},
             {"PrivateIpAddresses", {"10.0.0.5"}}}}}};
}

std::string CreateBody(int i) {
  const OJson input = {{"callbackParameter", "cb"},
                       {"guid", "g-" + std::to_string(i)},
                       {"seed", "s-vm"},
                       {"provider_params", CloudStandIn::ProviderParams() + ";AvailableZone=ap-guangzhou-3"},
                       {"vpc_id", "vpc-1"},
                       {"subnet_id", "subnet-1"},
                       {"instance_type", "S5.MEDIUM4"},
                       {"image_id", "img-1"},
                       {"system_disk_size", "50"},
                       {"instance_charge_type", "POSTPAID_BY_HOUR"},
                       {"password", "Abcdefgh1234"}};
  return OJson{{"inputs", {input}}}.dump();
}

struct Figures {
  long idle_kb = 0, peak_kb = 0, waiting_kb = 0;
  int answered = 0, succeeded = 0;
  std::size_t cloud_calls = 0, cloud_connections = 0;
  double seconds = 0;
};

Figures Run(const std::string& binary, int requests, int hold_seconds,
            const std::map<std::string, std::string>& extra_env) {
  CloudStandIn cloud;
  cloud.SetDefault("cvm", "RunInstances", CloudAnswer::Ok({{"InstanceIdSet", {"ins-1"}}}));
  cloud.SetDefault("cvm", "DescribeInstances", CloudAnswer::Ok(Instances("PENDING")));

  // Polls every 5 s x 0.2 = 1 s; a create gives up after 25 polls (25 s),
  // time enough for every request to arrive and wait.
  skarvel::testing::ServiceProcess::Options options;
  options.env = cloud.Env("0.2");
  for (const auto& [key, value] : extra_env) options.env[key] = value;
  options.binary = binary;
  skarvel::testing::ServiceProcess service(options);
  const pid_t pid = service.pid();

  Figures f;
  f.idle_kb = StatusKb(pid, "VmRSS");
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<RawConnection>> conns;
  conns.reserve(static_cast<std::size_t>(requests));
  for (int i = 0; i < requests; ++i) {
    auto conn = std::make_unique<RawConnection>(service.port());
    const std::string body = CreateBody(i);
    if (conn->connected()) conn->Send(skarvel::testing::RawRequest("POST", "/qcloud/v1/vm/create", body));
    conns.push_back(std::move(conn));
  }
  // Every request has created its machine and polled at least once: all wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline &&
         static_cast<int>(cloud.CallsOf("cvm", "DescribeInstances").size()) < requests) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::printf("service pid %d: all requests wait\n", static_cast<int>(pid));
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(hold_seconds));  // a few more polls each, at the peak
  f.peak_kb = StatusKb(pid, "VmHWM");
  f.waiting_kb = StatusKb(pid, "VmRSS");
  cloud.SetDefault("cvm", "DescribeInstances", CloudAnswer::Ok(Instances("RUNNING")));

  for (auto& conn : conns) {
    const auto replies = conn->Read(1, {}, std::chrono::seconds(60));
    if (replies.empty()) continue;
    ++f.answered;
    if (replies[0].body.find(R"("resultCode":"0")") != std::string::npos) ++f.succeeded;
  }
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto calls = cloud.Calls();
  std::set<int> ports;
  for (const auto& call : calls) ports.insert(call.remote_port);
  f.cloud_calls = calls.size();
  f.cloud_connections = ports.size();
  const long hwm = StatusKb(pid, "VmHWM");
  if (hwm > f.peak_kb) f.peak_kb = hwm;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  skarvel::RaiseOpenFileLimit();
  int requests = 1000;
  int hold = 2;
  std::string before;
  std::map<std::string, std::string> env;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::size_t eq = arg.find('=');
    if (arg.rfind("--before=", 0) == 0) {
      before = arg.substr(9);
    } else if (arg.rfind("--hold=", 0) == 0) {
      hold = std::min(15, std::max(0, std::atoi(arg.c_str() + 7)));
    } else if (eq == std::string::npos) {
      requests = std::atoi(argv[i]);
    } else {
      env[arg.substr(0, eq)] = arg.substr(eq + 1);
    }
  }
  if (requests <= 0) {
    std::fprintf(stderr, "usage: %s [requests] [KEY=VALUE ...]\n", argv[0]);
    return 2;
  }
  struct Side {
    const char* name;
    std::string binary;
  };
  std::vector<Side> sides;
  if (!before.empty()) sides.push_back({"before", before});
  sides.push_back({"this build", ""});
  bool all = true;
  for (const Side& side : sides) {
    const Figures f = Run(side.binary, requests, hold, env);
    std::printf("%s: %d waiting \"vm\" \"create\" requests: %d answered, %d succeeded in %.1f s (%.0f requests/s)\n",
                side.name, requests, f.answered, f.succeeded, f.seconds, f.seconds > 0 ? f.answered / f.seconds : 0.0);
    std::printf("%s: resident idle %.1f MB, while all wait %.1f MB, peak %.1f MB: %.1f KB per waiting request\n",
                side.name, f.idle_kb / 1024.0, f.waiting_kb / 1024.0, f.peak_kb / 1024.0,
                static_cast<double>(f.peak_kb - f.idle_kb) / requests);
    std::printf("%s: %zu cloud calls on %zu connections\n", side.name, f.cloud_calls, f.cloud_connections);
    std::fflush(stdout);  // before the next service process is forked
    all = all && f.succeeded == requests;
  }
  return all ? 0 : 1;
}
