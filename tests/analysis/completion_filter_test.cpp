// The typed-text filter, the match order, the complete-or-filtered limit, the text edits and the
// candidate budget that every completion path shares.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/completion/filter.hpp"
#include "analysis/completion/items.hpp"
#include "analysis/completion/request.hpp"
#include "completion_fixture.hpp"

namespace qelvok::analysis::completion {
namespace {

CompletionItem item(std::string label, std::optional<std::string> sort_text = std::nullopt) {
  CompletionItem i;
  i.label = std::move(label);
  i.sort_text = std::move(sort_text);
  return i;
}

Items numbered(std::size_t n) {
  Items items;
  for (std::size_t i = 0; i < n; ++i) items.push_back(item("k" + std::to_string(i)));
  return items;
}

TEST(CompletionFilter, MatchesTypedIsACaseInsensitiveSubsequence) {
  struct Case {
    const char* label;
    const char* typed;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"Create_Character", "cc", true}, {"abc", "acb", false},   {"ab", "abc", false},
      {"anything", "", true},           {"Straße", "STRAßE", true}, {"Straße", "strasse", false},
      {"event_target:x", "evx", true},  {"ÉCOLE", "éc", true},
  };
  for (const Case& c : cases) EXPECT_EQ(filter::matches_typed(c.label, c.typed), c.matches) << c.label << " / " << c.typed;
}

TEST(CompletionFilter, MatchRankAndOrder) {
  EXPECT_EQ(filter::match_rank("Yes", "yes"), 0);
  EXPECT_EQ(filter::match_rank("yes_no", "YES"), 1);
  EXPECT_EQ(filter::match_rank("ayes", "yes"), 2);
  EXPECT_EQ(filter::match_rank("é", "e"), 2);
  EXPECT_EQ(filter::match_rank("x", ""), 1);

  // Rank first, whatever the sort texts; equal ranks by sort text (label when absent).
  Items items = {item("prev_root", "0_prev_root"), item("root", "9_root"), item("ro", "z_ro"), item("other")};
  EXPECT_EQ(test::labels(filter::retain_matching(items, "ro")), (std::vector<std::string>{"ro", "root", "prev_root"}));
  EXPECT_EQ(test::labels(filter::retain_matching(items, "")),
            (std::vector<std::string>{"prev_root", "root", "other", "ro"}));
}

TEST(CompletionFilter, LimitKeepsAWholeCleanListAndFiltersEverythingElse) {
  struct Case {
    const char* name;
    std::size_t items;
    std::uint64_t omitted;
    bool clean;
    bool current;
    bool incomplete;
    std::size_t kept;
    std::vector<std::pair<std::size_t, std::string>> at;  // expected labels by index
  };
  // Typed "k1" over k0, k1, ...: the exact label, then the labels it begins (by label), then the
  // other labels holding a '1' after the 'k' (by label).
  const std::vector<Case> cases = {
      {"750 items, clean and current: whole, in build order", 750, 0, true, true, false, 750,
       {{0, "k0"}, {1, "k1"}, {2, "k2"}, {749, "k749"}}},
      {"751 items", 751, 0, true, true, true, 228, {{0, "k1"}, {1, "k10"}, {2, "k100"}, {110, "k199"}, {111, "k201"}, {227, "k91"}}},
      {"an omitted candidate", 3, 1, true, true, true, 1, {{0, "k1"}}},
      {"a parse error", 12, 0, false, true, true, 3, {{0, "k1"}, {1, "k10"}, {2, "k11"}}},
      {"a stale tree", 3, 0, true, false, true, 1, {{0, "k1"}}},
  };
  for (const Case& c : cases) {
    CompletionBatch batch{numbered(c.items), c.omitted};
    const filter::Limited out = filter::limit_items(std::move(batch), "k1", c.clean, c.current, 750, 1000);
    EXPECT_EQ(out.incomplete, c.incomplete) << c.name;
    EXPECT_EQ(out.strategy, c.incomplete ? "filtered" : "complete") << c.name;
    ASSERT_EQ(out.items.size(), c.kept) << c.name;
    for (const auto& [index, label] : c.at) EXPECT_EQ(out.items[index].label, label) << c.name << " at " << index;
  }
  // The cap holds after filtering: the first 1000 in sort order.
  const filter::Limited capped = filter::limit_items(CompletionBatch{numbered(1500), 0}, "", true, true, 750, 1000);
  ASSERT_EQ(capped.items.size(), 1000u);
  EXPECT_EQ(test::labels(Items(capped.items.begin(), capped.items.begin() + 4)),
            (std::vector<std::string>{"k0", "k1", "k10", "k100"}));
  EXPECT_EQ(capped.items.back().label, "k548");
  EXPECT_TRUE(capped.incomplete);
}

TEST(CompletionFilter, TheReplacedWordRunsBackToABreak) {
  struct Case {
    const char* prefix;
    const char* typed;
    std::uint32_t start;       // UTF-16 units
    std::uint32_t link_start;  // where a label without a '.' starts replacing
  };
  // Labels are whole texts: the word holds '@', ':', '.', '/', '-' and stops at white space,
  // '=', '{', '}' and '"'. A label without a '.' completes the last link of a scope chain.
  const std::vector<Case> cases = {
      {"    @my", "@my", 4, 4},
      {"\ttitle:k_go", "title:k_go", 1, 1},
      {"gfx = sub/fl", "sub/fl", 6, 6},
      {"a={b-c", "b-c", 3, 3},
      {"x = \"root.ow", "root.ow", 5, 10},
      {"leader = root.", "root.", 9, 14},
      {"x = a.b.c", "a.b.c", 4, 8},
      {"}z", "z", 1, 1},
      {"k =", "", 3, 3},
      {"\xF0\x9F\x98\x80 ab", "ab", 3, 3},  // an astral character counts two units
      {"\xF0\x9F\x98\x80.ab", "\xF0\x9F\x98\x80.ab", 0, 3},
      {"plain", "plain", 0, 0},
  };
  for (const Case& c : cases) {
    // The "_tail" after the cursor is the rest of the word: it is replaced too.
    const std::string text = std::string(c.prefix) + "_tail\nnext";
    const std::uint32_t column = static_cast<std::uint32_t>(std::string_view(c.prefix).size()) -
                                 (std::string_view(c.prefix).starts_with("\xF0") ? 2u : 0u);
    const request::WordAtCursor word = request::word_at_cursor(text, 0, column, "utf-16");
    EXPECT_EQ(word.typed, c.typed) << c.prefix;
    EXPECT_EQ(word.range, (EditRange{0, c.start, 0, column + 5})) << c.prefix;
    EXPECT_EQ(word.range_for("owner"), (EditRange{0, c.link_start, 0, column + 5})) << c.prefix;
    EXPECT_EQ(word.range_for("my.key"), word.range) << c.prefix;
    EXPECT_FALSE(word.operator_follows) << c.prefix;
  }
}

// The word runs on past the cursor to its end (white space, '#', '{', '}', '"' or an operator),
// so a key corrected in place is replaced whole; a label without a '.' replaces the link under
// the cursor. Whether an operator follows the word on its line decides the key items' text.
TEST(CompletionFilter, TheReplacedWordRunsOnToItsEnd) {
  struct Case {
    const char* line;  // '|' marks the cursor
    const char* word;  // the text the range covers
    const char* link;  // the text a label without a '.' replaces
    bool operator_follows;
  };
  const std::vector<Case> cases = {
      {"    add_gol| = 1", "add_gol", "add_gol", true},
      {"    add_g|xld = 1", "add_gxld", "add_gxld", true},
      {"    add_g|xld=1", "add_gxld", "add_gxld", true},
      {"    add_g|xld >= 1", "add_gxld", "add_gxld", true},
      {"    add_g|xld != 1", "add_gxld", "add_gxld", true},
      {"    add_g|xld ?= 1", "add_gxld", "add_gxld", true},
      {"    add_g|xld\t< 1", "add_gxld", "add_gxld", true},
      {"    add_gol|", "add_gol", "add_gol", false},
      {"    add_g|xld", "add_gxld", "add_gxld", false},
      {"    add_g|xld 1", "add_gxld", "add_gxld", false},
      {"    add_g|xld # = 1", "add_gxld", "add_gxld", false},
      {"x = { add_g|xld }", "add_gxld", "add_gxld", false},
      {"x = { add_g|xld}", "add_gxld", "add_gxld", false},
      {"x = \"ro|ot\"", "root", "root", false},
      {"leader = root.o|wner.capital", "root.owner.capital", "owner", false},
      {"leader = ro|ot.owner", "root.owner", "root", false},
      {"    | = 1", "", "", true},
      {"    |add_gold = 1", "add_gold", "add_gold", true},
      // A conditional parameter block's markers written against the word are no part of it.
      {"    [[flag]has_co|untry_flag = x", "has_country_flag", "has_country_flag", true},
      {"    [[!flag]|has = x", "has", "has", true},
      {"    [[a][[b]add_g|", "add_g", "add_g", false},
      {"    [[p]add_g|old = 1]", "add_gold", "add_gold", true},
      {"    x = { [[p]add_g|old]", "add_gold", "add_gold", false},
      {"    [[p]root.ow|ner", "root.owner", "owner", false},
      {"    x = a[b|]", "a[b]", "a[b]", false},
      {"    [[fl|ag]x", "[[flag]x", "[[flag]x", false},
  };
  for (const Case& c : cases) {
    std::string line = c.line;
    const std::size_t bar = line.find('|');
    line.erase(bar, 1);
    const std::string text = "a = {\n" + line + "\n}\n";
    const request::WordAtCursor word = request::word_at_cursor(text, 1, static_cast<std::uint32_t>(bar), "utf-16");
    const auto covered = [&line](const EditRange& r) {
      return line.substr(r.start_character, r.end_character - r.start_character);
    };
    EXPECT_EQ(word.range.start_line, 1u) << c.line;
    EXPECT_EQ(word.range.end_line, 1u) << c.line;
    EXPECT_EQ(covered(word.range), c.word) << c.line;
    EXPECT_EQ(covered(word.range_for("owner")), c.link) << c.line;
    EXPECT_EQ(word.operator_follows, c.operator_follows) << c.line;
  }
}

// Where an operator follows the word, a key item writes its key alone: the " = " and the value
// or block its text adds are left out (its snippet escapes kept); other items are unchanged.
TEST(CompletionFilter, AKeyFollowedByAnOperatorIsWrittenAlone) {
  const auto with_text = [](std::string label, std::string text, bool snippet) {
    CompletionItem out = item(std::move(label));
    out.insert_text = std::move(text);
    out.snippet = snippet;
    return out;
  };
  const Items offered = {
      with_text("add_gold", "add_gold = ${1}$0", true),
      with_text("trigger", "trigger = {\n\t$0\n}", true),
      with_text("elite_$TAG$_guard", "elite_\\$TAG\\$_guard = ${1}", true),
      with_text("name", "name = ", false),
      with_text("quoted mode", "\"quoted mode\"", false),
      item("yes"),
      with_text("add_gold_x", "add_gold = ${1}", true),  // a text that is not its own key's
  };
  struct Case {
    const char* line;
    std::vector<std::string> texts;
  };
  const std::vector<Case> cases = {
      {"    add_g|ol = 1",
       {"add_gold", "trigger", "elite_\\$TAG\\$_guard", "name", "\"quoted mode\"", "yes", "add_gold = ${1}"}},
      {"    add_g|ol",
       {"add_gold = ${1}$0", "trigger = {\n\t$0\n}", "elite_\\$TAG\\$_guard = ${1}", "name = ", "\"quoted mode\"", "yes",
        "add_gold = ${1}"}},
  };
  for (const Case& c : cases) {
    std::string line = c.line;
    const std::size_t bar = line.find('|');
    line.erase(bar, 1);
    Items items = offered;
    request::apply_edit_range(items, request::word_at_cursor(line, 0, static_cast<std::uint32_t>(bar), "utf-16"));
    std::vector<std::string> texts;
    for (const CompletionItem& i : items) {
      EXPECT_EQ(i.text_edit->range, (EditRange{0, 4, 0, 11})) << c.line << " " << i.label;
      texts.push_back(i.text_edit->new_text);
    }
    EXPECT_EQ(texts, c.texts) << c.line;
  }
}

TEST(CompletionFilter, AScopeChainKeepsItsPrefix) {
  // "leader = root.ow": a label without a '.' replaces and meets only "ow"; a dotted label the
  // whole word.
  const request::WordAtCursor word = request::word_at_cursor("leader = root.ow\n", 0, 16, "utf-16");
  EXPECT_EQ(filter::typed_for_label("owner", word.typed), "ow");
  EXPECT_EQ(filter::typed_for_label("root.owner", word.typed), "root.ow");
  Items items = {item("owner"), item("root.owner"), item("capital"), item("my.other")};
  items = filter::retain_matching(std::move(items), word.typed, filter::Chains::ScopeChains);
  EXPECT_EQ(test::labels(items), (std::vector<std::string>{"owner", "root.owner"}));
  EXPECT_TRUE(filter::retain_matching({item("owner")}, word.typed).empty());  // read whole elsewhere
  request::apply_edit_range(items, word);
  EXPECT_EQ(items[0].text_edit, (TextEdit{EditRange{0, 14, 0, 16}, "owner"}));
  EXPECT_EQ(items[1].text_edit, (TextEdit{EditRange{0, 9, 0, 16}, "root.owner"}));

  // The budget of the builders and the fallback filter read the word the same way.
  CompletionBudget budget{word.typed};
  EXPECT_TRUE(budget.accept("owner"));
  EXPECT_TRUE(budget.accept_parts({"own", "er"}));
  EXPECT_FALSE(budget.accept_parts({"r", "oot", ".x"}));
  EXPECT_EQ(budget.omitted, 1u);
  EXPECT_EQ(test::labels(request::filter_fallback_items({item("owner"), item("other")}, word.typed)),
            std::vector<std::string>{"owner"});
}

TEST(CompletionFilter, EditRangeTakesTheInsertText) {
  Items items(2);
  items[0].label = "key";
  items[0].insert_text = "key = $0";
  items[0].snippet = true;
  items[1].label = "plain";
  items[1].filter_text = "kept";
  const EditRange range{3, 4, 3, 6};
  request::apply_edit_range(items, range);
  ASSERT_TRUE(items[0].text_edit);
  EXPECT_EQ(*items[0].text_edit, (TextEdit{range, "key = $0"}));
  EXPECT_FALSE(items[0].insert_text);
  EXPECT_EQ(items[0].filter_text, "key");
  EXPECT_TRUE(items[0].snippet);
  EXPECT_EQ(items[1].text_edit->new_text, "plain");
  EXPECT_EQ(items[1].filter_text, "kept");
}

TEST(CompletionBudgetGate, CountsWhatItRefuses) {
  CompletionBudget empty{""};
  empty.remaining = 2;
  EXPECT_TRUE(empty.accept("a"));
  EXPECT_TRUE(empty.accept_parts({"b", "c"}));
  EXPECT_FALSE(empty.accept("d"));
  EXPECT_FALSE(empty.accept_parts({"e"}));
  EXPECT_EQ(empty.omitted, 2u);

  CompletionBudget typed{"evx"};
  EXPECT_TRUE(typed.accept_parts({"event_target:", "x"}));
  CompletionBudget reversed{"xe"};
  EXPECT_FALSE(reversed.accept_parts({"event_target:", "x"}));
  EXPECT_EQ(reversed.omitted, 1u);
  CompletionBudget unicode{"STRAßE"};
  EXPECT_TRUE(unicode.accept_parts({"Stra", "ße"}));
  EXPECT_TRUE(unicode.accept("Straße"));
}

TEST(CompletionItems, FirstItemOfALabelWins) {
  LabelSet seen;
  Items items;
  builders::push_item_once(seen, "yes", kind::kKeyword, "bool", std::nullopt, std::nullopt, items);
  builders::push_item_once(seen, "yes", kind::kValue, "literal", "enum:x", "yes", items);
  builders::push_item_once(seen, "Yes", kind::kStruct, std::nullopt, std::nullopt, std::nullopt, items);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].detail, "bool");
  EXPECT_EQ(items[0].sort_text, "3_yes");
  EXPECT_FALSE(items[0].data);
  EXPECT_EQ(items[1].sort_text, "9_Yes");  // a kind without a class of its own
}

}  // namespace
}  // namespace qelvok::analysis::completion
