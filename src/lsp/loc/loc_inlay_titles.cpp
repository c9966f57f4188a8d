/*
 * Makes the inlay hint that shows a localisation text after a name in a line. The token must be a
 * known instance name with a live text and must be found in the line, otherwise there is no hint.
 * Searching works in characters; only the final position is converted to the negotiated units.
 */
#include "lsp/loc/loc_inlay_titles.hpp"

#include <string>
#include <vector>

#include "analysis/navigation/scanners.hpp"
#include "lsp/navigation/helpers.hpp"
#include "support/position_units.hpp"
#include "support/text.hpp"
#include "support/unicode.hpp"

namespace qelvok::lsp::loc_text {

namespace {

std::string_view strip_quotes(std::string_view token) {
  while (!token.empty() && token.front() == '"') token.remove_prefix(1);
  while (!token.empty() && token.back() == '"') token.remove_suffix(1);
  return token;
}

// The number of characters of a text, and the byte length of its first `limit` characters.
struct CharCount {
  std::size_t chars = 0;
  std::size_t prefix_bytes = 0;
};

// Decodes the whole text once, so a cut at prefix_bytes never splits a character. For "abcd" and
// limit 3 it gives 4 characters and 3 bytes.
CharCount count_chars(std::string_view text, std::size_t limit) {
  CharCount count;
  for (std::size_t offset = 0; offset < text.size();) {
    offset += support::unicode::decode_utf8(text, offset).length;
    ++count.chars;
    if (count.chars == limit) count.prefix_bytes = offset;
  }
  if (count.chars <= limit) count.prefix_bytes = text.size();
  return count;
}

std::string shortened(std::string_view text) {
  const CharCount count = count_chars(text, kTitleMaxChars);
  if (count.chars <= kTitleMaxChars) return std::string(text);
  std::string label(text.substr(0, count.prefix_bytes));
  // The ellipsis comes on top of the limit, so a shortened label has kTitleMaxChars + 1
  // characters.
  label += "\u2026";
  return label;
}

}  // namespace

std::optional<protocol::InlayHint> title_for_key(const TitleContext& context, std::string_view token,
                                                 std::uint32_t line, bool is_bare_value, std::uint32_t column) {
  const std::string_view name = strip_quotes(token);
  if (name.empty()) return std::nullopt;
  if (!context.types.is_any_instance_name(name)) return std::nullopt;
  const LocTextEntry* entry = first_live_entry(context.texts, support::ascii_lower(name));
  if (entry == nullptr) return std::nullopt;

  const std::string_view line_text = context.lines.line_text(line);
  // The parser column as an index into the line's characters (a carriage return takes no column
  // but is a character).
  const std::vector<char32_t> chars = analysis::navigation::characters(line_text);
  auto start = static_cast<std::uint32_t>(support::paths::column_char_index(chars, column));
  if (!is_bare_value) {
    // Searching from the equals sign on keeps a key of the same name from matching, as in "foo =
    // foo". Without an unquoted one the search starts at the column.
    if (const auto after_equals = navigation::helpers::find_unquoted_equals(chars, start)) start = *after_equals;
  }
  const auto found = navigation::helpers::find_word_in_line(line_text, name, start);
  if (!found) return std::nullopt;
  // Only the count is used here, so the limit of 0 has no effect.
  const auto name_chars = static_cast<std::uint32_t>(count_chars(name, 0).chars);
  protocol::InlayHint hint;
  hint.position.line = line;
  // The hint sits right behind the name: found at character 4, a three-character name gives
  // character 7, which is then converted.
  hint.position.character =
      support::paths::chars_to_position_units(line_text, *found + name_chars, context.lines.position_encoding);
  hint.label = shortened(entry->text);
  hint.padding_left = true;
  return hint;
}

}  // namespace qelvok::lsp::loc_text
