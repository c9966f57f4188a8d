/*
 * Finds the exact characters that spell an entity's name, on two independent roads. One starts
 * from a parsed file and a known entry position and yields the token that defines the instance;
 * the other starts from one line and a cursor column and yields the name inside the token under
 * the cursor. Both compare names ignoring ASCII case and answer nothing when no spelling fits.
 */
#include "analysis/rename/entity_text.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "analysis/navigation/scanners.hpp"
#include "index/dynamic_values.hpp"
#include "info/references.hpp"
#include "support/line_text.hpp"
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
  // Without a name field the key itself is the name, so a key that spells something else ends the
  // search.
  if (!type.name_field) {
    const std::string key = text_of(table, entry->key);
    if (!support::ascii_iequals(navigation::unquote(key), name)) return std::nullopt;
    // The length is taken from the key as stored, before unquoting, so any quotes in it are part
    // of the span. The end is capped before the narrowing cast: a four-character key at column 3
    // ends at column 7.
    const auto count = navigation::characters(key).size();
    const auto end = static_cast<std::uint16_t>(std::min<std::size_t>(entry->start.column + count, parser::kMaxColumn));
    return TokenSpan{entry->start, parser::Position{entry->start.line, end}};
  }
  if (parser::value_tag(entry->value) != parser::ValueTag::Block) return std::nullopt;
  for (const parser::ChildRef ref : file.block(entry->value)) {
    if (ref.kind != parser::ChildKind::Entry) continue;
    const parser::Entry& child = file.entry(ref);
    if (!support::ascii_iequals(text_of(table, child.key), *type.name_field)) continue;
    // A name field with another value does not end the search; a later child with the same key may
    // still hold the name.
    if (support::ascii_iequals(navigation::unquote(index::type_index::value_to_string(child.value, table)), name)) {
      return TokenSpan{child.value_start, child.value_end};
    }
  }
  return std::nullopt;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> symbol_token_at(std::span<const char32_t> line,
                                                                       std::uint32_t column, std::string_view name,
                                                                       std::span<const info::NameTemplate> templates,
                                                                       std::string_view type_name) {
  const std::vector<char32_t> wanted = navigation::characters(name);
  // An empty name would match at every column.
  if (wanted.empty() || wanted.size() > line.size()) return std::nullopt;
  // Folds ASCII only; the narrowing to char is valid just below 0x80, and other characters must
  // match exactly.
  const auto lower = [](char32_t c) {
    return c < 0x80 ? static_cast<char32_t>(support::ascii_lower(static_cast<char>(c))) : c;
  };
  // The token's text, for the name templates (which are matched on UTF-8 text).
  const auto token_text = [&](std::size_t start, std::size_t end) {
    std::string out;
    for (std::size_t k = start; k < end; ++k) support::unicode::append_utf8(out, line[k]);
    return out;
  };
  std::optional<std::pair<std::uint32_t, std::uint32_t>> first;
  // Every occurrence of the name whose token the cursor touches, its ends included: the one a
  // template of the type puts the name at, else the first.
  for (std::size_t at = 0; at + wanted.size() <= line.size(); ++at) {
    bool equal = true;
    for (std::size_t k = 0; equal && k < wanted.size(); ++k) equal = lower(line[at + k]) == lower(wanted[k]);
    if (!equal) continue;
    std::size_t start = at;
    std::size_t end = at + wanted.size();
    while (start > 0 && navigation::is_identifier_char(line[start - 1])) --start;
    while (end < line.size() && navigation::is_identifier_char(line[end])) ++end;
    // Both ends count: for a token over columns [4, 8), the cursor at 4 and at 8 both touch it.
    if (column < start || column > end) continue;
    const std::pair found{static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(at + wanted.size())};
    // When the name fills the whole token, or there are no templates to consult, there is nothing
    // to choose between.
    if (templates.empty() || (start == at && end == at + wanted.size())) return found;
    if (!first) first = found;
    const std::string token = token_text(start, end);
    const auto offset = info::references::name_template_offset(templates, type_name, name, token);
    // The template offset is in bytes, so it is converted to characters before it meets `at -
    // start`. Take the name "farm" in "farm_farm_level" with a template that puts it at offset 5:
    // the occurrence at 0 is only kept as the fallback, and the one at 5 is returned as [5, 9)
    // when the token starts the line.
    if (offset && support::paths::char_count(std::string_view(token).substr(0, *offset)) == at - start) return found;
  }
  return first;
}

}  // namespace qelvok::analysis::rename
