/*
 * Finds the rules reference under a column in two passes over the decoded line, first for
 * angle-bracket pairs, then for each bracketed keyword in turn. Both passes compare the column
 * with the whole span, delimiters included, and resume after a closed span that does not hold it.
 * The text is decoded first so that indices are characters, like the column.
 */
#include "analysis/navigation/rules_references.hpp"

#include <vector>

#include "analysis/navigation/scanners.hpp"
#include "support/unicode.hpp"

namespace qelvok::analysis::navigation {

namespace {

std::string to_text(const std::vector<char32_t>& chars, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) support::unicode::append_utf8(out, chars[i]);
  return out;
}

// Compares bytes of `word` with code points, so `word` has to be ASCII, as the keywords are.
bool matches_at(const std::vector<char32_t>& chars, std::size_t at, std::string_view word) {
  if (at + word.size() > chars.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (chars[at + k] != static_cast<char32_t>(word[k])) return false;
  }
  return true;
}

}  // namespace

std::optional<RulesReference> rules_reference_in_line(std::string_view line, std::uint32_t column) {
  const std::vector<char32_t> chars = characters(line);
  const std::size_t n = chars.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (chars[i] != '<') continue;
    std::size_t close = i + 1;
    while (close < n && chars[close] != '>') ++close;
    if (close >= n) continue;
    if (column >= i && column <= close) {
      std::size_t start = i + 1;
      while (start < close && chars[start] == '!') ++start;
      std::size_t end = start;
      while (end < close && chars[end] != '.') ++end;
      if (end == start) return std::nullopt;
      // "<!!ship.small>" gives "ship".
      return RulesReference{RulesReferenceKind::Type, to_text(chars, start, end)};
    }
    // Continues after the '>', so a '<' inside a closed pair never opens another.
    i = close;
  }
  struct Keyword {
    std::string_view text;
    RulesReferenceKind kind;
  };
  constexpr Keyword keywords[] = {{"complex_enum", RulesReferenceKind::Enum},
                                  {"enum", RulesReferenceKind::Enum},
                                  {"single_alias_right", RulesReferenceKind::SingleAlias}};
  for (const auto& keyword : keywords) {
    std::size_t i = 0;
    bool ended = false;
    while (i < n && !ended) {
      const std::size_t bracket = i + keyword.text.size();
      // The character before matters because '_' belongs to identifiers: in "complex_enum[x]" the
      // "enum" at 8 is rejected.
      const bool candidate = matches_at(chars, i, keyword.text) && bracket < n && chars[bracket] == '[' &&
                             (i == 0 || !is_identifier_char(chars[i - 1]));
      if (!candidate) {
        ++i;
        continue;
      }
      std::size_t close = bracket + 1;
      while (close < n && chars[close] != ']') ++close;
      if (close >= n) {
        ++i;
        continue;
      }
      if (column >= i && column <= close) {
        if (close == bracket + 1) {
          // An empty name ends the search for this keyword only; the later keywords are still
          // tried.
          ended = true;
          continue;
        }
        // For "enum[ab]" the '[' is at 4 and the ']' at 7, so columns 0 to 7 give "ab".
        return RulesReference{keyword.kind, to_text(chars, bracket + 1, close)};
      }
      i = close + 1;
    }
  }
  return std::nullopt;
}

}  // namespace qelvok::analysis::navigation
