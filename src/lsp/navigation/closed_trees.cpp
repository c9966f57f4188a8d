/*
 * Reads a file's metadata with `lstat` and keeps a small list of parsed trees keyed by URI and
 * that metadata. A caller takes `drops()` before reading the file and hands the number to `insert`
 * with the parsed tree. One mutex guards the entries, the drop count and the use clock. `insert`
 * and `drop_all` declare the holder of removed trees before the lock, since locals are destroyed
 * in reverse order.
 */
#include "lsp/navigation/closed_trees.hpp"

#include <sys/stat.h>

#include <algorithm>

namespace qelvok::lsp::navigation {

std::optional<FileMetadata> regular_file_metadata(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  FileMetadata out;
  out.size = static_cast<std::uint64_t>(st.st_size);
  // Seconds and nanoseconds are joined in one integer, so 2 s and 5 ns give 2000000005 and changes
  // within one second can still differ.
  out.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  out.changed_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  out.inode = static_cast<std::uint64_t>(st.st_ino);
  out.device = static_cast<std::uint64_t>(st.st_dev);
  return out;
}

std::optional<ClosedTree> ClosedTreeCache::find(std::string_view uri, const FileMetadata& metadata) {
  std::lock_guard lock(mutex_);
  for (auto& entry : entries_) {
    if (entry.uri != uri) continue;
    // The outdated entry stays until `insert` overwrites it, evicts it or a drop clears it.
    if (entry.metadata != metadata) return std::nullopt;
    entry.used = ++clock_;
    return entry.tree;
  }
  return std::nullopt;
}

std::uint64_t ClosedTreeCache::drops() const {
  std::lock_guard lock(mutex_);
  return drops_;
}

void ClosedTreeCache::insert(std::string uri, const FileMetadata& metadata, ClosedTree tree,
                             std::uint64_t drops_at_read) {
  std::optional<Entry> evicted;  // freed after the lock is released
  std::lock_guard lock(mutex_);
  // If `drops()` gave 3 and a drop has since made it 4, the tree is discarded.
  if (drops_at_read != drops_) return;
  const auto same = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.uri == uri; });
  if (same != entries_.end()) {
    same->metadata = metadata;
    same->tree = std::move(tree);
    same->used = ++clock_;
    return;
  }
  if (entries_.size() >= kClosedTreeEntries) {
    const auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                         [](const Entry& a, const Entry& b) { return a.used < b.used; });
    evicted = std::move(*oldest);
    entries_.erase(oldest);
  }
  entries_.push_back(Entry{std::move(uri), metadata, std::move(tree), ++clock_});
}

void ClosedTreeCache::drop_all() {
  std::vector<Entry> dropped;  // freed after the lock is released
  std::lock_guard lock(mutex_);
  ++drops_;
  dropped.swap(entries_);
}

}  // namespace qelvok::lsp::navigation
