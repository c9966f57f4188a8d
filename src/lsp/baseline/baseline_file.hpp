#pragma once
// The diagnostics baseline file: resolving the configured workspace-relative target and loading
// the file. The file is UTF-8 text of at most 16 MiB; each line, trimmed of Unicode White_Space,
// is empty, a comment starting with '#', or a key of exactly 16 hexadecimal digits (stored
// lower-cased; repeats kept once). Anything else fails the load at that line. There is no
// byte-order-mark handling: a leading U+FEFF makes line 1 malformed.
//
// Both operations are blocking file-system work that touches no shared state: run them on the
// blocking pool.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "lsp/baseline/baseline_types.hpp"

namespace qelvok::lsp::baseline_runtime {

// 16 MiB: a file of exactly this size loads, one byte more is too large.
inline constexpr std::uint64_t kMaxBaselineBytes = 0x1000000;

// The keys of a baseline text, or the 1-based number of its first malformed line.
std::variant<BaselineKeySet, std::uint64_t> parse_baseline_text(std::string_view text);

// The file a workspace-relative target names inside the canonical root, authorised as an edit
// target (links and non-regular files refused; a file that does not exist yet is checked as a
// plain path); or the error text: "{target:?} must be a non-empty workspace-relative path without
// '..'", "workspace root {} cannot be resolved: {}" or "{joined path} ({refusal})".
std::variant<std::filesystem::path, std::string> resolve_baseline_target(const std::filesystem::path& root,
                                                                         std::string_view target);

// Loads the baseline: NotConfigured for an empty target, Missing when no file exists at the
// resolved path, the loaded keys, or the error. The file is opened without following links and
// checked on its handle; at most 16 MiB + 1 bytes are read.
BaselineLoadOutcome load_baseline(const std::filesystem::path& root, std::string_view target);

}  // namespace qelvok::lsp::baseline_runtime
