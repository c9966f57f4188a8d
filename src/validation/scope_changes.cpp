/*
 * Walks a parsed file with one shared scope stack, moves it as the rules of each block say, and
 * collects the moves that start inside a line range. The entry function either treats the whole
 * file as one instance or resolves each root key, then hands the blocks to a walker that goes down
 * through nested blocks with the rules that match their keys. Each step that moves the stack takes
 * a snapshot first and restores it afterwards, so siblings start from the same scope. The output
 * vector is shared by all steps, and its size tells them when to stop.
 */
#include "validation/scope_changes.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include "index/collect_keys.hpp"
#include "validation/common.hpp"
#include "validation/file_type.hpp"
#include "validation/rule_core/alias_lookup.hpp"
#include "validation/rule_core/rule_matching.hpp"
#include "validation/rule_core/subtype_merge.hpp"
#include "validation/rules_at_pos.hpp"
#include "validation/scope_checks.hpp"

namespace qelvok::validation::position {
namespace {

namespace p = parser;
namespace matching = rule_core::matching;

// Compares the root, the whole stack and the from chain, not just the current scope, because rules
// further in can look back at outer scopes. The four-iterator form of std::equal also compares
// lengths, so stacks [1] and [1, 2] simply differ.
bool same_scopes(const game::ScopeSnapshot& a, const game::ScopeSnapshot& b) {
  return a.root == b.root && std::equal(a.stack.begin(), a.stack.end(), b.stack.begin(), b.stack.end()) &&
         std::equal(a.from_chain.begin(), a.from_chain.end(), b.from_chain.begin(), b.from_chain.end());
}

struct EntrySpan {
  p::Position start;
  p::Position end;
};

// Holds references to the context, the stack and the output vector, so all three must outlive the
// walker. The constructor dereferences the context's rules and file pointers, which must be set by
// then.
class ChangeWalk {
 public:
  ChangeWalk(ValidationContext& context, game::ScopeStack& scope, std::uint32_t first, std::uint32_t last,
             std::size_t max, std::vector<ScopeChange>& out)
      : context_(context), rules_(*context.rules), file_(*context.file), scope_(scope), first_(first), last_(last),
        max_(max), out_(out) {}

  // Counts everything in the output vector, so the limit covers the whole walk and not one block.
  bool full() const { return out_.size() >= max_; }

  // Handles one type instance. The span is absent when the file itself is the instance: there is
  // then no entry to report a change on, and the two early returns that depend on it do not apply.
  void instance(const rules::TypeDefinition& type, std::span<const p::ChildRef> children,
                const rules::RuleList& list, std::optional<std::string_view> key, std::optional<EntrySpan> span) {
    if (span && span->end.line < first_) return;
    MergedRules merged = merged_rules_for_type(context_, type, children, list, key, false);
    if (merged.rules.empty() && merged.matched_subtypes.empty() && span) return;
    // Setting the root scope can replace the root and clear the stack, so popping would not undo
    // it; only a full snapshot does.
    game::ScopeSnapshot saved = game::scope_engine::snapshot(scope_);
    const game::ScopeId before = scope_.current();
    // The merged push scope is passed as the explicit scope, so when it is set it outranks both
    // the type's root rule and the key.
    resolve::root_scope_for_type(scope_, type.name, merged.push_scope, key, rules_, context_.game);
    // Recorded before going inside, which keeps an outer change ahead of the inner ones and gives
    // it the slot when the limit is near.
    if (span) record(*span, before, scope_.current());
    block(children, merged.rules);
    game::scope_engine::restore(scope_, std::move(saved));
  }

  // Goes through the wrapper levels below a skipped root key. Each recursion uses up one level:
  // with two left, the children here must match the first, their children the second, and the
  // entries below those are the instances.
  void root_key(std::span<const p::ChildRef> children, std::span<const resolve::TypeMatch> candidates,
                const rules::TypeDefinition* type, const rules::RuleList& type_rules, std::string_view root,
                std::span<const rules::SkipRootKey> levels) {
    // Depends on the key of the block just entered, so it is worked out again at each level.
    const std::vector<const rules::TypeDefinition*> skipping = resolve::types_skipping_key(candidates, root);
    for (const p::ChildRef child : children) {
      if (full()) return;
      if (child.kind != p::ChildKind::Entry) continue;
      const p::Entry& entry = file_.entry(child);
      // Nothing after the range can hold a change in it.
      if (entry.start.line > last_) return;
      if (!std::holds_alternative<p::Block>(entry.value) || entry_range_end(entry).line < first_) continue;
      const std::string key = ctx::text_of(context_, entry.key.exact);
      if (!levels.empty()) {
        // A key that does not match its level is passed over with everything inside it; it is not
        // tried as an instance.
        if (index::collect::skip_root_key_matches(levels.front(), key))
          root_key(file_.block(entry.value), candidates, type, type_rules, key, levels.subspan(1));
        continue;
      }
      const auto picked = resolve::pick_type_for_key(skipping, key, type, type_rules, rules_);
      if (picked)
        instance(*picked->first, file_.block(entry.value), picked->second, key,
                 EntrySpan{entry.start, entry_range_end(entry)});
    }
  }

