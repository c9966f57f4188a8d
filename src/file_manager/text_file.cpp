#include "file_manager/text_file.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include "support/unicode.hpp"

namespace qelvok::file_manager {
namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

std::error_code last_error() { return {errno, std::generic_category()}; }

constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// Reads up to `limit` bytes from the start of a file of `size` bytes when opened; interrupted
// reads are retried.
bool read_up_to(int fd, std::uint64_t size, std::uint64_t limit, std::string& out, std::error_code& error) {
  constexpr std::size_t kChunk = 64 * 1024;
  out.clear();
  if (size > 0) {
    const auto hint = std::min<std::uint64_t>(size + 1, limit);
    if (hint <= (1ull << 31)) out.reserve(static_cast<std::size_t>(hint));
  }
  while (out.size() < limit) {
    // Reads into the room already reserved (a file of the size its metadata gave takes one read);
    // only a file that outgrows it grows the buffer.
    const std::size_t old = out.size();
    const std::size_t room = out.capacity() > old ? out.capacity() - old : kChunk;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(room, limit - old));
    out.resize(old + want);
    const ssize_t got = ::read(fd, out.data() + old, want);
    if (got < 0) {
      out.resize(old);
      if (errno == EINTR) continue;
      error = last_error();
      out.clear();
      out.shrink_to_fit();
      return false;
    }
    out.resize(old + static_cast<std::size_t>(got));
    if (got == 0) break;
    // A short read that reaches the size the file had is its end: no read to find the end again
    // (a file that reports no size, as some system files do, is read until a read finds nothing).
    if (static_cast<std::size_t>(got) < want && size > 0 && out.size() >= size) break;
  }
  return true;
}

std::string io_text(const std::error_code& error) {
  if (error == std::errc::invalid_argument) return "not a regular file";
  return error.message();
}

}  // namespace

FileScanError FileScanError::io(const std::error_code& error) { return io(io_text(error)); }

FileScanError FileScanError::io(std::string message) {
  FileScanError e;
  e.kind = Kind::Io;
  e.io_message = std::move(message);
  return e;
}

FileScanError FileScanError::directory_missing(std::filesystem::path path) {
  FileScanError e;
  e.kind = Kind::DirectoryMissing;
  e.path = std::move(path);
  return e;
}

FileScanError FileScanError::budget_exhausted(std::filesystem::path path) {
  FileScanError e;
  e.kind = Kind::FileBudgetExhausted;
  e.path = std::move(path);
  return e;
}

FileScanError FileScanError::too_large(std::filesystem::path path, std::uint64_t cap) {
  FileScanError e;
  e.kind = Kind::FileTooLarge;
  e.path = std::move(path);
  e.cap = cap;
  return e;
}

std::string FileScanError::fmt() const {
  switch (kind) {
    case Kind::Io:
      return "IO error: " + io_message;
    case Kind::DirectoryMissing:
      return "directory does not exist: " + display_path(path);
    case Kind::FileBudgetExhausted:
      return "file-count budget exhausted at " + display_path(path);
    case Kind::FileTooLarge:
      return "file exceeds the " + std::to_string(cap) + " byte read cap: " + display_path(path);
  }
  return {};
}

OpenedFile::OpenedFile(const std::filesystem::path& path, std::error_code& error) {
  fd_ = ::open(path.c_str(), kOpenFlags);
  if (fd_ < 0) error = last_error();
}

OpenedFile::~OpenedFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<OpenedFile::Metadata> OpenedFile::metadata(std::error_code& error) const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    error = last_error();
    return std::nullopt;
  }
  return Metadata{S_ISREG(st.st_mode), S_ISDIR(st.st_mode), static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0))};
}

Result<TextFile> OpenedFile::read_text_capped(const Metadata& metadata, const std::filesystem::path& path,
                                              std::uint64_t cap) const {
  // A regular file's reads ignore O_NONBLOCK (it only mattered for the open).
  std::error_code error;
  std::string bytes;
  const std::uint64_t limit = cap == kMaxU64 ? kMaxU64 : cap + 1;
  if (!read_up_to(fd_, metadata.size, limit, bytes, error)) return FileScanError::io(error);
  if (bytes.size() > cap) return FileScanError::too_large(path, cap);
  TextFile file;
  file.size = bytes.size();
  file.utf16 = support::is_utf16_text(bytes);
  auto [text, encoding] = decode_text(std::move(bytes));
  file.text = std::move(text);
  file.encoding = encoding;
  return file;
}

namespace {

// The error of a file that is open but no regular file.
std::error_code not_regular(const OpenedFile::Metadata& metadata) {
  return std::make_error_code(metadata.directory ? std::errc::is_a_directory : std::errc::invalid_argument);
}

// The metadata of an opened regular file (other processes may go on reading, writing and
// deleting it); none, with `error` set, when it was not opened or is no regular file.
std::optional<OpenedFile::Metadata> regular_metadata(const OpenedFile& file, std::error_code& error) {
  if (!file.is_open()) return std::nullopt;
  auto metadata = file.metadata(error);
  if (metadata && !metadata->regular) {
    error = not_regular(*metadata);
    return std::nullopt;
  }
  return metadata;
}

}  // namespace

Result<TextFile> read_text_file_capped(const std::filesystem::path& path, std::uint64_t cap) {
  std::error_code error;
  const OpenedFile file(path, error);
  const auto metadata = regular_metadata(file, error);
  if (!metadata) return FileScanError::io(error);
  return file.read_text_capped(*metadata, path, cap);
}

Result<std::pair<std::string, std::uint64_t>> read_text_file_limited(const std::filesystem::path& path,
                                                                     std::uint64_t limit) {
  std::error_code error;
  const OpenedFile file(path, error);
  const auto metadata = regular_metadata(file, error);
  if (!metadata) return FileScanError::io(error);
  std::string bytes;
  if (!read_up_to(file.descriptor(), metadata->size, limit, bytes, error)) return FileScanError::io(error);
  const std::uint64_t read = bytes.size();
  auto decoded = decode_text(std::move(bytes));
  return std::pair<std::string, std::uint64_t>(std::move(decoded.first), read);
}

std::string path_key(const std::filesystem::path& path) {
  const std::string& native = path.native();
  if (is_valid_utf8(native)) return native;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  key.reserve(13 + native.size() * 2);
  key.push_back('\0');
  key += "qelvok-path:";
  for (unsigned char c : native) {
    key.push_back(kHex[c >> 4]);
    key.push_back(kHex[c & 15]);
  }
  return key;
}

std::string display_path(const std::filesystem::path& path) { return display_text(path.native()); }

std::string display_text(std::string_view native) {
  if (is_valid_utf8(native)) return std::string(native);
  std::string out;
  out.reserve(native.size());
  std::size_t i = 0;
  while (i < native.size()) {
    const auto d = support::unicode::decode_utf8(native, i);
    support::unicode::append_utf8(out, d.code_point);
    i += d.length;
  }
  return out;
}

void write_stderr_line(std::string_view line) {
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace qelvok::file_manager
