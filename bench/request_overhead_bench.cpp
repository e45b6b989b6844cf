// What a request costs the service beyond its cloud calls. A "vpc" "create"
// that reuses an existing VPC makes two cloud calls (DescribeVpcs, then
// DescribeRouteTables).
//   Direct     the same two calls made from this process with the service's
//              own cloud client over one kept connection;
//   InProcess  the request through the pipeline and the plugin in this
//              process, without the HTTP hop (tells the front's share of the
//              difference from the pipeline's);
//   Service    the request sent to the real service binary over one
//              kept-alive connection;
//   NoCloudCall  a request to a plugin that does not exist, over the same
//              kind of connection: the front's own round trip.
// All three talk to one local cloud stand-in (HTTPS, signatures checked) that
// runs in a process of its own, as the cloud would, so every cloud call
// crosses processes on every path. The ratio Service / Direct of the median
// times is printed at the end (goal: at most 1.1). By default each benchmark
// runs five times, interleaved at random; then the three are run once more
// side by side, a request of each in turn (see Paired), which is the figure
// to trust on a machine whose load moves.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cloud/api/vpc_vpc.h"
#include "cloud/client.h"
#include "logging/logger.h"
#include "pipeline/pipeline.h"
#include "plugins/registration.h"
#include "support/cloud_stand_in.h"
#include "support/raw_http.h"
#include "support/service_process.h"

namespace {

using skarvel::testing::CloudAnswer;
using skarvel::testing::CloudStandIn;
using skarvel::testing::OJson;

constexpr int kRequests = 2000;

// The stand-in in a child process, forked before this process starts any
// thread. It serves until the parent closes its end of the pipe.
struct StandInProcess {
  pid_t pid = -1;
  int to_child = -1;
  std::string connect_to, ca_file;

  bool Start() {
    int up[2], down[2];
    if (::pipe(up) != 0 || ::pipe(down) != 0) return false;
    pid = ::fork();
    if (pid == 0) {
      ::close(up[0]);
      ::close(down[1]);
      {
        CloudStandIn cloud;
        cloud.SetDefault("vpc", "DescribeVpcs",
                         CloudAnswer::Ok({{"TotalCount", 1}, {"VpcSet", {{{"VpcId", "vpc-old"}}}}}));
        cloud.SetDefault("vpc", "DescribeRouteTables",
                         CloudAnswer::Ok({{"RouteTableSet", {{{"RouteTableId", "rtb-1"}, {"Main", true}}}}}));
        const std::string where = cloud.connect_to() + "\n" + cloud.ca_file() + "\n";
        if (::write(up[1], where.data(), where.size()) != static_cast<ssize_t>(where.size())) _exit(1);
        char byte;
        while (::read(down[0], &byte, 1) > 0) {
        }
      }
      _exit(0);
    }
    ::close(up[1]);
    ::close(down[0]);
    to_child = down[1];
    std::string where;
    char buf[512];
    ssize_t n;
    while (std::count(where.begin(), where.end(), '\n') < 2 && (n = ::read(up[0], buf, sizeof buf)) > 0) {
      where.append(buf, static_cast<std::size_t>(n));
    }
    ::close(up[0]);
    const std::size_t nl = where.find('\n');
    if (nl == std::string::npos) return false;
    connect_to = where.substr(0, nl);
    ca_file = where.substr(nl + 1, where.find('\n', nl + 1) - nl - 1);
    return !connect_to.empty() && !ca_file.empty();
  }

  void Stop() {
    if (to_child >= 0) ::close(to_child);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  }

