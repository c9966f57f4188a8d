/*
 * Computes inlay hints for an open script in two independent passes, localised titles and scope
 * changes, and merges them into one answer. inlay_hints() first rejects requests that cannot yield
 * hints, then obtains the parse tree and the open text and hands both to compute_hints on the
 * blocking path. Titles need the type index and the localised texts; scope hints also need loaded
 * rules and a scope registry, so titles still appear without them. Each pass holds its own locks,
 * and the first set is released before the second pass reads settings and rules.
 */
#include "lsp/doc_features/inlay_hints.hpp"

#include <limits>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/value_from.hpp>

#include "analysis/inlay/inlay_hints.hpp"
#include "file_manager/extensions.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/access/root_paths.hpp"
#include "lsp/core/state.hpp"
#include "lsp/doc_features/request_params.hpp"
#include "lsp/doc_features/rule_walk.hpp"
#include "lsp/documents/lines.hpp"
#include "lsp/loc/loc_inlay_titles.hpp"
#include "lsp/protocol/doc_features.hpp"
#include "lsp/protocol/inlay_hint.hpp"

namespace qelvok::lsp::inlay {
namespace {

namespace json = boost::json;
namespace ai = analysis::inlay;
using HandlePtr = std::shared_ptr<ServerHandle>;

// Stops at the maximum instead of wrapping: 4294967295 + 1 stays 4294967295, where plain addition
// would give 0 and turn a range to the end of the file into an empty one.
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  return a > std::numeric_limits<std::uint32_t>::max() - b ? std::numeric_limits<std::uint32_t>::max() : a + b;
}

std::vector<ai::Hint> compute_hints(ServerState& state, const std::string& uri, const std::string& text,
                                    const parser::ParsedFile& tree, bool titles, bool scopes, const ai::Range& range) {
  std::string encoding;
  std::string path;
  {
    std::shared_lock lock(state.settings_mutex);
    encoding = state.settings.position_encoding;
    path = paths::root_relative_text(uri, state.settings.roots.root_key);
  }
  // The hints are asked for the open document's text.
  const auto lines = lines::DocumentLines::create(text, encoding, support::paths::TextSource::Editor);
  const string_table::StringTable strings{state.strings.shards, state.strings.registry, tree.overlay};

  std::vector<ai::Hint> title_hints;
  if (titles) {
    // The title context refers directly to the type index and the text table, so both locks are
    // held until collect_hints has made its last callback.
    std::shared_lock info(state.workspace_info_mutex);
    std::shared_lock texts(state.loc_text_mutex);
    const loc_text::TitleContext context{lines, state.workspace_info.type_index.get(), *state.loc_text};
    const ai::TitleFn title = [&](std::string_view value, std::uint32_t line, std::uint32_t column,
                                  bool bare) -> std::optional<ai::Hint> {
      // The argument order changes here: title_for_key takes the bare flag before the column,
      // while the callback receives it last.
      auto hint = loc_text::title_for_key(context, value, line, bare, column);
      if (!hint) return std::nullopt;
      return ai::Hint{{hint->position.line, hint->position.character}, std::move(hint->label)};
    };
    ai::collect_hints(tree.children, tree, strings, range, title, title_hints);
  }

  std::vector<ai::Hint> scope_hints;
  if (scopes) {
    const doc_features::WalkSettings settings = doc_features::walk_settings(state);
    const doc_features::WalkRules rules = doc_features::walk_rules(state);
    // Either part missing leaves the scope hints empty; the title hints are returned all the same.
    if (rules.rules && rules.scopes) {
      // Both locks must outlast the walk, because the inputs borrow the type index and inline
      // scripts without owning them.
      std::shared_lock info(state.workspace_info_mutex);
      std::shared_lock scripts(state.inline_scripts_mutex);
      const validation::ValidationInputs inputs = doc_features::feature_inputs(
          state, rules, strings, settings.game, settings.scope_checks, settings.variable_checks);
      const auto changes = validation::position::scope_changes_in_range(
          tree, path, inputs, saturating_add(range.start.line, 1), saturating_add(range.end.line, 2),
          validation::kMaxScopeChanges);
      scope_hints = ai::scope_hints(changes, *rules.scopes, lines.lines, encoding, range);
    }
  }
  return ai::merge_hints(std::move(title_hints), std::move(scope_hints));
}

}  // namespace

rt::Task<jsonrpc::RequestResult> inlay_hints(HandlePtr handle, const OrderingSlot* slot, json::value params) {
  co_await server::await_prior_notifications(slot, handle->state->notification_ordering);
  auto decoded = doc_features::decode_request<protocol::TextDocumentRangeParams>(params, "InlayHintParams");
  if (auto* error = std::get_if<jsonrpc::ResponseError>(&decoded)) co_return std::move(*error);
  const auto request = std::get<protocol::TextDocumentRangeParams>(std::move(decoded));
  auto& state = *handle->state;
  const std::string uri = paths::normalize_uri_string(request.text_document.uri);

  // Each switch is read once, so a settings change during the request cannot give the two passes a
  // mixed view. With both off, the answer is null before any parsing.
  const bool titles = state.inlay_hints_loc_titles.load(std::memory_order_relaxed);
  const bool scopes = state.inlay_hints_scopes.load(std::memory_order_relaxed);
  if (!titles && !scopes) co_return json::value(nullptr);
  if (const auto extension = paths::extension_of(uri); extension && file_manager::is_localisation_extension(*extension)) {
    co_return json::value(nullptr);
  }
  if (paths::is_rules_file(uri)) co_return json::value(nullptr);

  auto parsed = server::parsed_document(state.parsed_document_sources(), uri, false);
  const std::shared_ptr<const parser::ParsedFile> tree = (co_await std::move(parsed)).first;
  if (!tree) co_return json::value(nullptr);
  std::shared_ptr<const std::string> text;
  {
    // Fetched after the wait for the tree, during which the document may have been closed; a
    // missing text therefore ends in null.
    std::lock_guard lock(state.document_store_mutex);
    text = state.document_store.open_document_text(uri);
  }
  if (!text) co_return json::value(nullptr);

  const ai::Range range{{request.range.start.line, request.range.start.character},
                        {request.range.end.line, request.range.end.character}};
  // Captures by reference are valid here because the coroutine frame holds these locals until the
  // work has been awaited.
  auto work = rt::block_in_place([&state, &uri, &text, &tree, titles, scopes, range]() {
    return compute_hints(state, uri, *text, *tree, titles, scopes, range);
  });
  const auto hints = co_await std::move(work);
  if (hints.empty()) co_return json::value(nullptr);
  json::array out;
  out.reserve(hints.size());
  for (const auto& hint : hints) {
    protocol::InlayHint lsp_hint;
    lsp_hint.position = protocol::Position{hint.position.line, hint.position.character};
    lsp_hint.label = hint.label;
    // Asks the client for a gap between the hint and the source text before it.
    lsp_hint.padding_left = true;
    out.push_back(json::value_from(lsp_hint));
  }
  co_return json::value(std::move(out));
}

}  // namespace qelvok::lsp::inlay
