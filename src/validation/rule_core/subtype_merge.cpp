/*
 * Works out which rules apply to one instance of a type and checks its children with them.
 * validate_with_subtypes asks merged_rules_for_type for the list, roots the scope stack for the
 * type, runs the cardinality check and then adjusts severities and restores the stack. The merge
 * first finds the matching subtypes, then combines their rules with the base list, keeping built
 * lists in the context's merged_rules_cache so that later instances with the same subtypes reuse
 * them.
 */
#include "validation/rule_core/subtype_merge.hpp"

#include <algorithm>
#include <variant>

#include <boost/container/small_vector.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "profiling/log.hpp"
#include "validation/rule_core/children.hpp"
#include "validation/scope_checks.hpp"
#include "validation/subtype_matching.hpp"

namespace qelvok::validation {
namespace {

// Goes depth first, so inner rules take the place of their subtype rule and order is kept. The
// rule's name and positive flag are ignored: rules for members and non-members both end up in the
// list.
void flatten_into(const rules::RuleList& list, std::vector<rules::RuleEntry>& out) {
  for (const rules::RuleEntry& entry : list) {
    if (const auto* subtype = std::get_if<rules::SubtypeRule>(&entry.rule)) {
      flatten_into(subtype->rules, out);
    } else {
      out.push_back(entry);
    }
  }
}

// Looks at the top level of the list only.
bool has_subtype_rule(const rules::RuleList& list) {
  return std::any_of(list.begin(), list.end(),
                     [](const rules::RuleEntry& e) { return std::holds_alternative<rules::SubtypeRule>(e.rule); });
}

}  // namespace

// A type without subtypes gets its base list back unchanged. Otherwise the matched subtypes and
// push scope are reported in the same way for both merge modes; full_merge changes only how the
// rules are chosen.
MergedRules merged_rules_for_type(ValidationContext& context, const rules::TypeDefinition& type,
                                  std::span<const parser::ChildRef> children, const rules::RuleList& base,
                                  std::optional<std::string_view> key, bool full_merge) {
  profiling::Span span(profiling::Level::Info, "qelvok_validation::rule_core::subtype_merge", "merged_rules_for_type",
                       {{"type_name", std::string_view(type.name)}});
  const auto entered = span.enter();
  MergedRules result;
  if (type.subtypes.empty()) {
    result.rules = base;
    return result;
  }
  const rules::RuleSet& rules = *context.rules;
  const auto type_number = rules.type_indices.find(type.name);
  boost::container::small_vector<std::uint32_t, 4> matched;
  for (std::size_t s = 0; s < type.subtypes.size(); ++s) {
    // The key tree is optional: it stays null when the type is not indexed or the tables are
    // shorter than the subtype list, and the match then runs without one.
    const rules::KeyTree* tree = nullptr;
    if (type_number != rules.type_indices.end() && type_number->second < rules.subtype_key_trees.size() &&
        s < rules.subtype_key_trees[type_number->second].size())
      tree = &rules.subtype_key_trees[type_number->second][s];
    if (subtype::subtype_matches(type.subtypes[s], children, *context.file, *context.strings, rules, tree, key,
                                 subtype::IndexMode{context.type_index}))
      matched.push_back(static_cast<std::uint32_t>(s));
  }
  // A subtype drops out when its only_if_not names another matched subtype (judged on the
  // matches before any removal).
  boost::unordered_flat_set<std::string_view> matched_names;
  for (std::uint32_t s : matched) matched_names.insert(type.subtypes[s].name);
  // If A excludes B, B excludes C and all three matched, A and B both go and only C stays: B still
  // counts against A although it is removed itself.
  matched.erase(std::remove_if(matched.begin(), matched.end(), [&](std::uint32_t s) {
    const auto& excluded = type.subtypes[s].only_if_not;
    return std::any_of(excluded.begin(), excluded.end(),
                       [&](const std::string& name) { return matched_names.contains(std::string_view(name)); });
  }), matched.end());
  for (std::uint32_t s : matched) {
    result.matched_subtypes.push_back(type.subtypes[s].name);
    // The first remaining subtype in declaration order that has a push scope decides it; later
    // ones are ignored.
    if (!result.push_scope && type.subtypes[s].push_scope) result.push_scope = type.subtypes[s].push_scope;
  }

  // The key holds everything the merged list depends on. Leaving out full_merge would let the two
  // modes return each other's lists. The type is identified by its address, so definitions must
  // not move while the cache is in use.
  MergedRulesKey cache_key{matched, &type, base.identity(), base.size(), full_merge};
  const auto build_cached = [&](auto&& build) -> rules::RuleList {
    if (const auto hit = context.merged_rules_cache.find(cache_key); hit != context.merged_rules_cache.end())
      return hit->second;
    std::vector<rules::RuleEntry> merged;
    build(merged);
    rules::RuleList list(std::move(merged));
    context.merged_rules_cache.emplace(cache_key, list);
    return list;
  };
  const auto append_subtype_rules = [&](std::vector<rules::RuleEntry>& out, std::uint32_t s) {
    const auto& own = type.subtypes[s].rules;
    out.insert(out.end(), own.begin(), own.end());
  };

  if (full_merge) {
    // A full merge takes the rules of every subtype, matched or not, and opens subtype rules
    // whatever their positive flag, but only one level deep.
    result.rules = build_cached([&](std::vector<rules::RuleEntry>& out) {
      for (const rules::RuleEntry& entry : base) {
        if (const auto* subtype_rule = std::get_if<rules::SubtypeRule>(&entry.rule)) {
          out.insert(out.end(), subtype_rule->rules.begin(), subtype_rule->rules.end());
        } else {
          out.push_back(entry);
        }
      }
      for (std::size_t s = 0; s < type.subtypes.size(); ++s) append_subtype_rules(out, static_cast<std::uint32_t>(s));
    });
  } else if (!has_subtype_rule(base)) {
    const bool adds = std::any_of(matched.begin(), matched.end(),
                                  [&](std::uint32_t s) { return !type.subtypes[s].rules.empty(); });
    // When no matched subtype has rules of its own the base list is the answer, so nothing is
    // built or cached.
    if (!adds) {
      result.rules = base;
    } else {
      result.rules = build_cached([&](std::vector<rules::RuleEntry>& out) {
        out.assign(base.begin(), base.end());
        for (std::uint32_t s : matched) append_subtype_rules(out, s);
      });
    }
  } else {
    result.rules = build_cached([&](std::vector<rules::RuleEntry>& out) {
      for (const rules::RuleEntry& entry : base) {
        const auto* subtype_rule = std::get_if<rules::SubtypeRule>(&entry.rule);
        if (subtype_rule == nullptr) {
          out.push_back(entry);
          continue;
        }
        // Membership is judged after the only_if_not removal. A rule with positive false applies
        // when its subtype is not among the matches: member false equals positive false, so its
        // inner rules are added in its place.
        const bool member = std::find(result.matched_subtypes.begin(), result.matched_subtypes.end(),
                                      subtype_rule->name) != result.matched_subtypes.end();
        if (member == subtype_rule->positive)
          out.insert(out.end(), subtype_rule->rules.begin(), subtype_rule->rules.end());
      }
    });
  }
  return result;
}

namespace ctx {

// The stack may be null, in which case the check runs without a scope. Both early returns come
// before the stack is touched, so they have nothing to restore.
void validate_with_subtypes(ValidationContext& context, const rules::TypeDefinition& type,
                            std::span<const parser::ChildRef> children, const rules::RuleList& base,
                            game::ScopeStack* scope, std::optional<std::string_view> key, std::uint32_t key_line,
                            std::uint16_t key_column, Diagnostics& out) {
  if (!context.keep_going()) return;
  rules::RuleList list = base;
  std::optional<std::string> push_scope;
  if (!type.subtypes.empty()) {
    MergedRules merged = merged_rules_for_type(context, type, children, base, key, false);
    // This exit applies only to types with subtypes; a type without them is checked even when its
    // base list is empty.
    if (merged.rules.empty() && merged.matched_subtypes.empty()) return;
    list = std::move(merged.rules);
    push_scope = std::move(merged.push_scope);
  }
  std::optional<game::ScopeSnapshot> saved;
  if (scope != nullptr) {
    // The snapshot must come before root_scope_for_type changes the stack, as the caller goes on
    // using the same stack for what follows.
    saved = game::scope_engine::snapshot(*scope);
    resolve::root_scope_for_type(*scope, type.name, push_scope, key, *context.rules, context.game);
  }
  // Marks where this instance's findings begin, so that the downgrade leaves the caller's earlier
  // ones alone. With 5 findings before and 8 after, only positions 5 to 7 are looked at, and of
  // those only errors become warnings.
  const std::size_t before = out.size();
  rule_core::children::check_cardinality(context, children, list, scope, key_line, key_column, out);
  if (type.severity_is_warning) {
    for (std::size_t i = before; i < out.size(); ++i)
      if (out[i].severity == Severity::Error) out[i].severity = Severity::Warning;
  }
  if (scope != nullptr) game::scope_engine::restore(*scope, std::move(*saved));
}

}  // namespace ctx

namespace rule_core::subtype_merge {

rules::RuleList flatten_subtypes(const rules::RuleList& list) {
  std::vector<rules::RuleEntry> out;
  flatten_into(list, out);
  return rules::RuleList(std::move(out));
}

}  // namespace rule_core::subtype_merge
}  // namespace qelvok::validation