  skarvel::cloud::TransportSettings Settings() const {
    skarvel::cloud::TransportSettings settings;
    settings.connect_to = connect_to;
    settings.ca_file = ca_file;
    return settings;
  }
};

struct Setup {
  explicit Setup(const StandInProcess& cloud) : settings(cloud.Settings()) {
    skarvel::testing::ServiceProcess::Options options;
    options.env = {{"QCLOUD_CONNECT_TO", cloud.connect_to}, {"QCLOUD_CA_FILE", cloud.ca_file}};
    service = std::make_unique<skarvel::testing::ServiceProcess>(options);
  }
  skarvel::cloud::TransportSettings settings;
  std::unique_ptr<skarvel::testing::ServiceProcess> service;
  std::filesystem::path log_dir = skarvel::testing::MakeTempDir();
};

// Made before the benchmarks run and destroyed after them, which stops the
// service process.
std::unique_ptr<Setup> g_setup;

std::string CreateBody() {
  const OJson input = {{"guid", "guid-1"},
                       {"provider_params", CloudStandIn::ProviderParams()},
                       {"id", "vpc-old"},
                       {"name", "net"},
                       {"cidr_block", "10.0.0.0/16"}};
  return OJson{{"inputs", {input}}}.dump();
}

bool Succeeded(const std::string& envelope) { return envelope.find(R"("resultCode":"0")") != std::string::npos; }

skarvel::cloud::Client DirectClient(skarvel::cloud::CurlTransport& transport) {
  return skarvel::cloud::Client(skarvel::cloud::kVpc, "ap-guangzhou", CloudStandIn::kSecretId, CloudStandIn::kSecretKey,
                                &transport);
}

// The two cloud calls a "vpc" "create" that reuses a VPC makes.
bool DirectOnce(const skarvel::cloud::Client& client) {
  skarvel::cloud::vpc::DescribeVpcsResponse vpcs;
  skarvel::cloud::vpc::DescribeRouteTablesResponse tables;
  const skarvel::cloud::vpc::DescribeRouteTablesRequest by_vpc{
      .Filters = {skarvel::cloud::Filter{.Name = "vpc-id", .Values = {"vpc-old"}}}};
  return !client.Call("DescribeVpcs", skarvel::cloud::vpc::DescribeVpcsRequest{.VpcIds = {"vpc-old"}}, vpcs) &&
         !client.Call("DescribeRouteTables", by_vpc, tables);
}

// The least any service could do for this request: a process that reads an
// HTTP request off a kept-alive connection, makes the same two calls with the
// same cloud client and writes a fixed answer, with no parsing, routing,
// binding or log. Its ratio to Direct is the floor this machine sets for
// any front with a process of its own (the extra hop: one more process,
// woken twice more a request, with two more loopback transfers).
struct RelayProcess {
  pid_t pid = -1;
  int port = 0;

  bool Start(const skarvel::cloud::TransportSettings& settings) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 4) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return false;
    }
    port = ntohs(addr.sin_port);
    pid = ::fork();
    if (pid != 0) {
      ::close(listener);
      return pid > 0;
    }
    skarvel::cloud::CurlTransport transport(settings);
    const skarvel::cloud::Client client = DirectClient(transport);
    const std::string envelope =
        R"({"resultCode":"0","resultMessage":"success","results":[{"errorCode":"0","errorMessage":"",)"
        R"("guid":"guid-1","id":"vpc-old","route_table_id":"rtb-1"}]})";
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string(envelope.size()) + "\r\n\r\n" + envelope;
    for (;;) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::string pending;
      char buf[16384];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
        pending.append(buf, static_cast<std::size_t>(n));
        for (;;) {
          const std::size_t head_end = pending.find("\r\n\r\n");
          if (head_end == std::string::npos) break;
          const std::size_t at = pending.find("Content-Length: ");
          const std::size_t length = at < head_end ? std::stoul(pending.substr(at + 16)) : 0;
          if (pending.size() < head_end + 4 + length) break;
          pending.erase(0, head_end + 4 + length);
          if (!DirectOnce(client) || ::write(fd, answer.data(), answer.size()) < 0) break;
        }
      }
      ::close(fd);
    }
  }

  void Stop() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

RelayProcess g_relay;

bool InProcessOnce(const std::string& body) {
  return Succeeded(skarvel::HandleRequest("/qcloud/v1/vpc/create", skarvel::Body{body}));
}

std::string ServiceRequest() {
  return skarvel::testing::RawRequest("POST", "/qcloud/v1/vpc/create", CreateBody(),
                                      "Content-Type: application/json\r\n");
}

bool ServiceOnce(skarvel::testing::RawConnection& conn, const std::string& request) {
  if (!conn.Send(request)) return false;
  const auto replies = conn.Read(1);
  return replies.size() == 1 && Succeeded(replies[0].body);
}

void Direct(benchmark::State& state) {
  skarvel::cloud::CurlTransport transport(g_setup->settings);
  const skarvel::cloud::Client client = DirectClient(transport);
  for (auto _ : state) {
    if (!DirectOnce(client)) {
      state.SkipWithError("a direct call failed");
      break;
    }
  }
}

