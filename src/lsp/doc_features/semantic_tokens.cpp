/*
 * Serves the three token requests over one path: take the open text with its hash, run
 * `compute_tokens`, encode the result. `compute_tokens` gathers its inputs under short separate
 * locks and hands them to `walk_blocking` on the blocking pool. Full and delta requests ask the
 * cache before the walk and update it afterwards. No cache or document lock is held in between, so
 * the document may change meanwhile; the hash stored is the one taken together with the text at
 * the start.
 */
#include "lsp/doc_features/semantic_tokens.hpp"

#include <exception>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include <boost/json/value_from.hpp>

#include "file_manager/extensions.hpp"
#include "game/game_id.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/access/root_paths.hpp"
#include "lsp/core/log_targets.hpp"
#include "lsp/core/span_scope.hpp"
#include "lsp/core/state.hpp"
#include "lsp/doc_features/request_params.hpp"
#include "lsp/doc_features/rule_walk.hpp"
#include "lsp/doc_features/semantic_token_cache.hpp"
#include "lsp/protocol/bind.hpp"
#include "lsp/protocol/doc_features.hpp"
#include "lsp/protocol/semantic_tokens_json.hpp"
#include "profiling/log.hpp"

namespace qelvok::lsp::semantic {
namespace {

namespace json = boost::json;
using HandlePtr = std::shared_ptr<ServerHandle>;
using SharedText = std::shared_ptr<const std::string>;

// Everything the walk reads, gathered from the state one lock at a time before it starts.
struct WalkInputs {
  SharedText text;
  std::shared_ptr<const parser::ParsedFile> tree;
  // Computed for `text`; the walk dereferences this without a check, so it must be set before the
  // job starts.
  SharedLineStarts line_starts;
  std::string encoding;
  std::string path;  // relative to the workspace root
  std::uint8_t game = 255;
  bool scope_checks = true;
  bool variable_checks = true;
  doc_features::WalkRules rules;
  string_table::StringTable strings;
};

// A URI without an extension skips the localisation test and is judged by the rules-file test
// alone.
bool is_refused_kind(std::string_view uri) {
  if (const auto extension = paths::extension_of(uri); extension && file_manager::is_localisation_extension(*extension)) {
    return true;
  }
  return paths::is_rules_file(uri);
}

std::vector<std::uint32_t> walk_blocking(ServerState& state, const WalkInputs& in,
                                         std::optional<analysis::semantic::LineRange> range) {
  std::vector<std::uint32_t> tokens;
  if (in.rules.rules) {
    // The inputs borrow what these two locks guard, so both stay held until the encoding has
    // returned. The workspace-info lock comes first, the order used wherever both are taken for
    // these inputs.
    std::shared_lock info(state.workspace_info_mutex);
    std::shared_lock scripts(state.inline_scripts_mutex);
    const validation::ValidationInputs inputs =
        doc_features::feature_inputs(state, in.rules, in.strings, in.game, in.scope_checks, in.variable_checks);
    const analysis::semantic::RuleInputs rule_inputs{inputs, in.path};
    tokens = analysis::semantic::encoded_document_tokens(*in.tree, in.strings, *in.text, *in.line_starts, in.encoding,
                                                         &rule_inputs, range);
  } else {
    // Without a rule set nothing guarded is borrowed, so this branch takes no locks and passes
    // null for the rule inputs.
    tokens = analysis::semantic::encoded_document_tokens(*in.tree, in.strings, *in.text, *in.line_starts, in.encoding,
                                                         nullptr, range);
  }
  return tokens;
}

// The canonical URI text and the open document's current text with the store's hash of it (no
// text when it is not open).
struct OpenText {
  std::string uri;
  SharedText text;
  std::uint64_t text_hash = 0;
};

// Text and hash are taken under one hold of the store's lock, so they describe the same state of
// the document. For a document that is not open the hash stays 0, so callers must test `text`
// before using it.
OpenText document_of(ServerState& state, const std::string& uri) {
  OpenText out;
  out.uri = paths::normalize_uri_string(uri);
  std::lock_guard lock(state.document_store_mutex);
  if (auto open = state.document_store.lookup_open_document(out.uri)) {
    out.text = std::move(open->text);
    out.text_hash = open->text_hash;
  }
  return out;
}

}  // namespace

// Expects `uri` in the canonical form `document_of` produces, since it is used unchanged to look
// up the document. The parameters are taken by value because they must survive the suspensions
// below.
rt::Task<std::optional<std::vector<std::uint32_t>>> compute_tokens(HandlePtr handle, std::string uri, SharedText text,
                                                                   std::optional<analysis::semantic::LineRange> range) {
  auto& state = *handle->state;
  // Tested before the parse is requested, so a refused file costs no parsing.
  if (is_refused_kind(uri)) co_return std::nullopt;
  auto parsed = server::parsed_document(state.parsed_document_sources(), uri, false);
  const std::shared_ptr<const parser::ParsedFile> tree = (co_await std::move(parsed)).first;
  if (!tree) co_return std::nullopt;

  WalkInputs in;
  in.text = std::move(text);
  in.tree = std::move(tree);
  std::shared_ptr<const std::string> root;
  std::string game_name;
  {
    // The block ends the settings lock before the rules and the document store are locked. The
    // root key is shared rather than copied, and stays alive after the lock is gone even if the
    // settings change.
    std::shared_lock lock(state.settings_mutex);
    game_name = state.settings.language;
    in.scope_checks = state.settings.scope_checks;
    in.variable_checks = state.settings.variable_checks;
    in.encoding = state.settings.position_encoding;
    root = state.settings.roots.root_key;
  }
  in.game = static_cast<std::uint8_t>(game::parse_game_id(game_name));
  in.path = paths::root_relative_text(uri, root);
  in.rules = doc_features::walk_rules(state);
  // Needs `in.tree` to be set already, as the view includes that tree's overlay.
  in.strings = string_table::StringTable{state.strings.shards, state.strings.registry, in.tree->overlay};
  {
    std::lock_guard lock(state.document_store_mutex);
    in.line_starts = state.document_store.cached_line_starts(uri, in.text);
    // The store may have no line starts for this text; building them here keeps the pointer
    // non-null for the walk.
    if (!in.line_starts) in.line_starts = build_line_starts(*in.text);
  }

  auto state_ref = handle->state;
  try {
    // The job owns its inputs and its own copy of the state pointer, so it refers to nothing in
    // this coroutine's frame. `in` is moved from after this line.
    auto work = rt::spawn_blocking([state_ref, in = std::move(in), range]() { return walk_blocking(*state_ref, in, range); });
    // An exception thrown by the walk surfaces at this await. It is logged below and becomes an
    // empty result, which the handlers answer with null instead of an error.
    co_return co_await std::move(work);
  } catch (const std::exception& e) {
    QELVOK_ERROR(kServerTarget, "semantic token worker failed", {"uri", uri}, {"error", std::string(e.what())});
  } catch (...) {
    QELVOK_ERROR(kServerTarget, "semantic token worker failed", {"uri", uri}, {"error", std::string("unknown failure")});
  }
  co_return std::nullopt;
}

rt::Task<jsonrpc::RequestResult> semantic_tokens_full(HandlePtr handle, const OrderingSlot* slot, json::value params) {
  // Has to precede `document_of`, so that the text read there reflects the notifications that came
  // before this request.
  co_await server::await_prior_notifications(slot, handle->state->notification_ordering);
  auto decoded = doc_features::decode_request<protocol::SemanticTokensParams>(params, "SemanticTokensParams");
  if (auto* error = std::get_if<jsonrpc::ResponseError>(&decoded)) co_return std::move(*error);
  const auto request = std::get<protocol::SemanticTokensParams>(std::move(decoded));
  SpanScope scope(profiling::Level::Info, kServerTarget, "semantic_tokens_full_impl");
  auto& state = *handle->state;
  auto [uri, text, text_hash] = document_of(state, request.text_document.uri);
  if (!text) co_return json::value(nullptr);

  if (auto hit = cached_full_answer(state, text_hash, uri)) co_return jsonrpc::EncodedResult{std::move(*hit)};
  auto tokens = co_await scope.around(compute_tokens(handle, uri, text, std::nullopt));
  if (!tokens) co_return json::value(nullptr);
  const auto result_id = next_result_id(state);
  // Encoded before the tokens are moved into the cache on the next line. The id is taken only once
  // the walk has succeeded, so a failed one uses up no id and leaves the cached entry as it was.
  auto answer = protocol::semantic_tokens_json(result_id, *tokens);
  store_tokens(state, uri, result_id, std::move(*tokens), text_hash);
  co_return jsonrpc::EncodedResult{std::move(answer)};
}

rt::Task<jsonrpc::RequestResult> semantic_tokens_full_delta(HandlePtr handle, const OrderingSlot* slot,
                                                            json::value params) {
  co_await server::await_prior_notifications(slot, handle->state->notification_ordering);
  auto decoded = doc_features::decode_request<protocol::SemanticTokensDeltaParams>(params, "SemanticTokensDeltaParams");
  if (auto* error = std::get_if<jsonrpc::ResponseError>(&decoded)) co_return std::move(*error);
  const auto request = std::get<protocol::SemanticTokensDeltaParams>(std::move(decoded));
  SpanScope scope(profiling::Level::Info, kServerTarget, "semantic_tokens_full_delta_impl");
  auto& state = *handle->state;
  auto [uri, text, text_hash] = document_of(state, request.text_document.uri);
  if (!text) co_return json::value(nullptr);

  // If the text is unchanged but the client names another id, this fails and the walk runs again;
  // `delta_against_cache` then finds no matching id either and returns the full tokens.
  if (auto renewed = renew_unchanged_result(state, text_hash, uri, request.previous_result_id)) {
    co_return json::value_from(protocol::SemanticTokensDelta{std::move(*renewed), {}});
  }
  auto tokens = co_await scope.around(compute_tokens(handle, uri, text, std::nullopt));
  if (!tokens) co_return json::value(nullptr);
  auto answer = delta_against_cache(state, uri, request.previous_result_id, next_result_id(state), std::move(*tokens),
                                    text_hash);
  // The answer is either a delta or full tokens; both alternatives are converted by the same call.
  co_return std::visit([](const auto& a) { return json::value_from(a); }, answer);
}

rt::Task<jsonrpc::RequestResult> semantic_tokens_range(HandlePtr handle, const OrderingSlot* slot, json::value params) {
  co_await server::await_prior_notifications(slot, handle->state->notification_ordering);
  auto decoded = doc_features::decode_request<protocol::TextDocumentRangeParams>(params, "SemanticTokensRangeParams");
  if (auto* error = std::get_if<jsonrpc::ResponseError>(&decoded)) co_return std::move(*error);
  const auto request = std::get<protocol::TextDocumentRangeParams>(std::move(decoded));
  SpanScope scope(profiling::Level::Info, kServerTarget, "semantic_tokens_range_impl");
  auto& state = *handle->state;
  auto [uri, text, text_hash] = document_of(state, request.text_document.uri);
  if (!text) co_return json::value(nullptr);

  // An end at character 0 leaves its line out.
  const auto& range = request.range;
  analysis::semantic::LineRange lines;
  lines.first = range.start.line == UINT32_MAX ? UINT32_MAX : range.start.line + 1;
  if (range.end.character == 0) {
    lines.last = std::max<std::uint32_t>(range.end.line, 1);
  } else {
    lines.last = range.end.line == UINT32_MAX ? UINT32_MAX : range.end.line + 1;
  }
  auto tokens = co_await scope.around(compute_tokens(handle, uri, text, lines));
  if (!tokens) co_return json::value(nullptr);
  // These tokens cover only part of the document, so they are not stored: a later full request
  // would be answered with them.
  co_return jsonrpc::EncodedResult{protocol::semantic_tokens_json(std::nullopt, *tokens)};
}

}  // namespace qelvok::lsp::semantic
