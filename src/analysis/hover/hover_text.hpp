#pragma once
// The Markdown of hovers: the description of a script position (category, the symbol in debug
// mode, the rule's description, required scopes, scope lines), the values a variable is set to,
// the localised texts that belong to the symbol, and the short description of a type, enum or
// single alias referenced in a rules file. Pure: the caller looks things up under its locks and
// hands in what they gave.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/hover/hover_context.hpp"
#include "index/type_index.hpp"
#include "localization/language.hpp"
#include "rules/rule_set.hpp"

namespace qelvok::analysis::hover {

// The Markdown of a script-file position; empty when there is nothing to say. A type reference
// always names its entity: the category line of a key that spells it does, else its symbol line
// (which `debug` shows for every symbol).
std::string hover_markdown(const CursorNode& node, const HoverSymbol& symbol, const std::optional<std::string>& category,
                           const std::optional<std::string>& description, const std::vector<std::string>& required_scopes,
                           const HoverScopes& scopes, bool debug, const rules::RuleSet* rules);

// The line that names the node in debug mode when no rules describe the position:
// "**Field**: `k = v`" or "**Value**: `v`".
std::string debug_node_text(const CursorNode& node);

// "\n\nSet to: `a`, `b`" with ", +more" when more values exist; empty without values.
std::string variable_values_text(const std::vector<std::string>& values, bool more);

// "**Scripted variable** — `@name = value`" for a scripted variable and its defined value, or
// "**Scripted variable** — `@name`" when no definition is known.
std::string scripted_variable_text(std::string_view name, const std::optional<std::string>& value);

// The Markdown of a rules-file reference, ending with the rules file of its first definition
// site when it has one; none without a rule set.
std::optional<std::string> rules_file_hover_text(const rules::RuleSet* rules, const RulesFileSymbol& symbol);

// The lines of one localisation key ("\n- English: text", one per language), or none when the key
// has no text of a file still present.
using KeyLines = std::function<std::optional<std::string>(std::string_view key)>;

// The instance a hover names by its key: type name and instance name.
struct TypeReferenceName {
  std::string type_name;
  std::string name;
};

// Appends the Localisation section (the texts of the referenced instance through its type's
// primary and required localisation patterns, else of the node's own text) and the Description
// section (the texts of "<key>_desc" for the key of a block).
void append_localisation_sections(std::string& text, const CursorNode& node,
                                  const std::optional<TypeReferenceName>& reference, const rules::RuleSet* rules,
                                  const index::type_index::TypeIndex* index, const KeyLines& lines);

// The definition whose key holds the cursor: the first instance the file contributed that starts
// on `line` (1-based) at a column c with c <= cursor_column <= c + key_length.
std::optional<TypeReferenceName> definition_at(const index::type_index::TypeIndex& index, std::string_view file,
                                               std::uint32_t line, std::uint32_t cursor_column,
                                               std::uint32_t key_length);

// One line per language for the entries of one key, in list order, each language once:
// "\n- {language}: {text}" with every ASCII punctuation character of the text escaped.
struct KeyText {
  localization::Language language;
  std::string_view text;
};
void append_entry_lines(std::string& out, const std::vector<KeyText>& entries);

// The name hover prints for a language ("English", "Brazilian Portuguese", ...).
std::string_view language_display_name(localization::Language language) noexcept;

}  // namespace qelvok::analysis::hover
