/*
 * Tries one entry against its candidate rules in order and reports the outcome of the best one.
 * Each candidate writes into its own attempt list through validate_alias_usage, validate_leaf or
 * check_cardinality, so findings of a losing candidate do not reach the caller. Recorded type
 * usages are outside that list and stay whichever candidate wins. The scope stack is shared by the
 * candidates and is restored after each block that changed it.
 */
#include "validation/rule_core/child_validation.hpp"

#include <optional>
#include <string>
#include <variant>

#include "validation/common.hpp"
#include "validation/ctx.hpp"
#include "validation/diagnostic.hpp"
#include "validation/rule_core/alias_usage.hpp"
#include "validation/rule_core/children.hpp"
#include "validation/rule_core/leaf.hpp"
#include "validation/rule_core/references.hpp"
#include "validation/scope_checks.hpp"
#include "validation/usage.hpp"

namespace qelvok::validation::rule_core::children {
namespace {

namespace p = parser;

// Keeps the order of the rule and any duplicates: [a, b, a] gives "a or b or a". An empty list
// gives an empty string.
std::string join_or(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += " or ";
    out += names[i];
  }
  return out;
}

// The text of a value as the default-value check reads it.
std::string default_value_text(const ValidationContext& context, const p::Value& value) {
  // Booleans are spelled yes and no, and tokens and quoted values use their exact text; other
  // values go through the general conversion.
  if (const auto* b = std::get_if<p::Bool>(&value)) return b->value ? "yes" : "no";
  if (const auto* t = std::get_if<p::Token>(&value)) return ctx::text_of(context, t->text.exact);
  if (const auto* q = std::get_if<p::Quoted>(&value)) return ctx::text_of(context, q->text.exact);
  return common::value_to_string(value, *context.strings);
}

}  // namespace

// With an empty candidate list this adds nothing, so a caller has to report an unknown key itself.
void validate_child(ValidationContext& context, const matching::RuleMatches& candidates, const p::Entry& entry,
                    std::string_view key, game::ScopeStack* scope, Diagnostics& out) {
  Diagnostics attempt;
  std::optional<Diagnostics> best;
  std::optional<ValidationDiagnostic> pending;
  const Position key_end = ctx::key_end(entry, key, *context.strings);

  for (const rules::RuleEntry* candidate : candidates) {
    if (!context.keep_going()) return;
    attempt.clear();
    const rules::Field* left = matching::left_field(candidate->rule);
    // An ignored candidate skips all checks and leaves attempt empty, so below it counts as a fit.
    const bool ignored = left != nullptr && std::holds_alternative<rules::IgnoreField>(*left);
    if (!ignored) {
      if (const auto* type = left ? std::get_if<rules::TypeField>(left) : nullptr)
        references::record_usage(context, type->type, key);

      const rules::Options& options = candidate->options;
      // A wrong scope does not end the attempt. The value is still checked and its findings add
      // up, so a candidate with a wrong scope and two value findings counts three and loses to one
      // with two.
      if (scope != nullptr && !options.required_scopes.empty() && scope->registry != nullptr &&
          !ctx::scope_allowed(scope->current(), *scope->registry, options.required_scopes)) {
        const std::string current = game::scope_registry::scope_name(*scope->registry, scope->current());
        const std::string expected = join_or(options.required_scopes);
        attempt.push_back(ctx::make_diagnostic(
            context, "QZ247", Severity::Error,
            error_codes::code_message(
                CodeRecord{"QZ247", "Trigger/Effect/Modifier {} used in wrong scope. In {} but expect {}"},
                {key, current, expected}),
            entry.start, key_end));
      }

      const auto* alias = left ? std::get_if<rules::AliasField>(left) : nullptr;
      if (std::holds_alternative<rules::LeafRule>(candidate->rule)) {
        // The alias usage picks among its own branches, and what it returns counts here as this
        // candidate's findings. Leaf and node rules make the same call.
        if (alias != nullptr) {
          validate_alias_usage(context, alias->category, key, entry, scope, attempt);
        } else {
          validate_leaf(context, entry, *candidate, scope, attempt);
          if (options.default_bool)
            report_default_value(context, *options.default_bool, entry, default_value_text(context, entry.value),
                                 attempt);
        }
      } else if (const auto* node = std::get_if<rules::NodeRule>(&candidate->rule)) {
        if (alias != nullptr) {
          validate_alias_usage(context, alias->category, key, entry, scope, attempt);
        } else if (!std::holds_alternative<p::Block>(entry.value)) {
          attempt.push_back(ctx::make_diagnostic(
              context, "QZ267", Severity::Error,
              error_codes::code_message(CodeRecord{"QZ267", "Expected a {} value, got {}"},
                                        {key, common::value_to_string(entry.value, *context.strings)}),
              entry.start, key_end));
        } else if (scope != nullptr) {
          // The block is checked in the scope the key leads to; the snapshot brings the stack back
          // before the next candidate reads scope->current().
          game::ScopeSnapshot saved = game::scope_engine::snapshot(*scope);
          resolve::target_scope(*scope, key, options, context.game, false, context.type_index);
          check_cardinality(context, context.file->block(entry.value), node->rules, scope, entry.start.line,
                            entry.start.column, attempt);
          game::scope_engine::restore(*scope, std::move(saved));
        } else {
          check_cardinality(context, context.file->block(entry.value), node->rules, nullptr, entry.start.line,
                            entry.start.column, attempt);
        }
      }
      // A stop inside the candidate leaves attempt half done, so everything gathered for this
      // entry is dropped.
      if (!context.keep_going()) return;
    }

    if (!attempt.empty()) {
      // Only a strictly smaller count replaces the best: with 3, 2 and 2 findings the second
      // candidate is reported. The moved-from list is then replaced by a new one for the next
      // attempt.
      if (!best || best->size() > attempt.size()) best = std::move(attempt);
      attempt = Diagnostics();
      continue;
    }
    // A fit without a text ends the search even if a text from an earlier candidate is pending.
    // With a text, the search continues and the first text is held back.
    if (!candidate->options.error_if_only_match) return;
    if (!pending) {
      const auto severity = candidate->options.severity ? static_cast<Severity>(*candidate->options.severity)
                                                        : Severity::Error;
      pending = ctx::make_diagnostic(context, "QZ272", severity, *candidate->options.error_if_only_match, entry.start,
                                     key_end);
    }
  }
  if (pending) {
    out.push_back(std::move(*pending));
  } else if (best) {
    for (ValidationDiagnostic& diagnostic : *best) out.push_back(std::move(diagnostic));
  }
}

}  // namespace qelvok::validation::rule_core::children
