#pragma once
// The syntax trees of closed script files that cursor readings parsed from disk, kept for the
// requests that follow on the same files: a run of requests on one closed file parses it once.
// At most `kClosedTreeEntries` files are kept, the least recently used dropped first. An entry
// answers only while the file's metadata (size, modification and change times, inode) is the one
// it was read with; a watched-file batch drops every entry, and an entry read before that drop is
// never filed after it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/documents/document_store.hpp"
#include "support/position_units.hpp"

namespace qelvok::lsp::navigation {

inline constexpr std::size_t kClosedTreeEntries = 4;

// What identifies one state of a file on disk.
struct FileMetadata {
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  std::uint64_t inode = 0;
  std::uint64_t device = 0;
  friend bool operator==(const FileMetadata&, const FileMetadata&) = default;
};

// The metadata of a regular file (a final symbolic link is not followed); none for anything else
// or when it cannot be read.
std::optional<FileMetadata> regular_file_metadata(const std::filesystem::path& path);

struct ClosedTree {
  SharedText text;
  SharedTree tree;
  support::paths::TextSource source = support::paths::TextSource::Disk;
};

class ClosedTreeCache {
 public:
  // The tree kept for the URI read with that metadata, made the most recently used.
  std::optional<ClosedTree> find(std::string_view uri, const FileMetadata& metadata);
  // The drop count to hand to `insert` for a read that starts now.
  std::uint64_t drops() const;
  // Keeps the tree unless a drop happened since `drops_at_read` was taken.
  void insert(std::string uri, const FileMetadata& metadata, ClosedTree tree, std::uint64_t drops_at_read);
  // Forgets every entry.
  void drop_all();

 private:
  struct Entry {
    std::string uri;
    FileMetadata metadata;
    ClosedTree tree;
    std::uint64_t used = 0;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::uint64_t drops_ = 0;
  std::uint64_t clock_ = 0;
};

}  // namespace qelvok::lsp::navigation
