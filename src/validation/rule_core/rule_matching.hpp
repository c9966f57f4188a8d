#pragma once
// Which rules of a rule list apply to a child with a given key. Literal names win over
// patterns; lists of 9 or more rules are searched through their key index, shorter ones
// scanned, and both roads give the same candidates in the same order. Nothing here reports or
// changes anything; missing data (no type index, index not ready, unknown names) is answered
// permissively.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "index/type_index.hpp"
#include "rules/key_index.hpp"
#include "rules/model.hpp"
#include "rules/rule_set.hpp"
#include "support/text.hpp"

namespace qelvok::validation::rule_core::matching {

using TypeIndex = index::type_index::TypeIndex;

// Candidate rules, referring into the searched list.
using RuleMatches = boost::container::small_vector<const rules::RuleEntry*, 4>;

using support::ascii_iequals;
using support::ascii_lower;
using support::has_ascii_upper;
// Whether the text is one or more ASCII digits.
bool is_number_text(std::string_view text) noexcept;
// Whether the text looks like a country tag: 2 to 4 capitals and digits, at least one capital.
bool is_tag_text(std::string_view text) noexcept;

bool field_matches_key(const rules::Field& left, std::string_view key, const rules::RuleSet& rules,
                       const TypeIndex* index);

RuleMatches find_matching_rules(const rules::RuleList& list, std::string_view key, const rules::RuleSet& rules,
                                const TypeIndex* index);

// The rule set's cached index of the list, or a fresh one for a list the rule set does not own.
std::shared_ptr<const rules::RuleKeyIndex> key_index_for(const rules::RuleList& list, const rules::RuleSet& rules);

RuleMatches indexed_candidates(const rules::RuleKeyIndex& key_index, const rules::RuleList& list,
                               std::string_view key, const rules::RuleSet& rules, const TypeIndex* index);

enum class TemplateMatch : std::uint8_t { No, Yes, Open };
TemplateMatch key_template_matches(const rules::KeyTemplate& tmpl, std::string_view key, const rules::RuleSet& rules,
                                   const TypeIndex* index);

bool is_scope_target_key(std::string_view key, const rules::RuleSet& rules, const TypeIndex* index);

bool unknown_enum_key_matches(std::string_view enum_name, std::string_view key, const rules::RuleSet& rules,
                              const TypeIndex* index);

// A view of a list of rules: a shared list with its key index (9 or more rules), or a list of
// references to rules held elsewhere, which is always scanned.
struct RuleList {
  rules::RuleList slice;
  std::shared_ptr<const rules::RuleKeyIndex> index;
  std::vector<const rules::RuleEntry*> references;
  bool by_reference = false;
};

RuleList rule_list(const rules::RuleList& slice, const rules::RuleSet& rules);
RuleList reference_list(std::vector<const rules::RuleEntry*> references);
RuleMatches rules_for_key(const RuleList& list, std::string_view key, const rules::RuleSet& rules,
                          const TypeIndex* index);

// Copies of the LeafValueRule entries of a list, in order.
std::vector<rules::RuleEntry> leaf_value_rules(const rules::RuleList& list);

// The category of the first candidate for the key whose left field is an alias field.
std::optional<std::string> alias_category_for_key(const RuleList& list, std::string_view key,
                                                  const rules::RuleSet& rules, const TypeIndex* index);

// The left field of a NodeRule or LeafRule, else null.
const rules::Field* left_field(const rules::Rule& rule) noexcept;

}  // namespace qelvok::validation::rule_core::matching
