/*
 * Renders hover information as Markdown. `hover_markdown` builds the main text from the node, its
 * symbol, the rule's texts and the scopes, while separate functions give the texts for variables
 * and rules files. The localisation sections are appended to a text the caller already holds, and
 * their entries come from the `lines` callback, which is asked for one key at a time.
 * `definition_at` yields the same kind of type and name pair that those sections accept as their
 * reference. Nothing is kept between calls.
 */
#include "analysis/hover/hover_text.hpp"

#include <algorithm>
#include <array>

#include "support/text.hpp"
#include "support/ui_texts.hpp"
#include "support/unicode.hpp"

namespace qelvok::analysis::hover {
namespace {

using support::i18n::UiTextKey;

// Separators go only between parts, so an empty list gives an empty text, which
// `rules_file_hover_text` uses to leave out the path line.
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

std::string bold_line(std::string_view label, std::string_view value) {
  return "**" + std::string(label) + "**: " + std::string(value);
}

// The type name with its subtype shown by the subtype's display name, when the rules give one.
std::string type_display(std::string_view type_name, const rules::RuleSet* rules) {
  // The split is at the first dot. With a subtype `big` displayed as `Large`, "ship.big" becomes
  // "ship.Large"; an unknown type or subtype, or one without a display name, leaves the name as
  // written.
  const auto dot = type_name.find('.');
  if (dot == std::string_view::npos || rules == nullptr) return std::string(type_name);
  const std::string_view type_part = type_name.substr(0, dot);
  const std::string_view subtype_part = type_name.substr(dot + 1);
  const auto found = rules->type_indices.find(type_part);
  if (found == rules->type_indices.end() || found->second >= rules->types.size()) return std::string(type_name);
  for (const auto& subtype : rules->types[found->second].subtypes) {
    if (subtype.name == subtype_part && subtype.display_name) {
      return std::string(type_part) + "." + *subtype.display_name;
    }
  }
  return std::string(type_name);
}

// The visitor carries the node because `Plain` holds no text of its own. It has one overload per
// alternative of `HoverSymbol`, so a new alternative does not compile until it gets one here.
std::string symbol_line(const CursorNode& node, const HoverSymbol& symbol, const rules::RuleSet* rules) {
  struct Visitor {
    const CursorNode& node;
    const rules::RuleSet* rules;
    std::string operator()(const symbol::TypeReference& s) const {
      return "**Type reference** — `" + s.name + "` (`" + type_display(s.type_name, rules) + "`)";
    }
    std::string operator()(const symbol::LocalisationKey& s) const { return "**Localisation key** — `" + s.key + "`"; }
    std::string operator()(const symbol::EnumValue& s) const {
      return "**Enum value** — `" + s.value + "` (member of `" + s.enum_name + "`)";
    }
    std::string operator()(const symbol::FilePath& s) const { return "**File path** — `" + s.path + "`"; }
    std::string operator()(const symbol::Scope& s) const { return "**Scope** — `" + s.text + "`"; }
    std::string operator()(const symbol::Variable& s) const {
      return "**Variable** — `" + s.name + "` (namespace `" + s.name_space + "`)";
    }
    std::string operator()(const symbol::Plain&) const {
      // A block renders as the empty text, so a field holding one ends in "= " with nothing after
      // it.
      if (node.kind == CursorNode::Kind::Field) return "**Field** — `" + node.key + " = " + node.text + "`";
      return "**Value** — `" + node.text + "`";
    }
  };
  return std::visit(Visitor{node, rules}, symbol);
}

std::string category_label(const std::string& category) {
  if (category == "trigger") return "Trigger";
  if (category == "modifier") return "Modifier";
  if (category == "effect") return "Effect";
  return category;
}

// A text made a key: trimmed, one pair of enclosing quotes removed and trimmed again, lower-cased.
std::string clean_key(std::string_view text) {
  text = support::trim_white_space(text);
  // The size check keeps a lone quote from counting as both the opening and the closing one, which
  // would make `size() - 2` wrap around.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    text = support::trim_white_space(text.substr(1, text.size() - 2));
  }
  return support::unicode::to_lower(text);
}

// The four ASCII ranges around the digits and letters. Bytes from 0x80 up match none of them,
// which matters to `append_entry_lines`.
bool is_ascii_punctuation(unsigned char c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

}  // namespace

// Collects up to three sections: the header lines, the required scopes and the scopes in effect.
// Absent ones are skipped, so with nothing to show the result is empty.
std::string hover_markdown(const CursorNode& node, const HoverSymbol& symbol, const std::optional<std::string>& category,
                           const std::optional<std::string>& description, const std::vector<std::string>& required_scopes,
                           const HoverScopes& scopes, bool debug, const rules::RuleSet* rules) {
  std::vector<std::string> header;
  if (category && node.kind == CursorNode::Kind::Field) {
    header.push_back("**" + category_label(*category) + "** `" + node.key + "`");
  }
  // The entity a type reference names is shown: by the category line of a key that spells it (a
  // call), else by the symbol line (a definition, a value, a use the rules do not describe).
  const auto* reference = std::get_if<symbol::TypeReference>(&symbol);
  // Compares without regard to ASCII case and ignores one pair of quotes around the key, so
  // `"My_Effect"` in quotes spells my_effect.
  const auto spells = [](std::string_view key, std::string_view name) {
    if (key.size() >= 2 && key.front() == '"' && key.back() == '"') key = key.substr(1, key.size() - 2);
    return support::ascii_iequals(key, name);
  };
  // With category "effect", key my_effect and a reference to my_effect, the category line already
  // names the entity and the symbol line is left out unless `debug` is set. A key `target` with
  // that reference as its value gets both lines.
  const bool named_by_key =
      reference != nullptr && category && node.kind == CursorNode::Kind::Field && spells(node.key, reference->name);
  if (debug || (reference != nullptr && !named_by_key)) header.push_back(symbol_line(node, symbol, rules));
  if (description) header.push_back(*description);

  std::vector<std::string> sections;
  if (!header.empty()) sections.push_back(join(header, "\n\n"));
  if (!required_scopes.empty()) {
    sections.push_back(bold_line(support::i18n::ui_text(UiTextKey::HoverRequiredScopes), join(required_scopes, ", ")));
  }
  // The whole section depends on the current scope: without it, root, prev and from are not shown
  // either.
  if (scopes.current) {
    const std::string& current = *scopes.current;
    std::vector<std::string> lines{bold_line(support::i18n::ui_text(UiTextKey::HoverScope), current)};
    if (scopes.resolved && *scopes.resolved != current) {
      lines.push_back(bold_line(support::i18n::ui_text(UiTextKey::HoverResolvesTo), *scopes.resolved));
    }
    // Root and prev are listed only where they differ from the current scope. With current and
    // root both "country" and prev "planet", the lines are Scope and Prev.
    if (scopes.root && *scopes.root != current) lines.push_back("**Root**: " + *scopes.root);
    if (scopes.prev && *scopes.prev != current) lines.push_back("**Prev**: " + *scopes.prev);
    // From scopes are shown even when equal to the current one, but no deeper than From.From.
    if (!scopes.from.empty()) lines.push_back("**From**: " + scopes.from[0]);
    if (scopes.from.size() >= 2) lines.push_back("**From.From**: " + scopes.from[1]);
    // Two spaces before the newline are Markdown's hard line break; without them the lines would
    // flow into one paragraph.
    sections.push_back(join(lines, "  \n"));
  }
  // The blank line before the dashes is needed: directly under a text line, Markdown reads them as
  // marking a heading instead of a rule.
  return join(sections, "\n\n---\n\n");
}

// Takes no symbol, so the node's own key and value are printed whatever the token refers to.
std::string debug_node_text(const CursorNode& node) {
  if (node.kind == CursorNode::Kind::Field) return "**Field**: `" + node.key + " = " + node.text + "`";
  return "**Value**: `" + node.text + "`";
}

// Starts with a blank line so that it can follow other text. Values 1 and 2 with `more` give "Set
// to: `1`, `2`, +more"; without values the result is empty even if `more` is set.
std::string variable_values_text(const std::vector<std::string>& values, bool more) {
  if (values.empty()) return {};
  std::vector<std::string> quoted;
  quoted.reserve(values.size());
  for (const auto& value : values) quoted.push_back("`" + value + "`");
  return "\n\nSet to: " + join(quoted, ", ") + (more ? ", +more" : "");
}

// The code span opened here is closed at the return, after the optional value, so name and value
// share one span.
std::string scripted_variable_text(std::string_view name, const std::optional<std::string>& value) {
  std::string text = "**Scripted variable** — `" + std::string(name);
  if (value && !value->empty()) text += " = " + *value;
  return text + "`";
}

// Without rules there is no text at all. With rules, a name they do not know still gets its
// heading line, just without paths or values.
std::optional<std::string> rules_file_hover_text(const rules::RuleSet* rules, const RulesFileSymbol& symbol) {
  if (rules == nullptr) return std::nullopt;
  std::string text;
  switch (symbol.kind) {
    case RulesFileSymbol::Kind::Type: {
      text = "**type** `" + symbol.name + "`";
      const auto found = rules->type_indices.find(symbol.name);
      if (found != rules->type_indices.end() && found->second < rules->types.size()) {
        const std::string paths = join(rules->types[found->second].path_options.paths, ", ");
        if (!paths.empty()) text += "\n\npath: " + paths;
      }
      break;
    }
    case RulesFileSymbol::Kind::Enum: {
      text = "**enum** `" + symbol.name + "`";
      const auto found = rules->enum_indices.find(symbol.name);
      if (found != rules->enum_indices.end() && found->second < rules->enums.size()) {
        const auto& values = rules->enums[found->second].values;
        // At most five values are listed, and the minimum keeps the end iterator inside a shorter
        // list. Seven values give "7 values: " with the first five and an ellipsis; exactly five
        // give no ellipsis.
        const std::vector<std::string> shown(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(values.size(), 5)));
        text += "\n\n" + std::to_string(values.size()) + " values: " + join(shown, ", ") + (values.size() >= 6 ? ", …" : "");
      }
      break;
    }
    case RulesFileSymbol::Kind::SingleAlias:
      text = "**single_alias** `" + symbol.name + "`";
      break;
  }
  // The kind is passed as its number, so the values of `RulesFileSymbol::Kind` must agree with the
  // kinds `find_definition` expects.
  if (const auto site = rules::find_definition(*rules, static_cast<std::uint8_t>(symbol.kind), symbol.name)) {
    text += "\n\ndefined in `" + site->file + "`";
  }
  return text;
}

