/*
 * Decides which subtypes an instance belongs to by testing its children against each subtype's
 * conditions, and stores the results for the type index. The callback passes each instance site to
 * the collector, which tests one subtype after another; the rule test calls itself for nested
 * blocks. A match by rules needs more than the absence of a conflict: some child, or some missing
 * key, must count as evidence. References to instances of other types are looked up at once when
 * an index is given; during collection they are set aside and turned into link records.
 */
#include "validation/subtype_matching.hpp"

#include <algorithm>
#include <limits>

#include "validation/common.hpp"
#include "validation/rule_core/leaf.hpp"
#include "validation/rule_core/rule_matching.hpp"

namespace qelvok::validation::subtype {
namespace {

namespace p = parser;
using rule_core::matching::ascii_iequals;

std::span<const rules::RuleEntry> span_of(const rules::RuleList& list) {
  return list.empty() ? std::span<const rules::RuleEntry>() : std::span<const rules::RuleEntry>(list.begin(), list.size());
}

// Whether the right field gives no evidence of its own.
bool gives_no_evidence(const rules::Field& field) {
  // A value accepted by such a field satisfies its rule but does not prove the subtype. Of these
  // fields only TypeField can still become evidence, through the instance lookup.
  return std::holds_alternative<rules::TypeField>(field) || std::holds_alternative<rules::AliasField>(field) ||
         std::holds_alternative<rules::SingleAliasField>(field) ||
         std::holds_alternative<rules::IgnoreMarkerField>(field) || std::holds_alternative<rules::IgnoreField>(field);
}

// The mode is passed by value, but it holds a pointer to the list, so this empties the caller's
// list.
void clear_deferred(LookupMode& mode) {
  if (auto* collect = std::get_if<CollectMode>(&mode); collect && collect->deferred) collect->deferred->clear();
}

// A rules entry as leaf rule view over a plain vector (key trees index into it).
std::span<const rules::RuleEntry> subtype_rules(const rules::SubtypeDefinition& subtype) {
  return std::span<const rules::RuleEntry>(subtype.rules.data(), subtype.rules.size());
}

}  // namespace

// Tests the children one key group at a time and fails at the first group that conflicts. The key
// tree stores indices into rule_list, so a tree that is passed in must have been built from the
// same list; with null, one is built here.
bool match_subtype_rules(std::span<const rules::RuleEntry> rule_list, std::span<const p::ChildRef> children,
                         const p::ParsedFile& file, const string_table::StringTable& table, const rules::RuleSet& rules,
                         const rules::KeyTree* key_tree, LookupMode mode) {
  rules::KeyTree built;
  if (key_tree == nullptr) {
    built = rules::build_key_tree(rule_list.data(), rule_list.size());
    key_tree = &built;
  }
  // Rules without any key group set no condition, so they match without evidence.
  if (key_tree->empty()) return true;
  bool evidence = false;
  for (const rules::RuleKeyGroup& group : *key_tree) {
    std::uint64_t count = 0;
    // Shared by all children with this key: one fitting child is enough, and others with
    // unsuitable values are tolerated, though they still add to the count.
    bool satisfied = false;
    for (const p::ChildRef child : children) {
      if (!common::node_key_equals(child, file.entries, table, group.key)) continue;
      ++count;
      const p::Entry& entry = file.entry(child);
      if (!std::holds_alternative<p::Block>(entry.value)) {
        for (std::size_t index : group.leaf_rules) {
          if (index >= rule_list.size()) continue;
          const auto* leaf_rule = std::get_if<rules::LeafRule>(&rule_list[index].rule);
          if (leaf_rule == nullptr ||
              !rule_core::leaf::value_matches_field(leaf_rule->right, entry.value, table, rules))
            continue;
          // The first leaf rule that accepts the value settles this child, and the break below
          // skips the remaining ones.
          satisfied = true;
          if (!gives_no_evidence(leaf_rule->right)) {
            evidence = true;
          } else if (const auto* type = std::get_if<rules::TypeField>(&leaf_rule->right)) {
            const auto* simple = std::get_if<rules::type_ref::Simple>(&type->type);
            const bool token = std::holds_alternative<p::Token>(entry.value) ||
                               std::holds_alternative<p::Quoted>(entry.value);
            if (simple != nullptr && token) {
              const std::string value(common::strip_quotes(common::value_to_string(entry.value, table)));
              // With an index, the reference is evidence only if the named instance exists. During
              // collection the pair of type and value is noted instead, and evidence stays as it
              // was.
              if (const auto* by_index = std::get_if<IndexMode>(&mode)) {
                if (by_index->index != nullptr && by_index->index->has_instance_ci(simple->name, value)) evidence = true;
              } else if (auto* collect = std::get_if<CollectMode>(&mode); collect->deferred != nullptr) {
                collect->deferred->emplace_back(simple->name, value);
              }
            }
          }
          break;
        }
      } else {
        for (std::size_t k = 0; k < group.node_rules.size(); ++k) {
          const std::size_t index = group.node_rules[k];
          if (index >= rule_list.size()) continue;
          const auto* node = std::get_if<rules::NodeRule>(&rule_list[index].rule);
          if (node == nullptr) continue;
          // The nested trees run parallel to the node rules. If there is none at this position,
          // null makes the recursive call build its own.
          const rules::KeyTree* nested = k < group.children.size() ? &group.children[k] : nullptr;
          // The nested block must itself match with evidence to count. A node rule with an empty
          // body accepts any block, so the presence of such a block is evidence.
          if (match_subtype_rules(span_of(node->rules), file.block(entry.value), file, table, rules, nested, mode)) {
            satisfied = true;
            evidence = true;
            break;
          }
        }
      }
    }
    // The key is present but no child with it fits, which rules the subtype out. A key that is
    // absent is left to the count limits below.
    if (count > 0 && !satisfied) {
      clear_deferred(mode);
      return false;
    }
    // The limits start wide open and are narrowed by each rule of the key, so the strictest ones
    // hold. Rules with 0 to 1 and 1 to 3 combine to exactly 1, and two children with that key
    // fail.
    std::int64_t lo = std::numeric_limits<std::int64_t>::min();
    std::int64_t hi = std::numeric_limits<std::int64_t>::max();
    bool has_rules = false;
    const auto bound = [&](std::size_t index) {
      if (index >= rule_list.size()) return;
      has_rules = true;
      lo = std::max<std::int64_t>(lo, rule_list[index].options.min);
      hi = std::min<std::int64_t>(hi, rule_list[index].options.max);
    };
    for (std::size_t index : group.leaf_rules) bound(index);
    for (std::size_t index : group.node_rules) bound(index);
    // The count is cast to signed because the lower limit can be negative; in an unsigned
    // comparison that limit would turn into a huge number and reject every count.
    if (static_cast<std::int64_t>(count) < lo || (has_rules && static_cast<std::int64_t>(count) > hi)) {
      clear_deferred(mode);
      return false;
    }
    // A missing key can be evidence: a rule that wants "no", "false" or "0" is met by leaving the
    // key out. A rule with a minimum of 1 has already failed above. The texts are compared
    // exactly, so "No" does not count.
    if (count == 0) {
      for (std::size_t index : group.leaf_rules) {
        if (index >= rule_list.size()) continue;
        const auto* leaf_rule = std::get_if<rules::LeafRule>(&rule_list[index].rule);
        const auto* specific = leaf_rule ? std::get_if<rules::SpecificField>(&leaf_rule->right) : nullptr;
        if (specific && (specific->text == "0" || specific->text == "false" || specific->text == "no")) evidence = true;
      }
    }
  }
  // Without evidence the instance does not match, but the deferred tests stay: the index
  // decides them once every file is merged.
  return evidence;
}

// The first kind of condition present decides alone: the key filter, then the key field, then the
// rules. An instance that passes the filter is not tested against the rules.
bool subtype_matches(const rules::SubtypeDefinition& subtype, std::span<const p::ChildRef> children,
                     const p::ParsedFile& file, const string_table::StringTable& table, const rules::RuleSet& rules,
                     const rules::KeyTree* key_tree, std::optional<std::string_view> key, LookupMode mode) {
  // Drops pairs left from an earlier test, so that they cannot be credited to this subtype.
  clear_deferred(mode);
  if (!subtype.type_key_filter.empty()) {
    // An instance without a key cannot pass a key filter.
    if (!key) return false;
    return std::any_of(subtype.type_key_filter.begin(), subtype.type_key_filter.end(),
                       [&](const std::string& name) { return ascii_iequals(name, *key); });
  }
  // Only the presence of a child with this key is tested, not its value.
  if (subtype.type_key_field) {
    return std::any_of(children.begin(), children.end(), [&](p::ChildRef child) {
      return common::node_key_equals(child, file.entries, table, common::strip_quotes(*subtype.type_key_field));
    });
  }
  return match_subtype_rules(subtype_rules(subtype), children, file, table, rules, key_tree, mode);
}

// Tests an instance against each subtype of its type; several can match, and each is stored under
// its own key.
void collect_instance_subtypes(const rules::RuleSet& rules, const p::ParsedFile& file,
                               const index::collect::InstanceSite& site, const string_table::StringTable& table,
                               SubtypeCollection& collection) {
  if (site.type == nullptr) return;
  const rules::TypeDefinition& type = *site.type;
  const auto type_number = rules.type_indices.find(type.name);
  for (std::size_t s = 0; s < type.subtypes.size(); ++s) {
    const rules::SubtypeDefinition& subtype = type.subtypes[s];
    // Stays null when no prebuilt tree exists for this type and subtype position; the matcher then
    // builds one from the subtype's rules.
    const rules::KeyTree* tree = nullptr;
    if (type_number != rules.type_indices.end() && type_number->second < rules.subtype_key_trees.size() &&
        s < rules.subtype_key_trees[type_number->second].size())
      tree = &rules.subtype_key_trees[type_number->second][s];
    std::vector<std::pair<std::string, std::string>> deferred;
    const bool matched =
        subtype_matches(subtype, site.children, file, table, rules, tree, site.key, CollectMode{&deferred});
    // A match is stored as an instance and each deferred pair as a link, and one subtype can yield
    // both. With neither, nothing is stored.
    if (!matched && deferred.empty()) continue;
    // Type "a" with subtype "b" is stored under "a.b", and the links use the same key.
    const std::string key = type.name + "." + subtype.name;
    if (matched) {
      index::type_index::FoundInstance found;
      found.name = std::string(site.name);
      found.line = site.start.line;
      found.column = site.start.column;
      found.end_line = site.end.line;
      found.end_column = site.end.column;
      collection.instances[key].push_back(std::move(found));
    }
    // One link is made for each pair. The strings are moved out of the list, which is local to
    // this subtype and not read again.
    for (auto& [type_name, value] : deferred) {
      index::type_index::LinkInput link;
      link.type_key = key;
      link.name = std::string(site.name);
      link.target_type = std::move(type_name);
      link.target_name = std::move(value);
      link.end = site.end;
      link.start = site.start;
      collection.records.links.push_back(std::move(link));
    }
  }
}

index::collect::InstanceCallback instance_callback(InstanceCollector& collector) {
  index::collect::InstanceCallback callback;
  // The callback keeps only this pointer, so the collector must outlive it. The lambda captures
  // nothing and gets its state back from the pointer.
  callback.context = &collector;
  callback.call = [](void* context, const index::collect::InstanceSite& site) {
    auto& self = *static_cast<InstanceCollector*>(context);
    // A collector with any of its pointers unset ignores the site.
    if (self.rules == nullptr || self.file == nullptr || self.table == nullptr || self.collection == nullptr) return;
    collect_instance_subtypes(*self.rules, *self.file, site, *self.table, *self.collection);
  };
  return callback;
}

}  // namespace qelvok::validation::subtype
