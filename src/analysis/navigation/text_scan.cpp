#include "analysis/navigation/text_scan.hpp"

#include "analysis/navigation/scanners.hpp"
#include "support/line_text.hpp"
#include "support/position_units.hpp"
#include "support/text.hpp"

namespace qelvok::analysis::navigation {

std::vector<TextMatch> scan_text_for_names(std::span<const std::string> names, std::string_view text,
                                           std::string_view encoding) {
  std::vector<TextMatch> out;
  bool any = false;
  for (const auto& name : names) any = any || contains_ignore_ascii_case(text, name);
  if (!any) return out;
  std::string lower;
  std::uint32_t index = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto newline = text.find('\n', start);
    std::size_t end = newline == std::string_view::npos ? text.size() : newline;
    if (newline != std::string_view::npos && end > start && text[end - 1] == '\r') --end;
    const std::string_view line = text.substr(start, end - start);
    lower.assign(line);
    support::ascii_lower_in_place(lower);
    for (const auto& name : names) {
      if (name.empty() || lower.find(name) == std::string::npos) continue;
      const std::uint32_t width = support::paths::char_count(name);
      for (const std::uint32_t column : find_word_occurrences(line, name, true)) {
        out.push_back(TextMatch{index, support::paths::chars_to_position_units(line, column, encoding),
                                support::paths::chars_to_position_units(line, column + width, encoding)});
      }
    }
    if (newline == std::string_view::npos) break;
    start = newline + 1;
    ++index;
  }
  return out;
}

}  // namespace qelvok::analysis::navigation
