#pragma once
// Counts every heap allocation of the benchmark program, per thread (a shared counter would make
// the threads fight over one cache line and distort multi-threaded timings): include it in
// exactly one source file of a benchmark executable and read the count on the measuring thread.
// Storage comes from malloc and goes back to free.
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

inline thread_local std::uint64_t g_allocations = 0;

void* operator new(std::size_t size) {
  ++g_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
