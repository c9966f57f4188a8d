/*
 * Finds the innermost statement at a position by descending recursively: each level picks the
 * child that holds the position, enters its block if it has one, and turns the deepest hit into
 * texts and spans.
 */
#include "analysis/navigation/statement_at.hpp"

#include <span>

#include "index/dynamic_values.hpp"
#include "info/position.hpp"
#include "string_table/string_table.hpp"

namespace qelvok::analysis::navigation {

namespace {

std::optional<StatementAt> innermost(std::span<const parser::ChildRef> children, const parser::ParsedFile& file,
                                     const string_table::StringTable& table, parser::Position at) {
  const parser::ChildRef* found = info::position::child_at(children, file, at);
  if (found == nullptr) return std::nullopt;
  if (found->kind == parser::ChildKind::BareValue) {
    const parser::BareValue& bare = file.bare_value(*found);
    if (const auto* block = std::get_if<parser::Block>(&bare.value)) {
      // When no child of the block holds the position, as in an empty block, the block's own
      // statement is the answer.
      if (auto inner = innermost(file.block(*block), file, table, at)) return inner;
    }
    return StatementAt{std::nullopt, index::type_index::value_to_string(bare.value, table), std::nullopt,
                       TreeSpan{bare.start, bare.end}};
  }
  const parser::Entry& entry = file.entry(*found);
  if (const auto* block = std::get_if<parser::Block>(&entry.value)) {
    if (auto inner = innermost(file.block(*block), file, table, at)) return inner;
  }
  // An unresolved key becomes an empty string, not an absent one, since absence marks a bare
  // value. The two spans meet at value_start; as a span excludes its end, that position belongs to
  // the value.
  return StatementAt{string_table::resolve(table, entry.key.exact).value_or(std::string()),
                     index::type_index::value_to_string(entry.value, table), TreeSpan{entry.start, entry.value_start},
                     TreeSpan{entry.value_start, entry.value_end}};
}

}  // namespace

std::optional<StatementAt> statement_at(const parser::ParsedFile& file, const string_table::StringTable& table,
                                        parser::Position at) {
  return innermost(file.children, file, table, at);
}

}  // namespace qelvok::analysis::navigation
