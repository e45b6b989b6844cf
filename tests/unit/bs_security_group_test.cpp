// The "bs-security-group" plugin's pure parts: the port parser, the request
// checks, the names of automation security groups, the duration text, the
// credentials from the environment, and the queue that joins the region
// tasks.
#include "plugins/bs_security_group/bs_security_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "plugins/bs_security_group/task_queue.h"

namespace skarvel::securitygroup {
namespace {

using std::chrono::nanoseconds;

// Checks the plugin's helpers against exact results and error texts, then runs its task lanes and
// result queue on real threads. The helpers are mostly driven by tables in which each row is one
// input with its expected outcome. The environment tests share process-wide variables, which their
// fixture sets before each test and removes after it. In the queue tests StartTask hands a lane
// some work, the outcome lands in a shared ResultQueue, and Take brings it back to the test. Tasks
// that must stay busy spin on an atomic flag, so a test can look at the lanes before it lets them
// finish.
TEST(BsPortParserTest, Table) {
  // Single ports are joined into one entry that comes before the ranges, even when a range is
  // written first. Items are read in order: in "22;all;nonsense" the "all" replaces everything and
  // the bad item after it is not reported, while "nonsense;ALL" fails at its first item. A range
  // needs a start below its end, and its end stops at 65534 although 65535 passes as a single
  // port.
  struct Case {
    std::string spec;
    std::vector<std::string> entries;  // empty: fails
    std::string error;
  } cases[] = {
      {"80; 443;8000-8080;9000-9100", {"80,443", "8000-8080", "9000-9100"}, ""},
      {"8000-8080;22", {"22", "8000-8080"}, ""},
      {"+22; 022", {"+22,022"}, ""},  // each single port as written
      {"22;all;nonsense", {"ALL"}, ""},
      {"nonsense;ALL", {}, "port(nonsense) is invalid"},
      {"65535", {"65535"}, ""},
      {"0;-5", {"0,-5"}, ""},  // no lower bound on single ports
      {"65536", {}, "port(65536) is invalid"},
      {"1-65535", {}, "port(1-65535) is invalid"},
      {"1-65534", {"1-65534"}, ""},
      {"90-80", {}, "port(90-80) is invalid"},
      {"80-80", {}, "port(80-80) is invalid"},
      {"80 - 90", {}, "port(80 - 90) is invalid"},  // the bounds are not trimmed
      {"1-2-3", {}, "port(1-2-3) is invalid"},
      {"", {}, "port() is invalid"},
      {"80;", {}, "port() is invalid"},
      {"99999999999999999999", {}, "port(99999999999999999999) is invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    const auto entries = getPortsByPolicyFormat(c.spec);
    if (c.entries.empty()) {
      ASSERT_FALSE(entries.ok());
      EXPECT_EQ(entries.error().text(), c.error);
    } else {
      // An ASSERT, because the next line dereferences the result, which holds no list after a
      // failure.
      ASSERT_TRUE(entries.ok()) << entries.error().text();
      EXPECT_EQ(*entries, c.entries);
    }
  }
}

TEST(BsCheckParamTest, FirstFailingCheckInOrder) {
  // The base of every row, which the "valid" row passes unchanged; a failure in another row
  // therefore comes from that row's change alone. Its directions differ in case, so both spellings
  // must be accepted.
  const CalcSecurityPoliciesRequest valid{.Protocol = "tcp",
                                          .SourceIps = {"10.0.0.1"},
                                          .DestIps = {"fe80::1"},
                                          .DestPort = "80",
                                          .PolicyAction = "Accept",
                                          .PolicyDirections = {"INGRESS", "egress"},
                                          .Description = ""};
  struct Case {
    std::string name;
    // A plain function pointer is enough because the rows' lambdas capture nothing.
    void (*change)(CalcSecurityPoliciesRequest&);
    std::string error;
  } cases[] = {
      {"valid", [](CalcSecurityPoliciesRequest&) {}, ""},
      {"protocol before all",
       [](CalcSecurityPoliciesRequest& r) {
         // Two fields are broken at once, and the expected text shows that the protocol is checked
         // before the action.
         r.Protocol = "gre";
         r.PolicyAction = "x";
       },
       "protocol(gre) is invalid"},
      {"action", [](CalcSecurityPoliciesRequest& r) { r.PolicyAction = "reject"; }, "action(reject) is invalid"},
      {"a destination address", [](CalcSecurityPoliciesRequest& r) { r.DestIps = {"10.0.0.256"}; },
       "ip(10.0.0.256) is invalid"},
      {"a port", [](CalcSecurityPoliciesRequest& r) { r.DestPort = "80-"; }, "port(80-) is invalid"},
      {"a direction", [](CalcSecurityPoliciesRequest& r) { r.PolicyDirections = {"both"}; },
       "direction(both) is invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each row keeps one row's change out of the next.
    CalcSecurityPoliciesRequest request = valid;
    c.change(request);
    const Error err = CheckCalcParam(request);
    EXPECT_EQ(err ? err.text() : "", c.error);
  }
}

TEST(BsAutomationGroupsTest, OnlyTheAddressesOwnGroupsSortedByIndex) {
  const std::string ip = "10.0.0.1";
  const std::vector<std::string> names = {"10.0.0.1-auto-3", "default",           "10.0.0.1-auto-1",
                                          "10.0.0.1-auto-x", "10.0.0.1-auto-1-2", "10.0.0.10-auto-9",
                                          "10.0.0.1-Auto-5", "10.0.0.1-auto-3"};
  const std::vector<std::string> ids = {"sg-3", "sg-d", "sg-1", "sg-x", "sg-12", "sg-o", "sg-A", "sg-3b"};
  const AutomationGroups groups = getAutoCreatedSecurityGroups(ip, names, ids);
  EXPECT_EQ(groups.ids, (std::vector<std::string>{"sg-1", "sg-3", "sg-3b"}));  // equal indexes keep their order
  // One more than the greatest index found, 3 + 1, not the number of groups.
  EXPECT_EQ(groups.next_index, 4);
  // Without a matching group, numbering starts at 1.
  EXPECT_EQ(getAutoCreatedSecurityGroups(ip, {"default"}, {"sg-d"}).next_index, 1);
  // The greatest index cannot overflow the next one.
  EXPECT_EQ(getAutoCreatedSecurityGroups(ip, {"10.0.0.1-auto-9223372036854775807"}, {"sg-m"}).next_index,
            9223372036854775807LL);
}

TEST(BsDurationTextTest, Table) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  // Below one second the text uses a single unit with a decimal fraction; from one second up it is
  // split into hours, minutes and seconds. Trailing zeros of a fraction go, but zero units after a
  // larger one stay, as in "1h0m0s". The last row is 3600 + 120 + 3 seconds and 1 nanosecond.
  struct Case {
    nanoseconds d;
    std::string text;
  } cases[] = {
      {nanoseconds(0), "0s"},       {nanoseconds(999), "999ns"},
      {nanoseconds(1500), "1.5µs"}, {nanoseconds(350'250'000), "350.25ms"},
      {milliseconds(1000), "1s"},   {milliseconds(90'500), "1m30.5s"},
      {seconds(3600), "1h0m0s"},    {nanoseconds(3'723'000'000'001), "1h2m3.000000001s"},
  };
  for (const auto& c : cases) EXPECT_EQ(DurationText(c.d), c.text) << c.d.count();
}

// The environment is read afresh on every call.
class BsEnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SECRET_ID", "id-1", 1);
    setenv("SECRET_KEY", "key-1", 1);
    setenv("REGIONS", "ap-guangzhou", 1);
  }
  // Also runs after a failed ASSERT, so the values do not leak into later tests of the same
  // process.
  void TearDown() override {
    unsetenv("SECRET_ID");
    unsetenv("SECRET_KEY");
    unsetenv("REGIONS");
  }
};

TEST_F(BsEnvironmentTest, ProviderParams) {
  // The secret key row also has an empty region, yet the key's error wins, so credentials are
  // checked first. Separators are refused because the result is itself a list of pairs:
  // "id;SecretKey=x" would otherwise put a second SecretKey into it.
  struct Case {
    std::string name;
    const char* secret_id;  // nullptr: unset
    const char* secret_key;
    std::string region;
    std::string result;  // the text, or the error
  } cases[] = {
      {"all set", "id-1", "key-1", "ap-guangzhou", "Region=ap-guangzhou;SecretID=id-1;SecretKey=key-1"},
      {"no secret key, whatever the region", "id-1", nullptr, "", "can't get secretKey from env"},
      {"an empty secret id", "", "key-1", "ap-guangzhou", "can't get secretId from env"},
      {"an empty region", "id-1", "key-1", "", "input region is empty"},
      {"a secret id that adds a pair", "id;SecretKey=x", "key-1", "r", "secretId from env holds \";\" or \"=\""},
      {"a secret key with =", "id-1", "k=1", "r", "secretKey from env holds \";\" or \"=\""},
      {"a region with a line feed", "id-1", "key-1", "ap\nx", "input region holds \";\", \"=\" or a control character"},
      {"a region with =", "id-1", "key-1", "Region=x", "input region holds \";\", \"=\" or a control character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // setenv needs a real string, so nullptr has to become unsetenv. Each row sets or unsets both
    // variables, which leaves nothing over from the row before.
    c.secret_id ? setenv("SECRET_ID", c.secret_id, 1) : unsetenv("SECRET_ID");
    c.secret_key ? setenv("SECRET_KEY", c.secret_key, 1) : unsetenv("SECRET_KEY");
    const auto params = getProviderParams(c.region);
    EXPECT_EQ(params.ok() ? *params : params.error().text(), c.result);
  }
}

TEST_F(BsEnvironmentTest, Regions) {
  // The value is split at each ";" and nothing else is done to it: empty parts and spaces survive,
  // so "a;" yields two regions.
  struct Case {
    const char* value;  // nullptr: unset
    std::vector<std::string> regions;
  } cases[] = {
      {"ap-guangzhou", {"ap-guangzhou"}},
      {"a;;b", {"a", "", "b"}},
      {"a;", {"a", ""}},
      {" a ;b", {" a ", "b"}},
  };
  for (const auto& c : cases) {
    setenv("REGIONS", c.value, 1);
    const auto regions = getRegions();
    ASSERT_TRUE(regions.ok()) << c.value;
    EXPECT_EQ(*regions, c.regions);
  }
  // The cast gives both list elements the type const char*; a bare nullptr beside "" would not let
  // the loop deduce one type.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    value ? setenv("REGIONS", value, 1) : unsetenv("REGIONS");
    const auto regions = getRegions();
    ASSERT_FALSE(regions.ok());
    EXPECT_EQ(regions.error().text(), "can't get region from env");
  }
}

TEST(BsResourceTypesTest, RegistryNamesAreExact) {
  RegisterResourceTypes();
  EXPECT_TRUE(getResouceTypeByName("cvm").ok());
  const auto upper = getResouceTypeByName("CVM");
  ASSERT_FALSE(upper.ok());
  EXPECT_EQ(upper.error().text(), "resourceType[CVM] not found");
}

// ---- The queue that joins the region tasks ----

struct Outcome {
  std::string text;
};

TEST(BsTaskQueueTest, EveryTaskDeliversOnceFailuresIncluded) {
  TaskLanes lanes(4, std::chrono::seconds(10));
  auto queue = std::make_shared<ResultQueue<Outcome>>();
  // Turns the reason of a failure into an ordinary outcome, so the reader gets one result per task
  // whether it returned or threw.
  const auto failed = [](const std::string& what) { return Outcome{"failed: " + what}; };
  StartTask<Outcome>(
      lanes, "r", queue, [] { return Outcome{"fine"}; }, failed);
  StartTask<Outcome>(
      lanes, "r", queue, []() -> Outcome { throw std::runtime_error("lookup blew up"); }, failed);
  StartTask<Outcome>(
      lanes, "r", queue, []() -> Outcome { throw 42; }, failed);
  // The tasks may finish in any order, so the order is ignored; a multiset, unlike a set, still
  // shows an outcome delivered twice.
  std::multiset<std::string> seen;
  for (int i = 0; i < 3; ++i) seen.insert(queue->Take().text);
  EXPECT_EQ(seen, (std::multiset<std::string>{"fine", "failed: lookup blew up", "failed: unknown exception"}));
}

// The requester may stop listening: a task that delivers afterwards still
// has its queue, and never waits.
TEST(BsTaskQueueTest, ALateTaskOutlivesTheRequester) {
  // Declared before the lanes, so both flags outlive them: locals are destroyed in reverse order.
  std::atomic<bool> release{false};
  std::atomic<bool> delivered{false};
  TaskLanes lanes(4, std::chrono::seconds(10));
  {
    auto queue = std::make_shared<ResultQueue<Outcome>>();
    const auto failed = [](const std::string& what) { return Outcome{what}; };
    StartTask<Outcome>(
        lanes, "r", queue, [] { return Outcome{"fast"}; }, failed);
    StartTask<Outcome>(
        lanes, "r", queue,
        [&release, &delivered] {
          while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          delivered = true;
          return Outcome{"late"};
        },
        failed);
    EXPECT_EQ(queue->Take().text, "fast");
  }  // the requester's share is gone
  // Set only after the block has given up its share of the queue, so the late task has to deliver
  // without the requester.
  release = true;
  while (!delivered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Tasks that block until released, counting how many of them run at once.
struct Blocking {
  std::atomic<bool> release{false};
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::atomic<int> done{0};
  void Run() {
    const int now = ++running;
    // Raises the maximum without a lock. A failed exchange reloads the stored value into seen, and
    // the loop ends once that is at least now: with now = 2 and 1 stored it writes 2, with 2
    // stored it does nothing.
    for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    --running;
    ++done;
  }
};

// Returns silently after 10 seconds even if the condition never held, so callers must check the
// state themselves afterwards.
void WaitFor(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A lane full of tasks that do not end holds back only itself: a task of
// another lane runs at once, and no lane runs more than its threads.
TEST(BsTaskLanesTest, ASlowLaneHoldsBackOnlyItself) {
  TaskLanes lanes(2, std::chrono::seconds(10));
  Blocking slow;
  const auto refused = [](const std::string&) {};
  // Two of the five tasks take the lane's threads and three wait in line.
  for (int i = 0; i < 5; ++i) lanes.Run("slow", [&slow] { slow.Run(); }, refused);
  WaitFor([&] { return slow.running == 2; });
  std::atomic<bool> fast_done{false};
  lanes.Run("fast", [&fast_done] { fast_done = true; }, refused);
  WaitFor([&] { return fast_done.load(); });
  EXPECT_TRUE(fast_done);
  // Two slow threads and at most one for the fast lane, which may already have ended.
  EXPECT_LE(lanes.threads(), 3u);
  EXPECT_EQ(slow.done, 0);

  slow.release = true;
  // The tasks refer to slow, which is destroyed before the lanes, so they have to be finished
  // before the test returns.
  WaitFor([&] { return lanes.threads() == 0; });
  EXPECT_EQ(slow.done, 5);
  EXPECT_EQ(slow.most, 2);
}

// Tasks of a requester that stopped listening are dropped unrun; a task that
// waited in its line past the limit fails with the reason.
TEST(BsTaskLanesTest, WaitingTasksAreDroppedOrRefused) {
  TaskLanes lanes(1, std::chrono::milliseconds(50));
  Blocking holder;
  const auto failed = [](const std::string& what) { return Outcome{"failed: " + what}; };
  std::atomic<int> ran{0};
  lanes.Run("r", [&holder] { holder.Run(); }, [](const std::string&) {});
  // The holder must own the lane's only thread before the next tasks are queued; otherwise one of
  // them could run.
  WaitFor([&] { return holder.running == 1; });
  auto gone = std::make_shared<ResultQueue<Outcome>>();
  StartTask<Outcome>(
      lanes, "r", gone, [&ran] { return ++ran, Outcome{"ran"}; }, failed);
  // Called while the task is still in line, which is what lets the lane drop it unrun.
  gone->StopListening();
  auto late = std::make_shared<ResultQueue<Outcome>>();
  StartTask<Outcome>(
      lanes, "r", late, [&ran] { return ++ran, Outcome{"ran"}; }, failed);
  // Twice the 50 ms limit, so the second task is overdue by the time the thread comes free.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  holder.release = true;
  EXPECT_EQ(late->Take().text, "failed: no thread free for r within 50 ms (1 of its tasks run at once)");
  // Once no thread is left, no task can still raise the counter checked next.
  WaitFor([&] { return lanes.threads() == 0; });
  EXPECT_EQ(ran, 0);
}

}  // namespace
}  // namespace skarvel::securitygroup
