#include "analysis/rename/unplaced_values.hpp"

#include <algorithm>
#include <variant>

#include "rules/model.hpp"
#include "support/text.hpp"

namespace qelvok::analysis::rename {

namespace {

std::string_view unquoted(std::string_view text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
  return text;
}

std::string_view span_text(std::string_view text, parser::ByteSpan span) {
  if (span.begin > span.end || span.end > text.size()) return {};
  return text.substr(span.begin, span.end - span.begin);
}

bool scalar(const parser::Value& value) {
  return std::holds_alternative<parser::Token>(value) || std::holds_alternative<parser::Quoted>(value);
}

// The name's position in a value written at `start`: inside the quotes of a quoted value.
parser::Position name_start(parser::Position start, std::string_view written) {
  if (written.size() >= 2 && written.front() == '"' && start.column < parser::kMaxColumn) ++start.column;
  return start;
}

// Whether a rule reads its value as ignored (`scalar = ignore_field`).
bool ignores(const rules::RuleEntry& entry) {
  const rules::Field* right = nullptr;
  if (const auto* leaf = std::get_if<rules::LeafRule>(&entry.rule)) right = &leaf->right;
  if (const auto* value = std::get_if<rules::LeafValueRule>(&entry.rule)) right = &value->right;
  return right != nullptr &&
         (std::holds_alternative<rules::IgnoreMarkerField>(*right) || std::holds_alternative<rules::IgnoreField>(*right));
}

}  // namespace

support::TextSet keys_typed_to(const info::KeyTypeIndex& index, std::string_view type) {
  const std::string_view wanted = type.substr(0, type.find('.'));
  support::TextSet out;
  for (const auto& [key, entries] : index) {
    const bool typed = std::any_of(entries.begin(), entries.end(), [&](const info::KeyTypeEntry& entry) {
      const std::string_view named = entry.type.view();
      return !entry.list && !named.empty() && named.substr(0, named.find('.')) == wanted;
    });
    if (typed) out.insert(key);
  }
  return out;
}

std::vector<UnplacedValue> name_values(const parser::ParsedFile& file, std::string_view text, std::string_view name,
                                       const support::TextSet& typed_keys) {
  std::vector<UnplacedValue> out;
  if (name.empty()) return out;
  // Blocks to read, each a span of children; the top level holds no value inside a block.
  std::vector<std::span<const parser::ChildRef>> pending;
  const auto push_block = [&](const parser::Value& value) {
    if (const auto* block = std::get_if<parser::Block>(&value)) pending.push_back(file.block(*block));
  };
  for (const parser::ChildRef& ref : file.children) {
    if (ref.kind == parser::ChildKind::Entry) push_block(file.entry(ref).value);
    if (ref.kind == parser::ChildKind::BareValue) push_block(file.bare_value(ref).value);
  }
  std::string key_lower;
  while (!pending.empty()) {
    const auto children = pending.back();
    pending.pop_back();
    for (const parser::ChildRef& ref : children) {
      if (ref.kind == parser::ChildKind::BareValue) {
        const parser::BareValue& bare = file.bare_value(ref);
        push_block(bare.value);
        if (!scalar(bare.value)) continue;
        const std::string_view written = span_text(text, bare.bytes);
        if (!support::ascii_iequals(unquoted(written), name)) continue;
        out.push_back(UnplacedValue{name_start(bare.start, written), bare.start, std::string()});
      } else if (ref.kind == parser::ChildKind::Entry) {
        const parser::Entry& entry = file.entry(ref);
        push_block(entry.value);
        if (!scalar(entry.value)) continue;
        const std::string_view written = span_text(text, entry.value_bytes);
        if (!support::ascii_iequals(unquoted(written), name)) continue;
        const std::string_view key = unquoted(span_text(text, entry.key_bytes));
        key_lower = support::ascii_lower(key);
        if (!typed_keys.contains(key_lower)) continue;
        out.push_back(UnplacedValue{name_start(entry.value_start, written), entry.value_start, std::string(key)});
      }
    }
  }
  std::sort(out.begin(), out.end(), [](const UnplacedValue& a, const UnplacedValue& b) { return a.name < b.name; });
  return out;
}

bool undescribed_place(const std::optional<validation::RulesAtPos>& at) {
  if (!at || !at->key_context || at->clause_rules.empty()) return true;
  return !at->field_rules.empty() && std::all_of(at->field_rules.begin(), at->field_rules.end(), ignores);
}

}  // namespace qelvok::analysis::rename
