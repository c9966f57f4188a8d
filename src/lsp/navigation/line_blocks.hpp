#pragma once
// Where the lines of a large file on disk begin: the line feeds before each 64 KiB block of it and,
// once asked, whether the whole file is valid UTF-8, so that a reading of one line of a closed file
// starts at the block that holds it. The workspace scan files them for every script file it leaves
// out for its size; line readings file those of the last few other large files they read. An
// entry answers only while the file's identity, size and times are those it was made from.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "lsp/navigation/closed_trees.hpp"

namespace qelvok::lsp::navigation {

inline constexpr std::size_t kLineBlock = 1 << 16;
// A file of more blocks than this keeps its blocks' line feeds; a smaller one is read from its start.
inline constexpr std::size_t kLineBlocksFrom = 4;
// Blocks of files the scan did not file, kept from line readings.
inline constexpr std::size_t kRecentLineBlocks = 4;

// A file opened for line readings as a whole read opens it (a final symbolic link is not followed),
// closed when it goes out of scope; `metadata` is none unless a regular file was opened.
class LineFile {
 public:
  explicit LineFile(const std::filesystem::path& path);
  LineFile(const LineFile&) = delete;
  LineFile& operator=(const LineFile&) = delete;
  ~LineFile();
  int fd() const { return fd_; }
  const std::optional<FileMetadata>& metadata() const { return metadata_; }

 private:
  int fd_ = -1;
  std::optional<FileMetadata> metadata_;
};

// Reads up to `size` bytes at `offset`, short only at the file's end; none on a read error.
std::optional<std::size_t> read_full_at(int fd, char* out, std::size_t size, std::uint64_t offset);

struct LineBlocks {
  FileMetadata file;
  std::vector<std::uint32_t> feeds_before;  // line feeds before block i, which begins at i * kLineBlock
  std::optional<bool> valid_utf8;
};

// The blocks of the open regular file `fd` described by `file`, read from its start, with whether
// it is valid UTF-8 when `check_utf8`; none on a read error or when the file is not as described.
std::optional<LineBlocks> count_line_blocks(int fd, const FileMetadata& file, bool check_utf8);
// Whether the whole file is valid UTF-8, read a block at a time; none on a read error.
std::optional<bool> file_is_valid_utf8(int fd);

class LineBlockIndex {
 public:
  // The blocks kept for the file in that state, if any.
  std::shared_ptr<const LineBlocks> find(const FileMetadata& file) const;
  // Keeps the blocks of a file a line reading counted (the most recent `kRecentLineBlocks`), or
  // replaces the scan's entry for it.
  void keep(std::shared_ptr<const LineBlocks> blocks);
  // The scan's entries become those of the files at `paths` (the script files it leaves out for
  // their size, each within the read cap): an entry still describing its file is kept, other files
  // are counted, in parallel. Blocking.
  void index_scanned(const std::vector<std::filesystem::path>& paths);

 private:
  using Key = std::pair<std::uint64_t, std::uint64_t>;  // device, inode
  mutable std::mutex mutex_;
  std::map<Key, std::shared_ptr<const LineBlocks>> scanned_;
  std::vector<std::shared_ptr<const LineBlocks>> recent_;  // oldest first
};

}  // namespace qelvok::lsp::navigation
