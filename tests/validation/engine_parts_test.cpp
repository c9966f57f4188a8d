// The pieces of the validation walk on their own: rule matching, path scoring, entity
// resolution, scope steps, subtype membership, expected localisation keys and the alias budget.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "game/scope_registry.hpp"
#include "golden_runner.hpp"
#include "index/type_index.hpp"
#include "parser/parser.hpp"
#include "rules/rule_set.hpp"
#include "validation/entry.hpp"
#include "validation/expected_localisation.hpp"
#include "validation/file_type.hpp"
#include "validation/rule_core/rule_matching.hpp"
#include "validation/scope_checks.hpp"
#include "validation/rule_core/subtype_merge.hpp"
#include "validation/subtype_matching.hpp"

namespace {

namespace v = qelvok::validation;
namespace r = qelvok::rules;
namespace g = qelvok::game;
namespace ti = qelvok::index::type_index;
namespace matching = v::rule_core::matching;
using v::testing::index_with;

using qelvok::validation::testing::leaf;
using qelvok::validation::testing::specific;

// Turns matched entry pointers into indices by subtracting the start of the list. The pointers
// must point into the storage of that same list; for entries held elsewhere the subtraction is
// undefined.
std::vector<std::size_t> positions(const matching::RuleMatches& found, const r::RuleList& list) {
  std::vector<std::size_t> out;
  for (const r::RuleEntry* entry : found) out.push_back(static_cast<std::size_t>(entry - list.begin()));
  return out;
}

// A literal name suppresses the wider fields; without one, the matching fields come back together
// in list order. The same keys run against eight and nine entries and through three lookup forms,
// so a change to one lookup path cannot drift from the others unnoticed.
TEST(RuleMatching, LiteralNamesWinAndLongListsAgree) {
  r::RuleSet rules;
  r::build(rules);
  std::vector<r::RuleEntry> entries = {leaf(r::ScalarField{}, r::ScalarField{}), leaf(specific("color"), r::ScalarField{}),
                                       leaf(r::ValueField{r::vt::Int{0, 1}}, r::ScalarField{})};
  // The bound is on the list size, not on i: after the three fields above, k0 to k4 fill positions
  // 3 to 7, which is why K3 is expected at 3 + 3 = 6.
  for (int i = 0; entries.size() < 8; ++i) entries.push_back(leaf(specific("k" + std::to_string(i)), r::ScalarField{}));
  // Taken at eight entries, before the ninth is pushed; the size check below confirms that the
  // vector's later growth does not show in this list.
  const r::RuleList short_list(entries);
  entries.push_back(leaf(specific("another"), r::ScalarField{}));
  const r::RuleList long_list(entries);
  ASSERT_EQ(short_list.size(), 8u);
  // Position 0 is the scalar, 1 is color and 2 the integer field. Color gives only 1: names ignore
  // case and the literal beats the scalar. -12 and +7 give 0 and 2 although they lie outside 0 to
  // 1, so the range plays no part in key matching. 1.5 is no integer and leaves only 0.
  struct Case {
    const char* key;
    std::vector<std::size_t> expected;
  } cases[] = {{"Color", {1}}, {"shade", {0}}, {"-12", {0, 2}}, {"+7", {0, 2}}, {"1.5", {0}}, {"K3", {6}}};
  for (const Case& c : cases) {
    EXPECT_EQ(positions(matching::find_matching_rules(short_list, c.key, rules, nullptr), short_list), c.expected)
        << c.key;
    EXPECT_EQ(positions(matching::find_matching_rules(long_list, c.key, rules, nullptr), long_list), c.expected)
        << c.key;
    EXPECT_EQ(positions(matching::rules_for_key(matching::rule_list(long_list, rules), c.key, rules, nullptr), long_list),
              c.expected)
        << c.key;
    // These are pointers to the entries of long_list itself, not to copies, so positions can still
    // subtract that list's start.
    std::vector<const r::RuleEntry*> references;
    for (const r::RuleEntry& entry : long_list) references.push_back(&entry);
    EXPECT_EQ(positions(matching::rules_for_key(matching::reference_list(references), c.key, rules, nullptr), long_list),
              c.expected)
        << c.key;
  }
}

TEST(RuleMatching, KeyFields) {
  r::RuleSet rules;
  r::build(rules);
  const auto index = index_with("building", {"x"}, true);
  const auto not_ready = index_with("building", {"x"}, false);
  const r::Field type = r::TypeField{r::type_ref::Simple{"building"}};
  // Instance names are compared without regard to case, so X finds the indexed x, while a ready
  // index refuses the unknown y.
  EXPECT_TRUE(matching::field_matches_key(type, "X", rules, index.get()));
  EXPECT_FALSE(matching::field_matches_key(type, "y", rules, index.get()));
  // With an index that is not ready, or with none, an unknown instance name is accepted: missing
  // knowledge must not turn into a refusal.
  EXPECT_TRUE(matching::field_matches_key(type, "y", rules, not_ready.get()));
  EXPECT_TRUE(matching::field_matches_key(type, "y", rules, nullptr));
  // Keys starting with @ or [ or containing $ are accepted although the ready index has no such
  // instance.
  for (const char* key : {"@y", "[y", "a$b"}) EXPECT_TRUE(matching::field_matches_key(type, key, rules, index.get()));
  const r::Field complex = r::TypeField{r::type_ref::Complex{"a_", "building", "_b"}};
  // Taking the prefix a_ and the suffix _b off a__b leaves nothing between them, and that is not
  // an instance name. A_x_B leaves x, which is indexed, and the affixes ignore case too.
  EXPECT_FALSE(matching::field_matches_key(complex, "a__b", rules, index.get()));
  EXPECT_TRUE(matching::field_matches_key(complex, "A_x_B", rules, index.get()));
  const r::Field floats = r::ValueField{r::vt::Float{0, 1}};
  // The value 1000 is outside the declared 0 to 1 and still matches: as a key, a number is judged
  // by its form, not by its range. The integer check below refuses 12a because of the trailing
  // letter.
  EXPECT_TRUE(matching::field_matches_key(floats, "1e3", rules, nullptr));
  EXPECT_TRUE(matching::field_matches_key(floats, "inf", rules, nullptr));
  EXPECT_FALSE(matching::field_matches_key(r::ValueField{r::vt::Int{0, 1}}, "12a", rules, nullptr));
  // A category without aliases accepts every key; an undeclared enum too.
  EXPECT_TRUE(matching::field_matches_key(r::AliasField{"nothing"}, "whatever", rules, nullptr));
  EXPECT_TRUE(matching::field_matches_key(r::ValueField{r::vt::Enum{"undeclared"}}, "q", rules, nullptr));
  // Unlike literal names and instance names, a single alias field compares its name exactly, so a
  // difference in case is a mismatch.
  EXPECT_TRUE(matching::field_matches_key(r::SingleAliasField{"Name"}, "Name", rules, nullptr));
  EXPECT_FALSE(matching::field_matches_key(r::SingleAliasField{"Name"}, "name", rules, nullptr));
}

TEST(RuleMatching, ScopeTargetKeys) {
  r::RuleSet rules;
  rules.link_names.insert("owner_of");
  r::build(rules);
  // Covers scope words in either case, a dotted chain, three capitals, digits, an event_target
  // prefix and a link name from the rule set. Lower-case fra and the five capitals of ABCDE below
  // show where the capitals form ends.
  for (const char* key : {"root", "FROMFROM", "from.owner", "FRA", "1234", "event_target:x", "Owner_Of"})
    EXPECT_TRUE(matching::is_scope_target_key(key, rules, nullptr)) << key;
  for (const char* key : {"fra", "ABCDE", "word"}) EXPECT_FALSE(matching::is_scope_target_key(key, rules, nullptr)) << key;
  const auto index = index_with("building", {"word"}, true);
  // The same word was refused without an index; it becomes a target key once the index holds an
  // instance of that name.
  EXPECT_TRUE(matching::is_scope_target_key("word", rules, index.get()));
}

// Builds a type with exactly one path. Leaving out the file argument sets no file name condition;
// giving one ties the type to that file and raises its score when it matches.
r::TypeDefinition type_with_path(std::string name, std::string path, std::optional<std::string> file = std::nullopt) {
  r::TypeDefinition type;
  type.name = std::move(name);
  type.path_options.paths = {std::move(path)};
  type.path_options.path_file = std::move(file);
  return type;
}

TEST(FileType, PathScores) {
  r::RuleSet rules;
  rules.types = {type_with_path("a", "common/buildings"), type_with_path("b", "common/buildings", "00_b.txt"),
                 type_with_path("c", "common"), type_with_path("d", ""), type_with_path("e", "", "00_b.txt"),
                 type_with_path("f", "common/other")};
  r::build(rules);
  // The backslashes show that separators are normalised before comparing. The score is the length
  // of the matching path, 16 for common/buildings and 6 for common, plus 1000 for a matching file
  // name, so b reaches 1016 and wins. Type f is absent because its directory differs.
  const auto found = v::resolve::types_for_path("common\\buildings\\00_b.txt", rules.types);
  std::vector<std::pair<std::string, std::uint64_t>> scores;
  for (const auto& m : found) scores.emplace_back(m.type->name, m.score);
  const std::vector<std::pair<std::string, std::uint64_t>> expected = {{"a", 16}, {"b", 1016}, {"c", 6}, {"e", 1000}};
  EXPECT_EQ(scores, expected);
  EXPECT_EQ(v::resolve::best_type(found)->type->name, "b");
  // A path without a directory part matches none of these types, so the result is empty rather
  // than a low score.
  EXPECT_TRUE(v::resolve::types_for_path("lonely", rules.types).empty());
}

TEST(FileType, EntityResolutionAndWidening) {
  const auto rules = v::testing::fixture_rules("tests/fixtures/validation/engine/rules");
  const auto candidates = v::resolve::types_for_path("common/buildings/x.txt", rules->types);
  v::resolve::ResolutionContext context{rules.get(), "common/buildings/x.txt", candidates, false};
  // Both the building type and the wider type of the parent directory can apply here; the longer
  // path decides, so hall is a building.
  const auto hall = v::resolve::resolve_entity_type(context, "hall");
  ASSERT_EQ(hall.tag, v::resolve::EntityTag::Instance);
  EXPECT_EQ(hall.type->name, "building");
  // A key naming a usable type wins before any path scoring.
  const auto direct = v::resolve::resolve_entity_type(context, "tradition");
  ASSERT_EQ(direct.tag, v::resolve::EntityTag::Instance);
  EXPECT_EQ(direct.type->name, "tradition");
  // A skip_root_key type whose first level refuses the key resolves to nothing.
  const auto events = v::resolve::types_for_path("events/e.txt", rules->types);
  v::resolve::ResolutionContext event_context{rules.get(), "events/e.txt", events, false};
  EXPECT_EQ(v::resolve::resolve_entity_type(event_context, "other").tag, v::resolve::EntityTag::Nothing);
  // The root key matches regardless of case. No levels remain after it, so the children of this
  // block are the instances themselves.
  const auto group = v::resolve::resolve_entity_type(event_context, "EVENT_GROUP");
  EXPECT_EQ(group.tag, v::resolve::EntityTag::SkipRoot);
  EXPECT_TRUE(group.remaining_levels.empty());
}

// A small scope world for the tests below: three scopes and one link, owner, which is valid only
// in a planet and leads to a country. That one-way link is what lets a test provoke a wrong scope.
struct ScopeFixture {
  std::shared_ptr<const g::ScopeRegistry> registry;
  ScopeFixture() {
    std::vector<r::ScopeDef> scopes = {{"Country", {"country"}, {}}, {"Planet", {"planet"}, {}}, {"State", {"state"}, {}}};
    std::vector<r::LinkDef> links(1);
    links[0].name = "owner";
    links[0].input_scopes = {"planet"};
    links[0].output_scope = "country";
    registry = std::make_shared<const g::ScopeRegistry>(g::scope_registry::build(scopes, links));
  }
  // The lookup result is dereferenced unchecked, so callers may pass only names that this registry
  // defines.
  g::ScopeId id(std::string_view name) const { return *g::scope_registry::scope_id(*registry, name); }
  // Starts a stack with one scope that is also its root, so a size of 1 in the tests means that
  // nothing was pushed.
  g::ScopeStack stack_in(std::string_view name) const {
    g::ScopeStack stack;
    stack.registry = registry;
    stack.stack.push_back(id(name));
    stack.root = id(name);
    return stack;
  }
};

TEST(ScopeChecks, ResolveScopeChain) {
  namespace sr = g::scope_resolution;
  const ScopeFixture f;
  auto stack = f.stack_in("planet");
  // The hidden: prefix is stripped without regard to case, and success moves the stack from planet
  // to country. The order matters: the same link fails on the next call precisely because the
  // stack is now in a country, where owner is not valid.
  EXPECT_EQ(v::ctx::resolve_scope_chain(stack, "HIDDEN:Owner"), g::ScopeResolution(sr::Scope{f.id("country")}));
  const auto wrong = v::ctx::resolve_scope_chain(stack, "hidden:Owner");
  ASSERT_TRUE(std::holds_alternative<sr::WrongScope>(wrong));
  // The reported link has lost its prefix but keeps the spelling of the script, so a message can
  // quote what was written.
  EXPECT_EQ(std::get<sr::WrongScope>(wrong).link, "Owner");
  // Targets known only at run time push kAnyScope, which keeps later scope checks from failing on
  // them. The stack is shared by the whole loop and grows by one each time, hence the size taken
  // afresh in every round.
  for (const char* text : {"event_target:x.owner", "scope:x", "parameter:x", "@x"}) {
    const std::size_t before = stack.stack.size();
    EXPECT_TRUE(std::holds_alternative<sr::DynamicTarget>(v::ctx::resolve_scope_chain(stack, text))) << text;
    EXPECT_EQ(stack.stack.size(), before + 1);
    EXPECT_EQ(stack.current(), g::kAnyScope);
  }
  const std::size_t before = stack.stack.size();
  EXPECT_TRUE(std::holds_alternative<sr::NotFound>(v::ctx::resolve_scope_chain(stack, "")));
  // Nothing is left once the prefix is stripped, so this is not found, and the failure must leave
  // the stack depth as it was.
  EXPECT_TRUE(std::holds_alternative<sr::NotFound>(v::ctx::resolve_scope_chain(stack, "hidden:")));
  EXPECT_EQ(stack.stack.size(), before);
}

TEST(ScopeChecks, RootAndTargetScopes) {
  const ScopeFixture f;
  auto stack = f.stack_in("planet");
  // Blanks and braces around the scope name are tolerated. The root is replaced without adding a
  // level to the stack.
  v::resolve::apply_root_scope(stack, "  { country } ");
  EXPECT_EQ(stack.root, f.id("country"));
  ASSERT_EQ(stack.stack.size(), 1u);

  r::RuleSet rules;
  r::build(rules);
  // Keys that look like a country tag or a number name a target whose scope is unknown, so
  // kAnyScope is pushed on top of country. An ordinary key such as my_event, below, pushes
  // nothing.
  for (const char* key : {"GER", "123"}) {
    auto s = f.stack_in("country");
    v::resolve::root_scope_for_type(s, "no_such_type", std::nullopt, std::string_view(key), rules, 1);
    EXPECT_EQ(s.stack.size(), 2u) << key;
    EXPECT_EQ(s.current(), g::kAnyScope) << key;
  }
  auto plain = f.stack_in("country");
  v::resolve::root_scope_for_type(plain, "no_such_type", std::nullopt, std::string_view("my_event"), rules, 1);
  EXPECT_EQ(plain.stack.size(), 1u);

  // The number 42 resolves to a state only when the game value is 0 and the state flag is set;
  // changing either one gives kAnyScope.
  struct Case {
    std::uint8_t game;
    bool state_number;
    const char* expected;
  } cases[] = {{0, true, "state"}, {0, false, "any"}, {1, true, "any"}};
  for (const Case& c : cases) {
    auto s = f.stack_in("country");
    v::resolve::target_scope(s, "42", r::Options{}, c.game, c.state_number, nullptr);
    // Wrapping in string_view compares the text, where a plain comparison would compare pointers.
    // The word any is mapped by hand because it is not among the scopes this fixture defines.
    EXPECT_EQ(s.current(), c.expected == std::string_view("any") ? g::kAnyScope : f.id(c.expected));
  }
  auto pushed = f.stack_in("planet");
  r::Options options;
  options.push_scope = "country";
  v::resolve::target_scope(pushed, "owner", options, 1, false, nullptr);
  // A depth of two shows that one scope was pushed in total, not one for the option and another
  // for the key.
  EXPECT_EQ(pushed.stack.size(), 2u);
  EXPECT_EQ(pushed.current(), f.id("country"));
}

// A type whose root rule has neither push_scope nor replace_scopes: its instance's key decides
// the scope, as for a type without a root rule.
TEST(ScopeChecks, RootRuleWithoutScopeOptionsLeavesTheScopeToTheKey) {
  const ScopeFixture f;
  const auto rules = v::testing::fixture_rules("tests/fixtures/validation/aliases/rules");
  // The rule set is dereferenced in the calls below, so a null one has to end the test here.
  ASSERT_NE(rules, nullptr);
  for (const char* key : {"GER", "123", "event_target:x"}) {
    // A fresh stack for each key, because the call pushes onto it and a leftover scope would hide
    // a key that had no effect.
    auto s = f.stack_in("planet");
    v::resolve::root_scope_for_type(s, "event", std::nullopt, std::string_view(key), *rules, 1);
    EXPECT_EQ(s.current(), g::kAnyScope) << key;
  }
  auto plain = f.stack_in("planet");
  v::resolve::root_scope_for_type(plain, "event", std::nullopt, std::string_view("my_event"), *rules, 1);
  EXPECT_EQ(plain.current(), f.id("planet"));
}

TEST(ScopeChecks, AllowedAndWords) {
  const ScopeFixture f;
  const std::vector<std::string> country = {"Country"};
  const std::vector<std::string> planet = {"planet"};
  const std::vector<std::string> any = {"ANY"};
  // An unknown current scope satisfies each requirement. So does a list containing ANY in whatever
  // case, and an empty list means no requirement at all.
  EXPECT_TRUE(v::ctx::scope_allowed(g::kAnyScope, *f.registry, country));
  EXPECT_TRUE(v::ctx::scope_allowed(f.id("country"), *f.registry, any));
  EXPECT_TRUE(v::ctx::scope_allowed(f.id("country"), *f.registry, {}));
  EXPECT_FALSE(v::ctx::scope_allowed(f.id("country"), *f.registry, planet));
  // The same country against planet was refused one line up; with a registry that defines no
  // scopes the requirement cannot be judged and is let through.
  EXPECT_TRUE(v::ctx::scope_allowed(f.id("country"), g::ScopeRegistry{}, planet));
  // Chained scope words and link names count, both regardless of case. The word self and four
  // prevs in a row do not.
  EXPECT_TRUE(v::common::is_scope_word(*f.registry, "FROMFROM"));
  EXPECT_TRUE(v::common::is_scope_word(*f.registry, "Owner"));
  EXPECT_FALSE(v::common::is_scope_word(*f.registry, "self"));
  EXPECT_FALSE(v::common::is_scope_word(*f.registry, "prevprevprevprev"));
}

TEST(ScopeChecks, InitialScope) {
  const ScopeFixture f;
  // No registry means no stack at all, which callers must tell apart from a stack standing in
  // kAnyScope.
  EXPECT_FALSE(v::ctx::initial_scope_stack("common/buildings/a.txt", nullptr).has_value());
  // The directory is recognised despite its capitals and backslashes. Other paths start in
  // country.
  EXPECT_EQ(v::ctx::initial_scope_stack("Common\\Scripted_Triggers\\a.txt", f.registry)->current(), g::kAnyScope);
  EXPECT_EQ(v::ctx::initial_scope_stack("common/buildings/a.txt", f.registry)->current(), f.id("country"));
  // This registry has no country scope, so the usual starting scope does not exist and the stack
  // falls back to kAnyScope.
  const auto no_country = std::make_shared<const g::ScopeRegistry>(
      g::scope_registry::build(std::vector<r::ScopeDef>{{"Planet", {}, {}}}, {}));
  EXPECT_EQ(v::ctx::initial_scope_stack("common/buildings/a.txt", no_country)->current(), g::kAnyScope);
}

// Subtype membership by the subtype's rules.
TEST(SubtypeMatching, Evidence) {
  const auto& table = v::testing::runner_strings();
  r::RuleSet rules;
  r::build(rules);
  r::Options optional_one;
  optional_one.min = 0;
  const auto file = qelvok::parser::parse_string("a = { size = 2 }\nb = { other = 1 }\nc = { size = 1 size = 2 }\n", table);
  // Gives the content of the i-th top-level entry. The index must be within the file and the
  // entry's value must be a block.
  const auto children_of = [&](std::size_t i) { return file.block(file.entry(file.children[i]).value); };
  const std::vector<r::RuleEntry> sized = {leaf(specific("size"), r::ValueField{r::vt::Int{0, 10}}, optional_one)};
  const v::subtype::LookupMode mode = v::subtype::IndexMode{nullptr};
  // The rule is optional, yet a block without size does not match: being allowed to omit a key is
  // no evidence for the subtype. Two size entries fail as well, so of the three blocks only the
  // first matches.
  EXPECT_TRUE(v::subtype::match_subtype_rules(sized, children_of(0), file, table, rules, nullptr, mode));
  EXPECT_FALSE(v::subtype::match_subtype_rules(sized, children_of(1), file, table, rules, nullptr, mode));
  EXPECT_FALSE(v::subtype::match_subtype_rules(sized, children_of(2), file, table, rules, nullptr, mode));
  const std::vector<r::RuleEntry> expects_no = {leaf(specific("flag"), specific("no"), optional_one)};
  // Here absence does count: a rule expecting the value no is met by a block that never mentions
  // flag.
  EXPECT_TRUE(v::subtype::match_subtype_rules(expects_no, children_of(1), file, table, rules, nullptr, mode));
  EXPECT_TRUE(v::subtype::match_subtype_rules({}, children_of(1), file, table, rules, nullptr, mode));

  r::SubtypeDefinition keyed;
  keyed.type_key_filter = {"a"};
  // With no rules, which by the check above match on their own, the key filter alone decides the
  // two results below. A missing key fails the filter; A passes it because case is ignored.
  keyed.rules = {};
  EXPECT_FALSE(v::subtype::subtype_matches(keyed, children_of(0), file, table, rules, nullptr, std::nullopt, mode));
  EXPECT_TRUE(v::subtype::subtype_matches(keyed, children_of(1), file, table, rules, nullptr, std::string_view("A"), mode));
}

TEST(SubtypeMatching, TypeReferenceDefersWhileCollecting) {
  const auto& table = v::testing::runner_strings();
  r::RuleSet rules;
  r::build(rules);
  const auto file = qelvok::parser::parse_string("a = { owner = \"x\" }\n", table);
  const auto children = file.block(file.entry(file.children[0]).value);
  const std::vector<r::RuleEntry> by_type = {leaf(specific("owner"), r::TypeField{r::type_ref::Simple{"building"}})};
  const auto index = index_with("building", {"x"}, true);
  // The index that answers the type reference is the one carried by the mode; the index argument
  // before it stays null.
  EXPECT_TRUE(v::subtype::match_subtype_rules(by_type, children, file, table, rules, nullptr,
                                              v::subtype::IndexMode{index.get()}));
  std::vector<std::pair<std::string, std::string>> deferred;
  // While collecting, the reference cannot be answered yet, so the result is false and the pair of
  // type and value is recorded for a later check. The value arrives without its quotes. The vector
  // belongs to the caller and must outlive the call.
  EXPECT_FALSE(v::subtype::match_subtype_rules(by_type, children, file, table, rules, nullptr,
                                               v::subtype::CollectMode{&deferred}));
  ASSERT_EQ(deferred.size(), 1u);
  EXPECT_EQ(deferred[0], std::make_pair(std::string("building"), std::string("x")));
}

TEST(ExpectedLocalisation, PatternsAndTemplates) {
  r::RuleSet rules;
  r::TypeDefinition building;
  building.name = "building";
  r::TypeLocalisation desc;
  desc.prefix = "";
  desc.suffix = "_desc";
  r::TypeLocalisation fixed;
  fixed.explicit_key = "fixed";
  building.localisation = {desc, fixed};
  rules.types = {building};
  r::build(rules);
  const auto index = index_with("building", {"a", "B"}, true);
  const std::vector<std::string> patterns = {"<building>_name", "Building_DESC", "x>y<z", "<nothing>_x"};
  // A type name in angle brackets expands to one key per indexed instance, so a and B give a_name
  // and b_name. The brackets in x>y<z are in the wrong order, so it stays a plain key, and a type
  // without instances yields none. The explicit key fixed is not in the expected set: only the
  // suffix template contributes.
  const v::NameSet keys = v::loc_field::expected_loc_keys(rules, *index, patterns);
  const v::NameSet expected = {"a_name", "b_name", "building_desc", "x>y<z", "a_desc", "b_desc"};
  EXPECT_EQ(keys, expected);
}

TEST(AliasBudget, StopsOnceAndReportsOnce) {
  // The context keeps raw pointers to the budget and the inline state, so both are declared before
  // it and outlive it.
  v::AliasBudget budget;
  v::InlineScriptState inline_state;
  v::ValidationContext context;
  context.budget = &budget;
  context.inline_state = &inline_state;
  context.path = std::make_shared<const std::string>("f.txt");
  // Uses up all but one branch of the budget. The next charge of two goes one past it and is the
  // one that fails.
  EXPECT_TRUE(v::ctx::charge_alias_branches(context, v::kAliasBranchBudget - 1, 1, 0, std::nullopt));
  EXPECT_FALSE(v::ctx::charge_alias_branches(context, 2, 3, 4, v::Position{3, 9}));
  // Further charges keep failing, but the position 7, 7 must not replace the first one: the
  // finding below still covers 3, 4 to 3, 9.
  EXPECT_FALSE(v::ctx::charge_alias_branches(context, 2, 7, 7, std::nullopt));
  EXPECT_FALSE(context.keep_going());
  v::Diagnostics out;
  v::ctx::report_alias_limit(context, out);
  // The inline state is untouched, so this adds nothing, and the output holds the alias finding
  // alone.
  v::ctx::report_inline_budget(context, out);
  EXPECT_EQ(v::testing::format_findings(out),
            "{\"code\":\"QZ277\",\"severity\":1,\"range\":[3,4,3,9],\"message\":\"Validation stopped after reaching "
            "the alias branch limit\",\"fix\":null}\n");
}

}  // namespace

