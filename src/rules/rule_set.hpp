#pragma once
// The rule set: every definition read from the rules files, plus the lookup indexes that the
// rest of the server queries.
//
// The same record serves twice: the converter returns one per rules file with only the
// definition members filled; the loader merges those, post-processes the result and calls
// `build`, which derives every index member. After `build` the rule set is shared immutably
// (by reference count) and read from any thread without locks.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <boost/container_hash/hash.hpp>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "rules/key_index.hpp"
#include "rules/model.hpp"
#include "rules/walk.hpp"
#include "support/text_map.hpp"

namespace qelvok::rules {

// Text-keyed maps with a fixed hash: for the same insertions the iteration order is the same in
// every run.
using support::TextEqual;
using support::TextHash;
using support::TextMap;
using support::TextSet;

// An alias name with one typed hole: prefix, a value of the named kind, suffix.
struct KeyTemplate {
  std::string prefix;
  std::string suffix;
  std::string name;
  std::size_t alias_index = 0;
  std::uint8_t kind = 0;  // 0 type (<name>), 1 enum (enum[..], complex_enum[..]), 2 value set
  friend bool operator==(const KeyTemplate&, const KeyTemplate&) = default;
};

// The aliases of one category, prepared for matching keys.
struct AliasCategory {
  bool has_scope_field = false;
  std::size_t scope_field_alias = 0;  // meaningful only with has_scope_field
  std::vector<std::size_t> plain_aliases;
  std::vector<KeyTemplate> templates;
  std::vector<std::size_t> any_key_templates;  // templates with an empty prefix, ascending
  // Templates with a non-empty prefix, under the first byte of the prefix, ascending.
  boost::unordered_flat_map<std::uint8_t, std::vector<std::size_t>> first_byte_templates;
};

struct RuleKeyGroup;
// A key tree: one group per distinct literal key, in order of first occurrence.
using KeyTree = std::vector<RuleKeyGroup>;

struct RuleKeyGroup {
  std::string key;
  std::vector<std::size_t> leaf_rules;
  std::vector<std::size_t> node_rules;
  std::vector<KeyTree> children;  // aligned with node_rules
};

// A key whose value the rules type as a reference (`key = <type>`), and the root rule it stands
// under (absent for alias and single-alias rules).
struct TypeReferenceKey {
  std::string type_name;
  std::optional<std::string> owner;
  // Every rule of this type and owner keyed so stands below the container's own block (in a nested
  // block, a subtype or a value clause) rather than among its children: only the rules at a
  // statement's place tell whether its value is typed.
  bool nested = false;
  friend bool operator==(const TypeReferenceKey&, const TypeReferenceKey&) = default;
};

// Where a rules file defines a name that other rules refer to. The file is an index into the rule
// set's `definition_files`, so that a site costs one small record.
struct DefinitionRecord {
  std::string name;
  std::uint32_t file = 0;
  std::uint32_t line = 0;    // 1-based
  std::uint16_t column = 0;  // characters, where the name starts
  std::uint8_t kind = 0;     // 0 type, 1 enum or complex enum, 2 single alias
  friend bool operator==(const DefinitionRecord&, const DefinitionRecord&) = default;
};

// A definition site with its file's path, as handed to readers.
struct NamedDefinition {
  std::string name;
  std::string file;  // the rules file's path, as the load listed it
  std::uint32_t line = 0;
  std::uint16_t column = 0;
  std::uint8_t kind = 0;
  friend bool operator==(const NamedDefinition&, const NamedDefinition&) = default;
};

struct RuleSet {
  // Definition members: filled by the converter (folders by the loader), joined by the merge.
  std::vector<TypeDefinition> types;
  std::vector<AliasDef> aliases;
  std::vector<SingleAliasDef> single_aliases;
  std::vector<EnumDef> enums;  // after build: one entry per distinct name
  std::vector<ComplexEnumDef> complex_enums;
  std::vector<RootRule> root_rules;
  std::vector<ModifierDef> modifiers;
  std::vector<ScopeDef> scopes;
  std::vector<LinkDef> links;
  TextMap<std::vector<std::string>> value_sets;
  TextMap<std::vector<std::string>> modifier_categories;
  TextSet link_names;             // ASCII lower-cased
  TextSet localisation_commands;  // ASCII lower-cased
  std::vector<std::string> folders;
  // The definition sites of types, enums, complex enums and single aliases, in load order (files
  // in listing order, each file's sites in document order). The converter records them with
  // file 0; the loader numbers the files into `definition_files`.
  std::vector<DefinitionRecord> definition_sites;
  std::vector<std::string> definition_files;

