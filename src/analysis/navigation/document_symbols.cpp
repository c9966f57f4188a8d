#include "analysis/navigation/document_symbols.hpp"

#include <variant>

#include "parser/tree.hpp"
#include "string_table/string_table.hpp"
#include "support/line_text.hpp"
#include "support/text.hpp"

namespace qelvok::analysis::navigation {

namespace {

constexpr std::uint32_t lsp_line(std::uint32_t recorded) noexcept { return recorded == 0 ? 0 : recorded - 1; }

// The name a child's value gives, when it gives one.
std::optional<std::string> name_value(const parser::Entry& entry, const string_table::StringTable& table) {
  std::optional<std::string> text;
  if (const auto* token = std::get_if<parser::Token>(&entry.value)) {
    text = string_table::resolve(table, token->text.exact);
  } else if (const auto* quoted = std::get_if<parser::Quoted>(&entry.value)) {
    text = string_table::resolve(table, quoted->text.exact);
  }
  if (!text || text->empty()) return std::nullopt;
  if (text->front() == '"' && text->size() > 1 && text->back() == '"') {
    if (text->size() == 2) return std::nullopt;
    return text->substr(1, text->size() - 2);
  }
  return text;
}

// The characters of the key as written: its resolved text and the backslash of every escape the
// parser resolved in it (the only bytes its source holds beyond the resolved text).
std::uint32_t written_key_chars(const parser::Entry& entry, std::string_view key) {
  const std::size_t written = entry.key_bytes.end > entry.key_bytes.begin ? entry.key_bytes.end - entry.key_bytes.begin : 0;
  const std::size_t escapes = written > key.size() ? written - key.size() : 0;
  return support::paths::char_count(key) + static_cast<std::uint32_t>(escapes);
}

std::optional<std::string> block_name(std::span<const parser::ChildRef> children, const parser::ParsedFile& file,
                                      const string_table::StringTable& table) {
  for (const std::string_view candidate : {"id", "name", "tag"}) {
    for (const auto& child : children) {
      if (child.kind != parser::ChildKind::Entry) continue;
      const parser::Entry& entry = file.entry(child);
      const auto key = string_table::resolve(table, entry.key.exact);
      if (!key || !support::ascii_iequals(*key, candidate)) continue;
      if (auto name = name_value(entry, table)) return name;
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<BlockSymbol> block_symbols(std::span<const parser::ChildRef> children, const parser::ParsedFile& file,
                                       const string_table::StringTable& table) {
  std::vector<BlockSymbol> out;
  for (const auto& child : children) {
    if (child.kind != parser::ChildKind::Entry) continue;
    const parser::Entry& entry = file.entry(child);
    if (!std::holds_alternative<parser::Block>(entry.value)) continue;
    const auto key = string_table::resolve(table, entry.key.exact);
    if (!key || key->empty()) continue;
    const auto inner = file.block(entry.value);
    BlockSymbol symbol;
    symbol.children = block_symbols(inner, file, table);
    symbol.name = block_name(inner, file, table).value_or(*key);
    if (symbol.name != *key) symbol.detail = *key;
    const std::uint32_t line = lsp_line(entry.start.line);
    symbol.range = CharRange{{line, entry.start.column}, {lsp_line(entry.value_end.line), entry.value_end.column}};
    symbol.selection = CharRange{{line, entry.start.column}, {line, entry.start.column + written_key_chars(entry, *key)}};
    out.push_back(std::move(symbol));
  }
  for (std::size_t i = 1; i < out.size(); ++i) {
    BlockSymbol& earlier = out[i - 1];
    const CharPosition start = out[i].range.start;
    if (start < earlier.range.end) {
      earlier.range.end = start;
      if (earlier.range.end < earlier.selection.end) earlier.selection.end = earlier.range.end;
    }
  }
  return out;
}

}  // namespace qelvok::analysis::navigation
