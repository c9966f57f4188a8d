// Rule-walk references, name templates and their upkeep, and the position lookup.
#include "info/references.hpp"

#include <algorithm>
#include <filesystem>
#include <random>
#include <fstream>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "index/collect_keys.hpp"
#include "info/position.hpp"
#include "info_test_util.hpp"
#include "parser/parser.hpp"
#include "rules/load.hpp"

namespace {

using namespace qelvok;
using namespace qelvok::info;
using namespace qelvok::info::testing;

std::vector<std::string> walk(const std::string& path, const std::string& text,
                              const string_table::StringTable& table = test_strings()) {
  const auto parsed = parser::parse_string(text, table);
  const KeyTypeIndex key_types = references::build_key_type_index(info_rules());
  std::vector<FileReference> refs;
  references::collect_rule_walk_references(parsed, table, key_types, info_rules(), path, refs);
  std::vector<std::string> out;
  for (const FileReference& r : refs)
    out.push_back(r.type.str() + ":" + r.name + "@" + std::to_string(r.name_range.start.line) + "." +
                  std::to_string(r.name_range.start.column));
  return out;
}

using V = std::vector<std::string>;

TEST(RuleWalkReferences, UniqueKeysInDocumentOrder) {
  EXPECT_EQ(walk("common/holders/h.txt",
                 "h = {\n"
                 "  effect_ref = \"my_effect\"\n"
                 "  IDEA_REF = idea_a\n"
                 "  idea_ref = \"\"\n"
                 "  idea_ref = 5\n"
                 "  deeper = { idea_ref = idea_b }\n"
                 "}\n"),
            (V{"scripted_effect:my_effect@2.16", "idea:idea_a@3.13"}));
  // A key one rule types is a use only where the rules read it so: not in a block they leave
  // undescribed (`deeper`). The owner type's path does not match: the key gives nothing here.
  EXPECT_EQ(walk("common/other/x.txt", "x = { idea_ref = idea_a }\n"), V{});
}

TEST(RuleWalkReferences, AmbiguousKeysUseTheRulesAtTheirPlace) {
  // "owner" stands in the holder rules (<named>), the named rules (<idea>) and an alias (no
  // owner): ambiguous everywhere, so the rules at the place decide.
  EXPECT_EQ(walk("common/holders/h.txt", "h = { owner = n1 idea_ref = i1 }\n"), (V{"named:n1@1.14", "idea:i1@1.28"}));
  EXPECT_EQ(walk("common/named/n.txt", "n = { name = x owner = i2 }\n"), (V{"idea:i2@1.23"}));
  EXPECT_EQ(references::reference_ranges(parse("h = {\n owner = n1\n}\n"), test_strings(), info_rules(),
                                         "common/holders/h.txt", "named", "n1"),
            (std::vector<Range>{Range{{2, 1}, {3, 0}}}));
}

TEST(RuleWalkReferences, AKeyTheRulesAlsoTypeAsPlainIsAUseOnlyWhereItReferences) {
  // "rival" references <named> in the holder rules and is a plain scalar inside "note": a value of
  // a named instance's name there is no use of it.
  EXPECT_EQ(walk("common/holders/h.txt", "h = {\n  rival = n1\n  note = { rival = n1 }\n}\n"), (V{"named:n1@2.10"}));
}

TEST(RuleWalkReferences, ValuesWithoutKeysInABlockTheRulesTypeAreReferences) {
  // "idea_list" holds ideas in the holder rules (one owner: unique); "listed_ideas" in an alias
  // (no owner: the rules at its place decide). A value of the key itself, a block the rules do not
  // type and a key of the wrong place give nothing; a quoted value's name starts after its quote.
  EXPECT_EQ(walk("common/holders/h.txt",
                 "h = {\n"
                 "  idea_list = { idea_a \"idea_b\" 5 }\n"
                 "  listed_ideas = { idea_c }\n"
                 "  note = { listed_ideas = { idea_d } }\n"
                 "  other = { idea_e }\n"
                 "}\n"),
            (V{"idea:idea_a@2.16", "idea:idea_b@2.24", "idea:idea_c@3.19"}));
  EXPECT_EQ(walk("common/other/x.txt", "x = { idea_list = { idea_a } }\n"), V{});
}

TEST(RuleWalkReferences, KeysOfAnOverlayAndRepeatedKeysResolveAsSharedOnes) {
  // Capitals no text of the shared table has yet: the keys are overlay texts on the first walk
  // (read every time) and shared texts on the second (looked up once per file).
  const std::string text =
      "h = {\n  IdEa_ReF = idea_q\n  owner = n1\n  EfFeCt_ReF = e1\n  deeper = { IdEa_ReF = idea_r EfFeCt_ReF = e2 }\n"
      "  OwNeR = n3\n  IdEa_ReF = idea_s\n}\n";
  const string_table::StringTable overlay = string_table::with_overlay(test_strings());
  ASSERT_TRUE(string_table::is_overlay_id(string_table::intern_with_overlay(overlay, "IdEa_ReF").exact));
  const V from_overlay = walk("common/holders/h.txt", text, overlay);
  string_table::intern(test_strings(), "IdEa_ReF");
  string_table::intern(test_strings(), "EfFeCt_ReF");
  string_table::intern(test_strings(), "OwNeR");
  EXPECT_EQ(from_overlay, walk("common/holders/h.txt", text));
  // The block `deeper` is undescribed: its keys are no uses there.
  EXPECT_EQ(from_overlay, (V{"idea:idea_q@2.13", "named:n1@3.10", "scripted_effect:e1@4.15", "named:n3@6.10",
                             "idea:idea_s@7.13"}));
}

TEST(NameTemplates, BuiltFromAliasKeyTemplatesOnce) {
  const auto templates = references::collect_name_templates(info_rules());
  int p_templates = 0;
  for (const NameTemplate& t : templates) p_templates += (t.prefix == "p_" && t.type_name == "scripted_effect");
  EXPECT_EQ(p_templates, 1) << "two categories with one template give one";
  EXPECT_TRUE(references::matches_name_template(templates, "scripted_effect", "My_Effect", "p_my_effect"));
  EXPECT_FALSE(references::matches_name_template(templates, "scripted_effect", "", "p_"));
}

TEST(NameTemplates, DefiningAndDeletingAnInstanceUpdatesTemplateReferences) {
  WorkspaceInfo info = fresh_info();
  index_text(info, "a", "common/holders/h.txt", "h = {\n  p_Foo = 1\n  p_ = 2\n}\n");
  EXPECT_TRUE(find_template_references(info.template_references, "scripted_effect", "foo").empty());

  index_text(info, "b", "common/scripted_effects/e.txt", "Foo = { }\n");
  ASSERT_TRUE(info.type_index.get().has_tracked_names());
  EXPECT_TRUE(refresh_template_references(info, info_rules()));
  const auto found = find_template_references(info.template_references, "scripted_effect", "foo");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].file.str(), "a");
  EXPECT_EQ(found[0].full_range.start.line, 2u);
  const auto records = references_in_file(info, "a");
  ASSERT_FALSE(records.empty());
  EXPECT_TRUE(records.back().from_template);
  EXPECT_FALSE(refresh_template_references(info, info_rules())) << "nothing left to refresh";

  remove_indexed(info, "b");
  EXPECT_TRUE(refresh_template_references(info, info_rules()));
  EXPECT_TRUE(find_template_references(info.template_references, "scripted_effect", "foo").empty());
  EXPECT_TRUE(info.template_references.by_file.empty());

  // A full recompute finds the use again once the instance exists and clears the tracked names.
  index_text(info, "b", "common/scripted_effects/e.txt", "Foo = { }\n");
  recompute_template_references(info, info_rules());
  EXPECT_EQ(find_template_references(info.template_references, "scripted_effect", "foo").size(), 1u);
  EXPECT_FALSE(info.type_index.get().has_tracked_names());
}

