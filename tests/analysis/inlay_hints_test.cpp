// Inlay hints: which values the title walk offers, scope-change placement, the range and merging.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../testsupport/annotated.hpp"
#include "analysis/inlay/inlay_hints.hpp"
#include "doc_features_fixture.hpp"

namespace qelvok::analysis::inlay {
namespace {

using testing::DocFeaturesFixture;

// A title for every offered value: "T:<text>" just after the node's column.
std::vector<Hint> titles(const DocFeaturesFixture& fx, const std::string& text, Range range) {
  // The tree is read against the fixture's string table, and the walk below gets that same table
  // to turn the tree's values back into text.
  const auto tree = fx.parse(text);
  std::vector<Hint> out;
  // Answers every value it is offered, so the list shows which values the walk picks. The column
  // passed in is where the statement starts, which is the key for a keyed value: in `c = "q"` the
  // key stands at column 6, so the hint lands at 7.
  const TitleFn title = [](std::string_view value, std::uint32_t line, std::uint32_t column, bool bare) {
    return std::optional<Hint>(Hint{{line, column + 1}, std::string(bare ? "B:" : "T:") + std::string(value)});
  };
  collect_hints(tree->children, *tree, fx.strings, range, title, out);
  return out;
}

TEST(InlayHints, TitleWalkOffersTokensAndQuotedValuesInTheRange) {
  DocFeaturesFixture fx;
  const std::string text =
      "a = x\n"
      "b = { c = \"q\" d = 1 e = yes }\n"
      "f = { y z }\n"
      "g = w\n";
  const Range all{{0, 0}, {9, 0}};
  // `d = 1` and `e = yes` give nothing, and neither do the keys that open a block. A quoted value
  // arrives with its quotes, and only values without a key are marked bare.
  EXPECT_EQ(titles(fx, text, all), (std::vector<Hint>{{{0, 1}, "T:x"},
                                                      {{1, 7}, "T:\"q\""},
                                                      {{2, 7}, "B:y"},
                                                      {{2, 9}, "B:z"},
                                                      {{3, 1}, "T:w"}}));
  // Start included, end excluded; blocks outside the lines are not entered.
  const Range middle{{1, 7}, {2, 9}};
  // The hint's own position decides, not the node's. The key `c` at column 6 lies before the
  // start, yet its hint at 7 counts; `z` at column 8 lies before the end, yet its hint at 9 is
  // out.
  EXPECT_EQ(titles(fx, text, middle), (std::vector<Hint>{{{1, 7}, "T:\"q\""}, {{2, 7}, "B:y"}}));
}

TEST(InlayHints, TitleWalkStopsAt200) {
  DocFeaturesFixture fx;
  std::string text;
  // All 250 values lie inside the range asked for, so only the cap can shorten the list.
  for (int i = 0; i < 250; ++i) text += "k = v" + std::to_string(i) + "\n";
  EXPECT_EQ(titles(fx, text, Range{{0, 0}, {300, 0}}).size(), kMaxHints);
}

TEST(InlayHints, ScopeHintPlacement) {
  DocFeaturesFixture fx;
  const auto country = *game::scope_registry::scope_id(*fx.scopes, "country");
  const auto planet = *game::scope_registry::scope_id(*fx.scopes, "planet");
  const auto marked = testsupport::annotate(
      "owner =   $0{ }\n"
      "$0owner\n"
      "\"a=b\" = $0{ }\n");
  // These lines must equal the annotated text without its markers, or the marked points and the
  // computed positions would speak of different columns.
  const std::vector<std::string_view> lines{"owner =   { }", "owner", "\"a=b\" = { }"};
  const Range all{{0, 0}, {10, 0}};
  auto at = [&](std::uint32_t line, game::ScopeId before, game::ScopeId after, std::uint16_t column = 0) {
    validation::ScopeChange change;
    change.start_line = line + 1;
    change.start_column = column;
    change.scope_before = before;
    change.scope_after = after;
    return scope_hint(change, *fx.scopes, lines, "utf-16", all);
  };
  const auto block = at(0, planet, country);
  ASSERT_TRUE(block);
  // The hint goes past the '=' and the white space after it, right before the block: column 10
  // here. The second line has no '=', so its hint stays at the change's start.
  EXPECT_EQ(block->position, (Position{marked.point(0).line, marked.point(0).column}));
  EXPECT_EQ(block->label, "→ country");
  EXPECT_EQ(at(1, planet, country)->position, (Position{marked.point(1).line, marked.point(1).column}));
  // A quoted '=' does not count.
  EXPECT_EQ(at(2, planet, country)->position, (Position{marked.point(2).line, marked.point(2).column}));
  // A change's column is a parser column: the lone carriage returns before it take none, and the
  // hint follows its own key's '=', not an earlier one.
  const std::vector<std::string_view> with_crs{"\r\r\rx = y\rz = { }"};
  // Without the carriage returns `z` is at column 5, since `x = y` fills 0 to 4. In the raw line
  // it is at 9 and its brace at 13, where the hint belongs.
  validation::ScopeChange after_crs{1, 5, 1, 15, planet, country};
  EXPECT_EQ(scope_hint(after_crs, *fx.scopes, with_crs, "utf-16", all)->position, (Position{0, 13}));
  // No change, or a change to "any" or "invalid": no hint.
  EXPECT_FALSE(at(0, country, country));
  EXPECT_FALSE(at(0, planet, game::kAnyScope));
  EXPECT_FALSE(at(0, planet, game::kInvalidScope));
  // Outside the range.
  validation::ScopeChange change{1, 0, 1, 13, planet, country};
  // The hint would sit at column 10, exactly the range's end, which is excluded.
  EXPECT_FALSE(scope_hint(change, *fx.scopes, lines, "utf-16", Range{{0, 0}, {0, 10}}));
}

TEST(InlayHints, MergeOrdersTitlesFirstAndCaps) {
  const std::vector<Hint> titles_found{{{2, 4}, "title"}, {{0, 1}, "first"}};
  const std::vector<Hint> scopes_found{{{2, 4}, "→ country"}, {{1, 0}, "→ planet"}};
  EXPECT_EQ(merge_hints(titles_found, scopes_found), (std::vector<Hint>{{{0, 1}, "first"},
                                                                        {{1, 0}, "→ planet"},
                                                                        {{2, 4}, "title"},
                                                                        {{2, 4}, "→ country"}}));
  std::vector<Hint> many(150, Hint{{5, 0}, "t"});
  std::vector<Hint> more(150, Hint{{1, 0}, "s"});
  const auto merged = merge_hints(many, more);
  ASSERT_EQ(merged.size(), kMaxHints);
  EXPECT_EQ(merged.front().label, "s");
  EXPECT_EQ(merged.back().label, "t");
}

}  // namespace
}  // namespace qelvok::analysis::inlay
