// Load: C connections (default 200) at once send R requests in all (default
// 10,000) to the real service binary against the cloud stand-in, each
// connection its share in turn over one kept-alive connection. Three in four
// requests are cheap (a "vpc" "create" that reuses a VPC: two cloud calls),
// one in four waits in a poll (a "vm" "create" whose machine runs from its
// first query, after the 5 s first sleep, scaled to 50 ms here).
//
// Printed: errors (any answer that is not success), requests per second, and
// the service's resident memory at each quarter of the run, which should stay
// flat once the connections are all open.
//
//   build/bench/bench/load_bench [connections] [requests]
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "server/http_server.h"
#include "support/cloud_stand_in.h"
#include "support/raw_http.h"
#include "support/request_mix.h"
#include "support/service_process.h"

namespace {

using skarvel::testing::CloudStandIn;

long RssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  skarvel::RaiseOpenFileLimit();
  const int connections = argc > 1 ? std::atoi(argv[1]) : 200;
  const int requests = argc > 2 ? std::atoi(argv[2]) : 10000;
  if (connections <= 0 || requests <= 0) return 2;

  CloudStandIn cloud;
  skarvel::testing::ScriptRequestMix(cloud);
  skarvel::testing::ServiceProcess::Options options;
  options.env = cloud.Env("0.01");
  skarvel::testing::ServiceProcess service(options);

  const std::string cheap = skarvel::testing::CheapMixRequest(), waits = skarvel::testing::WaitingMixRequest();

  std::atomic<int> next{0}, done{0}, errors{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < connections; ++c) {
    clients.emplace_back([&] {
      skarvel::testing::RawConnection conn(service.port());
      for (int i = next++; i < requests; i = next++) {
        const bool ok = conn.connected() && conn.Send(i % 4 == 3 ? waits : cheap);
        const auto replies = ok ? conn.Read(1) : std::vector<skarvel::testing::RawReply>{};
        if (replies.size() != 1 || replies[0].body.find(R"("resultCode":"0")") == std::string::npos) ++errors;
        ++done;
      }
    });
  }
  std::vector<long> rss;
  for (int quarter = 1; quarter <= 4; ++quarter) {
    while (done.load() < requests * quarter / 4) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    rss.push_back(RssKb(service.pid()));
  }
  for (auto& t : clients) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%d requests on %d connections: %d errors in %.1f s (%.0f requests/s)\n", requests, connections,
              errors.load(), seconds, requests / seconds);
  std::printf("resident at each quarter: %.1f %.1f %.1f %.1f MB\n", rss[0] / 1024.0, rss[1] / 1024.0, rss[2] / 1024.0,
              rss[3] / 1024.0);
  return errors.load() == 0 ? 0 : 1;
}