TEST(NameTemplates, RecomputeFilesEveryFileAsTheSerialRefreshDoes) {
  // Enough files for the recompute to split them across threads; sites of one name come from
  // many files, so their filing order shows.
  WorkspaceInfo info = fresh_info();
  index_text(info, "def", "common/scripted_effects/e.txt", "Foo = { }\nbar = { }\n");
  for (int i = 0; i < 64; ++i) {
    const std::string name = "use" + std::to_string(i);
    index_text(info, name, "common/holders/" + name + ".txt",
               "h = {\n  p_Foo = 1\n  p_bar = " + std::to_string(i) + "\n  p_none = 2\n}\n");
  }
  const auto derived = derived_index(info, info_rules());
  info.template_references = ReferenceMap();
  std::vector<std::string> files;
  for (const auto& [file, tokens] : info.template_tokens) files.push_back(file.str());
  // Each file's candidates under defined names, as filing the file hands them over.
  const auto defined_pairs = [&](const std::string& file) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
    const auto& types = info.type_index.get();
    for (const auto& part : info.template_candidates.parts)
      for (const auto& [key, list] : part)
        if (types.has_instance_lower(key.type_name, key.lower_name))
          for (const TemplateCandidate& c : list)
            if (c.file.view() == file) pairs.emplace_back(c.token, c.template_);
    return pairs;
  };
  for (const std::string& file : files)
    refresh_file_template_references(info, file, derived->name_templates, defined_pairs(file));
  const std::string serial = dump_map(info.template_references);

  recompute_template_references(info, info_rules());
  EXPECT_EQ(dump_map(info.template_references), serial);
  EXPECT_EQ(find_template_references(info.template_references, "scripted_effect", "foo").size(), 64u);
  EXPECT_EQ(find_template_references(info.template_references, "scripted_effect", "bar").size(), 64u);
}

TEST(NameTemplates, AQuotedKeyIsMatchedInsideItsQuotes) {
  // Filed with the file, then by the recompute from the candidates: the name starts after the quote.
  WorkspaceInfo info = fresh_info();
  index_text(info, "b", "common/scripted_effects/e.txt", "Foo = { }\n");
  index_text(info, "a", "common/holders/h.txt", "h = {\n  \"p_Foo\" = 1\n}\n");
  for (const bool recomputed : {false, true}) {
    if (recomputed) recompute_template_references(info, info_rules());
    const auto found = find_template_references(info.template_references, "scripted_effect", "foo");
    ASSERT_EQ(found.size(), 1u) << recomputed;
    EXPECT_EQ(range_text(found[0].name_range), "2.5-2.8") << recomputed;
  }
}

TEST(NameTemplates, ADefiningKeyIsNoUseOfItself) {
  WorkspaceInfo info = fresh_info();
  index_text(info, "e", "common/scripted_effects/e.txt", "my_effect = { }\n");
  const auto records =
      collect_file_references(info, "e", parse("my_effect = { }\n"), test_strings(), info_rules(), "common/scripted_effects/e.txt");
  EXPECT_TRUE(records.empty());
}

TEST(NameTemplates, CandidatesComeInTheOrderOfAGroupingByCopiedTexts) {
  // Enough tokens for several map groups, keys reached from two texts (case) and from two templates.
  std::string text;
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    text += "p_e" + n + " = 1\np_E" + n + " = 1\nk" + n + "_bonus = 1\np_b" + n + "_bonus = 1\np_e" + n + " = 2\n";
  }
  const auto parsed = parse(text);
  WorkspaceInfo info = fresh_info();
  const auto derived = derived_index(info, info_rules());
  const FileInfoUpdate update = extract_file_info(derived, "t", parsed, test_strings(), info_rules(), "events/t.txt",
                                                  collect_file_types(info_rules(), parsed, "events/t.txt", test_strings()));
  const std::vector<NameToken>& tokens = update.templates.tokens;
  const auto& templates = derived->name_templates;
  ASSERT_EQ(tokens.size(), 200u);

  support::TextMap<std::vector<std::uint64_t>> groups;
  for (std::uint64_t i = 0; i < tokens.size(); ++i) groups[tokens[i].text.str()].push_back(i);
  TemplateCandidateMap expected;
  for (const auto& [name, indices] : groups) {
    for (std::uint64_t t = 0; t < templates.size(); ++t) {
      const NameTemplate& tmpl = templates[t];
      if (name.size() <= tmpl.prefix.size() + tmpl.suffix.size()) continue;
      if (!name.starts_with(tmpl.prefix) || !name.ends_with(tmpl.suffix)) continue;
      const std::string middle = name.substr(tmpl.prefix.size(), name.size() - tmpl.prefix.size() - tmpl.suffix.size());
      auto& list = expected[TemplateKey{tmpl.type_name, index::ascii_lower(middle)}];
      for (std::uint64_t token : indices) list.push_back(TemplateCandidate{update.templates.file, static_cast<std::uint32_t>(token), static_cast<std::uint32_t>(t)});
    }
  }
  std::vector<std::string> want;
  for (auto& [key, list] : expected) {
    std::sort(list.begin(), list.end(), [](const TemplateCandidate& a, const TemplateCandidate& b) {
      return a.token != b.token ? a.token < b.token : a.template_ < b.template_;
    });
    std::string line = std::string(key.type_name.view()) + "/" + std::string(key.lower_name.view()) + ":";
    for (const TemplateCandidate& c : list) line += std::to_string(c.token) + "." + std::to_string(c.template_) + ",";
    want.push_back(line);
  }
  std::vector<std::string> got;
  for (const TemplateKey& key : update.templates.keys) {
    const std::vector<TemplateCandidate>* list = file_candidates(update.templates, key);
    ASSERT_NE(list, nullptr);
    std::string line = std::string(key.type_name.view()) + "/" + std::string(key.lower_name.view()) + ":";
    for (const TemplateCandidate& c : *list) line += std::to_string(c.token) + "." + std::to_string(c.template_) + ",";
    got.push_back(line);
  }
  EXPECT_EQ(got, want);
  EXPECT_GT(want.size(), 100u);
}

TEST(KeyLengths, PassOverTextsOfNoListedLength) {
  const index::collect::KeyLengths lengths(std::vector<std::string>{"ab", std::string(70, 'x')});
  EXPECT_TRUE(lengths.may_hold("CD"));
  EXPECT_FALSE(lengths.may_hold("abc"));
  EXPECT_FALSE(lengths.may_hold(""));
  EXPECT_TRUE(lengths.may_hold(std::string(63, 'y'))) << "lengths from 63 up share one mark";
  EXPECT_TRUE(lengths.may_hold(std::string(200, 'y')));
  EXPECT_FALSE(lengths.may_hold(std::string(62, 'y')));
}

TEST(Position, InnermostNodeAt) {
  const auto parsed =
      parse("a = {\n  b = c\n  d = { e = 5 }\n}\nf\nm = { x = 1.08 y = yes zz = no }\ng={}h=i\nk = { { a_tr = yes } }\n");
  auto at = [&](std::uint32_t line, std::uint16_t column) {
    return position::innermost_node_at(parsed.children, parsed, line, column, test_strings());
  };
  using N = position::NodeAtPosition;
  // Lines count from 1, columns from 0.
  const std::vector<std::tuple<std::uint32_t, std::uint16_t, std::optional<N>>> cases = {
      {2, 3, N{std::string("b"), "c"}},
      {3, 10, N{std::string("e"), "5"}},
      {1, 4, N{std::string("a"), ""}},
      {10, 0, std::nullopt},
      // Where the white space after one statement ends, the next statement begins: each name's
      // first letter is that name's, never the statement's before it.
      {5, 0, N{std::nullopt, "f"}},
      {5, 1, N{std::nullopt, "f"}},
      {6, 14, N{std::string("x"), "1.08"}},
      {6, 15, N{std::string("y"), "yes"}},
      {6, 16, N{std::string("y"), "yes"}},
      {6, 22, N{std::string("y"), "yes"}},
      {6, 23, N{std::string("zz"), "no"}},
      {6, 24, N{std::string("zz"), "no"}},
      // White space after a statement's value is that statement's; before a block's first
      // statement, the block's.
      {2, 8, N{std::string("b"), "c"}},
      {3, 7, N{std::string("d"), ""}},
      {4, 5, N{std::string("a"), ""}},
      // Where one statement ends right where the next begins, the later one holds the position.
      {7, 4, N{std::string("h"), "i"}},
      {7, 3, N{std::string("g"), ""}},
      // A block without a key holds its statements; its own braces are its parent's.
      {8, 8, N{std::string("a_tr"), "yes"}},
      {8, 6, N{std::nullopt, ""}},
  };
  for (const auto& [line, column, want] : cases) EXPECT_EQ(at(line, column), want) << line << ":" << column;
}

}  // namespace

