#pragma once
// The collectors that turn one parsed script file into what it contributes to the type index:
// the instances of every rules type whose path options match the file (with the subtype hook
// and the duplicate-archetype records), scripted localisation and scripted GUI names, value-set
// members and the variables written by variable-writing effects, and the stable digests over
// collected names on which the file fingerprints rest.
//
// Every collector is a pure function of its inputs and never fails: an id that does not resolve
// reads as the empty text. They run concurrently on the workers of a scan.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "index/instance_entry.hpp"
#include "index/type_index.hpp"
#include "parser/tree.hpp"
#include "rules/rule_set.hpp"
#include "string_table/string_table.hpp"
#include "support/text_map.hpp"

namespace qelvok::index::collect {

// What the subtype hook receives for one instance.
using InstanceContext = InstanceSite;

// Everything the type collection of one file yields.
struct FileTypeCollection {
  // Appended by the subtype hook: memberships that hang on an instance of another type.
  std::vector<type_index::LinkInput> hook_records;
  // One per entry of a "duplicate_archetypes" block that names an "archetype".
  std::vector<type_index::PrefixInput> archetypes;
  // Type name → instances found, in file order.
  type_index::TypeCollection instances;
  // type "." subtype → instances; filled only by the hook.
  type_index::TypeCollection subtype_instances;
};

// Called once per instance of a type that has subtypes, before the instance is recorded.
using SubtypeHook = void (*)(const rules::RuleSet& rules, const parser::ParsedFile& file,
                             const InstanceContext& instance, const string_table::StringTable& table,
                             FileTypeCollection& collection);

// The instances of every type whose path options match `path`. The hook is passed on only for
// types with subtypes, and called only when `context` is given.
type_index::TypeCollection collect_type_instances(const rules::RuleSet& rules, const parser::ParsedFile& file,
                                                  std::string_view path, const string_table::StringTable& table,
                                                  SubtypeHook hook = nullptr, FileTypeCollection* context = nullptr);

// The instances (with the hook filling the subtype instances and records) and the archetype
// records of one file.
FileTypeCollection collect_file_types(const rules::RuleSet& rules, const parser::ParsedFile& file,
                                      std::string_view path, const string_table::StringTable& table,
                                      SubtypeHook hook);

// The name of a type_per_file instance: the file name as written, trailing ".txt", then ".gfx",
// then ".gui" removed (each as often as it ends the text).
std::string per_file_instance_name(std::string_view path);

// SipHash-1-3 (zero key) over each name followed by 0xFF 0xFF.
std::uint64_t names_digest(std::span<const std::string_view> names);
std::uint64_t names_digest(std::initializer_list<std::string_view> names);
// Wrapping sum over every (type, instance) of the digest of "t", the type and the instance name;
// independent of the map's order, 0 for an empty map.
std::uint64_t map_digest(const type_index::TypeCollection& instances);

// Names of scripted localisation definitions (files under a scripted_localisation,
// scripted_localization or scripted_loc folder), in file order, duplicates kept.
std::vector<std::string> collect_scripted_loc(const parser::ParsedFile& file, std::string_view path,
                                              const string_table::StringTable& table);
// Effect and trigger element names of scripted GUIs (files under common/scripted_guis).
std::vector<std::string> collect_scripted_guis(const parser::ParsedFile& file, std::string_view path,
                                               const string_table::StringTable& table);

// One variable occurrence.
struct VariableItem {
  std::string name;  // as written
  std::optional<std::string> kind;
  std::optional<std::string> value;
  parser::Position start;
  parser::Position end;
  friend bool operator==(const VariableItem&, const VariableItem&) = default;
};

struct CollectedValues {
  std::vector<VariableItem> items;  // of variable-writing effects and triggers, kind "variable"
  type_index::FileValues members;   // value-set name → members, walk order, duplicates kept
};

// Value-set members and the items of variable-writing blocks. `variable_writers` (lower-cased
// effect and trigger names) takes part when given and not empty.
CollectedValues collect_values(const parser::ParsedFile& file, const rules::RuleSet& rules,
                               const string_table::StringTable& table,
                               const support::TextSet* variable_writers);

// Records one member: quotes stripped, cut at its first "@"; an empty result is dropped.
void add_value_set_member(type_index::FileValues& members, std::string_view value_set, std::string_view text);

}  // namespace qelvok::index::collect

namespace qelvok::index::variables {

// The value text of the first child entry keyed add, amount or value (ASCII case ignored) whose
// value text is not empty.
std::optional<std::string> first_amount_text(std::span<const parser::ChildRef> children,
                                             const parser::ParsedFile& file, const string_table::StringTable& table);

// Kind → items: the caller's scripted variables under "@", then every text the matching types'
// rules mark with a value_set[...] field, under that value set's name, in rule-path order.
support::TextMap<std::vector<collect::VariableItem>> collect_variables(
    const rules::RuleSet& rules, const parser::ParsedFile& file, std::string_view path,
    const string_table::StringTable& table, std::vector<collect::VariableItem> scripted);

// Lower-cased X of every alias effect:X or trigger:X whose rules write a variable or an array.
support::TextSet variable_value_sets(const rules::RuleSet& rules);
// Whether the rule, or a rule nested in it, has a value_set[variable] or value_set[array] field.
bool rule_writes_variable(const rules::Rule& rule);

}  // namespace qelvok::index::variables

namespace qelvok::index::dynamic_values {

// Complex-enum values of every matching complex enum, and the scripted effect parameters of a
// scripted effects or triggers file (under "scripted_effect_params", sorted, distinct).
type_index::FileValues collect_file_dynamic_values(const rules::RuleSet& rules, const parser::ParsedFile& file,
                                                   std::string_view path, const string_table::StringTable& table);
// The parameter names of one text: $NAME$ / $NAME|default$ pairs, then [[NAME] / [[!NAME] blocks.
void extract_params(std::string_view text, std::vector<std::string>& out);

}  // namespace qelvok::index::dynamic_values
