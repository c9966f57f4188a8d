// Script text walked for colour values against each fixture rule set, at a path of each type the
// set defines: whatever the text, the walk finishes, every colour converts to components in 0..1,
// every usable value span lies inside the text and is found again at its own range, and every
// notation writes a label.
#include <cmath>
#include <set>

#include "support/line_text.hpp"
#include "analysis/color/document_colors.hpp"
#include "fuzz_target.hpp"
#include "golden_runner.hpp"
#include "parser/parser.hpp"
#include "support/position_units.hpp"

namespace {

namespace color = qelvok::analysis::color;
namespace validation = qelvok::validation;
namespace st = qelvok::string_table;
using qelvok::fuzz::check;

constexpr const char* kColorRuleSets[] = {
    "tests/fixtures/validation/engine/rules",     "tests/fixtures/validation/aliases/rules",
    "tests/fixtures/validation/references/rules", "tests/fixtures/validation/positions/rules",
    "tests/fixtures/doc_features/rules",
};

// The set drops folders shared by several types and sorts the result, so the order of paths does
// not depend on the order of types. The first entry keeps the list from being empty when a rule
// set has no types.
std::vector<std::string> type_paths(const qelvok::rules::RuleSet& rules) {
  std::set<std::string> out{"fuzz/unclaimed.txt"};
  for (const auto& type : rules.types) {
    for (const auto& folder : type.path_options.paths) {
      // The size is tested before each insert and counts the starting entry, so at most seven type
      // folders get in. This leaves only the inner loop; later types stop here at their first
      // folder.
      if (out.size() >= 8) break;
      out.insert(folder + "/fuzz.txt");
    }
  }
  return {out.begin(), out.end()};
}

// Both ends pass, NaN and infinities fail, and there is no rounding slack: a result just above
// 1.0f is refused.
bool unit(float x) { return std::isfinite(x) && x >= 0.0f && x <= 1.0f; }

}  // namespace

QELVOK_FUZZ_TARGET(colors) {
  const std::string_view text = qelvok::fuzz::as_text(data);
  const auto lines = qelvok::support::paths::split_lines(text);
  for (const char* rules_dir : kColorRuleSets) {
    validation::testing::GoldenCase c;
    c.rules_dir = rules_dir;
    validation::ValidationInputs inputs = validation::testing::inputs_for(c);
    // Set before the parse, so that the tree and the walk over it use the same string table.
    inputs.strings = st::with_overlay(validation::testing::runner_strings());
    const auto file = qelvok::parser::parse_string(text, inputs.strings);
    for (const std::string& path : type_paths(*inputs.rules)) {
      for (const auto& candidate : color::collect_colors(file, inputs, path)) {
        const auto rgb = color::to_rgb(candidate.value);
        check(unit(rgb.red) && unit(rgb.green) && unit(rgb.blue) && rgb.alpha == 1.0f,
              "a colour component lies outside 0..1");
        // Labels come before the span test below, so colours with unusable spans are labelled too.
        for (auto notation : {color::ColorNotation::RgbUnit, color::ColorNotation::Rgb255,
                              color::ColorNotation::HsvUnit, color::ColorNotation::Hsv360}) {
          check(!color::presentation_label(rgb, true, notation).empty(), "an empty presentation label");
        }
        if (!color::span_is_usable(candidate.span, lines)) continue;
        const auto& [start, end] = candidate.span;
        check(end.line <= lines.size(), "a colour span lies outside the text");
        for (const char* encoding : {"utf-16", "utf-32"}) {
          // Columns count characters, so after one emoji the utf-16 result is one more than the
          // utf-32 one.
          const auto units = [&](std::uint32_t line, std::uint16_t column) {
            return qelvok::support::paths::chars_to_position_units(lines[line], column, encoding);
          };
          const color::UnitRange range{start.line - 1, units(start.line - 1, start.column), end.line - 1,
                                       units(end.line - 1, end.column)};
          // The search gets neither the rules nor the path, so the tree and range alone must lead
          // back to a colour.
          check(color::find_color_at_range(file, lines, encoding, range).has_value(),
                "a reported colour is not found again at its own range");
        }
      }
    }
  }
}
