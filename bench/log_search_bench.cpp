// Searching a log of 100 MB in the service's line format (300,000 lines, the
// size the rotation allows for one file) for a rare word (3 lines) and a
// common one (90,000 lines), beside `LC_ALL=C grep -i -n` over the same file
// with its whole output read through a pipe, in the same run:
//   Search   the search inside this process (the answer's JSON text made by
//            the plugin, without the pipeline and the HTTP front);
//   Service  one "search" request to the real service binary over a kept
//            connection, from sending it to having read the whole envelope;
//   Grep     grep, its output read to the end.
// The closing lines give Search and Service as multiples of Grep. Before them
// a burst of concurrent searches shows the service's resident memory going
// back afterwards (goal: within 10 s after the burst's last answer, at most
// twice the idle figure plus 32 MB). The log is
// written afresh into the service's own working directory at start (the
// service appends its own lines to it, which grep then finds as well), so it
// is read from the page cache.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "plugins/log/log_search.h"
#include "support/raw_http.h"
#include "support/service_process.h"

namespace {

constexpr int kLines = 300000;

// 300,000 lines shaped like the logger's, of 233 to 433 bytes (about 100 MB
// in all). Every tenth line from the first, fourth and seventh holds
// "request" (90,000 lines); lines 7, 100,007 and 200,007 hold "zebrafish".
// No other word holds either.
std::string Generate() {
  static const char* const kWords[] = {"vpc",      "subnet", "instance", "create", "terminate", "answer",
                                       "region",   "ap-guangzhou", "describe", "security", "group", "policy",
                                       "done",     "start",  "wait",     "state"};
  std::uint64_t rng = 88172645463325252ull;
  auto next = [&rng] {
    rng ^= rng << 13;
    rng ^= rng >> 7;
    rng ^= rng << 17;
    return rng;
  };
  std::string text;
  text.reserve(kLines * 440ull);
  for (int i = 1; i <= kLines; ++i) {
    const std::size_t want = 233 + static_cast<std::size_t>(next() % 201);
    std::string line = "time=\"2024-05-01T10:15:04+08:00\" level=" + std::string(i % 50 ? "info" : "error") +
                       " msg=\"id=" + std::to_string(i);
    if (i % 10 == 1 || i % 10 == 4 || i % 10 == 7) line += " request";
    if (i % 100000 == 7) line += " zebrafish";
    constexpr std::string_view kTail = "\" func=skarvel::Process file=\"src/pipeline/pipeline.cpp:71\"\n";
    while (line.size() + kTail.size() < want) {
      line += ' ';
      line += kWords[next() % 16];
    }
    line += kTail;
    text += line;
  }
  return text;
}

struct Setup {
  std::unique_ptr<skarvel::testing::ServiceProcess> service;
  std::string folder;  // the service's log folder
};
Setup* g_setup = nullptr;

// A client of its own that reads an answer as grep's output is read: the
// bytes into one buffer, the header looked at once for the body's length.
class Connection {
 public:
  explicit Connection(int port) : buf_(1 << 20) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
    const int one = 1;
    if (fd_ >= 0) ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Sends request and reads one whole answer; its body's length, or -1.
  long long Exchange(const std::string& request, std::string& head) {
    for (std::string_view rest = request; !rest.empty();) {
      const ssize_t n = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) return -1;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    head.clear();
    std::size_t body_seen = 0, body_size = 0;
    bool in_body = false;
    while (!in_body || body_seen < body_size) {
      const ssize_t n = ::recv(fd_, buf_.data(), buf_.size(), 0);
      if (n <= 0) return -1;
      std::string_view got(buf_.data(), static_cast<std::size_t>(n));
      if (!in_body) {
        head.append(got);
        const std::size_t end = head.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        const std::size_t at = head.find("Content-Length: ");
        if (at == std::string::npos) return -1;
        body_size = std::strtoull(head.c_str() + at + 16, nullptr, 10);
        body_seen = head.size() - end - 4;
        head.resize(end + 4 + std::min<std::size_t>(body_seen, 200));  // the start of the envelope, for its code
        in_body = true;
      } else {
        body_seen += got.size();
      }
    }
    return static_cast<long long>(body_size);
  }

 private:
  int fd_ = -1;
  std::vector<char> buf_;
};

void BM_Search(benchmark::State& state, const char* key_word) {
  skarvel::SearchInput input;
  input.KeyWord = key_word;
  std::size_t bytes = 0;
  for (auto _ : state) {
    skarvel::AnswerRoom room;
    auto answer = skarvel::SearchAll(std::span<const skarvel::SearchInput>(&input, 1), g_setup->folder, room);
    if (answer.err) state.SkipWithError(answer.err.text().c_str());
    bytes = answer.json.size();
    benchmark::DoNotOptimize(answer);
  }
  state.counters["answer_MB"] = static_cast<double>(bytes) / 1e6;
}

std::string SearchRequest(const std::string& key_word);

void BM_Service(benchmark::State& state, const char* key_word) {
  const std::string request = SearchRequest(key_word);
  Connection conn(g_setup->service->port());
  std::string head;
  long long bytes = 0;
  for (auto _ : state) {
    bytes = conn.Exchange(request, head);
    if (bytes < 0 || head.find(R"("resultCode":"0")") == std::string::npos) {
      state.SkipWithError("the service did not answer success");
      break;
    }
  }
  state.counters["answer_MB"] = static_cast<double>(bytes) / 1e6;
}

// grep's whole output is read through a pipe: with its output on /dev/null
// grep would stop at the first hit.
void BM_Grep(benchmark::State& state, const char* key_word) {
  const std::string command =
      "LC_ALL=C grep -i -n -e '" + std::string(key_word) + "' '" + g_setup->folder + "/skarvel.log'";
  std::size_t lines = 0;
  std::vector<char> buf(1 << 20);
  for (auto _ : state) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
      state.SkipWithError("cannot start grep");
      break;
    }
    lines = 0;
    for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0;) {
      for (std::size_t i = 0; i < n; ++i) lines += buf[i] == '\n';
    }
    ::pclose(pipe);
  }
  state.counters["hits"] = static_cast<double>(lines);
}

