// textDocument/documentSymbol: the outline of one document, from the first source that gives
// one: a localisation file's keys, the tree's blocks (editors with hierarchical support), or the
// instances and variables the indexes record for the file.
#include <mutex>
#include <shared_mutex>
#include <variant>

#include <boost/url/parse.hpp>

#include "analysis/navigation/document_symbols.hpp"
#include "localization/service.hpp"
#include "lsp/core/state.hpp"
#include "lsp/documents/lines.hpp"
#include "lsp/navigation/helpers.hpp"
#include "lsp/navigation/request_support.hpp"
#include "lsp/navigation/requests.hpp"
#include "lsp/protocol/navigation.hpp"
#include "support/line_text.hpp"
#include "support/position_units.hpp"
#include "support/text.hpp"

namespace qelvok::lsp::navigation {

namespace anav = analysis::navigation;

namespace {

using Outline = std::variant<std::vector<protocol::DocumentSymbol>, std::vector<protocol::SymbolInformation>>;

// One generic lambda serves both alternatives of the variant, so the list held decides whether the
// answer is nested symbols or flat ones with locations.
boost::json::value outline_json(const Outline& outline) {
  return std::visit([](const auto& list) { return list_or_null(list); }, outline);
}

protocol::Range convert(const lines::DocumentLines& lines, const anav::CharRange& range) {
  return lines.to_range(range.start.line, range.start.column, range.end.line, range.end.column);
}

// The outline's JSON text with its positions in position units.
std::string block_outline_json(const lines::DocumentLines& lines, const anav::Outline& outline) {
  // The list is flat, so nesting survives only through the order of `outline.symbols` and each
  // entry's `descendants` number; reordering or dropping an entry here would break the tree. The
  // detail is passed as a view into `outline`, which must therefore outlive `flat`.
  std::vector<protocol::FlatDocumentSymbol> flat;
  flat.reserve(outline.symbols.size());
  for (const auto& symbol : outline.symbols) {
    flat.push_back(protocol::FlatDocumentSymbol{
        symbol.name, symbol.has_detail() ? std::optional<std::string_view>(symbol.detail) : std::nullopt,
        protocol::kSymbolStruct, convert(lines, symbol.range), convert(lines, symbol.selection), symbol.descendants});
  }
  return protocol::document_symbols_json(flat);
}

// Gives nothing for blank text, for a failed parse and for a file without entries. The caller
// takes that as a sign to try its next source, so an empty outline must not be returned in its
// place.
std::optional<Outline> localisation_symbols(std::string_view text, const std::string& uri, bool hierarchical,
                                            const std::string& encoding, support::paths::TextSource source) {
  if (support::trim_white_space(text).empty()) return std::nullopt;
  const auto parsed = localization::service::parse_loc_document(paths::uri_to_path_string(uri), text, 255);
  // The parse result is a variant; holding anything but the file list counts as having no outline,
  // not as an error of the request.
  const auto* files = std::get_if<std::vector<localization::LocalisationFile>>(&parsed);
  if (!files) return std::nullopt;
  const auto lines = lines::DocumentLines::create(text, encoding, source);
  std::vector<protocol::DocumentSymbol> nested;
  std::vector<protocol::SymbolInformation> flat;
  for (const auto& file : *files) {
    for (const auto& entry : file.entries) {
      // The parsed line is converted to the protocol's numbering, where the first line is 0,
      // before it is used to fetch the line's text.
      const auto line = helpers::lsp_line(static_cast<std::uint32_t>(entry.key_position.line));
      const std::string_view line_text = lines.line_text(line);
      // The key's column comes from searching the line's text, and the first match wins. A key not
      // found on its line is placed at column 0 and still gets a range of its own length.
      const auto found = line_text.find(entry.key);
      // `find` gives a byte offset, while the conversion below wants characters, so the text
      // before the key is counted. For a key `foo` indented by one space, `found` is 1, `c` is 1
      // and `e` is 4; a two-byte letter ahead of the key would raise `found` by 2 but `c` by 1.
      const std::uint32_t c = found == std::string_view::npos ? 0 : support::paths::char_count(line_text.substr(0, found));
      const std::uint32_t e = c + support::paths::char_count(entry.key);
      // Character indexes of the line (a carriage return counts as one), not parser columns.
      const protocol::Range range{{line, support::paths::chars_to_position_units(line_text, c, encoding)},
                                  {line, support::paths::chars_to_position_units(line_text, e, encoding)}};
      // Only one of the two lists is filled in a call. Nested entries have no children and use the
      // key's range for both ranges, which keeps the selection inside the symbol as the protocol
      // demands.
      if (hierarchical) {
        nested.push_back(protocol::DocumentSymbol{entry.key, std::nullopt, protocol::kSymbolKey, range, range, {}});
      } else {
        flat.push_back(protocol::SymbolInformation{entry.key, protocol::kSymbolKey, protocol::Location{uri, range},
                                                   std::nullopt});
      }
    }
  }
  if (nested.empty() && flat.empty()) return std::nullopt;
  if (hierarchical) return Outline(std::move(nested));
  return Outline(std::move(flat));
}

// Owned copies of what the indexes record for one file, so that positions can be converted after
// the index lock is released. Lines and columns are still as the indexes hold them.
struct FileSymbolSources {
  struct Instance {
    std::string type_name;
    std::string name;
    std::uint32_t line = 0;
    std::uint16_t column = 0;
  };
  std::vector<Instance> instances;
  std::vector<std::pair<std::string, info::Range>> variables;
};

// Holds the shared lock only while copying. A file the indexes don't know yields empty lists.
FileSymbolSources collect_file_symbols(ServerState& state, const std::string& uri) {
  FileSymbolSources out;
  std::shared_lock lock(state.workspace_info_mutex);
  for (const auto& found : state.workspace_info.type_index.get().instances_in_file(uri)) {
    // Instances filed under a type key with a dot are left out: `a.b` is skipped where `a` is
    // kept. The null check must stay ahead of the reads of `found.instance` below.
    if (found.type_key.find('.') != std::string_view::npos || !found.instance) continue;
    out.instances.push_back({std::string(found.type_key), found.instance->name, found.instance->line,
                             found.instance->column});
  }
  // Looked up with `find`, since `operator[]` would insert a missing file, a write that a shared
  // lock does not allow.
  if (const auto file = state.workspace_info.files.find(uri); file != state.workspace_info.files.end()) {
    for (const auto& [name, range] : file->second.name_positions) out.variables.emplace_back(name, range);
  }
  return out;
}

// Lists the instances first, then the variables, each group in the order it was collected; nothing
// is sorted or merged.
std::vector<protocol::SymbolInformation> flat_symbols(const FileSymbolSources& sources,
                                                      const std::optional<DocumentText>& document,
                                                      const std::string& uri, const std::string& encoding) {
  std::optional<lines::DocumentLines> lines;
  if (document && document->text) lines = lines::DocumentLines::create(*document->text, encoding, document->source);
  // Null when the document has no text; the symbols are still listed, and `token_range` then has
  // to place them without the line's text.
  const lines::DocumentLines* view = lines ? &*lines : nullptr;
  std::vector<protocol::SymbolInformation> out;
  for (const auto& instance : sources.instances) {
    // The instance's type goes into the last field, which variables leave empty.
    out.push_back(protocol::SymbolInformation{
        instance.name, protocol::kSymbolStruct,
        protocol::Location{uri, helpers::token_range(view, encoding, helpers::lsp_line(instance.line), instance.column,
                                                     instance.name)},
        instance.type_name});
  }
  for (const auto& [name, range] : sources.variables) {
    out.push_back(protocol::SymbolInformation{
        name, protocol::kSymbolConstant,
        protocol::Location{uri, helpers::token_range(view, encoding, helpers::lsp_line(range.start.line),
                                                     range.start.column, name)},
        std::nullopt});
  }
  return out;
}

}  // namespace

// Waits for the notifications ordered ahead of this request before reading any state, so the
// answer reflects them. Each source that yields nothing falls through to the next, and the indexes
// come last, so a localisation file without keys can still reach the later steps.
rt::Task<jsonrpc::RequestResult> document_symbol_request(std::shared_ptr<ServerHandle> handle,
                                                         const OrderingSlot* slot, boost::json::value params) {
  co_await server::await_prior_notifications(slot, handle->state->notification_ordering);
  ServerState& state = *handle->state;
  state.stamp_activity();
  // Accepts both the usual parameters with a `textDocument` member and a bare identifier. The
  // `contains` test comes first because `at` throws on a missing member.
  auto decoded = decode_params<protocol::TextDocumentIdentifier>(
      params.is_object() && params.as_object().contains("textDocument") ? params.at("textDocument") : params,
      "DocumentSymbolParams");
  if (auto* error = std::get_if<jsonrpc::ResponseError>(&decoded)) co_return std::move(*error);
  const std::string uri = canonical_uri_text(std::get<0>(decoded).uri);
  const std::string encoding = negotiated_position_encoding(state);
  // Read once, so that one request keeps to one shape of answer throughout.
  const bool hierarchical = state.hierarchical_document_symbol_support.load(std::memory_order_relaxed);

  if (paths::is_localisation_file(uri)) {
    auto read = read_document(*handle, uri);
    if (const auto document = co_await std::move(read)) {
      auto work = [document = *document, uri, hierarchical, encoding]() {
        return localisation_symbols(*document.text, uri, hierarchical, encoding, document.source);
      };
      auto run = rt::block_in_place(std::move(work));
      if (auto outline = co_await std::move(run)) co_return outline_json(*outline);
    }
  }
  // Block nesting can't be expressed in the flat form, so other editors go straight to the
  // indexes.
  if (hierarchical) {
    auto parsed = server::parsed_document(state.parsed_document_sources(), uri, false);
    const auto [tree, source] = co_await std::move(parsed);
    if (tree) {
      auto read = read_document(*handle, uri);
      auto document = co_await std::move(read);
      // The work holds its own handles to the state and the tree, which keeps both alive while it
      // runs.
      auto work = [shared = handle->state, tree = tree, document = std::move(document), encoding]() {
        const std::string empty;
        const auto lines = document && document->text
                               ? lines::DocumentLines::create(*document->text, encoding, document->source)
                               : lines::DocumentLines::create(empty, encoding, support::paths::TextSource::Disk);
        // Names in the tree are resolved through the shared strings together with this tree's own
        // overlay; another tree's overlay would not fit.
        const string_table::StringTable table{shared->strings.shards, shared->strings.registry, tree->overlay};
        const auto outline = anav::block_outline(tree->children, *tree, table);
        // An empty string stands for a tree without blocks and is never sent: the check after the
        // await moves on to the indexes.
        return outline.symbols.empty() ? std::string() : block_outline_json(lines, outline);
      };
      auto run = rt::block_in_place(std::move(work));
      auto symbols = co_await std::move(run);
      // The outline is already JSON text, so it is passed on as encoded rather than built into a
      // JSON value first.
      if (!symbols.empty()) co_return jsonrpc::EncodedResult{std::move(symbols)};
    }
  }
  // The copies are complete and the index lock is released before the document is read, so no lock
  // is held across that await.
  auto collect = [shared = handle->state, uri]() { return collect_file_symbols(*shared, uri); };
  auto collecting = rt::block_in_place(std::move(collect));
  auto sources = co_await std::move(collecting);
  auto read = read_document(*handle, uri);
  auto document = co_await std::move(read);
  auto build = [sources = std::move(sources), document = std::move(document), uri, encoding]() {
    return flat_symbols(sources, document, uri, encoding);
  };
  auto building = rt::block_in_place(std::move(build));
  auto flat = co_await std::move(building);
  co_return list_or_null(flat);
}

}  // namespace qelvok::lsp::navigation
