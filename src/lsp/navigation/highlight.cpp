// textDocument/documentHighlight: on a scripted variable, its places in the document as its
// rename edits them; on an entity, its places in the current document (as references list them,
// found from the document alone); elsewhere every whole-word occurrence of the identifier under the
// cursor. Write where the name is assigned ('=' follows), Read elsewhere. A closed script file over
// the scan's size cap has none: it is read only while open.
#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "analysis/navigation/scanners.hpp"
#include "lsp/access/root_paths.hpp"
#include "lsp/core/state.hpp"
#include "lsp/documents/lines.hpp"
#include "lsp/navigation/cursor.hpp"
#include "lsp/navigation/helpers.hpp"
#include "lsp/navigation/request_support.hpp"
#include "lsp/navigation/requests.hpp"
#include "lsp/navigation/sites.hpp"
#include "lsp/navigation/variables.hpp"
#include "lsp/protocol/navigation.hpp"
#include "support/line_text.hpp"
#include "support/position_units.hpp"

namespace qelvok::lsp::navigation {

namespace anav = analysis::navigation;

namespace {

// The highlights of `word` over a document's lines, in document order. The occurrences' columns
// are character indexes (a carriage return is one), converted as such.
std::vector<protocol::DocumentHighlight> occurrence_highlights(const lines::DocumentLines& lines, std::string word,
                                                               support::paths::TextSource source) {
  std::vector<protocol::DocumentHighlight> out;
  anav::OccurrenceCursor cursor(lines.lines, std::move(word));
  anav::LineChars chars(lines.lines, lines.position_encoding, source);
  const std::uint32_t width = support::paths::char_count(cursor.word());
  while (auto next = cursor.next()) {
    out.push_back(protocol::DocumentHighlight{
        protocol::Range{{next->line, chars.units(next->line, next->column)},
                        {next->line, chars.units(next->line, next->column + width)}},
        static_cast<std::uint8_t>(next->kind)});
  }
  return out;
}

// The entity's places in the document, in document order.
std::vector<protocol::DocumentHighlight> place_highlights(const lines::DocumentLines& lines,
                                                          const anav::EntityPlaces& places, std::string_view uri,
                                                          std::string_view name) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> at;
  for (const auto* list : {&places.definitions, &places.uses}) {
    for (const auto& place : *list) {
      if (*place.file == uri) at.emplace_back(helpers::lsp_line(place.name_range.start.line), place.name_range.start.column);
    }
  }
  std::sort(at.begin(), at.end());
  const std::uint32_t width = support::paths::char_count(name);
  std::vector<protocol::DocumentHighlight> out;
  for (const auto& [line, column] : at) {
    const std::string_view text = lines.has_line(line) ? lines.lines[line] : std::string_view();
    out.push_back(protocol::DocumentHighlight{
        lines.to_range(line, column, line, column + width),
        static_cast<std::uint8_t>(anav::is_key_position(text, column, name))});
  }
  return out;
}

}  // namespace

rt::Task<jsonrpc::RequestResult> highlight_request(std::shared_ptr<ServerHandle> handle, const OrderingSlot* slot,
                                                   boost::json::value params) {
  co_await server::await_prior_notifications(slot, handle->state->notification_ordering);
  auto decoded = decode_params<protocol::TextDocumentPositionParams>(params, "DocumentHighlightParams");
  if (auto* error = std::get_if<jsonrpc::ResponseError>(&decoded)) co_return std::move(*error);
  const auto& request = std::get<0>(decoded);
  const std::string uri = canonical_uri_text(request.text_document.uri);
  auto read = read_document_as_scanned(*handle, uri);
  const auto document = co_await std::move(read);
  if (!document) co_return boost::json::value(nullptr);
  const SharedText& text = document->text;
  ServerState& state = *handle->state;
  std::shared_ptr<const std::string> root;
  std::string encoding;
  {
    std::shared_lock lock(state.settings_mutex);
    root = state.settings.roots.root_key;
    encoding = state.settings.position_encoding;
  }
  if (auto variable = variable_at_cursor(*text, request.position, encoding, document->source)) {
    co_return list_or_null(variable_highlights(*text, encoding, *variable, document->source));
  }
  const std::string path = paths::root_relative_text(uri, root);
  const auto lines = lines::DocumentLines::create(*text, encoding, document->source);
  const std::uint32_t line = request.position.line;
  // The cursor as a character index of its line, as the word scan counts.
  const std::string_view cursor_line = lines.line_text(line);
  const std::uint32_t column = support::paths::char_count(cursor_line.substr(
      0, support::paths::position_units_to_byte_offset(cursor_line, request.position.character, encoding)));
  auto symbol_query = symbol_at_position(*handle, uri, line, request.position.character, path);
  auto symbol = co_await std::move(symbol_query);
  if (symbol) {
    // The places in this document alone: found from its own tree, definitions and calls.
    auto collect = [shared = handle->state, type = symbol->type_name, name = symbol->name, uri]() {
      return document_entity_places(*shared, type, name, uri);
    };
    auto collecting = rt::block_in_place(std::move(collect));
    const auto places = co_await std::move(collecting);
    co_return list_or_null(place_highlights(lines, places, uri, symbol->name));
  }
  const std::optional<std::string> name = anav::word_at_line_column(*text, line, column);
  if (!name || name->empty()) co_return boost::json::value(nullptr);
  co_return list_or_null(occurrence_highlights(lines, std::move(*name), document->source));
}

}  // namespace qelvok::lsp::navigation
