/*
 * Finds the alias rules that a key can stand for within a category, and uses them to replace alias
 * fields among candidate rules. A lookup gathers matches from the name index, then the key
 * templates, then the category's scope field, and sends each through `push_alias_match`, which can
 * merge equal rules. Results are pointers into the rule set, so they are valid only while it stays
 * alive and unchanged.
 */
#include "validation/rule_core/alias_lookup.hpp"

#include <variant>

namespace qelvok::validation::rule_core::alias {
namespace {

// Beyond this many matches on the heap, new matches are appended without comparison.
constexpr std::size_t kDedupLimit = 31;

// A shared identity settles the question without a walk. Otherwise the rules are compared pairwise
// by position, so the same rules in another order count as different.
bool lists_equal(const rules::RuleList& a, const rules::RuleList& b) {
  if (a.identity() == b.identity()) return true;
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!rules_structurally_equal(a[i], b[i])) return false;
  return true;
}

bool rule_equal(const rules::Rule& a, const rules::Rule& b) {
  // Equal indices guarantee that `std::get` below finds the same alternative in `b` and cannot
  // throw.
  if (a.index() != b.index()) return false;
  return std::visit(
      [&](const auto& left) -> bool {
        using R = std::decay_t<decltype(left)>;
        const R& right = std::get<R>(b);
        // Kinds that hold a rule list are compared field by field so that the nested lists go
        // through `lists_equal`, which recurses into their contents; the rest use their own `==`.
        if constexpr (std::is_same_v<R, rules::NodeRule>) {
          return left.left == right.left && lists_equal(left.rules, right.rules);
        } else if constexpr (std::is_same_v<R, rules::ValueClauseRule>) {
          return lists_equal(left.rules, right.rules);
        } else if constexpr (std::is_same_v<R, rules::SubtypeRule>) {
          return left.name == right.name && left.positive == right.positive && lists_equal(left.rules, right.rules);
        } else {
          return left == right;
        }
      },
      static_cast<const rules::Rule::variant&>(a));
}

void push_numbers(AliasMatches& out, const rules::RuleSet& rules, const std::vector<std::size_t>& numbers,
                  bool dedup) {
  // Numbers past the end of the alias table are skipped, not treated as errors.
  for (const std::size_t number : numbers)
    if (number < rules.aliases.size()) push_alias_match(out, rules.aliases[number].entry, 1, dedup);
}

}  // namespace

bool rules_structurally_equal(const rules::RuleEntry& a, const rules::RuleEntry& b) {
  return a.options == b.options && rule_equal(a.rule, b.rule);
}

// With `dedup`, an equal rule keeps its first position and the flags are combined: a match stored
// with 0 and found again with 1 ends as 1, and a later 0 does not lower it. The comparison is
// linear, hence the limit: the 32nd match is still compared with the 31 before it, the 33rd is
// simply appended.
void push_alias_match(AliasMatches& matches, const rules::RuleEntry& rule, std::uint8_t flag, bool dedup) {
  if (dedup && matches.size() <= kDedupLimit) {
    for (AliasMatch& match : matches) {
      if (match.rule == &rule || rules_structurally_equal(*match.rule, rule)) {
        match.flag |= flag;
        return;
      }
    }
  }
  matches.push_back(AliasMatch{&rule, flag});
}

