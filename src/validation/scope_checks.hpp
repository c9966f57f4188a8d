#pragma once
// Validation's use of the scope engine: the scope a type instance starts in, the scope a block
// or alias usage moves into, where a target text leads, whether the current scope satisfies a
// rule's required scopes, and whether a value is a word of the scope language. Nothing here
// reports; the checks turn the answers into findings.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "game/scope_engine/engine.hpp"
#include "game/scope_registry.hpp"
#include "index/type_index.hpp"
#include "rules/model.hpp"
#include "rules/rule_set.hpp"

namespace qelvok::validation {

namespace ctx {
// Where a target text leads; the scopes reached are pushed on the stack.
game::ScopeResolution resolve_scope_chain(game::ScopeStack& stack, std::string_view text);

// Whether the current scope satisfies the list of scope names.
bool scope_allowed(game::ScopeId current, const game::ScopeRegistry& registry, std::span<const std::string> names);
}  // namespace ctx

namespace resolve {
// Makes the first word of the text the root and only scope when it names a scope; otherwise
// follows the text as a chain.
void apply_root_scope(game::ScopeStack& stack, std::string_view text);

// Sets up the stack before an instance's contents are validated.
void root_scope_for_type(game::ScopeStack& stack, std::string_view type_name,
                         const std::optional<std::string>& explicit_scope, std::optional<std::string_view> key,
                         const rules::RuleSet& rules, std::uint8_t game);

// Applies a block's key and its rule's scope options when validation enters it.
void target_scope(game::ScopeStack& stack, std::string_view key, const rules::Options& options, std::uint8_t game,
                  bool state_number, const index::type_index::TypeIndex* index);
}  // namespace resolve

namespace common {
bool is_scope_word(const game::ScopeRegistry& registry, std::string_view text);
}  // namespace common

}  // namespace qelvok::validation
