#pragma once
// The file primitives shared by the on-disk caches (the parse cache and the base-game index
// cache): I/O errors with a kind and a display text, the capped whole-file read, temporary names
// and the atomic write through a temporary file created exclusively without following links.
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qelvok::support {

// The kinds of I/O failure that callers tell apart.
enum class IoKind : std::uint8_t {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  Interrupted,
  InvalidInput,
  InvalidData,
  UnexpectedEof,
  Other,
};

// An I/O failure: its kind and its display text ("No such file or directory (os error 2)" for an
// operating-system error).
struct IoError {
  IoKind kind = IoKind::Other;
  std::string message;

  // The error of an errno value.
  static IoError from_errno(int err);
  static IoError from_code(const std::error_code& ec);
};

using Bytes = std::vector<std::uint8_t>;

// Whether a capped read follows a symbolic link at the path or refuses it.
enum class Links : std::uint8_t { Follow, Refuse };

// Reads a whole file of at most `cap` bytes into `out`. The file is opened following links, or
// with `Links::Refuse` without following them (a link is then refused as not a regular file), and
// the opened file must be a regular file ("{path} is not a regular file", InvalidInput); a file
// longer than `cap` fails with "{path} is over the {cap} byte cache read cap" (InvalidData).
// Opening never blocks on a FIFO. A file of exactly `cap` bytes is read whole.
std::optional<IoError> read_capped(const std::filesystem::path& path, std::uint64_t cap, Bytes& out,
                                   Links links = Links::Follow);

// "{path} is not a regular file" (InvalidInput) and "{path} is over the {cap} byte cache read cap"
// (InvalidData): the refusals of `read_capped`, for readers of cache files that share its rules.
IoError not_regular_file_error(const std::filesystem::path& path);
IoError over_read_cap_error(const std::filesystem::path& path, std::uint64_t cap);

// "{target}.tmp-{process id}-{counter}", the counter being process-wide and starting at 0.
std::filesystem::path temp_path(const std::filesystem::path& target);

// "cache body decompresses past the {cap} byte cap" (InvalidData).
IoError decompressed_size_error(std::uint64_t cap);

// What to do when renaming the finished temporary file over the target fails.
enum class RenameFallback : std::uint8_t {
  // Leave the target as it is and report the error (the previous file is never lost).
  KeepTarget,
  // When the target exists, remove it and rename once more.
  ReplaceTarget,
};

// Writes `parts` one after the other to a new temporary file beside `target` (created
// exclusively, never through a link) and renames it over `target`. A failed write removes the
// temporary file. The parent folder is not created here.
std::optional<IoError> write_atomic(const std::filesystem::path& target,
                                    std::initializer_list<std::span<const std::uint8_t>> parts,
                                    RenameFallback fallback);

}  // namespace qelvok::support