// The service's resident memory in bytes (VmRSS), 0 when unknown.
std::uint64_t ResidentBytes(pid_t pid) {
  std::FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (status == nullptr) return 0;
  char line[256];
  std::uint64_t kb = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::strtoull(line + 6, nullptr, 10);
  }
  std::fclose(status);
  return kb * 1024;
}

std::string SearchRequest(const std::string& key_word) {
  return skarvel::testing::RawRequest("POST", "/qcloud/v1/log/search",
                                      R"({"inputs":[{"key_word":")" + key_word + R"("}]})",
                                      "Content-Type: application/json\r\n");
}

// 8 connections at once, each sending 4 searches in turn: common-word ones
// (a 39 MB answer) and filtered ones (about 4 MB, "request,id=2"). Then the
// resident memory each half second for 10 s.
void MemoryAfterBurst() {
  const pid_t pid = g_setup->service->pid();
  {
    Connection conn(g_setup->service->port());
    std::string head;
    conn.Exchange(SearchRequest("zebrafish"), head);
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::uint64_t idle = ResidentBytes(pid);
  std::atomic<std::uint64_t> peak{0};
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    while (!done) {
      const std::uint64_t now = ResidentBytes(pid);
      if (now > peak) peak = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::vector<std::thread> clients;
  std::atomic<int> failed{0};
  for (int c = 0; c < 8; ++c) {
    clients.emplace_back([&, c] {
      Connection conn(g_setup->service->port());
      std::string head;
      for (int r = 0; r < 4; ++r) {
        const std::string word = (c + r) % 2 == 0 ? "request" : "request,id=2";
        if (conn.Exchange(SearchRequest(word), head) < 0 || head.find(R"("resultCode":"0")") == std::string::npos) {
          ++failed;
        }
      }
    });
  }
  for (std::thread& client : clients) client.join();
  const auto end = std::chrono::steady_clock::now();
  done = true;
  sampler.join();
  const double goal = 2.0 * static_cast<double>(idle) + 32e6;
  std::printf("memory: idle %.1f MB, peak during the burst %.1f MB (%d of 32 requests failed); goal after it %.1f MB\n",
              static_cast<double>(idle) / 1e6, static_cast<double>(peak.load()) / 1e6, failed.load(), goal / 1e6);
  double met_at = -1;
  std::string series;
  for (int tick = 1; tick <= 20; ++tick) {
    std::this_thread::sleep_until(end + std::chrono::milliseconds(500 * tick));
    const std::uint64_t now = ResidentBytes(pid);
    if (met_at < 0 && static_cast<double>(now) <= goal) met_at = tick * 0.5;
    if (tick % 2 == 0) series += " " + std::to_string(tick / 2) + "s:" + std::to_string(now / 1000000) + "MB";
  }
  const std::uint64_t last = ResidentBytes(pid);
  std::printf("memory after the burst:%s\n", series.c_str());
  std::printf("memory: %.1f MB 10 s after the burst; goal %s%s\n", static_cast<double>(last) / 1e6,
              static_cast<double>(last) <= goal ? "met" : "NOT met",
              met_at >= 0 ? (", first met " + std::to_string(met_at).substr(0, 3) + " s after").c_str() : "");
  std::fflush(stdout);
}

BENCHMARK_CAPTURE(BM_Search, rare_word, "zebrafish")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Service, rare_word, "zebrafish")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Grep, rare_word, "zebrafish")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Search, common_word, "request")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Service, common_word, "request")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Grep, common_word, "request")->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each run's real time per iteration, to set the search beside grep.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.iterations > 0) seconds_[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
    }
  }
  void PrintRatios() const {
    for (const char* word : {"rare_word", "common_word"}) {
      const auto grep = seconds_.find(std::string("BM_Grep/") + word + "/real_time");
      if (grep == seconds_.end() || grep->second <= 0) continue;
      for (const char* kind : {"Search", "Service"}) {
        const auto it = seconds_.find(std::string("BM_") + kind + "/" + word + "/real_time");
        if (it == seconds_.end()) continue;
        std::printf("%s: %s %.1f ms, grep %.1f ms, ratio %.2f\n", word, kind, it->second * 1e3, grep->second * 1e3,
                    it->second / grep->second);
      }
    }
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Setup setup;
  {
    skarvel::testing::ServiceProcess::Options options;
    options.files["logs/skarvel.log"] = Generate();
    setup.service = std::make_unique<skarvel::testing::ServiceProcess>(options);
  }
  setup.folder = (setup.service->dir() / "logs").string();
  std::fprintf(stderr, "log folder: %s\n", setup.folder.c_str());
  g_setup = &setup;
  if (std::getenv("SKARVEL_BENCH_NO_BURST") == nullptr) MemoryAfterBurst();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
