// Completion without a rules walk: snippets and the modifier scope index, rules-file snippets,
// localisation keys and contexts, scope names, resolve keys, the fallback list and the
// scripted-localisation context.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/completion/builders.hpp"
#include "analysis/completion/loc_keys.hpp"
#include "analysis/completion/qzt.hpp"
#include "analysis/completion/request.hpp"
#include "analysis/completion/resolve.hpp"
#include "analysis/completion/scope_names.hpp"
#include "analysis/completion/snippets.hpp"
#include "completion_fixture.hpp"
#include "support/line_text.hpp"

namespace qelvok::analysis::completion {
namespace {

using test::labels;

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Each field of the rules text stands for one decision of the snippet builder. A bool becomes a
// yes/no choice, a clause a pair of braces around a tab stop, and the enum of 21 values a bare tab
// stop instead of a choice list. The optional field and the second `name` are left out, so the tab
// stops run 1, 2, 3 without a gap. The literal a$b takes no tab stop, but its dollar sign is
// escaped.
TEST(CompletionSnippets, BlocksPlaceholdersAndChoices) {
  const auto rules = test::rules_from_text(R"(army = {
    name = bool
    units = { x = int }
    ## cardinality = 0..1
    optional = int
    name = int
    kind = enum[big]
    fixed = a$b
}
enums = {
    enum[big] = { a b c d e f g h i j k l m n o p q r s t u }
}
)");
  const rules::RuleEntry& army = rules->root_rules.at(0).entry;
  // std::get throws if the first root rule is not a clause, so `army` has to stay the first entry
  // of the text.
  const auto& block = std::get<rules::NodeRule>(army.rule).rules;
  EXPECT_EQ(builders::block_snippet("army", block, *rules),
            "army = {\n\tname = ${1|yes,no|}\n\tunits = { $2 }\n\tkind = ${3}\n\tfixed = a\\$b\n}");
  EXPECT_EQ(builders::block_snippet("army", rules::RuleList(), *rules), "army = {\n\t$0\n}");
  // A single rule ends in $0, the final cursor position, which a filled block does not have; an
  // empty block puts it between its braces.
  EXPECT_EQ(builders::rule_snippet("k", block[0], *rules), "k = ${1|yes,no|}$0");
  // A comma separates the choices of a snippet, so one inside a value needs a backslash. A value
  // with a space or a comma is also put in quotes.
  EXPECT_EQ(builders::choice_list({"a b", "c,d", "e"}), "\"a b\",\"c\\,d\",e");
  EXPECT_EQ(builders::quote_if_needed("a.b:c_d-1"), "a.b:c_d-1");
  EXPECT_EQ(builders::quote_if_needed(""), "\"\"");
  // The alias sits two clauses deep, under a and then b, so a search of the direct children alone
  // would miss it.
  EXPECT_TRUE(builders::rule_uses_alias_category(
      rules::RuleEntry{rules::NodeRule{rules::SpecificField{"a"},
                                       rules::RuleList({rules::RuleEntry{
                                           rules::NodeRule{rules::SpecificField{"b"},
                                                           rules::RuleList({rules::RuleEntry{
                                                               rules::LeafValueRule{rules::AliasField{"effect"}}, {}}})},
                                           {}}})},
                       {}},
      "effect"));
}

TEST(CompletionSnippets, PlainTextForEditorsWithoutSnippets) {
  struct Case {
    const char* snippet;
    const char* plain;
  };
  // The key and " = " where the snippet adds them, the key's placeholders written as their
  // default text; no tab stop, choice or escape; a snippet without a value written whole.
  const std::vector<Case> cases = {
      {"elite_\\$TAG\\$_guard = ${1}", "elite_$TAG$_guard = "},
      {"name = ${1|yes,no|}$0", "name = "},
      {"size = $0", "size = "},
      {"army = {\n\tname = ${1|yes,no|}\n\tunits = { $2 }\n}", "army = "},
      {"title:d_\\$X\\$ = {\n\t$0\n}", "title:d_$X$ = "},
      {"replace_scope = { ${1:this} = ${2:scope} }", "replace_scope = "},
      {"fixed = a\\$b\\}c\\\\d$0", "fixed = a$b}c\\d"},  // a literal value is kept
      {"severity = warning", "severity = warning"},
      {"type[${1:name}] = {\n\t$0\n}", "type[name] = "},
      {"alias[${1:category}:${2:name}] = $0", "alias[category:name] = "},
      {"single_alias[${1:name}] = $0", "single_alias[name] = "},
      {"enum[${1:name}] = { ${2:value} }", "enum[name] = "},
      {"path = \"${1:game/common}\"", "path = "},
      {"cardinality = ${1:0..1}", "cardinality = "},
      {"severity = ${1|error,warning,information,hint|}", "severity = "},
      {"required", "required"},
      {"int[${1:min}..${2:max}]", "int[min..max]"},
      {"filepath[${1:folder},${2:.ext}]", "filepath[folder,.ext]"},
      {"<${1:type}>", "<type>"},
      {"a${1|x,y\\|z|}b${2}c$3", "abc"},
      {"k_${1:a${2:b}c} = $0", "k_abc = "},  // a placeholder inside a placeholder's default
      {"x$", "x$"},  // not a tab stop
  };
  for (const Case& c : cases) EXPECT_EQ(builders::plain_text(c.snippet), c.plain) << c.snippet;

  // The items carry their snippet in different places: the first in insert_text, the second in a
  // text edit. The third is not flagged as a snippet, and that flag alone decides, so its
  // backslash survives.
  Items items(3);
  items[0].label = "a$b";
  items[0].insert_text = "a\\$b = ${1}";
  items[0].snippet = true;
  items[1].label = "x";
  items[1].text_edit = TextEdit{EditRange{0, 0, 0, 1}, "x = {\n\t$0\n}"};
  items[1].snippet = true;
  items[2].label = "$keep$";  // a plain item is left as it is
  items[2].insert_text = "\\$keep$";
  builders::make_plain_text(items);
  EXPECT_EQ(items[0].insert_text, "a$b = ");
  EXPECT_EQ(items[1].text_edit->new_text, "x = ");
  EXPECT_EQ(items[2].insert_text, "\\$keep$");
  // The flag has to be cleared together with the conversion. An editor that still took "a$b = "
  // for a snippet would read the dollar sign as syntax.
  for (const CompletionItem& item : items) EXPECT_FALSE(item.snippet) << item.label;
}

// Two kinds of template are expanded once per building: "$_speed" from the type and
// "<building>_cost_mult" from the modifier list. Every name is stored in lower case, so "Farm"
// yields farm_speed and farm_cost_mult. The scopes come from the modifier's category: economy
// gives country and planet, military only country.
TEST(CompletionSnippets, ModifierScopeIndex) {
  const auto rules = test::rules_from_text(R"(types = {
    type[building] = {
        path = "common/buildings"
        modifiers = {
            "$_speed" = economy
            fixed = economy
        }
    }
}
modifiers = {
    <building>_cost_mult = economy
    Plain = military
    plain = economy
    farm_speed = military
}
modifier_categories = {
    economy = { supported_scopes = { country planet } }
    military = { supported_scopes = { country } }
}
)");
  test::Workspace ws;
  ws.instances("building", {"Farm", "Mine"});
  const ModifierScopes index = builders::index_modifier_scopes(*rules, ws.info.type_index.get());
  using Scopes = std::vector<std::string>;
  EXPECT_EQ(index.at("farm_cost_mult"), (Scopes{"country", "planet"}));
  EXPECT_EQ(index.at("mine_cost_mult"), (Scopes{"country", "planet"}));
  EXPECT_EQ(index.at("plain"), (Scopes{"country", "planet"}));  // the later definition wins
  EXPECT_EQ(index.at("farm_speed"), Scopes{"country"});          // the modifier list wins over templates
  EXPECT_EQ(index.at("mine_speed"), (Scopes{"country", "planet"}));
  // Neither the unexpanded template nor a type modifier without "$" becomes a key.
  EXPECT_FALSE(index.contains("<building>_cost_mult"));
  EXPECT_FALSE(index.contains("fixed"));
  // Two cost_mult names, two speed names and plain make five. The count catches stray keys that
  // the lookups above would not notice.
  EXPECT_EQ(index.size(), 5u);
}