// Tries keys derived from the reference first, then the key read from the node itself, and writes
// at most one localisation section. The description section is decided separately.
void append_localisation_sections(std::string& text, const CursorNode& node,
                                  const std::optional<TypeReferenceName>& reference, const rules::RuleSet* rules,
                                  const index::type_index::TypeIndex* index, const KeyLines& lines) {
  const std::string localisation_header =
      "\n\n---\n\n**" + std::string(support::i18n::ui_text(UiTextKey::HoverLocalisation)) + "**:";
  bool written = false;
  if (reference && rules != nullptr) {
    // All quotes at both ends are dropped, not just one pair as in `clean_key`.
    std::string_view name = reference->name;
    while (!name.empty() && name.front() == '"') name.remove_prefix(1);
    while (!name.empty() && name.back() == '"') name.remove_suffix(1);
    // The order is the order of preference: the instance name as the index recorded it, then the
    // keys built from the type's localisation entries.
    std::vector<std::string> candidates;
    if (index != nullptr) {
      if (const auto recorded = index->first_instance_named(reference->type_name, name)) {
        candidates.push_back(support::ascii_lower(*recorded));
      }
    }
    const auto found = rules->type_indices.find(reference->type_name);
    if (found != rules->type_indices.end() && found->second < rules->types.size()) {
      for (const auto& entry : rules->types[found->second].localisation) {
        // Entries neither primary nor required are passed over. For the name Foo, an empty prefix
        // and the suffix "_title" give the key "foo_title".
        if (entry.primary || entry.required) {
          candidates.push_back(support::ascii_lower(entry.prefix + std::string(name) + entry.suffix));
        }
      }
    }
    // The first candidate with lines ends the search, so later ones are not even looked up.
    for (const auto& candidate : candidates) {
      if (auto found_lines = lines(candidate)) {
        text += localisation_header;
        text += *found_lines;
        written = true;
        break;
      }
    }
  }

  std::string main_key;
  std::optional<std::string> description_key;
  // A field with empty text, such as a block, is looked up by its key: `my_event = { ... }` asks
  // for "my_event" and "my_event_desc". Anything else is looked up by its value, so `title =
  // "Some_Key"` asks for "some_key" and has no description key.
  if (node.kind == CursorNode::Kind::Field && node.text.empty()) {
    main_key = clean_key(node.key);
    description_key = main_key + "_desc";
  } else {
    main_key = clean_key(node.text);
  }
  if (!written) {
    if (auto found_lines = lines(main_key)) {
      text += localisation_header;
      text += *found_lines;
    }
  }
  // Looked up even when no localisation was written above, so a description can appear alone.
  if (description_key) {
    if (auto found_lines = lines(*description_key)) {
      text += "\n\n**" + std::string(support::i18n::ui_text(UiTextKey::HoverDescription)) + "**:";
      text += *found_lines;
    }
  }
}

