/*
 * Works out what the token at a cursor position refers to, its alias category and the scopes in
 * effect. cursor_context asks the validation layer for the rules matched there, then lets several
 * sources name the target in a fixed order: the value, the key, the definition's own name, and
 * last a link whose data source holds the key as an instance. The scope names come from the stack
 * returned by the same query. apply_key_as_scope_step changes the stack it is given, so
 * cursor_context hands it a copy.
 */
#include "analysis/navigation/scope_context.hpp"

#include <algorithm>
#include <variant>

#include "analysis/navigation/definition_name.hpp"
#include "game/scope_engine/engine.hpp"
#include "game/scope_registry.hpp"
#include "info/position.hpp"
#include "parser/tree.hpp"
#include "rules/model.hpp"
#include "rules/rule_set.hpp"
#include "support/text.hpp"
#include "validation/entry.hpp"
#include "validation/rules_at_pos.hpp"

namespace qelvok::analysis::navigation {

namespace {

using Kind = ReferenceTarget::Kind;

// The key field of a leaf rule (key = value) or of a node rule (key = { ... }).
const rules::Field* key_field(const rules::Rule& rule) {
  if (const auto* leaf = std::get_if<rules::LeafRule>(&rule)) return &leaf->left;
  if (const auto* node = std::get_if<rules::NodeRule>(&rule)) return &node->left;
  return nullptr;
}

bool names_instance_or_enum(const rules::Field& field) {
  if (std::holds_alternative<rules::TypeField>(field)) return true;
  const auto* value = std::get_if<rules::ValueField>(&field);
  return value && std::holds_alternative<rules::vt::Enum>(value->value);
}

// Whether the key has the field's form: a type with affixes names an instance only in a key that
// carries both around a name, as matching reads it (the left side of an alias definition, read from
// its directive text, fits no key: the alias's name template decides there).
bool key_fits(const rules::Field& field, std::string_view key) {
  const auto* type = std::get_if<rules::TypeField>(&field);
  const auto* complex = type != nullptr ? std::get_if<rules::type_ref::Complex>(&type->type) : nullptr;
  if (complex == nullptr) return true;
  // The strict length test is needed because prefix and suffix can overlap: with `a_` and `_b`,
  // the key `a_b` passes both affix tests, but 3 > 4 fails. `a__b` fails as well, since 4 > 4
  // leaves no name between them.
  return key.size() > complex->prefix.size() + complex->suffix.size() &&
         support::ascii_istarts_with(key, complex->prefix) && support::ascii_iends_with(key, complex->suffix);
}

// A link without prefix whose data source '<type>' has an instance named exactly `key`.
std::optional<ReferenceTarget> link_instance(const rules::RuleSet& rules,
                                             const index::type_index::TypeIndex* index, std::string_view key) {
  if (!index) return std::nullopt;
  for (const auto& link : rules.links) {
    if (link.prefix) continue;
    for (const auto& source : link.data_source) {
      // The length goes first because front() and back() must not be called on an empty string; it
      // also keeps size() - 2 below from wrapping.
      if (source.size() < 2 || source.front() != '<' || source.back() != '>') continue;
      const std::string_view type_name = std::string_view(source).substr(1, source.size() - 2);
      const auto found = index->instances.find(type_name);
      if (found == index->instances.end()) continue;
      for (const auto& instance : found->second) {
        if (instance.name == key) {
          ReferenceTarget target;
          target.kind = Kind::TypeReference;
          target.first = std::string(type_name);
          target.second = std::string(key);
          return target;
        }
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> display_name(const game::ScopeRegistry& registry, game::ScopeId id) {
  return game::scope_registry::known_scope_name(registry, id);
}

}  // namespace

// Tries the forms of a key in order and stops at the first that applies: registered prefix, fixed
// prefix or '@', dotted path, keyword, plain link. The order decides keys that fit several forms:
// `@a.b` leads to "any" and is not walked as a path. Comparisons use the lowered copy, while
// resolve_path gets the key's own case.
void apply_key_as_scope_step(game::ScopeStack& stack, std::string_view key) {
  std::string_view t = key;
  if (t.size() >= 7 && support::ascii_istarts_with(t, "hidden:")) t.remove_prefix(7);
  const std::string l = support::ascii_lower(t);
  const game::ScopeRegistry* registry = stack.registry.get();
  if (l.find(':') != std::string::npos && registry) {
    for (const auto& prefixed : registry->prefixed_links) {
      if (!prefixed.prefix.empty() && std::string_view(l).starts_with(prefixed.prefix)) {
        stack.stack.push_back(prefixed.link.output_scope.value_or(game::kAnyScope));
        return;
      }
    }
  }
  // Tested after the registered prefixes, so a registry that defines one of these itself decides
  // its output scope.
  if (l.starts_with("event_target:") || l.starts_with("parameter:") || l.starts_with("scope:") ||
      l.starts_with('@')) {
    stack.stack.push_back(game::kAnyScope);
    return;
  }
  if (t.find('.') != std::string_view::npos) {
    game::scope_engine::resolve_path(stack, t);
    return;
  }
  if (game::scope_engine::apply_keyword(stack, l)) return;
  if (!registry) return;
  const auto link = registry->links.find(l);
  if (link == registry->links.end()) return;
  const game::ScopeId current = stack.current();
  // A current scope of "any" or a link without listed inputs is accepted outright; otherwise one
  // accepting input is enough.
  bool accepted = current == game::kAnyScope || link->second.input_scopes.empty();
  for (const game::ScopeId input : link->second.input_scopes) {
    if (accepted) break;
    accepted = game::scope_registry::is_subscope_of(*registry, current, input);
  }
  if (accepted && link->second.output_scope) stack.stack.push_back(*link->second.output_scope);
}

std::optional<CursorContext> cursor_context(const parser::ParsedFile& tree, std::string_view path,
                                            const validation::ValidationInputs& inputs, std::uint32_t line,
                                            std::uint32_t column, bool resolved_scope_display) {
  if (!inputs.rules) return std::nullopt;
  const rules::RuleSet& rules = *inputs.rules;
  // The limit keeps the narrowing to 16 bits further down exact: column 65536 would otherwise
  // become 0, the start of the line.
  const std::uint32_t capped = std::min<std::uint32_t>(column, 65535);
  auto at = validation::rules_at_pos(tree, path, inputs, line + 1, capped, false);
  if (!at || !at->key_context) {
    // The name of a definition the rules have nothing to say about still names its instance.
    auto defined = definition_name_at(tree, path, rules, inputs.strings, line + 1, capped);
    if (!defined) return std::nullopt;
    CursorContext out;
    out.target = std::move(*defined);
    // Only the target and the node text are filled on this path; scopes, description and alias
    // category keep their defaults.
    if (auto node = info::position::innermost_node_at(tree.children, tree, line + 1,
                                                      static_cast<std::uint16_t>(capped), inputs.strings)) {
      out.node = NodeText{std::move(node->key), std::move(node->value)};
    }
    return out;
  }
  const validation::KeyContext& key = *at->key_context;

  CursorContext out;
  out.described = !at->field_rules.empty();
  if (!key.key.empty()) {
    out.node = NodeText{key.key, key.value};
  } else {
    out.node = NodeText{std::nullopt, key.value};
  }

  // Each field is taken from the first rule that offers it, so description, required scopes and
  // target may come from different rules. The target is sought in the value here.
  for (const auto& entry : at->field_rules) {
    if (!out.description && entry.options.description) out.description = *entry.options.description;
    if (out.required_scopes.empty() && !entry.options.required_scopes.empty()) {
      out.required_scopes = entry.options.required_scopes.vector();
    }
    if (out.target.kind == Kind::Nothing) out.target = reference_target(entry.rule, key.value, rules);
  }

  // The key is consulted only when the value named nothing. A rule whose key field does not fit is
  // passed over, so a later one can still supply the target.
  if (out.target.kind == Kind::Nothing && !key.key.empty()) {
    for (const auto& entry : at->field_rules) {
      const rules::Field* field = key_field(entry.rule);
      if (!field || !names_instance_or_enum(*field) || !key_fits(*field, key.key)) continue;
      auto target = field_reference_target(*field, key.key);
      if (target.kind != Kind::Nothing) {
        out.target = std::move(target);
        break;
      }
    }
  }

  // The cursor on a definition's own name: its key, or the value of the type's name field.
  if (out.target.kind == Kind::Nothing) {
    if (auto defined = definition_name_at(tree, path, rules, inputs.strings, line + 1, capped)) {
      out.target = std::move(*defined);
    }
  }

  bool linked = false;
  // With the cursor off the value, a link instance replaces any target found above except a type
  // reference. `linked` then also keeps the alias category below from being set.
  if (!key.on_value && !key.key.empty() && out.target.kind != Kind::TypeReference) {
    if (auto target = link_instance(rules, inputs.type_index.get(), key.key)) {
      out.target = std::move(*target);
      linked = true;
    }
  }
  if (!linked && !key.key.empty()) {
    out.alias_category = validation::rule_core::matching::alias_category_for_key_in(
        rules, inputs.type_index.get(), at->clause_rules, key.key);
  }

  if (at->scope && at->scope->registry) {
    const game::ScopeStack& stack = *at->scope;
    const game::ScopeRegistry& registry = *stack.registry;
    out.current_scope = display_name(registry, stack.current());
    out.root_scope = display_name(registry, stack.root);
    // The previous scope is the second entry from the end: index 0 in a stack of two. The size
    // test keeps the unsigned subtraction from wrapping.
    if (stack.stack.size() >= 2) out.prev_scope = display_name(registry, stack.stack[stack.stack.size() - 2]);
    for (const game::ScopeId from : stack.from_chain) {
      // Unnamed scopes are dropped, so an index here need not equal the depth in the chain: if the
      // second of three is unnamed, the third lands at index 1.
      if (auto name = display_name(registry, from)) out.from_scopes.push_back(std::move(*name));
    }
    if (resolved_scope_display && !key.key.empty()) {
      // The step would alter the stack in place, so it runs on a copy. A key that is no scope step
      // leaves the resolved scope equal to the current one.
      game::ScopeStack copy = stack;
      apply_key_as_scope_step(copy, key.key);
      out.resolved_scope = display_name(registry, copy.current());
    }
  }
  return out;
}

}  // namespace qelvok::analysis::navigation