 private:
  void record(const EntrySpan& span, game::ScopeId before, game::ScopeId after) {
    if (after == before || span.start.line < first_ || span.start.line > last_ || full()) return;
    out_.push_back(ScopeChange{span.start.line, span.start.column, span.end.line, span.end.column, before, after});
  }

  // Takes the list by value because flattening may replace it. The matching view is made after
  // that step, so that keys are looked up in the final rules.
  void block(std::span<const p::ChildRef> children, rules::RuleList list) {
    if (std::any_of(list.begin(), list.end(),
                    [](const rules::RuleEntry& e) { return std::holds_alternative<rules::SubtypeRule>(e.rule); }))
      list = rule_core::subtype_merge::flatten_subtypes(list);
    const matching::RuleList view = matching::rule_list(list, rules_);
    for (const p::ChildRef child : children) {
      if (full()) return;
      if (child.kind == p::ChildKind::Comment) continue;
      if (child.kind == p::ChildKind::BareValue) {
        const p::BareValue& bare = file_.bare_value(child);
        if (!std::holds_alternative<p::Block>(bare.value)) continue;
        if (bare.start.line > last_) return;
        std::vector<rules::RuleList> parts;
        // A block without a key has nothing to match by name, so the rules of all value clauses in
        // the list are joined for it. The scope does not move here, hence no snapshot.
        for (const rules::RuleEntry& rule : list)
          if (const auto* clause = std::get_if<rules::ValueClauseRule>(&rule.rule)) parts.push_back(clause->rules);
        rules::RuleList inner = join_rule_lists(std::move(parts));
        if (!inner.empty()) block(file_.block(bare.value), std::move(inner));
        continue;
      }
      const p::Entry& entry = file_.entry(child);
      if (entry.start.line > last_) return;
      if (!std::holds_alternative<p::Block>(entry.value)) continue;
      // A refusal stops only this block. The recursive call returns nothing, so outer blocks go on
      // with their next entry.
      if (!block_entry(entry, view)) return;
    }
  }

  // One entry with a block value; false when the alias branch budget refuses, which ends the
  // walk of the enclosing block.
  bool block_entry(const p::Entry& entry, const matching::RuleList& view) {
    const std::string key = clause_key_text(context_, entry);
    const p::Position end = entry_range_end(entry);
    const matching::RuleMatches candidates = matching::rules_for_key(view, key, rules_, context_.type_index);
    std::vector<rules::RuleList> inner;
    std::vector<std::pair<const rules::Options*, bool>> contributions;
    const rules::RuleEntry* first_alias = nullptr;
    bool aliases_differ = false;
    bool math = false;
    for (const rules::RuleEntry* candidate : candidates) {
      const rules::Field* left = matching::left_field(candidate->rule);
      const auto* alias = left != nullptr ? std::get_if<rules::AliasField>(left) : nullptr;
      if (alias != nullptr) {
        const rule_core::alias::AliasMatches matches =
            rule_core::alias::find_alias_rules(rules_, context_.type_index, alias->category, key, false);
        // Only a key that matches several alias rules is charged; one match costs nothing. The
        // return comes before the stack is touched, so there is nothing to restore.
        if (matches.size() > 1 &&
            (!context_.budget->running() ||
             !ctx::charge_alias_branches(context_, matches.size(), entry.start.line, entry.start.column, end)))
          return false;
        for (const rule_core::alias::AliasMatch& match : matches) {
          if (match.flag != 1) continue;
          const auto* node = std::get_if<rules::NodeRule>(&match.rule->rule);
          if (node == nullptr) continue;
          // Later alias rules are compared with the first one only, and a single difference
          // settles it. The entry's own change can still be recorded, but its contents are then
          // not walked.
          if (first_alias == nullptr) {
            first_alias = match.rule;
          } else if (!aliases_differ && !rule_core::alias::rules_structurally_equal(*first_alias, *match.rule)) {
            aliases_differ = true;
          }
          inner.push_back(node->rules);
          // The flag says that the rule came through an alias; target_scope receives it as
          // state_number.
          contributions.emplace_back(&match.rule->options, true);
        }
      } else if (const auto* node = std::get_if<rules::NodeRule>(&candidate->rule)) {
        inner.push_back(node->rules);
        contributions.emplace_back(&candidate->options, false);
      } else if (is_math_expr_leaf(candidate->rule)) {
        math = true;
      }
    }
    // A math candidate wins over the node rules gathered beside it. Its block is walked in the
    // current scope, and no change is recorded for the entry itself.
    if (math) {
      block(file_.block(entry.value), common::math_expr_rules());
      return true;
    }
    if (contributions.empty()) return true;

    const game::ScopeSnapshot saved = game::scope_engine::snapshot(scope_);
    const game::ScopeId before = scope_.current();
    std::optional<game::ScopeSnapshot> agreed;
    for (const auto& [options, from_alias] : contributions) {
      // Each rule must start from the saved stack. Otherwise two rules that both push scope 5 onto
      // [1] would give [1, 5] and then [1, 5, 5], and would seem to disagree.
      game::scope_engine::restore(scope_, saved);
      resolve::target_scope(scope_, key, *options, context_.game, from_alias, context_.type_index);
      game::ScopeSnapshot result = game::scope_engine::snapshot(scope_);
      if (!agreed) {
        agreed = std::move(result);
      } else if (!same_scopes(*agreed, result)) {
        // Rules that disagree on the scope give no hint, here or inside.
        game::scope_engine::restore(scope_, saved);
        return true;
      }
    }
    // There is at least one contribution at this point, so the agreed scopes are set.
    game::scope_engine::restore(scope_, std::move(*agreed));
    record(EntrySpan{entry.start, end}, before, scope_.current());
    if (!aliases_differ && end.line >= first_) {
      rules::RuleList joined = join_rule_lists(std::move(inner));
      if (!joined.empty()) block(file_.block(entry.value), std::move(joined));
    }
    game::scope_engine::restore(scope_, saved);
    return true;
  }

