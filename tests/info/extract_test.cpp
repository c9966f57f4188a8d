// Whole-file extraction against the straightforward way: the name tokens of a plain walk, the
// template candidates of the tokens grouped afresh by text (same keys, lists and key order), and
// the statement walk's own findings.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "info_test_util.hpp"
#include "parser/parser.hpp"

namespace {

using namespace qelvok;
using namespace qelvok::info;
using namespace qelvok::info::testing;

// The tokens grouped by text in a map of their own, each group tried against every template.
TemplateCandidateMap candidates_grouped_afresh(const std::vector<NameToken>& tokens, const SharedText& file,
                                               const DerivedIndex& derived) {
  TemplateCandidateMap out;
  boost::unordered_flat_map<std::string_view, std::vector<std::uint64_t>, support::TextHash, support::TextEqual> groups;
  for (std::uint64_t i = 0; i < tokens.size(); ++i) groups[tokens[i].text.view()].push_back(i);
  for (const auto& [written, list] : groups) {
    const std::string_view text = references::key_name(written).text;  // a quoted key inside its quotes
    for (std::uint64_t t = 0; t < derived.name_templates.size(); ++t) {
      const NameTemplate& tmpl = derived.name_templates[t];
      if (text.size() <= tmpl.prefix.size() + tmpl.suffix.size()) continue;
      if (!text.starts_with(tmpl.prefix) || !text.ends_with(tmpl.suffix)) continue;
      const std::string lower = index::ascii_lower(
          text.substr(tmpl.prefix.size(), text.size() - tmpl.prefix.size() - tmpl.suffix.size()));
      auto& candidates = out[TemplateKey{tmpl.type_name, lower}];
      for (std::uint64_t token : list) candidates.push_back(TemplateCandidate{file, static_cast<std::uint32_t>(token), static_cast<std::uint32_t>(t)});
    }
  }
  for (auto& [key, list] : out)
    std::sort(list.begin(), list.end(), [](const TemplateCandidate& a, const TemplateCandidate& b) {
      return a.token != b.token ? a.token < b.token : a.template_ < b.template_;
    });
  return out;
}

std::string candidate_line(const TemplateKey& key, const std::vector<TemplateCandidate>& list) {
  std::string line = key.type_name.str() + "/" + key.lower_name.str() + "=";
  for (const TemplateCandidate& c : list)
    line += c.file.str() + ":" + std::to_string(c.token) + ":" + std::to_string(c.template_) + ",";
  return line;
}

// Keys in iteration order with their lists.
std::vector<std::string> in_order(const TemplateCandidateMap& map) {
  std::vector<std::string> out;
  for (const auto& [key, list] : map) out.push_back(candidate_line(key, list));
  return out;
}

// The file's keys in the order of its key list with their lists, once each list is checked to
// stand in its key's part.
std::vector<std::string> in_order(const FileTemplateData& data) {
  EXPECT_EQ(data.part_starts.front(), 0u);
  EXPECT_EQ(data.part_starts.back(), data.candidates.size());
  EXPECT_EQ(data.candidates.size(), data.keys.size());
  for (std::size_t p = 0; p < TemplateCandidateParts::kParts; ++p)
    for (std::uint32_t i = data.part_starts[p]; i < data.part_starts[p + 1] && i < data.candidates.size(); ++i)
      EXPECT_EQ(TemplateCandidateParts::part_of(data.candidates[i].first), p);
  std::vector<std::string> out;
  for (const TemplateKey& key : data.keys) {
    const std::vector<TemplateCandidate>* list = file_candidates(data, key);
    out.push_back(list != nullptr ? candidate_line(key, *list) : "missing");
  }
  return out;
}

// The fixture rules' templates (a prefix, a suffix) and, added here, templates of neither (two
// types sharing the middle, one type twice: its lists interleave two templates).
std::shared_ptr<const DerivedIndex> derived_with_bare_templates() {
  auto derived = std::make_shared<DerivedIndex>(*build_derived_index(
      std::make_shared<const TextSet>(index::variables::variable_value_sets(info_rules())), info_rules()));
  for (const char* type : {"scripted_effect", "idea", "scripted_effect"})
    derived->name_templates.push_back(NameTemplate{"", "", type});
  derived->name_templates.push_back(NameTemplate{"p_", "", "idea"});
  return derived;
}

std::string fixture_text(const std::string& tag) {
  std::string text =
      "h = {\n"
      "  p_My_Effect = 1\n  p_my_effect = 2\n  P_MY_EFFECT = 3\n  p_my_effect = { p_My_Effect = 4 }\n"
      "  idea_ref = idea_a\n  owner = n1\n  set_flag = f1\n  a_bonus = 2\n  A_Bonus = 3\n  \"quoted key\" = 1\n"
      "  a_rather_long_name_beyond_the_short_string = 1\n  \xc3\xa9t\xc3\xa9_name = 1\n"
      "  effect_ref = \"<idea>\"\n  value = <named>\n  event_target:" + tag + "_t = { }\n"
      "  save_event_target_as = " + tag + "_saved\n  inline_script = { script = " + tag + "/s }\n"
      "  @" + tag + "_const = 3\n  idea = { }\n  Idea = { }\n"
      "}\n";
  // Enough distinct names that every map grows several times, each met twice in other capitals.
  for (int i = 0; i < 300; ++i) {
    const std::string name = tag + "_name_" + std::to_string(i * 7919 % 1000);
    text += name + " = { x = 1 }\n";
    text += index::ascii_lower(name) + " = 1\n";
    if (i % 3 == 0) text += "P_" + name + " = 1\np_" + name + " = 1\n";
  }
  return text;
}

TEST(Extraction, TemplateInputsEqualAPlainWalkAndAFreshGrouping) {
  const auto derived = derived_with_bare_templates();
  // Shared-table texts, and texts only an overlay holds (an open document's new names).
  const string_table::StringTable overlay = string_table::with_overlay(test_strings());
  struct Case {
    const char* name;
    std::string text;
    const string_table::StringTable* table;
  };
  const std::vector<Case> cases = {
      {"shared", fixture_text("Shared"), &test_strings()},
      {"overlay", fixture_text("OnlyInOverlay"), &overlay},
      {"empty", "", &test_strings()},
      {"keywords only", "idea_ref = a\nowner = b\n", &test_strings()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Twice in a row: the second extraction on this thread starts from the first one's scratch.
    for (int round = 0; round < 2; ++round) {
      const parser::ParsedFile parsed = parser::parse_string(c.text, *c.table);
      // A path of no type: no rules describe the keys, so every template may make each of them.
      const std::string path = "common/other/h.txt";
      const FileInfoUpdate update = extract_file_info(derived, "file:///h.txt", parsed, *c.table, info_rules(), path,
                                                      collect_file_types(info_rules(), parsed, path, *c.table));
      std::vector<FileReference> rule_walk;
      KeyUses keys;
      references::collect_rule_walk(parsed, *c.table, derived->key_types, info_rules(), path, rule_walk,
                                    KeyUseRules{derived->name_templates, &derived->key_names}, keys);
      std::vector<NameToken> tokens;
      std::vector<std::uint32_t> entries;
      references::collect_name_tokens(parsed.children, parsed, *c.table, keys, tokens, entries);
      EXPECT_EQ(update.templates.tokens, tokens);
      EXPECT_EQ(in_order(update.templates),
                in_order(candidates_grouped_afresh(tokens, update.templates.file, *derived)));

      FileInfo walked;
      for (const parser::ChildRef& child : parsed.children)
        collect_event_targets(child, parsed, *c.table, info_rules(), walked);
      EXPECT_EQ(update.info.type_defs, walked.type_defs);
      EXPECT_EQ(update.info.bracketed_names, walked.bracketed_names);
      EXPECT_EQ(update.info.inline_scripts, walked.inline_scripts);
      EXPECT_EQ(update.info.event_target_saves, walked.event_target_saves);
    }
  }
}

TEST(Extraction, FixtureTextsMeetEveryCase) {
  // The comparison above is only as good as its fixture: it has candidates under several texts
  // and templates, keywords left out, type definitions and overlay texts.
  const auto derived = derived_with_bare_templates();
  const string_table::StringTable overlay = string_table::with_overlay(test_strings());
  const parser::ParsedFile parsed = parser::parse_string(fixture_text("Probe"), overlay);
  const FileInfoUpdate update =
      extract_file_info(derived, "f", parsed, overlay, info_rules(), "common/other/h.txt", {});
  const auto* mixed = file_candidates(update.templates, TemplateKey{"scripted_effect", "p_my_effect"});
  ASSERT_NE(mixed, nullptr);
  EXPECT_EQ(mixed->size(), 10u) << "three texts, five tokens, two templates of the type";
  EXPECT_TRUE(update.info.type_defs.contains("idea"));
  EXPECT_FALSE(update.info.type_defs.contains("Idea")) << "type names are compared exactly";
  // A category's literal key is left out; a literal field of some rule's body is not.
  const auto token = [&](std::string_view text) {
    return std::any_of(update.templates.tokens.begin(), update.templates.tokens.end(),
                       [&](const NameToken& t) { return t.text == text; });
  };
  EXPECT_FALSE(token("set_flag"));
  EXPECT_TRUE(token("idea_ref"));
  const bool any_overlay = std::any_of(parsed.entries.begin(), parsed.entries.end(), [](const parser::Entry& e) {
    return string_table::is_overlay_id(e.key.exact);
  });
  EXPECT_TRUE(any_overlay);
}

}  // namespace
