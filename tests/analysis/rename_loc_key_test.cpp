// Renaming a localisation key, on small annotated mods read against tests/fixtures/rename/rules:
// the coupled plan of one script document, the search passes to their fixpoint, the key family,
// the checks of new keys and names, and the edits of localisation files.
//
// Expected edits are written in the fixtures as "[[old=>new]]": the range of "old" in the cleaned
// text, replaced by "new".
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "../testsupport/annotated.hpp"
#include "../validation/golden_runner.hpp"
#include "analysis/rename/coupled_old_names.hpp"
#include "analysis/rename/coupled_plan.hpp"
#include "analysis/rename/loc_key_rename.hpp"
#include "analysis/rename/loc_key_search.hpp"
#include "info/workspace_info.hpp"
#include "parser/parser.hpp"
#include "support/text.hpp"

namespace qelvok::analysis::rename {
namespace rename_loc_key_test {

constexpr std::string_view kRules = "tests/fixtures/rename/rules";

// A fixture with its "[[old=>new]]" markers read: the cleaned text and the expected edits.
struct MarkedFile {
  std::string text;
  std::vector<RenameEdit> edits;
  testsupport::TextPosition cursor;
};

MarkedFile read_marked(std::string_view marked) {
  std::string plain;
  std::vector<std::string> replacements;
  for (std::size_t i = 0; i < marked.size();) {
    const std::size_t open = marked.find("[[", i);
    if (open == std::string_view::npos) {
      plain += marked.substr(i);
      break;
    }
    const std::size_t arrow = marked.find("=>", open);
    const std::size_t close = marked.find("]]", open);
    plain += marked.substr(i, open - i);
    plain += "[[";
    plain += marked.substr(open + 2, arrow - open - 2);
    plain += "]]";
    replacements.emplace_back(marked.substr(arrow + 2, close - arrow - 2));
    i = close + 2;
  }
  const auto annotated = testsupport::annotate(plain);
  MarkedFile out{annotated.text, {}, annotated.cursor};
  for (std::size_t k = 0; k < annotated.ranges.size(); ++k) {
    const auto& r = annotated.ranges[k];
    out.edits.push_back(RenameEdit{EditRange{r.start.line, r.start.column, r.end.line, r.end.column}, replacements[k]});
  }
  return out;
}

std::string uri_of(std::string_view path) { return "file:///mod/" + std::string(path); }

using ModFiles = std::vector<std::pair<std::string, std::string_view>>;

// A mod: files by path, the type index built from them, the planning inputs.
struct Mod {
  std::map<std::string, MarkedFile> files;
  std::shared_ptr<index::type_index::TypeIndex> index = std::make_shared<index::type_index::TypeIndex>();
  CoupledPlanInputs inputs;

  explicit Mod(ModFiles marked) {
    validation::testing::GoldenCase c;
    c.rules_dir = std::string(kRules);
    const auto base = validation::testing::inputs_for(c);
    inputs.rules = base.rules;
    inputs.scopes = base.scopes;
    inputs.game = base.game;
    inputs.strings = base.strings;
    for (auto& [path, text] : marked) {
      files.emplace(path, read_marked(text));
      const auto table = string_table::with_overlay(inputs.strings);
      const auto tree = parser::parse_string(files.at(path).text, table);
      auto types = info::collect_file_types(*inputs.rules, tree, path, table);
      index->merge(uri_of(path), std::move(types.instances));
      index->merge(uri_of(path), std::move(types.subtype_instances));
    }
    inputs.type_index = index;
  }

