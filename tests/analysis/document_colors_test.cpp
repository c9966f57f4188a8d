/*
 * Checks that colour blocks in parsed scripts are recognised, converted to RGB, labelled for
 * presentation and found again by range. The parsing tests feed a short text through
 * PipelineFixture and hand the tree to the function under test; only the walk over a whole
 * document also needs rules and a file path, since these decide which blocks are colours. The
 * label and span tests work on plain values without a tree.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/color/document_colors.hpp"
#include "pipeline_fixture.hpp"

namespace qelvok::analysis::color {
namespace {

using testing::PipelineFixture;

// Conversions such as 1 / 255 or from hsv are float arithmetic, so channels are compared within
// this distance rather than exactly.
constexpr float kEps = 1e-5f;

// Alpha is compared exactly: the blocks hold three numbers, so it is expected to be a plain 1 that
// no arithmetic has touched.
void expect_rgb(const Rgb& got, float r, float g, float b, const std::string& what) {
  EXPECT_NEAR(got.red, r, kEps) << what;
  EXPECT_NEAR(got.green, g, kEps) << what;
  EXPECT_NEAR(got.blue, b, kEps) << what;
  EXPECT_EQ(got.alpha, 1.0f) << what;
}

// Without a keyword the numbers choose the notation: 255 0 0 is Rgb255, 1 0 0 is RgbUnit. After
// rgb, the integers 1 0 0 stay on the 255 scale, giving a red of 1/255, while writing 1.0 makes
// them unit values.
TEST(ColorBlock, NotationAndConversion) {
  PipelineFixture fx;
  struct Case {
    const char* text;
    ColorNotation notation;
    bool keeps_rgb;
    float r, g, b;
  } cases[] = {
      {"c = { 255 0 0 }", ColorNotation::Rgb255, false, 1, 0, 0},
      {"c = { 1 0 0 }", ColorNotation::RgbUnit, false, 1, 0, 0},  // integers all at most 1
      {"c = rgb { 1 0 0 }", ColorNotation::Rgb255, true, 1 / 255.0f, 0, 0},
      {"c = RGB { 1.0 0 0 }", ColorNotation::RgbUnit, true, 1, 0, 0},
      {"c = hsv { 0.5 1 1 }", ColorNotation::HsvUnit, false, 0, 1, 1},
      {"c = hsv { 1.0 1 1 }", ColorNotation::HsvUnit, false, 1, 0, 0},  // a hue of 1 is 0
      {"c = hsv { -0.5 2 1 }", ColorNotation::HsvUnit, false, 0, 1, 1},  // wrapped, limited
      {"c = hsv360 { 120 100 50 }", ColorNotation::Hsv360, false, 0, 0.5f, 0},
      {"c = hsv360 { 360 100 100 }", ColorNotation::Hsv360, false, 1, 0, 0},
      {"c = { 1 # red\n 0 0 }", ColorNotation::RgbUnit, false, 1, 0, 0},  // comments do not count
      {"c = { 2 -5 0.5 }", ColorNotation::RgbUnit, false, 1, 0, 0.5f},  // limited to 0..1
  };
  for (const auto& c : cases) {
    const auto tree = fx.parse(c.text);
    const auto& entry = tree->entry(tree->children.at(0));
    // The keyword before the braces is kept apart from the block in the tree, so it has to be
    // passed along with the value.
    const auto value = parse_color_block(entry.value, entry.colour, *tree);
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(value->notation, c.notation) << c.text;
    EXPECT_EQ(value->keeps_rgb_keyword, c.keeps_rgb) << c.text;
    expect_rgb(to_rgb(*value), c.r, c.g, c.b, c.text);
  }
  // Anything but exactly three bare numbers is no colour: four or two numbers, a keyed item or a
  // word among them, an empty block, a plain number, a nested block.
  for (const char* text : {"c = { 1 0 0 0 }", "c = { 1 0 }", "c = { 1 a = 2 0 }", "c = { 1 x 0 }", "c = { }",
                           "c = 5", "c = { { 1 0 0 } }"}) {
    const auto tree = fx.parse(text);
    const auto& entry = tree->entry(tree->children.at(0));
    EXPECT_FALSE(parse_color_block(entry.value, entry.colour, *tree)) << text;
  }
}

TEST(ColorWalk, OnlyBlocksUnderColourRules) {
  PipelineFixture fx("tests/fixtures/doc_features/rules");
  const auto tree = fx.parse(
      "my_thing = {\n"
      "    color = { 255 0 0 }\n"
      "    tint = rgb { 1 0 0 }\n"
      "    size = { 1 2 3 }\n"
      "    label = { 1 0 0 }\n"
      "    part = { color = hsv { 0.5 1 1 } }\n"
      "    part = { color = { 1 0 0 1 } }\n"
      "    unknown = { color = { 1 0 0 } }\n"
      "}\n"
      "other_thing = { color = { 1 0 0 } }\n");
  const auto colors = collect_colors(*tree, fx.inputs(), "common/things/a.txt");
  // The four are color, tint, the hsv block in the first part and the one in other_thing. size and
  // label hold three numbers too but are not colours by their rules, the second part's block has
  // four numbers, and nothing under unknown is collected.
  ASSERT_EQ(colors.size(), 4u);
  // Lines count from 1 and columns from 0, with the end column just past the closing brace: the
  // block starts at 12 and is 11 characters long, so it ends at 23.
  EXPECT_EQ(colors[0].span, (ValueSpan{{2, 12}, {2, 23}}));
  expect_rgb(to_rgb(colors[0].value), 1, 0, 0, "color");
  EXPECT_EQ(colors[1].span.start, (parser::Position{3, 11}));  // the keyword starts the value
  EXPECT_EQ(colors[1].value.notation, ColorNotation::Rgb255);
  EXPECT_EQ(colors[2].span.start.line, 6u);
  expect_rgb(to_rgb(colors[2].value), 0, 1, 1, "part");
  EXPECT_EQ(colors[3].span.start, (parser::Position{10, 24}));  // every top-level entry is a thing

  // Outside the type's folder no rules apply.
  EXPECT_TRUE(collect_colors(*tree, fx.inputs(), "events/a.txt").empty());
}

// Channels are limited and then rounded: 0.5 * 255 = 127.5 gives 128, and 0.25 * 255 = 63.75 gives
// 64. Unit notations print three decimals, the other two whole numbers.
TEST(ColorPresentation, LabelsInTheValuesNotation) {
  struct Case {
    Rgb color;
    bool keeps_rgb;
    ColorNotation notation;
    const char* label;
  } cases[] = {
      {{1, 0, 0, 1}, true, ColorNotation::RgbUnit, "rgb { 1.000 0.000 0.000 }"},
      {{0.5f, 0.25f, 0, 1}, false, ColorNotation::Rgb255, "{ 128 64 0 }"},
      {{0, 1, 1, 1}, false, ColorNotation::HsvUnit, "hsv { 0.500 1.000 1.000 }"},
      {{0, 0, 0, 1}, false, ColorNotation::Hsv360, "hsv360 { 0 0 0 }"},
      {{0, 0.5f, 0, 1}, false, ColorNotation::Hsv360, "hsv360 { 120 100 50 }"},
      {{2, -1, 0.5f, 1}, true, ColorNotation::Rgb255, "rgb { 255 0 128 }"},  // limited first
  };
  for (const auto& c : cases) EXPECT_EQ(presentation_label(c.color, c.keeps_rgb, c.notation), c.label);
}

TEST(ColorSpan, UnusableSpans) {
  const std::vector<std::string_view> lines{"a = { 1 0 0 }", "b = { 1 0 0\r }", "c"};
  struct Case {
    ValueSpan span;
    bool usable;
  } cases[] = {
      {{{1, 4}, {1, 13}}, true},
      {{{1, 4}, {1, 65535}}, false},  // saturated
      {{{0, 4}, {1, 13}}, false},
      {{{1, 9}, {1, 4}}, false},
      {{{2, 4}, {2, 14}}, false},  // a carriage return inside
      {{{1, 4}, {3, 1}}, false},   // a carriage return on a line it spans
      {{{3, 0}, {4, 1}}, false},   // past the last line
  };
  for (const auto& c : cases) {
    EXPECT_EQ(span_is_usable(c.span, lines), c.usable) << c.span.start.line << ":" << c.span.start.column;
  }
}

TEST(ColorAtRange, ExactValueRangeOnlyBareBlocksToo) {
  PipelineFixture fx;
  const std::string text = "list = {\n    { 0.1 0.2 0.3 }\n}\nc = hsv { 0.5 1 1 }\n";
  const auto tree = fx.parse(text);
  const std::vector<std::string_view> lines{"list = {", "    { 0.1 0.2 0.3 }", "}", "c = hsv { 0.5 1 1 }"};
  const auto bare = find_color_at_range(*tree, lines, "utf-16", {1, 4, 1, 19});
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->notation, ColorNotation::RgbUnit);
  const auto keyed = find_color_at_range(*tree, lines, "utf-16", {3, 4, 3, 19});
  ASSERT_TRUE(keyed);
  EXPECT_EQ(keyed->notation, ColorNotation::HsvUnit);
  // A start one column inside the block already misses it.
  EXPECT_FALSE(find_color_at_range(*tree, lines, "utf-16", {1, 5, 1, 19}));
  EXPECT_FALSE(find_color_at_range(*tree, lines, "utf-16", {0, 7, 2, 1}));  // not three numbers
}

}  // namespace
}  // namespace qelvok::analysis::color
