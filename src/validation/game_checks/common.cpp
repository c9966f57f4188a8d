/*
 * Answers small questions about parsed entries and file paths for the game-specific checks. The
 * entry helpers read text through the string table and turn an id that does not resolve into a
 * neutral result: empty text, no match or zero characters. The folder tests work on a
 * slash-normalised copy of the path without its file name, and the position helpers turn a key's
 * length into the end of its range.
 */
#include "validation/game_checks/common.hpp"

#include <algorithm>
#include <variant>

#include "support/unicode.hpp"
#include "validation/common.hpp"
#include "support/text.hpp"

namespace qelvok::validation::per_game::common {

namespace p = parser;
namespace st = string_table;

namespace {

// The folder part of a path (before its last slash), backslashes read as slashes; none without
// a slash.
std::optional<std::string> folder_of(std::string_view path) {
  std::string normalised(path);
  std::replace(normalised.begin(), normalised.end(), '\\', '/');
  const std::size_t slash = normalised.rfind('/');
  // "a.txt" gives none, while "/a.txt" gives an empty folder.
  if (slash == std::string::npos) return std::nullopt;
  normalised.resize(slash);
  return normalised;
}

}  // namespace


std::string text_of(const st::StringTable& strings, st::StringId id) {
  return st::resolve(strings, id).value_or(std::string());
}

bool entry_key_is(p::ChildRef child, const p::ParsedFile& file, const st::StringTable& strings,
                  std::string_view word) {
  if (child.kind != p::ChildKind::Entry) return false;
  return st::with_text(strings, file.entry(child).key.exact,
                       [word](std::string_view text) { return ascii_iequals(text, word); })
      .value_or(false);
}

std::optional<std::string> child_value_text(std::span<const p::ChildRef> children, const p::ParsedFile& file,
                                            const st::StringTable& strings, std::string_view word) {
  for (const p::ChildRef child : children) {
    if (!entry_key_is(child, file, strings, word)) continue;
    const p::Value& value = file.entry(child).value;
    // The first entry with the key decides: if it holds a block, later entries with the same key
    // are not looked at.
    if (std::holds_alternative<p::Block>(value)) return std::nullopt;
    if (const auto* token = std::get_if<p::Token>(&value)) {
      std::string text = text_of(strings, token->text.exact);
      const std::size_t first = text.find_first_not_of('"');
      // A text of nothing but quotes has no first character to keep, and substr would throw on
      // npos. Quotes inside the text survive the trimming.
      if (first == std::string::npos) return std::string();
      const std::size_t last = text.find_last_not_of('"');
      return text.substr(first, last - first + 1);
    }
    if (const auto* quoted = std::get_if<p::Quoted>(&value)) {
      std::string text = text_of(strings, quoted->text.exact);
      const std::size_t first = text.find_first_not_of('"');
      if (first == std::string::npos) return std::string();
      const std::size_t last = text.find_last_not_of('"');
      return text.substr(first, last - first + 1);
    }
    return validation::common::value_to_string(value, strings);
  }
  return std::nullopt;
}

std::uint32_t key_char_count(const st::StringTable& strings, st::StringId id) {
  return st::with_text(strings, id,
                       [](std::string_view text) {
                         std::uint32_t count = 0;
                         // Steps by the decoded length of each character, so a two-byte "é" counts
                         // once.
                         for (std::size_t offset = 0; offset < text.size(); ++count)
                           offset += support::unicode::decode_utf8(text, offset).length;
                         return count;
                       })
      .value_or(0);
}

bool in_events_folder(std::string_view path) {
  const std::optional<std::string> folder = folder_of(path);
  if (!folder) return false;
  std::string_view rest = *folder;
  while (true) {
    const std::size_t slash = rest.find('/');
    // Whole folder names are compared, so "my_events" does not match. Without a further slash,
    // substr takes the rest, which tests the last folder before the loop gives up.
    if (ascii_iequals(rest.substr(0, slash), "events")) return true;
    if (slash == std::string_view::npos) return false;
    rest.remove_prefix(slash + 1);
  }
}

bool in_folder(std::string_view path, std::string_view folder) {
  std::optional<std::string> dir = folder_of(path);
  if (!dir) return false;
  support::ascii_lower_in_place(*dir);
  if (*dir == folder) return true;
  // The size test keeps the index from wrapping below zero. The slash test accepts
  // "mod/common/technology" for "common/technology" (21 - 17 - 1 = 3, a slash) and rejects
  // "xcommon/technology".
  return dir->size() > folder.size() && dir->ends_with(folder) && (*dir)[dir->size() - folder.size() - 1] == '/';
}

Position columns_after(Position position, std::uint32_t n) noexcept {
  // Adding in 32 bits lets the sum pass the 16-bit range before it is capped: column 65530 plus 10
  // gives 65535, not a small wrapped column.
  const std::uint32_t column = std::min<std::uint32_t>(std::uint32_t{position.column} + n, parser::kMaxColumn);
  return Position{position.line, static_cast<std::uint16_t>(column)};
}

Position key_end(const st::StringTable& strings, const p::Entry& entry) {
  return columns_after(entry.start, key_char_count(strings, entry.key.folded));
}


}  // namespace qelvok::validation::per_game::common
