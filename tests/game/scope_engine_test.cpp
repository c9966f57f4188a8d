/*
 * Drives a script's scope stack through keywords, dotted link paths and scope replacements, and
 * checks where it ends up. Apart from the standalone case, stacks come from stack_of, which pairs
 * the entries with a root, a from chain and one small registry. The engine calls change the stack
 * in place and may also return an outcome, so the tables compare both: a right result can still
 * leave wrong entries behind. The ids 100 to 103 in the tables come from the order of declaration
 * in registry().
 */
#include "game/scope_engine/engine.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

namespace se = qelvok::game::scope_engine;
namespace res = qelvok::game::scope_resolution;
using qelvok::game::ScopeId;
using qelvok::game::ScopeRegistry;
using qelvok::game::ScopeResolution;
using qelvok::game::ScopeStack;

using Ids = std::vector<ScopeId>;

// Copies the stack bottom first, so the last id in an expected list is the current scope.
Ids ids(const ScopeStack& s) { return Ids(s.stack.begin(), s.stack.end()); }

// Country 100, Planet 101 (a subscope of Region), Region 102, Pop 103.
std::shared_ptr<const ScopeRegistry> registry() {
  using qelvok::rules::LinkDef;
  using qelvok::rules::ScopeDef;
  // Ids follow this order, starting at 100. A scope inserted anywhere but at the end shifts the
  // literal ids used by the tables below.
  const std::vector<ScopeDef> scopes{
      {"Country", {"country"}, {}},
      {"Planet", {"planet"}, {"Region"}},
      {"Region", {"region"}, {}},
      {"Pop", {"pop"}, {}},
  };
  // The links are filled in by index, so the count here has to cover the highest index used.
  std::vector<LinkDef> links(3);
  links[0].name = "owner";
  links[0].input_scopes = {"planet"};
  links[0].output_scope = "country";
  links[1].name = "capital";
  links[1].input_scopes = {"country", "region"};
  links[1].output_scope = "planet";
  links[2].name = "has_flag_link";  // no output scope
  return std::make_shared<const ScopeRegistry>(
      qelvok::game::scope_registry::build(scopes, links));
}

// The entries run from bottom to top, and froms[0] is what `from` reaches, froms[1] what
// `fromfrom` reaches. The root is held apart and need not be among the entries, which lets a test
// tell it from the bottom of the stack.
ScopeStack stack_of(Ids entries, ScopeId root, Ids froms = {}) {
  ScopeStack s;
  s.stack.assign(entries.begin(), entries.end());
  s.from_chain.assign(froms.begin(), froms.end());
  s.root = root;
  s.registry = registry();
  return s;
}

// Wraps an id as the Scope outcome, so that comparisons cover the kind of outcome as well as the
// id.
ScopeResolution scope(ScopeId id) { return res::Scope{id}; }

// `this`, `root` and `from` push, while `prev` pops one entry per repetition but leaves the bottom
// one: {6, 7, 8} with three prevs ends at {6}, not empty. A from beyond the chain pushes 0. The
// root_from words push two entries, the root and then the from.
TEST(ApplyKeyword, KeywordTable) {
  // word, stack before, root, from chain, expected stack after, expected scope
  const struct {
    const char* word;
    Ids before;
    Ids froms;
    Ids after;
    ScopeId result;
  } cases[] = {
      {"this", {7, 8}, {}, {7, 8, 8}, 8},
      {"self", {7}, {}, {7, 7}, 7},
      {"root", {7, 8}, {}, {7, 8, 5}, 5},
      {"prev", {7}, {}, {7}, 7},
      {"prevprev", {7}, {}, {7}, 7},
      {"prev_prev_prev_prev", {7}, {}, {7}, 7},
      {"prev", {6, 7, 8}, {}, {6, 7}, 7},
      {"prevprevprev", {6, 7, 8}, {}, {6}, 6},
      {"prev_prev", {6, 7, 8, 9}, {}, {6, 7}, 7},
      {"prevprevprevprev", {1, 2, 3, 4, 5, 6}, {}, {1, 2}, 2},
      {"prev_prev_prev", {1, 2, 3, 4}, {}, {1}, 1},
      {"from", {7}, {}, {7, 0}, 0},
      {"from", {7}, {11, 12}, {7, 11}, 11},
      {"fromfrom", {7}, {11, 12}, {7, 12}, 12},
      {"fromfromfrom", {7}, {11, 12}, {7, 0}, 0},
      {"fromfromfromfrom", {7}, {11, 12, 13, 14}, {7, 14}, 14},
      {"root_from", {7}, {11, 12}, {7, 5, 11}, 11},
      {"root_fromfrom", {7}, {11, 12}, {7, 5, 12}, 12},
      {"root_fromfromfrom", {7}, {11, 12, 13}, {7, 5, 13}, 13},
      {"root_fromfromfromfrom", {7}, {}, {7, 5, 0}, 0},
  };
  for (const auto& c : cases) {
    // The root is 5 in all rows and does not occur in their stacks, so a 5 in an expected stack
    // can come from nowhere but the root.
    ScopeStack s = stack_of(c.before, 5, c.froms);
    const auto result = se::apply_keyword(s, c.word);
    // Guards the dereference below; an empty result means that the word was not taken as a
    // keyword.
    ASSERT_TRUE(result) << c.word;
    EXPECT_EQ(*result, scope(c.result)) << c.word;
    EXPECT_EQ(ids(s), c.after) << c.word;
  }
}