namespace key_uses {

std::shared_ptr<const rules::RuleSet> load_fixture_rules(const std::string& name) {
  rules::LoadedRules loaded = rules::load_rules(std::string(QELVOK_SOURCE_DIR) + "/tests/fixtures/key_uses/" + name,
                                                test_strings(), rules::kRulesScanBudget);
  return std::make_shared<const rules::RuleSet>(std::move(loaded.rules));
}

const rules::RuleSet& key_use_rules() {
  static const std::shared_ptr<const rules::RuleSet> rules = load_fixture_rules("rules");
  return *rules;
}

void describe(std::span<const parser::ChildRef> children, const parser::ParsedFile& file, const KeyUses& keys,
              std::span<const NameTemplate> templates, V& out) {
  for (const parser::ChildRef& ref : children) {
    if (ref.kind == parser::ChildKind::BareValue) {
      if (const auto* block = std::get_if<parser::Block>(&file.bare_value(ref).value))
        describe(file.block(*block), file, keys, templates, out);
      continue;
    }
    if (ref.kind != parser::ChildKind::Entry) continue;
    const parser::Entry& entry = file.entry(ref);
    std::string made;
    if (keys.of_entry.at(ref.index) == KeyUses::kAny) {
      made = "*";
    } else {
      for (std::size_t t = 0; t < templates.size(); ++t)
        if (keys.allows(ref.index, t)) made += (made.empty() ? "" : ",") + templates[t].type_name;
      if (made.empty()) made = "-";
    }
    out.push_back(string_table::resolve(test_strings(), entry.key.exact).value_or("?") + "@" +
                  std::to_string(entry.start.line) + ":" + made);
    if (const auto* block = std::get_if<parser::Block>(&entry.value)) describe(file.block(*block), file, keys, templates, out);
  }
}

// Each key of the text as "key@line:" the types whose templates may make it ("*": any, "-": none).
V key_uses(const std::string& path, const std::string& text) {
  const auto derived = build_derived_index(std::make_shared<const TextSet>(), key_use_rules());
  const auto parsed = parse(text);
  std::vector<FileReference> refs;
  KeyUses keys;
  references::collect_rule_walk(parsed, test_strings(), derived->key_types, key_use_rules(), path, refs,
                                KeyUseRules{derived->name_templates, &derived->key_names}, keys);
  V out;
  describe(parsed.children, parsed, keys, derived->name_templates, out);
  return out;
}

TEST(KeyUses, AKeyIsMadeOnlyByTheTemplatesOfTheRulesAtItsPlace) {
  // A trigger's and an effect's call of one name, a parameter of a literal effect, a typed field
  // spelt like an effect, literal keys; the event's own key stands at its file's top level.
  EXPECT_EQ(key_uses("events/a.txt",
                     "country_event = {\n"
                     "  id = ns.1\n"
                     "  special = yes\n"
                     "  trigger = { dual = yes }\n"
                     "  immediate = {\n"
                     "    dual = yes\n"
                     "    give_gold = { amount = 5 }\n"
                     "    special = yes\n"
                     "    add_gold = 1\n"
                     "    5 = { dual = yes }\n"
                     "  }\n"
                     "}\n"),
            (V{"country_event@1:*", "id@2:-", "special@3:-", "trigger@4:-", "dual@4:scripted_trigger",
               "immediate@5:-", "dual@6:scripted_effect", "give_gold@7:-", "amount@7:-",
               "special@8:scripted_effect", "add_gold@9:-",
               // The effect alias gives this key no block: nothing describes its block.
               "5@10:scripted_effect", "dual@10:*"}));
  // No rules for the file: any template, except for a category's literal key; a literal field of
  // some rule's body (the event's `special`) may still be a call there.
  EXPECT_EQ(key_uses("history/h.txt", "dual = yes\nx = { special = yes Dual = yes add_gold = 1 }\n"),
            (V{"dual@1:*", "x@2:*", "special@2:*", "Dual@2:*", "add_gold@2:-"}));
}

// The rule-walk references of a text under fixture rules, as "type:name@line.column": the walk an
// extraction makes (`instances` none: it records), or the open walk, which asks `instances`.
V fixture_references(const rules::RuleSet& rules, const std::string& path, const std::string& text,
                     const index::type_index::TypeIndex* instances) {
  const auto derived = build_derived_index(std::make_shared<const TextSet>(), rules);
  const auto parsed = parse(text);
  std::vector<FileReference> refs;
  KeyUses keys;
  KeyUseRules key_rules{derived->name_templates, &derived->key_names, instances};
  key_rules.record_guards = instances == nullptr;
  references::collect_rule_walk(parsed, test_strings(), derived->key_types, rules, path, refs, key_rules, keys);
  V out;
  for (const FileReference& r : refs)
    out.push_back(r.type.str() + ":" + r.name + "@" + std::to_string(r.name_range.start.line) + "." +
                  std::to_string(r.name_range.start.column));
  return out;
}

// A value in a block the rules do not describe is read as its key is there: where a literal alias
// keyed by it gives its value a type and it names an instance of that type, it is a use; an alias
// keyed by a block's key reads that block with its rules wherever it stands. A field of another
// rule's body of the same spelling (`NAME` beside the effect) makes no use. The open walk asks the
// index; the walk that records keeps the reference, which holds where the name is one. In a block
// the rules describe, they alone decide (an option's `name` is no use).
TEST(RuleWalkReferences, AValueInAnUndescribedBlockIsAUseWhereItsKeyTakesTheType) {
  static const std::shared_ptr<const rules::RuleSet> rules = load_fixture_rules("undescribed_values");
  const std::string text =
      "country_event = {\n"
      "  id = ns.1\n"
      "  trigger = {\n"
      "    has_province_modifier = mod_a\n"             // 4: described
      "    NOT = { has_province_modifier = mod_a }\n"   // 5
      "    NOT = { has_province_modifier = other }\n"   // 6: names no modifier
      "  }\n"
      "  immediate = {\n"
      "    add_province_modifier = { name = mod_a }\n"  // 9: described
      "    capital_scope = {\n"
      "      add_province_modifier = { name = \"mod_a\" duration = 5 }\n"  // 11
      "      NAME = Mod_A\n"                             // 12: a field word
      "    }\n"
      "  }\n"
      "  option = { name = mod_a }\n"                   // 15: the rules make it plain
      "}\n";
  index::type_index::TypeIndex instances;
  index::type_index::TypeCollection modifiers;
  modifiers["event_modifier"] = {index::testing::found("mod_a")};
  instances.merge("common/event_modifiers/m.txt", std::move(modifiers));
  EXPECT_EQ(fixture_references(*rules, "events/a.txt", text, &instances),
            (V{"event_modifier:mod_a@4.28", "event_modifier:mod_a@5.36", "event_modifier:mod_a@9.37",
               "event_modifier:mod_a@11.40"}));
  EXPECT_EQ(fixture_references(*rules, "events/a.txt", text, nullptr),
            (V{"event_modifier:mod_a@4.28", "event_modifier:mod_a@5.36", "event_modifier:other@6.36",
               "event_modifier:mod_a@9.37", "event_modifier:mod_a@11.40"}));
  // A file of no type: every block is undescribed.
  EXPECT_EQ(fixture_references(*rules, "history/h.txt", "x = { has_province_modifier = mod_a }\n", &instances),
            (V{"event_modifier:mod_a@1.30"}));
}

// A value the rules type at any depth of a type's rules is a use where the rules at its place give
// it the type: in a nested block, a list below one, a subtype's field, a single alias's block and
// the block of a call a name template makes. The same key where the rules give it no type (a plain
// field's block, a level of the rules without it) is none, and so is a field word.
TEST(RuleWalkReferences, AValueTypedInANestedBlockOfTheRulesIsAUse) {
  static const std::shared_ptr<const rules::RuleSet> rules = load_fixture_rules("nested_values");
  const std::string text =
      "my_event = {\n"
      "  id = ev.1\n"
      "  tgt = foo\n"                                  // 3
      "  title = foo\n"
      "  inner = foo\n"                                // 5: no inner at this level
      "  blk = {\n"
      "    inner = foo\n"                              // 7
      "    deeper = { innermost = foo }\n"             // 8
      "    targets = { foo }\n"                        // 9
      "  }\n"
      "  notes = { inner = foo }\n"                    // 11: a plain value
      "  group = { lead = { member = foo } }\n"        // 12
      "  special = yes\n"
      "  sub_tgt = foo\n"                              // 14
      "  immediate = {\n"
      "    my_call = { opts = { pick = foo } }\n"      // 16
      "  }\n"
      "}\n";
  index::type_index::TypeIndex instances;
  index::type_index::TypeCollection t1;
  t1["t1"] = {index::testing::found("foo")};
  instances.merge("common/t1/t.txt", std::move(t1));
  index::type_index::TypeCollection t2;
  t2["t2"] = {index::testing::found("my_call")};
  instances.merge("common/t2/x.txt", std::move(t2));
  const V uses{"t1:foo@3.8", "t1:foo@7.12", "t1:foo@8.27", "t1:foo@9.16", "t1:foo@12.30", "t1:foo@14.12",
               "t1:foo@16.32"};
  EXPECT_EQ(fixture_references(*rules, "events/e.txt", text, &instances), uses);
  // The walk that records keeps the call's value under the guard of its template.
  EXPECT_EQ(fixture_references(*rules, "events/e.txt", text, nullptr), uses);
  // The walk without key uses (a cursor's road) agrees where no template is needed.
  std::vector<std::uint32_t> lines;
  for (const Range& range : references::reference_ranges(parse(text), test_strings(), *rules, "events/e.txt", "t1", "FOO"))
    lines.push_back(range.start.line);
  EXPECT_EQ(lines, (std::vector<std::uint32_t>{3, 7, 8, 9, 12, 14}));
}

// A value the rules type under a key that is no one word is a use wherever a rule at its place
// matches the key: `scalar`, an enum, a type, a value set and an alias name's pattern, in a block
// or two blocks down, and the values without keys of such a key's block. The index files these
// rules as patterns, under the type whose rules hold them or without an owner for an alias. A key
// the pattern does not take (no value of the enum) makes no use.
TEST(RuleWalkReferences, AValueTypedUnderAPatternKeyIsAUse) {
  static const std::shared_ptr<const rules::RuleSet> rules = load_fixture_rules("pattern_keys");
  const KeyTypeIndex key_types = references::build_key_type_index(*rules);
  std::vector<std::string> patterns;
  for (const KeyTypeEntry& entry : key_types.patterns)
    patterns.push_back(entry.type.str() + (entry.list ? "[]" : "") + "@" + (entry.owner ? entry.owner->str() : "-"));
  std::sort(patterns.begin(), patterns.end());
  EXPECT_EQ(patterns, (V{"t1@-", "t1@my_event", "t1[]@my_event"}));
  const std::string text =
      "my_event = {\n"
      "  id = ev.1\n"
      "  blk = { whatever = foo }\n"            // 3
      "  eblk = { north = foo west = foo }\n"   // 4: west is no value of the enum
      "  tblk = { bar = foo }\n"                // 5
      "  deep = { inner = { any = foo } }\n"    // 6
      "  vblk = { mark = foo }\n"               // 7
      "  ablk = { south = foo west = foo }\n"   // 8
      "  lblk = { group = { foo } }\n"          // 9
      "}\n";
  index::type_index::TypeIndex instances;
  index::type_index::TypeCollection t1;
  t1["t1"] = {index::testing::found("foo")};
  instances.merge("common/t1/t.txt", std::move(t1));
  index::type_index::TypeCollection t2;
  t2["t2"] = {index::testing::found("bar")};
  instances.merge("common/t2/t.txt", std::move(t2));
  const V uses{"t1:foo@3.21", "t1:foo@4.19", "t1:foo@5.17", "t1:foo@6.27", "t1:foo@7.18", "t1:foo@8.19", "t1:foo@9.21"};
  EXPECT_EQ(fixture_references(*rules, "events/e.txt", text, &instances), uses);
  EXPECT_EQ(fixture_references(*rules, "events/e.txt", text, nullptr), uses);
  std::vector<std::uint32_t> lines;
  for (const Range& range : references::reference_ranges(parse(text), test_strings(), *rules, "events/e.txt", "t1", "foo"))
    lines.push_back(range.start.line);
  // The walk of a cursor's road with no index to ask takes no key for an instance of a type.
  EXPECT_EQ(lines, (std::vector<std::uint32_t>{3, 4, 6, 7, 8, 9}));
  // Outside the type's files no pattern of its rules applies.
  EXPECT_EQ(fixture_references(*rules, "common/t2/t.txt", "bar = { whatever = foo }\n", &instances), V{});
}

// A workspace filed as an edit files it: a file written again (or taken away, for no text), then
// the template references refreshed.
struct RecordedWorkspace {
  explicit RecordedWorkspace(const rules::RuleSet& rules) : rules(rules) {
    reset_for_rules(info, index::variables::variable_value_sets(rules));
  }
  void file(const std::string& path, const std::string& text) {
    const parser::ParsedFile parsed = parse(text);
    type_index_mut(info).begin_pending(path);
    remove_file(info, path);
    if (!text.empty())
      update_file(info, path, parsed, test_strings(), rules, path, collect_file_types(rules, parsed, path, test_strings()),
                  false);
    type_index_mut(info).commit_pending();
    refresh_template_references(info, rules);
  }
  std::size_t uses(std::string_view type, std::string_view name) const {
    return find_references(info.references, type, name).size();
  }
  const rules::RuleSet& rules;
  WorkspaceInfo info = new_info();
};

// A recorded file keeps such a value under a guard of its own: the reference is filed only while
// the index knows an instance of its name, as the walk of the open file gives it, and it follows
// the definition as it comes and goes.
TEST(RuleWalkReferences, ARecordedValueInAnUndescribedBlockHoldsOnlyWhileItNamesAnInstance) {
  static const std::shared_ptr<const rules::RuleSet> rules = load_fixture_rules("undescribed_values");
  RecordedWorkspace workspace(*rules);
  const auto file = [&](const std::string& path, const std::string& text) { workspace.file(path, text); };
  const auto uses = [&] { return workspace.uses("event_modifier", "Beta"); };
  file("history/h.txt", "x = { has_province_modifier = Beta }\n");
  EXPECT_EQ(uses(), 0u) << "no instance of the name";
  file("common/event_modifiers/m.txt", "beta = { tax = 1 }\n");
  EXPECT_EQ(uses(), 1u) << "defined";
  file("common/event_modifiers/m.txt", "");
  EXPECT_EQ(uses(), 0u) << "the definition gone";
}

// The untold words a walk that records keeps for a text, as "word@line.column:reason" in the order
// of their places (reason: k a key no rule matches there, u a block the rules do not describe, i
// one they read as ignored, f a file no type's path covers), each named by the word of the text
// that has its hash.
V untold_words(const rules::RuleSet& rules, const std::string& path, const std::string& text) {
  const auto derived = build_derived_index(std::make_shared<const TextSet>(), rules);
  const auto parsed = parse(text);
  std::vector<FileReference> refs;
  KeyUses keys;
  std::vector<UntoldWord> untold;
  references::collect_rule_walk(parsed, test_strings(), derived->key_types, rules, path, refs,
                                KeyUseRules{derived->name_templates, &derived->key_names, nullptr, true, &untold},
                                keys);
  std::sort(untold.begin(), untold.end(), [](const UntoldWord& a, const UntoldWord& b) {
    return std::pair(a.line, a.column) < std::pair(b.line, b.column);
  });
  std::map<std::uint32_t, std::string> words;
  std::string word;
  for (const char c : text + " ") {
    if (c == ' ' || c == '\n' || c == '{' || c == '}' || c == '=') {
      if (!word.empty()) words.emplace(untold_word_hash(word), word);
      word.clear();
    } else {
      word += c;
    }
  }
  V out;
  for (const UntoldWord& found : untold)
    out.push_back(words[found.hash] + "@" + std::to_string(found.line) + "." + std::to_string(found.column) + ":" +
                  "?kuif"[static_cast<int>(found.reason)]);
  return out;
}

// A word is untold where the rules at its place do not read it, whatever they say elsewhere: at
// the top level of a file a type covers, a statement that is no instance (nor a root key an
// instance stands under) and everything below it, a bare word at the top level; a bare word in a
// block whose rules read bare values none of which takes it; the values of a list key in a block
// that does not describe the key, though one rule elsewhere types them (they are no uses there
// either). Instances below a skipped root key are read by their type's rules: a word those rules
// read as something else is told.
TEST(UntoldWords, AWordIsToldOnlyWhereTheRulesAtItsPlaceReadIt) {
  static const std::shared_ptr<const rules::RuleSet> rules = load_fixture_rules("../rename_refusals/unplaced");
  const std::string events =
      "stray = mod_f\n"                                // 1: no instance: its key and value
      "mod_f\n"                                        // 2: bare at the top level
      "country_event = {\n"
      "    id = ns.1\n"
      "    weights = { 5 mod_g }\n"                     // 5: only numbers are read there
      "    modifiers = { mod_h }\n"                     // 6: a use
      "    flavour = { modifiers = { mod_h } }\n"       // 7: the rules do not describe the key there
      "}\n";
  EXPECT_EQ(untold_words(*rules, "events/e.txt", events),
            (V{"stray@1.0:k", "mod_f@1.8:k", "mod_f@2.0:u", "mod_g@5.18:u", "modifiers@7.16:u", "mod_h@7.30:u"}));
  EXPECT_EQ(fixture_references(*rules, "events/e.txt", events, nullptr), V{"event_modifier:mod_h@6.18"});
  const std::string decisions =
      "cat = {\n"
      "    dec_a = {\n"
      "        flag = mod_d\n"                          // 3: a flag
      "        title = mod_d\n"                         // 4: no rule
      "    }\n"
      "}\n"
      "other = mod_d\n";                               // 7: no root key
  EXPECT_EQ(untold_words(*rules, "common/decisions/d.txt", decisions),
            (V{"title@4.8:k", "mod_d@4.16:k", "other@7.0:k", "mod_d@7.8:k"}));
}

// A value that several readings of its block type alike (scope blocks that may each be calls of a
// scripted effect, around an alias whose field types it) is one reference, under the condition
// that any of them holds, not one per reading: it is filed once wherever the name is an instance,
// whichever scope block turns out to be a call.
TEST(RuleWalkReferences, AValueTypedAlikeInSeveralReadingsIsOneReference) {
  static const std::shared_ptr<const rules::RuleSet> rules = load_fixture_rules("value_readings");
  const std::string text =
      "country_event = {\n"
      "  id = ns.1\n"
      "  immediate = {\n"
      "    every_country = {\n"
      "      random_owned_province = {\n"
      "        add_country_modifier = { name = mod_a duration = 5 }\n"  // 6
      "      }\n"
      "    }\n"
      "  }\n"
      "}\n";
  EXPECT_EQ(fixture_references(*rules, "events/a.txt", text, nullptr), (V{"event_modifier:mod_a@6.40"}));

  RecordedWorkspace workspace(*rules);
  const auto file = [&](const std::string& path, const std::string& text) { workspace.file(path, text); };
  const auto uses = [&] { return workspace.uses("event_modifier", "mod_a"); };
  file("events/a.txt", text);
  EXPECT_EQ(uses(), 0u) << "no instance of the name";
  file("common/event_modifiers/m.txt", "mod_a = { tax = 1 }\n");
  EXPECT_EQ(uses(), 1u) << "defined";
  file("common/scripted_effects/e.txt", "random_owned_province = { }\n");
  EXPECT_EQ(uses(), 1u) << "a scope block that is a call reads its block as the effect's";
  file("common/scripted_effects/e.txt", "");
  file("common/event_modifiers/m.txt", "");
  EXPECT_EQ(uses(), 0u) << "the definition gone";
}

// Scope blocks nested around a call, each key fitting both the scope alias and the template of a
// type whose alias is a block of effects: a walk that records keeps guards and conditions in
// proportion to the depth, and the call stays a possible use however deep it stands.
// The key uses a walk that records (as an extraction does) makes of an events file.
KeyUses recorded_key_uses(const rules::RuleSet& rules, const parser::ParsedFile& parsed) {
  const auto derived = build_derived_index(std::make_shared<const TextSet>(), rules);
  std::vector<FileReference> refs;
  KeyUses keys;
  KeyUseRules key_rules{derived->name_templates, &derived->key_names};
  key_rules.record_guards = true;
  references::collect_rule_walk(parsed, test_strings(), derived->key_types, rules, "events/a.txt", refs, key_rules, keys);
  return keys;
}

TEST(KeyUses, NestedBlocksThatMayBeCallsKeepTheirGuardsLinearInTheDepth) {
  static const std::shared_ptr<const rules::RuleSet> rules = load_fixture_rules("scope_calls");
  const auto recorded = [&](int depth) {
    std::string text = "country_event = {\n  id = ns.1\n  immediate = {\n";
    for (int i = 0; i < depth; ++i) text += "ROOT = {\n";
    text += "my_effect = yes\n";
    for (int i = 0; i < depth; ++i) text += "}\n";
    text += "  }\n}\n";
    const auto parsed = parse(text);
    const KeyUses keys = recorded_key_uses(*rules, parsed);
    std::uint32_t call = 0;
    while (call < parsed.entries.size() &&
           string_table::resolve(test_strings(), parsed.entries[call].key.exact) != "my_effect")
      ++call;
    EXPECT_TRUE(keys.may_use(call)) << depth;
    return keys.guards.conditions.size() + keys.choices.size();
  };
  const std::size_t at30 = recorded(30);
  const std::size_t at120 = recorded(120);
  const std::size_t at240 = recorded(240);
  EXPECT_LE(at120, 4 * at30 + 16);
  EXPECT_LE(at240, 2 * at120 + 16);
}

// Keys that may be calls, met again and again: each key costs one guard per file, whose readings
// are shared by every block it keys, so the records grow with the distinct keys, not with the
// blocks. In a block the rules leave undescribed (`position` in every window of an interface
// file), and in one they describe, where the key is a call only while a scripted effect by its
// name exists (`foo = { bar = 5 }` in an event's `immediate`).
TEST(KeyUses, AKeyMetInManyBlocksKeepsOneGuard) {
  struct Case {
    const char* name;
    const char* fixture;
    const char* open;
    const char* repeated;
    const char* close;
    std::size_t guards;
  };
  const Case cases[] = {
      // `capital_scope` (a scripted effect by that name would make it a call), and `position` and
      // `size`, each deciding by the scripted effect and the scripted trigger at once: their call
      // blocks are written alike.
      {"undescribed blocks", "scope_rules", "    capital_scope = {\n",
       "      position = { x = 1 y = 2 }\n      size = { x = 3 }\n", "    }\n", 3},
      {"a described block", "nested_scopes", "", "    foo = { bar = 5 }\n", "", 1},
  };
  for (const Case& c : cases) {
    const std::shared_ptr<const rules::RuleSet> rules = load_fixture_rules(c.fixture);
    const auto recorded = [&](int blocks) {
      std::string text = std::string("country_event = {\n  id = ns.1\n  immediate = {\n") + c.open;
      for (int i = 0; i < blocks; ++i) text += c.repeated;
      text += std::string(c.close) + "  }\n}\n";
      const KeyUses keys = recorded_key_uses(*rules, parse(text));
      return std::pair(keys.guards.guards.size(), keys.guards.conditions.size());
    };
    const auto [guards_at_2, conditions_at_2] = recorded(2);
    const auto [guards_at_200, conditions_at_200] = recorded(200);
    EXPECT_EQ(guards_at_2, c.guards) << c.name;
    EXPECT_EQ(guards_at_200, guards_at_2) << c.name;
    EXPECT_EQ(conditions_at_200, conditions_at_2) << c.name;
  }
}

// Rules of `count` types `tN`, each with an effect alias of its own whose block is one field `fN`,
// written to a directory of their own.
std::shared_ptr<const rules::RuleSet> many_template_rules(int count) {
  std::string text = "types = {\n    type[event] = {\n        path = \"events\"\n        name_field = id\n    }\n";
  for (int n = 1; n <= count; ++n)
    text += "    type[t" + std::to_string(n) + "] = {\n        path = \"common/t" + std::to_string(n) + "\"\n    }\n";
  text += "}\nevent = {\n    ## cardinality = 0..1\n    id = scalar\n    ## cardinality = 0..1\n"
          "    immediate = {\n        alias_name[effect] = alias_match_left[effect]\n    }\n}\n";
  for (int n = 1; n <= count; ++n)
    text += "alias[effect:<t" + std::to_string(n) + ">] = {\n    ## cardinality = 0..1\n    f" + std::to_string(n) +
            " = scalar\n}\n";
  const std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) / ("qelvok_many_templates_" + std::to_string(count));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "00_rules.qzt") << text;
  rules::LoadedRules loaded = rules::load_rules(dir.string(), test_strings(), rules::kRulesScanBudget);
  return std::make_shared<const rules::RuleSet>(std::move(loaded.rules));
}