  // Derived members: empty until `build`, each rebuilt whole by it.
  TextMap<std::size_t> enum_indices;
  std::vector<TextSet> enum_folded_values;  // aligned with enums
  std::vector<bool> enum_at_flags;          // aligned with enums
  TextMap<std::size_t> type_indices;
  std::vector<std::vector<KeyTree>> subtype_key_trees;  // per type, per subtype
  TextMap<TextMap<std::vector<std::size_t>>> alias_name_index;
  TextMap<AliasCategory> alias_categories;
  TextMap<TextSet> pre_trigger_names;
  TextMap<std::size_t> root_rule_first;
  TextMap<std::vector<std::size_t>> root_rule_indices;
  TextMap<std::vector<TypeReferenceKey>> type_reference_keys;
  TextMap<std::string> value_set_writers;
  TextMap<std::vector<ValueSetWrite>> value_set_write_params;
  TextMap<TextSet> folded_value_sets;
  LongListIndexMap rule_key_indexes;
  TextSet variable_names;
  bool supplies_scripted_effect_params = false;
};

// Derives every derived member of a merged, post-processed rule set; returns
// supplies_scripted_effect_params. May run again on the same rule set.
bool build(RuleSet& rules);

// The template of an alias name with a hole (<type>, enum[..], complex_enum[..], value[..],
// value_set[..]), if it has one.
std::optional<KeyTemplate> parse_key_template(std::string_view alias_name, std::size_t alias_index);

// Calls `visit(rule, direct)` for every rule below a container's own rule: first the children of
// its block (`direct`), then, depth first in rule order, every rule below them through nested
// blocks, subtypes and value clauses. A rule list is read at most once per `seen` set, the lists
// below it with it, so lists shared by many parents cost what the distinct lists cost; the
// container's own children are visited even when its list was read before.
void for_each_rule_below(const RuleEntry& container, RuleListSeenSet& seen,
                         const std::function<void(const RuleEntry& rule, bool direct)>& visit);

// The keys whose values the root rules, aliases and single aliases type as references, at any
// depth, ASCII-lower-cased (what `build` keeps as `type_reference_keys`): one entry per type and
// owner, nested only where no rule of that type and owner is a direct child.
TextMap<std::vector<TypeReferenceKey>> type_reference_keys_of(const RuleSet& rules);

// The key tree of a rule list.
KeyTree build_key_tree(const RuleList& list);
KeyTree build_key_tree(const RuleEntry* entries, std::size_t count);

// The first definition site of that kind whose name equals `name` byte for byte.
std::optional<NamedDefinition> find_definition(const RuleSet& rules, std::uint8_t kind, std::string_view name);

// Whether the enum holds the value, ignoring ASCII case. `enum_index` must be valid in `enums`.
bool enum_contains(const RuleSet& rules, std::size_t enum_index, std::string_view value);

// Whether some value of the enum begins with '@'.
bool enum_has_at_value(const RuleSet& rules, std::size_t enum_index);

// 1 when the value set holds the value (ignoring ASCII case), 0 when it does not, 2 when there
// is no value set of that name or it holds no values.
int value_set_contains(const RuleSet& rules, std::string_view value_set, std::string_view value);

// Whether the name is a known variable (a value of the "variable" value set, cut before '@').
bool is_known_variable(const RuleSet& rules, std::string_view name);

// The templates of a category that can match a key, in ascending template order: those without
// prefix, merged with those whose prefix starts with the key's first byte (exact byte).
// Asked for most keys of a scan: a few candidates are kept in place.
using KeyTemplateCandidates = boost::container::small_vector<const KeyTemplate*, 8>;
KeyTemplateCandidates alias_key_candidates(const AliasCategory& category, std::string_view key);

// The value sets written by effect and trigger aliases: (writers, write params).
std::pair<TextMap<std::string>, TextMap<std::vector<ValueSetWrite>>> collect_value_set_writers(
    const RuleSet& rules);

// Whether the enum "scripted_effect_params" is used anywhere in the rule.
bool uses_scripted_effect_params(const RuleEntry& entry);

}  // namespace qelvok::rules
