/*
 * Runs the validation of one parsed file and collects its findings. The run builds a starting
 * scope, binds the shared state into a context and resolves the path to candidate types. It then
 * walks either the whole file as one instance or the top-level blocks one by one, going down
 * through skipped levels where the resolution asks for it. Game checks follow, and notices about
 * an exhausted alias or inline script budget come last. The context borrows the budget, the inline
 * state and the inputs, so they must outlive it. Three public functions wrap this run and differ
 * in cancellation and usage tracking.
 */
#include "validation/entry.hpp"

#include <algorithm>
#include <variant>

#include <boost/container_hash/hash.hpp>
#include <fmt/format.h>

#include "index/collect_keys.hpp"
#include "index/path_match.hpp"
#include "index/variables.hpp"
#include "profiling/log.hpp"
#include "validation/common.hpp"
#include "validation/file_type.hpp"
#include "validation/game_checks/dispatch.hpp"
#include "validation/inline_scripts.hpp"
#include "validation/diagnostic.hpp"
#include "validation/rule_core/rule_matching.hpp"
#include "validation/rule_core/subtype_merge.hpp"

namespace qelvok::validation {

std::size_t MergedRulesKeyHash::operator()(const MergedRulesKey& key) const noexcept {
  std::size_t seed = 0;
  // Combining depends on order, so the same subtypes listed in another order give a different
  // hash. Keys built for lookup must list them in the order used when storing.
  for (std::uint32_t s : key.subtypes) boost::hash_combine(seed, s);
  boost::hash_combine(seed, key.type);
  boost::hash_combine(seed, key.base_array);
  boost::hash_combine(seed, key.base_length);
  boost::hash_combine(seed, key.full);
  return seed;
}

namespace ctx {
namespace {

namespace p = parser;

void descend_root_key(ValidationContext& context, std::span<const p::ChildRef> children,
                      std::span<const resolve::TypeMatch> candidates, const rules::TypeDefinition* type,
                      const rules::RuleList& type_rules, std::string_view root_key,
                      std::span<const rules::SkipRootKey> levels, game::ScopeStack* scope, Diagnostics& out,
                      std::uint32_t depth);

// Skip levels come from the rules and are few; the bound only guards against pathological
// nesting, which the parser already limits.
constexpr std::uint32_t kMaxSkipDepth = 512;

// Walks the children of a skipped root block. While levels remain, it only looks for blocks whose
// key matches the next level and calls itself on them; once none remain, each child block is a
// possible instance of a type. With two levels left, instances are therefore found two blocks
// further down, and anything beside the matching path is passed over without a finding.
void descend_root_key(ValidationContext& context, std::span<const p::ChildRef> children,
                      std::span<const resolve::TypeMatch> candidates, const rules::TypeDefinition* type,
                      const rules::RuleList& type_rules, std::string_view root_key,
                      std::span<const rules::SkipRootKey> levels, game::ScopeStack* scope, Diagnostics& out,
                      std::uint32_t depth) {
  if (!context.keep_going() || depth > kMaxSkipDepth) return;
  const std::vector<const rules::TypeDefinition*> skipping = resolve::types_skipping_key(candidates, root_key);
  for (const p::ChildRef child : children) {
    // Asked again for each child, since validating an earlier one may have ended the run.
    if (!context.keep_going()) return;
    if (child.kind == p::ChildKind::BareValue) {
      // A bare value is reported only at the level where instances are expected; on the way down
      // it is ignored.
      if (!levels.empty()) continue;
      const p::BareValue& bare = context.file->bare_value(child);
      const std::string sentence =
          fmt::format("Unexpected bare value '{}'", common::value_to_string(bare.value, *context.strings));
      out.push_back(make_diagnostic(context, "QZ264", Severity::Warning,
                                    error_codes::code_message(CodeRecord{"QZ264", "{}"}, {sentence}), bare.start,
                                    bare.end));
      continue;
    }
    if (child.kind != p::ChildKind::Entry) continue;
    const p::Entry& entry = context.file->entry(child);
    // An entry with a scalar value cannot hold an instance or a further level, so it is passed
    // over silently.
    if (!std::holds_alternative<p::Block>(entry.value)) continue;
    const std::string key = text_of(context, entry.key.exact);
    if (!levels.empty()) {
      // The first level is used up by the match and subspan(1) hands on the rest, so the span
      // shrinks by one per call and the recursion ends in the instance branch below.
      if (index::collect::skip_root_key_matches(levels.front(), key))
        descend_root_key(context, context.file->block(entry.value), candidates, type, type_rules, key,
                         levels.subspan(1), scope, out, depth + 1);
      continue;
    }
    // The choice is made per key among the types that skip this root, with the type and rules
    // resolved for the root passed along. A key that fits none yields no pick, and its block is
    // left unvalidated.
    const auto picked = resolve::pick_type_for_key(skipping, key, type, type_rules, *context.rules);
    if (picked)
      validate_with_subtypes(context, *picked->first, context.file->block(entry.value), picked->second, scope, key,
                             entry.start.line, entry.start.column, out);
  }
}

}  // namespace

// Returns an owned copy. An id that does not resolve gives the empty text, so callers cannot tell
// it from a text that is really empty.
std::string text_of(const ValidationContext& context, string_table::StringId id) {
  return string_table::resolve(*context.strings, id).value_or(std::string());
}

// A block's end is taken from the entry's after position and a scalar's from value_end, so a range
// built with this covers the whole entry in both cases.
Position entry_end(const p::Entry& entry) noexcept {
  return std::holds_alternative<p::Block>(entry.value) ? entry.after : entry.value_end;
}

// Passes on the context's shared path, so a finding adds a reference to that text instead of
// copying it.
ValidationDiagnostic make_diagnostic(const ValidationContext& context, std::string_view code, Severity severity,
                                     std::string message, Position start, std::optional<Position> end) {
  return make_diagnostic(context.path, code, severity, std::move(message), start, end);
}

ValidationDiagnostic make_diagnostic(std::shared_ptr<const std::string> path, std::string_view code,
                                     Severity severity, std::string message, Position start,
                                     std::optional<Position> end) {
  // Related notes and the fix stay empty here; callers that need them add them to the returned
  // diagnostic.
  ValidationDiagnostic diagnostic;
  diagnostic.message = std::move(message);
  diagnostic.file = std::move(path);
  diagnostic.code = code;
  diagnostic.start = start;
  diagnostic.end = end;
  diagnostic.severity = severity;
  return diagnostic;
}

// Chooses the scope in which a file starts. Files in the listed folders start in the any scope,
// and all others in the country scope. Without a registry there is no stack at all, and the run
// then passes a null scope pointer down to its checks.
std::optional<game::ScopeStack> initial_scope_stack(std::string_view path,
                                                    const std::shared_ptr<const game::ScopeRegistry>& registry) {
  std::string lowered = rule_core::matching::ascii_lower(path);
  // Case and separators are evened out before the folder test, so "Common\Scripted_Effects\a.txt"
  // is tested as "common/scripted_effects/a.txt".
  std::replace(lowered.begin(), lowered.end(), '\\', '/');
  bool scope_free = false;
  for (std::string_view folder :
       {"scripted_effects", "scripted_triggers", "scripted_localisation", "collections", "dynamic_modifiers"}) {
    if (index::path_match::contains_segment(lowered, folder)) {
      scope_free = true;
      break;
    }
  }
  if (registry == nullptr) return std::nullopt;
  game::ScopeId initial = game::kAnyScope;
  // A registry that does not define "country" falls back to the any scope rather than failing.
  if (!scope_free) initial = game::scope_registry::scope_id(*registry, "country").value_or(game::kAnyScope);
  game::ScopeStack stack;
  stack.registry = registry;
  stack.stack.push_back(initial);
  // The root and the single stack element start out the same.
  stack.root = initial;
  return stack;
}

// Fills the context with plain pointers into the inputs and the caller's locals and takes no
// ownership; only the path is a new shared text. An input that is not set becomes a null pointer.
// The usage map and the cancel flag are not touched here, so the caller sets them afterwards.
void bind_context(ValidationContext& context, const parser::ParsedFile& file, std::string_view path,
                  const ValidationInputs& inputs, AliasBudget& budget, InlineScriptState& inline_state,
                  std::vector<std::string>& inline_stack) {
  context.type_index = inputs.type_index.get();
  context.rule_names = inputs.rule_names.get();
  context.localisation = inputs.localisation.get();
  context.loc_keys = inputs.loc_keys.get();
  context.inline_scripts = inputs.inline_scripts.get();
  context.file = &file;
  context.rules = inputs.rules.get();
  context.strings = &inputs.strings;
  context.path = std::make_shared<const std::string>(path);
  context.budget = &budget;
  context.inline_state = &inline_state;
  context.inline_stack = &inline_stack;
  context.game = inputs.game;
  context.scope_checks_on = inputs.scope_checks;
  context.variable_checks_on = inputs.variable_checks;
}

RunResult run_validation(const p::ParsedFile& file, std::string_view path, const ValidationInputs& inputs,
                         const std::atomic<bool>* cancel, UsageMap* usages) {
  RunResult result;
  // Without rules there is nothing to check against, so the result is empty and even the game
  // checks are skipped.
  if (inputs.rules == nullptr) return result;
  std::optional<game::ScopeStack> scope = initial_scope_stack(path, inputs.scopes);
  // Points into the optional above, which must stay alive and unchanged for the whole run. All
  // instances of the file are given this same stack.
  game::ScopeStack* scope_ptr = scope ? &*scope : nullptr;

  AliasBudget budget;
  InlineScriptState inline_state;
  std::vector<std::string> inline_stack;
  ValidationContext context;
  bind_context(context, file, path, inputs, budget, inline_state, inline_stack);
  context.usages = usages;
  context.cancel = cancel;

  Diagnostics& out = result.diagnostics;
  const std::vector<resolve::TypeMatch> candidates = resolve::types_for_path(path, context.rules->types);
  const resolve::TypeMatch* best = resolve::best_type(candidates);
  if (best != nullptr && best->type->type_per_file) {
    const rules::TypeDefinition& type = *best->type;
    const rules::RuleList body = resolve::root_rule_body(*context.rules, type.name);
    // A type may have no root rules and still define some in a subtype, so both are looked at
    // before the walk is skipped.
    const bool subtype_rules = std::any_of(type.subtypes.begin(), type.subtypes.end(),
                                           [](const rules::SubtypeDefinition& s) { return !s.rules.empty(); });
    if (!body.empty() || subtype_rules)
      validate_with_subtypes(context, type, file.children, body, scope_ptr, std::nullopt, 0, 0, out);
  } else {
    const resolve::ResolutionContext resolution{context.rules, path, candidates, false};
    for (const p::ChildRef child : file.children) {
      if (!context.keep_going()) break;
      // At the top level only entries with a block value can be instances. Bare values, comments
      // and scalar entries are passed over without a finding.
      if (child.kind != p::ChildKind::Entry) continue;
      const p::Entry& entry = file.entry(child);
      if (!std::holds_alternative<p::Block>(entry.value)) continue;
      const std::string key = text_of(context, entry.key.exact);
      const resolve::EntityResolution resolved = resolve::resolve_entity_type(resolution, key);
      // An instance is validated at once, while a skipped root is searched further down, starting
      // at depth 0 with the levels still to match. A key with any other outcome produces no
      // finding here.
      if (resolved.tag == resolve::EntityTag::Instance) {
        validate_with_subtypes(context, *resolved.type, file.block(entry.value), resolved.rules, scope_ptr, key,
                               entry.start.line, entry.start.column, out);
      } else if (resolved.tag == resolve::EntityTag::SkipRoot) {
        descend_root_key(context, file.block(entry.value), candidates, resolved.type, resolved.rules, key,
                         resolved.remaining_levels, scope_ptr, out, 0);
      }
    }
  }
  // The game checks run after the rule walk, and not at all once the run has been stopped. Their
  // findings are moved behind those already collected.
  if (context.keep_going() && game::is_known(static_cast<game::GameId>(context.game))) {
    Diagnostics game_findings = per_game::run_checks(context);
    out.insert(out.end(), std::make_move_iterator(game_findings.begin()), std::make_move_iterator(game_findings.end()));
  }
  // Both notices are written after every other pass, so a stop recorded in any of them is seen and
  // is reported once per run.
  report_alias_limit(context, out);
  report_inline_budget(context, out);
  // Counts the branches actually granted, since a refused charge takes nothing from the budget.
  result.alias_branches = kAliasBranchBudget - budget.remaining;
  return result;
}

// Takes n branches from the run's budget, or refuses and returns false, upon which the caller must
// stop expanding. A charge is granted whole or not at all: with 5 branches left, a charge of 5
// succeeds and leaves 0, while a charge of 6 fails and leaves the 5.
bool charge_alias_branches(ValidationContext& context, std::uint64_t n, std::uint32_t line, std::uint16_t column,
                           std::optional<Position> end) {
  AliasBudget& budget = *context.budget;
  if (budget.remaining >= n) {
    budget.remaining -= n;
    return true;
  }
  // The place is recorded only while the budget still counts as running, so later refusals do not
  // move the reported position.
  if (budget.running()) {
    budget.stop_start = Position{line, column};
    // The state doubles as a flag for the end position: 1 means that stop_end is valid, 0 that the
    // finding has no end.
    budget.stop_state = end ? 1 : 0;
    if (end) budget.stop_end = *end;
    // Inside an inline script the stop is reported at the top-level call, naming the script
    // file and the line inside it.
    if (context.inline_stack != nullptr && !context.inline_stack->empty() && context.inline_scripts != nullptr &&
        context.inline_state != nullptr) {
      const InlineScriptEntry* script =
          inline_script::find_script(*context.inline_scripts, context.inline_stack->back());
      const InlineScriptState& state = *context.inline_state;
      // A tag of 2 means that no call site is recorded; otherwise its low bit tells whether the
      // call site has an end. If the script or the call site is not found, the position set above
      // stands.
      if (script != nullptr && state.call_site_tag != 2) {
        budget.stop_start = state.call_site_start;
        budget.stop_end = state.call_site_end;
        budget.stop_state = (state.call_site_tag & 1u) ? 1 : 0;
        budget.inline_script = script->path;
        budget.inline_line = line;
      }
    }
    // A partial walk must not report definitions as unused.
    references::mark_tracked_instances_used(context);
  }
  return false;
}

// Adds one warning if the budget stopped the run and nothing otherwise. A stop inside an inline
// script sits at the top-level call, so the script's path and line are appended to the message, as
// in "(in path:12)".
void report_alias_limit(const ValidationContext& context, Diagnostics& out) {
  const AliasBudget& budget = *context.budget;
  if (budget.running()) return;
  std::string message =
      error_codes::code_message(CodeRecord{"QZ277", "Validation stopped after reaching the alias branch limit"});
  if (budget.inline_script) message = fmt::format("{} (in {}:{})", message, *budget.inline_script, budget.inline_line);
  std::optional<Position> end;
  if (budget.stop_state & 1u) end = budget.stop_end;
  out.push_back(make_diagnostic(context, "QZ277", Severity::Warning, std::move(message), budget.stop_start, end));
}

void report_inline_budget(const ValidationContext& context, Diagnostics& out) {
  const InlineScriptState& state = *context.inline_state;
  // The tag works like the call site's: 2 means no error, 1 an error with an end position, and 0
  // an error without one.
  if (state.error_tag == 2) return;
  std::optional<Position> end;
  if (state.error_tag & 1u) end = state.error_end;
  out.push_back(make_diagnostic(
      context, "QZ274", Severity::Error,
      error_codes::code_message(CodeRecord{"QZ274", "{}"},
                                {inline_script::display_error({inline_script::ErrorKind::BudgetExceeded, {}})}),
      state.error_start, end));
}

// Compares the normalized form of the name with the names gathered in the context, so those must
// have been normalized in the same way to be found. The search is linear.
bool variable_set_in_file(const ValidationContext& context, std::string_view text) {
  // One buffer per thread keeps its capacity between calls, and runs on different threads do not
  // share it.
  thread_local std::string scratch;
  scratch.clear();
  index::type_index::normalize_variable_name(text, scratch);
  return std::find(context.variables_set.begin(), context.variables_set.end(), scratch) !=
         context.variables_set.end();
}

}  // namespace ctx

Diagnostics validate_prepared(const parser::ParsedFile& file, std::string_view path, const ValidationInputs& inputs) {
  profiling::Span span(profiling::Level::Info, "qelvok_validation", "validate_prepared");
  const auto entered = span.enter();
  // No cancel flag is passed, so the caller always gets a list, which may be cut short by the
  // alias budget and then carries the notice about it.
  return ctx::run_validation(file, path, inputs, nullptr).diagnostics;
}

std::optional<Diagnostics> validate_prepared_cancellable(const parser::ParsedFile& file, std::string_view path,
                                                         const ValidationInputs& inputs,
                                                         const std::atomic<bool>& cancel) {
  RunResult result = ctx::run_validation(file, path, inputs, &cancel);
  // The flag is read again after the run because a cancelled walk leaves a partial list that looks
  // like a complete one. Findings are dropped even if the flag was set just after the last check.
  // Relaxed order is enough, as no other data is read on the strength of the flag.
  if (cancel.load(std::memory_order_relaxed)) return std::nullopt;
  // A member of a local is not moved implicitly on return, so without the explicit move the list
  // would be copied.
  return std::move(result.diagnostics);
}

std::optional<std::pair<Diagnostics, UsageMap>> validate_prepared_with_usages(const parser::ParsedFile& file,
                                                                             std::string_view path,
                                                                             const ValidationInputs& inputs,
                                                                             const std::atomic<bool>& cancel) {
  UsageMap usages;
  RunResult result = ctx::run_validation(file, path, inputs, &cancel, &usages);
  // A cancelled run discards the usages along with the findings, since a half-filled map could
  // make used definitions look unused.
  if (cancel.load(std::memory_order_relaxed)) return std::nullopt;
  return std::make_pair(std::move(result.diagnostics), std::move(usages));
}

}  // namespace qelvok::validation
