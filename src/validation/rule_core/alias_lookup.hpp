#pragma once
// The aliases a key selects in a category ("alias[category:name]" definitions behind an
// alias_name[category] rule): literal keys, then the lower-cased key when the literal step
// found nothing, then the category's key templates, then the category's scope_field alias for
// scope targets. Each match carries a flag: 1 for a firm match (literal, a template whose hole
// was tested, or a scope target), 0 for a template whose hole names no declared enum or value
// set. Also the views that replace alias candidates by the alias rules they stand for.
//
// Pure reads of the rule set and the type index snapshot; callable from any thread.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "index/type_index.hpp"
#include "rules/model.hpp"
#include "rules/rule_set.hpp"
#include "validation/rule_core/rule_matching.hpp"

namespace qelvok::validation::rule_core::alias {

struct AliasMatch {
  const rules::RuleEntry* rule = nullptr;
  std::uint8_t flag = 0;  // 1 firm, 0 open
};

// Matches in the order found; four stay inline.
using AliasMatches = boost::container::small_vector<AliasMatch, 4>;

// Equal rules and options, nested rule lists compared by content (not by identity).
bool rules_structurally_equal(const rules::RuleEntry& a, const rules::RuleEntry& b);

// Appends the match; with dedup, while the vector holds at most 31 entries, an entry with an
// equal rule and equal options takes the flag OR-ed into its own instead.
void push_alias_match(AliasMatches& matches, const rules::RuleEntry& rule, std::uint8_t flag, bool dedup);

AliasMatches find_alias_rules(const rules::RuleSet& rules, const index::type_index::TypeIndex* index,
                              std::string_view category, std::string_view key, bool dedup);

// find_alias_rules without dedup, flags dropped.
std::vector<const rules::RuleEntry*> alias_rules_for_key(const rules::RuleSet& rules,
                                                         const index::type_index::TypeIndex* index,
                                                         std::string_view category, std::string_view key);

}  // namespace qelvok::validation::rule_core::alias

namespace qelvok::validation::rule_core::matching {

// Each NodeRule or LeafRule candidate with an alias left side is replaced by the alias rules its
// category has for the key (possibly none); other NodeRule and LeafRule candidates stay in
// place; candidates of other kinds are dropped.
std::vector<const rules::RuleEntry*> expand_alias_candidates(const rules::RuleSet& rules, const TypeIndex* index,
                                                             std::string_view key, RuleMatches candidates);
// The same into `out` (cleared first), whose storage a caller can reuse from key to key.
void expand_alias_candidates_into(const rules::RuleSet& rules, const TypeIndex* index, std::string_view key,
                                  std::span<const rules::RuleEntry* const> candidates,
                                  std::vector<const rules::RuleEntry*>& out);

// rules_for_key followed by expand_alias_candidates.
std::vector<const rules::RuleEntry*> effective_rules_for_key(const RuleList& list, std::string_view key,
                                                             const rules::RuleSet& rules, const TypeIndex* index);

}  // namespace qelvok::validation::rule_core::matching
