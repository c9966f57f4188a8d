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

// What one file's collection gathers of subtype memberships: the instances filed under
// type "." subtype, and the memberships that hang on an instance of another type, as link
// records the index decides once every file is merged (the instance belongs to the subtype key
// when the referenced name is an instance of the referenced type).
struct SubtypeCollection {
  index::type_index::TypeCollection instances;  // under type "." subtype
  index::type_index::RecordCollection records;  // links only
};

// Files one found instance under the subtypes it matches, and records the deferred tests.
void collect_instance_subtypes(const rules::RuleSet& rules, const parser::ParsedFile& file,
                               const index::collect::InstanceSite& site, const string_table::StringTable& table,
                               SubtypeCollection& collection);

// What the instance callback of the type index's collector needs besides the instance; lives
// as long as the collection of the file.
struct InstanceCollector {
  const rules::RuleSet* rules = nullptr;
  const parser::ParsedFile* file = nullptr;
  const string_table::StringTable* table = nullptr;
  SubtypeCollection* collection = nullptr;
};

// The callback to hand to the collector: calls collect_instance_subtypes for every instance.
index::collect::InstanceCallback instance_callback(InstanceCollector& collector);

}  // namespace qelvok::validation::subtype
