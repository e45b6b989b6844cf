#include "core/memory.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace skarvel {
namespace {

constexpr const char* kTunables = "GLIBC_TUNABLES";
constexpr const char* kNoThreadCache = "glibc.malloc.tcache_count=0";
constexpr auto kTrimEvery = std::chrono::milliseconds(100);
// Blocks of this size and more are mapped on their own.
constexpr std::size_t kLargeBlock = 1 << 20;

std::atomic<std::int64_t> g_last_trim{0};  // steady clock, nanoseconds

}  // namespace

void StartWithoutThreadCaches(char** argv) {
  const char* current = std::getenv(kTunables);
  const std::string tunables = current ? current : "";
  if (tunables.find("glibc.malloc.tcache_count") != std::string::npos) return;
  const std::string wanted = tunables.empty() ? kNoThreadCache : tunables + ":" + kNoThreadCache;
  if (::setenv(kTunables, wanted.c_str(), 1) != 0) return;
  // The program's own path rather than /proc/self/exe, whose name the
  // process would take ("exe" in ps and top).
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    self[n] = '\0';
    ::execv(self, argv);
  }
  // Not restarted: run with the caches, and leave the environment as it was
  // for the processes the service starts.
  if (current) {
    ::setenv(kTunables, tunables.c_str(), 1);
  } else {
    ::unsetenv(kTunables);
  }
}

namespace {

// The lowest usable address of the calling thread's stack; 0 when unknown.
std::uintptr_t StackLow() {
  thread_local std::uintptr_t low = [] {
    std::uintptr_t found = 0;
    pthread_attr_t attr;
    if (::pthread_getattr_np(::pthread_self(), &attr) == 0) {
      void* addr = nullptr;
      std::size_t size = 0;
      if (::pthread_attr_getstack(&attr, &addr, &size) == 0) found = reinterpret_cast<std::uintptr_t>(addr);
      ::pthread_attr_destroy(&attr);
    }
    return found;
  }();
  return low;
}

// The stack grows down: everything below the caller's frame, less a page for
// the red zone and the calls still to come, is unused until the thread
// wakes. The pages come back zeroed when touched again.
__attribute__((noinline)) void ReturnUnusedStack() {
  const std::uintptr_t low = StackLow();
  if (low == 0) return;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (here < low + 2 * page) return;
  const std::uintptr_t end = ((here - page) & ~(page - 1));
  const std::uintptr_t start = (low + page - 1) & ~(page - 1);
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}

void TrimHeaps() {
  const std::int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
  std::int64_t last = g_last_trim.load(std::memory_order_relaxed);
  if (now - last < std::chrono::nanoseconds(kTrimEvery).count()) return;
  if (!g_last_trim.compare_exchange_strong(last, now, std::memory_order_relaxed)) return;  // another thread trims
  ::malloc_trim(0);
}

}  // namespace

void ReturnFreeMemory() {
  ReturnUnusedStack();
  TrimHeaps();
}

void ReturnLargeBlocksWhenFreed() {
  // Fixing the threshold also fixes the trim threshold at its default
  // (128 KB), which glibc would otherwise raise beside it.
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlock));
}

}  // namespace skarvel
