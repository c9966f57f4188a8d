#include "analysis/navigation/definition_name.hpp"

#include <span>
#include <variant>

#include "index/collect.hpp"
#include "index/dynamic_values.hpp"
#include "parser/tree.hpp"
#include "rules/rule_set.hpp"
#include "string_table/string_table.hpp"
#include "support/line_text.hpp"
#include "support/text.hpp"

namespace qelvok::analysis::navigation {

namespace {

// The entry that starts exactly at `start`, looked for along the blocks that hold it.
const parser::Entry* entry_starting_at(std::span<const parser::ChildRef> children, const parser::ParsedFile& file,
                                       parser::Position start) {
  for (const parser::ChildRef& ref : children) {
    if (ref.kind != parser::ChildKind::Entry) continue;
    const parser::Entry& entry = file.entry(ref);
    if (entry.start == start) return &entry;
    // `after` runs on over the white space behind the value, up to the next entry's start.
    if (start < entry.start || entry.value_end <= start) continue;
    if (const auto* block = std::get_if<parser::Block>(&entry.value)) return entry_starting_at(file.block(*block), file, start);
    return nullptr;
  }
  return nullptr;
}

// Whether (line, column) lies on the text written from `at` on, both ends included.
bool on_text(parser::Position at, std::string_view text, std::uint32_t line, std::uint32_t column) {
  return line == at.line && column >= at.column && column <= at.column + support::paths::char_count(text);
}

// The entry the name field is read from: the first keyed so (ASCII case ignored) whose value is
// neither empty nor two double quotes, as the instance collection reads it.
const parser::Entry* name_field_entry(std::string_view field, std::span<const parser::ChildRef> children,
                                      const parser::ParsedFile& file, const string_table::StringTable& strings) {
  for (const parser::ChildRef& ref : children) {
    if (ref.kind != parser::ChildKind::Entry) continue;
    const parser::Entry& entry = file.entry(ref);
    const bool keyed = string_table::with_text(strings, entry.key.exact, [&](std::string_view key) {
                         return support::ascii_iequals(key, field);
                       }).value_or(false);
    if (!keyed) continue;
    const std::string text = index::type_index::value_to_string(entry.value, strings);
    if (text.empty() || text == "\"\"") continue;
    return &entry;
  }
  return nullptr;
}

}  // namespace

std::optional<ReferenceTarget> definition_name_at(const parser::ParsedFile& tree, std::string_view path,
                                                  const rules::RuleSet& rules,
                                                  const string_table::StringTable& strings, std::uint32_t line,
                                                  std::uint32_t column) {
  const auto instances = index::collect::collect_type_instances(rules, tree, path, strings);
  for (const auto& [type_name, found] : instances) {
    const auto type_at = rules.type_indices.find(type_name);
    if (type_at == rules.type_indices.end() || type_at->second >= rules.types.size()) continue;
    const rules::TypeDefinition& type = rules.types[type_at->second];
    if (type.type_per_file) continue;
    for (const auto& instance : found) {
      const parser::Position start{instance.line, instance.column};
      if (line < start.line || line > instance.end_line) continue;
      const parser::Entry* entry = entry_starting_at(tree.children, tree, start);
      if (entry == nullptr) continue;
      bool named_here = false;
      if (type.name_field) {
        const auto* block = std::get_if<parser::Block>(&entry->value);
        if (block == nullptr) continue;
        const parser::Entry* field = name_field_entry(*type.name_field, tree.block(*block), tree, strings);
        if (field == nullptr) continue;
        named_here = on_text(field->value_start, index::type_index::value_to_string(field->value, strings), line, column);
      } else {
        named_here = on_text(entry->start, string_table::resolve(strings, entry->key.exact).value_or(""), line, column);
      }
      if (named_here) return ReferenceTarget{ReferenceTarget::Kind::TypeReference, type_name, instance.name};
    }
  }
  return std::nullopt;
}

}  // namespace qelvok::analysis::navigation
