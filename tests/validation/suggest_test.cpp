#include "validation/rule_core/suggest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace suggest = qelvok::validation::rule_core::suggest;

std::optional<std::uint64_t> distance(std::string_view a, std::string_view b) {
  std::vector<char32_t> fa, fb;
  std::vector<std::uint64_t> r1, r2;
  suggest::fold_code_points(a, fa);
  suggest::fold_code_points(b, fb);
  return suggest::bounded_edit_distance(fa, fb, r1, r2);
}

TEST(Suggest, BoundedDistance) {
  const struct {
    const char* a;
    const char* b;
    std::optional<std::uint64_t> d;
  } cases[] = {
      {"cost", "COST", 0},
      {"cost", "cast", 1},
      {"cost", "costly", 2},     // lengths differ by 2, shorter text shared whole
      {"cost", "costlyy", std::nullopt},  // by 3
      {"abcdef", "uvwxyz", std::nullopt},
      {"", "ab", 2},
      {"abc", "", std::nullopt},
      {"\xc3\x89t\xc3\xa9", "\xc3\xa9t\xc3\xa9", 1},  // non-ASCII capitals are not folded
      {"kitten", "sitting", std::nullopt},  // 3
      {"flaw", "lawn", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(distance(c.a, c.b), c.d) << c.a << " / " << c.b;
}

TEST(Suggest, BestMatch) {
  using V = std::vector<std::string>;
  const struct {
    const char* word;
    V candidates;
    std::optional<std::string> expected;
  } cases[] = {
      {"ab", {"AB", "ab"}, std::nullopt},              // candidates of 2 code points never match
      {"abcde", {"abcdefgh"}, std::nullopt},           // 5 against 8 code points
      {"Potency", {"potency", "potent"}, "potency"},   // case only: distance 0 wins
      {"cots", {"Cost", "cost"}, "Cost"},              // equal distance, same name up to case: the first
      {"cots", {"cost", "cots_x", "coat"}, std::nullopt},  // two different names at the same distance
      {"cots", {"cast", "coat", "cots"}, "cots"},      // a later, strictly closer candidate
      {"modifer", {"modifier", "modifiers"}, "modifier"},
      {"", {"abc"}, std::nullopt},
      {"xyz", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto match = suggest::best_match(c.word, c.candidates);
    EXPECT_EQ(match ? std::optional<std::string>(std::string(*match)) : std::nullopt, c.expected) << c.word;
  }
}

TEST(Suggest, ReturnsTheCandidateUnchangedAndTitles) {
  const std::vector<std::string_view> candidates{"has_Trait"};
  const auto match = suggest::best_match("has_trai", candidates);
  ASSERT_TRUE(match);
  EXPECT_EQ(match->data(), candidates[0].data());
  EXPECT_EQ(suggest::suggestion_title("has_Trait"), "Did you mean 'has_Trait'?");
}

}  // namespace