// A key that many templates of types fit, each template's alias a block of a field of its own,
// met in 20 blocks: the walk that records reads each block in readings, and keeps conditions, in
// proportion to the templates, not to their combinations; each block's key stays a possible use
// and the keys inside it are decided alike at every count.
TEST(KeyUses, ABlockThatManyTemplatesFitReadsInProportionToThem) {
  std::vector<std::uint32_t> inner_uses;
  const auto recorded = [&](int count) {
    const auto rules = many_template_rules(count);
    std::string text = "country_event = {\n  id = ns.1\n  immediate = {\n";
    for (int i = 0; i < 20; ++i) text += "    foo = { bar = 5 baz = { qux = 1 } }\n";
    text += "  }\n}\n";
    const auto parsed = parse(text);
    const KeyUses keys = recorded_key_uses(*rules, parsed);
    std::size_t calls = 0;
    std::vector<std::uint32_t> inner;
    for (std::uint32_t e = 0; e < parsed.entries.size(); ++e) {
      const auto key = string_table::resolve(test_strings(), parsed.entries[e].key.exact);
      if (key == "foo") calls += keys.may_use(e) ? 1 : 0;
      if (key == "bar" || key == "qux") inner.push_back(keys.may_use(e) ? 1 : 0);
    }
    EXPECT_EQ(calls, 20u) << count;
    if (inner_uses.empty()) inner_uses = inner;
    EXPECT_EQ(inner, inner_uses) << count;
    return keys.guards.conditions.size() + keys.choices.size();
  };
  const std::size_t at4 = recorded(4);
  const std::size_t at8 = recorded(8);
  const std::size_t at12 = recorded(12);
  EXPECT_LE(at8, 2 * at4) << at4 << " " << at8;
  EXPECT_LE(at12, 3 * at4) << at4 << " " << at12;
}

}  // namespace key_uses

