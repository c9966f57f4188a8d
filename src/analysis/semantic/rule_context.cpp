/*
 * Flattens matched rules into the rules one level below them, and finds the rules of a clause by
 * asking the position lookup about one of its children. The two flattening helpers only read the
 * rule lists passed in, while the position helpers need the parsed file, the inputs and a resolved
 * path.
 */
#include "analysis/semantic/rule_context.hpp"

#include "validation/rules_at_pos.hpp"

namespace qelvok::analysis::semantic {

// The pointers lead into the referenced node rules, so those must outlive the result and stay
// unmodified; null references are not allowed.
std::vector<const rules::RuleEntry*> child_rules(std::span<const rules::RuleEntry* const> references) {
  std::vector<const rules::RuleEntry*> out;
  for (const auto* reference : references) {
    const auto* node = std::get_if<rules::NodeRule>(&reference->rule);
    if (node == nullptr) continue;
    for (const auto& entry : node->rules) {
      if (const auto* subtype = std::get_if<rules::SubtypeRule>(&entry.rule)) {
        // A subtype nested directly inside this one is pushed as it stands, not opened.
        for (const auto& inner : subtype->rules) out.push_back(&inner);
      } else {
        out.push_back(&entry);
      }
    }
  }
  return out;
}

// Copying lets the result outlive the input list.
std::vector<rules::RuleEntry> value_clause_rules(std::span<const rules::RuleEntry> rules) {
  std::vector<rules::RuleEntry> out;
  for (const auto& entry : rules) {
    if (const auto* clause = std::get_if<rules::ValueClauseRule>(&entry.rule)) {
      out.insert(out.end(), clause->rules.begin(), clause->rules.end());
    }
  }
  return out;
}

std::optional<rules::RuleList> rules_at_first_child(const parser::ParsedFile& file,
                                                    const validation::ValidationInputs& inputs,
                                                    validation::resolve::ResolvedFile& resolved,
                                                    std::span<const parser::ChildRef> children) {
  std::optional<parser::Position> at;
  for (const auto& child : children) {
    if (child.kind == parser::ChildKind::Entry) {
      at = file.entry(child).start;
      break;
    }
  }
  // Reached only without an entry: in `{ 5 a = b }` the lookup asks at `a`, though `5` comes
  // first.
  if (!at) {
    for (const auto& child : children) {
      if (child.kind == parser::ChildKind::BareValue) {
        at = file.bare_value(child).start;
        break;
      }
    }
  }
  if (!at) return std::nullopt;
  auto found = validation::position::rules_at_pos_resolved(resolved, file, inputs, at->line, at->column, false);
  if (!found) return std::nullopt;
  return std::move(found->clause_rules);
}

std::optional<rules::RuleList> resolve_rules_at_first_child(const parser::ParsedFile& file,
                                                            const validation::ValidationInputs& inputs,
                                                            std::string_view path,
                                                            std::span<const parser::ChildRef> children) {
  // Resolves anew on each call; a caller with several clauses can resolve once and use
  // `rules_at_first_child`.
  auto resolved = validation::resolve::resolve_file(path, inputs);
  return rules_at_first_child(file, inputs, resolved, children);
}

}  // namespace qelvok::analysis::semantic