// The scope at the cursor changes the sort text, not the set of items. With country at the cursor,
// a matching alias gets "0_", one for any scope "3_" and one for another scope "z_", so the
// unsuitable alias is still offered but sorts last.
TEST(CompletionAliases, ScopeRanksAndModifiers) {
  const auto rules = test::rules_from_text(R"(## scope = country
alias[effect:for_country] = int
## scope = planet
alias[effect:for_planet] = int
## scope = any
alias[effect:anywhere] = int
scopes = {
    Country = { aliases = { country } }
    Planet = { aliases = { planet } }
}
)");
  const game::ScopeRegistry registry = game::scope_registry::build(rules->scopes, rules->links);
  // The lookup result is dereferenced unchecked, which relies on the `scopes` block of the rules
  // text declaring the alias country.
  const game::ScopeId country = *game::scope_registry::scope_id(registry, "country");
  test::Workspace ws;
  EnumValueCache cache;
  CompletionBudget budget{""};
  Items items;
  builders::push_alias_items(items, *rules, ws.info, nullptr, nullptr, "effect", country, &registry, budget, cache);
  // The items keep the order of the rules text; the ranking lives in sort_text alone.
  ASSERT_EQ(labels(items), (std::vector<std::string>{"for_country", "for_planet", "anywhere"}));
  EXPECT_EQ(items[0].sort_text, "0_for_country");
  EXPECT_EQ(items[1].sort_text, "z_for_planet");
  EXPECT_EQ(items[2].sort_text, "3_anywhere");

  // The modifier category works without a rules category; a spent budget stops modifiers but not
  // literal keys.
  ModifierNames names{"ship_speed"};
  // The modifier is valid for planet only while the cursor is in country, hence the "z_" rank
  // expected below.
  ModifierScopes scopes{{"ship_speed", {"planet"}}};
  Items modifiers;
  CompletionBudget open{""};
  builders::push_alias_items(modifiers, *rules, ws.info, &names, &scopes, "modifier", country, &registry, open, cache);
  ASSERT_EQ(labels(modifiers), std::vector<std::string>{"ship_speed"});
  EXPECT_EQ(modifiers[0].sort_text, "z_ship_speed");
  EXPECT_EQ(modifiers[0].insert_text, "ship_speed = $0");
  EXPECT_EQ(modifiers[0].detail, "modifier");
  Items spent;
  CompletionBudget none{""};
  none.remaining = 0;
  // Both calls append to the same list, so the one comparison checks two things: the modifier call
  // added nothing, and the effect call still added its three literal keys.
  builders::push_alias_items(spent, *rules, ws.info, &names, &scopes, "modifier", country, &registry, none, cache);
  builders::push_alias_items(spent, *rules, ws.info, &names, &scopes, "effect", country, &registry, none, cache);
  EXPECT_EQ(labels(spent), (std::vector<std::string>{"for_country", "for_planet", "anywhere"}));
}

