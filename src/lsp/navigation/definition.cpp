// textDocument/definition: in a localisation file, the '$key$' under the cursor; in a rules file,
// the type, enum or single alias referred to; in a game script, what the rules say the token
// refers to (an instance, a variable, a localisation key, an enum value, a file), then a
// fallback by the key or value at the cursor (where the rules read the statement, only the entity
// of which that text is a place, never another entity of that spelling), then the entity the cursor names as references and rename read
// it. Always an array of locations or null.
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <shared_mutex>

#include <boost/url/parse.hpp>

#include "analysis/navigation/held_places.hpp"
#include "analysis/navigation/rules_references.hpp"
#include "analysis/navigation/scanners.hpp"
#include "analysis/navigation/statement_at.hpp"
#include "analysis/navigation/structure.hpp"
#include "lsp/access/root_paths.hpp"
#include "lsp/core/state.hpp"
#include "lsp/loc/loc_locations.hpp"
#include "lsp/navigation/cursor.hpp"
#include "lsp/navigation/helpers.hpp"
#include "lsp/navigation/request_support.hpp"
#include "lsp/navigation/requests.hpp"
#include "lsp/navigation/rules_definition.hpp"
#include "lsp/navigation/sites.hpp"
#include "lsp/navigation/variables.hpp"
#include "lsp/protocol/navigation.hpp"
#include "support/line_text.hpp"
#include "support/position_units.hpp"
#include "support/text.hpp"
#include "support/unicode.hpp"

