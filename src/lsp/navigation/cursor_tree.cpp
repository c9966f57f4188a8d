#include "lsp/navigation/cursor_tree.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>

#include "lsp/access/paths.hpp"
#include "lsp/core/state.hpp"
#include "lsp/documents/parsed_documents.hpp"
#include "lsp/navigation/text_snapshot.hpp"
#include "parser/parser.hpp"
#include "support/line_text.hpp"
#include "support/position_units.hpp"

namespace qelvok::lsp::navigation {

rt::Task<std::optional<CursorTree>> cursor_tree(ServerHandle& handle, std::string uri, std::uint32_t line,
                                                std::uint32_t character, CursorDocuments documents) {
  ServerState& state = *handle.state;
  const std::string encoding = negotiated_position_encoding(state);
  auto parsed = server::parsed_document(state.parsed_document_sources(), uri, false);
  auto [tree, source] = co_await std::move(parsed);
  SharedText text;
  support::paths::TextSource text_source = support::paths::TextSource::Editor;
  if (tree) {
    std::lock_guard lock(state.document_store_mutex);
    text = state.document_store.open_document_text(uri);
  } else {
    if (documents != CursorDocuments::OpenOrDisk || paths::is_localisation_file(uri) ||
        !(paths::is_script_file(std::filesystem::path(paths::uri_to_path_string(uri))) || paths::is_rules_file(uri))) {
      co_return std::nullopt;
    }
    auto reading = read_document(handle, uri);
    auto read = co_await std::move(reading);
    if (!read || !read->text) co_return std::nullopt;
    text = std::move(read->text);
    text_source = read->source;
    auto parse = rt::block_in_place([text, strings = state.strings]() {
      return std::make_shared<const parser::ParsedFile>(
          parser::parse_string(*text, string_table::with_overlay(strings)));
    });
    tree = co_await std::move(parse);
  }
  if (!text) co_return CursorTree{std::move(tree), std::min<std::uint32_t>(character, 65535)};
  // The editor counts the first line of a file it shows without its byte-order mark from after it.
  if (line == 0 && support::paths::hides_byte_order_mark(*text, text_source)) ++character;
  const auto column = support::paths::token_column_at_cursor(*text, line, character, encoding);
  if (!column) co_return std::nullopt;
  co_return CursorTree{std::move(tree), std::min<std::uint32_t>(*column, 65535)};
}

}  // namespace qelvok::lsp::navigation
