#pragma once
// What the watched batch keeps per file in the server state (the stat of the content it last
// applied): each member carries its own lock.
#include <cstdint>
#include <mutex>
#include <string_view>

#include "support/text_map.hpp"

namespace qelvok::lsp {

// The size and last-write time of a file's content; two stats are equal when both members are.
struct WatchedStat {
  std::uint64_t size = 0;
  // Nanoseconds since the Unix epoch; 0 for a time before it.
  unsigned __int128 modified = 0;
  bool operator==(const WatchedStat&) const = default;
};

struct WatchedFilesState {
  // Per file URI text: the stat of the content a watched batch last read and applied. Written by
  // the refresh of changed files; entries leave with a deleted, retracted or renamed file.
  std::mutex stats_mutex;
  support::TextMap<WatchedStat> watched_stats;

  // Drops the URI's entry (a no-op when it has none).
  void forget(std::string_view uri) {
    std::lock_guard lock(stats_mutex);
    if (auto it = watched_stats.find(uri); it != watched_stats.end()) watched_stats.erase(it);
  }
};

}  // namespace qelvok::lsp