namespace qelvok::lsp::navigation {

namespace anav = analysis::navigation;
using Locations = std::vector<protocol::Location>;

namespace {

struct Request {
  std::string uri;
  protocol::Position position;
  boost::urls::url fallback;
  std::string encoding;
};

// Records to locations, converted exactly for the files that are open and for closed files where
// a record lies on the first line (which holds the file's byte-order mark, if any). Blocking.
Locations definition_locations(ServerState& state, const std::vector<SiteRecord>& records, std::string_view name,
                               const Request& request) {
  std::vector<std::string> files;
  std::vector<std::string> first_line;
  for (const auto& r : records) {
    files.push_back(r.file);
    if (helpers::lsp_line(r.range.start.line) == 0) first_line.push_back(r.file);
  }
  auto texts = open_document_snapshots(state, files);
  add_disk_texts(state, texts, std::move(first_line));
  const auto lines = build_line_indexes(texts, request.encoding);
  return to_lsp_locations(records, name, request.fallback, lines, request.encoding);
}

// The definitions of an instance, each at its name's own token.
Locations instance_locations(ServerState& state, const CursorSymbol& symbol, const Request& request) {
  return definition_locations(state, entity_definitions(state, symbol.type_name, symbol.name), symbol.name, request);
}

std::optional<Locations> reference_definitions(ServerState& state, const CursorContext& context,
                                               const Request& request) {
  std::vector<SiteRecord> records;
  std::string name;
  if (context.target.kind == ReferenceTarget::Kind::TypeReference) {
    return instance_locations(state,
                              CursorSymbol{context.target.first.value_or(""),
                                           std::string(anav::unquote(context.target.second.value_or("")))},
                              request);
  } else if (context.target.kind == ReferenceTarget::Kind::Variable) {
    name = context.target.first.value_or("");
    std::shared_lock lock(state.workspace_info_mutex);
    for (auto& [file, range] : info::files_with_variable(state.workspace_info, name)) {
      records.push_back(SiteRecord{std::move(file), range});
    }
  } else {
    return std::nullopt;
  }
  return definition_locations(state, records, name, request);
}

// A name the fallback looks up, and the text of the document it was read from.
struct Candidate {
  std::string name;
  anav::TreeSpan span;
};

// The definitions of the entities of the candidate's name, type by type; where the rules read the
// statement at the cursor (`described`), only of the entity one of whose places (its definition's
// name or a use) the candidate's text is: what the rules read there is no other entity of that
// spelling. Without any, the block keys filed under the name that are no place of an entity of
// that name. The first candidate with a location answers.
std::optional<Locations> instance_definitions(ServerState& state, const std::vector<Candidate>& candidates,
                                              bool described, const Request& request) {
  for (const auto& candidate : candidates) {
    std::vector<SiteRecord> records;
    anav::HeldPlaces held;
    for (const auto& typed : named_entity_places(state, candidate.name)) {
      held.add(typed.places);
      if (described && !anav::has_place_in(typed.places, request.uri, candidate.span)) continue;
      for (const auto& definition : typed.places.definitions) {
        records.push_back(SiteRecord{*definition.file, definition.name_range});
      }
    }
    if (records.empty()) {
      {
        std::shared_lock lock(state.workspace_info_mutex);
        if (const auto found = state.workspace_info.type_defs.find(candidate.name);
            found != state.workspace_info.type_defs.end()) {
          for (const auto& [file, range] : found->second) records.push_back(SiteRecord{file, range});
        }
      }
      records = anav::without_held(std::move(records), held);
    }
    auto locations = definition_locations(state, records, candidate.name, request);
    helpers::dedup_locations(locations);
    if (!locations.empty()) return locations;
  }
  return std::nullopt;
}

rt::Task<Locations> loc_key_definition(ServerHandle& handle, std::string key, const Request& request) {
  std::optional<std::pair<std::string, std::uint32_t>> primary;
  {
    std::shared_lock lock(handle.state->loc_locations_mutex);
    // The key-location index keeps keys lower-cased.
    if (auto found = handle.state->loc_locations->primary_location(support::unicode::to_lower(key))) {
      primary = std::pair{found->first.str(), found->second};
    }
  }
  if (!primary) co_return Locations{};
  auto read = read_document(handle, primary->first);
  const auto text = co_await std::move(read);
  std::optional<lines::DocumentLines> lines;
  if (text && text->text) lines = lines::DocumentLines::create(*text->text, request.encoding, text->source);
  // The key's own characters on its line (after the indentation), as references place them.
  std::uint32_t column = 0;
  if (lines && lines->has_line(primary->second)) {
    column = anav::loc_key_column(lines->lines[primary->second], key).value_or(0);
  }
  co_return Locations{protocol::Location{
      std::string(paths::parse_uri(primary->first, request.fallback).buffer()),
      helpers::token_range(lines ? &*lines : nullptr, request.encoding, primary->second, column, key)}};
}

rt::Task<Locations> file_definition(ServerHandle& handle, std::string written, const Request& request) {
  std::string_view text = support::trim_white_space(anav::unquote(written));
  while (!text.empty() && (text.front() == '/' || text.front() == '\\')) text.remove_prefix(1);
  if (text.empty()) co_return Locations{};
  std::vector<std::filesystem::path> roots;
  {
    ServerState& state = *handle.state;
    std::shared_lock lock(state.settings_mutex);
    if (state.settings.roots.root_uri) {
      if (auto path = paths::file_uri_to_path(*state.settings.roots.root_uri)) roots.push_back(std::move(*path));
    }
    if (state.settings.roots.base_game_dir) roots.push_back(*state.settings.roots.base_game_dir);
  }
  auto resolving = access::resolve_reference_blocking(roots, {std::string(text)});
  const auto resolved = co_await std::move(resolving);
  if (resolved.empty() || !resolved[0]) co_return Locations{};
  co_return Locations{protocol::Location{
      std::string(paths::parse_uri(paths::path_to_uri_string(*resolved[0]), request.fallback).buffer()),
      protocol::Range{}}};
}

rt::Task<std::optional<protocol::Location>> rules_definition_location(ServerHandle& handle, std::uint8_t kind,
                                                                      std::string name,
                                                                      std::optional<std::string> token,
                                                                      const Request& request) {
  auto finding = rt::block_in_place(
      [shared = handle.state, kind, name]() { return find_rules_definition(*shared, kind, name); });
  const auto site = co_await std::move(finding);
  if (!site) co_return std::nullopt;
  const std::string file_uri = paths::path_to_uri_string(std::filesystem::path(site->file));
  auto read = read_document(handle, file_uri);
  const auto text = co_await std::move(read);
  std::optional<lines::DocumentLines> lines;
  if (text && text->text) lines = lines::DocumentLines::create(*text->text, request.encoding, text->source);
  std::uint32_t line = helpers::lsp_line(site->line);
  std::uint32_t column = site->column;
  std::string span = site->name;
  if (token && text && text->text) {
    if (const auto found = anav::find_name_in_block(*text->text, line, column, *token)) {
      line = found->line;
      column = found->column;
      span = *token;
    }
  }
  co_return protocol::Location{std::string(paths::parse_uri(file_uri, request.fallback).buffer()),
                               helpers::token_range(lines ? &*lines : nullptr, request.encoding, line, column, span)};
}

rt::Task<std::optional<Locations>> goto_definition(ServerHandle& handle, Request request) {
  ServerState& state = *handle.state;
  if (!paths::is_rules_file(request.uri)) {
    SharedText text;
    {
      std::lock_guard lock(state.document_store_mutex);
      text = state.document_store.open_document_text(request.uri);
    }
    if (text && paths::is_localisation_file(request.uri)) {
      request.position.character = support::paths::on_last_token(*text, request.position.line,
                                                                 request.position.character, request.encoding);
    } else if (text) {
      // A script: white space between statements names nothing.
      const auto on_token = support::paths::token_at_cursor(*text, request.position.line,
                                                            request.position.character, request.encoding);
      if (!on_token) co_return std::nullopt;
      request.position.character = *on_token;
      // A scripted variable: its defining assignments, as its rename finds them.
      if (auto variable = variable_at_cursor(*text, request.position, request.encoding,
                                                 support::paths::TextSource::Editor)) {
        auto finding = variable_locations(handle, request.uri, std::move(*variable), VariablePlaceFilter::Definitions);
        auto found = co_await std::move(finding);
        auto* locations = std::get_if<Locations>(&found);
        if (!locations || locations->empty()) co_return std::nullopt;
        co_return std::move(*locations);
      }
    }
  }
  const std::uint32_t line = request.position.line;
  const std::uint32_t character = request.position.character;
  if (paths::is_localisation_file(request.uri)) {
    const auto reference = parameter_at_open_position(state, request.uri, line, character);
    if (!reference) co_return std::nullopt;
    auto finding = loc_key_definition(handle, reference->name, request);
    auto found = co_await std::move(finding);
    if (found.empty()) co_return std::nullopt;
    co_return found;
  }
  if (paths::is_rules_file(request.uri)) {
    auto reading = definition_in_document(handle, request.uri, request.position);
    const auto reference = co_await std::move(reading);
    if (!reference) co_return std::nullopt;
    auto locating = rules_definition_location(handle, static_cast<std::uint8_t>(reference->kind), reference->name,
                                              std::nullopt, request);
    auto location = co_await std::move(locating);
    if (!location) co_return std::nullopt;
    Locations out;
    out.push_back(std::move(*location));
    co_return out;
  }
  std::shared_ptr<const std::string> root;
  {
    std::shared_lock lock(state.settings_mutex);
    root = state.settings.roots.root_key;
  }
  const std::string path = paths::root_relative_text(request.uri, root);
  auto query = scope_at_position(handle, request.uri, line, character, path);
  const auto context = co_await std::move(query);
  Locations dispatched;
  if (context) {
    auto work = [shared = handle.state, context = *context, request]() {
      return reference_definitions(*shared, context, request);
    };
    auto run = rt::block_in_place(std::move(work));
    auto found = co_await std::move(run);
    if (found) {
      dispatched = std::move(*found);
    } else if (context->target.kind == ReferenceTarget::Kind::LocalisationKey) {
      // The key written between double quotes is the key without them.
      auto finding =
          loc_key_definition(handle, std::string(anav::unquote(context->target.first.value_or(""))), request);
      dispatched = co_await std::move(finding);
    } else if (context->target.kind == ReferenceTarget::Kind::EnumValue) {
      auto locating = rules_definition_location(handle, 1, context->target.first.value_or(""),
                                                std::string(anav::unquote(context->target.second.value_or(""))),
                                                request);
      if (auto location = co_await std::move(locating)) dispatched.push_back(std::move(*location));
    } else if (context->target.kind == ReferenceTarget::Kind::FilePath) {
      auto resolving = file_definition(handle, context->target.first.value_or(""), request);
      dispatched = co_await std::move(resolving);
    }
  }
  helpers::dedup_locations(dispatched);
  if (!dispatched.empty()) co_return dispatched;

  auto reading = cursor_tree(handle, request.uri, line, character, CursorDocuments::Open);
  const auto at = co_await std::move(reading);
  if (!at) co_return std::nullopt;
  const string_table::StringTable table{state.strings.shards, state.strings.registry, at->tree->overlay};
  const auto node =
      anav::statement_at(*at->tree, table, parser::Position{line + 1, static_cast<std::uint16_t>(at->column)});
  if (!node) co_return std::nullopt;
  std::vector<Candidate> candidates;
  if (node->key) {
    if ((support::ascii_iequals(*node->key, "localization_key") || support::ascii_iequals(*node->key, "localisation_key")) &&
        !node->value.empty()) {
      auto finding = loc_key_definition(handle, std::string(anav::unquote(node->value)), request);
      auto found = co_await std::move(finding);
      if (!found.empty()) co_return found;
    }
    if (!node->value.empty()) candidates.push_back(Candidate{std::string(anav::unquote(node->value)), node->value_span});
    candidates.push_back(Candidate{*node->key, *node->key_span});
  } else {
    candidates.push_back(Candidate{std::string(anav::unquote(node->value)), node->value_span});
  }
  const bool described = context && context->described;
  auto work = [shared = handle.state, candidates = std::move(candidates), described, request]() {
    return instance_definitions(*shared, candidates, described, request);
  };
  auto run = rt::block_in_place(std::move(work));
  auto by_name = co_await std::move(run);
  if (by_name && !by_name->empty()) co_return by_name;
  // Neither the rules' context nor the texts at the cursor name an instance (a key a name template
  // makes of one, whatever its value): the cursor's entity, as references and rename read it.
  auto symbol_query = symbol_at_position(handle, request.uri, line, character, path);
  const auto symbol = co_await std::move(symbol_query);
  if (!symbol) co_return std::nullopt;
  auto locate = [shared = handle.state, symbol = *symbol, request]() { return instance_locations(*shared, symbol, request); };
  auto locating = rt::block_in_place(std::move(locate));
  auto found = co_await std::move(locating);
  if (found.empty()) co_return std::nullopt;
  co_return found;
}

}  // namespace

rt::Task<jsonrpc::RequestResult> definition_request(std::shared_ptr<ServerHandle> handle, const OrderingSlot* slot,
                                                    boost::json::value params) {
  co_await server::await_prior_notifications(slot, handle->state->notification_ordering);
  handle->state->stamp_activity();
  auto decoded = decode_params<protocol::TextDocumentPositionParams>(params, "DefinitionParams");
  if (auto* error = std::get_if<jsonrpc::ResponseError>(&decoded)) co_return std::move(*error);
  const auto& p = std::get<0>(decoded);
  Request request;
  request.uri = canonical_uri_text(p.text_document.uri);
  request.position = p.position;
  request.fallback = paths::parse_uri(request.uri, boost::urls::url("file:///unknown"));
  request.encoding = negotiated_position_encoding(*handle->state);
  auto body = goto_definition(*handle, std::move(request));
  auto locations = co_await std::move(body);
  if (!locations || locations->empty()) co_return boost::json::value(nullptr);
  co_return boost::json::value_from(*locations);
}

}  // namespace qelvok::lsp::navigation
