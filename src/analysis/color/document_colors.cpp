/*
 * Finds colour blocks in a parsed script and converts them between notations. collect_colors walks
 * the tree with the validation rules beside it and records blocks under a colour rule;
 * find_color_at_range uses no rules and locates a block by its exact editor range. Both rely on
 * parse_color_block to read three numbers and settle the notation. to_rgb turns such a value into
 * clamped red, green and blue, and presentation_label goes the other way, writing a picked colour
 * in the given notation.
 */
#include "analysis/color/document_colors.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "analysis/semantic/semantic_tokens.hpp"
#include "string_table/string_table.hpp"
#include "support/position_units.hpp"
#include "support/unicode.hpp"
#include "validation/rule_core/alias_lookup.hpp"
#include "validation/rule_core/rule_matching.hpp"

namespace qelvok::analysis::color {

namespace matching = validation::rule_core::matching;

namespace {

constexpr std::uint16_t kSaturated = 65535;

float unit(float x) { return std::clamp(x, 0.0f, 1.0f); }

// x modulo m with the sign of x, moved into [0, m).
float wrap(float x, float m) {
  float r = std::fmod(x, m);
  if (r < 0) r += m;
  return r;
}

// Requires a minimum count of exactly 3 and a float or int field, so a number list with a minimum
// of 1 does not pass for a colour.
bool is_number_leaf(const rules::RuleEntry& entry) {
  const auto* leaf = std::get_if<rules::LeafValueRule>(&entry.rule);
  if (leaf == nullptr || entry.options.min != 3) return false;
  const auto* field = std::get_if<rules::ValueField>(&leaf->right);
  return field != nullptr && (std::holds_alternative<rules::vt::Float>(field->value) ||
                              std::holds_alternative<rules::vt::Int>(field->value));
}

// A node rule whose children are all leaf values of at least three numbers.
bool is_color_clause_rule(const rules::RuleEntry& entry) {
  const auto* node = std::get_if<rules::NodeRule>(&entry.rule);
  // all_of is true for an empty list, so the emptiness test keeps a clause without rules from
  // counting as a colour.
  return node != nullptr && !node->rules.empty() && std::all_of(node->rules.begin(), node->rules.end(), is_number_leaf);
}

// State of one rules-guided descent. The references must outlive the walk, and out grows in
// document order because each entry is recorded or descended into before the next one is looked
// at.
struct Walk {
  const parser::ParsedFile& file;
  const validation::ValidationInputs& inputs;
  std::string_view path;
  std::vector<ColorCandidate> out;

  // Visits the block entries of one child list. Without rules for the list, each block is tried as
  // a starting point of its own; with rules, the entry's key selects those that apply inside it.
  void children(std::span<const parser::ChildRef> list, const std::optional<rules::RuleList>& rules) {
    std::optional<matching::RuleList> view;
    if (rules) view = matching::rule_list(*rules, *inputs.rules);
    for (const auto& child : list) {
      if (child.kind != parser::ChildKind::Entry) continue;
      const auto& entry = file.entry(child);
      if (parser::value_tag(entry.value) != parser::ValueTag::Block) continue;
      const auto block = file.block(entry.value);
      if (!view) {
        auto inner = semantic::resolve_rules_at_first_child(file, inputs, path, block);
        if (inner && !inner->empty()) children(block, inner);
        continue;
      }
      const auto key_text = string_table::resolve(inputs.strings, entry.key.exact).value_or(std::string());
      std::string_view key = key_text;
      while (!key.empty() && key.front() == '"') key.remove_prefix(1);
      while (!key.empty() && key.back() == '"') key.remove_suffix(1);
      const auto candidates = matching::expand_alias_candidates(
          *inputs.rules, inputs.type_index.get(), key,
          matching::rules_for_key(*view, key, *inputs.rules, inputs.type_index.get()));
      const bool colour_rule = std::any_of(candidates.begin(), candidates.end(),
                                           [](const rules::RuleEntry* rule) { return is_color_clause_rule(*rule); });
      if (colour_rule) {
        // A block under a colour rule that does not hold three numbers falls through and is walked
        // like any other; a recorded colour is not descended into.
        if (auto value = parse_color_block(entry.value, entry.colour, file)) {
          out.push_back({{entry.value_start, entry.value_end}, *value});
          continue;
        }
      }
      // Several rules may share the key, so the child rules of all matching clauses are joined and
      // the block is walked once against the union.
      std::vector<rules::RuleEntry> inner;
      for (const auto* candidate : candidates) {
        if (const auto* node = std::get_if<rules::NodeRule>(&candidate->rule)) {
          inner.insert(inner.end(), node->rules.begin(), node->rules.end());
        }
      }
      // The temporary rule list lives until this call returns, which covers the whole descent
      // beneath it.
      if (!inner.empty()) children(block, rules::RuleList(std::move(inner)));
    }
  }
};

// The characters of a line up to `count`, tested for a carriage return.
bool has_carriage_return(std::string_view line, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < line.size() && seen < count; ++seen) {
    if (line[i] == '\r') return true;
    // i counts bytes while seen counts characters; the minimum of 1 keeps the loop moving if a
    // decode reports length 0.
    i += std::max<std::size_t>(1, support::unicode::decode_utf8(line, i).length);
  }
  return false;
}

std::uint32_t nearest(float x) {
  const double r = std::round(static_cast<double>(x));
  // Written as a negated comparison so that NaN also gives 0. The upper limit is tested before the
  // cast because converting an out-of-range double is undefined.
  if (!(r > 0)) return 0;
  if (r >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

std::string three_decimals(float a, float b, float c) {
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%.3f %.3f %.3f", static_cast<double>(a), static_cast<double>(b),
                static_cast<double>(c));
  return buffer;
}

std::string three_integers(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  return std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c);
}

}  // namespace

