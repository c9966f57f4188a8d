// textDocument/references: on a scripted variable, every place its rename edits; elsewhere four
// strategies in order, the first with a location answering: the
// localisation key the rules read under the cursor (its definitions, its uses in every script
// file, read by one budgeted sweep and checked against document changes, and its '$key$' uses in
// localisation files), the entity the cursor names (its places, and those of the localisation
// keys its rename renames with it), a known localisation key under the cursor read from the text
// alone (searched as the first), and the name workspace info records per file. An entity the
// cursor names answers with its places, an empty list when it has none. The two strategies that
// read a name from the text alone list no place the index holds as a definition or use of an
// entity of that name. A document that is not open is read from disk and parsed for the request,
// so that the answer is the one the document open would give.
#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include <boost/url/parse.hpp>

#include "analysis/navigation/held_places.hpp"
#include "analysis/navigation/scanners.hpp"
#include "analysis/navigation/text_scan.hpp"
#include "lsp/access/root_paths.hpp"
#include "lsp/core/state.hpp"
#include "lsp/navigation/cursor.hpp"
#include "lsp/navigation/helpers.hpp"
#include "lsp/navigation/loc_file_uses.hpp"
#include "lsp/navigation/references.hpp"
#include "lsp/navigation/request_support.hpp"
#include "lsp/navigation/requests.hpp"
#include "lsp/navigation/sites.hpp"
#include "lsp/navigation/sweep.hpp"
#include "lsp/navigation/sweep_task.hpp"
#include "lsp/navigation/variables.hpp"
#include "lsp/protocol/navigation.hpp"
#include "lsp/rename/coupled_places.hpp"
#include "support/text.hpp"

