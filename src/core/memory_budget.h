// The one process-wide budget for the memory that requests hold: the bodies
// the HTTP front reads and the answers the log search builds. Whoever holds
// such bytes first takes room for them as a Lease, which can grow and gives
// its room back when it is destroyed; so the sum of what every request holds
// stays within the budget, whatever the number of requests, and a request
// that cannot get room is refused as busy instead of taking the process
// down.
//
// Leases that stay small (at most kSmallLeaseBytes in all) may use the whole
// budget; larger ones stop short of its last sixteenth, so that a few huge
// bodies filling the budget still leave room for ordinary requests.
//
// Thread-safe: leases of one budget may be taken, grown and dropped from any
// thread. A Lease itself is used by one thread at a time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "core/error.h"
#include "core/error_or.h"

namespace skarvel {

class MemoryBudget {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::uint64_t kDefaultBytes = std::uint64_t{1} << 30;
  static constexpr std::uint64_t kSmallLeaseBytes = 64 * 1024;

  explicit MemoryBudget(std::uint64_t capacity);
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // The process's budget: kDefaultBytes, or the test setting
  // SKARVEL_MEMORY_BUDGET (a whole number of bytes, at least 1 MiB) read on
  // first use; an invalid setting is logged and ignored.
  static MemoryBudget& Process();

  class Lease {
   public:
    // Holds nothing and belongs to no budget; Grow fails.
    Lease() = default;
    ~Lease() { Release(); }
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    // Takes room for more bytes, waiting for it until deadline; on failure
    // the lease keeps what it held and the error is BusyError.
    Error Grow(std::uint64_t more, Clock::time_point deadline);
    // Takes room for more bytes only when it is free now.
    bool TryGrow(std::uint64_t more);
    // Grows (TryGrow) or shrinks the lease to hold exactly total bytes.
    bool TryResize(std::uint64_t total);
    // Gives back all but total bytes (nothing when it holds less).
    void ShrinkTo(std::uint64_t total);
    void Release() { ShrinkTo(0); }

    std::uint64_t bytes() const { return bytes_; }

   private:
    friend class MemoryBudget;
    explicit Lease(MemoryBudget* budget) : budget_(budget) {}

    MemoryBudget* budget_ = nullptr;
    std::uint64_t bytes_ = 0;
  };

  // A lease of no bytes yet, on this budget.
  Lease Empty() { return Lease(this); }
  // A lease of bytes, waiting for room until deadline.
  ErrorOr<Lease> Acquire(std::uint64_t bytes, Clock::time_point deadline);

  // The answer to a request refused for want of room: says the service is
  // busy.
  Error BusyError(std::uint64_t bytes) const;

  std::uint64_t capacity() const { return capacity_; }
  // Bytes held by every lease now.
  std::uint64_t held() const;

 private:
  // True when a lease holding `had` bytes may now hold `had + more`.
  bool FitsLocked(std::uint64_t had, std::uint64_t more) const;
  void Give(std::uint64_t bytes);

  const std::uint64_t capacity_;
  const std::uint64_t large_limit_;  // what leases past kSmallLeaseBytes may bring the total to
  mutable std::mutex mu_;
  std::condition_variable freed_;
  std::uint64_t held_ = 0;
};

}  // namespace skarvel
