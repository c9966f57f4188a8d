/*
 * Turns what navigation finds at a position into the hover's own value types. For a script, the
 * reference target is mapped to a symbol and the node, scopes and rule texts are moved into a
 * `HoverContext`; for a line of a rules file, the reference found becomes a `RulesFileSymbol`.
 * When navigation finds nothing, the empty result is passed on.
 */
#include "analysis/hover/cursor_context.hpp"

#include <string>
#include <utility>

#include "analysis/navigation/rules_references.hpp"
#include "analysis/navigation/scope_context.hpp"

namespace qelvok::analysis::hover {

using navigation::ReferenceTarget;
namespace {

// The meaning of `first` and `second` depends on the kind: an enum value carries the enum and then
// the value, a variable its name and then its namespace. An absent part becomes an empty text.
HoverSymbol symbol_of(const ReferenceTarget& target) {
  const std::string first = target.first.value_or(std::string());
  const std::string second = target.second.value_or(std::string());
  switch (target.kind) {
    case ReferenceTarget::Kind::TypeReference:
      return symbol::TypeReference{first, second};
    case ReferenceTarget::Kind::LocalisationKey:
      return symbol::LocalisationKey{first};
    case ReferenceTarget::Kind::EnumValue:
      return symbol::EnumValue{first, second};
    case ReferenceTarget::Kind::FilePath:
      return symbol::FilePath{first};
    case ReferenceTarget::Kind::Scope:
      return symbol::Scope{first};
    case ReferenceTarget::Kind::Variable:
      return symbol::Variable{first, second};
    // There is no default case, so a kind without a case of its own also ends up as `Plain`.
    case ReferenceTarget::Kind::Nothing:
      break;
  }
  return symbol::Plain{};
}

}  // namespace

std::optional<HoverContext> cursor_context(const parser::ParsedFile& tree, std::string_view path,
                                           const validation::ValidationInputs& inputs, std::uint32_t line,
                                           std::uint32_t column, bool resolved_scope) {
  if (line == 0) return std::nullopt;
  auto found = navigation::cursor_context(tree, path, inputs, line - 1, column, resolved_scope);
  if (!found) return std::nullopt;
  HoverContext context;
  context.symbol = symbol_of(found->target);
  context.required_scopes = std::move(found->required_scopes);
  // A key is what tells a field from a bare value; for the latter `key` stays empty.
  if (found->node.key) {
    context.cursor_node = CursorNode{CursorNode::Kind::Field, std::move(*found->node.key), std::move(found->node.value)};
  } else {
    context.cursor_node = CursorNode{CursorNode::Kind::Value, {}, std::move(found->node.value)};
  }
  context.category = std::move(found->alias_category);
  context.description = std::move(found->description);
  context.scopes.current = std::move(found->current_scope);
  context.scopes.root = std::move(found->root_scope);
  context.scopes.prev = std::move(found->prev_scope);
  context.scopes.resolved = std::move(found->resolved_scope);
  context.scopes.from = std::move(found->from_scopes);
  return context;
}

std::optional<RulesFileSymbol> rules_file_symbol(std::string_view line, std::uint32_t column) {
  auto found = navigation::rules_reference_in_line(line, column);
  if (!found) return std::nullopt;
  // The kind is converted by its number, so navigation's enumerators must keep the values of
  // `RulesFileSymbol::Kind`: type 0, enum 1, single alias 2.
  return RulesFileSymbol{static_cast<RulesFileSymbol::Kind>(found->kind), std::move(found->name)};
}

}  // namespace qelvok::analysis::hover
