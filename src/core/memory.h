// How the process keeps its resident memory small while many requests wait.
//
// Each connection runs on a thread of its own, and a request may sleep for
// minutes in a poll on the cloud, so a thousand threads can be alive at
// once, nearly all asleep. glibc's allocator keeps a cache of freed blocks
// per thread (up to seven of each small size) that only that thread can use
// again: a sleeping thread holds it for its whole wait, some tens of KB each.
// Its deepest calls (a TLS handshake) leave pages of the thread's stack
// resident long after they return. The service runs without those caches,
// and before a request sleeps it hands back the pages of its stack below
// the sleeping call and the free pages of the heaps.
//
// Thread-safe.
#pragma once

namespace skarvel {

// Starts the program again in place, once, with glibc's per-thread cache of
// freed blocks turned off (GLIBC_TUNABLES glibc.malloc.tcache_count=0),
// unless the environment already sets that tunable. Call first thing in
// main, before any thread exists; returns only when nothing was restarted
// (the setting was there, or the restart failed).
void StartWithoutThreadCaches(char** argv);

// Called by a thread about to sleep for long: gives back the pages of its
// own stack below the caller's frame, and the free pages of every heap (at
// most ten times a second for the whole process).
void ReturnFreeMemory();

// Makes every block of 1 MiB or more a mapping of its own, returned to the
// system the moment it is freed. glibc would otherwise raise that threshold
// to the size of the largest block freed (up to 32 MiB), and then keep such
// blocks, once freed, at the top of a thread's heap where no trim reaches:
// after a burst of large answers, a heap each of tens of MB stayed resident.
// Call once at start.
void ReturnLargeBlocksWhenFreed();

}  // namespace skarvel
