#include "analysis/rename/entity_text.hpp"

#include <string>
#include <vector>

#include "analysis/navigation/scanners.hpp"
#include "index/dynamic_values.hpp"
#include "support/text.hpp"
#include "support/unicode.hpp"

namespace qelvok::analysis::rename {

namespace {

std::string text_of(const string_table::StringTable& table, parser::InternedText text) {
  return string_table::resolve(table, text.exact).value_or(std::string());
}

}  // namespace

std::optional<TokenSpan> find_definition_token(const parser::ParsedFile& file, const string_table::StringTable& table,
                                               const rules::TypeDefinition& type, parser::Position at,
                                               std::string_view name) {
  if (type.type_per_file) return std::nullopt;
  const parser::Entry* entry = nullptr;
  for (const auto& e : file.entries) {
    if (e.start == at) {
      entry = &e;
      break;
    }
  }
  if (entry == nullptr) return std::nullopt;
  if (!type.name_field) {
    const std::string key = text_of(table, entry->key);
    if (!support::ascii_iequals(navigation::unquote(key), name)) return std::nullopt;
    const auto count = navigation::characters(key).size();
    const auto end = static_cast<std::uint16_t>(std::min<std::size_t>(entry->start.column + count, parser::kMaxColumn));
    return TokenSpan{entry->start, parser::Position{entry->start.line, end}};
  }
  if (parser::value_tag(entry->value) != parser::ValueTag::Block) return std::nullopt;
  for (const parser::ChildRef ref : file.block(entry->value)) {
    if (ref.kind != parser::ChildKind::Entry) continue;
    const parser::Entry& child = file.entry(ref);
    if (!support::ascii_iequals(text_of(table, child.key), *type.name_field)) continue;
    if (support::ascii_iequals(navigation::unquote(index::type_index::value_to_string(child.value, table)), name)) {
      return TokenSpan{child.value_start, child.value_end};
    }
  }
  return std::nullopt;
}

bool reference_text_matches(std::string_view line, std::uint32_t column, std::string_view name) {
  return reference_text_matches(navigation::characters(line), column, name);
}

bool reference_text_matches(std::span<const char32_t> chars, std::uint32_t column, std::string_view name) {
  const std::size_t n = navigation::characters(name).size();
  if (column > chars.size() || chars.size() - column < n) return false;
  std::string found;
  for (std::size_t k = column; k < column + n; ++k) support::unicode::append_utf8(found, chars[k]);
  if (!support::ascii_iequals(found, name)) return false;
  return column + n >= chars.size() || !navigation::is_identifier_char(chars[column + n]);
}

}  // namespace qelvok::analysis::rename
