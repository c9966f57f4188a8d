#include "analysis/navigation/text_scan.hpp"

#include <optional>

#include "analysis/navigation/scanners.hpp"
#include "support/line_text.hpp"
#include "support/position_units.hpp"
#include "support/text.hpp"

namespace qelvok::analysis::navigation {

namespace {

// Whether every byte of a line is ASCII. Columns of such a line are its byte offsets, in
// characters and in every position encoding alike.
bool scanned_line_is_ascii(std::string_view line) noexcept {
  unsigned char bits = 0;
  for (const char c : line) bits |= static_cast<unsigned char>(c);
  return bits < 0x80;
}

// Where the comment of an ASCII line starts: its first '#' outside double quotes (every '"'
// toggles quoting), or the line's length.
std::size_t ascii_comment_start(std::string_view line) noexcept {
  const std::size_t hash = line.find('#');
  if (hash == std::string_view::npos) return line.size();
  if (line.substr(0, hash).find('"') == std::string_view::npos) return hash;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') {
      quoted = !quoted;
    } else if (line[i] == '#' && !quoted) {
      return i;
    }
  }
  return line.size();
}

// The whole-word occurrences of `name` in an ASCII line, found in its lower-cased copy: the
// columns the general word finder gives (ignoring case), without decoding the line.
void append_ascii_line_matches(std::string_view lower, std::string_view name, std::uint32_t index,
                               std::size_t comment, std::vector<TextMatch>& out) {
  const std::size_t w = name.size();
  for (std::size_t p = lower.find(name); p != std::string_view::npos && p < comment; p = lower.find(name, p + 1)) {
    const bool before = p == 0 || !is_identifier_char(static_cast<unsigned char>(lower[p - 1]));
    const bool after = p + w >= lower.size() || !is_identifier_char(static_cast<unsigned char>(lower[p + w]));
    if (before && after) {
      out.push_back(TextMatch{index, static_cast<std::uint32_t>(p), static_cast<std::uint32_t>(p + w)});
    }
  }
}

}  // namespace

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
    std::optional<bool> ascii;
    std::optional<std::size_t> comment;
    for (const auto& name : names) {
      if (name.empty() || lower.find(name) == std::string::npos) continue;
      if (!ascii) ascii = scanned_line_is_ascii(line);
      if (*ascii) {
        if (!comment) comment = ascii_comment_start(line);
        append_ascii_line_matches(lower, name, index, *comment, out);
        continue;
      }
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
