#include "lsp/navigation/cursor_tree.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>

#include "file_manager/scan_settings.hpp"
#include "lsp/access/access.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/core/state.hpp"
#include "lsp/documents/parsed_documents.hpp"
#include "lsp/navigation/closed_trees.hpp"
#include "lsp/navigation/text_snapshot.hpp"
#include "parser/parser.hpp"
#include "support/line_text.hpp"
#include "support/position_units.hpp"

namespace qelvok::lsp::navigation {

namespace {

// A closed file's text and tree: kept from an earlier request while the file is unchanged, else
// read and parsed now and kept. A script file over the scan's size cap is neither read nor
// parsed: the scan left it unread, so a cursor on it names nothing the indexes do not hold. A
// rules file is read up to the read cap, and kept only within the scan's cap.
rt::Task<std::optional<ClosedTree>> closed_file_tree(ServerHandle& handle, std::string uri, bool rules_file) {
  ServerState& state = *handle.state;
  auto roots = read_roots(state);
  auto work = [uri = std::move(uri), roots = std::move(roots), strings = state.strings, rules_file,
               cache = state.closed_trees.get()]() -> std::optional<ClosedTree> {
    constexpr std::uint64_t kKept = file_manager::kMaxListedScriptBytes;
    if (!roots) return std::nullopt;
    const auto path = access::authorize_read(uri, *roots);
    if (!path) return std::nullopt;
    const auto metadata = regular_file_metadata(*path);
    if (!metadata || (!rules_file && metadata->size > kKept)) return std::nullopt;
    if (auto kept = cache->find(uri, *metadata)) return kept;
    const std::uint64_t drops = cache->drops();
    auto read = access::read_capped(*path, rules_file ? access::kReadCap : kKept);
    if (read.kind != access::CappedRead::Kind::Text) return std::nullopt;
    ClosedTree out;
    out.text = std::make_shared<const std::string>(std::move(read.text));
    out.tree = std::make_shared<const parser::ParsedFile>(
        parser::parse_string(*out.text, string_table::with_overlay(strings)));
    out.source = support::paths::TextSource::Disk;
    if (metadata->size <= kKept && out.text->size() <= kKept) cache->insert(std::move(uri), *metadata, out, drops);
    return out;
  };
  try {
    auto run = rt::spawn_blocking(std::move(work));
    co_return co_await std::move(run);
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

}  // namespace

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
    const bool rules_file = paths::is_rules_file(uri);
    if (documents != CursorDocuments::OpenOrDisk || paths::is_localisation_file(uri) ||
        !(rules_file || paths::is_script_file(std::filesystem::path(paths::uri_to_path_string(uri))))) {
      co_return std::nullopt;
    }
    auto reading = closed_file_tree(handle, uri, rules_file);
    auto read = co_await std::move(reading);
    if (!read) co_return std::nullopt;
    tree = std::move(read->tree);
    text = std::move(read->text);
    text_source = read->source;
  }
  if (!text) co_return CursorTree{std::move(tree), std::min<std::uint32_t>(character, 65535)};
  // The editor counts the first line of a file it shows without its byte-order mark from after it.
  if (line == 0 && support::paths::hides_byte_order_mark(*text, text_source)) ++character;
  const auto column = support::paths::token_column_at_cursor(*text, line, character, encoding);
  if (!column) co_return std::nullopt;
  co_return CursorTree{std::move(tree), std::min<std::uint32_t>(*column, 65535)};
}

}  // namespace qelvok::lsp::navigation