// The plugins registered and the log set up in this process, once.
void PrepareInProcess() {
  static const bool ready = [] {
    skarvel::RegisterAllPlugins();
    skarvel::RotatingFileOptions log;
    log.folder = (g_setup->log_dir / "logs").string();
    skarvel::Logger::Instance().Setup(log);
    return true;
  }();
  (void)ready;
}

void InProcess(benchmark::State& state) {
  PrepareInProcess();
  skarvel::cloud::CurlTransport transport(g_setup->settings);
  skarvel::cloud::SetDefaultTransport(&transport);
  const std::string body = CreateBody();
  for (auto _ : state) {
    if (!InProcessOnce(body)) {
      state.SkipWithError("the pipeline did not answer success");
      break;
    }
  }
  skarvel::cloud::SetDefaultTransport(nullptr);
}

// The "vpc" "create" request over one kept-alive connection to port.
void OverConnection(benchmark::State& state, int port, const char* failure) {
  const std::string request = ServiceRequest();
  skarvel::testing::RawConnection conn(port);
  for (auto _ : state) {
    if (!ServiceOnce(conn, request)) {
      state.SkipWithError(failure);
      break;
    }
  }
}

void Service(benchmark::State& state) {
  OverConnection(state, g_setup->service->port(), "the service did not answer success");
}

void Relay(benchmark::State& state) { OverConnection(state, g_relay.port, "the relay did not answer"); }

// A request that makes no cloud call ("plugin not found") over the kept-alive
// connection: the front's round trip with the pipeline's log lines alone.
void NoCloudCall(benchmark::State& state) {
  const std::string request = skarvel::testing::RawRequest("POST", "/qcloud/v1/nosuch/x", "{}");
  skarvel::testing::RawConnection conn(g_setup->service->port());
  for (auto _ : state) {
    const auto replies = conn.Send(request) ? conn.Read(1) : std::vector<skarvel::testing::RawReply>{};
    if (replies.size() != 1 || replies[0].body.find("plugin[nosuch] not found") == std::string::npos) {
      state.SkipWithError("the service did not answer");
      break;
    }
  }
}