namespace {

// Instances with the same matched subtypes share one merged list within a run; an instance
// matching no subtype gets the base list back.
TEST(SubtypeMerge, MergedListsAreCachedPerRun) {
  const auto rules = v::testing::fixture_rules("tests/fixtures/validation/engine/rules");
  const auto& strings = v::testing::runner_strings();
  // Blocks a and b match the same subtype but differ in content, so they show that the cache
  // depends on the matched subtypes and not on the instance. Block c matches none.
  const auto file = qelvok::parser::parse_string(
      "a = { era = ancient }\nb = { era = ancient cost = 1 }\nc = { era = modern }\n", strings);
  v::AliasBudget budget;
  v::InlineScriptState inline_state;
  v::ValidationContext context;
  context.file = &file;
  context.rules = rules.get();
  context.strings = &strings;
  context.budget = &budget;
  context.inline_state = &inline_state;
  // The lookup result is used unchecked, so the fixture has to define tradition.
  const r::TypeDefinition& tradition = rules->types[rules->type_indices.find("tradition")->second];
  const r::RuleList base = v::resolve::root_rule_body(*rules, "tradition");
  // Captures the context by reference: all three calls must share one context, since the cache
  // lives in it and a copy would start empty.
  const auto merged = [&](std::size_t i) {
    return v::merged_rules_for_type(context, tradition, file.block(file.entry(file.children[i]).value), base,
                                    std::nullopt, false);
  };
  const v::MergedRules first = merged(0);
  const v::MergedRules second = merged(1);
  const v::MergedRules third = merged(2);
  EXPECT_EQ(first.matched_subtypes, std::vector<std::string>{"ancient"});
  EXPECT_EQ(first.rules.size(), base.size() + 2);
  // Equal identity means the very same list, a stronger claim than two lists with equal entries.
  EXPECT_EQ(first.rules.identity(), second.rules.identity());
  EXPECT_TRUE(third.matched_subtypes.empty());
  EXPECT_EQ(third.rules.identity(), base.identity());
  // One entry serves both a and b. Block c adds none, because the base list is handed back without
  // being merged.
  EXPECT_EQ(context.merged_rules_cache.size(), 1u);
}

}  // namespace