  std::variant<DocumentRenamePlan, RenameError> plan(const std::string& path, const KeyRenameMap& keys) const {
    return plan_coupled_rename(inputs, uri_of(path), path, files.at(path).text, keys,
                               support::paths::TextSource::Editor);
  }
};

std::string error_text(const RenameError& error) { return error.message; }

TEST(RenameCoupledPlan, DocumentEditsAndImpliedRenames) {
  struct Case {
    std::string_view name;
    std::string_view script;
    KeyRenameMap keys;
    RenamePlan::EntityMap entities;
    RenamePlan::KeyMap planned_keys;
  };
  const Case cases[] = {
      {"a derived key renames its entity and the entity's other keys",
       "[[tech_a=>tech_b]] = {\n  title = [[tech_a_desc=>tech_b_desc]]\n  label = tech_a_desc\n}\n",
       {{"tech_a_desc", "tech_b_desc"}},
       {{{"technology", "tech_a"}, "tech_b"}},
       {{"tech_a", "tech_b"}, {"tech_a_desc", "tech_b_desc"}, {"tech_a_flavor", "tech_b_flavor"}}},
      {"a quoted reference in another case keeps its quotes; the replacement stands as given",
       "other = {\n  note = \"[[OLD_Key=>new_key]]\"\n}\n",
       {{"old_key", "new_key"}},
       {},
       {}},
      {"an explicit field is edited by both passes and implies nothing",
       "other = {\n  title = [[my_title=>new_title]]\n}\n",
       {{"my_title", "new_title"}},
       {},
       {}},
      {"a bare value read as a localisation key",
       "other = {\n  texts = { [[old_key=>new_key]] plain }\n}\n",
       {{"old_key", "new_key"}},
       {},
       {}},
      {"a subtype's binding applies to the instances of the subtype only",
       "[[tech_s=>tech_t]] = {\n  secret = yes\n}\ntech_p = {\n  secret = no\n}\n",
       {{"secret_tech_s_hint", "secret_tech_t_hint"}, {"secret_tech_p_hint", "secret_x_hint"}},
       {{{"technology", "tech_s"}, "tech_t"}},
       {{"secret_tech_s_hint", "secret_tech_t_hint"},
        {"tech_s", "tech_t"},
        {"tech_s_desc", "tech_t_desc"},
        {"tech_s_flavor", "tech_t_flavor"}}},
      {"a definition whose name is an old key renames its entity",
       "[[Tech_A=>tech_z]] = {\n}\n",
       {{"tech_a", "tech_z"}},
       {{{"technology", "Tech_A"}, "tech_z"}},
       {{"tech_a", "tech_z"}, {"tech_a_desc", "tech_z_desc"}, {"tech_a_flavor", "tech_z_flavor"}}},
      {"no old key: nothing", "tech_a = {\n  title = tech_a_desc\n}\n", {}, {}, {}},
  };
  for (const auto& c : cases) {
    const Mod mod(ModFiles{{"common/technologies/t.txt", c.script}});
    const auto planned = mod.plan("common/technologies/t.txt", c.keys);
    ASSERT_TRUE(std::holds_alternative<DocumentRenamePlan>(planned)) << c.name << ": "
                                                                      << error_text(std::get<RenameError>(planned));
    const auto& plan = std::get<DocumentRenamePlan>(planned);
    const auto& expected = mod.files.at("common/technologies/t.txt").edits;
    std::vector<RenameEdit> edits;
    for (const auto& file : plan.file_edits) {
      EXPECT_EQ(file.uri, uri_of("common/technologies/t.txt"));
      edits.insert(edits.end(), file.edits.begin(), file.edits.end());
    }
    // The explicit field's token is edited twice; merging drops the copy.
    auto merged = merge_rename_edits(plan.file_edits);
    std::vector<RenameEdit> unique;
    for (const auto& file : std::get<std::vector<FileEdits>>(merged)) unique = file.edits;
    EXPECT_EQ(unique, expected) << c.name;
    EXPECT_EQ(plan.plan.entities, c.entities) << c.name;
    EXPECT_EQ(plan.plan.keys, c.planned_keys) << c.name;
    if (c.name.starts_with("an explicit field")) {
      EXPECT_EQ(edits.size(), 2u);
    }
  }
}

TEST(RenameCoupledPlan, NamedByAFieldValue) {
  const Mod mod(ModFiles{{"events/e.txt", "ev = {\n  id = [[ev.1=>ev.2]]\n  desc = [[ev.1.t=>ev.2.t]]\n}\n"}});
  const auto planned = mod.plan("events/e.txt", {{"ev.1.t", "ev.2.t"}});
  ASSERT_TRUE(std::holds_alternative<DocumentRenamePlan>(planned));
  const auto& plan = std::get<DocumentRenamePlan>(planned);
  ASSERT_EQ(plan.file_edits.size(), 1u);
  EXPECT_EQ(plan.file_edits[0].edits, (std::vector<RenameEdit>{mod.files.at("events/e.txt").edits[1],
                                                               mod.files.at("events/e.txt").edits[0]}));
  EXPECT_EQ(plan.plan.entities, (RenamePlan::EntityMap{{{"event", "ev.1"}, "ev.2"}}));
}

TEST(RenameCoupledPlan, Refusals) {
  struct Case {
    std::string_view path;
    std::string_view script;
    KeyRenameMap keys;
    std::string_view reason;
  };
  const Case cases[] = {
      {"common/technologies/t.txt", "tech_a = { }\n", {{"tech_a_desc", "something"}},
       "a coupled localisation key must retain its rule-defined prefix and suffix: 'something' does not match the "
       "pattern '$_desc' that binds it to technology 'tech_a'"},
      {"common/technologies/t.txt", "tech_a = { }\n", {{"tech_a_desc", "_desc"}},
       "a coupled localisation key must retain its rule-defined prefix and suffix: '_desc' does not match the "
       "pattern '$_desc' that binds it to technology 'tech_a'"},
      {"common/technologies/t.txt", "tech_a = { }\n", {{"tech_a_desc", "x_desc"}, {"tech_a_flavor", "y_flavor"}},
       "coupled localisation bindings disagree on the entity name"},
      {"common/decisions/dec_a.txt", "desc = dec_a\n", {{"dec_a", "dec_b"}},
       "a coupled entity has no editable script identifier; filename-derived entities require a file rename"},
      {"common/technologies/t.txt", "tech_a = { }\ntech_a = { }\ntech_A = { }\n",
       {{"tech_a_desc", "x_desc"}}, ""},
  };
  for (const auto& c : cases) {
    const Mod mod(ModFiles{{std::string(c.path), c.script}});
    const auto planned = mod.plan(std::string(c.path), c.keys);
    if (c.reason.empty()) {
      // The same entity twice with the same implied name is no conflict.
      EXPECT_TRUE(std::holds_alternative<DocumentRenamePlan>(planned)) << c.script;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<RenameError>(planned)) << c.script;
    EXPECT_EQ(std::get<RenameError>(planned), cancelled_error(c.reason)) << c.script;
  }
  // The same replacement in another case keeps the affixes: the middle keeps the case typed.
  const Mod mod(ModFiles{{"common/technologies/t.txt", "[[tech_a=>Tech_B]] = { }\n"}});
  const auto planned = mod.plan("common/technologies/t.txt", {{"tech_a_desc", "Tech_B_DESC"}});
  ASSERT_TRUE(std::holds_alternative<DocumentRenamePlan>(planned));
  EXPECT_EQ(std::get<DocumentRenamePlan>(planned).plan.entities.at({"technology", "tech_a"}), "Tech_B");
}

TEST(RenameCoupledPlan, BindingsOfMatchedSubtypesAndTheCursorTest) {
  const auto& rules = *validation::testing::fixture_rules(std::string(kRules));
  const rules::TypeDefinition* technology = nullptr;
  for (const auto& type : rules.types) {
    if (type.name == "technology") technology = &type;
  }
  ASSERT_NE(technology, nullptr);
  index::type_index::TypeCollection subtypes;
  index::type_index::FoundInstance secret;
  secret.line = 4;
  secret.column = 0;
  subtypes["technology.secret"].push_back(secret);
  const auto keys_of = [&](std::uint32_t line) {
    std::vector<std::string> out;
    CoupledBindings bindings(*technology, subtypes, line, 0);
    while (const auto* binding = bindings.next_coupled_binding()) out.push_back(binding->key);
    return out;
  };
  EXPECT_EQ(keys_of(4), (std::vector<std::string>{"name", "desc", "flavor", "title", "hint"}));
  EXPECT_EQ(keys_of(1), (std::vector<std::string>{"name", "desc", "flavor", "title"}));

  // A cursor on a key reference counts from the first character to just after the last.
  const Mod mod(ModFiles{{"common/technologies/t.txt", "tech_a = {\n  title = $0[[x_key=>x_key]]\n}\n"}});
  const auto planned = mod.plan("common/technologies/t.txt", {{"x_key", "x_key"}});
  const auto& edits = std::get<DocumentRenamePlan>(planned).file_edits;
  EXPECT_TRUE(edits_cover_position(edits, 1, 10));
  EXPECT_TRUE(edits_cover_position(edits, 1, 15));
  EXPECT_FALSE(edits_cover_position(edits, 1, 16));
  EXPECT_FALSE(edits_cover_position(edits, 0, 10));
}

TEST(RenameKeyFamily, MembersFollowTheNewStem) {
  const std::set<std::string> known_keys{"foo", "foo_desc", "foo_tooltip", "bar_x"};
  // As the server's test: the tables hold lower-cased keys.
  const KnownKeyTest known = [&](std::string_view key) { return known_keys.contains(support::ascii_lower(key)); };
  struct Case {
    std::string_view old_key;
    std::string_view new_name;
    KeyRenameMap expected;
  };
  const Case cases[] = {
      // A new name without the family suffix renames the key alone: it gets the name typed.
      {"foo_desc", "bar", {{"foo_desc", "bar"}}},
      {"foo_desc", "foo_text", {{"foo_desc", "foo_text"}}},
      {"foo_desc", "bar_desc", {{"foo", "bar"}, {"foo_desc", "bar_desc"}, {"foo_tooltip", "bar_tooltip"}}},
      {"foo_desc", "BAR_DESC", {{"foo", "BAR"}, {"foo_desc", "BAR_desc"}, {"foo_tooltip", "BAR_tooltip"}}},
      {"foo", "bar_desc", {{"foo", "bar_desc"}, {"foo_desc", "bar_desc_desc"}, {"foo_tooltip", "bar_desc_tooltip"}}},
      {"foo_desc_desc", "bar_desc", {{"foo_desc_desc", "bar_desc"}}},
      {"foo_desc_desc", "bar_desc_desc",
       {{"foo", "bar"}, {"foo_desc", "bar_desc"}, {"foo_tooltip", "bar_tooltip"}, {"foo_desc_desc", "bar_desc_desc"}}},
      {"baz_tooltip_desc", "qux_tooltip_desc", {{"baz_tooltip_desc", "qux_tooltip_desc"}}},
      // Old keys are lower-cased: the games and every localisation table ignore their case.
      {"Foo_desc", "bar_desc", {{"foo", "bar"}, {"foo_desc", "bar_desc"}, {"foo_tooltip", "bar_tooltip"}}},
      {"Foo", "Bar", {{"foo", "Bar"}, {"foo_desc", "Bar_desc"}, {"foo_tooltip", "Bar_tooltip"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(family_key_renames(c.old_key, c.new_name, known), c.expected) << c.old_key << " -> " << c.new_name;
  }
  EXPECT_EQ(key_family("foo_desc_tooltip"), (KeyFamily{"foo", "_desc_tooltip"}));
  EXPECT_EQ(key_family("FOO_DESC"), (KeyFamily{"FOO_DESC", ""}));
}

TEST(RenameKeyFamily, NewKeysMustBeFree) {
  const std::set<std::string> known_keys{"taken", "old_b"};
  const KnownKeyTest known = [&](std::string_view key) { return known_keys.contains(std::string(key)); };
  const auto exists = [](std::string_view key) {
    return cancelled_error("localisation key '" + std::string(key) + "' already exists");
  };
  EXPECT_EQ(check_new_keys({{"old_a", "Taken"}}, known), exists("Taken"));
  EXPECT_EQ(check_new_keys({{"old_a", "old_b"}, {"old_b", "new_b"}}, known), std::nullopt);
  EXPECT_EQ(check_new_keys({{"taken", "TAKEN"}}, known), std::nullopt);
  EXPECT_EQ(check_new_keys({{"a", "same"}, {"b", "SAME"}}, known), exists("SAME"));
  EXPECT_EQ(check_new_keys({{"a", "free"}}, known), std::nullopt);
  // A change of case only: the key is its own old key.
  EXPECT_EQ(check_new_keys(family_key_renames("Taken", "taken", known), known), std::nullopt);
}

TEST(RenameKeyFamily, OldKeysMustBeDefinedInTheWorkspace) {
  const std::set<std::string> outside{"vanilla_b", "vanilla_a"};
  const OutsideOnlyTest outside_only = [&](std::string_view key) { return outside.contains(std::string(key)); };
  EXPECT_EQ(check_old_keys_defined_here({{"mod_key", "x"}}, outside_only), std::nullopt);
  // The first such key in byte order is named.
  EXPECT_EQ(check_old_keys_defined_here({{"mod_key", "x"}, {"vanilla_b", "y"}, {"vanilla_a", "z"}}, outside_only),
            cancelled_error("localisation key 'vanilla_a' is defined only outside the workspace (base game or parent "
                            "mod); renaming it would leave its references without a definition"));
}

TEST(RenameKeyFamily, EntityChecksAndSearchScope) {
  const Mod mod(ModFiles{{"common/technologies/t.txt", "tech_a = { }\ntech_b = { secret = yes }\n"},
                 {"common/buildings/b.txt", "tech_a_desc = { }\n"}});
  EXPECT_EQ(entity_name_taken(*mod.index, "technology", "tech_a", "TECH_B"),
            cancelled_error("technology 'TECH_B' already exists"));
  EXPECT_EQ(entity_name_taken(*mod.index, "technology", "tech_a", "Tech_A"), std::nullopt);
  EXPECT_EQ(entity_name_taken(*mod.index, "technology", "tech_a", "tech_c"), std::nullopt);
  EXPECT_EQ(entity_name_taken(*mod.index, "nothing", "tech_a", "tech_b"), std::nullopt);

  // A bound key marks the technology file; an instance named like an old key marks its file
  // even without bindings; the bindings of every subtype count, matched or not.
  const auto files = [&](const KeyRenameMap& keys) {
    auto out = coupled_instance_files(*mod.inputs.rules, *mod.index, keys);
    return std::set<std::string>(out.begin(), out.end());
  };
  EXPECT_EQ(files({{"tech_a_flavor", "x"}}), std::set<std::string>{uri_of("common/technologies/t.txt")});
  EXPECT_EQ(files({{"tech_a_desc", "x"}}),
            (std::set<std::string>{uri_of("common/technologies/t.txt"), uri_of("common/buildings/b.txt")}));
  EXPECT_EQ(files({{"secret_tech_b_hint", "x"}}), std::set<std::string>{uri_of("common/technologies/t.txt")});
  EXPECT_EQ(files({{"secret_tech_a_hint", "x"}}), std::set<std::string>{uri_of("common/technologies/t.txt")});
  EXPECT_EQ(files({{"TECH_A_FLAVOR", "x"}, {"title", "x"}}), std::set<std::string>{});
}

// The old names of a key rename from the type index alone: the keys, then every instance one of
// whose bindings derives one, with every key its bindings derive, to a fixpoint (a technology
// named x_desc joins through x's); a subtype's bindings count only for its instances; an
// instance's name is added when no key spells it; each name once, ASCII case ignored.
TEST(RenameKeyFamily, OldNamesFromTheTypeIndex) {
  const Mod mod(ModFiles{
      {"common/technologies/t.txt", "Tech_A = { }\ntech_b = { secret = yes }\ntech_c = { }\nx = { }\nx_desc = { }\n"},
      {"common/buildings/b.txt", "tech_c_desc = { }\n"},
      {"events/e.txt", "ev = {\n    id = ev.1\n}\n"}});
  const struct {
    std::vector<std::string> keys;
    std::vector<std::string> names;
  } cases[] = {
      {{"TECH_A"}, {"tech_a", "tech_a_desc", "tech_a_flavor"}},
      {{"tech_a_flavor"}, {"tech_a", "tech_a_desc", "tech_a_flavor"}},
      {{"tech_b"}, {"secret_tech_b_hint", "tech_b", "tech_b_desc", "tech_b_flavor"}},
      {{"secret_tech_c_hint", "tech_c_desc"}, {"secret_tech_c_hint", "tech_c", "tech_c_desc", "tech_c_flavor"}},
      {{"x"}, {"x", "x_desc", "x_desc_desc", "x_desc_flavor", "x_flavor"}},
      {{"EV.1.T"}, {"ev.1.t", "ev.1"}},
      {{"unrelated"}, {"unrelated"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(coupled_old_names(*mod.inputs.rules, *mod.index, c.keys), c.names) << c.keys.front();
  }
}

// Where an entity rename joins the key road: the first bound key that is known, the type's own
// bindings before its subtypes', an explicit key never; the type taken before its first '.'.
TEST(RenameKeyFamily, EntityRenameStartsFromItsFirstKnownBoundKey) {
  const Mod mod(ModFiles{});
  struct Case {
    std::string type;
    std::set<std::string> known;
    std::optional<CoupledKeyStart> start;
  };
  const std::vector<Case> cases{
      {"technology", {"tech_a", "tech_a_desc"}, CoupledKeyStart{"tech_a", "tech_n"}},
      {"technology.secret", {"tech_a_flavor"}, CoupledKeyStart{"tech_a_flavor", "tech_n_flavor"}},
      {"technology", {"secret_tech_a_hint"}, CoupledKeyStart{"secret_tech_a_hint", "secret_tech_n_hint"}},
      {"event", {"tech_a.t"}, CoupledKeyStart{"tech_a.t", "tech_n.t"}},
      {"technology", {"title"}, std::nullopt},
      {"building", {"tech_a"}, std::nullopt},
      {"nothing", {"tech_a"}, std::nullopt},
  };
  for (const auto& c : cases) {
    const KnownKeyTest known = [&](std::string_view key) { return c.known.contains(std::string(key)); };
    EXPECT_EQ(coupled_key_start(*mod.inputs.rules, c.type, "tech_a", "tech_n", known), c.start) << c.type;
  }
}

TEST(RenameLocalisationFile, KeysAndDollarReferences) {
  const auto request = [](KeyRenameMap renames, support::TextSet reserved = {},
                          std::optional<std::string> encoding = std::nullopt) {
    LocFileRenameRequest r;
    r.position_encoding = std::move(encoding);
    r.renames = std::make_shared<const KeyRenameMap>(std::move(renames));
    r.reserved = std::move(reserved);
    return r;
  };
  const std::string_view path = "localisation/english/a_l_english.yml";
  const auto edits_of = [&](const LocFileRenameRequest& r, std::string_view text) {
    return loc_file_key_edits(r, "file:///mod/a.yml", path, text);
  };
  const MarkedFile file = read_marked(
      "l_english:\n"
      " [[old_key=>new_key]]:0 \"see $[[old_key=>new_key]]$ and $[[OLD_KEY=>new_key]]|Y$\"\n"
      " other:0 \"$old_key_2$ £old_key£\"\n");
  const std::vector<LocFileEdits> expected{FileEdits{"file:///mod/a.yml", file.edits}};
  EXPECT_EQ(edits_of(request({{"old_key", "new_key"}}), file.text), expected);
  // The references match whatever the case of the old key; the entry's own key does not.
  const auto by_reference = edits_of(request({{"Old_Key", "new_key"}}), file.text);
  ASSERT_EQ(by_reference.size(), 1u);
  EXPECT_EQ(std::get<FileEdits>(by_reference[0]).edits,
            (std::vector<RenameEdit>{file.edits[1], file.edits[2]}));

  // A file defining a new key that is not renamed answers only the refusal.
  EXPECT_EQ(edits_of(request({{"old_key", "new_key"}}, {"other"}), file.text),
            std::vector<LocFileEdits>{cancelled_error("localisation key 'other' already exists")});
  EXPECT_TRUE(edits_of(request({{"absent", "x"}}), file.text).empty());
  // Entry keys compare ignoring ASCII case, for renames and for reserved keys alike.
  const MarkedFile mixed = read_marked("l_english:\n [[My_Key=>New_Key]]:0 \"$[[MY_KEY=>New_Key]]$\"\n");
  EXPECT_EQ(edits_of(request({{"my_key", "New_Key"}}), mixed.text),
            (std::vector<LocFileEdits>{FileEdits{"file:///mod/a.yml", mixed.edits}}));
  EXPECT_EQ(edits_of(request({{"absent", "my_key"}}, {"my_key"}), mixed.text),
            std::vector<LocFileEdits>{cancelled_error("localisation key 'My_Key' already exists")});

  // Columns in the negotiated units: a character above U+FFFF is two UTF-16 units.
  const std::string astral = "l_english:\n \xF0\x9F\x98\x80 $old_key$\n";
  const auto units = [&](std::optional<std::string> encoding) {
    const auto out = edits_of(request({{"old_key", "k"}}, {}, std::move(encoding)), astral);
    return std::get<FileEdits>(out.at(0)).edits.at(0).range.start_character;
  };
  EXPECT_EQ(units(std::nullopt), 5u);
  EXPECT_EQ(units("utf-16"), 5u);
  EXPECT_EQ(units("utf-32"), 4u);
}

// A key rename over a small mod, as the server's driver runs it: the family, search passes over
// every script file until no document derives a new key, the key check, the localisation files
// and the merge.
// The texts a key rename reads closely: any that holds a key, in any ASCII case and whatever
// stands around it (a token beside a no-break space or a byte-order mark too), none that does not.
TEST(RenameKeyTextSearch, HoldsAKeyAnywhereIgnoringAsciiCase) {
  const KeyTextSearch search({"", "gen7.3.t", "Tech_A_Desc"});
  // Past the 16-byte blocks the search reads first, and on their seams.
  const std::string pad(29, ' ');
  const std::vector<std::pair<std::string, bool>> cases = {
      {"title = gen7.3.t\n", true},
      {"title = GEN7.3.T", true},
      {"\"gen7.3.t\"", true},
      {"\xC2\xA0gen7.3.t\xC2\xA0", true},
      {"\xEF\xBB\xBFtech_a_desc:0 \"x\"", true},
      {pad + "x tech_a_desc", true},
      {pad.substr(0, 9) + "gen7.3.t" + pad, true},
      {"gen7.3.tt", true},
      {"title = gen7.3\n", false},
      {"gen7_3_t gen7.3.s tech_a_des", false},
      {pad + pad + "gen7.3-t", false},
      {"", false},
  };
  for (const auto& [text, holds] : cases) EXPECT_EQ(search.holds_any(text), holds) << text;
  EXPECT_FALSE(KeyTextSearch({}).holds_any("anything"));
}

TEST(RenameLocKeyFixpoint, CoupledKeysAndEntitiesAcrossFiles) {
  const Mod mod(ModFiles{
      {"common/technologies/t.txt", "[[tech_a=>tech_b]] = {\n  title = [[tech_a_desc=>tech_b_desc]]\n}\n"},
      // Read only in the second pass: tech_a_flavor is derived in the first.
      {"events/e.txt", "ev = {\n  id = ev.1\n  desc = [[tech_a_flavor=>tech_b_flavor]]\n}\n"},
      {"common/buildings/b.txt", "house = {\n  desc = unrelated\n}\n"},
  });
  const std::set<std::string> known_keys{"tech_a", "tech_a_desc", "tech_a_flavor"};
  const KnownKeyTest known = [&](std::string_view key) { return known_keys.contains(std::string(key)); };
  KeyRenameMap keys = family_key_renames("tech_a_desc", "tech_b_desc", known);
  RenamePlan::EntityMap entities;
  std::vector<FileEdits> script_edits;
  int passes = 0;
  for (bool again = true; again && passes < 10; ++passes) {
    std::vector<DocumentRenamePlan> plans;
    for (const auto& [path, file] : mod.files) {
      auto planned = mod.plan(path, keys);
      ASSERT_TRUE(std::holds_alternative<DocumentRenamePlan>(planned));
      plans.push_back(std::get<DocumentRenamePlan>(std::move(planned)));
    }
    std::vector<FileEdits> pass_edits;
    auto absorbed = absorb_search_pass(std::move(plans), keys, entities, pass_edits);
    ASSERT_TRUE(std::holds_alternative<bool>(absorbed));
    again = std::get<bool>(absorbed);
    if (!again) script_edits = std::move(pass_edits);
  }
  EXPECT_EQ(passes, 2);
  EXPECT_EQ(entities, (RenamePlan::EntityMap{{{"technology", "tech_a"}, "tech_b"}}));
  EXPECT_EQ(keys, (KeyRenameMap{{"tech_a", "tech_b"}, {"tech_a_desc", "tech_b_desc"}, {"tech_a_flavor", "tech_b_flavor"}}));
  EXPECT_EQ(check_new_keys(keys, known), std::nullopt);

  const MarkedFile loc = read_marked(
      "l_english:\n"
      " [[tech_a=>tech_b]]:0 \"A\"\n"
      " [[tech_a_desc=>tech_b_desc]]:0 \"$[[tech_a=>tech_b]]$ does things\"\n"
      " [[tech_a_flavor=>tech_b_flavor]]:0 \"\"\n");
  LocFileRenameRequest request;
  request.renames = std::make_shared<const KeyRenameMap>(keys);
  for (const auto& [old_key, new_key] : keys) request.reserved.insert(new_key);
  std::vector<FileEdits> all;
  for (auto& found : loc_file_key_edits(request, uri_of("localisation/t_l_english.yml"), "localisation/t_l_english.yml",
                                        loc.text)) {
    all.push_back(std::get<FileEdits>(std::move(found)));
  }
  all.insert(all.end(), script_edits.begin(), script_edits.end());
  auto merged = std::get<std::vector<FileEdits>>(merge_rename_edits(std::move(all)));
  std::map<std::string, std::vector<RenameEdit>> by_uri;
  for (auto& file : merged) by_uri[file.uri] = file.edits;
  EXPECT_EQ(by_uri, (std::map<std::string, std::vector<RenameEdit>>{
                        {uri_of("localisation/t_l_english.yml"), loc.edits},
                        {uri_of("common/technologies/t.txt"), mod.files.at("common/technologies/t.txt").edits},
                        {uri_of("events/e.txt"), mod.files.at("events/e.txt").edits}}));

  // Two documents implying different names for one entity end the search.
  RenamePlan::EntityMap clash{{{"technology", "tech_a"}, "tech_c"}};
  std::vector<FileEdits> ignored;
  DocumentRenamePlan other;
  other.plan.entities = clash;
  KeyRenameMap again_keys = keys;
  auto refused = absorb_search_pass({other}, again_keys, entities, ignored);
  ASSERT_TRUE(std::holds_alternative<RenameError>(refused));
  EXPECT_EQ(std::get<RenameError>(refused), cancelled_error("coupled symbols require conflicting replacement names"));
}

}  // namespace rename_loc_key_test
}  // namespace qelvok::analysis::rename