// The place of the cursor decides which constructs are offered, and the typed word then filters
// them. In "### car" the three hashes rule out the directives, so cardinality is missing;
// modifier_categories remains because c, a and r occur in it in that order.
TEST(CompletionRulesFiles, SnippetGroupsByPlace) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> expected;
  };
  // Kept in alphabetical order, because the top-level result is sorted before it is compared.
  const std::vector<std::string> constructs = {"alias", "enums", "links", "modifier_categories", "modifiers",
                                               "scopes", "single_alias", "types", "values"};
  const std::vector<Case> cases = {
      {"top level", "$0", constructs},
      {"a directive", "## car$0", {"cardinality"}},
      {"three hashes are no directive", "### car$0", {"modifier_categories"}},
      {"inside types", "types = {\n    type[co$0\n}", {"type"}},
      {"a type's value side is a special section", "types = {\n    type[a] = {\n        path = $0\n    }\n}", {}},
      {"a subtype's value side takes field types", "types = {\n    type[a] = {\n        subtype[b] = {\n            x = sca$0",
       {"scalar", "ck2_dna_property_field", "localisation_synced", "ir_country_tag_field", "single_alias_right[name]"}},
      {"directly inside links", "links = {\n    $0\n}", {}},
      {"a link's options", "links = {\n    l = {\n        pre$0\n    }\n}", {"prefix"}},
      {"braces in strings and comments open nothing", "types = { # {\n    \"{\" $0", {"type"}},
  };
  for (const Case& c : cases) {
    const testsupport::AnnotatedText at = testsupport::annotated(c.text);
    const Items items = qzt::rules_file_items(at.text, at.line, at.character, "utf-32");
    std::vector<std::string> got = labels(items);
    // The case name selects the comparison here and in the next test, so renaming "top level" or
    // the subtype case changes how it is checked. The other cases compare labels in the order
    // returned.
    if (std::string(c.name) == "top level") got = sorted(got);
    if (std::string(c.name).starts_with("a subtype")) {
      ASSERT_FALSE(got.empty()) << c.name;
      // Order is part of the result: for the typed "sca", scalar has to come first.
      EXPECT_EQ(got.front(), "scalar") << c.name;
      continue;
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
  // The edit replaces the whole typed word, brackets included.
  const testsupport::AnnotatedText at = testsupport::annotated("types = {\n    type[co$0\n}");
  const Items items = qzt::rules_file_items(at.text, at.line, at.character, "utf-32");
  ASSERT_EQ(items.size(), 1u);
  // Four spaces put the start of the word at 4, and the seven characters of "type[co" put its end
  // at 11. A range that began after the bracket would leave "type[" standing before the inserted
  // "type[".
  EXPECT_EQ(items[0].text_edit->range, (EditRange{1, 4, 1, 11}));
  EXPECT_EQ(items[0].text_edit->new_text, "type[${1:name}] = {\n\t$0\n}");
  EXPECT_EQ(items[0].sort_text, "2_type");
  // b opens and closes, c and then a are closed on the next lines, and the last brace has nothing
  // left to close. That surplus brace must be ignored, leaving an empty list.
  EXPECT_EQ(qzt::enclosing_keys("a = {\n b = { } c = {\n}\n}\n}\n"), std::vector<std::string>{});
  // Open keys are listed from the outermost inwards, and a key keeps its brackets.
  EXPECT_EQ(qzt::enclosing_keys("types = {\n type[x] = {"), (std::vector<std::string>{"types", "type[x]"}));
}

// The index is built by hand in its sorted form, then queried with words that take different ways
// through it: a prefix with too many matches, a prefix in another case, letters inside a key, and
// a word outside ASCII.
TEST(CompletionLocKeys, PrefixMatchesFirstAtMostAThousand) {
  // 1500 keys beginning with "ab", and keys that only contain its letters.
  std::vector<std::string> keys;
  // Starting at 10000 gives every number five digits, so text order equals number order and the
  // keys run from ab_10000 to ab_11499.
  for (int i = 0; i < 1500; ++i) keys.push_back("ab_" + std::to_string(10000 + i));
  keys.push_back("xaxb");
  keys.push_back("Abc");
  // The lookup needs sorted keys. Byte order places upper case before lower case, so "Abc" comes
  // first and "xaxb" last.
  std::sort(keys.begin(), keys.end());
  std::string bytes;
  // Key i occupies the bytes from offsets[i] up to offsets[i + 1]. The list therefore starts with
  // 0 and is one longer than the keys, while masks has exactly one entry per key.
  std::vector<std::size_t> offsets{0};
  std::vector<std::uint64_t> masks;
  for (const std::string& k : keys) {
    bytes += k;
    offsets.push_back(bytes.size());
    masks.push_back(loc_keys::character_mask(k));
  }
  const loc_keys::SortedKeys index{bytes, offsets, masks};

  loc_keys::CandidateSet ab("ab");
  loc_keys::add_from_index(ab, index, "ab");
  const support::TextSet got = ab.keys();
  // The cap is used up by ab_10000 to ab_10999, which makes ab_11000 the first key left out.
  // "xaxb" also has an a before a b, but as a weaker match it finds no room.
  EXPECT_EQ(got.size(), 1000u);
  EXPECT_TRUE(got.contains("ab_10000"));
  EXPECT_FALSE(got.contains("ab_11000"));
  EXPECT_FALSE(got.contains("xaxb"));

  // "Abc" sorts before every "ab_" key: the mask pass finds it.
  loc_keys::CandidateSet mixed("aBc");
  loc_keys::add_from_index(mixed, index, "aBc");
  EXPECT_EQ(std::vector<std::string>(mixed.keys().begin(), mixed.keys().end()), std::vector<std::string>{"Abc"});

  // No key begins with "xb", so this result comes from the pass over the other keys.
  loc_keys::CandidateSet few("xb");
  loc_keys::add_from_index(few, index, "xb");
  few.offer("unsaved_xb_key");  // a key of an open document
  // An offered key must pass the same match as an indexed one; this one has neither x nor b and is
  // dropped.
  few.offer("nothing");
  EXPECT_EQ(sorted(std::vector<std::string>(few.keys().begin(), few.keys().end())),
            (std::vector<std::string>{"unsaved_xb_key", "xaxb"}));
  loc_keys::CandidateSet unicode("é");
  loc_keys::add_from_index(unicode, index, "é");
  // A typed word that no key contains must give an empty set, not an unfiltered one.
  EXPECT_EQ(unicode.size(), 0u);
}

// The text before the cursor decides the context: an open "$" means a reference, an open "[" a
// command, and anything already closed is plain text. In "$A$ [Root" the dollar signs are paired,
// so only the bracket counts.
TEST(CompletionLocalisation, CursorContextsAndItems) {
  using scope_names::LocCursorContext;
  struct Case {
    const char* prefix;
    LocCursorContext context;
  };
  for (const Case& c : std::vector<Case>{{"Hello $NAME", LocCursorContext::Dollar},
                                         {"$A$ [Root", LocCursorContext::Bracket},
                                         {"[Root.GetName] and", LocCursorContext::Plain},
                                         {"$A$ $B$ x", LocCursorContext::Plain}}) {
    // The cursor stands at the end of the text. Its byte length serves as the character position
    // because these prefixes are plain ASCII, where bytes and UTF-16 units agree.
    const std::string text = std::string(" key:0 \"") + c.prefix;
    EXPECT_EQ(scope_names::loc_context_at(text, 0, static_cast<std::uint32_t>(text.size()), "utf-16"), c.context)
        << c.prefix;
  }
  const std::string bracket = "x \"[Root.Get";
  // Inside a bracket the dot splits the chain, so only "Get", units 9 to 12, is replaced and
  // "Root." stays.
  EXPECT_EQ(scope_names::loc_word_range(bracket, 0, 12, LocCursorContext::Bracket, "utf-16"), (EditRange{0, 9, 0, 12}));
  const std::string plain = "x \"🙂 my.key";
  // In plain text the dot belongs to the word. The emoji takes two UTF-16 units, 3 and 4, and the
  // space is at 5, so the word starts at 6; counting characters would give 5.
  EXPECT_EQ(scope_names::loc_word_range(plain, 0, 12, LocCursorContext::Plain, "utf-16"), (EditRange{0, 6, 0, 12}));

  // Without a registry the four basic names remain, and their case depends on the game.
  EXPECT_EQ(scope_names::scope_names("eu4", nullptr), (std::vector<std::string>{"THIS", "ROOT", "PREV", "FROM"}));
  EXPECT_EQ(scope_names::scope_names("stellaris", nullptr), (std::vector<std::string>{"this", "root", "prev", "from"}));
  const Items dollar = scope_names::localisation_items({"k"}, "stellaris", nullptr, LocCursorContext::Dollar);
  ASSERT_EQ(dollar.size(), 1u);
  EXPECT_EQ(dollar[0].kind, kind::kReference);
  EXPECT_EQ(dollar[0].sort_text, "9_k");
  EXPECT_EQ(scope_names::localisation_items({"k"}, "stellaris", nullptr, LocCursorContext::Plain)[0].kind, kind::kText);
  const Items commands = scope_names::localisation_items({"k"}, "hoi4", nullptr, LocCursorContext::Bracket);
  // The key "k" was passed in but is not offered: a bracket takes scope names instead of
  // localisation keys.
  EXPECT_EQ(labels(commands), (std::vector<std::string>{"THIS", "ROOT", "PREV", "FROM"}));
  EXPECT_EQ(commands[0].detail, "scope command");
}

// A resolve key is the text an item carries so that its details can be looked up later. It must
// parse back into the same key, and the lookup must give no detail when the label is unknown.
TEST(CompletionResolveKeys, TextFormAndResolution) {
  using resolve::CompletionResolveKey;
  namespace key = resolve::key;
  // An empty name after the colon is still a valid key.
  EXPECT_EQ(resolve::parse_resolve_key("type:"), CompletionResolveKey(key::Type{""}));
  // Only the first colon after "alias:" separates category from name, so a name may itself contain
  // colons.
  EXPECT_EQ(resolve::parse_resolve_key("alias:effect:a:b"), CompletionResolveKey(key::Alias{"effect", "a:b"}));
  // The prefix must match exactly, including case, and an alias needs both a category and a name.
  for (const char* bad : {"Type:x", "typ:x", "alias:x", "nothing"}) EXPECT_FALSE(resolve::parse_resolve_key(bad)) << bad;
  EXPECT_EQ(resolve::encode_resolve_key(key::Enum{"weekday"}), "enum:weekday");

  const auto rules = test::rules_from_text(R"(types = {
    type[building] = {
        path = "common/buildings"
        ## display_name = Palace
        subtype[palace] = { x = int }
        subtype[hut] = { x = int }
    }
}
enums = { enum[weekday] = { monday } }
alias[effect:k] = int
### Second one.
alias[effect:k] = bool
)");
  test::Workspace ws;
  ws.instances("building.palace", {"big"});
  ws.instances("building.hut", {"small"});
  // Adds sunday on the workspace side, while monday comes from the rules text. Both have to
  // resolve under the one enum name.
  ws.collected("weekday", {"sunday"}, false);
  const auto& index = ws.info.type_index.get();
  auto detail = [&](const CompletionResolveKey& k, const char* label) {
    return resolve::resolve_key(k, label, rules.get(), index).detail;
  };
  // The display name from the rules replaces the subtype's own name; hut has none and is shown as
  // written.
  EXPECT_EQ(detail(key::Type{"building.palace"}, "big"), "building.Palace instance");
  EXPECT_EQ(detail(key::Type{"building.hut"}, "small"), "building.hut instance");
  EXPECT_FALSE(detail(key::Type{"building.hut"}, "gone"));
  EXPECT_EQ(detail(key::Enum{"weekday"}, "monday"), "enum weekday");
  EXPECT_EQ(detail(key::Enum{"weekday"}, "sunday"), "enum weekday");
  EXPECT_FALSE(detail(key::Enum{"weekday"}, "friday"));
  // Even a value found in the rules text gives no hit when no rule set is passed.
  EXPECT_FALSE(resolve::resolve_key(key::Enum{"weekday"}, "monday", nullptr, index).hit());
  // Two aliases share this name and only the second has a description, so the lookup may not stop
  // at the first one.
  EXPECT_EQ(resolve::resolve_key(key::Alias{"effect", "k"}, "k", rules.get(), index).documentation, "Second one.");

  Items items(3);
  items[0].data = "alias:effect:add_gold";
  items[1].data = "enum:weekday";
  builders::add_label_details(items);
  // An alias shows just its category and an enum shows "enum" with its name; an item without data
  // gets no description.
  EXPECT_EQ(items[0].label_description, "effect");
  EXPECT_EQ(items[1].label_description, "enum weekday");
  EXPECT_FALSE(items[2].label_description);
  // Backslashes become slashes, letters become lower case and the leading slash goes, while the
  // trailing one stays. A path of slashes alone becomes empty.
  EXPECT_EQ(builders::normalize_folder("\\Gfx\\Interface\\"), "gfx/interface/");
  EXPECT_EQ(builders::normalize_folder("///"), "");
}