double ThreadCpuMicros() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// User and system time of a whole process, from /proc (clock ticks).
double ProcessCpuMicros(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {  // field 3 is the state
    if (i == 14) utime = std::stod(field);
    if (i == 15) {
      stime = std::stod(field);
      break;
    }
  }
  return (utime + stime) * 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A kind of request timed one by one: wall times, and processor time.
struct Timed {
  std::vector<double> micros;
  double cpu_micros = 0;  // this thread's, or the service process's whole
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double Mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

// Two kinds of request side by side: one of each in turn, so that a change
// in the machine's load falls on both alike, and each runs after one of the
// other kind, so that neither finds the caches warm from a request of its
// own kind. Each request is timed on its own.
template <class A, class B>
bool Alternate(int requests, const A& a, Timed& ta, const B& b, Timed& tb) {
  const auto timed = [](const auto& once, Timed& into) {
    const double cpu_start = ThreadCpuMicros();
    const auto start = std::chrono::steady_clock::now();
    if (!once()) return false;
    into.micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    into.cpu_micros += ThreadCpuMicros() - cpu_start;
    return true;
  };
  for (int i = 0; i < requests; ++i) {
    if (!timed(a, ta) || !timed(b, tb)) return false;
  }
  return true;
}

// Direct and Service side by side (the ratio), then InProcess and Service
// (the pipeline's share beside the front's). Prints medians, means and the
// processor time a request.
void Paired(int requests) {
  skarvel::cloud::CurlTransport transport(g_setup->settings);
  const skarvel::cloud::Client client = DirectClient(transport);
  const auto direct_once = [&] { return DirectOnce(client); };
  const std::string request = ServiceRequest();
  skarvel::testing::RawConnection conn(g_setup->service->port());
  const auto service_once = [&] { return ServiceOnce(conn, request); };
  PrepareInProcess();
  skarvel::cloud::SetDefaultTransport(&transport);
  const std::string body = CreateBody();
  const auto in_process_once = [&] { return InProcessOnce(body); };

  const pid_t pid = g_setup->service->pid();
  Timed direct, service, in_process, service_again;
  double service_cpu = ProcessCpuMicros(pid);
  const bool ok = Alternate(requests, direct_once, direct, service_once, service);
  service_cpu = ProcessCpuMicros(pid) - service_cpu;
  const bool ok_again = ok && Alternate(requests, in_process_once, in_process, service_once, service_again);
  skarvel::testing::RawConnection relay_conn(g_relay.port);
  const auto relay_once = [&] { return ServiceOnce(relay_conn, request); };
  Timed direct_again, relay;
  const bool ok_relay = ok_again && Alternate(requests, direct_once, direct_again, relay_once, relay);
  skarvel::cloud::SetDefaultTransport(nullptr);
  if (!ok_relay) {
    std::printf("paired: a request failed\n");
    return;
  }
  const double n = static_cast<double>(requests);
  std::printf("paired, %d of each in turn: direct median %.1f us (mean %.1f), service median %.1f us (mean %.1f)\n",
              requests, Median(direct.micros), Mean(direct.micros), Median(service.micros), Mean(service.micros));
  std::printf("paired: processor time a request: direct %.1f us, service process %.1f us (+ %.1f us in its client)\n",
              direct.cpu_micros / n, service_cpu / n, service.cpu_micros / n);
  std::printf("paired: in-process pipeline median %.1f us (%.1f us of processor), service beside it %.1f us\n",
              Median(in_process.micros), in_process.cpu_micros / n, Median(service_again.micros));
  std::printf("paired ratio service / direct %.3f of the medians, %.3f of the means (goal at most 1.1)\n",
              Median(service.micros) / Median(direct.micros), Mean(service.micros) / Mean(direct.micros));
  std::printf("paired: thin relay median %.1f us beside direct %.1f us: ratio %.3f of the medians, %.3f of the means\n",
              Median(relay.micros), Median(direct_again.micros), Median(relay.micros) / Median(direct_again.micros),
              Mean(relay.micros) / Mean(direct_again.micros));
}

BENCHMARK(Direct)->Iterations(kRequests)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(InProcess)->Iterations(kRequests)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Relay)->Iterations(kRequests)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Service)->Iterations(kRequests)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(NoCloudCall)->Iterations(kRequests)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's times per request, one per repetition, for the ratio.
class RatioReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred) {
        seconds[run.run_name.function_name].push_back(run.real_accumulated_time / static_cast<double>(run.iterations));
      }
    }
  }
  double Median(const std::string& name) {
    auto& v = seconds[name];
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  std::map<std::string, std::vector<double>> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  StandInProcess cloud;  // before any thread exists
  if (!cloud.Start()) {
    std::fprintf(stderr, "the cloud stand-in did not start\n");
    return 1;
  }
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=5", interleave = "--benchmark_enable_random_interleaving=true";
  const auto given = [&](const char* flag) {
    return std::any_of(argv + 1, argv + argc, [&](const char* a) { return std::string(a).rfind(flag, 0) == 0; });
  };
  if (!given("--benchmark_repetitions")) args.push_back(repetitions.data());
  if (!given("--benchmark_enable_random_interleaving")) args.push_back(interleave.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());

  RatioReporter reporter;
  if (!g_relay.Start(cloud.Settings())) {  // still before any thread exists
    std::fprintf(stderr, "the relay did not start\n");
    return 1;
  }
  g_setup = std::make_unique<Setup>(cloud);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  Paired(200);  // warms the connections
  Paired(kRequests);
  const std::filesystem::path log_dir = g_setup->log_dir;
  g_setup.reset();
  g_relay.Stop();
  cloud.Stop();
  std::error_code ec;
  std::filesystem::remove_all(log_dir, ec);

  const double direct = reporter.Median("Direct"), in_process = reporter.Median("InProcess"),
               service = reporter.Median("Service"), relay = reporter.Median("Relay"), no_call = reporter.Median("NoCloudCall");
  if (direct > 0 && service > 0) {
    std::printf(
        "median per request: direct cloud calls %.1f us, in-process pipeline %.1f us, service %.1f us, "
        "service without cloud calls %.1f us\n",
        direct * 1e6, in_process * 1e6, service * 1e6, no_call * 1e6);
    std::printf("ratio service / direct %.3f (goal at most 1.1); thin relay / direct %.3f\n", service / direct,
                relay / direct);
  }
  benchmark::Shutdown();
}