std::vector<ColorCandidate> collect_colors(const parser::ParsedFile& file, const validation::ValidationInputs& inputs,
                                           std::string_view path) {
  Walk walk{file, inputs, path, {}};
  // Must come before the walk, which dereferences inputs.rules.
  if (!inputs.rules) return {};
  walk.children(file.children, semantic::resolve_rules_at_first_child(file, inputs, path, file.children));
  return std::move(walk.out);
}

std::optional<ColorValue> parse_color_block(const parser::Value& value, std::uint8_t keyword,
                                            const parser::ParsedFile& file) {
  if (parser::value_tag(value) != parser::ValueTag::Block) return std::nullopt;
  const auto children = file.block(value);
  if (children.empty()) return std::nullopt;
  float numbers[3] = {0, 0, 0};
  std::size_t count = 0;
  bool decimal = false;
  bool above_one = false;
  for (const auto& child : children) {
    if (child.kind == parser::ChildKind::Comment) continue;
    if (child.kind != parser::ChildKind::BareValue) return std::nullopt;
    const auto& bare = file.bare_value(child).value;
    float number = 0;
    if (const auto* i = std::get_if<parser::Int>(&bare)) {
      number = static_cast<float>(i->value);
      above_one = above_one || i->value > 1;
    } else if (const auto* f = std::get_if<parser::Float>(&bare)) {
      number = static_cast<float>(f->value);
      decimal = true;
    } else {
      return std::nullopt;
    }
    // Rejects a fourth number before it could be written past the array.
    if (count == 3) return std::nullopt;
    numbers[count++] = number;
  }
  if (count != 3) return std::nullopt;
  ColorValue out{numbers[0], numbers[1], numbers[2], false, ColorNotation::RgbUnit};
  // The keyword decides first, then the form of the numbers. After rgb, { 1 1 1 } has no decimal
  // and is read in 0..255, nearly black; without a keyword nothing in it is above 1, so it is read
  // in 0..1, white. In both cases one float is enough for 0..1.
  switch (keyword) {
    case parser::kColourRgb:
      out.keeps_rgb_keyword = true;
      out.notation = decimal ? ColorNotation::RgbUnit : ColorNotation::Rgb255;
      break;
    case parser::kColourHsv:
      out.notation = ColorNotation::HsvUnit;
      break;
    case parser::kColourHsv360:
      out.notation = ColorNotation::Hsv360;
      break;
    default:
      out.notation = decimal || !above_one ? ColorNotation::RgbUnit : ColorNotation::Rgb255;
      break;
  }
  return out;
}

Rgb to_rgb(const ColorValue& value) {
  Rgb out;
  switch (value.notation) {
    case ColorNotation::RgbUnit:
      out = {value.c0, value.c1, value.c2, 1.0f};
      break;
    case ColorNotation::Rgb255:
      out = {value.c0 / 255.0f, value.c1 / 255.0f, value.c2 / 255.0f, 1.0f};
      break;
    case ColorNotation::HsvUnit:
    case ColorNotation::Hsv360: {
      const bool degrees = value.notation == ColorNotation::Hsv360;
      // Hue is circular and wraps, so 390 degrees equals 30, while saturation and value are
      // limited to 0..1.
      const float hue = wrap(degrees ? value.c0 / 360.0f : value.c0, 1.0f);
      const float s = unit(degrees ? value.c1 / 100.0f : value.c1);
      const float v = unit(degrees ? value.c2 / 100.0f : value.c2);
      const float h = hue * 6.0f;
      const float floor_h = std::floor(h);
      // The remainder sends a hue that rounds to a full turn, where h is 6, back to sector 0.
      const auto i = (floor_h < 0 ? 0u : static_cast<std::uint32_t>(floor_h)) % 6;
      const float f = h - floor_h;
      const float p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
      // In each sixth of the circle one channel holds v, one holds p and the third falls (q) or
      // rises (t). For hsv360 { 150 100 50 }, h is 2.5, so i is 2 and f is 0.5; p is 0 and t is
      // 0.25, giving 0, 0.5, 0.25.
      switch (i) {
        case 0: out = {v, t, p, 1}; break;
        case 1: out = {q, v, p, 1}; break;
        case 2: out = {p, v, t, 1}; break;
        case 3: out = {p, q, v, 1}; break;
        case 4: out = {t, p, v, 1}; break;
        default: out = {v, p, q, 1}; break;
      }
      break;
    }
  }
  out.red = unit(out.red);
  out.green = unit(out.green);
  out.blue = unit(out.blue);
  out.alpha = 1.0f;
  return out;
}

