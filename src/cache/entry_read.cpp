// Reading parse-cache entry files: open, read, close, and the metadata only when needed.
#include "cache/entry_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

namespace qelvok::cache::workspace::detail {

namespace fs = std::filesystem;

namespace {

// Most entry files are far smaller; one read then finds both their bytes and their end.
constexpr std::size_t kFirstRead = 64u << 10;

struct Closer {
  int fd;
  ~Closer() { ::close(fd); }
};

// Cleared once the system refuses O_NOATIME (a cache folder of another user): later opens go
// without it rather than failing twice.
std::atomic<bool> g_entry_noatime{true};

// Opens an entry file for reading, without updating its access time where the system allows it:
// the first read of an entry written by an earlier session would otherwise dirty its inode.
// O_NOATIME is only allowed on files the process owns; on any other it fails with EPERM, and
// the file is then opened without it. -1 with errno set on failure.
int open_entry_file(int at, const char* target) {
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  int fd = -1;
  if (g_entry_noatime.load(std::memory_order_relaxed)) {
    do {
      fd = ::openat(at, target, kFlags | O_NOATIME);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 || errno != EPERM) return fd;
    g_entry_noatime.store(false, std::memory_order_relaxed);
  }
  do {
    fd = ::openat(at, target, kFlags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

std::uint8_t* ReadBuffer::room(std::size_t bytes, std::size_t keep) {
  if (bytes > capacity_) {
    auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(bytes);
    if (keep > 0) std::memcpy(grown.get(), data_.get(), keep);
    data_ = std::move(grown);
    capacity_ = bytes;
  }
  return data_.get();
}

void ReadBuffer::trim(std::size_t kept) {
  if (capacity_ <= kept) return;
  data_.reset();
  capacity_ = 0;
  size_ = 0;
}

std::optional<CacheError> read_entry_file(int folder, const fs::path& folder_path, const char* name,
                                          std::uint64_t cap, const FileHeader& header, ReadBuffer& out) {
  using support::IoError;
  out.set_size(0);
  std::string whole;
  const char* target = name;
  int at = folder;
  if (folder < 0) {
    whole = (folder_path / name).native();
    target = whole.c_str();
    at = AT_FDCWD;
  }
  const int raw = open_entry_file(at, target);
  if (raw < 0) return CacheError::from_io(IoError::from_errno(errno));
  const Closer closer{raw};

  // The metadata is asked only when the reads alone cannot tell: a regular file's reads ignore
  // O_NONBLOCK and come back short only at its end.
  bool regular = false;
  std::uint64_t size = 0;
  auto classify = [&]() -> std::optional<CacheError> {
    if (regular) return std::nullopt;
    struct stat st {};
    if (::fstat(raw, &st) != 0) return CacheError::from_io(IoError::from_errno(errno));
    if (!S_ISREG(st.st_mode)) return CacheError::from_io(support::not_regular_file_error(folder_path / name));
    regular = true;
    size = static_cast<std::uint64_t>(st.st_size);
    return std::nullopt;
  };

  const std::uint64_t limit = cap == std::numeric_limits<std::uint64_t>::max() ? cap : cap + 1;
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(std::max(out.capacity(), kFirstRead), limit));
  std::size_t filled = 0;
  for (;;) {
    std::uint8_t* data = out.room(want, filled);
    const ssize_t n = ::read(raw, data + filled, want - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      if (auto refused = classify()) return refused;
      return CacheError::from_io(IoError::from_errno(err));
    }
    filled += static_cast<std::size_t>(n);
    // Nothing at all (an empty file, a FIFO without writer, a device) or a full buffer (a file
    // larger than it, or a device that never ends): what the file is decides.
    if (filled == 0 || filled == want) {
      if (auto refused = classify()) return refused;
    }
    if (n == 0 || filled < want || filled >= limit) break;
    // Larger than the buffer: room for the size the metadata gave, then doubling, up to the cap.
    const std::uint64_t hint = std::min<std::uint64_t>(size, cap) + 1;
    want = static_cast<std::size_t>(
        std::min<std::uint64_t>(limit, filled < hint ? hint : std::max<std::uint64_t>(2ull * filled, 8192)));
  }
  if (filled > cap) return CacheError::from_io(support::over_read_cap_error(folder_path / name, cap));
  out.set_size(filled);
  const std::uint8_t* data = out.bytes().data();
  if (filled < 5 || std::memcmp(data, header.magic, 4) != 0 || data[4] != header.version) {
    if (auto refused = classify()) return refused;
    return CacheError::deserialization(std::string(header.refusal));
  }
  return std::nullopt;
}

}  // namespace qelvok::cache::workspace::detail
