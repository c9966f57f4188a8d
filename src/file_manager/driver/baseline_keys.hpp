#pragma once
// The keys of the diagnostics baseline: two FNV-1a 64 fingerprints of a diagnostic, each over
// "{path part}|{code}|{message}|{last field}", where the path part is the document's path relative
// to the key root and the last field is either the trimmed text of the diagnostic's line (the
// text key, which survives the line moving) or its 1-based line number in decimal (the line key).
// A key is written as exactly 16 lower-case hexadecimal digits. Nothing is escaped, so a '|' inside
// a field is hashed like any other byte. The key functions are pure and never fail.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qelvok::driver {

// The path part of a key. For a document path that is valid UTF-8: '\' becomes '/' in the path
// and the root; a root starting with a drive ("C:") gives a path of the form "/x" without any ':'
// that drive; a root that is a prefix by whole components is stripped, otherwise the full path
// stays. A path that is not valid UTF-8 is made absolute, stripped of the absolute root by
// components and keyed with `file_manager::path_key`.
std::string baseline_relative_path(const std::filesystem::path& root, std::string_view document_path_text,
                                   const std::filesystem::path& document_path);

// The text of 1-based line `line` of a document as keys use it: trimmed of Unicode White_Space at
// both ends, then stripped of leading U+FEFF characters; empty for line 0 or past the last line.
// Lines are split at '\n' with one '\r' before it dropped.
std::string_view baseline_line_text(const std::vector<std::string_view>& lines, std::uint32_t line);
// The lines of a text split as the baseline file and the keys split them.
std::vector<std::string_view> split_baseline_lines(std::string_view text);


// The keys of one document: the path part is hashed once.
class BaselineKeyer {
 public:
  BaselineKeyer(const std::filesystem::path& root, std::string_view document_path_text,
                const std::filesystem::path& document_path);
  std::uint64_t text_key(std::string_view code, std::string_view message, std::string_view line_text) const;
  std::uint64_t line_key(std::string_view code, std::string_view message, std::uint32_t line) const;

 private:
  std::uint64_t prefix_ = 0;  // the hash after the path part and its '|'
};

// The text key and the line key of one diagnostic (`code` empty when it has none).
std::uint64_t baseline_key_text(const std::filesystem::path& root, std::string_view document_path_text,
                                const std::filesystem::path& document_path, std::string_view code,
                                std::string_view message, std::string_view line_text);
std::uint64_t baseline_key_line(const std::filesystem::path& root, std::string_view document_path_text,
                                const std::filesystem::path& document_path, std::string_view code,
                                std::string_view message, std::uint32_t line);

// 16 lower-case hexadecimal digits with leading zeros.
std::string baseline_key_hex(std::uint64_t key);

}  // namespace qelvok::driver
