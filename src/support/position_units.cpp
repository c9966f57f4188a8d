#include "support/position_units.hpp"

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

std::size_t position_units_to_byte_offset(std::string_view line, std::uint32_t column,
                                          std::string_view encoding) noexcept {
  const bool characters = counts_characters(encoding);
  std::uint64_t total = 0;
  std::size_t at = 0;
  while (at < line.size()) {
    const unicode::Decoded c = unicode::decode_utf8(line, at);
    total += position_units_of(c.code_point, characters);
    if (total > column) return at;
    at += c.length;
  }
  return line.size();
}

}  // namespace qelvok::support::paths
