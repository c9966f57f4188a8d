/*
 * Builds localisation stub text and works out where an entry goes in an existing text, without
 * editing that text. A result pairs a 0-based line and a column in the units of `encoding` with
 * the text to insert. A final line feed adds no line to the split, so both position functions test
 * for it separately.
 */
#include "analysis/code_action/loc_key_text.hpp"

#include <vector>

#include "support/position_units.hpp"
#include "support/unicode.hpp"

namespace qelvok::analysis::code_action {

namespace {

// The text cut at line feeds, a carriage return before a line feed removed; no empty line after
// a final line feed.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto nl = text.find('\n', start);
    const auto end = nl == std::string_view::npos ? text.size() : nl;
    auto line = text.substr(start, end - start);
    // A carriage return with no line feed after it stays, so it counts in the end column of an
    // unterminated last line.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::uint32_t units_of(std::string_view line, std::string_view encoding) {
  return support::paths::chars_to_position_units(line, 0xFFFFFFFFu, encoding);
}

}  // namespace

std::string loc_entry(std::string_view key) { return " " + std::string(key) + ":0 \"TODO\""; }

std::string loc_file_header(std::string_view language, std::string_view key) {
  return "\xEF\xBB\xBFl_" + std::string(language) + ":\n" + loc_entry(key) + "\n";
}

std::string loc_stub_header(std::string_view language) { return "l_" + std::string(language) + ":\n"; }

std::string generated_file_name(std::string_view language) {
  return "qelvok_generated_l_" + std::string(language) + ".yml";
}

bool is_blank_text(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto decoded = support::unicode::decode_utf8(text, i);
    if (decoded.code_point != 0xFEFF && !support::unicode::is_white_space(decoded.code_point)) return false;
    // A decoded length of 0 still advances by one byte, or the loop would never end.
    i += decoded.length == 0 ? 1 : decoded.length;
  }
  return true;
}

TextInsertion insertion_after_line(std::string_view text, std::uint32_t line, std::string_view entry,
                                   std::string_view encoding) {
  const std::string nl = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  if (text.empty()) return TextInsertion{0, 0, std::string(entry) + nl};
  const auto lines = split_lines(text);
  const auto count = static_cast<std::uint64_t>(lines.size());
  const bool ends_with_newline = text.back() == '\n';
  if (static_cast<std::uint64_t>(line) + 1 < count || (ends_with_newline && line + 1ULL == count)) {
    return TextInsertion{line + 1, 0, std::string(entry) + nl};
  }
  // A line beyond the last has no text to measure, and `lines[line]` below would read out of
  // range.
  if (line >= count) return TextInsertion{line, 0, nl + std::string(entry)};
  return TextInsertion{line, units_of(lines[line], encoding), nl + std::string(entry)};
}

TextInsertion blank_text_end(std::string_view text, std::string_view encoding) {
  if (text.empty()) return TextInsertion{};
  const auto lines = split_lines(text);
  // " \n" has one line and ends at (1, 0); " \n " has two and ends at (1, 1).
  if (text.back() == '\n') return TextInsertion{static_cast<std::uint32_t>(lines.size()), 0, {}};
  return TextInsertion{static_cast<std::uint32_t>(lines.size() - 1), units_of(lines.back(), encoding), {}};
}

}  // namespace qelvok::analysis::code_action
