/*
 * Turns a path into decoded text or a printable error, and provides two scans over text already in
 * memory. A read goes through open, fstat, a chunked read loop and then the shared decoder, and
 * each return after the open leaves closing to the local descriptor holder. The cap is tested
 * twice, first against the size fstat reports and again against the bytes that really arrived,
 * because the first number can be missing or out of date.
 */
#include "rules/load_read.hpp"

#include "support/unicode.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

namespace qelvok::rules {

namespace {

std::string os_error_text(int err) {
  return std::system_category().message(err) + " (os error " + std::to_string(err) + ")";
}

// Closes a file descriptor when it goes out of scope.
struct Fd {
  // A negative value means nothing is open, so a failed open leads to no close call.
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Decodes one UTF-8 character at `i`; returns its length, 0 when the bytes are not valid UTF-8.
std::size_t decode_one(std::string_view s, std::size_t i, char32_t& out) noexcept {
  // The caller must pass an `i` below `s.size()`; only the continuation bytes are bounds-checked.
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t len;
  char32_t c;
  char32_t min;
  // 0xC0 and 0xC1 could only begin overlong forms, and bytes above 0xF4 would go past U+10FFFF, so
  // neither is accepted as a first byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 80 83 starts as 0x2, becomes 0x80, then 0x2003.
    c = (c << 6) | (b & 0x3F);
  }
  // `min` catches overlong forms the first byte lets through: E0 80 A0 yields 0x20, below 0x800.
  // Surrogates are refused as well.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  out = c;
  return len;
}

}  // namespace

// An Io error is built without its path, so a caller that wants the path shown has to add it.
std::string FileScanError::display() const {
  if (kind == Kind::FileTooLarge) {
    return "file exceeds the " + std::to_string(cap) + " byte read cap: " + path.string();
  }
  return "IO error: " + io_message;
}

std::variant<CappedText, FileScanError> read_text_file_capped(const std::filesystem::path& path,
                                                              std::uint64_t cap) {
  Fd file;
  do {
    // Non-blocking, so that a FIFO without a writer reads as empty instead of stalling the load.
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (file.fd < 0 && errno == EINTR);
  if (file.fd < 0) {
    FileScanError err;
    err.io_message = os_error_text(errno);
    return err;
  }
  // The largest value needs its own case because `cap + 1` would wrap to 0 and the loop would read
  // nothing.
  const bool unlimited = cap == std::numeric_limits<std::uint64_t>::max();
  auto too_large = [&] {
    FileScanError err;
    err.kind = FileScanError::Kind::FileTooLarge;
    err.path = path;
    err.cap = cap;
    return err;
  };

  // A failing fstat is not an error here: the size stays 0 and the read loop alone enforces the
  // cap.
  struct stat st {};
  std::uint64_t size_hint = 0;
  if (::fstat(file.fd, &st) == 0) {
    // Opening a directory read-only succeeds on POSIX systems, so it has to be turned away here.
    if (S_ISDIR(st.st_mode)) {
      FileScanError err;
      err.io_message = os_error_text(EISDIR);
      return err;
    }
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
      size_hint = static_cast<std::uint64_t>(st.st_size);
      // A regular file already known to be longer than the cap is refused without reading it.
      if (!unlimited && size_hint > cap) return too_large();
    }
  }

  // Read at most cap + 1 bytes, so that a file that grew past the cap is still refused.
  const std::uint64_t limit = unlimited ? std::numeric_limits<std::uint64_t>::max() : cap + 1;
  std::string bytes;
  if (size_hint > 0 && size_hint < std::numeric_limits<std::size_t>::max() / 2) {
    bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size_hint + 1, limit)));
  }
  std::array<char, 65536> buffer{};
  std::uint64_t total = 0;
  while (total < limit) {
    // With a cap of 100,000 the limit is 100,001: the first read asks for 65,536 bytes and, if
    // that is filled, the next for 34,465.
    const std::uint64_t want = std::min<std::uint64_t>(buffer.size(), limit - total);
    ssize_t n = ::read(file.fd, buffer.data(), static_cast<std::size_t>(want));
    if (n < 0) {
      if (errno == EINTR) continue;
      FileScanError err;
      err.io_message = os_error_text(errno);
      return err;
    }
    if (n == 0) break;
    bytes.append(buffer.data(), static_cast<std::size_t>(n));
    total += static_cast<std::uint64_t>(n);
  }
  if (!unlimited && total > cap) return too_large();

  CappedText out;
  // Counts the raw bytes from the file, which can differ from the length of the decoded text.
  out.bytes_read = total;
  auto [text, encoding] = support::decode_text(std::move(bytes));
  out.text = std::move(text);
  out.encoding = encoding;
  return out;
}

namespace load_text {

bool contains_white_space(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c;
    std::size_t n = decode_one(text, i, c);
    if (n == 0) {
      // Stepping a single byte past invalid input lets the scan pick up again at the next valid
      // character.
      ++i;
      continue;
    }
    if (support::unicode::is_white_space(c)) return true;
    i += n;
  }
  return false;
}

// The result has at least one element, and text ending in a line feed gives a final empty one:
// "a\r\nb\n" becomes "a", "b", "". The views point into `text`, which must outlive them.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::size_t end = nl;
    // The `end > start` test keeps a line feed at position 0 from indexing before the text.
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = nl + 1;
  }
  return lines;
}

}  // namespace load_text

}  // namespace qelvok::rules
