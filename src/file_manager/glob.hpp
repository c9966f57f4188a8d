#pragma once
// The small glob language shared by file discovery and document filtering, and the two path
// predicates built on it: the built-in skip list and the user's ignore patterns.
//
// In a segment pattern '*' matches any run of characters (also one holding '/'), '?' exactly one
// character (a Unicode scalar value), everything else itself; there are no classes, alternatives
// or escapes. A pattern holding a separator ('/' or '\') is matched segment by segment against
// a '/'-separated relative path, where a segment "**" spans zero or more whole components.
// Every comparison is case-sensitive. Pure text work, nothing cached.
#include <array>
#include <span>
#include <string>
#include <string_view>

namespace qelvok::file_manager {

// Files that are never taken, whatever the settings say.
inline constexpr std::array<std::string_view, 6> DEFAULT_SKIP_FILES = {
    "Changelog.txt", "README.txt", "LICENSE.txt", "README.md", "LICENSE.md", "*.md"};

// The whole `text` against one segment pattern.
bool wildcard_match(std::string_view pattern, std::string_view text);

// A pattern without separator is matched against `name` (the final component) alone; one with
// a separator against `rel_path`, anchored at both ends. A leading separator is ignored; a
// trailing one stands for everything below.
bool glob_match(std::string_view pattern, std::string_view name, std::string_view rel_path);

// Every '\' turned into '/'.
std::string normalize_separators(std::string_view text);

// The file is on the built-in skip list or matches one of `file_patterns`.
bool is_ignored_file(std::string_view path, std::span<const std::string> file_patterns);

// The file is ignored (above), or one of its directories matches one of `dir_patterns`: each
// directory is tested by its name and by its path from the start of `path`. `path` is relative,
// with either separator.
bool is_ignored_path(std::string_view path, std::span<const std::string> file_patterns,
                     std::span<const std::string> dir_patterns);

}  // namespace qelvok::file_manager
