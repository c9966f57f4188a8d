#pragma once
// The one way file texts are read from disk: a byte-capped read of a regular file, decoded from
// UTF-8 (with or without a byte-order mark) or Windows-1252. Also the error type of enumeration
// and reads, a small result wrapper, and the text key of a path.
//
// Files are opened without blocking and must be regular files (checked on the open handle): a
// FIFO or device met where a file was expected is refused instead of waiting for a writer.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "file_manager/decode.hpp"

namespace qelvok::file_manager {

// The error of file enumeration and capped reads.
struct FileScanError {
  enum class Kind : std::uint8_t { Io = 0, DirectoryMissing = 1, FileBudgetExhausted = 2, FileTooLarge = 3 };
  Kind kind = Kind::Io;
  std::string io_message;            // Io: the I/O error's own text
  std::filesystem::path path;        // DirectoryMissing, FileBudgetExhausted, FileTooLarge
  std::uint64_t cap = 0;             // FileTooLarge

  static FileScanError io(const std::error_code& error);
  static FileScanError io(std::string message);
  static FileScanError directory_missing(std::filesystem::path path);
  static FileScanError budget_exhausted(std::filesystem::path path);
  static FileScanError too_large(std::filesystem::path path, std::uint64_t cap);

  // "IO error: {}", "directory does not exist: {}", "file-count budget exhausted at {}",
  // "file exceeds the {} byte read cap: {}".
  std::string fmt() const;
};

// A value or a FileScanError.
template <class T>
class Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(FileScanError error) : state_(std::in_place_index<1>, std::move(error)) {}
  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  FileScanError& error() & { return std::get<1>(state_); }
  const FileScanError& error() const& { return std::get<1>(state_); }
  FileScanError&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, FileScanError> state_;
};

struct TextFile {
  std::string text;
  TextEncoding encoding = TextEncoding::Utf8;
  std::uint64_t size = 0;  // bytes read from the file, not the text's length
  // The bytes hold UTF-16 text, with a byte-order mark or without (`support::is_utf16_text`):
  // `text` is their Windows-1252 reading, which means nothing; readers skip such a file
  // (`support::kUtf16NotRead`).
  bool utf16 = false;
};

// The largest descriptor file read (descriptors are small).
inline constexpr std::uint64_t kDescriptorReadCap = 1u << 20;

// Reads a whole regular file of at most `cap` bytes (never more than cap + 1 bytes are read) and
// decodes it. A longer file gives FileTooLarge; anything else that fails gives Io.
Result<TextFile> read_text_file_capped(const std::filesystem::path& path, std::uint64_t cap);

// A file opened for reading as `read_text_file_capped` opens it (without blocking, so a FIFO or
// device never waits for a writer; close-on-exec; never a controlling terminal), of any type;
// closed when the handle goes.
class OpenedFile {
 public:
  // Opens `path`; when that fails the handle is not open and `error` tells why.
  OpenedFile(const std::filesystem::path& path, std::error_code& error);
  ~OpenedFile();
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;

  bool is_open() const noexcept { return fd_ >= 0; }
  int descriptor() const noexcept { return fd_; }

  struct Metadata {
    bool regular = false;
    bool directory = false;
    std::uint64_t size = 0;  // the size the file had then (a negative one taken as 0)
  };
  // The metadata of the open file; none, with `error` set, when it cannot be read.
  std::optional<Metadata> metadata(std::error_code& error) const;

  // Reads the whole file, at most `cap` bytes (never more than cap + 1 bytes are read), and
  // decodes it, as `read_text_file_capped` does; `metadata` is what `metadata()` gave, `path`
  // names the file in a FileTooLarge error. Only for an open regular file.
  Result<TextFile> read_text_capped(const Metadata& metadata, const std::filesystem::path& path,
                                    std::uint64_t cap) const;

 private:
  int fd_ = -1;
};

// Reads and decodes at most the first `limit` bytes of a regular file; no over-length test.
// Returns the text and the number of bytes read; errors are Io only.
Result<std::pair<std::string, std::uint64_t>> read_text_file_limited(const std::filesystem::path& path,
                                                                     std::uint64_t limit);

// A text key for a path: its own text when it is valid UTF-8, else NUL, "qelvok-path:" and two
// lower-case hexadecimal digits per byte of the path.
std::string path_key(const std::filesystem::path& path);

// The path as text; invalid sequences shown as U+FFFD.
std::string display_path(const std::filesystem::path& path);
// The same for the bytes of a path or of one of its components.
std::string display_text(std::string_view native);

// Writes one line to standard error in a single write (the text should end in '\n').
void write_stderr_line(std::string_view line);

}  // namespace qelvok::file_manager