namespace key_uses {

// Rules of `count` types `tN`, each with an effect alias of its own whose block takes a field `fN`
// of its type, `amount`, written alike in all, and `both`, each as a value of its own type.
// Written to a directory of their own.
std::shared_ptr<const rules::RuleSet> field_template_rules(int count) {
  std::string text = "types = {\n    type[event] = {\n        path = \"events\"\n        name_field = id\n    }\n";
  for (int n = 1; n <= count; ++n)
    text += "    type[t" + std::to_string(n) + "] = {\n        path = \"common/t" + std::to_string(n) + "\"\n    }\n";
  text += "}\nevent = {\n    ## cardinality = 0..1\n    id = scalar\n    ## cardinality = 0..1\n"
          "    immediate = {\n        alias_name[effect] = alias_match_left[effect]\n    }\n}\n";
  for (int n = 1; n <= count; ++n) {
    const std::string t = "t" + std::to_string(n);
    text += "alias[effect:<" + t + ">] = {\n    f" + std::to_string(n) + " = <" + t + ">\n    amount = int\n";
    text += "    both = <" + t + ">\n";
    text += "}\n";
  }
  const std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) / ("qelvok_field_templates_" + std::to_string(count));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "00_rules.qzt") << text;
  rules::LoadedRules loaded = rules::load_rules(dir.string(), test_strings(), rules::kRulesScanBudget);
  return std::make_shared<const rules::RuleSet>(std::move(loaded.rules));
}