// The fallback list works from the workspace alone, with no rules. Variables are added before
// event targets, which matters once the cap cuts the list.
TEST(CompletionFallback, VariablesBeforeEventTargetsAndTheCap) {
  test::Workspace ws;
  ws.variable("gold");
  ws.event_target("hero");
  const Items items = request::build_fallback_items(ws.info);
  ASSERT_EQ(labels(items), (std::vector<std::string>{"gold", "event_target:hero"}));
  EXPECT_EQ(items[0].sort_text, "6_gold");
  EXPECT_EQ(items[0].detail, "Variable");
  EXPECT_EQ(items[1].sort_text, "9_event_target:hero");
  // The kind kVariable marks the event targets here; plain variables have a different kind. The
  // check at the end of the test depends on this.
  EXPECT_EQ(items[1].kind, kind::kVariable);
  // The letters need not be adjacent: e and v come from "event", h from "hero". "gold" has none of
  // them.
  EXPECT_EQ(labels(request::filter_fallback_items(items, "evh")), std::vector<std::string>{"event_target:hero"});

  // With gold this makes 2501 variables, more than the cap of 2000, so the event target added
  // after them no longer fits.
  for (int i = 0; i < 2500; ++i) ws.variable("v" + std::to_string(i));
  const Items capped = request::build_fallback_items(ws.info);
  EXPECT_EQ(capped.size(), 2000u);
  EXPECT_TRUE(std::none_of(capped.begin(), capped.end(), [](const CompletionItem& i) { return i.kind == kind::kVariable; }));
}