// Finds the instance whose key the cursor touches, matching its recorded line and column against a
// key of the given length. The first match in the index's order is returned.
std::optional<TypeReferenceName> definition_at(const index::type_index::TypeIndex& index, std::string_view file,
                                               std::uint32_t line, std::uint32_t cursor_column,
                                               std::uint32_t key_length) {
  for (const auto& found : index.instances_in_file(file)) {
    if (found.instance == nullptr || found.instance->line != line) continue;
    const std::uint32_t start = found.instance->column;
    // The end is inclusive: a key of length 6 at column 4 covers columns 4 to 10, so a cursor
    // right behind the key still counts.
    const std::uint32_t end = std::min<std::uint32_t>(start + key_length, 65535);
    if (start <= cursor_column && cursor_column <= end) {
      return TypeReferenceName{std::string(found.type_key), found.instance->name};
    }
  }
  return std::nullopt;
}

// Writes one list item per language, keeping the first entry of each: English A, French B, English
// C gives A and B. Every item starts with a newline, so the list can directly follow a header.
void append_entry_lines(std::string& out, const std::vector<KeyText>& entries) {
  std::vector<localization::Language> written;
  for (const auto& entry : entries) {
    if (std::find(written.begin(), written.end(), entry.language) != written.end()) continue;
    written.push_back(entry.language);
    out += "\n- ";
    out += language_display_name(entry.language);
    out += ": ";
    // Escaping makes Markdown show the text literally: a_b* is written as a\_b\*. Working byte by
    // byte does not split UTF-8 characters, since their bytes above ASCII are copied unchanged.
    for (const char c : entry.text) {
      if (is_ascii_punctuation(static_cast<unsigned char>(c))) out += '\\';
      out += c;
    }
  }
}

// The language's number is the position in the table, so the names must stay in the order of the
// enumerators. A number past the end gives "?". The views refer to string literals and stay valid
// after the call.
std::string_view language_display_name(localization::Language language) noexcept {
  static constexpr std::array<std::string_view, 12> kNames{
      "English", "French",  "German",   "Spanish", "Russian", "Polish",
      "Brazilian Portuguese", "Chinese", "Japanese", "Korean",  "Turkish", "Default"};
  const auto index = static_cast<std::size_t>(language);
  return index < kNames.size() ? kNames[index] : std::string_view("?");
}

}  // namespace qelvok::analysis::hover
