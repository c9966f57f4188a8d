/*
 * Converts between parser columns, decoded character indexes, byte offsets and position units by
 * walking a line from its start. The unit conversions work from one flag for the encoding and add
 * up the units of each character. The parser-column functions treat carriage returns apart: they
 * add units but no column, and whether a run of them counts before a column depends on whether a
 * range starts or ends there. The functions that fill a vector do one walk for all columns of a
 * line.
 */
#include "support/position_units.hpp"

#include <algorithm>

#include "support/unicode.hpp"

namespace qelvok::support::paths {

std::uint32_t chars_to_position_units(std::string_view line, std::uint32_t n,
                                      std::string_view encoding) noexcept {
  const bool characters = counts_characters(encoding);
  std::uint32_t units = 0;
  std::size_t at = 0;
  for (std::uint32_t i = 0; i < n && at < line.size(); ++i) {
    const unicode::Decoded c = unicode::decode_utf8(line, at);
    units += position_units_of(c.code_point, characters);
    at += c.length;
  }
  return units;
}

std::vector<std::uint32_t> position_unit_offsets(std::string_view line, std::string_view encoding) {
  const bool characters = counts_characters(encoding);
  std::vector<std::uint32_t> out;
  // A character takes at least one byte, so the byte length bounds the entries and the vector does
  // not grow again.
  out.reserve(line.size() + 1);
  out.push_back(0);
  for (std::size_t at = 0; at < line.size();) {
    const unicode::Decoded c = unicode::decode_utf8(line, at);
    out.push_back(out.back() + position_units_of(c.code_point, characters));
    at += c.length;
  }
  return out;
}

void position_unit_offsets(std::span<const char32_t> line, bool characters, std::vector<std::uint32_t>& out) {
  out.assign(1, 0);
  out.reserve(line.size() + 1);
  for (const char32_t c : line) out.push_back(out.back() + position_units_of(c, characters));
}

namespace {

// Past the run of carriage returns at `at` when a character follows it on the line.
std::size_t past_inner_carriage_returns(std::string_view line, std::size_t at) noexcept {
  std::size_t end = at;
  while (end < line.size() && line[end] == '\r') ++end;
  // A run that reaches the end of the line is left alone, since no character follows to own it.
  return end < line.size() ? end : at;
}

}  // namespace

// Skips the inner carriage returns before testing the column, so the result lies after those that
// belong to the character there. For "a\r\rb" and column 1, 'a' gives 1 unit and the run 2 more,
// so the result is 3.
std::uint32_t columns_to_position_units(std::string_view line, std::uint32_t column,
                                        std::string_view encoding) noexcept {
  const bool characters = counts_characters(encoding);
  std::uint32_t units = 0;
  std::size_t at = 0;
  for (std::uint32_t i = 0;; ++i) {
    const std::size_t next = past_inner_carriage_returns(line, at);
    units += static_cast<std::uint32_t>(next - at);
    at = next;
    if (i >= column || at >= line.size()) break;
    const unicode::Decoded c = unicode::decode_utf8(line, at);
    if (c.code_point == '\r') break;  // the run that ends the line
    units += position_units_of(c.code_point, characters);
    at += c.length;
  }
  return units;
}

void column_unit_offsets(std::string_view line, bool characters, std::vector<std::uint32_t>& out) {
  out.clear();
  out.reserve(line.size() + 1);
  std::uint32_t units = 0;
  std::size_t at = 0;
  while (true) {
    const std::size_t next = past_inner_carriage_returns(line, at);
    units += static_cast<std::uint32_t>(next - at);
    at = next;
    // Recorded after the skip, so "a\rb" gives 0, 2, 3, the last entry being the end of the line.
    out.push_back(units);
    if (at >= line.size() || line[at] == '\r') break;
    const unicode::Decoded c = unicode::decode_utf8(line, at);
    units += position_units_of(c.code_point, characters);
    at += c.length;
  }
}

// Carriage returns enter units at once but reach after_last only when a later character takes a
// column, which leaves out a run just after the range's last character. "a\r\rb" gives 1 for
// column 1 and 4 for column 2.
std::uint32_t column_end_to_position_units(std::string_view line, std::uint32_t column,
                                           std::string_view encoding) noexcept {
  if (column == 0) return 0;
  const bool characters = counts_characters(encoding);
  std::uint32_t units = 0;
  std::uint32_t after_last = 0;  // the units up to the end of the last character seen that takes a column
  std::uint32_t seen = 0;
  for (std::size_t at = 0; at < line.size();) {
    const unicode::Decoded c = unicode::decode_utf8(line, at);
    at += c.length;
    if (c.code_point == '\r') {
      ++units;
      continue;
    }
    units += position_units_of(c.code_point, characters);
    after_last = units;
    if (++seen == column) break;
  }
  return after_last;
}

void column_end_unit_offsets(std::string_view line, bool characters, std::vector<std::uint32_t>& out) {
  out.assign(1, 0);
  out.reserve(line.size() + 1);
  std::uint32_t units = 0;
  for (std::size_t at = 0; at < line.size();) {
    const unicode::Decoded c = unicode::decode_utf8(line, at);
    at += c.length;
    if (c.code_point == '\r') {
      // Held over to the next entry: "a\rb" gives 0, 1, 3.
      ++units;
      continue;
    }
    units += position_units_of(c.code_point, characters);
    out.push_back(units);
  }
}

std::uint32_t position_units_to_column(std::string_view line, std::uint32_t units,
                                       std::string_view encoding) noexcept {
  const bool characters = counts_characters(encoding);
  std::uint64_t total = 0;
  std::uint32_t column = 0;
  for (std::size_t at = 0; at < line.size();) {
    const unicode::Decoded c = unicode::decode_utf8(line, at);
    if (c.code_point == '\r') {
      ++total;
      ++at;
      continue;
    }
    total += position_units_of(c.code_point, characters);
    // A character that would end past units is not counted, so a position inside a UTF-16 pair
    // gives that character's own column, not the next.
    if (total > units) break;
    ++column;
    at += c.length;
  }
  return column;
}

std::uint32_t column_count(std::string_view line) noexcept {
  std::uint32_t n = 0;
  for (std::size_t at = 0; at < line.size();) {
    const unicode::Decoded c = unicode::decode_utf8(line, at);
    if (c.code_point != '\r') ++n;
    at += c.length;
  }
  return n;
}

std::size_t column_char_index(std::span<const char32_t> line, std::uint32_t column) noexcept {
  std::size_t after_last = 0;
  std::uint32_t seen = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    // Skipping before the test puts column 1 of "a\rb" at index 2, past the carriage return.
    if (line[i] == '\r') continue;
    if (seen == column) return i;
    ++seen;
    after_last = i + 1;
  }
  return after_last;
}

std::uint32_t char_index_column(std::span<const char32_t> line, std::size_t index) noexcept {
  const std::size_t end = std::min(index, line.size());
  std::uint32_t column = 0;
  // A carriage return adds 0, so indexes 1 and 2 of "a\rb" both give column 1.
  for (std::size_t i = 0; i < end; ++i) column += line[i] != '\r';
  return column;
}

std::size_t position_units_to_byte_offset(std::string_view line, std::uint32_t column,
                                          std::string_view encoding) noexcept {
  const bool characters = counts_characters(encoding);
  std::uint64_t total = 0;
  std::size_t at = 0;
  while (at < line.size()) {
    const unicode::Decoded c = unicode::decode_utf8(line, at);
    total += position_units_of(c.code_point, characters);
    // With U+1F600 followed by 'a' in UTF-16, column 1 gives byte 0 and column 2 gives byte 4.
    if (total > column) return at;
    at += c.length;
  }
  return line.size();
}

}  // namespace qelvok::support::paths
