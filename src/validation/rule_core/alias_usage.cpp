/*
 * Judges one entry whose key selects aliases by trying it against the selected aliases and
 * reporting the result that fits best. validate_alias_usage is the way in: while much of the
 * branch budget remains it calls check_alias_scope directly, later it consults the memo in the
 * context first. check_alias_scope looks up the matches, charges the budget, checks scopes, then
 * runs validate_branch for one match after another into a scratch list. The branches share the
 * caller's scope stack and context.variables_set, so a branch has to put both back before the next
 * one runs. Nested usages re-enter through children::check_cardinality.
 */
#include "validation/rule_core/alias_usage.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/container_hash/hash.hpp>

#include "index/variables.hpp"
#include "profiling/log.hpp"
#include "validation/common.hpp"
#include "validation/ctx.hpp"
#include "validation/diagnostic.hpp"
#include "validation/rule_core/alias_lookup.hpp"
#include "validation/rule_core/children.hpp"
#include "validation/rule_core/leaf.hpp"
#include "validation/scope_checks.hpp"

namespace qelvok::validation {

// Two keys without a scope can be equal, but a key without one never equals a key with one. After
// the first test both sides are known to agree, so testing a.scope alone is enough before both are
// dereferenced. Whatever a validation result depends on has to be compared here, or the memo would
// replay findings of a different situation.
bool operator==(const AliasMemoKey& a, const AliasMemoKey& b) noexcept {
  if (a.scope.has_value() != b.scope.has_value()) return false;
  if (a.scope) {
    const game::ScopeSnapshot& x = *a.scope;
    const game::ScopeSnapshot& y = *b.scope;
    if (x.root != y.root || x.stack != y.stack || x.from_chain != y.from_chain) return false;
  }
  return a.category == b.category && a.key == b.key && a.variables == b.variables && a.start == b.start &&
         a.end == b.end;
}

// Mixes in the same fields that operator== compares, so equal keys hash alike; a field added to
// one belongs in the other. The sizes mark where each list ends: stack [1, 2] with an empty
// from_chain and stack [1] with from_chain [2] feed the same elements in the same order and differ
// only through the sizes.
std::size_t AliasMemoKeyHash::operator()(const AliasMemoKey& key) const noexcept {
  std::size_t seed = 0;
  boost::hash_combine(seed, key.scope.has_value());
  if (key.scope) {
    boost::hash_combine(seed, key.scope->root);
    boost::hash_range(seed, key.scope->stack.begin(), key.scope->stack.end());
    boost::hash_combine(seed, key.scope->stack.size());
    boost::hash_range(seed, key.scope->from_chain.begin(), key.scope->from_chain.end());
    boost::hash_combine(seed, key.scope->from_chain.size());
  }
  boost::hash_combine(seed, key.category);
  boost::hash_combine(seed, key.key);
  for (const std::string& variable : key.variables) boost::hash_combine(seed, variable);
  boost::hash_combine(seed, key.variables.size());
  boost::hash_combine(seed, key.start.line);
  boost::hash_combine(seed, key.start.column);
  boost::hash_combine(seed, key.end.line);
  boost::hash_combine(seed, key.end.column);
  return seed;
}

namespace rule_core {
namespace {

namespace p = parser;

// The memo comes into use once this many branches or fewer remain (half of the budget).
constexpr std::uint64_t kMemoThreshold = kAliasBranchBudget / 2;
// A full memo evicts nothing: later results are still computed and reported, they are just not
// stored.
constexpr std::size_t kMemoMaxEntries = 4096;
constexpr std::size_t kMemoMaxFindings = 128;

constexpr std::string_view kTrace = "qelvok_validation::rule_core::alias";

// True only for a leaf rule whose right side is a value field holding a math expression. Such a
// leaf accepts a block, which is why check_alias_scope looks for it before it tries branches.
bool is_math_leaf(const rules::Rule& rule) {
  const auto* leaf = std::get_if<rules::LeafRule>(&rule);
  if (leaf == nullptr) return false;
  const auto* value = std::get_if<rules::ValueField>(&leaf->right);
  return value != nullptr && std::holds_alternative<rules::vt::MathExpr>(value->value);
}

// Where a branch's findings begin; a QZ242 finding counts as lying after everything.
Position earliest(const Diagnostics& findings) {
  Position first{std::numeric_limits<std::uint32_t>::max(), std::numeric_limits<std::uint16_t>::max()};
  for (const ValidationDiagnostic& finding : findings) {
    // A QZ242 finding is given the current minimum as its position, so it cannot lower it. A
    // branch with nothing but QZ242 findings therefore yields the maximum position, as an empty
    // one would.
    const Position at = finding.code == std::string_view("QZ242") ? first : finding.start;
    if (at < first) first = at;
  }
  return first;
}

// The text a loop variable takes from the value of its entry.
std::string loop_value_text(const ValidationContext& context, const p::Value& value) {
  if (const auto* token = std::get_if<p::Token>(&value)) return ctx::text_of(context, token->text.exact);
  if (const auto* quoted = std::get_if<p::Quoted>(&value)) return ctx::text_of(context, quoted->text.exact);
  if (const auto* flag = std::get_if<p::Bool>(&value)) return flag->value ? "yes" : "no";
  return common::value_to_string(value, *context.strings);
}

// The variables an alias body lends to the children of its usage: for each variable-setting
// leaf named value, index or break, its default name and the values the usage gives it.
void gather_loop_variables(const ValidationContext& context, const rules::RuleList& body,
                           std::span<const p::ChildRef> children, std::vector<std::string>& out) {
  // One buffer serves all names; it is cleared before each use because the normalised text is
  // written into it.
  std::string normalised;
  const auto keep = [&](std::string_view text) {
    normalised.clear();
    index::type_index::normalize_variable_name(text, normalised);
    if (!normalised.empty()) out.push_back(normalised);
  };
  for (const rules::RuleEntry& rule : body) {
    const auto* leaf = std::get_if<rules::LeafRule>(&rule.rule);
    // Only leaves that set a variable and have a fixed name on the left can lend one; other rules
    // of the body are passed over.
    if (leaf == nullptr || !std::holds_alternative<rules::VariableSetField>(leaf->right)) continue;
    const auto* specific = std::get_if<rules::SpecificField>(&leaf->left);
    if (specific == nullptr) continue;
    std::string_view default_name;
    if (specific->text == "value") {
      default_name = "v";
    } else if (specific->text == "index") {
      default_name = "i";
    } else if (specific->text == "break") {
      default_name = "break";
    } else {
      continue;
    }
    // The default name is lent even when the usage names its own variable. With a rule for "value"
    // and an entry value = foo, both "v" and the normalised form of foo are appended.
    keep(default_name);
    for (const p::ChildRef child : children) {
      if (child.kind != p::ChildKind::Entry) continue;
      if (!common::node_key_equals(child, context.file->entries, *context.strings, specific->text)) continue;
      keep(loop_value_text(context, context.file->entry(child).value));
    }
  }
}

// Builds the "expected" part of the scope messages from firm matches only, the same ones
// check_scopes tests. Sorting comes before unique, which removes only neighbouring duplicates:
// [state, country] and [country] become "country or state". The views point into the rules' own
// strings, so no name is copied before joining.
std::string expected_scopes(const alias::AliasMatches& matches) {
  std::vector<std::string_view> names;
  for (const alias::AliasMatch& match : matches) {
    if (match.flag != 1) continue;
    for (const std::string& name : match.rule->options.required_scopes) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) joined += " or ";
    joined += names[i];
  }
  return joined;
}

// QZ248 for a dotted key that names no scope chain, and QZ104 to QZ106 when no firm alias
// allows the current scope.
void check_scopes(ValidationContext& context, std::string_view category, std::string_view key,
                  const p::Entry& entry, game::ScopeStack* scope, const alias::AliasMatches& matches,
                  Position key_end, Diagnostics& out) {
  if (scope == nullptr) return;
  if (key.find('.') != std::string_view::npos && key.find(':') == std::string_view::npos &&
      scope->registry != nullptr && scope->registry->has_scopes()) {
    // The chain is resolved on the live stack, so the stack is saved and put back. Without the
    // restore, scope->current() further down could read a scope the key led to instead of the one
    // the usage stands in.
    game::ScopeSnapshot saved = game::scope_engine::snapshot(*scope);
    const game::ScopeResolution resolution = ctx::resolve_scope_chain(*scope, key);
    game::scope_engine::restore(*scope, std::move(saved));
    if (std::holds_alternative<game::scope_resolution::NotFound>(resolution)) {
      out.push_back(ctx::make_diagnostic(
          context, "QZ248", Severity::Error,
          error_codes::code_message(CodeRecord{"QZ248", "Invalid scope command {}"}, {std::string(key)}),
          entry.start, key_end));
    }
  }
  // A modifier's required scopes are not tested here, but the QZ248 check above has already run
  // for it.
  if (category == "modifier" || scope->registry == nullptr) return;
  const game::ScopeId current = scope->current();
  // Stays false when there are only open matches; these prove nothing about the scope, so no
  // finding is made from them. Among firm matches a single one that allows the current scope is
  // enough to return.
  bool tested = false;
  for (const alias::AliasMatch& match : matches) {
    if (match.flag != 1) continue;
    tested = true;
    if (ctx::scope_allowed(current, *scope->registry, match.rule->options.required_scopes)) return;
  }
  if (!tested) return;
  CodeRecord record{"QZ106", "{} scope command used in incorrect scope. In {} but expected {}"};
  if (category == "trigger") {
    record = CodeRecord{"QZ104", "{} trigger used in incorrect scope. In {} but expected {}"};
  } else if (category == "effect") {
    record = CodeRecord{"QZ105", "{} effect used in incorrect scope. In {} but expected {}"};
  }
  out.push_back(ctx::make_diagnostic(
      context, record.code, Severity::Error,
      error_codes::code_message(record, {std::string(key), game::scope_registry::scope_name(*scope->registry, current),
                                         expected_scopes(matches)}),
      entry.start, key_end));
}

// One branch: the entry validated against one alias rule. False when the rule kind gives no
// branch.
bool validate_branch(ValidationContext& context, std::string_view category, std::string_view key,
                     const p::Entry& entry, game::ScopeStack* scope, const rules::RuleEntry& alias_rule,
                     Position key_end, Diagnostics& branch) {
  // Tries the entry against one alias and writes into branch, which the caller has emptied. A leaf
  // alias goes to validate_leaf. A node alias needs a block and has its body checked in the scope
  // the key leads to. True with an empty branch means the alias fits; false means the rule kind
  // cannot be tried and must not count as a fit.
  if (std::holds_alternative<rules::LeafRule>(alias_rule.rule)) {
    validate_leaf(context, entry, alias_rule, scope, branch);
    return true;
  }
  const auto* node = std::get_if<rules::NodeRule>(&alias_rule.rule);
  if (node == nullptr) return false;
  const auto* block = std::get_if<p::Block>(&entry.value);
  if (block == nullptr) {
    branch.push_back(ctx::make_diagnostic(
        context, "QZ267", Severity::Error,
        error_codes::code_message(CodeRecord{"QZ267", "Expected a {} value, got {}"},
                                  {std::string(category), common::value_to_string(entry.value, *context.strings)}),
        entry.start, key_end));
    return true;
  }
  const std::span<const p::ChildRef> children = context.file->block(*block);
  std::optional<game::ScopeSnapshot> saved;
  if (scope != nullptr) {
    // The snapshot has to precede target_scope, which moves the stack to where the key points; the
    // children are then checked in that scope.
    saved = game::scope_engine::snapshot(*scope);
    resolve::target_scope(*scope, key, alias_rule.options, context.game, true, context.type_index);
  }
  // The length is remembered so that the resize below cuts off exactly the names lent to this
  // body. The names must be in the list before check_cardinality runs, since the children may read
  // them. Both the resize and the scope restore also happen when the run stops inside the body.
  const std::size_t variables_before = context.variables_set.size();
  gather_loop_variables(context, node->rules, children, context.variables_set);
  children::check_cardinality(context, children, node->rules, scope, entry.start.line, entry.start.column, branch);
  context.variables_set.resize(variables_before);
  if (saved) game::scope_engine::restore(*scope, std::move(*saved));
  return true;
}

}  // namespace

namespace alias {

void check_alias_scope(ValidationContext& context, std::string_view category, std::string_view key,
                       const p::Entry& entry, game::ScopeStack* scope, Diagnostics& out) {
  if (!context.keep_going()) return;
  // Duplicates are merged here because each remaining match costs a branch and counts towards the
  // charge below.
  const AliasMatches matches = find_alias_rules(*context.rules, context.type_index, category, key, true);
  if (matches.empty()) return;
  const Position key_end = ctx::key_end(entry, key, *context.strings);
  // A single match causes no fan-out and costs nothing; three matches are charged as three. If the
  // charge is refused, the usage is left without scope checks or branches.
  if (matches.size() >= 2 &&
      !ctx::charge_alias_branches(context, matches.size(), entry.start.line, entry.start.column, key_end))
    return;

  // Scope findings go straight to out, not into a branch, so they remain even when a branch fits
  // without findings.
  if (context.scope_checks_on) check_scopes(context, category, key, entry, scope, matches, key_end, out);

  // For a block the first math leaf among the matches decides alone: its findings are reported as
  // they are and no other alias is tried.
  if (std::holds_alternative<p::Block>(entry.value)) {
    for (const AliasMatch& match : matches) {
      if (!is_math_leaf(match.rule->rule)) continue;
      validate_leaf(context, entry, *match.rule, scope, out);
      return;
    }
  }

  std::optional<Diagnostics> best;
  std::optional<ValidationDiagnostic> pending;
  Diagnostics branch;
  for (const AliasMatch& match : matches) {
    branch.clear();
    if (!validate_branch(context, category, key, entry, scope, *match.rule, key_end, branch)) continue;
    // A run stopped inside the branch left it half validated: nothing of it is worth reporting.
    if (!context.keep_going()) return;
    if (!branch.empty()) {
      if (!best || branch.size() < best->size() ||
          (branch.size() == best->size() && earliest(*best) < earliest(branch))) {
        best = std::move(branch);
        branch = Diagnostics();
      }
      continue;
    }
    const rules::Options& options = match.rule->options;
    // A match without findings and without an error_if_only_match text settles the usage, and
    // whatever best or pending holds is dropped.
    if (!options.error_if_only_match) return;
    // Only the first such text is kept, and the loop goes on because a later match may still fit
    // without one.
    if (!pending)
      pending = ctx::make_diagnostic(context, "QZ272", severity_or(options.severity, Severity::Error),
                                     *options.error_if_only_match, entry.start, key_end);
  }
  // An alias that fitted with a text outranks branches with findings, however few those had.
  if (pending) {
    out.push_back(std::move(*pending));
  } else if (best) {
    out.insert(out.end(), std::make_move_iterator(best->begin()), std::make_move_iterator(best->end()));
  }
}

}  // namespace alias

void validate_alias_usage(ValidationContext& context, std::string_view category, std::string_view key,
                          const p::Entry& entry, game::ScopeStack* scope, Diagnostics& out) {
  profiling::Span span(profiling::Level::Trace, kTrace, "validate_alias_usage");
  const profiling::Span::Entered entered = span.enter();

  // Below the threshold building a key pays off; above it, copying the scope and the variables for
  // each usage is avoided.
  if (context.budget->remaining > kMemoThreshold) {
    alias::check_alias_scope(context, category, key, entry, scope, out);
    return;
  }
  AliasMemoKey memo_key;
  if (scope != nullptr) memo_key.scope = game::scope_engine::snapshot(*scope);
  memo_key.category = std::string(category);
  memo_key.key = std::string(key);
  memo_key.variables = context.variables_set;
  memo_key.start = entry.start;
  memo_key.end = ctx::entry_end(entry);
  // A hit replays the stored findings without running any branch, so it takes nothing from the
  // budget.
  if (const auto hit = context.alias_memo.find(memo_key); hit != context.alias_memo.end()) {
    out.insert(out.end(), hit->second.begin(), hit->second.end());
    return;
  }
  // Collected apart from out, which may already hold findings of other entries that must not be
  // stored under this key.
  Diagnostics fresh;
  alias::check_alias_scope(context, category, key, entry, scope, fresh);
  // A stopped run may have left the findings incomplete, so they are not stored. The memo receives
  // a copy of fresh, which has to happen before its elements are moved to out.
  if (context.keep_going() && fresh.size() <= kMemoMaxFindings && context.alias_memo.size() < kMemoMaxEntries)
    context.alias_memo.insert_or_assign(std::move(memo_key), fresh);
  out.insert(out.end(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
}

}  // namespace rule_core
}  // namespace qelvok::validation
