// The whole service in this process under load: the HTTP front on a port of
// its own, every plugin registered, the cloud stand-in behind the process's
// transport and the waits' sleeps skipped. Many connections at once send a
// mix of cheap requests and requests that wait in a poll; every one must
// succeed, and once the front has stopped, nothing the requests allocated
// may be left unreachable (the leak check of the sanitizer build, run here
// so that a leak is charged to this test).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cloud/wait.h"
#include "logging/logger.h"
#include "pipeline/pipeline.h"
#include "plugins/registration.h"
#include "server/http_server.h"
#include "support/cloud_stand_in.h"
#include "support/raw_http.h"
#include "support/request_mix.h"
#include "support/service_process.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define SKARVEL_LEAK_CHECK 1
#endif

namespace skarvel::testing {
namespace {

TEST(FrontUnderLoad, EveryRequestSucceedsAndNothingLeaks) {
  constexpr int kConnections = 40;
  constexpr int kRequests = 1200;
  RotatingFileOptions log;
  log.folder = (MakeTempDir() / "logs").string();
  Logger::Instance().Setup(log);
  RegisterAllPlugins();

  CloudStandIn cloud;
  ScriptRequestMix(cloud);
  std::atomic<int> sleeps{0};
  {
    ScopedCloudTransport transport(cloud);
    const cloud::ScopedSleeper sleeper([&](std::chrono::nanoseconds) { ++sleeps; });
    HttpFront front(Registry());
    ASSERT_FALSE(front.Bind(""));
    std::thread serving([&] { (void)front.Serve(); });

    const std::string cheap = CheapMixRequest(), waits = WaitingMixRequest();
    std::atomic<int> next{0}, failed{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kConnections; ++c) {
      clients.emplace_back([&] {
        RawConnection conn(front.port());
        for (int i = next++; i < kRequests; i = next++) {
          const bool sent = conn.connected() && conn.Send(i % 4 == 3 ? waits : cheap);
          const auto replies = sent ? conn.Read(1) : std::vector<RawReply>{};
          if (replies.size() != 1 || replies[0].body.find(R"("resultCode":"0")") == std::string::npos) ++failed;
        }
      });
    }
    for (auto& t : clients) t.join();
    front.Stop();
    serving.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_GE(sleeps.load(), kRequests / 4);  // every machine create slept in its poll
  }
#ifdef SKARVEL_LEAK_CHECK
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the leak report is on standard error";
#endif
}

}  // namespace
}  // namespace skarvel::testing
