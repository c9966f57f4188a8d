#pragma once
// Colour values of script documents: blocks of three numbers under rules that declare a colour
// (found by a rules-guided walk), read in the notation they are written in (plain numbers in 0..1
// or 0..255, or after the keywords rgb, hsv and hsv360), converted to red, green and blue in
// 0..1, and written back in the same notation for a picked colour.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parser/tree.hpp"
#include "validation/entry.hpp"

namespace qelvok::analysis::color {

enum class ColorNotation : std::uint8_t { RgbUnit = 0, Rgb255 = 1, HsvUnit = 2, Hsv360 = 3 };

struct ColorValue {
  float c0 = 0, c1 = 0, c2 = 0;  // as written
  bool keeps_rgb_keyword = false;
  ColorNotation notation = ColorNotation::RgbUnit;
  friend bool operator==(const ColorValue&, const ColorValue&) = default;
};

// A value's span as the parser records it (lines 1-based, columns in characters, 65535 a
// saturated column).
struct ValueSpan {
  parser::Position start;
  parser::Position end;
  friend bool operator==(const ValueSpan&, const ValueSpan&) = default;
};

struct ColorCandidate {
  ValueSpan span;
  ColorValue value;
};

struct Rgb {
  float red = 0, green = 0, blue = 0, alpha = 1;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Every colour under a colour rule, in document order.
std::vector<ColorCandidate> collect_colors(const parser::ParsedFile& file, const validation::ValidationInputs& inputs,
                                           std::string_view path);

// A block of exactly three numbers (comments aside) as a colour; `keyword` is the parser's colour
// byte of the entry or bare value.
std::optional<ColorValue> parse_color_block(const parser::Value& value, std::uint8_t keyword,
                                            const parser::ParsedFile& file);

// Red, green and blue in 0..1, alpha 1.
Rgb to_rgb(const ColorValue& value);

// Whether the span can be mapped to editor positions on these lines (no saturated column, no
// line 0, in order, within the text, no carriage return inside it).
bool span_is_usable(const ValueSpan& span, std::span<const std::string_view> lines);

// The colour block whose value span is exactly the range (0-based lines, columns in position
// units of `encoding`), searched depth first, parents before their children.
struct UnitRange {
  std::uint32_t start_line = 0, start_character = 0, end_line = 0, end_character = 0;
};
std::optional<ColorValue> find_color_at_range(const parser::ParsedFile& file, std::span<const std::string_view> lines,
                                              std::string_view encoding, const UnitRange& range);

// The text that writes the colour (components limited to 0..1) in the notation: e.g.
// "rgb { 1.000 0.000 0.000 }", "{ 128 64 0 }", "hsv360 { 0 0 0 }".
std::string presentation_label(const Rgb& color, bool keeps_rgb_keyword, ColorNotation notation);

}  // namespace qelvok::analysis::color
