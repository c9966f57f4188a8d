// The statement of a parsed file at a position.
#include "info/position.hpp"

#include "index/dynamic_values.hpp"

namespace qelvok::info {

const parser::ChildRef* position::child_at(std::span<const parser::ChildRef> children, const parser::ParsedFile& file,
                                           parser::Position at) {
  const parser::ChildRef* found = nullptr;
  for (const parser::ChildRef& ref : children) {
    parser::Position start;
    parser::Position end;
    if (ref.kind == parser::ChildKind::Entry) {
      const parser::Entry& entry = file.entry(ref);
      start = entry.start;
      end = entry.after;
    } else if (ref.kind == parser::ChildKind::BareValue) {
      const parser::BareValue& bare = file.bare_value(ref);
      start = bare.start;
      end = bare.end;
    } else {
      continue;
    }
    if (at < start) break;
    if (at <= end) found = &ref;
  }
  return found;
}

std::optional<position::NodeAtPosition> position::innermost_node_at(std::span<const parser::ChildRef> children,
                                                                    const parser::ParsedFile& file, std::uint32_t line,
                                                                    std::uint16_t column,
                                                                    const string_table::StringTable& table) {
  const parser::Position at{line, column};
  // A statement ends where the next one begins: there the later one holds the position, so a
  // name's first letter is always that name's.
  const parser::ChildRef* found = child_at(children, file, at);
  if (found == nullptr) return std::nullopt;
  if (found->kind == parser::ChildKind::BareValue) {
    const parser::BareValue& bare = file.bare_value(*found);
    // A block without a key holds statements as a keyed block does.
    if (const auto* block = std::get_if<parser::Block>(&bare.value))
      if (auto inner = innermost_node_at(file.block(*block), file, line, column, table)) return inner;
    return NodeAtPosition{std::nullopt, index::type_index::value_to_string(bare.value, table)};
  }
  const parser::Entry& entry = file.entry(*found);
  if (const auto* block = std::get_if<parser::Block>(&entry.value)) {
    if (auto inner = innermost_node_at(file.block(*block), file, line, column, table)) return inner;
  }
  return NodeAtPosition{string_table::resolve(table, entry.key.exact).value_or(std::string()),
                        index::type_index::value_to_string(entry.value, table)};
}

}  // namespace qelvok::info