// What a walk decides of a text against an index, as "type:name@line.column" for its rule-walk
// references and "key@line:type" for each key a template makes a call of an instance: the open
// walk asks the index at once; the walk that records keeps its decisions under conditions, which
// are answered against the index afterwards, as filing does.
V decided_against(const rules::RuleSet& rules, const std::string& text, const index::type_index::TypeIndex& index,
                  bool open, std::size_t* records = nullptr) {
  const auto derived = build_derived_index(std::make_shared<const TextSet>(), rules);
  const auto parsed = parse(text);
  std::vector<FileReference> refs;
  KeyUses keys;
  KeyUseRules key_rules{derived->name_templates, &derived->key_names, open ? &index : nullptr};
  key_rules.record_guards = !open;
  references::collect_rule_walk(parsed, test_strings(), derived->key_types, rules, "events/a.txt", refs, key_rules, keys);
  if (records != nullptr) *records = keys.guards.conditions.size() + keys.choices.size();
  GuardEvaluator conditions(keys.guards, derived->name_templates, index);
  V out;
  for (const FileReference& r : refs)
    if (conditions.holds(r.condition))
      out.push_back(r.type.str() + ":" + r.name + "@" + std::to_string(r.name_range.start.line) + "." +
                    std::to_string(r.name_range.start.column));
  for (std::uint32_t e = 0; e < parsed.entries.size(); ++e) {
    std::uint32_t use = keys.of_entry.at(e);
    for (const KeyUses::Choice& choice : keys.choices_of(e))
      if (conditions.holds(choice.condition)) use = choice.use;
    if (use >= KeyUses::kChoices) continue;  // no choice holds: no use
    const std::string key = std::string(string_table::resolve(test_strings(), parsed.entries[e].key.exact).value_or(""));
    for (std::uint32_t t = 0; t < derived->name_templates.size(); ++t)
      if (keys.use_allows(use, t) && references::key_names_instance(key, std::span(&t, 1), derived->name_templates, index))
        out.push_back(key + "@" + std::to_string(parsed.entries[e].start.line) + ":" + derived->name_templates[t].type_name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A block that many templates of types fit and that uses several of their fields (`f1 = x f2 = x …`,
// `both`, which every template gives a rule of its own, and `amount`, which every template gives
// alike): the walk that records reads it, and keeps conditions, in proportion to the templates,
// and decides every field by its own template's instance as the open walk does, whether the
// block's key names an instance of one type, of two or of none.
TEST(KeyUses, ABlockUsingManyTemplatesFieldsReadsInProportionToThem) {
  const auto block_text = [](int count) {
    std::string block = "foo = {";
    for (int n = 1; n <= count; ++n) block += " f" + std::to_string(n) + " = x";
    return block + " both = x amount = 1 bar = { qux = 1 } { f1 = x } }";
  };
  const auto events = [&](int count) {
    return "country_event = {\n  id = ns.1\n  immediate = {\n    " + block_text(count) + "\n    " + block_text(count) +
           "\n  }\n}\n";
  };
  const auto instances = [](int count, std::initializer_list<int> foo_types) {
    index::type_index::TypeIndex index;
    for (int n = 1; n <= count; ++n) {
      index::type_index::TypeCollection found;
      found["t" + std::to_string(n)] = {index::testing::found("x"), index::testing::found("both", 2)};
      if (std::find(foo_types.begin(), foo_types.end(), n) != foo_types.end())
        found["t" + std::to_string(n)].push_back(index::testing::found("foo", 3));
      index.merge("common/t" + std::to_string(n) + "/a.txt", std::move(found));
    }
    return index;
  };
  {
    const int count = 6;
    const auto rules = field_template_rules(count);
    // Each block's uses through the types of `foo`: the call, its field `fN = x` (the value at column
    // 10 + 7N) and `both = x` (`both`, a key the call's rules describe, is no call of the instances
    // of that name). Where `foo` names no instance its block is undescribed, and `both` there may
    // be a call of each instance of that name.
    const auto uses = [&](std::initializer_list<int> foo_types) {
      V want;
      for (const int line : {4, 5}) {
        if (foo_types.size() == 0)
          for (int n = 1; n <= count; ++n) want.push_back("both@" + std::to_string(line) + ":t" + std::to_string(n));
        for (const int n : foo_types) {
          const std::string at = "@" + std::to_string(line) + ".";
          want.push_back("foo@" + std::to_string(line) + ":t" + std::to_string(n));
          want.push_back("t" + std::to_string(n) + ":x" + at + std::to_string(10 + 7 * n));
          want.push_back("t" + std::to_string(n) + ":x" + at + std::to_string(19 + 7 * count));
        }
      }
      std::sort(want.begin(), want.end());
      return want;
    };
    for (const auto& foo_types : {std::initializer_list<int>{1}, {1, 2}, {}}) {
      const auto index = instances(count, foo_types);
      const V open = decided_against(*rules, events(count), index, true);
      EXPECT_EQ(open, uses(foo_types)) << foo_types.size();
      EXPECT_EQ(decided_against(*rules, events(count), index, false), open) << foo_types.size();
    }
  }
  std::size_t records[3] = {};
  const int counts[3] = {4, 8, 12};
  for (int i = 0; i < 3; ++i) {
    const auto rules = field_template_rules(counts[i]);
    decided_against(*rules, events(counts[i]), instances(counts[i], {1}), false, &records[i]);
  }
  EXPECT_LE(records[1], 2 * records[0]) << records[0] << " " << records[1];
  EXPECT_LE(records[2], 3 * records[0]) << records[0] << " " << records[2];
}

// Rules of one type `tN` per block given, each alias of a template of a type that block; `immediate`
// takes effects, and `scalar = { … }` where `plain`.
std::shared_ptr<const rules::RuleSet> template_block_rules(const std::vector<std::string>& blocks, bool plain, int id) {
  const int count = static_cast<int>(blocks.size());
  std::string text = "types = {\n    type[event] = {\n        path = \"events\"\n        name_field = id\n    }\n";
  for (int n = 1; n <= count; ++n)
    text += "    type[t" + std::to_string(n) + "] = {\n        path = \"common/t" + std::to_string(n) + "\"\n    }\n";
  text += "}\nevent = {\n    ## cardinality = 0..1\n    id = scalar\n    ## cardinality = 0..1\n"
          "    immediate = {\n        alias_name[effect] = alias_match_left[effect]\n";
  if (plain) text += "        scalar = { plainf = <t1> }\n";
  text += "    }\n}\n";
  for (int n = 1; n <= count; ++n)
    text += "alias[effect:<t" + std::to_string(n) + ">] = {\n    " + blocks[static_cast<std::size_t>(n - 1)] + "\n}\n";
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / ("qelvok_mixed_templates_" + std::to_string(id));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "00_rules.qzt") << text;
  rules::LoadedRules loaded = rules::load_rules(dir.string(), test_strings(), rules::kRulesScanBudget);
  return std::make_shared<const rules::RuleSet>(std::move(loaded.rules));
}

// Rules of `count` types, each alias of a template of a type a block of one of several shapes:
// a typed field of its own, that and `both` (a field other templates give too), nothing, a block
// of effects under its field, a value clause, `both` as a block, effects beside its field, a block
// `common` written alike in every alias that has it, with or without the field, a catch-all
// parameter (`scalar = scalar`) or a typed one beside the field, `both` as a block of effects or of
// `both` again, a catch-all block, `bar` typed beside `both` as a block of a typed catch-all; the
// event's `immediate` sometimes also takes any key with a block of its own (`scalar = { … }`).
std::shared_ptr<const rules::RuleSet> mixed_template_rules(std::mt19937& rng, int count, int id) {
  const bool plain = rng() % 3 == 0;
  std::vector<std::string> blocks;
  for (int n = 1; n <= count; ++n) {
    const std::string t = "t" + std::to_string(n);
    const std::string f = "f" + std::to_string(n);
    const std::string shapes[] = {
        f + " = <" + t + ">",
        f + " = <" + t + ">\n    both = <" + t + ">",
        "",
        f + " = { alias_name[effect] = alias_match_left[effect] }",
        "{ " + f + " = <" + t + "> }",
        "both = { " + f + " = <" + t + "> }",
        "alias_name[effect] = alias_match_left[effect]\n    " + f + " = <" + t + ">",
        f + " = <" + t + ">\n    common = { alias_name[effect] = alias_match_left[effect] plainf = <t1> }",
        "common = { alias_name[effect] = alias_match_left[effect] plainf = <t1> }",
        "scalar = scalar",
        f + " = <" + t + ">\n    scalar = <" + t + ">",
        "both = { " + f + " = <" + t + "> alias_name[effect] = alias_match_left[effect] }",
        "both = { both = { " + f + " = <" + t + "> } bar = <" + t + "> }",
        "scalar = { " + f + " = <" + t + "> }",
        "bar = <" + t + ">\n    both = { scalar = <" + t + "> }",
    };
    blocks.push_back(shapes[rng() % std::size(shapes)]);
  }
  return template_block_rules(blocks, plain, id);
}

// The statements of a block: fields of the templates, `both`, nested blocks of those, of another
// key, without a key and of the call again, a value without a key, the plain rule's field.
std::string mixed_block(std::mt19937& rng, int count, int depth) {
  std::string out;
  const int items = 1 + static_cast<int>(rng() % 5);
  const auto nested = [&](const std::string& key) {
    return depth < 3 ? " " + key + "{" + mixed_block(rng, count, depth + 1) + " }" : " " + key + "{ qux = x }";
  };
  for (int i = 0; i < items; ++i) {
    const std::string f = "f" + std::to_string(1 + rng() % count);
    switch (rng() % 11) {
      case 0: out += " " + f + " = x"; break;
      case 1: out += " both = x"; break;
      case 2: out += nested("both = "); break;
      case 3: out += nested(f + " = "); break;
      case 4: out += nested("bar = "); break;
      case 5: out += nested(""); break;
      case 6: out += " x"; break;
      case 7: out += nested("foo = "); break;
      case 8: out += nested("common = "); break;
      case 9: out += " bar = x"; break;
      default: out += " plainf = x"; break;
    }
  }
  return out;
}

// Blocks that several templates fit, of every mix of the shapes their aliases' blocks take, are
// decided the same by the walk that records, its conditions answered against an index, as by the
// open walk given that index, for instances of the block's key in any of the types.
TEST(KeyUses, RecordedReadingsDecideAsTheOpenWalkForAnyMixOfTemplateBlocks) {
  const auto index_of = [](int count, const std::vector<int>& foo_types) {
    index::type_index::TypeIndex index;
    for (int n = 1; n <= count; ++n) {
      index::type_index::TypeCollection found;
      // Instances named like the statements' keys show where a key is taken for a call.
      found["t" + std::to_string(n)] = {index::testing::found("x"), index::testing::found("both", 2),
                                        index::testing::found("bar", 3)};
      if (std::find(foo_types.begin(), foo_types.end(), n) != foo_types.end())
        found["t" + std::to_string(n)].push_back(index::testing::found("foo", 4));
      index.merge("common/t" + std::to_string(n) + "/a.txt", std::move(found));
    }
    return index;
  };
  // Templates whose blocks each give any key a value of their own type: `bar = x` matches the rule
  // of each that holds, whichever others do, and is no call but a use of `x` of that type; where
  // none holds, the block is undescribed and `bar` a call.
  {
    const auto rules = template_block_rules({"scalar = <t1>", "scalar = <t2>", "scalar = <t3>"}, false, 1000);
    const std::string text = "country_event = {\n  id = ns.1\n  immediate = {\n    foo = { bar = x }\n  }\n}\n";
    for (const auto& foo_types : {std::vector<int>{1}, {1, 3}, {}}) {
      const auto index = index_of(3, foo_types);
      const V open = decided_against(*rules, text, index, true);
      // The calls of foo and the uses of x of their types, or the calls of bar through the three
      // templates.
      EXPECT_EQ(open.size(), foo_types.empty() ? 3u : 2 * foo_types.size()) << foo_types.size();
      EXPECT_EQ(decided_against(*rules, text, index, false), open) << foo_types.size();
    }
  }
  std::mt19937 rng(12345);
  for (int round = 0; round < 300; ++round) {
    const int count = 2 + static_cast<int>(rng() % 4);
    const auto rules = mixed_template_rules(rng, count, round);
    const std::string text =
        "country_event = {\n  id = ns.1\n  immediate = {\n    foo = {" + mixed_block(rng, count, 0) + " }\n  }\n}\n";
    for (int trial = 0; trial < 4; ++trial) {
      std::vector<int> foo_types;
      for (int n = 1; n <= count; ++n)
        if (rng() % 2) foo_types.push_back(n);
      const auto index = index_of(count, foo_types);
      const V open = decided_against(*rules, text, index, true);
      ASSERT_EQ(decided_against(*rules, text, index, false), open) << round << "\n" << text;
    }
  }
}

}  // namespace key_uses

namespace key_uses {

// The three forms of small rules whose readings once combined the templates that fit a key:
// types `t1..tN`, each with an effect alias of a template of its type, and an event's `immediate`
// that takes effects.
enum class Form {
  // Beside the templates' own fields (`fN = <tN>`), a scripted effect's catch-all parameter
  // (`scalar = scalar`): the common scripted-effect rules.
  CatchAll,
  // Every template gives one statement a block of its own (`bar = { fN = <tN> }`).
  Blocks,
  // Each template's own field beside effects, which any template may make a call of: a statement
  // that one template gives its field and every other its effects (`kf_N = <tN>` beside
  // `alias_name[effect] = alias_match_left[effect]`).
  FieldAndEffects,
};

std::shared_ptr<const rules::RuleSet> form_rules(Form form, int count) {
  std::string text = "types = {\n    type[event] = {\n        path = \"events\"\n        name_field = id\n    }\n";
  for (int n = 1; n <= count; ++n)
    text += "    type[t" + std::to_string(n) + "] = {\n        path = \"common/t" + std::to_string(n) + "\"\n    }\n";
  if (form == Form::CatchAll) text += "    type[scripted_effect] = {\n        path = \"common/scripted_effects\"\n    }\n";
  text += "}\nevent = {\n    ## cardinality = 0..1\n    id = scalar\n    ## cardinality = 0..1\n"
          "    immediate = {\n        alias_name[effect] = alias_match_left[effect]\n    }\n}\n";
  for (int n = 1; n <= count; ++n) {
    const std::string t = "t" + std::to_string(n);
    const std::string f = std::to_string(n);
    switch (form) {
      case Form::CatchAll: text += "alias[effect:<" + t + ">] = {\n    f" + f + " = <" + t + ">\n}\n"; break;
      case Form::Blocks: text += "alias[effect:<" + t + ">] = {\n    bar = { f" + f + " = <" + t + "> }\n}\n"; break;
      case Form::FieldAndEffects:
        text += "alias[effect:<" + t + ">] = {\n    kf_" + f + " = <" + t +
                ">\n    alias_name[effect] = alias_match_left[effect]\n}\n";
        break;
    }
  }
  if (form == Form::CatchAll)
    text += "alias[effect:<scripted_effect>] = {\n    ## cardinality = 0..inf\n    scalar = scalar\n}\n";
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) /
                                    ("qelvok_form_" + std::to_string(static_cast<int>(form)) + "_" + std::to_string(count));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "00_rules.qzt") << text;
  rules::LoadedRules loaded = rules::load_rules(dir.string(), test_strings(), rules::kRulesScanBudget);
  return std::make_shared<const rules::RuleSet>(std::move(loaded.rules));
}

// `lines` statements `foo = { … }` in an event's `immediate`: each template's field (inside `bar`
// where templates give blocks), or `kf_1 = x1 bar = 1` beside effects.
std::string form_text(Form form, int count, int lines) {
  std::string block;
  for (int n = 1; n <= count; ++n) block += " f" + std::to_string(n) + " = x" + std::to_string(n);
  // `kf_1` names an instance: a call of it shows where `bar`'s block were read undescribed.
  if (form == Form::Blocks) block = " bar = {" + block + " kf_1 = yes }";
  if (form == Form::FieldAndEffects) block = " kf_1 = x1 bar = 1";
  std::string text = "country_event = {\n  id = ns.1\n  immediate = {\n";
  for (int i = 0; i < lines; ++i) text += "    foo = {" + block + " }\n";
  return text + "  }\n}\n";
}

// The decisions of a form's text against an index of `count` types whose instances are named `x1`
// to `xN` (each in its own type), `bar` and `kf_1` (in `t2`, so a call of it shows), and `foo` in
// the types listed (`0`: the scripted effects), by the open walk and by the walk that records.
std::pair<V, V> form_decisions(Form form, int count, std::initializer_list<int> foo_types) {
  index::type_index::TypeIndex index;
  for (int n = 0; n <= count; ++n) {
    const std::string type = n == 0 ? "scripted_effect" : "t" + std::to_string(n);
    index::type_index::TypeCollection found;
    if (n > 0) found[type] = {index::testing::found("x" + std::to_string(n)), index::testing::found("bar", 2)};
    if (n == 2) found[type].push_back(index::testing::found("kf_1", 3));
    if (std::find(foo_types.begin(), foo_types.end(), n) != foo_types.end())
      found[type].push_back(index::testing::found("foo", 4));
    index.merge(n == 0 ? "common/scripted_effects/a.txt" : "common/" + type + "/a.txt", std::move(found));
  }
  const auto rules = form_rules(form, count);
  const std::string text = form_text(form, count, 2);
  return {decided_against(*rules, text, index, true), decided_against(*rules, text, index, false)};
}

// The conditions and choices the walk that records keeps for 20 lines of a form at `count`
// templates.
std::size_t form_records(Form form, int count) {
  std::size_t records = 0;
  decided_against(*form_rules(form, count), form_text(form, count, 20), index::type_index::TypeIndex(), false, &records);
  return records;
}

// A form's block is decided by the walk that records as by the open walk, whichever types `foo`
// names an instance of; its records grow in proportion to the templates that fit `foo` (16 within
// five times 4, 8 within twice), and the uses of `foo` are the same at every count.
void check_form(Form form) {
  for (const auto& foo_types : {std::initializer_list<int>{1}, {1, 2}, {0}, {0, 1}, {}}) {
    const auto [open, recorded] = form_decisions(form, 4, foo_types);
    EXPECT_EQ(recorded, open) << static_cast<int>(form) << " " << foo_types.size();
  }
  const std::size_t at4 = form_records(form, 4);
  const std::size_t at8 = form_records(form, 8);
  ASSERT_LE(at8, 2 * at4) << at4 << " " << at8;
  const std::size_t at16 = form_records(form, 16);
  EXPECT_LE(at16, 5 * at4) << at4 << " " << at16;
  const auto uses_of_foo = [&](int count) {
    const auto [open, recorded] = form_decisions(form, count, {1});
    EXPECT_EQ(recorded, open) << count;
    V found;
    for (const std::string& use : recorded)
      if (use.starts_with("foo@")) found.push_back(use);
    return found;
  };
  const V at4_uses = uses_of_foo(4);
  EXPECT_EQ(at4_uses, (V{"foo@4:t1", "foo@5:t1"}));
  EXPECT_EQ(uses_of_foo(8), at4_uses);
  EXPECT_EQ(uses_of_foo(16), at4_uses);
}

TEST(KeyUses, ACatchAllBesideTheTemplatesFieldsReadsInProportionToThem) { check_form(Form::CatchAll); }

TEST(KeyUses, TemplatesGivingAStatementBlocksOfTheirOwnReadInProportionToThem) { check_form(Form::Blocks); }

TEST(KeyUses, AStatementEveryTemplatesEffectsMayMakeBesideOnesFieldReadsInProportionToThem) {
  check_form(Form::FieldAndEffects);
}

}  // namespace key_uses