AliasMatches find_alias_rules(const rules::RuleSet& rules, const index::type_index::TypeIndex* index,
                              std::string_view category, std::string_view key, bool dedup) {
  AliasMatches out;
  const auto keys = rules.alias_name_index.find(category);
  if (keys != rules.alias_name_index.end()) {
    const std::size_t before = out.size();
    if (const auto found = keys->second.find(key); found != keys->second.end())
      push_numbers(out, rules, found->second, dedup);
    // The lower-cased spelling is only a fallback. "Foo" is tried as written, and "foo" only when
    // that added no match.
    if (out.size() == before && matching::has_ascii_upper(key)) {
      if (const auto found = keys->second.find(matching::ascii_lower(key)); found != keys->second.end())
        push_numbers(out, rules, found->second, dedup);
    }
  }
  // A category absent from the name index can still match here through templates or its scope
  // field, so the search does not stop earlier.
  const auto record = rules.alias_categories.find(category);
  if (record == rules.alias_categories.end()) return out;
  const rules::AliasCategory& aliases = record->second;
  if (!aliases.templates.empty()) {
    for (const rules::KeyTemplate* tmpl : rules::alias_key_candidates(aliases, key)) {
      if (tmpl->alias_index >= rules.aliases.size()) continue;
      switch (matching::key_template_matches(*tmpl, key, rules, index)) {
        case matching::TemplateMatch::Yes:
          push_alias_match(out, rules.aliases[tmpl->alias_index].entry, 1, dedup);
          break;
        // An open match is kept with flag 0, which lets callers tell it from a definite one.
        case matching::TemplateMatch::Open:
          push_alias_match(out, rules.aliases[tmpl->alias_index].entry, 0, dedup);
          break;
        case matching::TemplateMatch::No:
          break;
      }
    }
  }
  // The order of the tests matters: the scope check runs only when the category has a scope field
  // whose alias number is within the table.
  if (aliases.has_scope_field && aliases.scope_field_alias < rules.aliases.size() &&
      matching::is_scope_target_key(key, rules, index))
    push_alias_match(out, rules.aliases[aliases.scope_field_alias].entry, 1, dedup);
  return out;
}

std::vector<const rules::RuleEntry*> alias_rules_for_key(const rules::RuleSet& rules,
                                                         const index::type_index::TypeIndex* index,
                                                         std::string_view category, std::string_view key) {
  // Flags are dropped here, so open matches look like definite ones, and without deduplication a
  // rule found in two ways appears twice.
  const AliasMatches matches = find_alias_rules(rules, index, category, key, false);
  std::vector<const rules::RuleEntry*> out;
  out.reserve(matches.size());
  for (const AliasMatch& match : matches) out.push_back(match.rule);
  return out;
}

}  // namespace qelvok::validation::rule_core::alias

namespace qelvok::validation::rule_core::matching {

std::vector<const rules::RuleEntry*> expand_alias_candidates(const rules::RuleSet& rules, const TypeIndex* index,
                                                             std::string_view key, RuleMatches candidates) {
  std::vector<const rules::RuleEntry*> out;
  out.reserve(candidates.size());
  expand_alias_candidates_into(rules, index, key, candidates, out);
  return out;
}

void expand_alias_candidates_into(const rules::RuleSet& rules, const TypeIndex* index, std::string_view key,
                                  std::span<const rules::RuleEntry* const> candidates,
                                  std::vector<const rules::RuleEntry*>& out) {
  // Clearing first lets a caller reuse one buffer across keys. For the same reason `candidates`
  // must not view the storage of `out`.
  out.clear();
  for (const rules::RuleEntry* candidate : candidates) {
    const rules::Field* left = left_field(candidate->rule);
    // Candidates without a left field have no key to match and are left out. A plain rule, an
    // alias field with two matches and a rule without a left field thus give 1 + 2 + 0 = 3
    // results, in candidate order.
    if (left == nullptr) continue;
    if (const auto* field = std::get_if<rules::AliasField>(left)) {
      // Expansion goes one level deep: a matched rule is added as it is, even if its own left side
      // is an alias field.
      for (const alias::AliasMatch& match : alias::find_alias_rules(rules, index, field->category, key, false))
        out.push_back(match.rule);
    } else {
      out.push_back(candidate);
    }
  }
}

std::vector<const rules::RuleEntry*> effective_rules_for_key(const RuleList& list, std::string_view key,
                                                             const rules::RuleSet& rules, const TypeIndex* index) {
  // The list is narrowed to the rules that fit the key before aliases are expanded, so only alias
  // fields that passed that step cost a lookup.
  return expand_alias_candidates(rules, index, key, rules_for_key(list, key, rules, index));
}

}  // namespace qelvok::validation::rule_core::matching