  ValidationContext& context_;
  const rules::RuleSet& rules_;
  const p::ParsedFile& file_;
  // The one stack that all steps move. It is back in its earlier state whenever an instance or a
  // block entry is finished.
  game::ScopeStack& scope_;
  std::uint32_t first_;
  std::uint32_t last_;
  std::size_t max_;
  std::vector<ScopeChange>& out_;
};

}  // namespace

std::vector<ScopeChange> scope_changes_in_range(const parser::ParsedFile& file, std::string_view path,
                                                const ValidationInputs& inputs, std::uint32_t first_line,
                                                std::uint32_t last_line, std::size_t max_count) {
  std::vector<ScopeChange> out;
  // These checks must come first, since the walker dereferences the rules when it is built.
  if (max_count == 0 || inputs.rules == nullptr || inputs.scopes == nullptr || !inputs.scopes->has_scopes())
    return out;
  std::optional<game::ScopeStack> scope = ctx::initial_scope_stack(path, inputs.scopes);
  if (!scope) return out;
  WalkState state(file, path, inputs);
  ValidationContext& context = state.context;
  ChangeWalk walk(context, *scope, first_line, last_line, max_count, out);

  const std::vector<resolve::TypeMatch> candidates = resolve::types_for_path(path, context.rules->types);
  const resolve::TypeMatch* best = resolve::best_type(candidates);
  // The whole file is one instance here, without key or span, so its own root scope is not
  // reported, only the changes inside.
  if (best != nullptr && best->type->type_per_file) {
    walk.instance(*best->type, file.children, resolve::root_rule_body(*context.rules, best->type->name),
                  std::nullopt, std::nullopt);
    return out;
  }
  const resolve::ResolutionContext resolution{context.rules, path, candidates, false};
  for (const p::ChildRef child : file.children) {
    if (walk.full()) break;
    if (child.kind != p::ChildKind::Entry) continue;
    const p::Entry& entry = file.entry(child);
    // Entries come in document order, so the first one past the range ends the loop.
    if (entry.start.line > last_line) break;
    if (!std::holds_alternative<p::Block>(entry.value)) continue;
    const std::string key = ctx::text_of(context, entry.key.exact);
    const resolve::EntityResolution resolved = resolve::resolve_entity_type(resolution, key);
    if (resolved.tag == resolve::EntityTag::Instance) {
      walk.instance(*resolved.type, file.block(entry.value), resolved.rules, key,
                    EntrySpan{entry.start, entry_range_end(entry)});
    } else if (resolved.tag == resolve::EntityTag::SkipRoot) {
      walk.root_key(file.block(entry.value), candidates, resolved.type, resolved.rules, key,
                    resolved.remaining_levels);
    }
  }
  return out;
}

}  // namespace qelvok::validation::position
