#include "core/memory_budget.h"

#include <cstdlib>
#include <utility>

#include "core/format.h"
#include "core/numbers.h"
#include "logging/logger.h"

namespace skarvel {

MemoryBudget::MemoryBudget(std::uint64_t capacity) : capacity_(capacity), large_limit_(capacity - capacity / 16) {}

MemoryBudget& MemoryBudget::Process() {
  static MemoryBudget* budget = [] {
    std::uint64_t capacity = kDefaultBytes;
    if (const char* text = std::getenv("SKARVEL_MEMORY_BUDGET"); text != nullptr) {
      const auto parsed = ParseInt(text, 10, 64);
      if (parsed.ok() && *parsed >= (std::int64_t{1} << 20)) {
        capacity = static_cast<std::uint64_t>(*parsed);
      } else {
        LogError("SKARVEL_MEMORY_BUDGET=%q is not a number of bytes of at least 1 MiB, the budget stays %d bytes", text,
                 capacity);
      }
    }
    return new MemoryBudget(capacity);  // never destroyed: request threads may hold leases at exit
  }();
  return *budget;
}

bool MemoryBudget::FitsLocked(std::uint64_t had, std::uint64_t more) const {
  if (more > capacity_ - held_) return false;
  const std::uint64_t limit = had + more <= kSmallLeaseBytes ? capacity_ : large_limit_;
  return held_ + more <= limit;
}

void MemoryBudget::Give(std::uint64_t bytes) {
  if (bytes == 0) return;
  {
    std::lock_guard lock(mu_);
    held_ -= bytes;
  }
  freed_.notify_all();
}

std::uint64_t MemoryBudget::held() const {
  std::lock_guard lock(mu_);
  return held_;
}

Error MemoryBudget::BusyError(std::uint64_t bytes) const {
  return Errorf("the service is busy: no room for %d more bytes within its memory budget of %d bytes; try again later",
                bytes, capacity_);
}

ErrorOr<MemoryBudget::Lease> MemoryBudget::Acquire(std::uint64_t bytes, Clock::time_point deadline) {
  Lease lease(this);
  if (Error err = lease.Grow(bytes, deadline)) return err;
  return lease;
}

MemoryBudget::Lease::Lease(Lease&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

MemoryBudget::Lease& MemoryBudget::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    Release();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

Error MemoryBudget::Lease::Grow(std::uint64_t more, Clock::time_point deadline) {
  if (budget_ == nullptr) return Error::Fail("a lease of no budget cannot grow");
  if (more == 0) return {};
  std::unique_lock lock(budget_->mu_);
  // Room that could never be granted fails at once rather than at the
  // deadline.
  const std::uint64_t ceiling = bytes_ + more <= kSmallLeaseBytes ? budget_->capacity_ : budget_->large_limit_;
  if (more > ceiling || bytes_ + more > ceiling) {
    lock.unlock();
    return budget_->BusyError(more);
  }
  if (!budget_->freed_.wait_until(lock, deadline, [&] { return budget_->FitsLocked(bytes_, more); })) {
    lock.unlock();
    return budget_->BusyError(more);
  }
  budget_->held_ += more;
  bytes_ += more;
  return {};
}

bool MemoryBudget::Lease::TryGrow(std::uint64_t more) {
  if (budget_ == nullptr) return false;
  if (more == 0) return true;
  std::lock_guard lock(budget_->mu_);
  if (!budget_->FitsLocked(bytes_, more)) return false;
  budget_->held_ += more;
  bytes_ += more;
  return true;
}

bool MemoryBudget::Lease::TryResize(std::uint64_t total) {
  if (total <= bytes_) {
    ShrinkTo(total);
    return true;
  }
  return TryGrow(total - bytes_);
}

void MemoryBudget::Lease::ShrinkTo(std::uint64_t total) {
  if (budget_ == nullptr || total >= bytes_) return;
  const std::uint64_t given = bytes_ - total;
  bytes_ = total;
  budget_->Give(given);
}

}  // namespace skarvel