// The two default keys belong directly inside a defined_text block, at a place where a new key can
// start. The folder test compares the whole folder name and ignores case, so "scripted_locs" does
// not count.
TEST(CompletionScriptedLoc, TheDefinedTextContext) {
  EXPECT_TRUE(request::in_scripted_loc_folder("/mod/common/Scripted_Localisation/a.txt"));
  EXPECT_FALSE(request::in_scripted_loc_folder("/mod/common/scripted_locs/a.txt"));
  struct Case {
    const char* name;
    const char* text;
    bool applies;
  };
  // The nesting at the cursor decides first: a text block that is still open excludes the
  // position, a closed one does not. Braces in comments and strings are not counted. On the
  // cursor's own line an "=" excludes it, as a value is expected there, unless a "{" follows and
  // opens a block.
  const std::vector<Case> cases = {
      {"an empty line of a definition", "defined_text = {\n    $0\n}", true},
      {"a key and '=' before the cursor", "defined_text = {\n    name = $0\n}", false},
      {"inside its text block", "defined_text = {\n    text = {\n        $0\n    }\n}", false},
      {"after a closed text block", "defined_text = {\n    text = { }\n    $0\n}", true},
      {"outside a definition", "other = {\n    $0\n}", false},
      {"braces in comments and strings", "defined_text = { # text = {\n    x = \"text = {\"\n    $0", true},
      {"a '{' after the '='", "defined_text = { $0", true},
  };
  for (const Case& c : cases) {
    const testsupport::AnnotatedText at = testsupport::annotated(c.text);
    // scripted_loc_applies is given the line but not the character, so the cursor position within
    // the line reaches it only through this prefix.
    const std::string prefix = std::string(support::paths::line_prefix_at(at.text, at.line, at.character, "utf-32"));
    EXPECT_EQ(request::scripted_loc_applies(at.text, at.line, prefix), c.applies) << c.name;
  }
  EXPECT_EQ(labels(request::default_scripted_loc_items()), (std::vector<std::string>{"name", "text"}));
}

}  // namespace
}  // namespace qelvok::analysis::completion
