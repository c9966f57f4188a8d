/*
 * Finds definition keys in raw rules text without parsing it. Each line is cut at its first '#',
 * searched once per keyword, and the hits are sorted back into text order at the end.
 */
#include "rules/definition_sites.hpp"

#include <algorithm>

#include "support/line_text.hpp"

namespace qelvok::rules {

namespace {

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

}  // namespace

std::vector<NamedDefinition> scan_definition_sites(std::string_view text, std::string_view file) {
  struct Keyword {
    std::string_view text;
    std::uint8_t kind;
  };
  constexpr Keyword keywords[] = {
      {"type[", 0}, {"complex_enum[", 1}, {"enum[", 1}, {"single_alias[", 2}};
  std::vector<NamedDefinition> out;
  const auto lines = support::paths::split_lines(text);
  for (std::size_t l = 0; l < lines.size(); ++l) {
    std::string_view line = lines[l];
    if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    for (const auto& keyword : keywords) {
      for (std::size_t at = line.find(keyword.text); at != std::string_view::npos;
           at = line.find(keyword.text, at + 1)) {
        // "enum[" also occurs inside "complex_enum["; the '_' before it rejects that hit, so a
        // complex enum is not reported twice.
        if (at > 0 && is_name_char(line[at - 1])) continue;
        const std::size_t start = at + keyword.text.size();
        const std::size_t close = line.find(']', start);
        if (close == std::string_view::npos || close == start) continue;
        // A definition is a key: '=' follows the closing bracket.
        std::size_t after = close + 1;
        while (after < line.size() && (line[after] == ' ' || line[after] == '\t')) ++after;
        if (after >= line.size() || line[after] != '=') continue;
        // Counts characters, not bytes, before the name. In "enum[abc] = {" the name starts at
        // offset 5, so the column is 5, counted from zero.
        const auto column = support::paths::char_count(line.substr(0, start));
        out.push_back(NamedDefinition{std::string(line.substr(start, close - start)), std::string(file),
                                     static_cast<std::uint32_t>(l + 1),
                                     static_cast<std::uint16_t>(std::min<std::uint32_t>(column, 65535)), keyword.kind});
      }
    }
  }
  // Hits arrive grouped by keyword within a line, so "enum[a] = x type[b] = y" yields b before a
  // until this sort.
  std::stable_sort(out.begin(), out.end(), [](const NamedDefinition& a, const NamedDefinition& b) {
    return a.line != b.line ? a.line < b.line : a.column < b.column;
  });
  return out;
}

}  // namespace qelvok::rules
