// The structure of a text without its tree: brace pairs, selection chains, folding ranges,
// rules-file references and the name search in a block.
#include <gtest/gtest.h>

#include "../testsupport/annotated.hpp"
#include "analysis/navigation/rules_references.hpp"
#include "analysis/navigation/structure.hpp"
#include "support/line_text.hpp"

namespace qelvok::analysis::navigation {
namespace nav_structure_test {

std::vector<CharRange> chain_at(std::string_view marked) {
  const auto annotated = testsupport::annotate(marked);
  const auto lines = support::paths::split_lines(annotated.text);
  const auto pairs = brace_pairs(annotated.text);
  return selection_chain(lines, pairs, annotated.cursor.line, annotated.cursor.column, "utf-16");
}

std::vector<CharRange> expected_ranges(std::string_view marked) {
  std::vector<CharRange> out;
  for (const auto& r : testsupport::annotate(marked).ranges) {
    out.push_back(CharRange{{r.start.line, r.start.column}, {r.end.line, r.end.column}});
  }
  return out;
}

TEST(NavigationStructure, SelectionChainInnermostFirst) {
  // Ranges listed in the order the chain gives them: the word, inner inside, inner block,
  // outer inside, outer block.
  const std::string_view text = "a = {\n  b = { c$0 = d }\n}\n";
  const auto chain = chain_at(text);
  ASSERT_EQ(chain.size(), 5u);
  EXPECT_EQ(chain[0], (CharRange{{1, 8}, {1, 9}}));
  EXPECT_EQ(chain[1], (CharRange{{1, 7}, {1, 14}}));
  EXPECT_EQ(chain[2], (CharRange{{1, 6}, {1, 15}}));
  EXPECT_EQ(chain[3], (CharRange{{0, 5}, {2, 0}}));
  EXPECT_EQ(chain[4], (CharRange{{0, 4}, {2, 1}}));
  EXPECT_EQ(chain_at("x = $0{}"), expected_ranges("x = [[{}]]"));
  EXPECT_EQ(chain_at("x = {$0 }")[0], expected_ranges("x = {[[ ]]}")[0]);
  EXPECT_EQ(chain_at("x = {$0 }")[1], expected_ranges("x = [[{ }]]")[0]);
  EXPECT_TRUE(chain_at("  $0  ").empty());
  // On a brace: every range holds the cursor and lies inside the next.
  EXPECT_EQ(chain_at("x = $0{ a }"), expected_ranges("x = [[{ a }]]"));
  EXPECT_EQ(chain_at("x = rgb$0{ 1 2 3 }"), expected_ranges("x = rgb[[{ 1 2 3 }]]"));
  EXPECT_EQ(chain_at("a = { b = { c $0} }"),
            (std::vector<CharRange>{{{0, 11}, {0, 14}}, {{0, 10}, {0, 15}}, {{0, 5}, {0, 16}}, {{0, 4}, {0, 17}}}));
  // A stray '}' and braces in strings or comments never pair; an unclosed string ends its line.
  EXPECT_EQ(brace_pairs("} \"{\" # {\n{ \"x\n}"), (std::vector<BracePair>{{1, 0, 2, 0}}));
}

// A carriage return inside a line takes no column and belongs to the character after it, but it
// is a unit of the editor's line and parts the words on either side: every range holds the cursor.
TEST(NavigationStructure, SelectionChainAroundALoneCarriageReturn) {
  const auto chain = [](std::string_view text, std::uint32_t character) {
    const auto lines = support::paths::split_lines(text);
    return selection_chain(lines, brace_pairs(text), 0, character, "utf-16");
  };
  using Chain = std::vector<CharRange>;
  // The brace stands at unit 10 (column 9).
  EXPECT_EQ(chain("a = b\rc = { }", 10), (Chain{{{0, 10}, {0, 13}}}));
  // Before the carriage return the word is the one that ends there; after it, the next one.
  EXPECT_EQ(chain("a = b\rc = { }", 5), (Chain{{{0, 4}, {0, 5}}}));
  EXPECT_EQ(chain("a = b\rc = { }", 6), (Chain{{{0, 6}, {0, 7}}}));
  // Before "\r{" the cursor is outside the block, which starts at the brace.
  EXPECT_EQ(chain("a\r{ b }", 1), (Chain{{{0, 0}, {0, 1}}}));
  EXPECT_EQ(chain("a\r{ b }", 2), (Chain{{{0, 2}, {0, 7}}}));
  EXPECT_EQ(chain("x = {\r\ry }", 7), (Chain{{{0, 7}, {0, 8}}, {{0, 5}, {0, 9}}, {{0, 4}, {0, 10}}}));
  // Astral characters take two UTF-16 units before the carriage return.
  EXPECT_EQ(chain("\xF0\x9F\x98\x80\r{ b }", 5), (Chain{{{0, 5}, {0, 6}}, {{0, 4}, {0, 7}}, {{0, 3}, {0, 8}}}));
}

TEST(NavigationStructure, FoldingRanges) {
  const std::string text =
      "# one\n"          // 0
      "#region Title\n"  // 1
      "a = {\n"          // 2
      "  b = { }\n"      // 3
      "  # c\n"          // 4
      "  # d\n"          // 5
      "  \"{\"\n"        // 6
      "}\n"              // 7
      "#endregion\n"     // 8
      "#regionx\n"       // 9 a comment line
      "# e\n";           // 10
  EXPECT_EQ(brace_folding_ranges(text), (std::vector<FoldRange>{{2, 7, FoldKind::Region}}));
  EXPECT_EQ(comment_and_region_folding_ranges(text),
            (std::vector<FoldRange>{{4, 5, FoldKind::Comment}, {1, 8, FoldKind::Region}, {9, 10, FoldKind::Comment}}));
  std::string crlf;
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  EXPECT_EQ(comment_and_region_folding_ranges(crlf), comment_and_region_folding_ranges(text));
  EXPECT_EQ(brace_folding_ranges(crlf), brace_folding_ranges(text));
  EXPECT_TRUE(comment_and_region_folding_ranges("#endregion\n# x\n").empty());
  EXPECT_EQ(region_marker("#region"), RegionMarker::Start);
  EXPECT_EQ(region_marker("#endregion\tx"), RegionMarker::End);
  EXPECT_EQ(region_marker("#regions"), RegionMarker::None);
}

TEST(NavigationStructure, RulesReferenceInLine) {
  using K = RulesReferenceKind;
  struct Case {
    std::string_view line;
    std::uint32_t column;
    std::optional<RulesReference> expected;
  };
  const Case cases[] = {
      {"a = <country>", 4, RulesReference{K::Type, "country"}},
      {"a = <country>", 12, RulesReference{K::Type, "country"}},
      {"a = <!leader.general>", 6, RulesReference{K::Type, "leader"}},
      {"a = <> enum[x]", 4, std::nullopt},
      {"a = complex_enum[ideologies]", 4, RulesReference{K::Enum, "ideologies"}},
      {"a = complex_enum[ideologies]", 27, RulesReference{K::Enum, "ideologies"}},
      {"enum[] single_alias_right[x]", 2, std::nullopt},
      {"single_alias_right[x]", 3, RulesReference{K::SingleAlias, "x"}},
      {"my_enum[x]", 4, std::nullopt},
      {"enum [x]", 0, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(rules_reference_in_line(c.line, c.column), c.expected) << c.line;
}

TEST(NavigationStructure, FindNameInBlock) {
  const std::string_view text = "x = 1\nenum[kinds] = {\n  major x\n  minor\n}\nother = { x }\n";
  EXPECT_EQ(find_name_in_block(text, 1, 0, "x"), (CharPosition{2, 8}));
  EXPECT_EQ(find_name_in_block(text, 1, 0, "minor"), (CharPosition{3, 2}));
  EXPECT_EQ(find_name_in_block(text, 1, 0, "other"), std::nullopt);
  EXPECT_EQ(find_name_in_block("a", 0, 0, "a"), std::nullopt);
}

}  // namespace nav_structure_test
}  // namespace qelvok::analysis::navigation
