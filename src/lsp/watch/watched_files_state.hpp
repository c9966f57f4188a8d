#pragma once
// What the watched batch keeps per file in the server state (the stat and text hash of the content
// it last applied): each member carries its own lock.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "support/text_map.hpp"

namespace qelvok::lsp {

// The size, times and identity of a file's content; two stats are equal when every member is. A
// tool may write a file and set its modification time back (an archive extracted, a copy keeping
// times), but not its change time, which every write and time change sets to the clock.
struct WatchedStat {
  std::uint64_t size = 0;
  // Nanoseconds since the Unix epoch; 0 for a time before it.
  unsigned __int128 modified = 0;
  unsigned __int128 changed = 0;
  std::uint64_t inode = 0;
  std::uint64_t device = 0;
  bool operator==(const WatchedStat&) const = default;
};

// The stat of the content a watched batch last applied, taken before the text was read, with the
// hash of that text. File times come from a clock of coarse ticks: a write right after the stat
// may keep its change time. A stat whose change time was not clearly past when it was taken is
// not `settled`, and a change reported with it again is read and compared by its text.
struct WatchedRecord {
  WatchedStat stat;
  bool settled = false;
  std::optional<std::uint64_t> text_hash;  // none for a file whose text was not read (UTF-16)
};

struct WatchedFilesState {
  // Per file URI text: the record of the content a watched batch last read and applied. Written by
  // the refresh of changed files; entries leave with a deleted, retracted or renamed file.
  std::mutex stats_mutex;
  support::TextMap<WatchedRecord> watched_stats;

  // Drops the URI's entry (a no-op when it has none).
  void forget(std::string_view uri) {
    std::lock_guard lock(stats_mutex);
    if (auto it = watched_stats.find(uri); it != watched_stats.end()) watched_stats.erase(it);
  }
};

}  // namespace qelvok::lsp
