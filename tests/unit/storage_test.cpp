// The disk-state wait of the "storage" plugin in-process against the cloud
// stand-in, for what the black-box tests cannot see: its sleeps.
#include "plugins/storage/storage.h"

#include <gtest/gtest.h>

#include "cloud/wait.h"
#include "support/cloud_stand_in.h"

namespace skarvel {
namespace {

using testing::CloudAnswer;
using testing::CloudStandIn;

TEST(CheckDiksState, QueriesAtOnceThenEveryFiveSecondsUpToItsBound) {
  CloudStandIn cloud;
  testing::ScopedCloudTransport transport(cloud);
  std::vector<std::chrono::nanoseconds> slept;
  // Records each pause instead of taking it, so the longest wait ends at once. The lambda writes
  // to slept by reference, which is why slept is declared first and outlives the sleeper.
  cloud::ScopedSleeper sleeper([&](std::chrono::nanoseconds d) { slept.push_back(d); });
  const cloud::Client client = CreateCbsClient("ap-guangzhou", CloudStandIn::kSecretId, CloudStandIn::kSecretKey);
  const auto disk = [](const std::string& state) {
    return CloudAnswer::Ok({{"DiskSet", {{{"DiskId", "disk-1"}, {"DiskState", state}}}}});
  };

  // A default answer never runs out, so the disk stays in ATTACHING until the wait reaches its
  // bound.
  cloud.SetDefault("cbs", "DescribeDisks", disk("ATTACHING"));
  EXPECT_EQ(checkDiksState(client, "disk-1", true, "ATTACHED").text(), "waiting disk[disk-1] to be ATTACHED is timeout");
  EXPECT_EQ(cloud.CallsOf("cbs", "DescribeDisks").size(), static_cast<size_t>(kDiskStateQueries));
  const auto five =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(5 * cloud::WaitScale()));
  // One pause fewer than queries: there is none before the first query and none after the last.
  EXPECT_EQ(slept, std::vector<std::chrono::nanoseconds>(kDiskStateQueries - 1, five));

  // With a state given, the wait ends when the disk reports it, whatever presence says. With an
  // empty state and presence false it ends when the answer lists no disk: "gone at the third"
  // takes three queries and two pauses.
  struct Case {
    std::string name;
    std::vector<CloudAnswer> answers;
    bool presence;
    std::string state;
    size_t queries;
    std::string error;
  } cases[] = {
      {"state at once", {disk("UNATTACHED")}, true, "UNATTACHED", 1, ""},
      {"a state wait ignores presence", {disk("UNATTACHED")}, false, "UNATTACHED", 1, ""},
      {"gone at the third", {disk("UNATTACHED"), disk("DELETING"), CloudAnswer::Ok()}, false, "", 3, ""},
      {"absent is no state", {CloudAnswer::Ok(), disk("ATTACHED")}, true, "ATTACHED", 2, ""},
      {"a query error ends the wait", {disk("ATTACHING"), CloudAnswer::Fail("InternalError", "down")}, true,
       "ATTACHED", 2, "[TencentCloudSDKError] Code=InternalError, Message=down, RequestId=req-0000-00000002"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Request ids start again from 1 after this, which the last row relies on: its failure is the
    // second query, hence req-0000-00000002.
    cloud.Reset();
    slept.clear();
    for (const auto& answer : c.answers) cloud.Queue("cbs", "DescribeDisks", answer);
    EXPECT_EQ(checkDiksState(client, "disk-1", c.presence, c.state).text(), c.error);
    EXPECT_EQ(cloud.CallsOf("cbs", "DescribeDisks").size(), c.queries);
    EXPECT_EQ(slept.size(), c.queries - 1);
  }
}

}  // namespace
}  // namespace skarvel
