#include "lsp/documents/lines.hpp"

#include <algorithm>
#include <optional>

#include "support/line_text.hpp"
#include "support/position_units.hpp"
#include "support/unicode.hpp"

namespace qelvok::lsp::lines {

namespace unicode = support::unicode;

namespace {

// Lines up to this length are decoded for each conversion; longer ones keep their offsets.
constexpr std::size_t kLongLineBytes = 256;

}  // namespace

DocumentLines DocumentLines::create(std::string_view text, std::string_view encoding,
                                    support::paths::TextSource source) {
  DocumentLines out;
  out.position_encoding = std::string(encoding);
  out.ends_with_newline = !text.empty() && text.back() == '\n';
  out.hidden_mark = support::paths::hides_byte_order_mark(text, source);
  out.lines = support::paths::split_lines(text);
  out.ascii.reserve(out.lines.size());
  for (std::uint32_t i = 0; i < out.lines.size(); ++i) {
    const std::string_view line = out.lines[i];
    // A carriage return rules a line out because it takes a unit but no column: in "a\rb" the b is
    // column 1 but unit 2.
    const bool ascii = std::all_of(line.begin(), line.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '\r'; });
    out.ascii.push_back(ascii);
    if (!ascii && line.size() > kLongLineBytes) {
      const bool characters = support::paths::counts_characters(encoding);
      std::vector<std::uint32_t> units;
      support::paths::column_unit_offsets(line, characters, units);
      // Entries go in by rising line number, which the binary search in kept_units depends on.
      out.long_line_units.emplace_back(i, std::move(units));
      support::paths::column_end_unit_offsets(line, characters, units);
      out.long_line_end_units.emplace_back(i, std::move(units));
    }
  }
  return out;
}

std::uint32_t DocumentLines::char_column(std::uint32_t line, std::uint32_t character) const {
  // An ASCII character is one unit in either encoding, so only the clamp to the line's length is
  // left. A first line with a hidden mark does not come this way, since the bytes of the mark are
  // not ASCII.
  if (line < ascii.size() && ascii[line]) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(character, lines[line].size()));
  }
  // On a first line that holds a hidden mark the editor's character 0 is the one after it.
  if (line == 0 && hidden_mark && character < UINT32_MAX) ++character;
  // UINT32_MAX is left out of the shift above because adding one would wrap it to 0 and turn a
  // position past the end into the start of the line.
  return support::paths::position_units_to_column(line_text(line), character, position_encoding);
}

namespace {

using LongLineUnits = std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>>;

// The kept units of a long line's column, if the line has them.
std::optional<std::uint32_t> kept_units(const LongLineUnits& kept, std::uint32_t line, std::uint32_t column) {
  const auto found = std::lower_bound(kept.begin(), kept.end(), line,
                                      [](const auto& entry, std::uint32_t l) { return entry.first < l; });
  if (found == kept.end() || found->first != line) return std::nullopt;
  // A column past the table takes its last entry, the units at the line's end. The subtraction
  // needs a table that is not empty; those kept belong to lines of more than 256 bytes.
  return found->second[std::min<std::size_t>(column, found->second.size() - 1)];
}

}  // namespace

std::uint32_t DocumentLines::to_position_units(std::uint32_t line, std::uint32_t column) const {
  // line_units counts the mark as an ordinary first character and units_after_mark takes it off
  // again: column 1, the first visible character, is unit 1 and becomes 0.
  if (line == 0 && hidden_mark && has_line(0)) return support::paths::units_after_mark(line_units(0, column));
  return line_units(line, column);
}

std::uint32_t DocumentLines::line_units(std::uint32_t line, std::uint32_t column) const {
  if (!has_line(line)) return column;
  if (line < ascii.size() && ascii[line]) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(column, lines[line].size()));
  }
  if (const auto kept = kept_units(long_line_units, line, column)) return *kept;
  return support::paths::columns_to_position_units(lines[line], column, position_encoding);
}

std::uint32_t DocumentLines::end_to_position_units(std::uint32_t line, std::uint32_t column) const {
  if (line == 0 && hidden_mark && has_line(0)) return support::paths::units_after_mark(line_end_units(0, column));
  return line_end_units(line, column);
}

