// The "bs-security-group" plugin through the real binary against the cloud
// stand-in, with credentials and regions from the environment. The regions
// answer at different speeds (a responder per call, by the call's region and
// filter), so the lookup's stop rules and its joining of the region tasks are
// seen from outside; the application's automation groups, batches, binding
// and rollback are read back from the calls the cloud received.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/cloud_stand_in.h"
#include "support/raw_http.h"
#include "support/service_process.h"

namespace skarvel::testing {
namespace {

using std::chrono::milliseconds;

// The names the fixture hands the service in REGIONS, in this order. Rows of the tables below
// belong to a region by plain string equality with the region of the incoming call.
const std::string kGz = "ap-guangzhou";
const std::string kSh = "ap-shanghai";
const std::string kBj = "ap-beijing";

// One machine of the simulated cloud. DescribeInstances reports groups in the order written here,
// and the application keeps that order when it binds, so the order in a test's table is part of
// what is expected afterwards.
struct Machine {
  std::string region;
  std::string id;
  std::vector<std::string> ips;
  std::vector<std::string> groups;
};

// One MySQL instance of the simulated cloud. The device type decides the expected result: "HA"
// gives a rule with support_security_group_api true, "BASIC" one with false, and another text
// fails the calculation.
struct Database {
  std::string region;
  std::string id;
  std::string vip;
  std::string device_type;  // "HA", "BASIC", ...
};

// One load balancer of the simulated cloud with its listeners. The responders look it up by region
// and by id or address for the description, but by id alone for listeners and targets.
struct LoadBalancer {
  std::string region;
  std::string id;
  std::string vip;  // empty: none
  // 1 is an application load balancer, 0 a classic one. The failure test uses 2 to get a kind that
  // is neither.
  int forward = 1;
  // listener port to its back ends (machine id, back-end port); a classic
  // load balancer takes the first back end's port as the listener's
  // back-end port and lists the back ends of all its listeners
  std::map<int, std::vector<std::pair<std::string, int>>> listeners;
};

// The values of the one filter of a DescribeInstances, and its name.
std::pair<std::string, std::set<std::string>> filterOf(const CloudCall& call) {
  // A set drops duplicates and order, so its size is the number of distinct values asked for. The
  // batch tests rely on this when they compare sizes such as 5, 5, 2.
  std::set<std::string> values;
  // The checks must come before the indexing: params is const here, and the const operator[] of
  // the JSON type must not be asked for a key that is absent. A call without a filter yields an
  // empty name, which matches no machine.
  if (!call.params.is_object() || !call.params.contains("Filters") || !call.params["Filters"].is_array() ||
      call.params["Filters"].empty()) {
    return {"", values};
  }
  // Further filters would be ignored; the responders expect one filter a call.
  const OJson& filter = call.params["Filters"][0];
  for (const auto& v : filter.value("Values", OJson::array())) values.insert(v.get<std::string>());
  return {filter.value("Name", ""), values};
}

// Runs the real service against a simulated cloud. A test first describes what the cloud knows
// with Machines, Databases and LoadBalancers, then posts an action, then reads back both the reply
// and the calls the cloud recorded. Databases and load balancers start out empty; machines have no
// such default, so a test that needs a lookup of them to succeed has to call Machines itself.
class BsSecurityGroupTest : public ::testing::Test {
 protected:
  BsSecurityGroupTest() {
    Start(kGz + ";" + kSh + ";" + kBj);
    Databases({});
    LoadBalancers({});
  }

  // (Re)starts the service with the stand-in's credentials and the regions;
  // env then wins.
  void Start(const std::string& regions, const std::map<std::string, std::string>& env = {}) {
    // The old process object goes before the new one is built. The assignment at the end would
    // otherwise construct the second while the first still exists.
    service_.reset();
    ServiceProcess::Options options;
    // Has to stay the first write to env, since it replaces the whole map. The later lines
    // overwrite single entries and the caller's map comes last, so {"REGIONS", ""} there beats the
    // regions argument.
    options.env = cloud_.Env();
    options.env["SECRET_ID"] = CloudStandIn::kSecretId;
    options.env["SECRET_KEY"] = CloudStandIn::kSecretKey;
    options.env["REGIONS"] = regions;
    for (const auto& [key, value] : env) options.env[key] = value;
    service_ = std::make_unique<ServiceProcess>(options);
  }

  // Machines known to the cloud, each in its region, found by id or by any
  // of their private addresses; each region answers after its own pause.
  void Machines(std::vector<Machine> machines, std::map<std::string, int> pause_ms = {}) {
    cloud_.SetDefault("cvm", "DescribeInstances", MachinesAnswer(std::move(machines), std::move(pause_ms)));
  }

  // Static and separate from Machines so that a test can wrap it: the tests with stalled regions
  // call its responder for the regions that answer and return Never for the others.
  static CloudAnswer MachinesAnswer(std::vector<Machine> machines, std::map<std::string, int> pause_ms = {}) {
    // Both tables are captured by copy, because the responder runs long after this function has
    // returned.
    return CloudAnswer::By([machines, pause_ms](const CloudCall& call) {
      const auto [name, values] = filterOf(call);
      OJson set = OJson::array();
      for (const Machine& m : machines) {
        // A machine is invisible outside its region. A region that holds none of the values still
        // answers successfully, with TotalCount 0 and an empty set.
        if (m.region != call.region) continue;
        // The filter name selects the field compared, so an address passed under "instance-id"
        // finds nothing. With several addresses on a machine one hit is enough, and the machine is
        // listed once however many of them were asked for.
        bool match = name == "instance-id" && values.contains(m.id);
        for (const auto& ip : m.ips) match = match || (name == "private-ip-address" && values.contains(ip));
        if (!match) continue;
        set.push_back({{"InstanceId", m.id},
                       {"InstanceName", m.id + "-name"},
                       {"PrivateIpAddresses", m.ips},
                       {"SecurityGroupIds", m.groups}});
      }
      // A region without an entry answers without delay. With {{kGz, 300}, {kSh, 100}}, Beijing
      // answers first, then Shanghai after 100 ms, then Guangzhou after 300 ms.
      const auto pause = pause_ms.find(call.region);
      return CloudAnswer::Ok({{"TotalCount", set.size()}, {"InstanceSet", set}})
          .After(milliseconds(pause == pause_ms.end() ? 0 : pause->second));
    });
  }

  // MySQL instances known to the cloud, found by id or by address.
  void Databases(std::vector<Database> databases) {
    cloud_.SetDefault("cdb", "DescribeDBInstances", CloudAnswer::By([databases](const CloudCall& call) {
                        // A call may carry ids, addresses or both; an absent key reads as an empty
                        // array and so leaves its set empty. Ids and addresses are kept apart so
                        // that each is compared with its own field.
                        std::set<std::string> ids, vips;
                        for (const auto& v : call.params.value("InstanceIds", OJson::array()))
                          ids.insert(v.get<std::string>());
                        for (const auto& v : call.params.value("Vips", OJson::array()))
                          vips.insert(v.get<std::string>());
                        OJson items = OJson::array();
                        for (const Database& d : databases) {
                          // The region must agree and one of the two keys must hit. A call with
                          // neither key therefore lists nothing, rather than everything.
                          if (d.region != call.region || !(ids.contains(d.id) || vips.contains(d.vip))) continue;
                          // The device type is passed on unchecked, which lets a test report a
                          // type such as "X" that the service has to refuse.
                          items.push_back({{"InstanceId", d.id},
                                           {"InstanceName", d.id + "-name"},
                                           {"Vip", d.vip},
                                           {"DeviceType", d.device_type}});
                        }
                        return CloudAnswer::Ok({{"TotalCount", items.size()}, {"Items", items}});
                      }));
  }