TEST(ApplyKeyword, TransparentWordsAndNonKeywords) {
  // These words are accepted as keywords but push nothing: the answer is the current top, 8, and
  // the stack keeps its length.
  for (const char* word : {"or", "if", "and", "not", "nor", "nand", "else", "limit", "else_if",
                           "trigger_if", "trigger_else", "trigger_else_if", "hidden_effect",
                           "hidden_trigger"}) {
    ScopeStack s = stack_of({7, 8}, 5);
    EXPECT_EQ(se::apply_keyword(s, word), scope(8)) << word;
    EXPECT_EQ(ids(s), (Ids{7, 8})) << word;
  }
  // Matching here is exact in case and spelling, and a refused word leaves the stack untouched.
  // `ROOT` fails at this level although resolve_path accepts it below, and `prev_prevprev` fails
  // because it mixes the two spellings.
  for (const char* word : {"", "ROOT", "Prev", "owner", "thisx", "prev_prevprev", "from_from"}) {
    ScopeStack s = stack_of({7, 8}, 5);
    EXPECT_FALSE(se::apply_keyword(s, word)) << word;
    EXPECT_EQ(ids(s), (Ids{7, 8})) << word;
  }
}

// The first call turns {7} into {7, 5, 12}, so popping 12 uncovers the root. Had only 12 been
// pushed, `prev` would answer 7.
TEST(ApplyKeyword, RootFromThenPrevReturnsToRoot) {
  ScopeStack s = stack_of({7}, 5, {11, 12});
  EXPECT_EQ(se::apply_keyword(s, "root_fromfrom"), scope(12));
  EXPECT_EQ(se::apply_keyword(s, "prev"), scope(5));
}

// With nothing to pop, `prev` answers the root without pushing it. The single 5 at the end comes
// from `this`, which pushes the root in place of the absent top.
TEST(ApplyKeyword, EmptyStackUsesRoot) {
  ScopeStack s = stack_of({}, 5);
  EXPECT_EQ(se::apply_keyword(s, "prev"), scope(5));
  EXPECT_EQ(se::apply_keyword(s, "this"), scope(5));
  EXPECT_EQ(ids(s), (Ids{5}));
}

TEST(ResolvePath, Table) {
  const struct {
    const char* path;
    Ids before;
    // WrongScope carries the segment as spelled in the path, the ids the link accepts and the id
    // it was used on. Nothing is pushed in that case.
    ScopeResolution result;
    Ids after;
  } cases[] = {
      {"ROOT", {101}, scope(5), {101, 5}},
      {"owner", {101}, scope(100), {101, 100}},
      {"Owner.Capital", {101}, scope(101), {101, 100, 101}},
      {"owner.capital.owner", {101}, scope(100), {101, 100, 101, 100}},
      // A later segment that is nothing ends the path; what earlier segments pushed stays.
      {"owner.nonsense", {101}, res::NotFound{}, {101, 100}},
      {"owner.nonsense.capital", {101}, res::NotFound{}, {101, 100}},
      {"@x", {101}, res::Any{}, {101, 0}},
      {"owner.@value.capital", {101}, res::Any{}, {101, 100, 0}},
      {"owner.", {101}, res::NotFound{}, {101, 100}},
      {"owner..capital", {101}, res::NotFound{}, {101, 100}},
      {"", {101}, res::NotFound{}, {101}},
      {"has_flag_link", {101}, res::NoScopeChange{}, {101}},
      // capital takes country or region; a planet is a subscope of region.
      {"capital", {101}, scope(101), {101, 101}},
      {"Capital", {103}, res::WrongScope{"Capital", {100, 102}, 103}, {103}},
      {"capital", {0}, scope(101), {0, 101}},
      {"every_pop", {101}, scope(103), {101, 103}},
      {"prev.owner", {101, 101}, scope(100), {101, 100}},
  };
  for (const auto& c : cases) {
    ScopeStack s = stack_of(c.before, 5);
    EXPECT_EQ(se::resolve_path(s, c.path), c.result) << c.path;
    EXPECT_EQ(ids(s), c.after) << c.path;
  }
}

