// The process-wide memory budget: leases within it, the waits for room and
// their deadlines, the room kept for small requests, and room given back
// exactly once however a lease ends.
#include "core/memory_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace skarvel {
namespace {

using Clock = MemoryBudget::Clock;
using std::chrono::milliseconds;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

TEST(MemoryBudget, LeasesShareTheCapacityAndGiveItBackWhenTheyEnd) {
  MemoryBudget budget(16 * kMiB);
  {
    auto a = budget.Acquire(8 * kMiB, Clock::now());
    ASSERT_TRUE(a.ok());
    MemoryBudget::Lease b = budget.Empty();
    EXPECT_TRUE(b.TryGrow(6 * kMiB));
    EXPECT_FALSE(b.TryGrow(2 * kMiB));  // would reach into the room kept for small leases
    EXPECT_EQ(budget.held(), 14 * kMiB);

    // Moving a lease moves its room; it is given back once.
    MemoryBudget::Lease moved = std::move(*a);
    MemoryBudget::Lease assigned;
    assigned = std::move(b);
    EXPECT_EQ(moved.bytes() + assigned.bytes(), 14 * kMiB);
    EXPECT_EQ(budget.held(), 14 * kMiB);

    EXPECT_TRUE(assigned.TryResize(2 * kMiB));
    EXPECT_EQ(budget.held(), 10 * kMiB);
    moved.ShrinkTo(kMiB);
    EXPECT_EQ(budget.held(), 3 * kMiB);
  }
  EXPECT_EQ(budget.held(), 0u);
}

TEST(MemoryBudget, SmallLeasesFindRoomThatLargeOnesLeave) {
  MemoryBudget budget(16 * kMiB);  // the last MiB is kept for small leases
  std::vector<MemoryBudget::Lease> large;
  for (int i = 0; i < 15; ++i) {
    large.push_back(budget.Empty());
    ASSERT_TRUE(large.back().TryGrow(kMiB)) << i;
  }
  MemoryBudget::Lease one_more = budget.Empty();
  EXPECT_FALSE(one_more.TryGrow(kMiB));

  // A lease that stays small fits, up to the whole capacity; one that
  // grows past small falls under the large ceiling again.
  std::vector<MemoryBudget::Lease> small;
  for (std::uint64_t held = 15 * kMiB; held < 16 * kMiB; held += MemoryBudget::kSmallLeaseBytes) {
    small.push_back(budget.Empty());
    ASSERT_TRUE(small.back().TryGrow(MemoryBudget::kSmallLeaseBytes));
  }
  EXPECT_EQ(budget.held(), 16 * kMiB);
  small.pop_back();
  EXPECT_FALSE(small.back().TryGrow(1));
  MemoryBudget::Lease fresh = budget.Empty();
  EXPECT_TRUE(fresh.TryGrow(MemoryBudget::kSmallLeaseBytes));
}

TEST(MemoryBudget, AWaitEndsWithRoomOrAtItsDeadlineAsBusy) {
  MemoryBudget budget(16 * kMiB);
  auto first = budget.Acquire(12 * kMiB, Clock::now());
  ASSERT_TRUE(first.ok());

  // No room before the deadline: busy, and the lease keeps what it had.
  MemoryBudget::Lease lease = budget.Empty();
  ASSERT_TRUE(lease.TryGrow(kMiB));
  const auto start = Clock::now();
  const Error busy = lease.Grow(4 * kMiB, start + milliseconds(50));
  EXPECT_GE(Clock::now() - start, milliseconds(50));
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy.text(), budget.BusyError(4 * kMiB).text());
  EXPECT_NE(busy.text().find("busy"), std::string::npos);
  EXPECT_EQ(lease.bytes(), kMiB);

  // Room given back by another thread wakes the waiter well before its
  // deadline.
  std::thread releaser([&] {
    std::this_thread::sleep_for(milliseconds(20));
    first->Release();
  });
  const auto waited = Clock::now();
  EXPECT_FALSE(lease.Grow(4 * kMiB, waited + std::chrono::seconds(30)));
  EXPECT_LT(Clock::now() - waited, std::chrono::seconds(10));
  releaser.join();
  EXPECT_EQ(budget.held(), 5 * kMiB);
}

TEST(MemoryBudget, RoomThatCanNeverBeGrantedFailsAtOnce) {
  MemoryBudget budget(16 * kMiB);
  const auto start = Clock::now();
  EXPECT_FALSE(budget.Acquire(16 * kMiB, start + std::chrono::seconds(30)).ok());  // past the large ceiling
  EXPECT_FALSE(budget.Acquire(~std::uint64_t{0}, start + std::chrono::seconds(30)).ok());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(budget.held(), 0u);
  MemoryBudget::Lease none;
  EXPECT_FALSE(none.TryGrow(1));
  EXPECT_TRUE(none.Grow(1, start));
}

TEST(MemoryBudget, ConcurrentLeasesNeverPassTheCapacity) {
  MemoryBudget budget(4 * kMiB);
  std::vector<std::thread> threads;
  std::atomic<std::uint64_t> peak{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        MemoryBudget::Lease lease = budget.Empty();
        if (lease.TryGrow(kMiB / 2) && lease.TryGrow(kMiB / 4)) {
          std::uint64_t seen = budget.held();
          std::uint64_t old = peak.load();
          while (seen > old && !peak.compare_exchange_weak(old, seen)) {
          }
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_LE(peak.load(), 4 * kMiB);
  EXPECT_EQ(budget.held(), 0u);
}

}  // namespace
}  // namespace skarvel
