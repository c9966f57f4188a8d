/*
 * Reads and replaces whole cache files through POSIX calls, returning failures as IoError values,
 * with nullopt meaning success. read_capped opens first and then inspects the open descriptor, so
 * the file it checks is the file it reads. write_atomic fills a temporary file beside the target,
 * closes it and only then renames it, so a failed write never touches the target. Both hold their
 * descriptor in Fd, which closes it on early returns, and save errno before any cleanup that could
 * overwrite it.
 */
#include "support/cache_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <system_error>

namespace qelvok::support {

namespace fs = std::filesystem;

namespace {

IoKind kind_of_errno(int err) {
  switch (err) {
    case ENOENT:
      return IoKind::NotFound;
    case EACCES:
    case EPERM:
      return IoKind::PermissionDenied;
    case EEXIST:
      return IoKind::AlreadyExists;
    case EINTR:
      return IoKind::Interrupted;
    case EINVAL:
      return IoKind::InvalidInput;
    default:
      return IoKind::Other;
  }
}

// Shared by all threads; relaxed order is enough because only the uniqueness of each number
// matters.
std::atomic<std::uint64_t> g_temp_counter{0};

// Owns one descriptor. It cannot be copied, since two owners would close the same number twice,
// perhaps after it had been reused. close() resets fd_ so that the destructor does nothing after
// an explicit close, and returns the result for callers that must know it.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }
  int get() const { return fd_; }
  int close() {
    int rc = 0;
    if (fd_ >= 0) rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// A write may take only part of the buffer, so the loop goes on from `done`; an interrupted call
// is simply repeated.
std::optional<IoError> write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return IoError::from_errno(errno);
    }
    if (n == 0) return IoError{IoKind::Other, "failed to write whole buffer"};
    done += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

}  // namespace

IoError IoError::from_errno(int err) {
  return IoError{kind_of_errno(err),
                 std::system_category().message(err) + " (os error " + std::to_string(err) + ")"};
}

IoError IoError::from_code(const std::error_code& ec) {
  // On POSIX both categories carry errno values. Numbers of other categories mean something else,
  // so only their text is kept.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return from_errno(ec.value());
  return IoError{IoKind::Other, ec.message()};
}

std::optional<IoError> read_capped(const fs::path& path, std::uint64_t cap, Bytes& out, Links links) {
  out.clear();
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (links == Links::Refuse ? O_NOFOLLOW : 0);
  int raw = -1;
  do {
    raw = ::open(path.c_str(), flags);
  } while (raw < 0 && errno == EINTR);
  // Opening a symbolic link without following it fails with ELOOP.
  if (raw < 0 && errno == ELOOP && links == Links::Refuse) return not_regular_file_error(path);
  if (raw < 0) return IoError::from_errno(errno);
  Fd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return IoError::from_errno(errno);
  if (!S_ISREG(st.st_mode)) return not_regular_file_error(path);
  // A regular file's reads ignore O_NONBLOCK, so the flag stays.

  const std::uint64_t limit = cap == std::numeric_limits<std::uint64_t>::max() ? cap : cap + 1;
  // One byte beyond the expected size lets a single read both fetch the file and show its end.
  // With cap 100, a 100-byte file fills 100 of 101 bytes and passes, while a 500-byte file fills
  // all 101 and is refused below. The limit above skips the + 1 at the largest cap, where it would
  // wrap to 0.
  const std::uint64_t hint = std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), cap) + 1;
  out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(hint, limit)));
  std::uint64_t filled = 0;
  while (filled < limit) {
    // Reached when the file holds more than fstat reported. A reported size of 0 starts with 1
    // byte, then grows to 8192 or to the limit if that is smaller.
    if (filled == out.size()) {
      const std::uint64_t grown = std::min<std::uint64_t>(limit, std::max<std::uint64_t>(out.size() * 2, 8192));
      out.resize(static_cast<std::size_t>(grown));
    }
    const ssize_t n = ::read(fd.get(), out.data() + filled, out.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      out.clear();
      return IoError::from_errno(err);
    }
    if (n == 0) break;
    filled += static_cast<std::uint64_t>(n);
    // A regular file reads short only at its end: no second read to see the end again.
    if (filled < out.size()) break;
  }
  out.resize(static_cast<std::size_t>(filled));
  if (filled > cap) {
    out.clear();
    return over_read_cap_error(path, cap);
  }
  return std::nullopt;
}

IoError not_regular_file_error(const fs::path& path) {
  return IoError{IoKind::InvalidInput, path.string() + " is not a regular file"};
}

IoError over_read_cap_error(const fs::path& path, std::uint64_t cap) {
  return IoError{IoKind::InvalidData, path.string() + " is over the " + std::to_string(cap) + " byte cache read cap"};
}

fs::path temp_path(const fs::path& target) {
  // Each call takes a new number, so a retry after a name clash tries another name: process 4321
  // with counter 7 turns "a.bin" into "a.bin.tmp-4321-7".
  const std::uint64_t n = g_temp_counter.fetch_add(1, std::memory_order_relaxed);
  fs::path out = target;
  out += ".tmp-" + std::to_string(static_cast<long long>(::getpid())) + "-" + std::to_string(n);
  return out;
}

IoError decompressed_size_error(std::uint64_t cap) {
  return IoError{IoKind::InvalidData, "cache body decompresses past the " + std::to_string(cap) + " byte cap"};
}

std::optional<IoError> write_atomic(const fs::path& target, std::initializer_list<std::span<const std::uint8_t>> parts,
                                    RenameFallback fallback) {
  // A name left behind by another process with a reused id is skipped, never opened.
  fs::path temp;
  int raw = -1;
  for (int attempt = 0; attempt < 8; ++attempt) {
    temp = temp_path(target);
    do {
      raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (raw < 0 && errno == EINTR);
    // Only an existing name is worth another try. After eight clashes errno still holds EEXIST,
    // which is reported below.
    if (raw >= 0 || errno != EEXIST) break;
  }
  if (raw < 0) return IoError::from_errno(errno);
  Fd fd(raw);
  for (const auto& part : parts) {
    if (auto err = write_all(fd.get(), part)) {
      fd.close();
      ::unlink(temp.c_str());
      return err;
    }
  }
  // Closing can report a write error that was delayed until now, so it is checked before the
  // target is replaced.
  if (fd.close() != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return IoError::from_errno(err);
  }
  if (::rename(temp.c_str(), target.c_str()) == 0) return std::nullopt;
  const int rename_err = errno;
  struct stat st {};
  // lstat looks at the link itself, so a dangling link counts as an existing target. Without a
  // target, removal cannot help and the first rename's error is returned.
  if (fallback == RenameFallback::KeepTarget || ::lstat(target.c_str(), &st) != 0) {
    ::unlink(temp.c_str());
    return IoError::from_errno(rename_err);
  }
  std::error_code ec;
  // remove returns false with no error when the target has vanished meanwhile; the second rename
  // still goes ahead.
  if (!fs::remove(target, ec) && ec) {
    ::unlink(temp.c_str());
    return IoError::from_code(ec);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return IoError::from_errno(err);
  }
  return std::nullopt;
}

}  // namespace qelvok::support