  // Load balancers with their listeners and back ends.
  void LoadBalancers(std::vector<LoadBalancer> lbs) {
    // Finds a load balancer by id in any region, or gives null. It owns a copy of the table and
    // each responder below captures a copy of it, so the returned pointer leads into the
    // responder's own table and stays valid while the answer is built.
    const auto find = [lbs](const std::string& id) -> const LoadBalancer* {
      for (const auto& lb : lbs) {
        if (lb.id == id) return &lb;
      }
      return nullptr;
    };
    cloud_.SetDefault("clb", "DescribeLoadBalancers", CloudAnswer::By([lbs](const CloudCall& call) {
                        // Ids and addresses share one set here, and a load balancer is listed when
                        // either its id or its address is in it.
                        std::set<std::string> keys;
                        for (const char* key : {"LoadBalancerIds", "LoadBalancerVips"}) {
                          for (const auto& v : call.params.value(key, OJson::array()))
                            keys.insert(v.get<std::string>());
                        }
                        OJson set = OJson::array();
                        for (const auto& lb : lbs) {
                          if (lb.region != call.region || !(keys.contains(lb.id) || keys.contains(lb.vip))) continue;
                          // A load balancer without an address reports an empty list, not a list
                          // holding an empty string.
                          set.push_back({{"LoadBalancerId", lb.id},
                                         {"LoadBalancerName", lb.id + "-name"},
                                         {"Forward", lb.forward},
                                         {"LoadBalancerVips", lb.vip.empty() ? OJson::array() : OJson{lb.vip}}});
                        }
                        return CloudAnswer::Ok({{"TotalCount", set.size()}, {"LoadBalancerSet", set}});
                      }));
    cloud_.SetDefault("clb", "DescribeListeners", CloudAnswer::By([find](const CloudCall& call) {
                        const LoadBalancer* lb = find(call.params.value("LoadBalancerId", ""));
                        // An absent port reads as 0, which finds no listener in the tables of
                        // these tests.
                        const int port = call.params.value("Port", 0);
                        OJson listeners = OJson::array();
                        // An unknown load balancer and a port without a listener both give a
                        // successful answer with an empty list. The service turns that into its
                        // "can't found listenerId" error, as LoadBalancerFailures checks.
                        if (lb && lb->listeners.contains(port)) {
                          // The id is made from the load balancer and the port, such as
                          // "lb-app-l80". DescribeTargets below rebuilds the same text to find the
                          // listener again, so the two places must change together.
                          listeners.push_back({{"ListenerId", lb->id + "-l" + std::to_string(port)}, {"Port", port}});
                        }
                        return CloudAnswer::Ok({{"Listeners", listeners}});
                      }));
    cloud_.SetDefault("clb", "DescribeTargets", CloudAnswer::By([find](const CloudCall& call) {
                        const LoadBalancer* lb = find(call.params.value("LoadBalancerId", ""));
                        const OJson ids = call.params.value("ListenerIds", OJson::array());
                        // The answer covers the first listener id asked for. Without ids the text
                        // is empty and equals no listener's id, so the list stays empty.
                        const std::string listener = ids.empty() ? "" : ids[0].get<std::string>();
                        OJson listeners = OJson::array();
                        // For an unknown load balancer the loop runs over an empty map. This is
                        // also what guards the uses of lb in the body: they are reached only when
                        // there is a listener, hence a load balancer.
                        for (const auto& [port, backends] : lb ? lb->listeners : decltype(lb->listeners){}) {
                          if (lb->id + "-l" + std::to_string(port) != listener) continue;
                          OJson targets = OJson::array();
                          for (const auto& [id, backend_port] : backends) {
                            // Here the port belongs to the single back end, so two machines behind
                            // one listener can differ, as 8080 and 8081 do in
                            // LoadBalancersByTheirBackEnds.
                            targets.push_back({{"InstanceId", id}, {"Port", backend_port}, {"Type", "CVM"}});
                          }
                          listeners.push_back({{"ListenerId", listener}, {"Targets", targets}});
                        }
                        return CloudAnswer::Ok({{"Listeners", listeners}});
                      }));
    // The classic interface names its parameter ListenerPort instead of Port, and its listener
    // carries one back-end port for all machines.
    cloud_.SetDefault("clb", "DescribeClassicalLBListeners", CloudAnswer::By([find](const CloudCall& call) {
                        const LoadBalancer* lb = find(call.params.value("LoadBalancerId", ""));
                        const int port = call.params.value("ListenerPort", 0);
                        OJson set = OJson::array();
                        if (lb && lb->listeners.contains(port)) {
                          const auto& backends = lb->listeners.at(port);
                          // The first back end's port stands for the listener; a listener without
                          // back ends reports 0. For lb-classic, whose listener 80 lists two
                          // machines at 9090, InstancePort is 9090.
                          set.push_back({{"ListenerId", "lbl-" + std::to_string(port)},
                                         {"ListenerPort", port},
                                         {"InstancePort", backends.empty() ? 0 : backends.front().second}});
                        }
                        return CloudAnswer::Ok({{"Listeners", set}});
                      }));
    cloud_.SetDefault("clb", "DescribeClassicalLBTargets", CloudAnswer::By([find](const CloudCall& call) {
                        const LoadBalancer* lb = find(call.params.value("LoadBalancerId", ""));
                        OJson targets = OJson::array();
                        // Targets of a classic load balancer carry neither port nor listener, so
                        // the service has to combine them with the InstancePort it got from the
                        // listener. A machine behind two listeners is listed twice.
                        for (const auto& [port, backends] : lb ? lb->listeners : decltype(lb->listeners){}) {
                          for (const auto& backend : backends) targets.push_back({{"InstanceId", backend.first}});
                        }
                        return CloudAnswer::Ok({{"Targets", targets}});
                      }));
  }

  // Failures of the plugin also travel with HTTP status 200; the outcome is in resultCode, "0" or
  // "1". Parsing is told not to throw, so a body that is not JSON comes back as a discarded value
  // and shows up in the test's own checks.
  OJson Post(const std::string& action, const OJson& body) const {
    const HttpReply reply = service_->Call("bs-security-group", action, body.dump());
    EXPECT_EQ(reply.status, 200);
    return OJson::parse(reply.body, nullptr, false);
  }

  // A valid request with the given fields put over it. By default it asks for both directions and
  // the ports "80; 443;8000-8080", which make two rules a direction: the single ports joined as
  // "80,443", with the blank dropped, and the range "8000-8080" by itself. That is why a single
  // pair of addresses is expected to give a total of 2.
  static OJson CalcRequest(const OJson& fields) {
    OJson request = {{"protocol", "tcp"},         {"source_ips", {"10.0.0.1"}},
                     {"dest_ips", {"10.1.0.1"}},  {"dest_port", "80; 443;8000-8080"},
                     {"policy_action", "accept"}, {"policy_directions", {"egress", "ingress"}},
                     {"description", "web"}};
    if (!fields.is_null()) request.update(fields);
    return request;
  }

  // A rule as the calculation makes it for a machine.
  static OJson Rule(const std::string& ip, const std::string& id, const std::string& region, const std::string& peer,
                    const std::string& ports) {
    return {{"ip", ip},
            {"type", "cvm"},
            {"id", id},
            {"region", region},
            {"support_security_group_api", true},
            {"peer_ip", peer},
            {"protocol", "tcp"},
            {"ports", ports},
            {"action", "accept"},
            {"description", "web"}};
  }

  // Room for the calls that stalled regions hold at once (64 a host and
  // region, 16 lookups a region) beside the kept-alive connections.
  static CloudStandIn::Options StandInOptions() {
    CloudStandIn::Options options;
    // The heaviest user is StalledRegionsDelayOnlyThemselves, which holds 64 creates and at least
    // 16 lookups in each of two regions, 96 unanswered calls, and still needs quick answers for
    // others.
    options.threads = 256;
    return options;
  }

