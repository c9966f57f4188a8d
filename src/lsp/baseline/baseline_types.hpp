#pragma once
// The records of the diagnostics baseline: a loaded baseline file, the outcome of a load and its
// errors, the keys computed for one publication, and the state of a running capture. They live in
// the publication state (state_parts.hpp) under the publication lock.
//
// A baseline key is the FNV-1a 64 hash written as 16 lower-case hexadecimal digits; the file and
// the matching compare keys by that exact text, which is the same as comparing the 64-bit values,
// so keys are held as numbers here and turned into text only when a file is written.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/unordered/unordered_flat_set.hpp>

#include "lsp/documents/document_store.hpp"

namespace qelvok::lsp {

using BaselineKey = std::uint64_t;
using BaselineKeySet = boost::unordered_flat_set<BaselineKey>;

// A loaded baseline; immutable once built.
struct DiagnosticsBaseline {
  std::filesystem::path path;  // the resolved absolute path of the file
  BaselineKeySet keys;
};

// Why a baseline could not be loaded; `display_text` is the message shown to the user.
struct BaselineError {
  enum class Kind : std::uint8_t { InvalidTarget = 0, Unreadable = 1, TooLarge = 2, Malformed = 3 };
  Kind kind = Kind::InvalidTarget;
  std::filesystem::path path;  // all but InvalidTarget
  std::string message;         // InvalidTarget, Unreadable
  std::uint64_t line = 0;      // Malformed, 1-based
  friend bool operator==(const BaselineError&, const BaselineError&) = default;
};
// "Invalid diagnostics baseline target: {}", "Could not read diagnostics baseline {}: {}",
// "Diagnostics baseline {} exceeds the 16 MiB limit", "Malformed diagnostics baseline {} at line
// {}: expected a 16-digit hexadecimal hash or comment"; paths shown lossily as UTF-8.
std::string display_text(const BaselineError& error);

struct BaselineNotConfigured {};
struct BaselineMissing {
  std::filesystem::path path;  // resolved; no file there (acts as an empty baseline)
};
using BaselineLoadOutcome = std::variant<BaselineNotConfigured, BaselineMissing, DiagnosticsBaseline, BaselineError>;

// What one publication's keys were computed from (one per captured document).
struct CaptureRecord {
  std::vector<BaselineKey> text_keys;  // in the order of the diagnostics, ignored codes left out
  std::filesystem::path source_path;
  std::optional<std::int32_t> open_version;  // none: the text was read from disk
  std::uint64_t text_hash = 0;
};

// A running capture of a new baseline file.
struct BaselineCapture {
  std::optional<std::filesystem::path> target;
  std::optional<std::filesystem::path> temporary_path;
  TextMap<CaptureRecord> capture_records;
  bool capture_stale = false;
};

// The baseline keys of one list of diagnostics, computed before it is published.
struct DocumentBaselineKeys {
  // (text key, line key) per diagnostic, in the order of the list; none when not computed.
  std::optional<std::vector<std::pair<BaselineKey, BaselineKey>>> keys;
  std::optional<std::filesystem::path> source_path;
  std::optional<std::int32_t> open_version;
  std::uint64_t text_hash = 0;
  std::uint64_t epoch = 0;
  bool capture_wants_snapshot = false;
};

}  // namespace qelvok::lsp
