/*
 * Answers the editor's requests to format a whole document or a range of one. Both handlers decode
 * the parameters, wait for earlier notifications, read one snapshot of the document and wrap the
 * formatter call in a closure. The shared last step runs that closure, checks its edits against
 * the snapshot, reports refusals and converts what is left to LSP positions. The closure, the
 * check and the conversion must see the same text, as the edits are positions in it. A document
 * that can't be read, a refused edit, a failed format and an empty edit list are all answered with
 * null.
 */
#include "lsp/doc_features/formatting.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <variant>

#include <boost/json.hpp>

#include "analysis/format/workspace_pass.hpp"
#include "file_manager/scan_settings.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/config/initialize.hpp"
#include "lsp/core/state.hpp"
#include "lsp/doc_features/format_edits.hpp"
#include "lsp/documents/parsed_documents.hpp"
#include "lsp/navigation/text_snapshot.hpp"
#include "lsp/protocol/formatting.hpp"
#include "support/line_text.hpp"
#include "support/position_units.hpp"
#include "support/unicode.hpp"

namespace qelvok::lsp::format {

namespace json = boost::json;
using jsonrpc::RequestResult;

namespace {

// The LSP message type "Warning", used for both the shown and the logged message.
constexpr int kWarning = 2;

// Merges the request's tab size and space choice with the configured settings. The result is a
// copy, so the lock is held for the merge alone and not while formatting runs.
parser::FormatOptions options_for_request(ServerState& state, std::uint32_t tab_size, bool insert_spaces) {
  std::shared_lock lock(state.settings_mutex);
  return analysis::format::request_options(state.settings.format, tab_size, insert_spaces);
}

// An LSP position as a parser position: line + 1 and the parser column of the character, at most
// 65535.
parser::Position internal_position(std::string_view text, const protocol::Position& at, std::string_view encoding) {
  const auto line = support::paths::line_at(text, at.line);
  const std::uint32_t column = support::paths::position_units_to_column(line, at.character, encoding);
  return {at.line + 1, static_cast<std::uint16_t>(std::min<std::uint32_t>(column, 65535))};
}

// Takes the client by reference across a suspension, so the caller must keep its owner alive until
// the task ends; tell_refusal does so by holding the handle in its own frame.
rt::Task<void> warn(const jsonrpc::Client& client, const char* method, std::string text) {
  json::object params{{"type", kWarning}, {"message", std::move(text)}};
  auto send = client.send_notification(method, json::value(std::move(params)));
  co_await std::move(send);
}

// Tells why a document gets no edit on the screen and in the log, each time it is asked.
rt::Task<void> tell_refusal(std::shared_ptr<ServerHandle> handle, std::string uri, std::string reason) {
  const auto message = "Qelvok: did not format " + paths::uri_to_path_string(uri) + ": " + reason + ".";
  auto shown = warn(handle->client, "window/showMessage", message);
  co_await std::move(shown);
  auto logged = warn(handle->client, "window/logMessage", message);
  co_await std::move(logged);
}

// Formats with `run` in place, reports a failure and converts the edits against the document's text.
template <class Run>
rt::Task<RequestResult> finish(std::shared_ptr<ServerHandle> handle, std::string uri,
                               navigation::DocumentText document, Run run) {
  // Refers into `document`, which lives in this coroutine's frame, so it stays valid over the
  // awaits below. The closure's capture copies the shared pointer and so holds the text on its
  // own.
  const std::shared_ptr<const std::string>& text = document.text;
  const bool from_disk = document.source == support::paths::TextSource::Disk;
  // The edits as they may be written: none that would push the file past the size the scan
  // reads, none that would write U+FFFD over bytes of the file that had no character.
  auto formatted = rt::block_in_place(
      [run = std::move(run), text, from_disk]() mutable -> std::pair<parser::FormatRangeResult, std::optional<std::string>> {
        parser::FormatRangeResult result = run();
        auto* edits = std::get_if<std::vector<parser::FormatEdit>>(&result);
        // A parse failure has no edits to check; it passes through unchanged and is reported after
        // the await.
        if (edits == nullptr) return {std::move(result), std::nullopt};
        auto guarded = analysis::format::guard_edits(*text, std::move(*edits), from_disk,
                                                     file_manager::kMaxListedScriptBytes);
        // A refusal drops the whole edit list, not just the offending edit, and carries the reason
        // out beside it.
        if (auto* refusal = std::get_if<analysis::format::Refusal>(&guarded)) {
          return {std::vector<parser::FormatEdit>{}, std::move(refusal->reason)};
        }
        return {std::get<std::vector<parser::FormatEdit>>(std::move(guarded)), std::nullopt};
      });
  auto [result, refusal] = co_await std::move(formatted);
  if (refusal) {
    auto told = tell_refusal(handle, uri, std::move(*refusal));
    co_await std::move(told);
    // The user has been told the reason by now, so the request itself succeeds with no edits
    // instead of failing.
    co_return json::value(nullptr);
  }
  auto reported = report_format_failure(std::move(result), handle, uri);
  auto edits = co_await std::move(reported);
  const auto encoding = config::negotiated_position_encoding(*handle->state);
  auto converted = to_lsp_edits(std::move(edits), *text, encoding, document.source);
  if (!converted) co_return json::value(nullptr);
  // The edits are already JSON text here, so no JSON value is built for them.
  co_return jsonrpc::EncodedResult{text_edits_json(*converted)};
}

}  // namespace

// Turns a formatter result into a plain edit list: edits are moved out as they are, a failure
// becomes an empty list. The caller can't tell a failure from a text that needed no change.
rt::Task<std::vector<parser::FormatEdit>> report_format_failure(parser::FormatRangeResult result,
                                                                std::shared_ptr<ServerHandle> handle,
                                                                std::string uri) {
  if (auto* edits = std::get_if<std::vector<parser::FormatEdit>>(&result)) co_return std::move(*edits);
  const auto& failure = std::get<parser::ParseFailure>(result);
  // Only an unclosed quote is told to the user; other kinds of failure end silently with no edits.
  if (failure.kind != parser::ParseFailure::Kind::UnclosedQuote) co_return std::vector<parser::FormatEdit>{};
  auto told = tell_refusal(std::move(handle), std::move(uri), parser::display_parse_failure(failure));
  co_await std::move(told);
  co_return std::vector<parser::FormatEdit>{};
}

rt::Task<RequestResult> formatting(std::shared_ptr<ServerHandle> handle, const OrderingSlot* slot,
                                   json::value params) {
  protocol::DocumentFormattingParams request;
  try {
    request = json::value_to<protocol::DocumentFormattingParams>(params);
  } catch (const std::exception& e) {
    co_return jsonrpc::invalid_params("DocumentFormattingParams", e);
  }
  // Must come before the document is read: a change the editor sent ahead of this request would
  // otherwise be missing from the text, and the edits would not fit what the editor holds.
  co_await server::await_prior_notifications(slot, handle->state->notification_ordering);
  auto uri = paths::normalize_uri_string(request.uri);
  auto read = navigation::read_document(*handle, uri);
  auto document = co_await std::move(read);
  if (!document) co_return json::value(nullptr);
  const auto* text = &document->text;
  const auto options = options_for_request(*handle->state, request.tab_size, request.insert_spaces);
  // An open document's tree of this very text (validation's, usually) saves parsing it again.
  auto tree = server::tree_of_current_text(handle->state->parsed_document_sources(), uri, *text);
  // Copies the shared text pointer, so the closure has to be built before `document` is moved into
  // finish, which leaves `text` pointing at a moved-from member. Without a tree the text is parsed
  // from scratch.
  auto run = [text = *text, tree = std::move(tree), table = handle->state->strings,
              options]() -> parser::FormatRangeResult {
    auto result = tree ? parser::format::format_parsed_text(*text, *tree, table, options)
                       : parser::format::format_text(*text, table, options);
    if (auto* failure = std::get_if<parser::ParseFailure>(&result)) return *failure;
    // The formatter gives back the full new text; this expresses it as edits against the old one,
    // the form finish expects.
    return parser::format::whole_document_edit(*text, std::get<std::string>(std::move(result)));
  };
  auto done = finish(handle, std::move(uri), std::move(*document), std::move(run));
  co_return co_await std::move(done);
}

// Follows the same steps as whole-document formatting, but passes no parsed tree, and the
// formatter returns edits directly.
rt::Task<RequestResult> range_formatting(std::shared_ptr<ServerHandle> handle, const OrderingSlot* slot,
                                         json::value params) {
  protocol::DocumentRangeFormattingParams request;
  try {
    request = json::value_to<protocol::DocumentRangeFormattingParams>(params);
  } catch (const std::exception& e) {
    co_return jsonrpc::invalid_params("DocumentRangeFormattingParams", e);
  }
  co_await server::await_prior_notifications(slot, handle->state->notification_ordering);
  auto uri = paths::normalize_uri_string(request.uri);
  auto read = navigation::read_document(*handle, uri);
  auto document = co_await std::move(read);
  if (!document) co_return json::value(nullptr);
  const auto* text = &document->text;
  const auto encoding = config::negotiated_position_encoding(*handle->state);
  const auto options = options_for_request(*handle->state, request.tab_size, request.insert_spaces);
  // Both ends are converted on the very text that is formatted, since a column depends on the
  // characters before it on its line and on the negotiated encoding.
  const auto start = internal_position(**text, request.range.start, encoding);
  const auto end = internal_position(**text, request.range.end, encoding);
  auto run = [text = *text, table = handle->state->strings, options, start, end]() {
    return parser::format::format_range(*text, table, options, start, end);
  };
  auto done = finish(handle, std::move(uri), std::move(*document), std::move(run));
  co_return co_await std::move(done);
}

}  // namespace qelvok::lsp::format
