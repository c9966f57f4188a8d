/*
 * Moves a scope stack along keys, target texts and rule options, and answers whether a scope or
 * word fits. The chain resolver does the central work: it tries the forms of a text in a fixed
 * order and pushes the scope it reaches. The functions that set up an instance or enter a block
 * call it and compare the stack size before and after to learn whether it moved, falling back to
 * the any scope for some keys that did not. The two yes-or-no checks change nothing.
 */
#include "validation/scope_checks.hpp"

#include <array>

#include "validation/rule_core/rule_matching.hpp"
#include "support/text.hpp"

namespace qelvok::validation {
namespace {

using rule_core::matching::ascii_iequals;
using rule_core::matching::ascii_lower;
using rule_core::matching::has_ascii_upper;
using rule_core::matching::is_number_text;
using rule_core::matching::is_tag_text;


bool is_blank(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The first white-space-separated word after trimming blanks and braces; the whole text when
// no word remains.
std::string_view first_scope_word(std::string_view text) {
  // Blanks and braces are trimmed in any mix, so "{ country }" gives "country", while "{ }" leaves
  // nothing and comes back whole. Only the ends are trimmed: "a} b" gives "a}".
  std::string_view rest = text;
  while (!rest.empty() && (is_blank(rest.front()) || rest.front() == '{' || rest.front() == '}')) rest.remove_prefix(1);
  while (!rest.empty() && (is_blank(rest.back()) || rest.back() == '{' || rest.back() == '}')) rest.remove_suffix(1);
  if (rest.empty()) return text;
  std::size_t end = 0;
  while (end < rest.size() && !is_blank(rest[end])) ++end;
  return rest.substr(0, end);
}


}  // namespace

namespace ctx {

// The order of the tests decides which meaning wins: prefixed links, dynamic prefixes, dotted
// paths, keywords, then plain links. A plain word that is unknown or used from the wrong scope
// leaves the stack as it was.
game::ScopeResolution resolve_scope_chain(game::ScopeStack& stack, std::string_view text) {
  namespace sr = game::scope_resolution;
  if (support::ascii_istarts_with(text, "hidden:")) text.remove_prefix(7);
  if (text.empty()) return sr::NotFound{};
  // Declared outside the branch because the lowered view may point into it until the end of the
  // function.
  std::string lowered_storage;
  std::string_view lowered = text;
  if (has_ascii_upper(text)) {
    lowered_storage = ascii_lower(text);
    lowered = lowered_storage;
  }
  const game::ScopeRegistry* registry = stack.registry.get();
  if (lowered.find(':') != std::string_view::npos && registry != nullptr) {
    // The first link whose prefix fits wins, so a short prefix listed ahead of a longer one with
    // the same start takes its texts.
    for (const game::PrefixedScopeLink& link : registry->prefixed_links) {
      if (!lowered.starts_with(link.prefix)) continue;
      if (link.link.output_scope) {
        stack.stack.push_back(*link.link.output_scope);
        return sr::Scope{*link.link.output_scope};
      }
      // The target's scope is not declared, so the any scope is pushed; scope_allowed accepts it
      // for every list of names.
      stack.stack.push_back(game::kAnyScope);
      return sr::DynamicTarget{};
    }
  }
  // These forms need no registry. They are tested after the prefixed links, so a registry link
  // with the same prefix takes precedence and can give a definite scope.
  if (lowered.starts_with("event_target:") || lowered.starts_with("parameter:") || lowered.starts_with("scope:") ||
      lowered.starts_with("@")) {
    stack.stack.push_back(game::kAnyScope);
    return sr::DynamicTarget{};
  }
  if (text.find('.') != std::string_view::npos) return game::scope_engine::resolve_path(stack, text);
  if (auto keyword = game::scope_engine::apply_keyword(stack, lowered)) return *keyword;
  if (registry == nullptr) return sr::NotFound{};
  const auto link = registry->links.find(lowered);
  if (link == registry->links.end()) return sr::NotFound{};
  const game::ScopeId current = stack.current();
  // A link can be used from the any scope or when it declares no input scopes; otherwise the
  // current scope must be a subscope of at least one of them.
  bool usable = current == game::kAnyScope || link->second.input_scopes.empty();
  for (std::size_t i = 0; !usable && i < link->second.input_scopes.size(); ++i)
    usable = game::scope_registry::is_subscope_of(*registry, current, link->second.input_scopes[i]);
  if (!usable) return sr::WrongScope{std::string(text), link->second.input_scopes, current};
  if (link->second.output_scope) {
    stack.stack.push_back(*link->second.output_scope);
    return sr::Scope{*link->second.output_scope};
  }
  // The link is valid but pushes nothing, so callers that compare stack sizes cannot tell it from
  // a word that was not found.
  return sr::NoScopeChange{};
}

bool scope_allowed(game::ScopeId current, const game::ScopeRegistry& registry, std::span<const std::string> names) {
  if (names.empty()) return true;
  for (const std::string& name : names)
    if (ascii_iequals(name, "all") || ascii_iequals(name, "any")) return true;
  // With an unknown current scope or an empty registry there is nothing to test against, so the
  // answer is yes. After this point a name the registry does not know cannot match, and a list of
  // only such names is refused.
  if (current == game::kAnyScope || registry.scopes_by_id.empty()) return true;
  for (const std::string& name : names) {
    const auto id = game::scope_registry::scope_id(registry, name);
    if (id && game::scope_registry::is_subscope_of(registry, current, *id)) return true;
  }
  return false;
}

}  // namespace ctx

namespace resolve {

void apply_root_scope(game::ScopeStack& stack, std::string_view text) {
  // Only the first word is looked up as a scope name. If that fails, the whole text is followed as
  // a chain, which starts from the existing stack instead of clearing it.
  const std::string_view word = first_scope_word(text);
  if (stack.registry != nullptr) {
    if (const auto id = game::scope_registry::scope_id(*stack.registry, word)) {
      stack.root = *id;
      stack.stack.clear();
      stack.stack.push_back(*id);
      return;
    }
  }
  (void)ctx::resolve_scope_chain(stack, text);
}

// The sources rank as explicit scope, push_scope of the type's root rule, its replace_scopes, then
// the key. The first one present decides and the rest are not looked at.
void root_scope_for_type(game::ScopeStack& stack, std::string_view type_name,
                         const std::optional<std::string>& explicit_scope, std::optional<std::string_view> key,
                         const rules::RuleSet& rules, std::uint8_t game) {
  if (explicit_scope) {
    apply_root_scope(stack, *explicit_scope);
    return;
  }
  const auto root = rules.root_rule_first.find(type_name);
  if (root != rules.root_rule_first.end() && root->second < rules.root_rules.size() &&
      std::holds_alternative<rules::NodeRule>(rules.root_rules[root->second].entry.rule)) {
    const rules::Options& options = rules.root_rules[root->second].entry.options;
    if (options.push_scope) {
      apply_root_scope(stack, *options.push_scope);
      return;
    }
    if (options.replace_scopes) {
      // With game 255 nothing is replaced, yet the function still returns, so the key is not
      // consulted in that case either.
      if (game != 255) game::scope_engine::apply_replace_scopes(stack, *options.replace_scopes);
      return;
    }
    // Neither option: the key decides, as for a type without a root rule.
  }
  if (!key) return;
  const std::size_t before = stack.stack.size();
  (void)ctx::resolve_scope_chain(stack, *key);
  // A key that moved nothing but has a colon, or is a number or tag, still stands for some scope.
  // It gets the any scope, so "1234" does not leave its contents in the outer scope.
  if (stack.stack.size() == before && !key->empty() &&
      (key->find(':') != std::string_view::npos || is_number_text(*key) || is_tag_text(*key))) {
    stack.stack.push_back(game::kAnyScope);
  }
}

void target_scope(game::ScopeStack& stack, std::string_view key, const rules::Options& options, std::uint8_t game,
                  bool state_number, const index::type_index::TypeIndex* index) {
  // A colon in the key outranks push_scope, and this branch ends with a push whenever the chain
  // left the stack size unchanged.
  if (key.find(':') != std::string_view::npos) {
    const std::size_t before = stack.stack.size();
    (void)ctx::resolve_scope_chain(stack, key);
    if (stack.stack.size() == before) stack.stack.push_back(game::kAnyScope);
  } else if (!options.push_scope) {
    const std::size_t before = stack.stack.size();
    (void)ctx::resolve_scope_chain(stack, key);
    if (stack.stack.size() == before) {
      const bool number = is_number_text(key);
      if (number || is_tag_text(key) || (index != nullptr && index->is_any_instance_name(key))) {
        game::ScopeId pushed = game::kAnyScope;
        // Only a number used through an alias in game 0 gets the "state" scope: key "42" pushes
        // its id, or the any scope if the registry has no such name. The same key from a plain
        // node rule pushes the any scope.
        if (game == 0 && state_number && number && stack.registry != nullptr) {
          pushed = game::scope_registry::scope_id(*stack.registry, "state").value_or(game::kAnyScope);
        }
        stack.stack.push_back(pushed);
      }
    }
  } else {
    const std::string_view word = first_scope_word(*options.push_scope);
    std::optional<game::ScopeId> id;
    if (stack.registry != nullptr) id = game::scope_registry::scope_id(*stack.registry, word);
    if (id) {
      // Unlike apply_root_scope, this adds to the stack and keeps the root and the outer scopes.
      stack.stack.push_back(*id);
    } else {
      (void)ctx::resolve_scope_chain(stack, *options.push_scope);
    }
  }
  // Comes last so that the replacements apply to the stack as the key or push_scope left it.
  if (options.replace_scopes && game != 255) game::scope_engine::apply_replace_scopes(stack, *options.replace_scopes);
}

}  // namespace resolve

namespace common {

// Compares the text as a whole, ignoring ASCII case, with the keywords, the scope names and the
// link names. It does not split at dots or colons.
bool is_scope_word(const game::ScopeRegistry& registry, std::string_view text) {
  static constexpr std::array<std::string_view, 9> kWords = {
      "this", "root", "prev", "from", "prevprev", "fromfrom", "prevprevprev", "fromfromfrom", "fromfromfromfrom"};
  for (std::string_view word : kWords)
    if (ascii_iequals(word, text)) return true;
  const std::string lowered = ascii_lower(text);
  if (game::scope_registry::scope_id(registry, lowered)) return true;
  return registry.links.contains(lowered);
}

}  // namespace common
}  // namespace qelvok::validation
