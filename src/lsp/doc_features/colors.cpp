/*
 * Finds the colours of a document by walking its parsed tree with the loaded rules, and turns a
 * colour the user picked back into script text. Both requests wait for the notifications ahead of
 * them before they ask for the document, so they see the edits sent earlier. Each then needs the
 * tree and the text, fetched by separate awaits, and answers an empty array when either is absent.
 * The first request needs the rules to find colours; the second searches the tree at the range the
 * client sends.
 */
#include "lsp/doc_features/colors.hpp"

#include <utility>
#include <vector>

#include <boost/json.hpp>

#include "analysis/color/document_colors.hpp"
#include "file_manager/scan_settings.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/access/root_paths.hpp"
#include "lsp/config/initialize.hpp"
#include "lsp/core/state.hpp"
#include "lsp/doc_features/rule_walk.hpp"
#include "lsp/documents/lines.hpp"
#include "lsp/navigation/text_snapshot.hpp"
#include "lsp/protocol/document_color.hpp"
#include "lsp/protocol/json_read.hpp"
#include "lsp/protocol/text_document.hpp"
#include "support/text.hpp"

namespace qelvok::lsp::color {

namespace json = boost::json;
using jsonrpc::RequestResult;

namespace {

// A localisation extension ("yml", "yaml", "csv", any case) on the URI's last component.
bool has_localisation_extension(std::string_view uri) {
  const auto extension = paths::extension_of(uri);
  if (!extension) return false;
  return support::ascii_iequals(*extension, "yml") || support::ascii_iequals(*extension, "yaml") ||
         support::ascii_iequals(*extension, "csv");
}

}  // namespace

rt::Task<RequestResult> document_colors(std::shared_ptr<ServerHandle> handle, const OrderingSlot* slot,
                                        json::value params) {
  std::string uri;
  try {
    uri = json::value_to<protocol::TextDocumentIdentifier>(
              protocol::required_member(protocol::required_object(params, "parameters"), "textDocument"))
              .uri;
  } catch (const std::exception&) {
    // Colours never fail: parameters without a document name no document.
  }
  co_await server::await_prior_notifications(slot, handle->state->notification_ordering);
  ServerState& state = *handle->state;
  // Reached both when the parameters could not be read and when they name an empty URI; the wait
  // above has happened in either case.
  if (uri.empty()) co_return json::value(json::array());
  uri = paths::normalize_uri_string(uri);
  if (has_localisation_extension(uri) || paths::is_rules_file(uri)) co_return json::value(json::array());
  auto parse = server::parsed_document(state.parsed_document_sources(), uri, false);
  auto tree = (co_await std::move(parse)).first;
  if (!tree) co_return json::value(json::array());
  auto read = navigation::read_document(*handle, uri);
  auto document = co_await std::move(read);
  if (!document) co_return json::value(json::array());

  // The walk runs as blocking work and captures the handle, tree and text by value, so it holds
  // what it reads for itself.
  auto walk = rt::block_in_place([handle, tree, text = document->text, source = document->source, uri]() {
    ServerState& state = *handle->state;
    json::array out;
    // Read once, so that the root key, the lease and the position encoding below all come from the
    // same settings.
    const auto settings = doc_features::walk_settings(state);
    const auto path = paths::root_relative_text(uri, settings.root_key);
    const auto rules = doc_features::walk_rules(state);
    if (!rules.rules) return out;
    std::vector<analysis::color::ColorCandidate> candidates;
    {
      // The candidates must be collected while the lease lives, since the walk reads its inputs;
      // the block ends it before the conversion to ranges, which needs only the text.
      doc_features::WalkLease lease(state, settings, rules, *tree);
      candidates = analysis::color::collect_colors(*tree, lease.inputs, path);
    }
    const auto lines = lines::DocumentLines::create(*text, settings.encoding, source);
    for (const auto& candidate : candidates) {
      // Checked before the span's lines are used for the conversion below; a span that fails drops
      // its own colour and the others are still listed.
      if (!analysis::color::span_is_usable(candidate.span, lines.lines)) continue;
      const auto& [start, end] = candidate.span;
      const auto rgb = analysis::color::to_rgb(candidate.value);
      protocol::ColorInformation info{
          lines.to_range(start.line - 1, start.column, end.line - 1, end.column),
          {rgb.red, rgb.green, rgb.blue, rgb.alpha}};
      out.push_back(json::value_from(info));
    }
    return out;
  });
  co_return json::value(co_await std::move(walk));
}

rt::Task<RequestResult> color_presentations(std::shared_ptr<ServerHandle> handle, const OrderingSlot* slot,
                                            json::value params) {
  protocol::ColorPresentationParams request;
  try {
    request = json::value_to<protocol::ColorPresentationParams>(params);
  } catch (const std::exception& e) {
    // Unlike the listing above, malformed parameters are an error here, and it is returned without
    // waiting for earlier notifications.
    co_return jsonrpc::invalid_params("ColorPresentationParams", e);
  }
  co_await server::await_prior_notifications(slot, handle->state->notification_ordering);
  ServerState& state = *handle->state;
  const auto uri = paths::normalize_uri_string(request.uri);
  auto read = navigation::read_document(*handle, uri);
  auto document = co_await std::move(read);
  if (!document) co_return json::value(json::array());
  const SharedText& text = document->text;
  const auto encoding = config::negotiated_position_encoding(state);
  auto parse = server::parsed_document(state.parsed_document_sources(), uri, false);
  auto tree = (co_await std::move(parse)).first;
  if (!tree) co_return json::value(json::array());

  const auto lines = lines::DocumentLines::create(*text, encoding, document->source);
  const auto& range = request.range;
  // The requested range is passed in the client's own units, 0-based lines and characters in the
  // negotiated encoding, which is why the encoding goes along with the lines.
  const auto found = analysis::color::find_color_at_range(
      *tree, lines.lines, encoding, {range.start.line, range.start.character, range.end.line, range.end.character});
  if (!found) co_return json::value(json::array());
  const auto& picked = request.color;
  // The channels come from the request, but the keyword and the notation come from the value found
  // in the tree.
  auto label = analysis::color::presentation_label({picked.red, picked.green, picked.blue, picked.alpha},
                                                   found->keeps_rgb_keyword, found->notation);
  // The label is also the replacement text, and the edit covers the range the client sent, not a
  // span taken from the tree.
  protocol::ColorPresentation presentation{label, {range, label}};
  co_return json::value(json::array{json::value_from(presentation)});
}

}  // namespace qelvok::lsp::color
