/*
 * Sorts the top-level entries of one parsed rules file into the definition members of a fresh
 * RuleSet. convert_file tests each key in a fixed order: section keywords, then alias keys, then
 * single-alias keys, and whatever remains becomes a root rule. Sections go to read_section, which
 * hands the block to the reader for that keyword; the readers append to the same RuleSet, so
 * repeated sections add up. Types, enums and single aliases also leave a definition site giving
 * the position of their name.
 */
#include "rules/converter.hpp"

#include <algorithm>

#include "rules/aliases.hpp"
#include "rules/convert.hpp"
#include "rules/enums.hpp"
#include "rules/rule_set.hpp"
#include "rules/scopes_links.hpp"
#include "rules/types.hpp"

namespace qelvok::rules {

namespace {

using parser::ChildKind;
using parser::ParsedFile;
using string_table::StringTable;

// NAME of WORD[NAME] when the key begins with "WORD[", ends with ']' and is longer than
// `min_length` characters.
std::optional<std::string_view> bracket_name(std::string_view key, std::string_view open,
                                             std::size_t min_length) {
  // The prefix must match from the first character, so "complex_enum[x]" is not taken for an
  // "enum[" key. Callers pass the length of `open` as the minimum, which lets "type[]" through
  // with an empty name and keeps the substring length from underflowing.
  if (key.size() > min_length && key.starts_with(open) && key.back() == ']') {
    return key.substr(open.size(), key.size() - open.size() - 1);
  }
  return std::nullopt;
}

// Records where the entry defines `name`: the key's first character plus the keyword and '['.
void record_site(RuleSet& out, const parser::Entry& e, std::string_view open, std::string_view name,
                 std::uint8_t kind) {
  // A definition with an empty name gets no site, although read_types and read_enums still append
  // what they read for it.
  if (name.empty()) return;
  // A key at column 4 that starts with "enum[" puts the name at column 9. The sum is capped at
  // 65535 before the narrowing cast, which would otherwise wrap a large column to a small one.
  const std::uint32_t column = std::min<std::uint32_t>(e.start.column + open.size(), 65535);
  out.definition_sites.push_back(
      DefinitionRecord{std::string(name), 0, e.start.line, static_cast<std::uint16_t>(column), kind});
}

void read_types(Children section, const ParsedFile& file, const StringTable& table,
                RuleSet& out) {
  // Groups are computed over the whole section, comments included, so that groups[i] belongs to
  // section[i].
  const std::vector<CommentLines> groups = comment_groups(section, file);
  for (std::size_t i = 0; i < section.size(); ++i) {
    if (section[i].kind != ChildKind::Entry) continue;
    const parser::Entry& e = file.entry(section[i]);
    const std::string key = key_text(e, table);
    if (const auto name = bracket_name(key, "type[", 5)) {
      record_site(out, e, "type[", *name, 0);
      out.types.push_back(read_type_definition(*name, e, groups[i], file, table));
    }
  }
}

void read_enums(Children section, const ParsedFile& file, const StringTable& table,
                RuleSet& out) {
  const std::vector<CommentLines> groups = comment_groups(section, file);
  for (std::size_t i = 0; i < section.size(); ++i) {
    if (section[i].kind != ChildKind::Entry) continue;
    const parser::Entry& e = file.entry(section[i]);
    const std::string key = key_text(e, table);
    if (const auto name = bracket_name(key, "enum[", 5)) {
      record_site(out, e, "enum[", *name, 1);
      out.enums.push_back(read_enum(*name, e, groups[i], file, table));
    } else if (const auto cname = bracket_name(key, "complex_enum[", 13)) {
      // A complex enum needs a block; with any other value it leaves neither a definition nor a
      // site. Both enum forms share site kind 1.
      if (std::holds_alternative<parser::Block>(e.value)) {
        record_site(out, e, "complex_enum[", *cname, 1);
        out.complex_enums.push_back(read_complex_enum(*cname, e, groups[i], file, table));
      }
    }
  }
}

void read_value_sets(Children section, const ParsedFile& file, const StringTable& table,
                     RuleSet& out) {
  for (const parser::ChildRef ref : section) {
    if (ref.kind != ChildKind::Entry) continue;
    const parser::Entry& e = file.entry(ref);
    const std::string key = key_text(e, table);
    if (const auto name = bracket_name(key, "value[", 6)) {
      std::vector<std::string> items = list_items(e, file, table);
      // Repeated sets of one name are joined in file order, duplicates kept: { a b } followed by {
      // b c } gives a b b c. The lookup creates the set even when the entry lists no items.
      auto& list = out.value_sets[std::string(*name)];
      list.insert(list.end(), std::make_move_iterator(items.begin()),
                  std::make_move_iterator(items.end()));
    }
  }
}

// Returns false when the key is not a section key.
bool read_section(std::string_view key, Children section, const ParsedFile& file,
                  const StringTable& table, RuleSet& out) {
  if (key == "types") {
    read_types(section, file, table, out);
  } else if (key == "enums") {
    read_enums(section, file, table, out);
  } else if (key == "values") {
    read_value_sets(section, file, table, out);
  } else if (key == "links") {
    // The link, category and command readers fill local vectors, whose contents are then moved
    // into the containers of the rule set.
    std::vector<std::string> names;
    read_links(section, file, table, out.links, names);
    for (std::string& n : names) out.link_names.insert(std::move(n));
  } else if (key == "scopes") {
    read_scopes(section, file, table, out.scopes);
  } else if (key == "modifiers") {
    read_modifiers(section, file, table, out.modifiers);
  } else if (key == "modifier_categories") {
    std::vector<std::pair<std::string, std::vector<std::string>>> categories;
    read_modifier_categories(section, file, table, categories);
    for (auto& [name, scopes] : categories) {
      // A repeated category replaces the earlier one, unlike value sets, which grow.
      out.modifier_categories.insert_or_assign(std::move(name), std::move(scopes));
    }
  } else if (key == "localisation_commands") {
    std::vector<std::string> commands;
    read_localisation_commands(section, file, table, commands);
    for (std::string& c : commands) out.localisation_commands.insert(std::move(c));
  } else {
    return false;
  }
  return true;
}

// Keep this list equal to the keywords in read_section. A keyword found only there would never
// reach it and would turn into a root rule; one found only here would be dropped without being
// read.
bool is_section_key(std::string_view key) {
  return key == "types" || key == "enums" || key == "values" || key == "links" ||
         key == "scopes" || key == "modifiers" || key == "modifier_categories" ||
         key == "localisation_commands";
}

}  // namespace

RuleSet convert_file(const ParsedFile& file, const StringTable& table) {
  RuleSet out;
  const Children top = file.children;
  const std::vector<CommentLines> groups = comment_groups(top, file);
  for (std::size_t i = 0; i < top.size(); ++i) {
    if (top[i].kind != ChildKind::Entry) continue;
    const parser::Entry& e = file.entry(top[i]);
    const std::string key = key_text(e, table);
    const bool is_block = std::holds_alternative<parser::Block>(e.value);

    if (is_section_key(key)) {
      // A section whose value is not a block is dropped: neither read nor a root rule.
      if (is_block) read_section(key, file.block(e.value), file, table, out);
      continue;
    }
    // Conversion is deferred so that entries dropped below are not converted for nothing. The
    // lambda captures by reference and is used only within this iteration.
    const auto entry = [&] {
      return RuleEntry{convert_entry(e, file, table),
                       parse_options(groups[i], e.op == parser::Operator::EqualEqual)};
    };
    if (is_alias_key(key)) {
      // A key that looks like an alias but does not parse is dropped, not kept as a root rule. The
      // two parts are joined with a colon: "effect" and "add" become "effect:add".
      if (const auto parts = parse_alias_key(key)) {
        std::string alias_key(parts->first);
        alias_key += ':';
        alias_key += parts->second;
        out.aliases.push_back(AliasDef{std::move(alias_key), entry()});
      }
      continue;
    }
    if (is_single_alias_key(key)) {
      // As with aliases, a key that fails to parse here is skipped instead of falling through to
      // the root rules.
      if (const auto name = parse_single_alias_key(key)) {
        record_site(out, e, "single_alias[", *name, 2);
        out.single_aliases.push_back(SingleAliasDef{std::string(*name), entry()});
      }
      continue;
    }
    out.root_rules.push_back(RootRule{RootRuleKind::TypeRule, key, entry()});
  }
  return out;
}

}  // namespace qelvok::rules