  // Declared first: it outlives the service's connections to it.
  CloudStandIn cloud_{StandInOptions()};
  std::unique_ptr<ServiceProcess> service_;
};

// ---- The calculation ----

TEST_F(BsSecurityGroupTest, RulesBothWaysBetweenMachinesOfTwoRegions) {
  // The source's region answers last; the region that knows nothing first.
  Machines({{kGz, "ins-src", {"10.0.0.1", "10.0.0.2"}, {}}, {kSh, "ins-dst", {"10.1.0.1"}, {}}},
           {{kGz, 300}, {kSh, 100}, {kBj, 0}});
  // No fields are overridden, so both directions and both port rules are calculated from one
  // request.
  const OJson reply = Post("calc-security-policies", CalcRequest({}));
  ASSERT_EQ(reply["resultCode"], "0") << reply.dump();
  const OJson& results = reply["results"];
  EXPECT_EQ(results["egress_policies"], OJson({Rule("10.0.0.1", "ins-src", kGz, "10.1.0.1", "80,443"),
                                               Rule("10.0.0.1", "ins-src", kGz, "10.1.0.1", "8000-8080")}));
  EXPECT_EQ(results["ingress_policies"], OJson({Rule("10.1.0.1", "ins-dst", kSh, "10.0.0.1", "80,443"),
                                                Rule("10.1.0.1", "ins-dst", kSh, "10.0.0.1", "8000-8080")}));
  EXPECT_EQ(results["egress_policies_total"], 2);
  EXPECT_EQ(results["ingress_policies_total"], 2);
  EXPECT_TRUE(results["time_taken"].is_string());
  // Each region is asked once for the distinct addresses, in one batch.
  const auto calls = cloud_.CallsOf("cvm", "DescribeInstances");
  // Collected as a set because the regions are asked side by side and their order is not fixed.
  std::set<std::string> regions;
  for (const auto& call : calls) {
    regions.insert(call.region);
    // The whole body is compared, so this also fixes the order of the addresses, source before
    // destination, and a Limit equal to their number.
    EXPECT_EQ(call.body, R"({"Filters":[{"Name":"private-ip-address","Values":["10.0.0.1","10.1.0.1"]}],"Limit":2})");
    EXPECT_EQ(call.secret_id, CloudStandIn::kSecretId);
  }
  EXPECT_EQ(regions, (std::set<std::string>{kGz, kSh, kBj}));
}

// The same address known in two fast regions must not end the lookup before
// the slow region that holds the other address has answered.
TEST_F(BsSecurityGroupTest, AnAddressInTwoRegionsCountsOnce) {
  // Two addresses are wanted. After 50 ms two machines have been found, but both hold 10.1.0.1. A
  // lookup that counted machines would stop there and miss ins-c, which Beijing reports after 400
  // ms; one that counts distinct addresses is still at one of two and goes on.
  Machines({{kGz, "ins-a", {"10.1.0.1"}, {}}, {kSh, "ins-b", {"10.1.0.1"}, {}}, {kBj, "ins-c", {"10.0.0.1"}, {}}},
           {{kGz, 0}, {kSh, 50}, {kBj, 400}});
  const OJson reply = Post("calc-security-policies", CalcRequest({{"policy_directions", {"egress"}}}));
  ASSERT_EQ(reply["resultCode"], "0") << reply.dump();
  ASSERT_EQ(reply["results"]["egress_policies_total"], 2) << reply.dump();
  EXPECT_EQ(reply["results"]["egress_policies"][0]["id"], "ins-c");
  EXPECT_EQ(reply["results"]["egress_policies"][0]["region"], kBj);
  // A direction that was not requested is null in the reply, not an empty list.
  EXPECT_TRUE(reply["results"]["ingress_policies"].is_null());
}

// Once every address is found the answer does not wait for the other regions.
TEST_F(BsSecurityGroupTest, ARegionThatNeverAnswersDoesNotHoldTheAnswer) {
  // The two fast regions together know both addresses, so the service has all it needs although
  // Beijing stays silent. If it joined every region's task before answering, the call below would
  // wait for Beijing.
  const CloudAnswer machines = MachinesAnswer({{kGz, "ins-src", {"10.0.0.1"}, {}}, {kSh, "ins-dst", {"10.1.0.1"}, {}}});
  cloud_.SetDefault("cvm", "DescribeInstances", CloudAnswer::By([machines](const CloudCall& call) {
                      return call.region == kBj ? CloudAnswer::Never() : machines.responder(call);
                    }));
  const OJson reply = Post("calc-security-policies", CalcRequest({{"policy_directions", {"ingress"}}}));
  ASSERT_EQ(reply["resultCode"], "0") << reply.dump();
  EXPECT_EQ(reply["results"]["ingress_policies_total"], 2);
}

// A figure of /proc/<pid>/status ("Threads"); 0 when unknown.
long StatusFigure(pid_t pid, const std::string& key) {
  // The key is searched with the newline before it and the colon after it, so that it cannot match
  // inside a longer key.
  const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("\n" + key + ":");
  // Skips the newline, the key and the colon: for "Threads" that is 9 characters. strtol then
  // passes over the white space before the number.
  return at == std::string::npos ? 0 : std::strtol(status.c_str() + at + key.size() + 2, nullptr, 10);
}

// Threads of the process with the name given.
int ThreadsNamed(pid_t pid, const std::string& name) {
  // Linux gives the name of a thread in its comm file, followed by a newline, and cuts names to 15
  // characters. A longer name passed here would never match; "region-task" has 11.
  int n = 0;
  std::error_code ec;
  // With the error code given, a directory that cannot be opened makes an empty loop and the
  // result 0 instead of an exception.
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    if (ReadFile(task.path() / "comm") == name + "\n") ++n;
  }
  return n;
}

// Two regions that never answer hold 200 requests (vpc creates, and
// calculations whose addresses only those regions could know): a create in
// the fast region and a calculation whose addresses are all there are still
// answered at once, and the region tasks use a bounded number of threads.
TEST_F(BsSecurityGroupTest, StalledRegionsDelayOnlyThemselves) {
  // Both addresses live in Guangzhou, the one region that answers, so a calculation for them can
  // finish without the stalled regions.
  const CloudAnswer machines =
      MachinesAnswer({{kGz, "ins-src", {"10.0.0.1"}, {}}, {kGz, "ins-dst", {"10.1.0.1"}, {}}});
  cloud_.SetDefault("cvm", "DescribeInstances", CloudAnswer::By([machines](const CloudCall& call) {
                      return call.region == kGz ? machines.responder(call) : CloudAnswer::Never();
                    }));
  // The create stalls by the region of its call. The two describe calls below are answered in
  // every region, which leaves CreateVpc as the one step of a create that can hang.
  cloud_.SetDefault("vpc", "CreateVpc", CloudAnswer::By([](const CloudCall& call) {
                      return call.region == kGz ? CloudAnswer::Ok({{"Vpc", {{"VpcId", "vpc-new"}}}})
                                                : CloudAnswer::Never();
                    }));
  cloud_.SetDefault("vpc", "DescribeVpcs", CloudAnswer::Ok({{"TotalCount", 1}, {"VpcSet", {{{"VpcId", "vpc-new"}}}}}));
  cloud_.SetDefault("vpc", "DescribeRouteTables",
                    CloudAnswer::Ok({{"RouteTableSet", {{{"RouteTableId", "rtb-main"}, {"Main", true}}}}}));
  // A vpc create request that differs only in the region inside its provider parameters, so the
  // stalled creates and the quick one are otherwise the same.
  const auto create_in = [](const std::string& region) {
    return OJson{{"inputs",
                  {{{"callbackParameter", "cb"},
                    {"guid", "g-1"},
                    {"provider_params", CloudStandIn::ProviderParams(region)},
                    {"name", "net"},
                    {"cidr_block", "10.0.0.0/16"}}}}}
        .dump();
  };
  const pid_t pid = service_->pid();
  // Taken before a connection is opened; the bound at the end of the test is counted from here.
  const long idle_threads = StatusFigure(pid, "Threads");

  // Both numbers lie well above the limits tested: 140 creates against 64 calls at once leave 76
  // waiting, and 60 calculations against 16 lookups a region leave 44 waiting.
  constexpr int kCreates = 140;
  constexpr int kCalculations = 60;
  // Keeps the connections alive to the end of the test, so that their requests remain pending
  // while the quick ones are timed.
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < kCreates + kCalculations; ++i) {
    // A raw connection sends without waiting for a reply. An ordinary call would block on the
    // first request to a stalled region.
    auto conn = std::make_unique<RawConnection>(service_->port());
    const std::string body =
        i < kCreates ? create_in(kBj)
                     : CalcRequest({{"source_ips", {"10.9.0.1"}}, {"dest_ips", {"10.9.0.2"}}}).dump();
    ASSERT_TRUE(conn->Send(RawRequest("POST", i < kCreates ? "/qcloud/v1/vpc/create"
                                                           : "/qcloud/v1/bs-security-group/calc-security-policies",
                                      body)));
    held.push_back(std::move(conn));
  }
  // Every lane of the stalled regions is full.
  const auto stalled = [&](const std::string& service, const std::string& action, const std::string& region) {
    size_t n = 0;
    for (const auto& call : cloud_.CallsOf(service, action)) n += call.region == region ? 1 : 0;
    return n;
  };
  // Waiting on the recorded calls instead of a fixed pause keeps the test quick. After 20 s it
  // goes on anyway, and a service that did not fill its lanes fails the checks below rather than
  // hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline &&
         (stalled("vpc", "CreateVpc", kBj) < 64 || stalled("cvm", "DescribeInstances", kBj) < 16 ||
          stalled("cvm", "DescribeInstances", kSh) < 16)) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  std::this_thread::sleep_for(milliseconds(200));  // the rest wait behind them
  // More than 64 requests are waiting, so any further call the service allowed itself would have
  // arrived during the pause. Exactly 64 shows that the limit was reached and also kept.
  EXPECT_EQ(stalled("vpc", "CreateVpc", kBj), 64u);

  // Runs one call to its end and returns the parsed reply with the time it took, measured on the
  // steady clock so that a change of the system time cannot distort it.
  const auto timed = [&](const std::string& plugin, const std::string& action, const std::string& body) {
    const auto start = std::chrono::steady_clock::now();
    const HttpReply reply = service_->Call(plugin, action, body);
    return std::pair{OJson::parse(reply.body, nullptr, false), std::chrono::steady_clock::now() - start};
  };
  // Uses the same action as the 140 held creates but another region, so it would be late if the
  // regions shared one set of lanes.
  const auto [created, create_took] = timed("vpc", "create", create_in(kGz));
  // This calculation also starts lookups in the two blocked regions. It can only be quick if their
  // queued tasks neither hold up the Guangzhou lookup nor have to be joined before the answer.
  const auto [calculated, calc_took] = timed(
      "bs-security-group", "calc-security-policies",
      CalcRequest({{"source_ips", {"10.0.0.1"}}, {"dest_ips", {"10.1.0.1"}}, {"policy_directions", {"ingress"}}})
          .dump());
  EXPECT_EQ(created.value("resultCode", ""), "0") << created.dump();
  EXPECT_LT(create_took, milliseconds(500));
  EXPECT_EQ(calculated.value("resultCode", ""), "0") << calculated.dump();
  EXPECT_EQ(calculated["results"].value("ingress_policies_total", 0), 2) << calculated.dump();
  EXPECT_LT(calc_took, milliseconds(500));

  // 16 threads a region at most, beside one thread a connection.
  const int region_threads = ThreadsNamed(pid, "region-task");
  // Three regions at 16 threads each allow 48. The lower bound of 32 shows that both stalled
  // regions had really used theirs, so the upper bound was tested under load.
  EXPECT_LE(region_threads, 3 * 16);
  EXPECT_GE(region_threads, 2 * 16);
  // The sum allows 258 threads above the idle count: 200 held connections, the 2 timed calls, 48
  // region threads and 8 more. Two stalled lookup threads for each of the 60 calculations would
  // already add 120 instead of 32 and break it.
  EXPECT_LE(StatusFigure(pid, "Threads"), idle_threads + kCreates + kCalculations + 2 + 3 * 16 + 8);
}

