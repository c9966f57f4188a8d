/*
 * Works out what a request's position refers to, by four independent routes. Entity lookup asks
 * the rules first and falls back to a search for use sites in the parsed tree; the key and value
 * lookup walks that same kind of tree. The '$name$' and '@name' lookups work on the text of a
 * single line and need no tree. Lines arrive 0-based and gain one where a tree is searched, and
 * each route returns nothing when the position has no match.
 */
#include "lsp/navigation/cursor.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "analysis/navigation/scanners.hpp"
#include "analysis/navigation/use_sites.hpp"
#include "info/position.hpp"
#include "info/workspace_info.hpp"
#include "parser/tree.hpp"
#include "lsp/core/state.hpp"
#include "lsp/documents/lines.hpp"
#include "lsp/documents/parsed_documents.hpp"
#include "lsp/navigation/parameter_places.hpp"
#include "lsp/navigation/text_snapshot.hpp"
#include "support/line_text.hpp"
#include "support/position_units.hpp"
#include "support/unicode.hpp"

namespace qelvok::lsp::navigation {

namespace anav = analysis::navigation;

std::optional<CursorSymbol> entity_use_symbol(ServerState& state, const parser::ParsedFile& tree, std::string_view path,
                                              std::uint32_t line, std::uint32_t column) {
  // Copying the shared pointer keeps this rule set alive after its lock is released, so the rules
  // lock is not held while the workspace lock is taken.
  std::shared_ptr<const rules::RuleSet> rules;
  {
    std::shared_lock lock(state.rules_mutex);
    rules = state.rule_set;
  }
  if (!rules) return std::nullopt;
  const string_table::StringTable table{state.strings.shards, state.strings.registry, tree.overlay};
  // The column is capped before it is narrowed to 16 bits, because a larger one would otherwise
  // wrap round to a wrong place.
  const parser::Position at{line + 1, static_cast<std::uint16_t>(std::min<std::uint32_t>(column, parser::kMaxColumn))};
  // Held until the return, since both lookups read the workspace info, the second only when the
  // first finds nothing.
  std::shared_lock lock(state.workspace_info_mutex);
  const auto derived = info::derived_index(state.workspace_info, *rules);
  auto used = anav::entity_use_at(tree, path, *rules, table, *derived, state.workspace_info.type_index.get(), at);
  if (!used) used = parameter_value_entity(state.workspace_info, tree, path, *rules, table, *derived, at);
  if (!used) return std::nullopt;
  return CursorSymbol{std::move(used->type_name), std::move(used->name)};
}

rt::Task<std::optional<CursorSymbol>> symbol_at_position(ServerHandle& handle, std::string uri, std::uint32_t line,
                                                         std::uint32_t character, std::string path,
                                                         CursorDocuments documents) {
  // `uri` and `path` are passed without a move because the fallback below still needs them.
  auto query = scope_at_position(handle, uri, line, character, path, documents);
  auto context = co_await std::move(query);
  if (context && context->target.kind == ReferenceTarget::Kind::TypeReference) {
    co_return CursorSymbol{context->target.first.value_or(""),
                           std::string(anav::unquote(context->target.second.value_or("")))};
  }
  // The rules name no instance here (nothing, or what is no instance: the scope or value a key's
  // value names, a localisation key): a use the collection of places lists (a call under a block
  // the rules do not describe, in a file of no type, a value they record, a key a name template
  // makes of an instance whatever its value) names its entity too. Its test reads only type
  // instances, so a scope, value or key under the cursor stays unnamed.
  auto reading = cursor_tree(handle, std::move(uri), line, character, documents);
  auto at = co_await std::move(reading);
  if (!at) co_return std::nullopt;
  // The closure takes over the tree and the path and keeps its own copy of the state pointer, so
  // the lookup, which waits on locks, does not reach back into this coroutine's variables.
  auto work = [shared = handle.state, tree = std::move(at->tree), path = std::move(path), line, column = at->column]() {
    return entity_use_symbol(*shared, *tree, path, line, column);
  };
  auto run = rt::block_in_place(std::move(work));
  co_return co_await std::move(run);
}

rt::Task<std::optional<NodeText>> open_document_position(ServerHandle& handle, std::string uri, std::uint32_t line,
                                                         std::uint32_t character, CursorDocuments documents) {
  auto reading = cursor_tree(handle, std::move(uri), line, character, documents);
  auto at = co_await std::move(reading);
  if (!at) co_return std::nullopt;
  ServerState& state = *handle.state;
  // Without the cap a column of 70000 would narrow to 4464 and select an unrelated node.
  const auto column = static_cast<std::uint16_t>(std::min<std::uint32_t>(at->column, 65535));
  const string_table::StringTable table{state.strings.shards, state.strings.registry, at->tree->overlay};
  const auto node = info::position::innermost_node_at(at->tree->children, *at->tree, line + 1, column, table);
  if (!node) co_return std::nullopt;
  co_return NodeText{node->key, node->value};
}

std::optional<support::paths::ParameterReference> parameter_at_open_position(ServerState& state, std::string_view uri,
                                                                             std::uint32_t line,
                                                                             std::uint32_t character) {
  const std::string encoding = negotiated_position_encoding(state);
  // Held to the end, so the document cannot change while its line is split off and searched.
  std::lock_guard lock(state.document_store_mutex);
  const auto text = state.document_store.open_document_text(uri);
  if (!text) return std::nullopt;
  const auto lines = support::paths::split_lines(*text);
  if (line >= lines.size()) return std::nullopt;
  return support::paths::parameter_reference_at(lines[line], character, encoding);
}

// Steps to the name's characters, widens both ways and requires an '@' just before. In "x = @foo"
// with the cursor at 6, the start moves back to 5 and the end forward to 8; the '@' at 4 gives
// "@foo" with range 4 to 8. A cursor on the '@' itself gives the same result.
std::optional<std::pair<std::string, protocol::Range>> word_range_at_position(std::string_view text,
                                                                              const lines::DocumentLines& lines,
                                                                              std::uint32_t line,
                                                                              std::uint32_t character) {
  const auto all = support::paths::split_lines(text);
  if (line >= all.size()) return std::nullopt;
  // Character indexes, carriage returns included: they part words without taking a column.
  const std::string_view l = all[line];
  const std::string_view encoding = lines.position_encoding;
  const std::vector<char32_t> c = anav::characters(l);
  // The client's column counts encoding units while `c` is indexed by character, so it goes
  // through a byte offset. In UTF-16 an emoji earlier on the line takes two units but one index.
  std::size_t i = support::paths::char_count(l.substr(0, support::paths::position_units_to_byte_offset(l, character, encoding)));
  if (i < c.size()) {
    if (c[i] == '@') ++i;
  } else {
    // A cursor at or past the line's end is set just after the last character, so the backward
    // walk still finds a name that ends the line.
    i = c.size();
  }
  std::size_t start = i;
  while (start > 0 && anav::is_identifier_char(c[start - 1])) --start;
  std::size_t end = i;
  while (end < c.size() && anav::is_identifier_char(c[end])) ++end;
  // The test for zero must come first, as it keeps `start - 1` from wrapping. Equal bounds mean
  // there is no name, as with a lone '@'.
  if (start == 0 || start == end || c[start - 1] != '@') return std::nullopt;
  std::string name = "@";
  for (std::size_t k = start; k < end; ++k) support::unicode::append_utf8(name, c[k]);
  const auto first = static_cast<std::uint32_t>(start - 1);
  // `end` is one past the last name character, so the range's end is exclusive; both ends are
  // converted back to the client's units.
  const auto last = static_cast<std::uint32_t>(end);
  return std::pair{std::move(name),
                   protocol::Range{{line, support::paths::chars_to_position_units(l, first, encoding)},
                                   {line, support::paths::chars_to_position_units(l, last, encoding)}}};
}

}  // namespace qelvok::lsp::navigation