bool span_is_usable(const ValueSpan& span, std::span<const std::string_view> lines) {
  const auto& [start, end] = span;
  if (start.column == kSaturated || end.column == kSaturated) return false;
  if (start.line == 0 || end.line == 0 || end.line < start.line || end.line > lines.size()) return false;
  if (start.line == end.line) {
    return end.column >= start.column &&
           !has_carriage_return(lines[start.line - 1], std::size_t{end.column} + 1);
  }
  for (auto line = start.line; line <= end.line; ++line) {
    if (lines[line - 1].find('\r') != std::string_view::npos) return false;
  }
  return true;
}

std::optional<ColorValue> find_color_at_range(const parser::ParsedFile& file, std::span<const std::string_view> lines,
                                              std::string_view encoding, const UnitRange& range) {
  const auto units = [&](std::uint32_t line, std::uint16_t column) {
    const auto text = line < lines.size() ? lines[line] : std::string_view();
    return support::paths::chars_to_position_units(text, column, encoding);
  };
  // Depth first with an explicit stack of child lists (a parent before its children).
  std::vector<std::span<const parser::ChildRef>> stack{std::span<const parser::ChildRef>(file.children)};
  while (!stack.empty()) {
    auto& top = stack.back();
    if (top.empty()) {
      stack.pop_back();
      continue;
    }
    const auto child = top.front();
    // Advance before anything is pushed: push_back may reallocate the stack and leave top
    // dangling, and the list must resume at the next sibling.
    top = top.subspan(1);
    if (child.kind == parser::ChildKind::Comment) continue;
    const parser::Value* value = nullptr;
    ValueSpan span;
    std::uint8_t keyword = parser::kColourNone;
    if (child.kind == parser::ChildKind::Entry) {
      const auto& entry = file.entry(child);
      value = &entry.value;
      span = {entry.value_start, entry.value_end};
      keyword = entry.colour;
    } else {
      const auto& bare = file.bare_value(child);
      value = &bare.value;
      span = {bare.start, bare.end};
      keyword = bare.colour;
    }
    // The non-zero tests matter because range.start_line + 1 wraps to 0 for the largest value.
    // span_is_usable runs before units, so the lines are known to exist.
    if (span.start.line != 0 && span.start.line == range.start_line + 1 && span.end.line != 0 &&
        span.end.line == range.end_line + 1 && span_is_usable(span, lines) &&
        units(range.start_line, span.start.column) == range.start_character &&
        units(range.end_line, span.end.column) == range.end_character) {
      // An equal span that is not a colour does not end the search; its children are still
      // visited.
      if (auto found = parse_color_block(*value, keyword, file)) return found;
    }
    if (parser::value_tag(*value) == parser::ValueTag::Block) stack.push_back(file.block(*value));
  }
  return std::nullopt;
}

std::string presentation_label(const Rgb& color, bool keeps_rgb_keyword, ColorNotation notation) {
  const float r = unit(color.red), g = unit(color.green), b = unit(color.blue);
  const float max = std::max({r, g, b}), min = std::min({r, g, b});
  const float d = max - min;
  float hue = 0;
  if (d != 0) {
    if (max == r) {
      // With red largest the quotient lies in -1..1; wrapping turns -0.5 into 5.5, on the magenta
      // side of red.
      hue = wrap((g - b) / d, 6.0f);
    } else if (max == g) {
      hue = (b - r) / d + 2.0f;
    } else {
      hue = (r - g) / d + 4.0f;
    }
  }
  const float hue_fraction = wrap(hue / 6.0f, 1.0f);
  const float saturation = max == 0 ? 0 : d / max;
  std::string prefix;
  std::string body;
  switch (notation) {
    case ColorNotation::RgbUnit:
      prefix = keeps_rgb_keyword ? "rgb " : "";
      // Decimals are written even for whole values, so parse_color_block reads the text back as a
      // unit colour.
      body = three_decimals(r, g, b);
      break;
    case ColorNotation::Rgb255:
      prefix = keeps_rgb_keyword ? "rgb " : "";
      body = three_integers(nearest(r * 255.0f), nearest(g * 255.0f), nearest(b * 255.0f));
      break;
    case ColorNotation::HsvUnit:
      prefix = "hsv ";
      body = three_decimals(hue_fraction, saturation, max);
      break;
    case ColorNotation::Hsv360:
      prefix = "hsv360 ";
      // For 0.5, 0.25, 0 the hue is 0.5 sixths, one twelfth of a turn, so this writes 30 100 50. A
      // hue just short of a full turn can round to 360, which to_rgb wraps to 0.
      body = three_integers(nearest(hue_fraction * 360.0f), nearest(saturation * 100.0f), nearest(max * 100.0f));
      break;
  }
  return prefix + "{ " + body + " }";
}

}  // namespace qelvok::analysis::color