// A failed calculation reports both totals as 0 and no partial result. The message names the part
// at fault and not the whole field: "80;http" is refused for "http". A range may not end at 65535,
// while 65535 as a single port is accepted, as the next test shows.
TEST_F(BsSecurityGroupTest, CalculationFailures) {
  struct Case {
    std::string name;
    OJson fields;
    std::string message;
  } cases[] = {
      {"a device address that no region knows", {{"source_ips", {"10.9.9.9"}}}, "Ip(10.9.9.9) not found"},
      {"an invalid port", {{"dest_port", "80;http"}}, "port(http) is invalid"},
      {"an empty port", {{"dest_port", ""}}, "port() is invalid"},
      {"a range ending at 65535", {{"dest_port", "1-65535"}}, "port(1-65535) is invalid"},
      {"no address at all", {{"source_ips", OJson::array()}, {"dest_ips", OJson::array()}}, "ips is empty"},
  };
  // Both default addresses are known, so a case fails through the field it overrides and nothing
  // else.
  Machines({{kGz, "ins-src", {"10.0.0.1"}, {}}, {kSh, "ins-dst", {"10.1.0.1"}, {}}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const OJson reply = Post("calc-security-policies", CalcRequest(c.fields));
    EXPECT_EQ(reply["resultCode"], "1");
    EXPECT_EQ(reply["resultMessage"], c.message);
    EXPECT_EQ(reply["results"]["egress_policies_total"], 0) << reply.dump();
    EXPECT_EQ(reply["results"]["ingress_policies_total"], 0);
  }
}

// The known machine is the source alone. An address that owns nothing is fine as long as it is
// only a peer; with the ingress direction requested, a rule would have to sit on it and the lookup
// would fail. The port "22;all;x" becomes just "ALL", in any letter case, and the invalid "x"
// beside it is not reported. "Egress" and "INGRESS" match neither direction, which is a success
// without rules.
TEST_F(BsSecurityGroupTest, OutsidePeersDirectionsAndPorts) {
  Machines({{kGz, "ins-src", {"10.0.0.1"}, {}}});
  struct Case {
    std::string name;
    OJson fields;
    OJson egress_ports;  // the "ports" of the egress rules, null for none
  } cases[] = {
      // Any address may be a peer: 8.8.8.8 is owned by nothing.
      {"an outside peer", {{"dest_ips", {"8.8.8.8"}}, {"policy_directions", {"egress"}}}, {"80,443", "8000-8080"}},
      {"ALL after valid parts",
       {{"dest_ips", {"8.8.8.8"}}, {"dest_port", "22;all;x"}, {"policy_directions", {"egress"}}},
       {"ALL"}},
      {"65535 and 0 as single ports",
       {{"dest_ips", {"8.8.8.8"}}, {"dest_port", "65535;0"}, {"policy_directions", {"egress"}}},
       {"65535,0"}},
      {"directions in other letter case",
       {{"dest_ips", {"8.8.8.8"}}, {"policy_directions", {"Egress", "INGRESS"}}},
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const OJson reply = Post("calc-security-policies", CalcRequest(c.fields));
    ASSERT_EQ(reply["resultCode"], "0") << reply.dump();
    // Starts as null so that a missing list and an empty list stay different: the case with the
    // other letter case expects null.
    OJson ports = nullptr;
    if (reply["results"]["egress_policies"].is_array()) {
      ports = OJson::array();
      for (const auto& rule : reply["results"]["egress_policies"]) {
        EXPECT_EQ(rule["peer_ip"], "8.8.8.8");
        ports.push_back(rule["ports"]);
      }
    }
    EXPECT_EQ(ports, c.egress_ports);
    EXPECT_TRUE(reply["results"]["ingress_policies"].is_null());
  }
}

// A database can be the destination of a rule but not the machine an egress rule sits on. The
// three instances lie in two regions and differ in device type, so the first case also shows that
// one request may mix them and that each rule gets its own instance's region and type.
TEST_F(BsSecurityGroupTest, MysqlInstances) {
  Machines({{kGz, "ins-src", {"10.0.0.1"}, {}}});
  Databases(
      {{kSh, "cdb-ha", "10.3.0.1", "HA"}, {kBj, "cdb-basic", "10.3.0.2", "BASIC"}, {kBj, "cdb-odd", "10.3.0.3", "X"}});
  OJson ha = Rule("10.3.0.1", "cdb-ha", kSh, "10.0.0.1", "3306");
  ha["type"] = "mysql";
  OJson basic = Rule("10.3.0.2", "cdb-basic", kBj, "10.0.0.1", "3306");
  basic["type"] = "mysql";
  // BASIC is the device type that the calculation marks as not supporting the security group API.
  // The application later leaves such a rule undone instead of failing it.
  basic["support_security_group_api"] = false;
  // An empty message means success, for which the reply says "success". A null ingress value is
  // expected for failures, since they carry no rules at all.
  struct Case {
    std::string name;
    OJson fields;
    std::string message;  // empty: success
    OJson ingress;
  } cases[] = {
      {"destinations, each with its device type",
       {{"dest_ips", {"10.3.0.1", "10.3.0.2"}}, {"dest_port", "3306"}, {"policy_directions", {"ingress"}}},
       "",
       {ha, basic}},
      {"an egress rule on a database",
       {{"source_ips", {"10.3.0.1"}}, {"dest_ips", {"10.0.0.1"}}, {"policy_directions", {"egress"}}},
       "10.3.0.1 is mysql device,do not support egress",
       nullptr},
      {"a device type of neither kind", {{"dest_ips", {"10.3.0.3"}}}, "failed to get instance.DeviceType", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const OJson reply = Post("calc-security-policies", CalcRequest(c.fields));
    EXPECT_EQ(reply["resultCode"], c.message.empty() ? "0" : "1") << reply.dump();
    EXPECT_EQ(reply["resultMessage"], c.message.empty() ? "success" : c.message);
    EXPECT_EQ(reply["results"]["ingress_policies"], c.ingress);
  }
}

// A load balancer among the destinations stands for its back-end machines,
// one listener per port of the entry, each machine with its back-end port.
TEST_F(BsSecurityGroupTest, LoadBalancersByTheirBackEnds) {
  // The source is the peer; the two back ends have addresses of their own, which differ from the
  // load balancers' and are the ones the rules must show.
  Machines({{kGz, "ins-src", {"10.0.0.1"}, {}}, {kSh, "ins-b1", {"10.6.0.1"}, {}}, {kSh, "ins-b2", {"10.6.0.2"}, {}}});
  // Listener 80 of lb-app leads to two machines at different ports and listener 443 to one of them
  // again. The classic lb-classic adds ins-gone, an id that no region knows.
  LoadBalancers(
      {{kSh, "lb-app", "10.5.0.1", 1, {{80, {{"ins-b1", 8080}, {"ins-b2", 8081}}}, {443, {{"ins-b1", 8443}}}}},
       {kSh, "lb-classic", "10.5.0.2", 0, {{80, {{"ins-b2", 9090}, {"ins-gone", 9090}}}}}});
  const auto backend = [](const std::string& ip, const std::string& id, const std::string& lb_ip,
                          const std::string& port) {
    OJson rule = Rule(ip, id, kSh, "10.0.0.1", port);
    rule["type"] = "clb-cvm-" + lb_ip;
    return rule;
  };
  // An application load balancer: each listener its own targets and ports.
  OJson reply =
      Post("calc-security-policies",
           CalcRequest({{"dest_ips", {"10.5.0.1"}}, {"dest_port", "80;443"}, {"policy_directions", {"ingress"}}}));
  ASSERT_EQ(reply["resultCode"], "0") << reply.dump();
  // The order follows the ports of the request and, within a port, the targets of the listener.
  // Port 80 gives 8080 and 8081, then 443 gives 8443; ins-b1 appears twice because rules are not
  // merged by machine.
  EXPECT_EQ(reply["results"]["ingress_policies"],
            OJson({backend("10.6.0.1", "ins-b1", "10.5.0.1", "8080"), backend("10.6.0.2", "ins-b2", "10.5.0.1", "8081"),
                   backend("10.6.0.1", "ins-b1", "10.5.0.1", "8443")}));
  // The source address is asked for too, since it is not yet known which of the addresses are load
  // balancers.
  EXPECT_EQ(cloud_.BodiesOf("clb", "DescribeLoadBalancers").at(0),
            R"({"LoadBalancerVips":["10.0.0.1","10.5.0.1"],"Offset":0,"Limit":2})");
  // Two calls for two ports: listeners are asked for once a port and not in every region. The
  // protocol goes out in upper case although the request says "tcp".
  EXPECT_EQ(cloud_.BodiesOf("clb", "DescribeListeners"),
            (std::vector<std::string>{R"({"LoadBalancerId":"lb-app","Protocol":"TCP","Port":80})",
                                      R"({"LoadBalancerId":"lb-app","Protocol":"TCP","Port":443})"}));
  // A classic one: every back end with the listener's back-end port; a
  // machine that the lookup does not find is left out with its port.
  reply = Post("calc-security-policies",
               CalcRequest({{"dest_ips", {"10.5.0.2"}}, {"dest_port", "80"}, {"policy_directions", {"ingress"}}}));
  ASSERT_EQ(reply["resultCode"], "0") << reply.dump();
  // One rule remains from two back ends. A missing machine is no error as long as another one is
  // found; LoadBalancerFailures has the case in which none is.
  EXPECT_EQ(reply["results"]["ingress_policies"], OJson({backend("10.6.0.2", "ins-b2", "10.5.0.2", "9090")}));
  EXPECT_EQ(cloud_.BodiesOf("clb", "DescribeClassicalLBListeners"),
            (std::vector<std::string>{R"({"LoadBalancerId":"lb-classic","Protocol":"TCP","ListenerPort":80})"}));
  EXPECT_EQ(cloud_.BodiesOf("clb", "DescribeClassicalLBTargets"),
            (std::vector<std::string>{R"({"LoadBalancerId":"lb-classic"})"}));
}

// Most cases vary one field of an ingress request to lb-app at 10.5.0.1. Ports that are fine for a
// machine are refused here: one range spoils the whole entry, so "80;8000-8080" fails although 80
// has a listener. The two cases with a load balancer as the source show that it can neither carry
// an egress rule nor be the peer of an ingress rule.
TEST_F(BsSecurityGroupTest, LoadBalancerFailures) {
  Machines({{kGz, "ins-src", {"10.0.0.1"}, {}}, {kSh, "ins-b1", {"10.6.0.1"}, {}}});
  // Each listener stands for one outcome: 80 would work, 81 has no targets, 82 has a target that
  // is not a known machine. lb-odd has a good listener too, so its case can fail only through its
  // kind, 2.
  LoadBalancers({{kSh, "lb-app", "10.5.0.1", 1, {{80, {{"ins-b1", 8080}}}, {81, {}}, {82, {{"ins-gone", 1}}}}},
                 {kSh, "lb-odd", "10.5.0.3", 2, {{80, {{"ins-b1", 8080}}}}}});
  struct Case {
    std::string name;
    OJson fields;
    std::string message;
  } cases[] = {
      {"ALL", {{"dest_port", "ALL"}}, "loadbalancer do not support port format like ALL"},
      {"a range", {{"dest_port", "80;8000-8080"}}, "loadbalancer do not support port format like 8000-8080"},
      {"egress from a load balancer",
       {{"source_ips", {"10.5.0.1"}}, {"dest_ips", {"10.0.0.1"}}, {"policy_directions", {"egress"}}},
       "10.5.0.1 is clb device,do not support egress"},
      {"a load balancer as the peer of ingress rules",
       {{"source_ips", {"10.5.0.1"}}, {"dest_ips", {"10.0.0.1"}}},
       "对端设备(10.5.0.1) 是负载均衡设备,入栈规则不支持对端IP为负载均衡设备"},
      {"no listener on the port", {{"dest_port", "22"}}, "can't found listenerId by lb(lb-app),proto(TCP),port(22)"},
      {"a listener without targets", {{"dest_port", "81"}}, "instanceIds is empty"},
      {"no target is a machine found",
       {{"dest_port", "82"}},
       "loadbalancer(10.5.0.1) port (82) do not have any backends"},
      {"neither kind of load balancer", {{"dest_ips", {"10.5.0.3"}}, {"dest_port", "80"}}, "instanceIds is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Three layers: the general defaults, then the load balancer as ingress destination, then the
    // case. A case that sets dest_ips or source_ips therefore has the last word.
    OJson fields = {{"dest_ips", {"10.5.0.1"}}, {"policy_directions", {"ingress"}}};
    fields.update(c.fields);
    const OJson reply = Post("calc-security-policies", CalcRequest(fields));
    EXPECT_EQ(reply["resultCode"], "1");
    EXPECT_EQ(reply["resultMessage"], c.message);
    EXPECT_EQ(reply["results"]["ingress_policies_total"], 0);
  }
}

// The back-end machines are asked for by id in batches of five.
TEST_F(BsSecurityGroupTest, BackEndMachinesInBatchesOfFive) {
  // Seven back ends, two more than fit in one batch, so that a full and a partly filled batch are
  // both sent.
  std::vector<Machine> machines = {{kGz, "ins-src", {"10.0.0.1"}, {}}};
  std::vector<std::pair<std::string, int>> backends;
  for (int i = 1; i <= 7; ++i) {
    machines.push_back({kSh, "ins-b" + std::to_string(i), {"10.6.0." + std::to_string(i)}, {}});
    backends.emplace_back("ins-b" + std::to_string(i), 8000 + i);
  }
  Machines(machines);
  LoadBalancers({{kSh, "lb-app", "10.5.0.1", 1, {{80, backends}}}});
  const OJson reply =
      Post("calc-security-policies",
           CalcRequest({{"dest_ips", {"10.5.0.1"}}, {"dest_port", "80"}, {"policy_directions", {"ingress"}}}));
  ASSERT_EQ(reply["resultCode"], "0") << reply.dump();
  EXPECT_EQ(reply["results"]["ingress_policies_total"], 7);
  std::vector<size_t> by_id;
  // The lookup by address uses the same cloud action. Only calls with the id filter belong to the
  // back ends, so the others are left out of the count.
  for (const auto& call : cloud_.CallsOf("cvm", "DescribeInstances")) {
    const auto [name, values] = filterOf(call);
    if (name == "instance-id") by_id.push_back(values.size());
  }
  // Two calls in total also mean that the ids were asked for in one region and not in all three.
  EXPECT_EQ(by_id, (std::vector<size_t>{5, 2}));
}

// Twelve addresses go in batches of five; a failing batch fails the lookup.
TEST_F(BsSecurityGroupTest, AddressesInBatchesOfFive) {
  // With a single region the recorded calls come from one lookup, so their order can be compared
  // directly.
  Start(kGz);
  Machines({});
  std::vector<std::string> dests;
  // Eleven destinations and the default source make the twelve addresses.
  for (int i = 1; i <= 11; ++i) dests.push_back("10.2.0." + std::to_string(i));
  // Nothing is found and the reply is not looked at; without a hit the lookup cannot stop early,
  // so every batch is sent.
  Post("calc-security-policies", CalcRequest({{"dest_ips", dests}}));
  std::vector<size_t> sizes;
  for (const auto& call : cloud_.CallsOf("cvm", "DescribeInstances")) sizes.push_back(filterOf(call).second.size());
  EXPECT_EQ(sizes, (std::vector<size_t>{5, 5, 2}));

  // Clears the first half's calls so that the counts below begin at zero. The load balancers are
  // described again afterwards; the databases are not, because the failure must end the
  // calculation before they are asked.
  cloud_.Reset();
  LoadBalancers({});
  cloud_.Queue("cvm", "DescribeInstances",
               {CloudAnswer::Ok(), CloudAnswer::Fail("InternalError", "the second batch failed")});
  const OJson reply = Post("calc-security-policies", CalcRequest({{"dest_ips", dests}}));
  // Finding the text at position 0 is a prefix check. It stops before the request id, which the
  // test cannot know.
  EXPECT_EQ(reply.value("resultMessage", "")
                .rfind("[TencentCloudSDKError] Code=InternalError, Message=the second batch failed, RequestId=", 0),
            0u)
      << reply.dump();
  EXPECT_TRUE(cloud_.CallsOf("cdb", "DescribeDBInstances").empty());
  // The third batch was never sent: the failure of the second ends the lookup.
  EXPECT_EQ(cloud_.CallsOf("cvm", "DescribeInstances").size(), 2u);
}

// The settings are checked one after another, and the case with both id and key empty shows that
// the id comes first. A trailing ";" in REGIONS makes an empty second region, which is an error
// and is not skipped. Values holding ";" or "=" are refused, since they could add a further
// key=value pair to the text they are joined into.
TEST_F(BsSecurityGroupTest, EnvironmentFaults) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::string message;
  } cases[] = {
      {"no regions", {{"REGIONS", ""}}, "can't get region from env"},
      {"an empty region after a valid one", {{"REGIONS", kGz + ";"}}, "input region is empty"},
      {"no secret key", {{"SECRET_KEY", ""}}, "can't get secretKey from env"},
      {"no secret id", {{"SECRET_ID", ""}, {"SECRET_KEY", ""}}, "can't get secretId from env"},
      {"a secret key that adds a pair", {{"SECRET_KEY", "k;Region=evil"}}, "secretKey from env holds \";\" or \"=\""},
      {"a region that adds a pair",
       {{"REGIONS", "ap-guangzhou;Region=x"}},
       "input region holds \";\", \"=\" or a control character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh process for each case, since the faults are in its environment.
    Start(kGz, c.env);
    // Both addresses can be found in Guangzhou, so the calculation would succeed if the
    // environment were accepted.
    Machines({{kGz, "ins-src", {"10.0.0.1"}, {}}, {kGz, "ins-dst", {"10.1.0.1"}, {}}});
    const OJson reply = Post("calc-security-policies", CalcRequest({}));
    EXPECT_EQ(reply["resultCode"], "1");
    EXPECT_EQ(reply["resultMessage"], c.message);
    // The text "evil" is part of the faulty secret key. Refusing the key must not write its value
    // to the log.
    EXPECT_EQ(service_->ReadLog().find("evil"), std::string::npos);
  }
}

// Both requests fail before any lookup, so the cloud must have received no call at all. The second
// sends a string where the action expects a list of addresses; its message is compared up to the
// opening bracket, because the detail inside is not fixed here.
TEST_F(BsSecurityGroupTest, UnknownActionAndUnreadableBody) {
  const OJson unknown = Post("calc-policies", CalcRequest({}));
  EXPECT_EQ(unknown["resultMessage"], "Bussiness Security Group plugin,action = calc-policies not found");
  const HttpReply reply = service_->Call("bs-security-group", "calc-security-policies", R"({"source_ips":"10.0.0.1"})");
  const OJson unreadable = OJson::parse(reply.body, nullptr, false);
  EXPECT_EQ(unreadable["resultCode"], "1");
  EXPECT_EQ(unreadable.value("resultMessage", "").rfind("unmarshal http request (", 0), 0u) << reply.body;
  EXPECT_TRUE(cloud_.Calls().empty());
}

// Every lookup of an action is logged with the name asked for; a miss also
// with its error.
TEST_F(BsSecurityGroupTest, ActionLookupsAreLogged) {
  // One miss and one hit. The reply of the second call does not matter: the lookup of the action
  // is logged whatever the calculation then does.
  Post("calc-policies", CalcRequest({}));
  Post("calc-security-policies", CalcRequest({}));
  std::vector<std::string> lookups;
  std::istringstream log(service_->ReadLog());
  for (std::string line; std::getline(log, line);) {
    if (line.find("GetActionByName") == std::string::npos) continue;
    const size_t level = line.find("level=");
    const size_t func = line.find(" func=");
    ASSERT_NE(level, std::string::npos) << line;
    // Cuts the line down to the part from "level=" up to " func=", which leaves out what varies or
    // is not under test. A line without a func field is taken to its end.
    lookups.push_back(line.substr(level, func == std::string::npos ? std::string::npos : func - level));
  }
  // The miss has two entries, the request and the error; the hit has one. The order is that of the
  // calls.
  EXPECT_EQ(lookups, (std::vector<std::string>{
                         R"(level=info msg="BussinessSecurityGroupPlugin GetActionByName: request actionName=calc-policies")",
                         R"(level=error msg="BussinessSecurityGroupPlugin GetActionByName meet error=Bussiness Security Group plugin,action = calc-policies not found")",
                         R"(level=info msg="BussinessSecurityGroupPlugin GetActionByName: request actionName=calc-security-policies")",
                     }));
}

// ---- The application ----

struct Group {
  std::string name;
  int ingress = 0;  // rules it holds already
};

// Adds the calls that change the cloud to the fixture. Creating and deleting rules and binding
// succeed unless a test queues another answer, and a test states with Groups which security groups
// exist and how full they are.
class BsSecurityGroupApplyTest : public BsSecurityGroupTest {
 protected:
  BsSecurityGroupApplyTest() {
    cloud_.SetDefault("vpc", "CreateSecurityGroupPolicies", CloudAnswer::Ok());
    cloud_.SetDefault("vpc", "DeleteSecurityGroupPolicies", CloudAnswer::Ok());
    cloud_.SetDefault("cvm", "ModifyInstancesAttribute", CloudAnswer::Ok());
    // New groups get their ids in the order of creation, sg-n1 to sg-n3, so a test can tell from
    // an id which group was made first. Three answers are enough for the largest case.
    for (int i = 1; i <= 3; ++i) {
      cloud_.Queue("vpc", "CreateSecurityGroup",
                   CloudAnswer::Ok({{"SecurityGroup", {{"SecurityGroupId", "sg-n" + std::to_string(i)}}}}));
    }
  }

  // The security groups the cloud knows, by id.
  void Groups(std::map<std::string, Group> groups) {
    cloud_.SetDefault("vpc", "DescribeSecurityGroups", CloudAnswer::By([groups](const CloudCall& call) {
                        OJson set = OJson::array();
                        // Answers in the order of the ids asked for and drops unknown ones
                        // silently.
                        for (const auto& id : call.params.value("SecurityGroupIds", OJson::array())) {
                          const auto it = groups.find(id.get<std::string>());
                          if (it == groups.end()) continue;
                          set.push_back({{"SecurityGroupId", it->first}, {"SecurityGroupName", it->second.name}});
                        }
                        return CloudAnswer::Ok({{"TotalCount", set.size()}, {"SecurityGroupSet", set}});
                      }));
    cloud_.SetDefault(
        "vpc", "DescribeSecurityGroupPolicies", CloudAnswer::By([groups](const CloudCall& call) {
          const auto it = groups.find(call.params.value("SecurityGroupId", ""));
          OJson ingress = OJson::array();
          // The check for a found group comes first in the condition, so an unknown id never
          // reaches the entry and reads as a group without rules.
          for (int i = 0; it != groups.end() && i < it->second.ingress; ++i) {
            // The content of these rules plays no part in the tests; what counts is how many there
            // are, since that decides the room left in the group.
            ingress.push_back({{"Protocol", "TCP"}, {"Port", std::to_string(i)}});
          }
          return CloudAnswer::Ok({{"SecurityGroupPolicySet", {{"Ingress", ingress}, {"Egress", OJson::array()}}}});
        }));
  }

  // n rules for the machine ins-1 at 10.0.0.1, ports 1000, 1001, ...
  static std::vector<OJson> Rules(int n) {
    // The port tells a rule's position: number 100, the 101st rule, has port 1100. Tests use this
    // to see which rules went into which batch.
    std::vector<OJson> rules;
    for (int i = 0; i < n; ++i) rules.push_back(Rule("10.0.0.1", "ins-1", kGz, "10.1.0.1", std::to_string(1000 + i)));
    return rules;
  }

  // Both lists are always sent, an empty one as an empty array.
  OJson Apply(const std::vector<OJson>& ingress, const std::vector<OJson>& egress = {}) const {
    return Post("apply-security-policies", {{"ingress_policies", ingress}, {"egress_policies", egress}});
  }

  // The number of rules of each CreateSecurityGroupPolicies (or Delete...), by group, in order.
  std::vector<std::pair<std::string, size_t>> Batches(const std::string& action) const {
    std::vector<std::pair<std::string, size_t>> batches;
    for (const auto& p : cloud_.ParamsOf("vpc", action)) {
      // Counts the ingress rules; a batch of egress rules would show up here with 0, so the egress
      // test reads the parameters itself.
      batches.emplace_back(p.value("SecurityGroupId", ""),
                           p["SecurityGroupPolicySet"].value("Ingress", OJson()).size());
    }
    return batches;
  }

  // The parameters of each binding call, in order. An empty result means that the machine's groups
  // were left as they were.
  std::vector<OJson> Bound() const {
    std::vector<OJson> bound;
    for (const auto& p : cloud_.ParamsOf("cvm", "ModifyInstancesAttribute")) bound.push_back(p);
    return bound;
  }
};

TEST_F(BsSecurityGroupApplyTest, NewAutomationGroupsBoundAheadOfTheMachinesGroups) {
  Machines({{kGz, "ins-1", {"10.0.0.1"}, {"sg-base"}}});
  Groups({{"sg-base", {"default", 0}}});
  // One more than a group holds, so a second group is needed for a single rule. sg-base is empty
  // but does not carry the address's automation name, so it takes none of them.
  const OJson reply = Apply(Rules(101));
  ASSERT_EQ(reply["resultCode"], "0") << reply.dump().substr(0, 2000);
  EXPECT_EQ(cloud_.BodiesOf("vpc", "CreateSecurityGroup"),
            (std::vector<std::string>{R"({"GroupName":"10.0.0.1-auto-1","GroupDescription":"automation created"})",
                                      R"({"GroupName":"10.0.0.1-auto-2","GroupDescription":"automation created"})"}));
  EXPECT_EQ(Batches("CreateSecurityGroupPolicies"),
            (std::vector<std::pair<std::string, size_t>>{{"sg-n1", 100}, {"sg-n2", 1}}));
  const auto sent = cloud_.ParamsOf("vpc", "CreateSecurityGroupPolicies");
  ASSERT_EQ(sent.size(), 2u);
  // The last rule of the request, port 1100, is alone in the second batch. The action is sent as
  // "ACCEPT" although the rule says "accept".
  EXPECT_EQ(sent[1]["SecurityGroupPolicySet"].dump(),
            R"({"Ingress":[{"PolicyIndex":0,"Protocol":"tcp","Port":"1100","CidrBlock":"10.1.0.1","Action":"ACCEPT",)"
            R"("PolicyDescription":"web"}]})");
  // A binding replaces the machine's whole list, so the old group has to be sent along. The new
  // groups go in front in order of creation, and one call binds them all.
  EXPECT_EQ(cloud_.BodiesOf("cvm", "ModifyInstancesAttribute"),
            std::vector<std::string>{R"({"InstanceIds":["ins-1"],"SecurityGroups":["sg-n1","sg-n2","sg-base"]})"});
  const OJson& ingress = reply["results"]["ingress"];
  EXPECT_EQ(ingress["policies_total"], 101);
  EXPECT_EQ(ingress["success_policies_total"], 101);
  EXPECT_EQ(ingress["success_policies"][99]["security_group_id"], "sg-n1");
  EXPECT_EQ(ingress["success_policies"][100]["security_group_id"], "sg-n2");
  // A list without entries is null in the reply, here and in the egress part below, while the
  // totals are 0.
  EXPECT_TRUE(ingress["failed_policies"].is_null());
  EXPECT_EQ(reply["results"]["egress"].dump(),
            R"({"policies_total":0,"success_policies_total":0,"undo_policies_total":0,"failed_policies_total":0,)"
            R"("success_policies":null,"undo_policies":null,"failed_policies":null})");
}

// Bound groups named after the address fill first, by index; names that
// only look alike are not automation groups of the address.
TEST_F(BsSecurityGroupApplyTest, ExistingAutomationGroupsFillFirstByIndex) {
  struct Case {
    std::string name;
    int rules;
    std::vector<std::pair<std::string, size_t>> batches;
    std::vector<std::string> created;
    std::vector<std::string> bound;  // empty: no binding
  } cases[] = {
      {"room enough in the group of index 1", 70, {{"sg-1", 70}}, {}, {}},
      {"room enough in 1 and 3", 75, {{"sg-1", 70}, {"sg-3", 5}}, {}, {}},
      {"a new group gets index 4",
       80,
       {{"sg-1", 70}, {"sg-3", 5}, {"sg-n1", 5}},
       {R"({"GroupName":"10.0.0.1-auto-4","GroupDescription":"automation created"})"},
       {"sg-n1", "sg-3", "sg-base", "sg-x", "sg-long", "sg-other", "sg-1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The loop reuses one fixture, so each case drops the recorded calls and sets its answers
    // again.
    cloud_.Reset();
    cloud_.SetDefault("vpc", "CreateSecurityGroupPolicies", CloudAnswer::Ok());
    cloud_.SetDefault("cvm", "ModifyInstancesAttribute", CloudAnswer::Ok());
    cloud_.Queue("vpc", "CreateSecurityGroup", CloudAnswer::Ok({{"SecurityGroup", {{"SecurityGroupId", "sg-n1"}}}}));
    // The bound order has index 3 ahead of index 1. Filling sg-1 first therefore shows that the
    // index decides and not the position.
    Machines({{kGz, "ins-1", {"10.0.0.1"}, {"sg-3", "sg-base", "sg-x", "sg-long", "sg-other", "sg-1"}}});
    Groups({{"sg-3", {"10.0.0.1-auto-3", 95}},
            {"sg-base", {"default", 0}},
            {"sg-x", {"10.0.0.1-auto-x", 0}},
            {"sg-long", {"10.0.0.1-auto-7-1", 0}},
            {"sg-other", {"10.0.0.9-auto-9", 0}},
            {"sg-1", {"10.0.0.1-auto-1", 30}}});
    const OJson reply = Apply(Rules(c.rules));
    EXPECT_EQ(reply["resultCode"], "0") << reply.dump().substr(0, 2000);
    EXPECT_EQ(Batches("CreateSecurityGroupPolicies"), c.batches);
    EXPECT_EQ(cloud_.BodiesOf("vpc", "CreateSecurityGroup"), c.created);
    const auto bound = Bound();
    // Groups that are already bound need no new binding, so a case without a new group must not
    // touch the machine.
    if (c.bound.empty()) {
      EXPECT_TRUE(bound.empty());
    } else {
      ASSERT_EQ(bound.size(), 1u);
      EXPECT_EQ(bound[0]["SecurityGroups"], OJson(c.bound));
    }
  }
}

// The second batch fails: the first is removed again from its group, and
// only what this request placed is removed; a rule that arrived naming
// another group keeps it and that group is not touched.
TEST_F(BsSecurityGroupApplyTest, AFailingBatchIsRolledBack) {
  Machines({{kGz, "ins-1", {"10.0.0.1"}, {"sg-base"}}});
  Groups({{"sg-base", {"default", 0}}});
  // The answers are used in order: the batch of 100 is accepted, the batch of 50 is refused.
  cloud_.Queue("vpc", "CreateSecurityGroupPolicies",
               {CloudAnswer::Ok(), CloudAnswer::Fail("LimitExceeded", "too many rules")});
  std::vector<OJson> rules = Rules(150);
  // The last rule belongs to the batch that fails. It arrives with a group id already set, which
  // must not be mistaken for a group this request placed it in.
  rules.back()["security_group_id"] = "sg-foreign";
  const OJson reply = Apply(rules);
  EXPECT_EQ(reply["resultCode"], "1");
  EXPECT_EQ(reply["resultMessage"], "have some failed polices,please check policy applied detail");
  EXPECT_EQ(Batches("CreateSecurityGroupPolicies"),
            (std::vector<std::pair<std::string, size_t>>{{"sg-n1", 100}, {"sg-n2", 50}}));
  // One removal of 100 rules from sg-n1. Nothing is removed from sg-n2, whose batch was refused,
  // nor from sg-foreign.
  EXPECT_EQ(Batches("DeleteSecurityGroupPolicies"), (std::vector<std::pair<std::string, size_t>>{{"sg-n1", 100}}));
  const auto removed = cloud_.ParamsOf("vpc", "DeleteSecurityGroupPolicies");
  ASSERT_EQ(removed.size(), 1u);
  // The same fields as when the rule was created, but without PolicyIndex.
  EXPECT_EQ(removed[0]["SecurityGroupPolicySet"]["Ingress"][0].dump(),
            R"({"Protocol":"tcp","Port":"1000","CidrBlock":"10.1.0.1","Action":"ACCEPT","PolicyDescription":"web"})");
  // Binding comes after all batches, so a failure before it leaves the machine's groups unchanged.
  EXPECT_TRUE(Bound().empty());
  const OJson& ingress = reply["results"]["ingress"];
  // The 100 rules that had been accepted count as failed too, because they were taken back, and
  // they carry the error of the batch that failed.
  EXPECT_EQ(ingress["failed_policies_total"], 150);
  EXPECT_EQ(ingress["success_policies_total"], 0);
  ASSERT_EQ(ingress["failed_policies"].size(), 150u);
  const std::string cloud_error = "[TencentCloudSDKError] Code=LimitExceeded, Message=too many rules, RequestId=";
  for (const auto& rule : ingress["failed_policies"]) {
    EXPECT_EQ(rule.value("err_msg", "").rfind(cloud_error, 0), 0u) << rule.dump();
  }
  EXPECT_EQ(ingress["failed_policies"][0]["security_group_id"], "sg-n1");  // removed from it again
  EXPECT_EQ(ingress["failed_policies"][149]["security_group_id"], "sg-foreign");
}

// The egress rules are applied and counted like the ingress ones: their
// failure alone fails the apply.
TEST_F(BsSecurityGroupApplyTest, AFailureOfTheEgressRulesAloneFailsTheApply) {
  Machines({{kGz, "ins-1", {"10.0.0.1"}, {"sg-base"}}});
  Groups({{"sg-base", {"default", 0}}});
  // The ingress list is empty, so this one failure meets the egress batch.
  cloud_.Queue("vpc", "CreateSecurityGroupPolicies", CloudAnswer::Fail("LimitExceeded", "too many rules"));
  const OJson reply = Apply({}, Rules(2));
  EXPECT_EQ(reply["resultCode"], "1");
  EXPECT_EQ(reply["resultMessage"], "have some failed polices,please check policy applied detail");
  EXPECT_EQ(reply["results"]["ingress"]["policies_total"], 0);
  const OJson& egress = reply["results"]["egress"];
  EXPECT_EQ(egress["policies_total"], 2);
  EXPECT_EQ(egress["failed_policies_total"], 2);
  EXPECT_EQ(egress["success_policies_total"], 0);
  const auto sent = cloud_.ParamsOf("vpc", "CreateSecurityGroupPolicies");
  ASSERT_EQ(sent.size(), 1u);
  // Both rules go out in one call under "Egress", and the failing batch was not tried a second
  // time.
  EXPECT_EQ(sent[0]["SecurityGroupPolicySet"]["Egress"].size(), 2u);
}

// Exactly as many new groups as the rules past the free room need, 100 rules each.
TEST_F(BsSecurityGroupApplyTest, NewGroupsAreExactlyAsManyAsTheRulesNeed) {
  // The number created is the rules past the free room divided by 100, rounded up. With 30 held
  // there is room for 70: 170 rules leave 100 for one new group, 171 leave 101 for two. A full
  // group gives no room, so even one rule needs a new group.
  struct Case {
    int held;  // rules already in the machine's automation group; -1: it has none
    int rules;
    size_t created;
  } cases[] = {
      {-1, 1, 1},  {-1, 100, 1}, {-1, 101, 2}, {-1, 200, 2}, {-1, 201, 3},
      {30, 70, 0}, {30, 71, 1},  {30, 170, 1}, {30, 171, 2}, {100, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.held) + " held, " + std::to_string(c.rules) + " rules");
    cloud_.Reset();
    cloud_.SetDefault("vpc", "CreateSecurityGroupPolicies", CloudAnswer::Ok());
    cloud_.SetDefault("cvm", "ModifyInstancesAttribute", CloudAnswer::Ok());
    for (int i = 1; i <= 3; ++i) {
      cloud_.Queue("vpc", "CreateSecurityGroup",
                   CloudAnswer::Ok({{"SecurityGroup", {{"SecurityGroupId", "sg-n" + std::to_string(i)}}}}));
    }
    // Without an automation group the machine still has sg-base, whose free room must not be
    // counted.
    if (c.held < 0) {
      Machines({{kGz, "ins-1", {"10.0.0.1"}, {"sg-base"}}});
      Groups({{"sg-base", {"default", 0}}});
    } else {
      Machines({{kGz, "ins-1", {"10.0.0.1"}, {"sg-1"}}});
      Groups({{"sg-1", {"10.0.0.1-auto-1", c.held}}});
    }
    const OJson reply = Apply(Rules(c.rules));
    EXPECT_EQ(reply["resultCode"], "0") << reply.dump().substr(0, 2000);
    EXPECT_EQ(cloud_.CallsOf("vpc", "CreateSecurityGroup").size(), c.created);
    // The sum over the batches shows that no rule was lost or sent twice when the list was split.
    size_t placed = 0;
    for (const auto& [group, n] : Batches("CreateSecurityGroupPolicies")) placed += n;
    EXPECT_EQ(placed, static_cast<size_t>(c.rules));
  }
}

TEST_F(BsSecurityGroupApplyTest, ABindingFailureRemovesEveryPlacedRule) {
  Machines({{kGz, "ins-1", {"10.0.0.1"}, {"sg-base"}}});
  Groups({{"sg-base", {"default", 0}}});
  // The rules are already in the new group when the binding fails, so they have to be taken out
  // again although their own batch succeeded.
  cloud_.Queue("cvm", "ModifyInstancesAttribute", CloudAnswer::Fail("InternalError", "bind failed"));
  const OJson reply = Apply(Rules(2));
  EXPECT_EQ(reply["resultCode"], "1");
  EXPECT_EQ(Batches("DeleteSecurityGroupPolicies"), (std::vector<std::pair<std::string, size_t>>{{"sg-n1", 2}}));
  const OJson& failed = reply["results"]["ingress"]["failed_policies"];
  ASSERT_EQ(failed.size(), 2u) << reply.dump();
  // The message lists the groups of the attempted binding, the new one ahead of the machine's own.
  // It is compared up to the request id.
  EXPECT_EQ(failed[0]
                .value("err_msg", "")
                .rfind("resourceType(cvm) instance(10.0.0.1) AssociateSecurityGroups[[sg-n1 sg-base]] meet "
                       "err=[TencentCloudSDKError] Code=InternalError, Message=bind failed, RequestId=",
                       0),
            0u)
      << failed[0].dump();
}

TEST_F(BsSecurityGroupApplyTest, RulesNotAttemptedAndAddressesThatFailWhole) {
  Machines({{kGz, "ins-1", {"10.0.0.1"}, {"sg-1"}}});
  Groups({{"sg-1", {"10.0.0.1-auto-1", 0}}});
  OJson mysql = Rule("10.3.0.1", "cdb-1", kGz, "10.0.0.1", "3306");
  mysql["type"] = "mysql";
  mysql["support_security_group_api"] = false;
  // The type names both the load balancer and the machine behind it. In the reply it is expected
  // to be reduced to "cvm".
  OJson backend = Rule("10.0.0.5", "ins-5", kGz, "10.1.0.1", "8080");
  backend["type"] = "clb-cvm-10.5.0.1";
  backend["support_security_group_api"] = false;
  OJson missing = Rule("10.0.0.7", "ins-missing", kGz, "10.1.0.1", "80");
  OJson no_region = Rule("10.0.0.8", "ins-8", "", "10.1.0.1", "80");
  OJson unknown_kind = Rule("10.0.0.9", "ins-9", kGz, "10.1.0.1", "80");
  unknown_kind["type"] = "vm";
  // Carries an error from an earlier attempt, although nothing stands in the way of placing it
  // now.
  OJson earlier_error = Rule("10.0.0.1", "ins-1", kGz, "10.1.0.1", "22");
  earlier_error["err_msg"] = "failed last time";

  // The rules for the missing machine are spread between the others on purpose, to show the
  // grouping by address in the reply.
  const OJson reply = Apply({mysql, missing, backend, missing, no_region, missing, unknown_kind}, {earlier_error});
  EXPECT_EQ(reply["resultCode"], "1");
  const OJson& ingress = reply["results"]["ingress"];
  EXPECT_EQ(ingress["policies_total"], 7);
  ASSERT_EQ(ingress["undo_policies_total"], 2) << reply.dump();
  EXPECT_EQ(ingress["undo_policies"][0]["undo_reason"], "instanceType(mysql) do not support security group api");
  EXPECT_EQ(ingress["undo_policies"][1]["type"], "cvm");
  EXPECT_EQ(ingress["undo_policies"][1]["undo_reason"], "instanceType(cvm) do not support security group api");
  std::vector<std::string> errors;
  for (const auto& rule : ingress["failed_policies"]) errors.push_back(rule.value("err_msg", ""));
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "can't found instanceId(ins-missing)", "can't found instanceId(ins-missing)",
                        "can't found instanceId(ins-missing)", "input region is empty", "resourceType[vm] not found"}));
  // Placed now, yet reported with the error it arrived with.
  const OJson& egress = reply["results"]["egress"];
  ASSERT_EQ(egress["failed_policies_total"], 1);
  EXPECT_EQ(egress["failed_policies"][0]["err_msg"], "failed last time");
  EXPECT_EQ(egress["failed_policies"][0]["security_group_id"], "sg-1");
  // sg-1 was bound already and had room, so no binding was needed.
  EXPECT_TRUE(cloud_.CallsOf("cvm", "ModifyInstancesAttribute").empty());
}

// The same steps as for a machine, but the instance, its present groups and the binding go through
// the database's own calls. The bound sg-db is not an automation group, so a new group is created
// and put ahead of it.
TEST_F(BsSecurityGroupApplyTest, AMysqlInstanceGetsItsGroupThroughTheDatabaseApi) {
  Databases({{kSh, "cdb-1", "10.3.0.1", "HA"}});
  cloud_.SetDefault("cdb", "DescribeDBSecurityGroups", CloudAnswer::Ok({{"Groups", {{{"SecurityGroupId", "sg-db"}}}}}));
  cloud_.SetDefault("cdb", "ModifyDBInstanceSecurityGroups", CloudAnswer::Ok());
  Groups({{"sg-db", {"default", 0}}});
  OJson rule = Rule("10.3.0.1", "cdb-1", kSh, "10.0.0.1", "3306");
  rule["type"] = "mysql";
  const OJson reply = Apply({rule});
  ASSERT_EQ(reply["resultCode"], "0") << reply.dump();
  EXPECT_EQ(cloud_.BodiesOf("cdb", "DescribeDBInstances"),
            std::vector<std::string>{R"({"InstanceIds":["cdb-1"],"Offset":0,"Limit":1})"});
  EXPECT_EQ(cloud_.BodiesOf("vpc", "CreateSecurityGroup"),
            std::vector<std::string>{R"({"GroupName":"10.3.0.1-auto-1","GroupDescription":"automation created"})"});
  EXPECT_EQ(cloud_.BodiesOf("cdb", "ModifyDBInstanceSecurityGroups"),
            std::vector<std::string>{R"({"SecurityGroupIds":["sg-n1","sg-db"],"InstanceId":"cdb-1"})"});
  // The region comes from the rule. Guangzhou and Beijing are configured as well, but the
  // application has no need to search them.
  for (const auto& call : cloud_.Calls()) EXPECT_EQ(call.region, kSh) << call.action;
  EXPECT_EQ(reply["results"]["ingress"]["success_policies"][0]["security_group_id"], "sg-n1");
}

// An empty request is a success with totals of 0 and null lists, and it must end before the cloud
// is asked for anything.
TEST_F(BsSecurityGroupApplyTest, NoRulesNoCalls) {
  const OJson reply = Apply({});
  EXPECT_EQ(reply["resultCode"], "0");
  EXPECT_EQ(reply["results"]["ingress"]["policies_total"], 0);
  EXPECT_TRUE(reply["results"]["ingress"]["success_policies"].is_null());
  EXPECT_TRUE(cloud_.Calls().empty());
}

}  // namespace
}  // namespace skarvel::testing