namespace qelvok::lsp::navigation {

namespace anav = analysis::navigation;

namespace {

struct EntitySites {
  std::string name;
  anav::EntityPlaces places;
  std::vector<std::string> files;
  analysis::rename::KeyRenameMap coupled_keys;
};

struct NameSites {
  std::string name;
  std::vector<SiteRecord> sites;
  std::vector<std::string> files;
};

// The places of every entity of that name.
anav::HeldPlaces held_places(ServerState& state, std::string_view name) {
  anav::HeldPlaces held;
  for (const auto& typed : named_entity_places(state, name)) held.add(typed.places);
  return held;
}

bool location_less(const protocol::Location& a, const protocol::Location& b) {
  if (a.uri != b.uri) return a.uri < b.uri;
  return a.range.start < b.range.start;
}

rt::Task<std::optional<EntitySites>> entity_reference_sites(ServerHandle& handle, std::string uri,
                                                            protocol::Position position, std::string path,
                                                            bool include_declaration) {
  auto query = symbol_at_position(handle, uri, position.line, position.character, path, CursorDocuments::OpenOrDisk);
  auto symbol = co_await std::move(query);
  if (!symbol) co_return std::nullopt;
  auto work = [shared = handle.state, symbol = *symbol, include_declaration]() {
    EntitySites out;
    out.name = symbol.name;
    out.places = entity_places(*shared, symbol.type_name, symbol.name);
    out.coupled_keys = rename::coupled_keys(*shared, symbol.type_name, symbol.name);
    // The definitions stay when the entity has coupled keys: its own definition is then told
    // from the keys' uses by them.
    if (!include_declaration && out.coupled_keys.empty()) out.places.definitions.clear();
    for (const auto* list : {&out.places.definitions, &out.places.uses}) {
      for (const auto& site : *list) out.files.push_back(*site.file);
    }
    return out;
  };
  auto run = rt::block_in_place(std::move(work));
  co_return co_await std::move(run);
}

std::vector<protocol::Location> entity_locations(const EntitySites& sites, const NavigationSnapshot& snapshot,
                                                 const std::string& encoding, const boost::urls::url& fallback) {
  const auto lines = build_line_indexes(snapshot, encoding);
  auto out = place_locations(sites.places.definitions, sites.name, fallback, lines, encoding);
  auto uses = place_locations(sites.places.uses, sites.name, fallback, lines, encoding);
  out.insert(out.end(), std::make_move_iterator(uses.begin()), std::make_move_iterator(uses.end()));
  return out;
}

// The entity's places, and when its rename renames localisation keys with it, the keys' places
// too (declarations only when asked), each location once; none when the cursor names no entity.
// An entity that nothing uses answers an empty list: that is its answer.
rt::Task<NavigationResult<std::optional<std::vector<protocol::Location>>>> entity_reference_locations(
    ServerHandle& handle, std::string uri, protocol::Position position, std::string path, bool include_declaration,
    std::string encoding, boost::urls::url fallback) {
  auto entity_query = entity_reference_sites(handle, uri, position, path, include_declaration);
  auto entity = co_await std::move(entity_query);
  if (!entity) co_return std::optional<std::vector<protocol::Location>>();
  auto reading = read_text_snapshots(handle, entity->files);
  auto snapshot = co_await std::move(reading);
  if (auto* error = std::get_if<NavigationError>(&snapshot)) co_return std::move(*error);
  auto locations = entity_locations(*entity, std::get<0>(snapshot), encoding, fallback);
  if (entity->coupled_keys.empty()) co_return std::optional(std::move(locations));
  const auto defined = static_cast<std::ptrdiff_t>(entity->places.definitions.size());
  std::vector<protocol::Location> definitions(locations.begin(), locations.begin() + defined);
  if (!include_declaration) locations.erase(locations.begin(), locations.begin() + defined);
  auto coupled_query =
      rename::coupled_key_places(handle, std::move(entity->coupled_keys), std::move(definitions), fallback);
  auto coupled = co_await std::move(coupled_query);
  if (auto* error = std::get_if<NavigationError>(&coupled)) co_return std::move(*error);
  auto& places = std::get<0>(coupled);
  if (include_declaration) locations.insert(locations.end(), places.declarations.begin(), places.declarations.end());
  locations.insert(locations.end(), places.uses.begin(), places.uses.end());
  helpers::dedup_locations(locations);
  co_return std::optional(std::move(locations));
}

rt::Task<std::optional<NameSites>> name_reference_sites(ServerHandle& handle, std::string uri,
                                                        protocol::Position position, bool include_declaration) {
  auto query = open_document_position(handle, uri, position.line, position.character, CursorDocuments::OpenOrDisk);
  auto node = co_await std::move(query);
  if (!node) co_return std::nullopt;
  auto work = [shared = handle.state, name = node->key.value_or(node->value), include_declaration]() {
    ServerState& state = *shared;
    NameSites out;
    out.name = name;
    {
      std::shared_lock lock(state.workspace_info_mutex);
      if (include_declaration && !state.workspace_info.type_defs.empty()) {
        if (const auto found = state.workspace_info.type_defs.find(name);
            found != state.workspace_info.type_defs.end()) {
          for (const auto& [file, range] : found->second) out.sites.push_back(SiteRecord{file, range});
        }
      }
      if (auto uses = info::find_name_in_files(state.workspace_info.files, name)) {
        for (auto& [file, range] : *uses) out.sites.push_back(SiteRecord{std::move(file), range});
      }
    }
    // A place of an entity of that name is that entity's, not the name's.
    if (!out.sites.empty()) out.sites = anav::without_held(std::move(out.sites), held_places(state, name));
    for (const auto& site : out.sites) out.files.push_back(site.file);
    return out;
  };
  auto run = rt::block_in_place(std::move(work));
  co_return co_await std::move(run);
}

}  // namespace

rt::Task<std::optional<std::string>> typed_loc_key_at_cursor(ServerHandle& handle, std::string uri, std::string path,
                                                             protocol::Position position) {
  if (paths::is_localisation_file(uri)) {
    auto read = document_text(handle, uri);
    const auto text = co_await std::move(read);
    if (!text) co_return std::nullopt;
    co_return loc_key_at_loc_position(*handle.state, **text, position.line, position.character);
  }
  auto query = scope_at_position(handle, uri, position.line, position.character, path, CursorDocuments::OpenOrDisk);
  const auto context = co_await std::move(query);
  if (context && context->target.kind == ReferenceTarget::Kind::LocalisationKey && context->target.first) {
    // The key written between double quotes is the key without them.
    co_return std::string(anav::unquote(*context->target.first));
  }
  co_return std::nullopt;
}

rt::Task<std::optional<std::string>> known_loc_key_at_cursor(ServerHandle& handle, std::string uri,
                                                             protocol::Position position) {
  if (paths::is_localisation_file(uri)) co_return std::nullopt;
  // The cursor's line alone: a closed file is not read whole for it.
  auto read = read_cursor_line(handle, uri, position.line);
  const auto text = co_await std::move(read);
  if (!text) co_return std::nullopt;
  co_return known_loc_key_at_position(*handle.state, *text->text, text->line, position.character);
}

rt::Task<std::optional<std::string>> loc_key_at_cursor(ServerHandle& handle, std::string uri, std::string path,
                                                       protocol::Position position) {
  auto typed_query = typed_loc_key_at_cursor(handle, uri, std::move(path), position);
  auto typed = co_await std::move(typed_query);
  if (typed) co_return typed;
  auto text_query = known_loc_key_at_cursor(handle, std::move(uri), position);
  co_return co_await std::move(text_query);
}

std::vector<std::string> script_file_uris(ServerState& state) {
  support::TextSet set;
  {
    std::shared_lock lock(state.workspace_info_mutex);
    for (const auto& [file, info] : state.workspace_info.files) {
      if (paths::is_script_file(std::filesystem::path(file))) set.insert(file);
    }
  }
  {
    std::lock_guard lock(state.document_store_mutex);
    for (const auto& [uri, document] : state.document_store.open) {
      if (paths::is_script_file(std::filesystem::path(uri))) set.insert(uri);
    }
  }
  return std::vector<std::string>(set.begin(), set.end());
}

OpenDocumentSplit split_open_documents(ServerState& state, const std::vector<std::string>& uris) {
  OpenDocumentSplit out;
  support::TextSet seen;
  seen.reserve(uris.size());
  {
    std::lock_guard lock(state.document_store_mutex);
    for (const auto& uri : uris) {
      if (!seen.insert(uri).second) continue;
      const OpenDocument* document = state.document_store.find(uri);
      if (!document) {
        out.disk.push_back(uri);
        continue;
      }
      std::optional<std::uint64_t> generation;
      if (const auto hash = state.document_store.text_hashes.find(uri); hash != state.document_store.text_hashes.end()) {
        generation = hash->second;
      }
      out.open.push_back(OpenEntry{uri, document->text, document->version, generation});
    }
  }
  for (const auto& entry : out.open) out.captured.push_back(CapturedVersion{entry.uri, entry.version, entry.generation});
  return out;
}

bool documents_unchanged(ServerState& state, const std::vector<CapturedVersion>& captured) {
  std::lock_guard lock(state.document_store_mutex);
  for (const auto& c : captured) {
    const OpenDocument* document = state.document_store.find(c.uri);
    if (!document || document->version != c.version) return false;
    const auto hash = state.document_store.text_hashes.find(c.uri);
    const bool has = hash != state.document_store.text_hashes.end();
    if (c.generation ? (!has || hash->second != *c.generation) : has) return false;
  }
  return true;
}

rt::Task<NavigationResult<std::optional<std::vector<protocol::Location>>>> handle_references(
    ServerHandle& handle, protocol::ReferenceParams params) {
  ServerState& state = *handle.state;
  const std::string uri = params.position.text_document.uri;
  const protocol::Position position = params.position.position;
  std::shared_ptr<const std::string> root;
  {
    std::shared_lock lock(state.settings_mutex);
    root = state.settings.roots.root_key;
  }
  const std::string path = paths::root_relative_text(uri, root);
  const boost::urls::url fallback = paths::parse_uri(uri, boost::urls::url("file:///unknown"));
  const std::string encoding = negotiated_position_encoding(state);

  // A scripted variable: every place its rename edits. The cursor's line tells; a closed file is
  // not read whole for it.
  if (!paths::is_localisation_file(uri) && !paths::is_rules_file(uri)) {
    auto read = read_cursor_line(handle, uri, position.line);
    const auto text = co_await std::move(read);
    const protocol::Position on_line{text ? text->line : 0, position.character};
    if (auto variable = text ? variable_at_cursor(*text->text, on_line, encoding, text->source) : std::nullopt) {
      const auto filter =
          params.include_declaration ? VariablePlaceFilter::All : VariablePlaceFilter::AllButDefinitions;
      auto finding = variable_locations(handle, uri, std::move(*variable), filter);
      auto found = co_await std::move(finding);
      if (auto* error = std::get_if<NavigationError>(&found)) co_return std::move(*error);
      co_return std::optional(std::get<0>(std::move(found)));
    }
  }

  // The key the rules read at the cursor comes before the entity the cursor names; a known key
  // read from the text alone only after it, so an entity named like a localisation key answers
  // with its own places.
  auto key_query = typed_loc_key_at_cursor(handle, uri, path, position);
  auto key = co_await std::move(key_query);
  bool entity_tried = false;
  if (!key) {
    auto entity_query = entity_reference_locations(handle, uri, position, path, params.include_declaration, encoding,
                                                   fallback);
    auto entity = co_await std::move(entity_query);
    if (auto* error = std::get_if<NavigationError>(&entity)) co_return std::move(*error);
    if (auto& locations = std::get<0>(entity)) co_return std::move(locations);
    entity_tried = true;
    auto text_key_query = known_loc_key_at_cursor(handle, uri, position);
    key = co_await std::move(text_key_query);
  }
  if (key) {
    std::vector<protocol::Location> results;
    support::TextSet keys{*key};
    if (params.include_declaration) {
      auto find = [shared = handle.state, keys]() { return find_key_locations(*shared, keys); };
      auto finding = rt::block_in_place(std::move(find));
      auto locations = co_await std::move(finding);
      if (!locations.empty()) {
        std::vector<std::string> files;
        for (const auto& l : locations) files.push_back(l.file);
        auto reading = read_text_snapshots(handle, std::move(files));
        auto snapshot = co_await std::move(reading);
        if (auto* error = std::get_if<NavigationError>(&snapshot)) co_return std::move(*error);
        auto declared = loc_definition_locations(std::move(locations), std::get<0>(snapshot), encoding, fallback);
        results.insert(results.end(), declared.begin(), declared.end());
      }
    }
    auto scripts = script_file_uris(state);
    if (!scripts.empty()) {
      std::vector<std::string> names;
      for (const auto& k : keys) names.push_back(support::ascii_lower(k));
      auto split_work = [shared = handle.state, scripts = std::move(scripts)]() {
        return split_open_documents(*shared, scripts);
      };
      auto splitting = rt::block_in_place(std::move(split_work));
      auto split = co_await std::move(splitting);
      // A key read from the text alone lists no place of an entity of its spelling: that place is
      // the entity's.
      std::shared_ptr<const anav::HeldPlaces> held;
      if (entity_tried) {
        auto holding = rt::block_in_place([shared = handle.state, key = *key]() {
          return std::make_shared<const anav::HeldPlaces>(held_places(*shared, key));
        });
        held = co_await std::move(holding);
      }
      co_await navigation_test_hold();
      // Reads only what the sweep captured, so the files are read and scanned several at once.
      auto worker = [names, fallback, encoding, held](std::string_view doc_uri, std::string_view text) {
        std::vector<protocol::Location> found;
        auto matches = anav::scan_text_for_names(names, text, encoding);
        if (held) matches = anav::without_held(std::move(matches), text, held->in_file(doc_uri), encoding);
        if (matches.empty()) return found;
        const std::string parsed(paths::parse_uri(doc_uri, fallback).buffer());
        for (const auto& m : matches) {
          found.push_back(protocol::Location{parsed, protocol::Range{{m.line, m.start}, {m.line, m.end}}});
        }
        return found;
      };
      auto sweeping = sweep_in_parallel(state, split.open, split.disk, std::move(worker));
      auto swept = co_await std::move(sweeping);
      if (auto* error = std::get_if<NavigationError>(&swept)) co_return std::move(*error);
      if (!documents_unchanged(state, split.captured)) co_return documents_changed_error();
      auto& uses = std::get<0>(swept);
      std::stable_sort(uses.begin(), uses.end(), location_less);
      results.insert(results.end(), uses.begin(), uses.end());
    }
    // The key's '$key$' uses in localisation files, which its rename edits.
    auto loc_uses = loc_file_key_uses(handle, *key, fallback, encoding);
    auto in_loc_files = co_await std::move(loc_uses);
    if (auto* error = std::get_if<NavigationError>(&in_loc_files)) co_return std::move(*error);
    const auto& loc_found = std::get<0>(in_loc_files);
    results.insert(results.end(), loc_found.begin(), loc_found.end());
    helpers::dedup_locations(results);
    if (!results.empty()) co_return std::optional(std::move(results));
  }

  if (!entity_tried) {
    auto entity_query = entity_reference_locations(handle, uri, position, path, params.include_declaration, encoding,
                                                   fallback);
    auto entity = co_await std::move(entity_query);
    if (auto* error = std::get_if<NavigationError>(&entity)) co_return std::move(*error);
    if (auto& locations = std::get<0>(entity)) co_return std::move(locations);
  }

  auto name_query = name_reference_sites(handle, uri, position, params.include_declaration);
  auto names = co_await std::move(name_query);
  if (!names) co_return std::optional<std::vector<protocol::Location>>();
  auto reading = read_text_snapshots(handle, names->files);
  auto snapshot = co_await std::move(reading);
  if (auto* error = std::get_if<NavigationError>(&snapshot)) co_return std::move(*error);
  const auto lines = build_line_indexes(std::get<0>(snapshot), encoding);
  auto locations = to_lsp_locations(names->sites, names->name, fallback, lines, encoding);
  if (locations.empty()) co_return std::optional<std::vector<protocol::Location>>();
  co_return std::optional(std::move(locations));
}

rt::Task<jsonrpc::RequestResult> references_request(std::shared_ptr<ServerHandle> handle, const OrderingSlot* slot,
                                                    boost::json::value params) {
  co_await server::await_prior_notifications(slot, handle->state->notification_ordering);
  handle->state->stamp_activity();
  auto decoded = decode_params<protocol::ReferenceParams>(params, "ReferenceParams");
  if (auto* error = std::get_if<jsonrpc::ResponseError>(&decoded)) co_return std::move(*error);
  auto request = std::move(std::get<0>(decoded));
  request.position.text_document.uri = canonical_uri_text(request.position.text_document.uri);
  auto body = handle_references(*handle, std::move(request));
  auto result = co_await std::move(body);
  if (auto* error = std::get_if<NavigationError>(&result)) co_return to_response(*error);
  const auto& locations = std::get<0>(result);
  // Nothing named at the cursor: null; a named entity that nothing uses: an empty list.
  if (!locations) co_return boost::json::value(nullptr);
  // Written as JSON text directly: the list may hold tens of thousands of locations.
  co_return jsonrpc::EncodedResult{protocol::locations_json(*locations)};
}

}  // namespace qelvok::lsp::navigation
