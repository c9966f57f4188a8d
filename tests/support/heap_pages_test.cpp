#include "support/heap_pages.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qelvok::support::heap_pages {
namespace {

TEST(HeapPages, RestartValue) {
  const std::string ours(kTunables);
  struct Case {
    std::optional<std::string_view> existing;
    std::optional<std::string_view> thp;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {std::nullopt, "always [madvise] never\n", ours},
      {std::nullopt, "[always] madvise never\n", ours},
      {"", "always [madvise] never\n", ours},
      // The user's other settings are kept, ours follow.
      {"glibc.malloc.arena_max=2", "always [madvise] never", "glibc.malloc.arena_max=2:" + ours},
      // Huge pages off, or the setting unreadable or garbled: no restart.
      {std::nullopt, "always madvise [never]\n", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, "", std::nullopt},
      {std::nullopt, "[madvise", std::nullopt},
      // Either setting already named (by the user, or by the restart itself): no restart.
      {ours, "always [madvise] never", std::nullopt},
      {"glibc.malloc.hugetlb=0", "always [madvise] never", std::nullopt},
      {"glibc.malloc.arena_max=2:glibc.malloc.top_pad=0", "always [madvise] never", std::nullopt},
      {"glibc.malloc.mmap_threshold=131072", "[always] madvise never", std::nullopt},
      // A key that only starts like ours is another key.
      {"glibc.malloc.hugetlbx=1", "[always] madvise never", "glibc.malloc.hugetlbx=1:" + ours},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tunables_for_restart(c.existing, c.thp), c.expected)
        << (c.existing ? std::string(*c.existing) : "<unset>") << " | " << (c.thp ? std::string(*c.thp) : "<none>");
  }
}

}  // namespace
}  // namespace qelvok::support::heap_pages
