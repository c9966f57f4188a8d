/*
 * Builds snippet text from rule entries, reads snippet text back as plain text, and maps modifier
 * names to scopes. rule_snippet picks the form for a rule and hands blocks to block_snippet; both
 * get leaf values from value_placeholder, which uses choice_list for enums. In the other direction
 * make_plain_text runs plain_text over finished items, and read_snippet_into parses the same
 * syntax the builders write, so escapes and placeholder forms must change on both sides together.
 * index_modifier_scopes and rule_uses_alias_category stand apart and just read the data passed in.
 */
#include "analysis/completion/snippets.hpp"

#include <algorithm>
#include <utility>

#include "analysis/completion/type_index_view.hpp"
#include "support/unicode.hpp"

namespace qelvok::analysis::completion::builders {

namespace {

const std::vector<std::string>& category_scopes(const rules::RuleSet& rules, std::string_view category) {
  // Static because the function returns a reference: an unknown category needs an empty list that
  // outlives the call. A found list belongs to the rules.
  static const std::vector<std::string> kNone;
  auto it = rules.modifier_categories.find(category);
  return it == rules.modifier_categories.end() ? kNone : it->second;
}

std::string joined_lower(std::string_view prefix, std::string_view name, std::string_view suffix) {
  std::string text;
  text.reserve(prefix.size() + name.size() + suffix.size());
  text += prefix;
  text += name;
  text += suffix;
  return support::unicode::to_lower(text);
}

bool is_word_char(char32_t c) {
  return support::unicode::is_alphabetic(c) || support::unicode::is_numeric(c);
}

// Works byte by byte, which leaves UTF-8 intact because the special characters passed in are ASCII
// and never occur inside a multi-byte sequence.
void escape_into(std::string& out, std::string_view text, std::string_view special) {
  for (const char c : text) {
    if (special.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
}

// The enum values of a value field when they make a choice (1 to 20 values the rules define).
const std::vector<std::string>* enum_choice(const rules::Field& field, const rules::RuleSet& rule_set) {
  const auto* value = std::get_if<rules::ValueField>(&field);
  const auto* e = value != nullptr ? std::get_if<rules::vt::Enum>(&value->value) : nullptr;
  if (e == nullptr) return nullptr;
  auto it = rule_set.enum_indices.find(e->name);
  if (it == rule_set.enum_indices.end()) return nullptr;
  const auto& values = rule_set.enums[it->second].values;
  // An enum with 0 or more than 20 values gives null, and value_placeholder then falls back to a
  // plain tab stop. The pointer refers into the rule set and must not outlive it.
  return (values.empty() || values.size() > 20) ? nullptr : &values;
}

bool is_bool_field(const rules::Field& field) {
  const auto* value = std::get_if<rules::ValueField>(&field);
  return value != nullptr && std::holds_alternative<rules::vt::Bool>(value->value);
}

bool field_has_alias(const rules::Field& field, std::string_view category) {
  const auto* alias = std::get_if<rules::AliasField>(&field);
  return alias != nullptr && alias->category == category;
}

// Declared ahead because the list and entry checks call each other; the depth grows by one on each
// step from an entry into its nested list.
bool entry_uses_alias_category(const rules::RuleEntry& entry, std::string_view category, std::uint32_t depth);

bool list_uses_alias_category(const rules::RuleList& list, std::string_view category, std::uint32_t depth) {
  // Rule lists nest as deep as the rules do; a bound keeps a pathological set from recursing
  // without end.
  if (depth > 256) return false;
  for (const rules::RuleEntry& entry : list)
    if (entry_uses_alias_category(entry, category, depth)) return true;
  return false;
}

bool entry_uses_alias_category(const rules::RuleEntry& entry, std::string_view category, std::uint32_t depth) {
  const rules::Rule& rule = entry.rule;
  if (const auto* node = std::get_if<rules::NodeRule>(&rule))
    return field_has_alias(node->left, category) || list_uses_alias_category(node->rules, category, depth + 1);
  // A leaf can refer to the category on either side, while a node has just its key and its
  // children, and a leaf value just its value.
  if (const auto* leaf = std::get_if<rules::LeafRule>(&rule))
    return field_has_alias(leaf->left, category) || field_has_alias(leaf->right, category);
  if (const auto* value = std::get_if<rules::LeafValueRule>(&rule)) return field_has_alias(value->right, category);
  if (const auto* clause = std::get_if<rules::ValueClauseRule>(&rule))
    return list_uses_alias_category(clause->rules, category, depth + 1);
  if (const auto* subtype = std::get_if<rules::SubtypeRule>(&rule))
    return list_uses_alias_category(subtype->rules, category, depth + 1);
  return false;
}

// A snippet read as plain text: the escapes undone, each placeholder replaced by its default
// text, tab stops and choices by nothing.
struct PlainSnippet {
  std::string text;
  // Offsets are recorded in reading order and never decrease, because text is only appended;
  // plain_text relies on this to find the first stop of the value.
  std::vector<std::size_t> stops;          // where in `text` each tab stop, placeholder or choice began
  std::optional<std::size_t> assignment;   // where the first " = " of the snippet's own text is
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads from `i` to the end, or up to the '}' closing the placeholder being read when `nested`
// (`i` is left after it).
void read_snippet_into(PlainSnippet& out, std::string_view snippet, std::size_t& i, bool nested) {
  while (i < snippet.size()) {
    const char c = snippet[i];
    const char next = i + 1 < snippet.size() ? snippet[i + 1] : '\0';
    // Escapes are tested before anything else, so an escaped '}' does not close a placeholder and
    // an escaped '$' does not start one. A backslash before another character stays as literal
    // text.
    if (c == '\\' && (next == '$' || next == '}' || next == '\\')) {
      out.text += next;
      i += 2;
      continue;
    }
    if (nested && c == '}') {
      ++i;
      return;
    }
    if (c == '$' && is_digit(next)) {  // $1
      out.stops.push_back(out.text.size());
      for (++i; i < snippet.size() && is_digit(snippet[i]); ++i) {
      }
      continue;
    }
    if (c == '$' && next == '{') {
      std::size_t j = i + 2;
      while (j < snippet.size() && is_digit(snippet[j])) ++j;
      const char after = j < snippet.size() ? snippet[j] : '\0';
      // At least one digit and a known following character are required; otherwise "${" falls
      // through and is copied as ordinary text.
      if (j > i + 2 && (after == '}' || after == ':' || after == '|')) {
        out.stops.push_back(out.text.size());
        if (after == '}') {  // ${1}
          i = j + 1;
        } else if (after == ':') {  // ${1:default}
          i = j + 1;
          // The default text is read by the same function and may hold placeholders of its own;
          // the nested call moves i past the closing '}'.
          read_snippet_into(out, snippet, i, true);
        } else {  // ${1|a,b|}: the choice is the user's
          // Skips to the closing "|}" and steps two bytes over an escape, so an escaped '|' or '}'
          // among the values does not end the choice early.
          for (i = j + 1; i < snippet.size() && !(snippet[i] == '|' && i + 1 < snippet.size() && snippet[i + 1] == '}');)
            i += snippet[i] == '\\' ? 2 : 1;
          // An unterminated choice can leave i at or past the end, so it is capped at the
          // snippet's size.
          i = std::min(i + 2, snippet.size());
        }
        continue;
      }
    }
    // Records an offset in the output, not in the snippet, since escapes and placeholders make the
    // two differ. A " = " inside a default text is ignored, and so is a second one.
    if (!nested && !out.assignment && snippet.substr(i).starts_with(" = ")) out.assignment = out.text.size();
    out.text += c;
    ++i;
  }
}

PlainSnippet read_snippet(std::string_view snippet) {
  PlainSnippet out;
  std::size_t i = 0;
  read_snippet_into(out, snippet, i, false);
  return out;
}

}  // namespace

ModifierScopes index_modifier_scopes(const rules::RuleSet& rules, const index::type_index::TypeIndex& index) {
  ModifierScopes map;
  for (const rules::ModifierDef& modifier : rules.modifiers) {
    const std::vector<std::string>& scopes = category_scopes(rules, modifier.category);
    const std::size_t open = modifier.name.find('<');
    const std::size_t close = modifier.name.find('>');
    // A pattern such as "a_<unit>_b" is expanded over the instances of "unit": an instance "Tank"
    // yields "a_tank_b". With no instances it yields nothing, and a name without a '<' before a
    // '>' is taken literally.
    if (open != std::string::npos && close != std::string::npos && open < close) {
      const std::string_view name(modifier.name);
      const std::string_view prefix = name.substr(0, open);
      const std::string_view type = name.substr(open + 1, close - open - 1);
      const std::string_view suffix = name.substr(close + 1);
      if (const auto* instances = instances_of(index, type)) {
        for (const auto& instance : *instances) map.insert_or_assign(joined_lower(prefix, instance.name, suffix), scopes);
      }
    } else {
      map.insert_or_assign(support::unicode::to_lower(modifier.name), scopes);
    }
  }
  for (const rules::TypeDefinition& type : rules.types) {
    for (const rules::TypeModifier& tmpl : type.modifiers) {
      if (!tmpl.templated) continue;
      const auto* instances = instances_of(index, type.name);
      if (instances == nullptr) continue;
      const std::vector<std::string>& scopes = category_scopes(rules, tmpl.category);
      for (const auto& instance : *instances) {
        // try_emplace leaves a name already in the map untouched, so this pass must come after the
        // modifier list. When two templates give the same name, the first one stays.
        map.try_emplace(joined_lower(tmpl.prefix, instance.name, tmpl.suffix), scopes);
      }
    }
  }
  return map;
}

std::string block_snippet(std::string_view key, const rules::RuleList& rules, const rules::RuleSet& rule_set) {
  std::vector<std::string> lines;
  support::TextSet seen;
  std::uint32_t tab = 1;
  for (const rules::RuleEntry& child : rules) {
    // Children that may be left out are not pre-filled.
    if (child.options.min < 1) continue;
    if (const auto* leaf = std::get_if<rules::LeafRule>(&child.rule)) {
      const auto* specific = std::get_if<rules::SpecificField>(&leaf->left);
      // A key is taken once, whether it first appears as a leaf or as a node, so alternative rules
      // for one key give a single line. Keys that are not literal text are passed over without
      // using up a tab number.
      if (specific == nullptr || !seen.insert(specific->text).second) continue;
      // A required yes/no leaf "a" followed by a required block "b" gives "a = ${1|yes,no|}" and
      // "b = { $2 }". The number also moves on after a literal value, which has no stop of its
      // own; a gap in the numbering does no harm.
      lines.push_back("\t" + escape_snippet_text(specific->text) + " = " + value_placeholder(leaf->right, tab, rule_set));
      ++tab;
    } else if (const auto* node = std::get_if<rules::NodeRule>(&child.rule)) {
      const auto* specific = std::get_if<rules::SpecificField>(&node->left);
      if (specific == nullptr || !seen.insert(specific->text).second) continue;
      lines.push_back("\t" + escape_snippet_text(specific->text) + " = { $" + std::to_string(tab) + " }");
      ++tab;
    }
  }
  std::string out = escape_snippet_text(key);
  if (lines.empty()) {
    out += " = {\n\t$0\n}";
    return out;
  }
  out += " = {\n";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  out += "\n}";
  return out;
}

std::string value_placeholder(const rules::Field& field, std::uint32_t tab_stop, const rules::RuleSet& rule_set) {
  const std::string n = std::to_string(tab_stop);
  if (is_bool_field(field)) return "${" + n + "|yes,no|}";
  if (const auto* values = enum_choice(field, rule_set)) return "${" + n + "|" + choice_list(*values) + "|}";
  // A literal is written out without a tab stop, since there is nothing to choose. An empty
  // literal falls through to the plain stop.
  if (const auto* specific = std::get_if<rules::SpecificField>(&field); specific != nullptr && !specific->text.empty()) {
    std::string out;
    escape_into(out, specific->text, "$}\\");
    return out;
  }
  return "${" + n + "}";
}

std::optional<std::string> rule_snippet(std::string_view key, const rules::RuleEntry& rule,
                                        const rules::RuleSet& rule_set) {
  if (const auto* node = std::get_if<rules::NodeRule>(&rule.rule)) return block_snippet(key, node->rules, rule_set);
  if (const auto* leaf = std::get_if<rules::LeafRule>(&rule.rule)) {
    // A leaf has a single value, so its stop is 1, and "$0" puts the final cursor behind it.
    return escape_snippet_text(key) + " = " + value_placeholder(leaf->right, 1, rule_set) + "$0";
  }
  return std::nullopt;
}

std::string plain_text(std::string_view snippet) {
  const PlainSnippet plain = read_snippet(snippet);
  const std::string& text = plain.text;
  if (!plain.assignment) return text;
  // A key and its value: the value is the user's to type, so only its literal text before its
  // first tab stop is written; a block or a quoted text is not begun at all.
  const std::size_t value = *plain.assignment + 3;
  if (text.find_first_of("{\"\n", value) != std::string::npos) return text.substr(0, value);
  // Stops inside the key lie before the value and must not cut it. "k = ${1|yes,no|}$0" reads as
  // "k = " with stops at 4 and 4 and the value at 4, so "k = " remains.
  const auto stop = std::find_if(plain.stops.begin(), plain.stops.end(), [&](std::size_t at) { return at >= value; });
  return stop == plain.stops.end() ? text : text.substr(0, *stop);
}

void make_plain_text(Items& items) {
  for (CompletionItem& item : items) {
    if (!item.snippet) continue;
    // Clearing the flag also makes a second pass skip the item; unescaping twice would eat
    // backslashes that belong to the text.
    item.snippet = false;
    if (item.text_edit) {
      item.text_edit->new_text = plain_text(item.text_edit->new_text);
    } else if (item.insert_text) {
      item.insert_text = plain_text(*item.insert_text);
    }
  }
}

std::string escape_snippet_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  escape_into(out, text, "$}\\");
  return out;
}

std::string choice_list(const std::vector<std::string>& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    // Quoting comes before escaping, so a comma inside the quotes is escaped as well: the value
    // "c,d" ends up as "c\,d" with its quotes, and does not split the choice.
    escape_into(out, quote_if_needed(values[i]), ",|}\\");
  }
  return out;
}

std::string quote_if_needed(std::string_view text) {
  // Empty text counts as not plain and comes back as a pair of quotes, so that a value is still
  // written.
  bool plain = !text.empty();
  for (std::size_t i = 0; plain && i < text.size();) {
    const auto d = support::unicode::decode_utf8(text, i);
    const char32_t c = d.code_point;
    plain = c == '-' || c == '.' || c == ':' || c == '_' || is_word_char(c);
    i += d.length;
  }
  if (plain) return std::string(text);
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  out += text;
  out += '"';
  return out;
}

// Starts the depth count at 0 for the bounded search through nested lists; past the bound a list
// counts as not using the category.
bool rule_uses_alias_category(const rules::RuleEntry& rule, std::string_view category) {
  return entry_uses_alias_category(rule, category, 0);
}

}  // namespace qelvok::analysis::completion::builders
