// What a sleeping thread gives back: the stack pages below its frame, with
// every frame above it intact.
#include "core/memory.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace skarvel {
namespace {

// Touches about depth KB of stack below the caller, then returns.
__attribute__((noinline)) int TouchStack(int depth) {
  volatile char page[1024];
  std::memset(const_cast<char*>(page), depth, sizeof page);
  return depth == 0 ? page[0] : TouchStack(depth - 1) + page[1];
}

// How many of the pages in [from, to) are resident.
std::size_t Resident(std::uintptr_t from, std::uintptr_t to) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  from &= ~(page - 1);
  std::vector<unsigned char> in((to - from + page - 1) / page);
  if (::mincore(reinterpret_cast<void*>(from), to - from, in.data()) != 0) return 0;
  std::size_t n = 0;
  for (unsigned char c : in) n += c & 1;
  return n;
}

TEST(ReturnFreeMemory, GivesBackTheStackBelowTheCallerOnly) {
  std::size_t before = 0, after = 0;
  bool kept = false;
  std::thread([&] {
    char mine[256];
    std::memset(mine, 'k', sizeof mine);
    pthread_attr_t attr;
    ASSERT_EQ(::pthread_getattr_np(::pthread_self(), &attr), 0);
    void* low = nullptr;
    std::size_t size = 0;
    ::pthread_attr_getstack(&attr, &low, &size);
    ::pthread_attr_destroy(&attr);
    const auto bottom = reinterpret_cast<std::uintptr_t>(low);
    const auto here = reinterpret_cast<std::uintptr_t>(&mine[0]);
    ASSERT_GT(here - bottom, 200u * 1024);  // room for the deep calls below

    (void)TouchStack(128);
    before = Resident(here - 128 * 1024, here - 16 * 1024);
    ReturnFreeMemory();
    after = Resident(here - 128 * 1024, here - 16 * 1024);
    kept = std::all_of(std::begin(mine), std::end(mine), [](char c) { return c == 'k'; });
    EXPECT_EQ(TouchStack(8), TouchStack(8));  // the stack works on as before
  }).join();
  EXPECT_GT(before, 20u);
  EXPECT_EQ(after, 0u);
  EXPECT_TRUE(kept);
}

}  // namespace
}  // namespace skarvel
