/*
 * Turns a cursor position into the facts a hover is written from, by two separate routes. For a
 * script file, the rules found at the position supply the symbol, category, description and
 * required scopes, while the parse tree gives the node and the scope stack gives the names. For a
 * rules file no tree is involved: one line is decoded to code points and searched for a bracketed
 * name around the column. Neither route keeps state between calls, and each answers with an empty
 * optional when nothing applies.
 */
#include "analysis/hover/scope_context_standin.hpp"

#include <algorithm>
#include <string>

#include "analysis/navigation/reference_target.hpp"
#include "game/scope_registry.hpp"
#include "info/references.hpp"
#include "support/unicode.hpp"
#include "validation/rules_at_pos.hpp"

namespace qelvok::analysis::hover {
namespace {

// A missing `first` or `second` becomes an empty string, so a symbol can carry an empty name.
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
    case ReferenceTarget::Kind::Nothing:
      break;
  }
  return symbol::Plain{};
}

// Counting the underscore lets a keyword inside a longer word be rejected: in "complex_enum[x]"
// the text "enum[" starts at 8, right after '_', and is passed over.
bool is_word_char(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
}

// Gives one element per character, so a column can index the result directly; byte offsets would
// drift after the first multi-byte character.
std::u32string decode(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto d = support::unicode::decode_utf8(text, i);
    out.push_back(d.code_point);
    i += d.length;
  }
  return out;
}

std::string encode(std::u32string_view text) {
  std::string out;
  for (const char32_t c : text) support::unicode::append_utf8(out, c);
  return out;
}

}  // namespace

std::optional<RulesFileSymbol> rules_file_symbol_standin(std::string_view line_text, std::uint32_t column) {
  const std::u32string line = decode(line_text);
  // "<name>" around the column.
  for (std::size_t open = 0; open < line.size(); ++open) {
    if (line[open] != '<') continue;
    const std::size_t close = line.find(U'>', open + 1);
    // With no '>' left, no later '<' can be closed either, so the search goes on to the keywords.
    if (close == std::u32string::npos) break;
    // Both brackets belong to the reference: in "a = <!ship.big>" columns 4 to 14 all give "ship".
    if (open <= column && column <= close) {
      std::u32string_view name(line.data() + open + 1, close - open - 1);
      if (!name.empty() && name.front() == U'!') name.remove_prefix(1);
      if (const auto dot = name.find(U'.'); dot != std::u32string_view::npos) name = name.substr(0, dot);
      // An empty name under the cursor ends the whole search; the keywords are not tried.
      if (name.empty()) return std::nullopt;
      return RulesFileSymbol{RulesFileSymbol::Kind::Type, encode(name)};
    }
    open = close;
  }
  // keyword[name] around the column.
  struct Keyword {
    std::u32string_view text;
    RulesFileSymbol::Kind kind;
  };
  static constexpr Keyword kKeywords[] = {{U"complex_enum[", RulesFileSymbol::Kind::Enum},
                                          {U"single_alias_right[", RulesFileSymbol::Kind::SingleAlias},
                                          {U"enum[", RulesFileSymbol::Kind::Enum}};
  for (const auto& keyword : kKeywords) {
    for (std::size_t at = line.find(keyword.text); at != std::u32string::npos; at = line.find(keyword.text, at + 1)) {
      if (at > 0 && is_word_char(line[at - 1])) continue;
      // The index of the '['. For "enum[abc]" it is 4 and `close` is 8, so columns 4 to 8 match
      // and those on the word before the bracket do not.
      const std::size_t open = at + keyword.text.size() - 1;
      const std::size_t close = line.find(U']', open + 1);
      if (close == std::u32string::npos) break;
      if (open <= column && column <= close) {
        const std::u32string_view name(line.data() + open + 1, close - open - 1);
        if (name.empty()) return std::nullopt;
        return RulesFileSymbol{keyword.kind, encode(name)};
      }
    }
  }
  return std::nullopt;
}

std::optional<HoverContext> scope_context_standin(const parser::ParsedFile& tree, std::string_view path,
                                                  const validation::ValidationInputs& inputs, std::uint32_t line,
                                                  std::uint32_t column) {
  if (!inputs.rules) return std::nullopt;
  // Clamped before narrowing to 16 bits, since a column of 65536 would otherwise wrap to 0.
  const auto clamped = static_cast<std::uint16_t>(std::min<std::uint32_t>(column, 65535));
  auto at = validation::rules_at_pos(tree, path, inputs, line, clamped, false);
  if (!at) return std::nullopt;

  HoverContext context;
  if (auto node = info::position::innermost_node_at(tree.children, tree, line, clamped, inputs.strings)) {
    if (node->key) {
      context.cursor_node = CursorNode{CursorNode::Kind::Field, *node->key, node->value};
    } else {
      context.cursor_node = CursorNode{CursorNode::Kind::Value, {}, node->value};
    }
  }

  // `key` stays the field's key even when the cursor is on the value, so the category is found for
  // both; `token` is the side the cursor is on.
  std::string key;
  std::string token;
  if (at->key_context) {
    key = at->key_context->key;
    token = at->key_context->on_value ? at->key_context->value : at->key_context->key;
  }
  for (const auto& rule : at->field_rules) {
    const auto target = navigation::reference_target(rule.rule, token, *inputs.rules);
    if (target.kind != ReferenceTarget::Kind::Nothing) {
      context.symbol = symbol_of(target);
      break;
    }
  }
  if (!key.empty()) {
    context.category = validation::rule_core::matching::alias_category_for_key_in(*inputs.rules, inputs.type_index.get(),
                                                                                 at->clause_rules, key);
  }
  // The two are picked independently, so the description may come from one rule and the required
  // scopes from a later one.
  for (const auto& rule : at->field_rules) {
    if (!context.description && rule.options.description) context.description = *rule.options.description;
    if (context.required_scopes.empty() && !rule.options.required_scopes.empty()) {
      context.required_scopes.assign(rule.options.required_scopes.begin(), rule.options.required_scopes.end());
    }
  }
  if (at->scope && inputs.scopes) {
    const auto& stack = *at->scope;
    const auto& registry = *inputs.scopes;
    context.scopes.current = game::scope_registry::known_scope_name(registry, stack.current());
    context.scopes.root = game::scope_registry::known_scope_name(registry, stack.root);
    // The previous scope is the element below the last one: of two elements, index 0. The size
    // check also keeps the unsigned subtraction from wrapping.
    if (stack.stack.size() >= 2) {
      context.scopes.prev = game::scope_registry::known_scope_name(registry, stack.stack[stack.stack.size() - 2]);
    }
    // Entries without a known name are dropped; the others keep their chain order.
    for (const auto from : stack.from_chain) {
      if (auto name = game::scope_registry::known_scope_name(registry, from)) context.scopes.from.push_back(*name);
    }
  }
  return context;
}

}  // namespace qelvok::analysis::hover
