/*
 * Takes rules text through parsing and conversion to a rule set, renders that set as stable text
 * and checks the text against a stored file. The steps chain: the result of convert_text goes to
 * dump_rule_set, whose string goes to expect_golden. Parsing and conversion share one string
 * table, created on first use and kept until the program ends. Vectors are written in their own
 * order, while maps and sets are sorted first, so the output does not depend on how a container
 * happens to iterate.
 */
#pragma once
// Helpers of the rule-set and loading tests: rules from text, a text dump of a whole rule set,
// and golden-file comparison (QELVOK_UPDATE_GOLDEN=1 rewrites the golden files).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "parser/parser.hpp"
#include "rules/converter.hpp"
#include "rules/findings.hpp"
#include "rules/rule_set.hpp"
#include "rules/text_form.hpp"
#include "string_table/string_table.hpp"
#include "../testsupport/golden.hpp"

namespace qelvok::rules::test {

// The local static is built once, on the first call, and since the function is inline all
// translation units of a test program share that one table.
inline const string_table::StringTable& table() {
  static const string_table::StringTable t = string_table::new_table();
  return t;
}

// The per-file rule set of one rules text.
inline RuleSet convert_text(std::string_view text) {
  parser::ParsedFile file = parser::parse_string(text, table());
  return convert_file(file, table());
}

// Writes one line per item, such as `scopes[0] = ...`. The index is part of the line, so inserting
// an item changes the lines after it, and an empty vector leaves no trace in the dump.
template <class T>
void dump_list(std::string& out, const char* member, const std::vector<T>& items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += member;
    out += '[' + std::to_string(i) + "] = ";
    write_text_form(out, items[i]);
    out += '\n';
  }
}

// Copies the keys, sorts them and looks each one up again, which needs a map with unique keys.
// `value_text` must return something that can be appended to a string. A line looks like
// `type_indices["ship"] = 0`.
template <class Map, class F>
void dump_sorted(std::string& out, const char* member, const Map& map, F&& value_text) {
  std::vector<std::string> keys;
  for (const auto& kv : map) keys.push_back(kv.first);
  std::sort(keys.begin(), keys.end());
  for (const std::string& key : keys) {
    out += member;
    out += '[' + text_form(std::string_view(key)) + "] = " + value_text(map.find(key)->second) +
           '\n';
  }
}

inline std::string sorted_set(const TextSet& set) {
  std::vector<std::string> items(set.begin(), set.end());
  std::sort(items.begin(), items.end());
  return text_form(items);
}

// Every definition member and the derived members that matter to readers, in a fixed order;
// maps and sets sorted by key.
inline std::string dump_rule_set(const RuleSet& rules) {
  // The order and wording below are part of the golden files' content; changing either means those
  // files have to be rewritten.
  std::string out;
  dump_list(out, "types", rules.types);
  dump_list(out, "aliases", rules.aliases);
  dump_list(out, "single_aliases", rules.single_aliases);
  dump_list(out, "enums", rules.enums);
  dump_list(out, "complex_enums", rules.complex_enums);
  dump_list(out, "root_rules", rules.root_rules);
  dump_list(out, "modifiers", rules.modifiers);
  dump_list(out, "scopes", rules.scopes);
  dump_list(out, "links", rules.links);
  // Wrapped in a lambda because text_form accepts many types and so cannot be passed by its bare
  // name as the template argument.
  auto texts = [](const std::vector<std::string>& v) { return text_form(v); };
  auto index = [](std::size_t i) { return std::to_string(i); };
  dump_sorted(out, "value_sets", rules.value_sets, texts);
  dump_sorted(out, "modifier_categories", rules.modifier_categories, texts);
  out += "link_names = " + sorted_set(rules.link_names) + '\n';
  out += "localisation_commands = " + sorted_set(rules.localisation_commands) + '\n';
  out += "folders = " + text_form(rules.folders) + '\n';
  dump_sorted(out, "enum_indices", rules.enum_indices, index);
  dump_sorted(out, "type_indices", rules.type_indices, index);
  dump_sorted(out, "root_rule_first", rules.root_rule_first, index);
  // Records counts rather than the aliases themselves, so a change that leaves the counts equal
  // does not show here. The scope field's index is written when has_scope_field says there is one.
  dump_sorted(out, "alias_categories", rules.alias_categories, [](const AliasCategory& c) {
    std::string s = "plain " + std::to_string(c.plain_aliases.size()) + ", templates " +
                    std::to_string(c.templates.size());
    if (c.has_scope_field) s += ", scope_field " + std::to_string(c.scope_field_alias);
    return s;
  });
  dump_sorted(out, "value_set_writers", rules.value_set_writers,
              [](const std::string& s) { return text_form(std::string_view(s)); });
  dump_sorted(out, "type_reference_keys", rules.type_reference_keys,
              [](const std::vector<TypeReferenceKey>& keys) {
                // Builds a list such as `["ship" under "fleet" nested, "army" under None]`, in the
                // stored order.
                std::string s = "[";
                for (std::size_t i = 0; i < keys.size(); ++i) {
                  if (i) s += ", ";
                  s += text_form(std::string_view(keys[i].type_name));
                  s += keys[i].owner ? " under " + text_form(std::string_view(*keys[i].owner))
                                     : std::string(" under None");
                  if (keys[i].nested) s += " nested";
                }
                return s + "]";
              });
  out += "variable_names = " + sorted_set(rules.variable_names) + '\n';
  out += "rule_key_indexes = " + std::to_string(rules.rule_key_indexes.size()) + '\n';
  out += std::string("supplies_scripted_effect_params = ") +
         (rules.supplies_scripted_effect_params ? "true" : "false") + '\n';
  return out;
}

// Binary mode keeps line endings as they are on disk. A file that cannot be opened gives an empty
// string, the same as an empty file.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Compares `actual` with the golden file (relative to the source root), or rewrites it when
// QELVOK_UPDATE_GOLDEN=1.
inline void expect_golden(const std::filesystem::path& golden, const std::string& actual) {
  // An empty result means the texts match; otherwise the returned text becomes the failure
  // message, and the test continues after it.
  const std::string difference = testsupport::compare_golden(golden, actual);
  EXPECT_TRUE(difference.empty()) << difference;
}

}  // namespace qelvok::rules::test