// Takes the same path as line_units but with the end offsets: in "a\rb" an end at column 1 is unit
// 1, right after the a, while a start at column 1 is unit 2.
std::uint32_t DocumentLines::line_end_units(std::uint32_t line, std::uint32_t column) const {
  if (!has_line(line)) return column;
  if (line < ascii.size() && ascii[line]) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(column, lines[line].size()));
  }
  if (const auto kept = kept_units(long_line_end_units, line, column)) return *kept;
  return support::paths::column_end_to_position_units(lines[line], column, position_encoding);
}

protocol::Range DocumentLines::to_range(std::uint32_t start_line, std::uint32_t start_column, std::uint32_t end_line,
                                        std::uint32_t end_column) const {
  const protocol::Position start{start_line, to_position_units(start_line, start_column)};
  // An empty range reuses its start. Converted on its own, the end could land before a carriage
  // return that the start lies after, and so precede the start.
  if (start_line == end_line && start_column == end_column) return protocol::Range{start, start};
  return protocol::Range{start, protocol::Position{end_line, end_to_position_units(end_line, end_column)}};
}

namespace {

// Position units of the line up to the end of its last character that is not white space,
// looking at the first `limit` characters only; 0 when there is none.
struct TrimScan {
  std::uint32_t chars = 0;  // characters up to and including the last non-white-space one
  std::uint32_t units = 0;  // the same in position units
};

// Moves the answer forward only at characters that are not white space, so trailing white space is
// walked over without being counted. For "a b  " without a limit the answer is 3 characters and 3
// units although the running counts reach 5; with limit 2 it is 1 and 1.
TrimScan scan_trimmed(std::string_view text, std::uint32_t limit, bool characters) {
  TrimScan out;
  std::uint32_t chars = 0;
  std::uint32_t units = 0;
  for (std::size_t i = 0; i < text.size() && chars < limit;) {
    const auto decoded = unicode::decode_utf8(text, i);
    i += decoded.length;
    if (decoded.code_point == '\r') {  // takes no column
      // This unit reaches the answer only when a character that is not white space follows, so
      // trailing carriage returns are trimmed too.
      ++units;
      continue;
    }
    ++chars;
    units += support::paths::position_units_of(decoded.code_point, characters);
    if (!unicode::is_white_space(decoded.code_point)) {
      out.chars = chars;
      out.units = units;
    }
  }
  return out;
}

}  // namespace

protocol::Position line_end_position(const DocumentLines& lines, std::uint32_t line, std::uint32_t start) {
  const bool characters = support::paths::counts_characters(lines.position_encoding);
  const auto trimmed = scan_trimmed(lines.line_text(line), UINT32_MAX, characters);
  const bool mark = line == 0 && lines.hidden_mark;
  // The floor of start + 1 keeps the range at least one unit wide: with start 4 on a line trimmed
  // to 3 units the end is 5.
  return protocol::Position{line, std::max(mark ? support::paths::units_after_mark(trimmed.units) : trimmed.units, start + 1)};
}

protocol::Position trimmed_range_end(const DocumentLines& lines, std::uint32_t end_line, std::uint16_t end_col,
                                     protocol::Position start) {
  const bool characters = support::paths::counts_characters(lines.position_encoding);
  std::uint32_t line = end_line;
  std::uint32_t limit = end_col;
  TrimScan scan = scan_trimmed(lines.line_text(line), limit, characters);
  while (scan.chars == 0 && line != 0) {
    --line;
    limit = UINT32_MAX;
    scan = scan_trimmed(lines.line_text(line), limit, characters);
  }
  // A missing line keeps its character column unconverted (it is 0 here: nothing was found).
  std::uint32_t units = lines.has_line(line) ? scan.units : scan.chars;
  if (line == 0 && lines.hidden_mark) units = support::paths::units_after_mark(units);
  const protocol::Position result{line, units};
  // Over a range of nothing but white space the walk can pass the start; the range then becomes
  // empty at its start.
  if (result < start) return start;
  return result;
}

}  // namespace qelvok::lsp::lines
