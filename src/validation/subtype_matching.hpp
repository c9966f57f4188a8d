#pragma once
// Whether a type instance belongs to a subtype: by its key, by a marker child, or by the
// subtype's rules matched against the instance's direct children. During indexing, tests that
// need the finished index are deferred instead of answered.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "index/instance_entry.hpp"
#include "index/type_index.hpp"
#include "parser/tree.hpp"
#include "rules/model.hpp"
#include "rules/rule_set.hpp"
#include "string_table/string_table.hpp"

namespace qelvok::validation::subtype {

// Instance tests answered through the type index (validation).
struct IndexMode {
  const index::type_index::TypeIndex* index = nullptr;
};
// Instance tests deferred as (type name, value) pairs (indexing).
struct CollectMode {
  std::vector<std::pair<std::string, std::string>>* deferred = nullptr;
};
using LookupMode = std::variant<IndexMode, CollectMode>;

bool subtype_matches(const rules::SubtypeDefinition& subtype, std::span<const parser::ChildRef> children,
                     const parser::ParsedFile& file, const string_table::StringTable& table,
                     const rules::RuleSet& rules, const rules::KeyTree* key_tree, std::optional<std::string_view> key,
                     LookupMode mode);

bool match_subtype_rules(std::span<const rules::RuleEntry> rule_list, std::span<const parser::ChildRef> children,
                         const parser::ParsedFile& file, const string_table::StringTable& table,
                         const rules::RuleSet& rules, const rules::KeyTree* key_tree, LookupMode mode);

// A subtype membership the index decides once every file is merged: the instance belongs to
// the subtype key when `value` is an instance of `type_name`.
struct DeferredSubtypeRecord {
  std::string subtype_key;  // type "." subtype
  std::string instance_name;
  std::string type_name;
  std::string value;
};

// What one file's collection gathers of subtype memberships.
struct SubtypeCollection {
  index::type_index::TypeCollection instances;  // under type "." subtype
  std::vector<DeferredSubtypeRecord> deferred;
};

// Files one found instance under the subtypes it matches, or defers the decision.
void collect_instance_subtypes(const rules::RuleSet& rules, const parser::ParsedFile& file,
                               const index::collect::InstanceSite& site, const string_table::StringTable& table,
                               SubtypeCollection& collection);

}  // namespace qelvok::validation::subtype
