// Rules at a position: the cursor positions completion, hover and navigation ask about. Each
// script marks the cursor with "$0".
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "game/scope_registry.hpp"
#include "golden_runner.hpp"
#include "parser/parser.hpp"
#include "validation/common.hpp"
#include "validation/rule_core/rule_matching.hpp"
#include "validation/rules_at_pos.hpp"
#include "validation/scope_changes.hpp"

namespace qelvok::validation {
namespace {

using testing::GoldenCase;

// Turns short scripts with a marked cursor into rule lookups and checks four parts of the answer:
// the rules of the enclosing block, the rules of the entry under the cursor, the key context and
// the current scope. cursor_in splits a script into plain text and a position, query parses that
// text and asks rules_at_pos, and keys_of and scope_name reduce the result to strings that are
// easy to compare. Later tests skip query where they must hold on to a resolved file, ask the
// matching functions directly, or sweep corpus files line by line.
constexpr const char* kPositionRules = "tests/fixtures/validation/positions/rules";

struct Cursor {
  std::string text;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

// The text without its "$0" marker and the marker's line (1-based) and column (characters).
Cursor cursor_in(std::string_view annotated) {
  // The first marker is the one used, so a script should carry exactly one; a second would stay in
  // the parsed text.
  const std::size_t at = annotated.find("$0");
  EXPECT_NE(at, std::string_view::npos) << annotated;
  Cursor cursor;
  // The 2 skips the marker itself. Text before it does not move, so a position measured there also
  // holds in the cleaned text.
  cursor.text = std::string(annotated.substr(0, at)) + std::string(annotated.substr(at + 2));
  const std::string_view before = annotated.substr(0, at);
  // With no newline before the marker the count is 0 and the line is 1.
  cursor.line = 1 + static_cast<std::uint32_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t line_start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
  for (std::size_t i = line_start; i < before.size(); ++i)
    if ((static_cast<unsigned char>(before[i]) & 0xC0) != 0x80) ++cursor.column;
  return cursor;
}

// Settings for one lookup. The defaults place the script among the building files, so a test
// overrides just what it is about.
struct Query {
  std::string path = "common/buildings/b.txt";
  std::string game = "stellaris";
  // True asks for the full merge, which takes in the rules of subtypes the entity does not match;
  // SubtypeRulesAreFlattened shows the difference.
  bool reuse = false;
};

// Builds fresh inputs and a fresh parse per call, so no lookup can lean on state left by an
// earlier one. The path picks the rule type that applies, while the parsed content comes from the
// script.
std::optional<RulesAtPos> query(std::string_view annotated, const Query& q = {}) {
  const Cursor cursor = cursor_in(annotated);
  GoldenCase c;
  c.rules_dir = kPositionRules;
  c.path = q.path;
  c.game = q.game;
  const ValidationInputs inputs = testing::inputs_for(c);
  const parser::ParsedFile file = parser::parse_string(cursor.text, testing::runner_strings());
  return rules_at_pos(file, q.path, inputs, cursor.line, cursor.column, q.reuse);
}

// The left-hand names of the literal rules of a list, in order ("<other>" for the rest).
std::vector<std::string> keys_of(const rules::RuleEntry* begin, const rules::RuleEntry* end) {
  std::vector<std::string> out;
  for (const rules::RuleEntry* e = begin; e != end; ++e) {
    // The left field is null for rules that have no left-hand side, such as bare values, so the
    // checks below test it before looking inside.
    const rules::Field* left = rule_core::matching::left_field(e->rule);
    // An alias rule stands for a whole category of keys and not for one name, so it is listed by
    // category, as in "alias:trigger".
    const auto* specific = left != nullptr ? std::get_if<rules::SpecificField>(left) : nullptr;
    if (specific != nullptr) {
      out.push_back(specific->text);
    } else if (left != nullptr && std::holds_alternative<rules::AliasField>(*left)) {
      out.push_back("alias:" + std::get<rules::AliasField>(*left).category);
    } else if (std::holds_alternative<rules::LeafValueRule>(e->rule)) {
      out.push_back("<value>");
    } else if (std::holds_alternative<rules::SubtypeRule>(e->rule)) {
      // A subtype rule showing up here means that the list was not flattened, which makes the
      // comparison with the expected keys fail.
      out.push_back("<subtype>");
    } else {
      out.push_back("<other>");
    }
  }
  return out;
}
std::vector<std::string> keys_of(const rules::RuleList& list) { return keys_of(list.begin(), list.end()); }
// An empty vector gives equal begin and end pointers, so the loop does not run and the result is
// empty.
std::vector<std::string> keys_of(const std::vector<rules::RuleEntry>& list) {
  return keys_of(list.data(), list.data() + list.size());
}

// Names just the innermost scope. The placeholder keeps a missing scope from being dereferenced
// and gives a readable mismatch.
std::string scope_name(const RulesAtPos& r) {
  if (!r.scope) return "<none>";
  return game::scope_registry::scope_name(*r.scope->registry, r.scope->current());
}

// Rules of a building block when no subtype adds to it, in the order the lookup returns them.
// "split" stands twice because two rules share that key; comparisons are exact, so order and
// duplicates count.
const std::vector<std::string> kBuildingKeys = {"category", "cost", "abc", "potential", "flags", "groups",
                                                "weight", "split", "split"};
const std::vector<std::string> kTriggerKeys = {"alias:trigger"};

TEST(RulesAtPos, BlocksAndKeysInsideAClause) {
  struct Case {
    const char* name;
    const char* script;
    std::vector<std::string> clause;
    std::vector<std::string> field;
    // Empty when the cursor touches no entry, as between braces or in a comment; the block's rules
    // are still expected then.
    std::optional<KeyContext> key;
    const char* scope;
  };
  const std::vector<Case> cases = {
      {"empty block, cursor between the braces", "a = {\n    potential = {$0}\n}\n", kTriggerKeys, {}, std::nullopt,
       "planet"},
      {"end of a key whose value is a block", "a = {\n    potential$0 = {\n    }\n}\n", kBuildingKeys,
       {"potential"}, KeyContext{"potential", "", 2, 4, false}, "planet"},
      {"inside a scalar value", "a = {\n    cost = 1$05\n}\n", kBuildingKeys, {"cost"},
       KeyContext{"cost", "15", 2, 4, true}, "planet"},
      {"right after a key with a scalar value", "a = {\n    cost$0 = 15\n}\n", kBuildingKeys, {"cost"},
       KeyContext{"cost", "15", 2, 4, false}, "planet"},
      {"end of a quoted key counts its quotes", "a = {\n    \"abc\"$0 = 3\n}\n", kBuildingKeys, {"abc"},
       KeyContext{"abc", "3", 2, 4, false}, "planet"},
      {"one past a quoted key is on the value side", "a = {\n    \"abc\" $0= 3\n}\n", kBuildingKeys, {"abc"},
       KeyContext{"abc", "3", 2, 4, true}, "planet"},
      {"bare scalar value", "a = {\n    flags = { one tw$0o }\n}\n", {"<value>"}, {"<value>"},
       KeyContext{"", "two", 2, 18, true}, "planet"},
      {"value clause", "a = {\n    groups = { { $0 } }\n}\n", {"size"}, {}, std::nullopt, "planet"},
      {"math-expression block", "a = {\n    weight = {\n        value$0 = 2\n    }\n}\n",
       {"value", "tooltip", "alias:mathexpr"}, {"value"}, KeyContext{"value", "2", 3, 8, false}, "planet"},
      {"alias block moves the scope", "a = {\n    potential = {\n        owner = { $0 }\n    }\n}\n", kTriggerKeys,
       {}, std::nullopt, "country"},
      {"empty line after the last child: the block is not entered",
       "a = {\n    potential = {\n        is_rich = yes\n$0\n    }\n}\n", kBuildingKeys, {}, std::nullopt, "planet"},
      {"empty line of a block holding only a comment: entered",
       "a = {\n    potential = {\n        # note\n$0\n    }\n}\n", kTriggerKeys, {}, std::nullopt, "planet"},
      {"empty line after a nested block's closing brace",
       "a = {\n    potential = {\n        is_rich = yes\n    }\n$0\n    cost = 1\n}\n", kBuildingKeys, {},
       std::nullopt, "planet"},
      {"after a one-line block's closing brace", "a = {\n    potential = { is_rich = yes } $0\n}\n", kBuildingKeys,
       {}, std::nullopt, "planet"},
      {"inside a comment of a block", "a = {\n    # a co$0mment\n    cost = 1\n}\n", kBuildingKeys, {}, std::nullopt,
       "planet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<RulesAtPos> r = query(c.script);
    // Must be a fatal check, since the lines after it dereference the result.
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(keys_of(r->clause_rules), c.clause);
    EXPECT_EQ(keys_of(r->field_rules), c.field);
    EXPECT_EQ(r->key_context, c.key);
    EXPECT_EQ(scope_name(*r), c.scope);
  }
}

// With the cursor on the key "owner", the block's rules still show the general alias entry, while
// the field rules hold the definition which that key selects. The scope stays "planet" because the
// cursor is outside the braces; inside them it would be "country".
TEST(RulesAtPos, AliasKeyFieldRulesAreTheSelectedAliases) {
  const std::optional<RulesAtPos> r = query("a = {\n    potential = {\n        own$0er = { }\n    }\n}\n");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(keys_of(r->clause_rules), kTriggerKeys);
  EXPECT_EQ(r->key_context, (KeyContext{"owner", "", 3, 8, false}));
  EXPECT_EQ(scope_name(*r), "planet");
  // Fatal, because the next line indexes the first element.
  ASSERT_EQ(r->field_rules.size(), 1u);
  const auto* node = std::get_if<rules::NodeRule>(&r->field_rules[0].rule);
  ASSERT_NE(node, nullptr);
  // The selected definition is a block whose body takes triggers again, which is why triggers can
  // nest under "owner".
  EXPECT_EQ(keys_of(node->rules), kTriggerKeys);
}

// A building file has rules inside its entities but none for its top level, so positions on an
// entity's key or between entities give nothing.
TEST(RulesAtPos, NoneOutsideEveryClause) {
  const std::vector<const char*> scripts = {
      "buil$0ding_a = {\n    cost = 1\n}\n",                      // top-level key
      "# a top-level co$0mment\nbuilding_a = {\n    cost = 1\n}\n",  // top-level comment
      "some_var = 3$0\nbuilding_a = {\n    cost = 1\n}\n",          // top-level scalar entry
      "bare$0\nbuilding_a = {\n    cost = 1\n}\n",                  // top-level bare value
      "a = {\n    cost = 1\n}\n$0\nb = {\n    cost = 2\n}\n",         // between statements
      "a = {\n    cost = 1\n}\n\n$0\n",                              // below the last statement
      "",                                                           // empty file
  };
  for (const char* script : scripts) {
    SCOPED_TRACE(script);
    const std::string annotated = *script == '\0' ? std::string("$0") : std::string(script);
    EXPECT_FALSE(query(annotated).has_value());
  }
}

TEST(RulesAtPos, SubtypeRulesAreFlattened) {
  // The military subtype adds "damage": with its own rules when the entity matches it, and
  // with every subtype's rules on a full merge.
  const std::optional<RulesAtPos> matched = query("a = {\n    category = military\n    $0\n}\n");
  ASSERT_TRUE(matched.has_value());
  // The expected list grows through the test: 9 building keys, then "damage" as the 10th, then
  // "category" as the 11th for the full merge. The civil case compares with the unextended list.
  std::vector<std::string> expected = kBuildingKeys;
  expected.push_back("damage");
  EXPECT_EQ(keys_of(matched->clause_rules), expected);

  const std::optional<RulesAtPos> plain = query("a = {\n    category = civil\n    $0\n}\n");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(keys_of(plain->clause_rules), kBuildingKeys);

  Query full;
  // The entity is still civil, so "damage" can appear here just because the full merge ignores
  // membership.
  full.reuse = true;
  const std::optional<RulesAtPos> merged = query("a = {\n    category = civil\n    $0\n}\n", full);
  ASSERT_TRUE(merged.has_value());
  // The body's subtype rule whatever the membership, then every subtype definition's own rules.
  expected.push_back("category");
  EXPECT_EQ(keys_of(merged->clause_rules), expected);
}

// Some types do not start at the top level. In an event file the outer "event_group" is passed
// over and the entity is the block within it; in a game rules file the whole file is one body, so
// its top-level entries have rules of their own.
TEST(RulesAtPos, SkippedRootKeysAndWholeFileTypes) {
  Query events;
  events.path = "events/e.txt";
  const std::optional<RulesAtPos> event =
      query("event_group = {\n    my_event = {\n        title = x\n        $0\n    }\n}\n", events);
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(keys_of(event->clause_rules), (std::vector<std::string>{"title", "trigger"}));
  // Beneath a skipped key, the entity's own key acts like a top-level key and has no rules.
  EXPECT_FALSE(query("event_group = {\n    my_ev$0ent = {\n    }\n}\n", events).has_value());

  Query rule_file;
  rule_file.path = "common/game_rules/r.txt";
  const std::optional<RulesAtPos> top = query("na$0me = x\nlimit = { }\n", rule_file);
  ASSERT_TRUE(top.has_value());
  EXPECT_EQ(top->key_context, (KeyContext{"name", "x", 1, 0, false}));
  const std::optional<RulesAtPos> limit = query("name = x\nlimit = { capital = { $0 } }\n", rule_file);
  ASSERT_TRUE(limit.has_value());
  EXPECT_EQ(keys_of(limit->clause_rules), kTriggerKeys);
  EXPECT_EQ(scope_name(*limit), "planet");

  // For this path even a cursor inside a block gives no result.
  Query empty_type;
  empty_type.path = "common/empty_files/e.txt";
  EXPECT_FALSE(query("x = {\n    $0\n}\n", empty_type).has_value());
}

// A game without a scope registry loses the scope but not the rules: aliases such as "owner" are
// still followed into their blocks.
TEST(RulesAtPos, NoScopeWithoutScopeRegistry) {
  Query unknown_game;
  unknown_game.game = "not_a_game";
  const std::optional<RulesAtPos> r = query("a = {\n    potential = {\n        owner = { $0 }\n    }\n}\n", unknown_game);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(keys_of(r->clause_rules), kTriggerKeys);
  EXPECT_FALSE(r->scope.has_value());
}

TEST(RulesAtPos, ResolvedFileKeepsMergedRulesOnlyWhenAsked) {
  const Cursor cursor = cursor_in("a = {\n    category = civil\n    $0\n}\nb = {\n    category = civil\n}\n");
  GoldenCase c;
  c.rules_dir = kPositionRules;
  c.path = "common/buildings/b.txt";
  const ValidationInputs inputs = testing::inputs_for(c);
  const parser::ParsedFile file = parser::parse_string(cursor.text, testing::runner_strings());

  // Two separate resolutions are used so that the cache checked with reuse off cannot have been
  // filled by the calls with reuse on.
  resolve::ResolvedFile off = resolve::resolve_file(c.path, inputs);
  ASSERT_TRUE(position::rules_at_pos_resolved(off, file, inputs, cursor.line, cursor.column, false).has_value());
  EXPECT_TRUE(off.merged_cache->empty());

  resolve::ResolvedFile on = resolve::resolve_file(c.path, inputs);
  const auto first = position::rules_at_pos_resolved(on, file, inputs, cursor.line, cursor.column, true);
  EXPECT_FALSE(on.merged_cache->empty());
  const auto second = position::rules_at_pos_resolved(on, file, inputs, 6, 4, true);
  ASSERT_TRUE(first.has_value() && second.has_value());
  // Compares the identity of the lists and not their contents, as two equal copies would pass a
  // comparison by keys. The lookups are in different entities, so this shows sharing between
  // entities of one type.
  EXPECT_EQ(first->clause_rules.identity(), second->clause_rules.identity());  // one shared merged list
}

TEST(RulesAtPos, KeyQueriesOnPlainLists) {
  GoldenCase c;
  c.rules_dir = kPositionRules;
  const ValidationInputs inputs = testing::inputs_for(c);
  const rules::RuleSet& set = *inputs.rules;
  // Takes the body of the "potential" block as the trigger list for the checks below. The key must
  // have at least one rule for front() to be valid, and std::get throws if that rule is not a
  // block.
  const rules::RuleList triggers = std::get<rules::NodeRule>(
      rule_core::matching::effective_rules_for_key_in(set, nullptr, resolve::root_rule_body(set, "building"),
                                                      "potential")
          .front()
          ->rule)
                                       .rules;
  // A category comes back when the key is matched through an alias. "cost" is a literal key of the
  // building body, so it has none.
  EXPECT_EQ(rule_core::matching::alias_category_for_key_in(set, nullptr, triggers, "owner"),
            std::optional<std::string>("trigger"));
  EXPECT_EQ(rule_core::matching::alias_category_for_key_in(set, nullptr, resolve::root_rule_body(set, "building"),
                                                           "cost"),
            std::nullopt);
  // Two alias definitions of one key give two rules.
  EXPECT_EQ(rule_core::matching::effective_rules_for_key_in(set, nullptr, triggers, "any_ally").size(), 2u);
  // A key that no rule accepts gives an empty list, so callers have to check before taking the
  // first element.
  EXPECT_TRUE(rule_core::matching::effective_rules_for_key_in(set, nullptr, triggers, "no_such_trigger").empty());
}

// Real mod files read as building files, so that every entity is walked: queries at the start,
// middle and end of every line never fail, a key context never lies below the cursor, and scope
// changes come in document order within their cap.
TEST(RulesAtPos, RealFilesAtEveryLine) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files = qelvok::validation::testing::corpus_script_files();
  if (files.empty()) GTEST_SKIP() << "no corpus";
  // Bounds the running time, since a lookup is made for several columns of each line visited.
  if (files.size() > 60) files.resize(60);

  GoldenCase c;
  c.rules_dir = kPositionRules;
  c.path = "common/buildings/b.txt";
  const ValidationInputs inputs = testing::inputs_for(c);
  for (const fs::path& path : files) {
    SCOPED_TRACE(path.string());
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string content = text.str();
    const parser::ParsedFile file = parser::parse_string(content, testing::runner_strings());
    const std::uint32_t lines = static_cast<std::uint32_t>(std::count(content.begin(), content.end(), '\n')) + 2;
    for (std::uint32_t line = 1; line <= std::min<std::uint32_t>(lines, 3000); ++line) {
      // Column 70000 lies beyond the range of a 16-bit number, so a lookup that narrowed the
      // column would wrap to a small one.
      for (const std::uint32_t column : {0u, 6u, 40u, 70000u}) {
        // Even lines ask for the full merge and odd lines do not, so both modes run over the same
        // file.
        const std::optional<RulesAtPos> r = rules_at_pos(file, c.path, inputs, line, column, line % 2 == 0);
        if (r && r->key_context) {
          EXPECT_LE(r->key_context->line, line);
        }
      }
    }
    const std::vector<ScopeChange> found = position::scope_changes_in_range(file, c.path, inputs, 1, lines, 50);
    EXPECT_LE(found.size(), 50u);
    // Starting at 1 keeps i - 1 valid, and with no change or a single one there is nothing to
    // compare.
    for (std::size_t i = 1; i < found.size(); ++i) {
      const parser::Position before{found[i - 1].start_line, found[i - 1].start_column};
      const parser::Position here{found[i].start_line, found[i].start_column};
      // Changes that start at the same position are allowed, so the check is not strict.
      EXPECT_LE(before, here);
    }
  }
}

}  // namespace
}  // namespace qelvok::validation
