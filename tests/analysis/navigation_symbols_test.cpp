// Symbols: the tree outline of a script, the workspace-symbol name match and the bounded
// candidate heap.
#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "../validation/golden_runner.hpp"
#include "analysis/graph/symbol_heap.hpp"
#include "analysis/navigation/document_symbols.hpp"
#include "analysis/navigation/symbol_match.hpp"
#include "parser/parser.hpp"

namespace qelvok::analysis::navigation {
namespace nav_symbols_test {

Outline outline(std::string_view text) {
  const auto& table = validation::testing::runner_strings();
  const auto tree = parser::parse_string(text, table);
  return block_outline(tree.children, tree, table);
}

// The names of the children of the symbol at `parent` (the top level for the list's size).
std::vector<std::string_view> child_names(const Outline& outline, std::size_t parent) {
  std::vector<std::string_view> out;
  for_each_child(outline.symbols, parent, [&](std::size_t i) { out.push_back(outline.symbols[i].name); });
  return out;
}

TEST(NavigationSymbols, BlockNamesAndDetails) {
  const auto result = outline(
      "country_event = {\n  id = my_events.1\n  option = { name = \"\" tag = ABC }\n}\n"
      "b = { ID = \"Foo\" }\nc = { id = 123 }\nd = { name = d }\ne = 1\nf = { }\n"
      "g = { tag = T name = N Id = \"\" id = I }\n");
  const auto& symbols = result.symbols;
  ASSERT_EQ(symbols.size(), 7u);
  EXPECT_EQ(symbols[0].name, "my_events.1");
  EXPECT_EQ(symbols[0].detail, "country_event");
  EXPECT_EQ(symbols[0].range, (CharRange{{0, 0}, {3, 1}}));
  EXPECT_EQ(symbols[0].selection, (CharRange{{0, 0}, {0, 13}}));
  EXPECT_EQ(symbols[0].descendants, 1u);
  EXPECT_EQ(symbols[1].name, "ABC");  // the empty quoted name is passed over
  EXPECT_EQ(symbols[2].name, "Foo");
  EXPECT_EQ(symbols[3].name, "c");  // a number gives no name
  EXPECT_FALSE(symbols[3].has_detail());
  EXPECT_FALSE(symbols[4].has_detail());  // name equals the key
  EXPECT_EQ(symbols[5].name, "f");
  EXPECT_EQ(symbols[5].descendants, 0u);
  EXPECT_EQ(symbols[6].name, "I");  // "id" wins over earlier "tag" and "name"; the empty one is passed over
  EXPECT_EQ(child_names(result, symbols.size()),
            (std::vector<std::string_view>{"my_events.1", "Foo", "c", "d", "f", "I"}));
}

// A carriage return inside a quoted key takes no column, as everywhere else: the key's selection
// ends at its closing quote and stays inside the symbol's range.
TEST(NavigationSymbols, QuotedKeyHoldingCarriageReturnsEndsAtItsQuote) {
  const auto& table = validation::testing::runner_strings();
  struct Case {
    std::string_view text;
    std::uint32_t key_end;
  } cases[] = {
      {"\"a\r\rb\" = { }\n", 4},   // "ab" and its quotes
      {"\"a\\\"b\" = { }\n", 6},  // an escaped quote keeps its backslash's column
      {"\"a\r\\\"b\r\" = { }\n", 6},
      {"plain = { }\n", 5},
  };
  for (const auto& c : cases) {
    const auto tree = parser::parse_string(c.text, table);
    const auto result = block_outline(tree.children, tree, table);
    ASSERT_EQ(result.symbols.size(), 1u) << c.text;
    EXPECT_EQ(result.symbols[0].selection, (CharRange{{0, 0}, {0, c.key_end}})) << c.text;
    EXPECT_FALSE(result.symbols[0].range.end < result.symbols[0].selection.end) << c.text;
  }
}

TEST(NavigationSymbols, NestedOutlineKeepsSourceOrder) {
  const auto result = outline("a = { b = { c = { } } d = { } } e = { f = { } }\n");
  const auto& symbols = result.symbols;
  ASSERT_EQ(symbols.size(), 6u);
  EXPECT_EQ(child_names(result, symbols.size()), (std::vector<std::string_view>{"a", "e"}));
  EXPECT_EQ(child_names(result, 0), (std::vector<std::string_view>{"b", "d"}));
  EXPECT_EQ(child_names(result, 1), (std::vector<std::string_view>{"c"}));
  EXPECT_EQ(child_names(result, 4), (std::vector<std::string_view>{"f"}));
  EXPECT_EQ(symbols[0].descendants, 3u);
  EXPECT_EQ(symbols[0].range, (CharRange{{0, 0}, {0, 31}}));
}

TEST(NavigationSymbols, QuotedKeySelectionIsTheKeyAsWritten) {
  const auto result = outline("\"a\\\"b\" = { x = y }\n\"\\\\\" = { }\n");
  const auto& symbols = result.symbols;
  ASSERT_EQ(symbols.size(), 2u);
  EXPECT_EQ(symbols[0].selection, (CharRange{{0, 0}, {0, 6}}));
  EXPECT_EQ(symbols[1].selection, (CharRange{{1, 0}, {1, 4}}));
}

TEST(NavigationSymbols, MatchClasses) {
  EXPECT_EQ(match_symbol_name("FOO", "foo"), 0);
  EXPECT_EQ(match_symbol_name("foobar", "foo"), 1);
  EXPECT_EQ(match_symbol_name("my_foo", "foo"), 2);
  EXPECT_EQ(match_symbol_name("bar", "foo"), std::nullopt);
  EXPECT_EQ(match_symbol_name("anything", ""), 2);
  EXPECT_EQ(match_symbol_name("\xC3\x84pfel", "\xC3\xA4" "p"), 1);  // Ä matches ä
  EXPECT_EQ(match_symbol_name("apfel", "\xC3\xA4"), std::nullopt);
}

graph::SymbolCandidate candidate(std::uint8_t cls, std::string name, std::uint32_t second = 0) {
  graph::SymbolCandidate c;
  c.match_class = cls;
  c.name = std::move(name);
  c.second_key = second;
  return c;
}

TEST(NavigationSymbols, HeapKeepsTheBest) {
  // 501 distinct classes pushed in a shuffled order leave classes 0 to 499.
  std::vector<std::uint32_t> order(501);
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  graph::CandidateHeap heap(500);
  for (const auto i : order) {
    auto c = candidate(0, "n", 0);
    c.first_key = i;
    graph::push_top_candidate(heap, std::move(c));
  }
  const auto kept = heap.take_sorted();
  ASSERT_EQ(kept.size(), 500u);
  for (std::uint32_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i].first_key, i);

  graph::CandidateHeap small(2);
  graph::push_top_candidate(small, candidate(1, "b", 1));
  graph::push_top_candidate(small, candidate(1, "b", 2));
  graph::push_top_candidate(small, candidate(1, "ba"));
  graph::push_top_candidate(small, candidate(0, "z"));
  const auto best = small.take_sorted();
  ASSERT_EQ(best.size(), 2u);
  EXPECT_EQ(best[0].name, "z");
  EXPECT_EQ(best[1].second_key, 1u);  // "b" (a prefix) before "ba"; the larger second key went
}

}  // namespace nav_symbols_test
}  // namespace qelvok::analysis::navigation
