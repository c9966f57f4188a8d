/*
 * Counts the line feeds before each block of a large file, with an optional UTF-8 check in the
 * same pass, and keeps the counts for later readings. A LineFile supplies the descriptor and the
 * metadata taken from it, the counting reads through that descriptor, and LineBlockIndex hands out
 * an entry only for matching metadata. The index guards the scan's entries and the recent ones
 * with one mutex, and files are read outside that lock.
 */
#include "lsp/navigation/line_blocks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "lsp/access/access.hpp"
#include "support/parallel.hpp"
#include "support/text_decode.hpp"

namespace qelvok::lsp::navigation {

namespace {

std::int64_t stat_time_ns(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Checks UTF-8 validity a block at a time: each block is cut before a sequence that may run on
// into the next, whose bytes (at most three) are completed from that block's first bytes.
class Utf8Blocks {
 public:
  // False once the bytes so far cannot be valid UTF-8.
  bool add(std::string_view bytes) {
    if (!valid_) return false;
    if (!carried_.empty()) {
      std::size_t take = 0;
      // Takes only continuation bytes, up to four bytes in all. With E2 82 carried and a block
      // starting AC 41, one byte is taken and E2 82 AC is checked as a whole.
      while (take < bytes.size() && carried_.size() + take < 4 &&
             (static_cast<unsigned char>(bytes[take]) & 0xC0) == 0x80) {
        ++take;
      }
      carried_.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      if (bytes.empty() && carried_.size() < 4) return true;  // it may go on in the next block
      valid_ = support::is_valid_utf8(carried_);
      carried_.clear();
      if (!valid_) return false;
    }
    std::size_t cut = bytes.size();
    // Cuts before the last byte that is not a continuation byte, even if its character is
    // complete: of "ab" only "a" is checked now and "b" is carried. If the last three are all
    // continuation bytes nothing is carried, since a valid sequence has no more than three.
    for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
      if ((static_cast<unsigned char>(bytes[bytes.size() - back]) & 0xC0) != 0x80) {
        cut = bytes.size() - back;
        break;
      }
    }
    valid_ = support::is_valid_utf8(bytes.substr(0, cut));
    carried_.assign(bytes.substr(cut));
    return valid_;
  }
  // The carried tail has its last check here: a complete final character passes, a sequence cut
  // off by the end of the file fails.
  bool finish() const { return valid_ && support::is_valid_utf8(carried_); }

 private:
  std::string carried_;
  bool valid_ = true;
};

}  // namespace

// O_NONBLOCK keeps the open from waiting on a FIFO without a writer. The type and metadata come
// from the open descriptor, not the path, so they describe the very file that is read.
LineFile::LineFile(const std::filesystem::path& path)
    : fd_(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)) {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return;
  metadata_ = FileMetadata{static_cast<std::uint64_t>(st.st_size), stat_time_ns(st.st_mtim), stat_time_ns(st.st_ctim),
                           static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_dev)};
}

