#pragma once
// What the rules say about the token at a position of a script document: what it refers to,
// the matched rule's description and required scopes, the alias category of its key and the
// scopes in effect there. Hover, go to definition, find references and the cursor symbol read it.
//
// The caller holds the locks that guard the inputs (workspace info and inline-script registry,
// read) for the whole call and passes the rule set, scope registry and tree as shared snapshots.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/navigation/reference_target.hpp"

namespace qelvok::parser {
struct ParsedFile;
}
namespace qelvok::validation {
struct ValidationInputs;
}
namespace qelvok::game {
struct ScopeStack;
}

namespace qelvok::analysis::navigation {

// The innermost entry (key present) or bare value (no key) at a position.
struct NodeText {
  std::optional<std::string> key;  // absent for a bare value
  std::string value;
  friend bool operator==(const NodeText&, const NodeText&) = default;
};

struct CursorContext {
  ReferenceTarget target;                 // Nothing when the token refers to nothing
  bool described = false;                 // a rule matches the key or bare value at the position
  std::vector<std::string> required_scopes;
  std::vector<std::string> from_scopes;   // display names of the from-chain, unnamed ones left out
  NodeText node;
  std::optional<std::string> alias_category;
  std::optional<std::string> description;
  std::optional<std::string> current_scope;
  std::optional<std::string> root_scope;
  std::optional<std::string> prev_scope;
  std::optional<std::string> resolved_scope;  // only with resolved scope display
};

// The context at (line 0-based, column in characters, capped at 65535) of a parsed script
// file whose workspace-relative path is `path`. None when the rules know nothing there (outside
// every entity, or no key text at the position). `resolved_scope_display` asks for the scope
// the key itself leads to.
std::optional<CursorContext> cursor_context(const parser::ParsedFile& tree, std::string_view path,
                                            const validation::ValidationInputs& inputs, std::uint32_t line,
                                            std::uint32_t column, bool resolved_scope_display);

// Applies a key as one scope step to the stack (a "hidden:" prefix dropped; prefix links,
// event targets, parameters and '@' values lead to "any"; dotted paths, keywords and links by
// name as the scope engine walks them; a link whose inputs do not accept the current scope
// leaves the stack as it is).
void apply_key_as_scope_step(game::ScopeStack& stack, std::string_view key);

}  // namespace qelvok::analysis::navigation