namespace key_uses {

// Rules of `count` types whose effect aliases each give their block the effects of a category of
// their own, whose template is of the same type: a key in such a block may be a call of the
// instances of every type whose template holds, so only the combinations of the templates decide
// it.
std::shared_ptr<const rules::RuleSet> category_per_template_rules(int count) {
  std::string text = "types = {\n    type[event] = {\n        path = \"events\"\n        name_field = id\n    }\n";
  for (int n = 1; n <= count; ++n)
    text += "    type[t" + std::to_string(n) + "] = {\n        path = \"common/t" + std::to_string(n) + "\"\n    }\n";
  text += "}\nevent = {\n    ## cardinality = 0..1\n    id = scalar\n    ## cardinality = 0..1\n"
          "    immediate = {\n        alias_name[effect] = alias_match_left[effect]\n    }\n}\n";
  for (int n = 1; n <= count; ++n) {
    const std::string t = "t" + std::to_string(n);
    const std::string c = "c" + std::to_string(n);
    text += "alias[effect:<" + t + ">] = {\n    alias_name[" + c + "] = alias_match_left[" + c + "]\n}\n";
    text += "alias[" + c + ":<" + t + ">] = bool\n";
  }
  const std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) / ("qelvok_category_templates_" + std::to_string(count));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "00_rules.qzt") << text;
  rules::LoadedRules loaded = rules::load_rules(dir.string(), test_strings(), rules::kRulesScanBudget);
  return std::make_shared<const rules::RuleSet>(std::move(loaded.rules));
}