TEST(ResolvePath, StandaloneStackKnowsOnlyKeywordsAndAtValues) {
  ScopeStack s = se::standalone_stack(100);
  EXPECT_EQ(ids(s), (Ids{100}));
  EXPECT_EQ(s.root, 100u);
  EXPECT_TRUE(s.from_chain.empty());
  // The registry is present even here, yet it knows no `owner` link, so the lookup below ends as
  // NotFound.
  ASSERT_TRUE(s.registry);
  EXPECT_EQ(se::resolve_path(s, "owner"), ScopeResolution(res::NotFound{}));
  EXPECT_EQ(se::resolve_path(s, "this"), scope(100));
  EXPECT_EQ(se::resolve_path(s, "@x"), ScopeResolution(res::Any{}));
}

TEST(ReplaceScopes, PrevsThisRootAndFroms) {
  {
    ScopeStack s = stack_of({1, 2, 3}, 5);
    // The last list holds the prevs, nearest first: `country` replaces the entry just below the
    // top and `planet` the one under it. Without a this text the top, 3, stays.
    se::apply_replace_scopes(s, std::nullopt, std::nullopt, {}, std::vector<std::string>{"country", "planet"});
    EXPECT_EQ(ids(s), (Ids{101, 100, 3}));
    EXPECT_EQ(se::apply_keyword(s, "prev"), scope(100));
    EXPECT_EQ(se::apply_keyword(s, "prev"), scope(101));
  }
  {
    ScopeStack s = stack_of({1, 2, 3}, 5);
    // The arguments are root, this, froms and prevs. A from text that resolves to nothing becomes
    // 0 instead of being left out, so 42 keeps its place as the third from.
    se::apply_replace_scopes(s, std::string("Pop"), std::string("region"),
                             std::vector<std::string>{"planet", "nothing", " 42 "},
                             std::vector<std::string>{"country", "planet"});
    EXPECT_EQ(ids(s), (Ids{101, 100, 102}));
    EXPECT_EQ(s.root, 103u);
    EXPECT_EQ(Ids(s.from_chain.begin(), s.from_chain.end()), (Ids{101, 0, 42}));
  }
}

// Accepted are decimal digits with an optional plus sign and outer blanks, up to the largest
// 32-bit value. 4294967296 is one more and is refused, not wrapped round to 0.
TEST(ReplaceScopes, NumericTexts) {
  const struct {
    const char* text;
    ScopeId root;
  } cases[] = {
      {"105", 105}, {"+7", 7}, {" 9 ", 9}, {"4294967295", 4294967295u},
      // Left alone: the root stays 5.
      {"-5", 5}, {"", 5}, {"+", 5}, {"4294967296", 5}, {"1e3", 5}, {"12a", 5},
  };
  for (const auto& c : cases) {
    ScopeStack s = stack_of({1}, 5);
    qelvok::rules::ReplaceScopes replace;
    replace.root = c.text;
    se::apply_replace_scopes(s, replace);
    EXPECT_EQ(s.root, c.root) << c.text;
  }
  // A this text on an empty stack does nothing.
  ScopeStack empty = stack_of({}, 5);
  se::apply_replace_scopes(empty, std::nullopt, std::string("country"), {}, {});
  EXPECT_TRUE(empty.stack.empty());
}

TEST(Snapshot, RestoreUndoesEveryChange) {
  ScopeStack s = stack_of({101}, 5, {11});
  const auto saved = se::snapshot(s);
  // The path changes the entries to {101, 100, 101}, and the replacement below sets the root to
  // 100 and the from chain to {103}. All three parts therefore differ from the snapshot before the
  // restore.
  se::resolve_path(s, "owner.capital");
  se::apply_replace_scopes(s, std::string("country"), std::nullopt, std::vector<std::string>{"pop"}, {});
  se::restore(s, saved);
  EXPECT_EQ(ids(s), (Ids{101}));
  EXPECT_EQ(s.root, 5u);
  EXPECT_EQ(Ids(s.from_chain.begin(), s.from_chain.end()), (Ids{11}));
}

}  // namespace