LineFile::~LineFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::size_t> read_full_at(int fd, char* out, std::size_t size, std::uint64_t offset) {
  std::size_t got = 0;
  while (got < size) {
    // A call may return fewer bytes than asked, so the loop runs until the buffer is full or a
    // zero marks the end. The descriptor's own position is neither used nor moved.
    const ssize_t n = ::pread(fd, out + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

std::optional<LineBlocks> count_line_blocks(int fd, const FileMetadata& file, bool check_utf8) {
  LineBlocks out;
  out.file = file;
  out.feeds_before.reserve(static_cast<std::size_t>(file.size / kLineBlock) + 1);
  std::string block(kLineBlock, '\0');
  Utf8Blocks utf8;
  std::uint32_t seen = 0;
  std::uint64_t offset = 0;
  for (;;) {
    const auto n = read_full_at(fd, block.data(), block.size(), offset);
    if (!n) return std::nullopt;
    if (*n == 0) break;
    // Recorded before this block's own feeds are added: blocks with 3, 5 and 2 feeds give 0, 3, 8.
    out.feeds_before.push_back(seen);
    seen += static_cast<std::uint32_t>(std::count(block.data(), block.data() + *n, '\n'));
    // The result is not acted on here, because the feeds must be counted to the end even in a file
    // that is not valid UTF-8.
    if (check_utf8) utf8.add(std::string_view(block.data(), *n));
    offset += *n;
    if (*n < block.size()) break;
  }
  // A file that changed size while read is not the file described.
  if (offset != file.size) return std::nullopt;
  if (check_utf8) out.valid_utf8 = utf8.finish();
  return out;
}

std::optional<bool> file_is_valid_utf8(int fd) {
  std::string block(kLineBlock, '\0');
  Utf8Blocks utf8;
  std::uint64_t offset = 0;
  for (;;) {
    const auto n = read_full_at(fd, block.data(), block.size(), offset);
    if (!n) return std::nullopt;
    if (*n == 0) break;
    if (!utf8.add(std::string_view(block.data(), *n))) return false;
    offset += *n;
    if (*n < block.size()) break;
  }
  return utf8.finish();
}

std::shared_ptr<const LineBlocks> LineBlockIndex::find(const FileMetadata& file) const {
  std::lock_guard lock(mutex_);
  if (const auto it = scanned_.find(Key{file.device, file.inode}); it != scanned_.end() && it->second->file == file) {
    return it->second;
  }
  for (const auto& kept : recent_) {
    if (kept->file == file) return kept;
  }
  return nullptr;
}

void LineBlockIndex::keep(std::shared_ptr<const LineBlocks> blocks) {
  std::shared_ptr<const LineBlocks> dropped;  // freed after the lock is released
  std::lock_guard lock(mutex_);
  const Key key{blocks->file.device, blocks->file.inode};
  if (const auto it = scanned_.find(key); it != scanned_.end()) {
    dropped = std::exchange(it->second, std::move(blocks));
    return;
  }
  // Dropping the same file's older entry before the size check keeps a recount from pushing out
  // another file's entry.
  std::erase_if(recent_, [&](const auto& kept) { return Key{kept->file.device, kept->file.inode} == key; });
  if (recent_.size() >= kRecentLineBlocks) {
    dropped = std::move(recent_.front());
    recent_.erase(recent_.begin());
  }
  recent_.push_back(std::move(blocks));
}

void LineBlockIndex::index_scanned(const std::vector<std::filesystem::path>& paths) {
  // One slot per path, so the parallel bodies write to separate elements without a lock.
  std::vector<std::shared_ptr<const LineBlocks>> found(paths.size());
  support::parallel_for(std::size_t{0}, paths.size(), std::size_t{1}, [&](std::size_t i) {
    const LineFile file(paths[i]);
    const auto& metadata = file.metadata();
    // Four blocks of 65536 bytes make 262144: a file of that size is left out, one byte more is
    // indexed.
    if (!metadata || metadata->size > access::kReadCap || metadata->size <= kLineBlocksFrom * kLineBlock) return;
    if (auto kept = find(*metadata)) {
      found[i] = std::move(kept);
      return;
    }
    if (auto counted = count_line_blocks(file.fd(), *metadata, true)) {
      found[i] = std::make_shared<const LineBlocks>(std::move(*counted));
    }
  });
  std::map<Key, std::shared_ptr<const LineBlocks>> scanned;
  for (auto& blocks : found) {
    if (blocks) scanned.insert_or_assign(Key{blocks->file.device, blocks->file.inode}, std::move(blocks));
  }
  std::lock_guard lock(mutex_);
  // `scanned` now holds the old entries and, declared before the lock, frees them after the mutex
  // is released.
  std::swap(scanned_, scanned);
}

}  // namespace qelvok::lsp::navigation
