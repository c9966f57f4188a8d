#pragma once
// Which rules apply at one position of a script file: the keys that may be written there, the
// rules of the key or bare value under the cursor, and the scopes in effect. Completion, hover,
// inlay hints, navigation and rename ask this; nothing here reports.
//
// The walk follows validation's road (file type, entity, merged subtype rules, candidate rules
// of each key, aliases, value clauses, math-expression blocks) down to the innermost block
// holding the position, moving a scope stack as it goes.
//
// Positions are 1-based lines and 0-based columns in characters, as the parser records them. A
// range holds a position when the position lies between its start and its end, both included.
// The range of an entry with a block value ends at its closing brace. A block whose statements
// all end on lines above the position is not entered (a blank line below its last statement gets
// the enclosing clause); a block without statements is always entered.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/scope_engine/engine.hpp"
#include "index/type_index.hpp"
#include "parser/tree.hpp"
#include "rules/model.hpp"
#include "rules/rule_set.hpp"
#include "validation/entry.hpp"
#include "validation/file_type.hpp"

namespace qelvok::validation {

// The entry or bare value under a position.
struct KeyContext {
  std::string key;    // without one pair of enclosing double quotes; empty for a bare value
  std::string value;  // the scalar value as text; empty when the value is a block
  std::uint32_t line = 0;
  std::uint16_t column = 0;
  bool on_value = false;  // the position lies after the end of the key (always for a bare value)
  friend bool operator==(const KeyContext&, const KeyContext&) = default;
};

// The rules at a position. Owns everything it holds (rule lists are shared, never borrowed), so
// it outlives the locks under which it was computed.
struct RulesAtPos {
  rules::RuleList clause_rules;               // the innermost clause's rules, subtype rules flattened
  std::vector<rules::RuleEntry> field_rules;  // the rules of the key or bare value at the position
  std::optional<KeyContext> key_context;
  std::optional<game::ScopeStack> scope;      // absent when the rules declare no scopes
};

// The rules at (line, column) of a file. `reuse_merged_rules` asks for the rules of every subtype
// of the entity (what completion offers) instead of those of the subtypes it matches, and lets a
// resolved file keep the merged lists for its later calls. None outside
// every entity with rules, on a top-level key, on a top-level scalar or bare value, in a
// top-level comment and between top-level statements.
std::optional<RulesAtPos> rules_at_pos(const parser::ParsedFile& file, std::string_view path,
                                       const ValidationInputs& inputs, std::uint32_t line, std::uint32_t column,
                                       bool reuse_merged_rules);

namespace position {

// The same on a file resolved once for several queries. With `reuse_merged_rules` on, the merged
// rule lists built here are kept in the resolved file's cache and reused by its later calls;
// with it off nothing is kept. One call at a time may use a given resolved file.
std::optional<RulesAtPos> rules_at_pos_resolved(resolve::ResolvedFile& resolved, const parser::ParsedFile& file,
                                                const ValidationInputs& inputs, std::uint32_t line,
                                                std::uint32_t column, bool reuse_merged_rules);

// The per-call state of a walk over a file that describes instead of validating: a context built
// as a validation run builds it (budgets, the inputs' views and switches, no usage collection,
// no cancel flag). Nothing is ever reported through it.
struct WalkState {
  AliasBudget budget;
  InlineScriptState inline_state;
  std::vector<std::string> inline_stack;
  ValidationContext context;

  WalkState(const parser::ParsedFile& file, std::string_view path, const ValidationInputs& inputs);
  WalkState(const WalkState&) = delete;
  WalkState& operator=(const WalkState&) = delete;
};

// Whether `position` lies in [start, end], both ends included.
bool range_holds(parser::Position start, parser::Position end, parser::Position position) noexcept;

// The end of an entry's range: the end of its value (for a block, just after the closing brace).
parser::Position entry_range_end(const parser::Entry& entry) noexcept;

// The key text of an entry inside a clause: its exact text with one pair of enclosing double
// quotes removed; the empty text when the key does not resolve.
std::string clause_key_text(const ValidationContext& context, const parser::Entry& entry);

// Whether the rule is a leaf rule whose value is a math expression (its block holds one).
bool is_math_expr_leaf(const rules::Rule& rule);

// Several contributors' rule lists as one, in order. A single non-empty list is kept as it is,
// so its identity (and the key index the rule set caches for it) survives.
rules::RuleList join_rule_lists(std::vector<rules::RuleList> parts);

}  // namespace position

namespace rule_core::matching {

// The candidate rules of the key in a plain rule list (through its key index from 9 rules on),
// with every alias candidate replaced by the alias rules the key selects.
std::vector<const rules::RuleEntry*> effective_rules_for_key_in(const rules::RuleSet& rules,
                                                                const index::type_index::TypeIndex* index,
                                                                const rules::RuleList& list, std::string_view key);

// The category of the first candidate of the key in a plain rule list whose left field is an
// alias field.
std::optional<std::string> alias_category_for_key_in(const rules::RuleSet& rules,
                                                     const index::type_index::TypeIndex* index,
                                                     const rules::RuleList& list, std::string_view key);

}  // namespace rule_core::matching
}  // namespace qelvok::validation
