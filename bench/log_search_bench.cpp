// Searching a log folder the size the rotation allows for one file (100 MB)
// for a rare word and for a common one, and `LC_ALL=C grep -i -n` over the
// same file in the same run; the closing lines give the search's time as a
// multiple of grep's. The generated log is kept in $SKARVEL_BENCH_DIR
// (default /tmp/skarvel-log-bench) and reused.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "plugins/log/log_search.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kSize = 100ull * 1024 * 1024;

// Writes lines shaped like the logger's until the file holds kSize bytes.
// About every 100 000th line holds "zebrafish"; nearly half hold "request".
void Generate(const fs::path& file) {
  static const char* const kWords[] = {"vpc",      "subnet", "instance", "create", "terminate", "request",
                                       "region",   "ap-guangzhou", "describe", "security", "group", "policy",
                                       "done",     "start",  "wait",     "state"};
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  std::uint64_t rng = 88172645463325252ull;
  auto next = [&rng] {
    rng ^= rng << 13;
    rng ^= rng >> 7;
    rng ^= rng << 17;
    return rng;
  };
  std::uintmax_t size = 0;
  for (std::uint64_t i = 1; size < kSize; ++i) {
    std::string msg;
    const int words = 4 + static_cast<int>(next() % 11);
    for (int w = 0; w < words; ++w) {
      if (w) msg += ' ';
      msg += kWords[next() % 16];
    }
    if (i % 100000 == 7) msg += " zebrafish";
    const std::string line = "time=\"2024-05-01T10:15:04+08:00\" level=" + std::string(i % 50 ? "info" : "error") +
                             " msg=\"" + msg + " id=" + std::to_string(i) +
                             "\" func=skarvel::Process file=\"src/pipeline/pipeline.cpp:71\"\n";
    out << line;
    size += line.size();
  }
}

const std::string& Folder() {
  static const std::string folder = [] {
    const char* dir = std::getenv("SKARVEL_BENCH_DIR");
    const fs::path logs = fs::path(dir ? dir : "/tmp/skarvel-log-bench") / "logs";
    const fs::path file = logs / "skarvel.log";
    std::error_code ec;
    if (fs::file_size(file, ec) < kSize || ec) {
      fs::create_directories(logs);
      Generate(file);
    }
    std::fprintf(stderr, "log file: %s (%ju bytes)\n", file.c_str(), static_cast<std::uintmax_t>(fs::file_size(file)));
    return logs.string();
  }();
  return folder;
}

void BM_Search(benchmark::State& state, const char* key_word) {
  skarvel::SearchInput input;
  input.KeyWord = key_word;
  const std::string& folder = Folder();
  std::size_t hits = 0;
  for (auto _ : state) {
    auto [found, err] = skarvel::Search(input, folder);
    if (err) state.SkipWithError(err.text().c_str());
    hits = found.outputs.size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["hits"] = static_cast<double>(hits);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

// grep's whole output is read through a pipe: with its output on /dev/null
// grep would stop at the first hit.
void BM_Grep(benchmark::State& state, const char* key_word) {
  const std::string command = "LC_ALL=C grep -i -n -e '" + std::string(key_word) + "' '" + Folder() + "/skarvel.log'";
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

BENCHMARK_CAPTURE(BM_Search, rare_word, "zebrafish")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Grep, rare_word, "zebrafish")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Search, common_word, "request")->Unit(benchmark::kMillisecond)->UseRealTime();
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
      const auto search = seconds_.find(std::string("BM_Search/") + word + "/real_time");
      const auto grep = seconds_.find(std::string("BM_Grep/") + word + "/real_time");
      if (search == seconds_.end() || grep == seconds_.end() || grep->second <= 0) continue;
      std::printf("%s: search %.1f ms, grep %.1f ms, ratio %.2f\n", word, search->second * 1e3, grep->second * 1e3,
                  search->second / grep->second);
    }
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
