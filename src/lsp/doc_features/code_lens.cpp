#include "lsp/doc_features/code_lens.hpp"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include <boost/json.hpp>
#include <boost/url/parse.hpp>

#include "analysis/codelens/code_lens.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/config/initialize.hpp"
#include "lsp/core/state.hpp"
#include "lsp/documents/lines.hpp"
#include "lsp/navigation/helpers.hpp"
#include "lsp/navigation/sites.hpp"
#include "lsp/navigation/text_snapshot.hpp"
#include "lsp/protocol/code_lens.hpp"
#include "lsp/protocol/json_read.hpp"
#include "lsp/protocol/text_document.hpp"
#include "lsp/rename/coupled_places.hpp"

namespace qelvok::lsp::codelens {

namespace json = boost::json;
using jsonrpc::RequestResult;

namespace {

// The lines of the document's text in the negotiated encoding, when the text can be had.
struct LensLines {
  std::shared_ptr<const std::string> text;
  std::optional<lines::DocumentLines> lines;
};

rt::Task<LensLines> lens_lines(std::shared_ptr<ServerHandle> handle, std::string uri) {
  LensLines out;
  auto read = navigation::read_document(*handle, std::move(uri));
  auto document = co_await std::move(read);
  if (!document) co_return out;
  out.text = document->text;
  out.lines = lines::DocumentLines::create(*out.text, config::negotiated_position_encoding(*handle->state),
                                           document->source);
  co_return out;
}

// The zero-width lens range at a recorded place; the column stays unconverted without lines.
protocol::Range lens_range(const LensLines& lines, std::uint32_t line, std::uint16_t column) {
  const std::uint32_t at_line = line == 0 ? 0 : line - 1;
  const std::uint32_t character = lines.lines ? lines.lines->to_position_units(at_line, column) : column;
  return {{at_line, character}, {at_line, character}};
}

}  // namespace

rt::Task<RequestResult> code_lens(std::shared_ptr<ServerHandle> handle, const OrderingSlot* slot, json::value params) {
  co_await server::await_prior_notifications(slot, handle->state->notification_ordering);
  handle->state->stamp_activity();
  std::string uri;
  try {
    uri = json::value_to<protocol::TextDocumentIdentifier>(
              protocol::required_member(protocol::required_object(params, "parameters"), "textDocument"))
              .uri;
  } catch (const std::exception& e) {
    co_return jsonrpc::invalid_params("CodeLensParams", e);
  }
  uri = paths::normalize_uri_string(uri);

  std::vector<analysis::codelens::LensCandidate> candidates;
  {
    std::shared_lock lock(handle->state->workspace_info_mutex);
    candidates = analysis::codelens::lens_candidates(handle->state->workspace_info.type_index.get(), uri);
  }
  if (candidates.empty()) co_return json::value(nullptr);

  auto read = lens_lines(handle, uri);
  const auto lines = co_await std::move(read);
  json::array out;
  for (auto& candidate : candidates) {
    protocol::CodeLens lens;
    lens.range = lens_range(lines, candidate.line, candidate.column);
    lens.data = json::value_from(protocol::CodeLensData{uri, std::move(candidate.type_name),
                                                        std::move(candidate.instance_name), candidate.line,
                                                        candidate.column});
    out.push_back(json::value_from(lens));
  }
  co_return json::value(std::move(out));
}

// GCC 12 takes the coroutine frame's own sized delete for a mismatch with its own operator new
// once this long coroutine is inlined into its frame destroyer (a false positive of
// -Wmismatched-new-delete on Asio's awaitable frames).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
rt::Task<RequestResult> code_lens_resolve(std::shared_ptr<ServerHandle> handle, const OrderingSlot* slot,
                                          json::value params) {
  co_await server::await_prior_notifications(slot, handle->state->notification_ordering);
  handle->state->stamp_activity();
  if (!params.is_object()) co_return params;
  const auto data = protocol::parse_lens_data(params.as_object().if_contains("data"));
  if (!data) co_return params;
  const auto url = boost::urls::parse_uri(data->uri);
  if (!url) co_return params;
  const boost::urls::url lens_url(*url);

  std::optional<analysis::codelens::LensInstance> instance;
  {
    std::shared_lock lock(handle->state->workspace_info_mutex);
    instance = analysis::codelens::find_lens_instance(handle->state->workspace_info.type_index.get(), data->uri,
                                                      data->type_name, data->instance_name, data->line,
                                                      data->column);
  }
  if (!instance) co_return params;

  const auto encoding = config::negotiated_position_encoding(*handle->state);
  auto read = lens_lines(handle, data->uri);
  const auto lines = co_await std::move(read);
  const auto range = lens_range(lines, instance->line, instance->column);

  // The uses as references list them: under the type and its subtype keys, every letter case.
  // Only the open documents' texts convert columns (a closed file's columns are taken as they
  // are): a lens is resolved for every definition on screen, and reads no file for it.
  // An entity renamed with localisation keys counts the keys' uses too, as references list them.
  const std::string type_key = data->type_name.substr(0, data->type_name.find('.'));
  struct LensPlaces {
    std::vector<protocol::Location> uses;
    std::vector<protocol::Location> definitions;
    analysis::rename::KeyRenameMap coupled_keys;
  };
  auto collect = [shared = handle, type_key, name = data->instance_name, lens_url, encoding]() {
    ServerState& state = *shared->state;
    const auto places = navigation::entity_places(state, type_key, name);
    std::vector<std::string> files;
    for (const auto* list : {&places.definitions, &places.uses}) {
      for (const auto& place : *list) files.push_back(*place.file);
    }
    const auto open = navigation::open_document_snapshots(state, files);
    const auto lines = navigation::build_line_indexes(open, encoding);
    LensPlaces out;
    out.uses = navigation::place_locations(places.uses, name, lens_url, lines, encoding);
    out.coupled_keys = rename::coupled_keys(state, type_key, name);
    if (!out.coupled_keys.empty()) {
      out.definitions = navigation::place_locations(places.definitions, name, lens_url, lines, encoding);
    }
    return out;
  };
  auto collecting = rt::block_in_place(std::move(collect));
  auto collected = co_await std::move(collecting);
  auto& locations = collected.uses;
  if (!collected.coupled_keys.empty()) {
    auto coupled_query = rename::coupled_key_places(*handle, std::move(collected.coupled_keys),
                                                    std::move(collected.definitions), lens_url);
    auto coupled = co_await std::move(coupled_query);
    // A failed search (a document changed, the budget) leaves the lens with the entity's own uses.
    if (auto* found = std::get_if<rename::CoupledKeyPlaces>(&coupled)) {
      locations.insert(locations.end(), found->uses.begin(), found->uses.end());
      navigation::helpers::dedup_locations(locations);
    }
  }
  json::array location_values;
  for (const auto& location : locations) location_values.push_back(json::value_from(location));
  protocol::Command command{analysis::codelens::reference_title(locations.size()),
                            "qelvok.showReferences",
                            {json::value(lens_url.buffer()), json::value_from(range.start),
                             json::value(std::move(location_values))}};
  auto& lens = params.as_object();
  lens["range"] = json::value_from(range);
  lens["command"] = json::value_from(command);
  co_return params;
}
#pragma GCC diagnostic pop

}  // namespace qelvok::lsp::codelens
