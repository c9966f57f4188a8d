/*
 * Loads the diagnostics baseline in stages: resolve the configured target inside the workspace,
 * read it with a size cap, check that it is UTF-8, then parse it. Each stage returns its own
 * outcome on failure, so later stages can rely on the earlier ones. An unset target and a missing
 * file are separate outcomes, not errors.
 */
#include "lsp/baseline/baseline_file.hpp"

#include <system_error>

#include "lsp/access/access.hpp"
#include "profiling/profiling.hpp"
#include "rules/text_escape.hpp"
#include "support/unicode.hpp"

namespace qelvok::lsp {

namespace fs = std::filesystem;

// The path is converted lossily because a native path need not be valid Unicode; an invalid target
// has no resolved path, so its message must carry the text.
std::string display_text(const BaselineError& error) {
  const auto path = profiling::utf8_lossy(error.path.native());
  switch (error.kind) {
    case BaselineError::Kind::InvalidTarget:
      return "Invalid diagnostics baseline target: " + error.message;
    case BaselineError::Kind::Unreadable:
      return "Could not read diagnostics baseline " + path + ": " + error.message;
    case BaselineError::Kind::TooLarge:
      return "Diagnostics baseline " + path + " exceeds the 16 MiB limit";
    case BaselineError::Kind::Malformed:
      return "Malformed diagnostics baseline " + path + " at line " + std::to_string(error.line) +
             ": expected a 16-digit hexadecimal hash or comment";
  }
  return {};
}

}  // namespace qelvok::lsp

namespace qelvok::lsp::baseline_runtime {

namespace fs = std::filesystem;

namespace {

// Where the first invalid UTF-8 sequence starts, if any.
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    const auto decoded = support::unicode::decode_utf8(bytes, i);
    // A replacement character of length 1 marks a decoding failure; a genuine U+FFFD in the text
    // takes three bytes and is accepted.
    if (decoded.code_point == 0xFFFD && decoded.length == 1) return i;
    i += decoded.length;
  }
  return std::nullopt;
}

// Tested on every platform, and without requiring a separator, so both "C:\a" and "C:a" count.
bool is_drive_prefixed(std::string_view target) {
  return target.size() >= 2 && ((target[0] >= 'a' && target[0] <= 'z') || (target[0] >= 'A' && target[0] <= 'Z')) &&
         target[1] == ':';
}

// Compares whole components split at either separator: "a\..\b" matches, while "a..b" does not.
bool has_parent_component(std::string_view target) {
  std::size_t start = 0;
  while (start <= target.size()) {
    auto end = target.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = target.size();
    if (target.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

// Yields the authorised path, or the message text when the target is refused. The textual checks
// come first, so a malformed target is refused before the disk is consulted.
std::variant<fs::path, std::string> resolve_baseline_target(const fs::path& root, std::string_view target) {
  if (target.empty() || target.front() == '/' || target.front() == '\\' || is_drive_prefixed(target) ||
      has_parent_component(target)) {
    std::string quoted;
    rules::write_quoted_text(quoted, target);
    return quoted + " must be a non-empty workspace-relative path without '..'";
  }
  std::error_code ec;
  // Resolving the root needs it to exist; the result is both the base of the join and the only
  // root the edit check is given.
  const auto canonical_root = fs::canonical(root, ec);
  if (ec) {
    return "workspace root " + profiling::utf8_lossy(root.native()) + " cannot be resolved: " + ec.message();
  }
  fs::path relative;
  {
    // Both separators split components, whatever the platform.
    std::string normalised(target);
    for (auto& c : normalised) {
      if (c == '\\') c = '/';
    }
    relative = fs::path(normalised);
  }
  // The checks above ruled out a leading separator and a drive prefix, either of which could make
  // this join discard the root.
  const auto joined = canonical_root / relative;
  const auto authorised = access::authorize_edit_path(joined, access::RootList{canonical_root});
  if (const auto* refusal = std::get_if<access::EditTargetRefusal>(&authorised)) {
    return profiling::utf8_lossy(joined.native()) + " (" + std::string(access::refusal_text(*refusal)) + ")";
  }
  return std::get<fs::path>(authorised);
}

BaselineLoadOutcome load_baseline(const fs::path& root, std::string_view target) {
  if (target.empty()) return BaselineNotConfigured{};
  auto resolved = resolve_baseline_target(root, target);
  if (auto* message = std::get_if<std::string>(&resolved)) {
    return BaselineError{BaselineError::Kind::InvalidTarget, {}, std::move(*message), 0};
  }
  auto path = std::get<fs::path>(std::move(resolved));
  auto read = access::read_raw_capped(path, kMaxBaselineBytes);
  switch (read.kind) {
    case access::RawRead::Kind::NotFound:
      return BaselineMissing{std::move(path)};
    case access::RawRead::Kind::Failed:
      return BaselineError{BaselineError::Kind::Unreadable, std::move(path), std::move(read.error), 0};
    case access::RawRead::Kind::OverCap:
      return BaselineError{BaselineError::Kind::TooLarge, std::move(path), {}, 0};
    case access::RawRead::Kind::Bytes:
      break;
  }
  // Runs before parsing so that bad encoding is reported with its byte offset, counted from 0,
  // instead of as a malformed line.
  if (const auto invalid = first_invalid_utf8(read.bytes)) {
    return BaselineError{BaselineError::Kind::Unreadable, std::move(path),
                         "baseline is not UTF-8: invalid utf-8 sequence at byte offset " + std::to_string(*invalid), 0};
  }
  auto parsed = parse_baseline_text(read.bytes);
  // The parser returns either the number of the offending line or the set of keys.
  if (const auto* line = std::get_if<std::uint64_t>(&parsed)) {
    return BaselineError{BaselineError::Kind::Malformed, std::move(path), {}, *line};
  }
  return DiagnosticsBaseline{std::move(path), std::get<BaselineKeySet>(std::move(parsed))};
}

}  // namespace qelvok::lsp::baseline_runtime
