#pragma once
// Completion support that works on the rule model alone: the modifier scope index, and the
// snippets inserted after a key (a block pre-filled with its required children, the tab stop of a
// value, choice lists of enum values).
//
// Snippet syntax: "$0" is the final cursor, "${1}" a tab stop, "${1|a,b|}" a choice. Inside a
// choice ',', '|', '}' and '\' are escaped with '\'; in literal text '$', '}' and '\'.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/completion/items.hpp"
#include "index/type_index.hpp"
#include "rules/rule_set.hpp"
#include "support/text_map.hpp"

namespace qelvok::analysis::completion {

// Lower-cased modifier name → the scope names its category supports.
using ModifierScopes = support::TextMap<std::vector<std::string>>;

}  // namespace qelvok::analysis::completion

namespace qelvok::analysis::completion::builders {

// Every modifier name the rules can produce (patterns expanded over the type index's instances,
// and the "$" templates of the types' modifier blocks), lower-cased, with its scopes. Entries of
// the rules' modifier list win over template entries; a later definition wins over an earlier.
ModifierScopes index_modifier_scopes(const rules::RuleSet& rules, const index::type_index::TypeIndex& index);

// "key = {" with one line per required literal child (each with its tab stop), or with "$0" when
// there is none.
std::string block_snippet(std::string_view key, const rules::RuleList& rules, const rules::RuleSet& rule_set);

// The tab stop of a value: a yes/no or enum choice, an escaped literal, or a plain tab stop.
std::string value_placeholder(const rules::Field& field, std::uint32_t tab_stop, const rules::RuleSet& rule_set);

// The text after a key for one rule: a block snippet, or "key = <value>$0"; none for other rules.
std::optional<std::string> rule_snippet(std::string_view key, const rules::RuleEntry& rule,
                                        const rules::RuleSet& rule_set);

// A label or key as literal snippet text: '$', '}' and '\' escaped with '\'.
std::string escape_snippet_text(std::string_view text);

// What a snippet inserts in an editor that takes every insert text as plain text, with the
// escapes undone. Without " = " in its own text, the whole snippet with each placeholder's
// default text in place and tab stops and choices left out ("int[${1:min}..${2:max}]" gives
// "int[min..max]"). With one, the key so written and " = " ("alias[category:name] = "), then the
// value's literal text up to its first tab stop, placeholder or choice ("fixed = a$0" gives
// "fixed = a"); nothing of a value that opens a block or a quoted text or spans lines.
std::string plain_text(std::string_view snippet);

// Every snippet item (its text edit, else its insert text) turned into a plain-text item.
void make_plain_text(Items& items);

// The values, quoted where needed and escaped for a choice, joined with ','.
std::string choice_list(const std::vector<std::string>& values);

// The text itself when it is made of letters, digits, '-', '.', ':' and '_'; else in double quotes.
std::string quote_if_needed(std::string_view text);

// Whether the rule, or a rule nested in it, has an alias field of the category.
bool rule_uses_alias_category(const rules::RuleEntry& rule, std::string_view category);

}  // namespace qelvok::analysis::completion::builders