// Below the limit of combined templates the block is read in their combinations and decided as the
// open walk decides it; past it, each template is read alone (the records stay bounded) and the
// block is listed as uncertain, with its key and its statement's place, for renames to refuse.
TEST(KeyUses, ABlockPastTheLimitOfCombinedTemplatesIsListedUncertain) {
  const std::string text =
      "country_event = {\n  id = ns.1\n  immediate = {\n    foo = { bar = yes }\n    foo = { bar = yes }\n  }\n}\n";
  const auto recorded = [&](int count) {
    const auto rules = category_per_template_rules(count);
    const auto derived = build_derived_index(std::make_shared<const TextSet>(), *rules);
    std::vector<FileReference> refs;
    KeyUses keys;
    KeyUseRules key_rules{derived->name_templates, &derived->key_names};
    key_rules.record_guards = true;
    references::collect_rule_walk(parse(text), test_strings(), derived->key_types, *rules, "events/a.txt", refs,
                                  key_rules, keys);
    return keys;
  };
  const KeyUses below = recorded(static_cast<int>(guards::kMaxSplit));
  EXPECT_TRUE(below.uncertain.empty());
  index::type_index::TypeIndex index;
  for (const int n : {2, 3}) {
    index::type_index::TypeCollection found;
    found["t" + std::to_string(n)] = {index::testing::found("foo"), index::testing::found("bar", 2)};
    index.merge("common/t" + std::to_string(n) + "/a.txt", std::move(found));
  }
  const auto rules = category_per_template_rules(4);
  const V open = decided_against(*rules, text, index, true);
  EXPECT_EQ(open, (V{"bar@4:t2", "bar@4:t3", "bar@5:t2", "bar@5:t3", "foo@4:t2", "foo@4:t3", "foo@5:t2", "foo@5:t3"}));
  EXPECT_EQ(decided_against(*rules, text, index, false), open);

  const KeyUses past = recorded(static_cast<int>(guards::kMaxSplit) + 1);
  ASSERT_EQ(past.uncertain.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(past.uncertain[i].key, "foo");
    EXPECT_EQ(past.uncertain[i].range.start.line, 4 + i);
    EXPECT_EQ(text.substr(past.uncertain[i].begin, past.uncertain[i].end - past.uncertain[i].begin), "foo = { bar = yes }");
  }
  EXPECT_LE(past.guards.conditions.size(), 2 * below.guards.conditions.size());
  // A split never combines more guards than the limit.
  KeyUses uses;
  std::vector<std::uint32_t> guard_ids(guards::kMaxSplit + 1, 0);
  for (std::uint32_t g = 0; g < guard_ids.size(); ++g)
    guard_ids[g] = guards::add_guard(uses, "k" + std::to_string(g), std::span(&g, 1));
  std::vector<std::uint32_t> leaves;
  guards::split(uses, 0, guard_ids, leaves);
  EXPECT_TRUE(leaves.empty());
  EXPECT_TRUE(uses.guards.conditions.empty());
}

}  // namespace key_uses
