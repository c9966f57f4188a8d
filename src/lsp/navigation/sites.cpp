/*
 * Finds where script entities and localisation keys are defined and used, and turns the places
 * into protocol locations. An entity query runs in a fixed order: snapshot the open trees, rules
 * and definitions, move definitions onto their names, add the recorded uses of closed files,
 * collect, then add parameter places. Open documents answer from their current text and closed
 * ones from the indexes, so that no file is counted from both. Locks on the state are taken one
 * after the other in short blocks, and a caller must not already hold the document store's mutex.
 */
#include "lsp/navigation/sites.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "analysis/localisation_document.hpp"
#include "analysis/navigation/scanners.hpp"
#include "analysis/rename/entity_text.hpp"
#include "lsp/access/access.hpp"
#include "index/collect.hpp"
#include "localization/index.hpp"
#include "localization/service.hpp"
#include "parser/parser.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/access/root_paths.hpp"
#include "lsp/core/state.hpp"
#include "lsp/documents/parsed_documents.hpp"
#include "lsp/loc/loc_locations.hpp"
#include "lsp/navigation/helpers.hpp"
#include "lsp/navigation/parameter_places.hpp"
#include "support/line_text.hpp"
#include "support/position_units.hpp"
#include "support/text.hpp"
#include "support/unicode.hpp"

namespace qelvok::lsp::navigation {

namespace anav = analysis::navigation;

// Gives one location per record, in the same order. Only the start of a record's range is used;
// the name is handed to `token_range` for the rest. A file without an entry in `lines` is still
// answered, with a null view.
std::vector<protocol::Location> to_lsp_locations(const std::vector<SiteRecord>& records, std::string_view name,
                                                 const boost::urls::url& fallback, const LineIndex& lines,
                                                 std::string_view encoding) {
  std::vector<protocol::Location> out;
  out.reserve(records.size());
  for (const auto& record : records) {
    const auto found = lines.find(record.file);
    const lines::DocumentLines* view = found == lines.end() ? nullptr : &found->second;
    out.push_back(protocol::Location{
        std::string(paths::parse_uri(record.file, fallback).buffer()),
        helpers::token_range(view, encoding, helpers::lsp_line(record.range.start.line), record.range.start.column,
                             name)});
  }
  return out;
}

// The counterpart of `to_lsp_locations` for collected uses: it starts from each place's name
// range, not from its full range.
std::vector<protocol::Location> place_locations(const std::vector<UseSite>& places, std::string_view name,
                                                const boost::urls::url& fallback, const LineIndex& lines,
                                                std::string_view encoding) {
  std::vector<protocol::Location> out;
  out.reserve(places.size());
  // Places of one file mostly follow each other: its URI and lines are kept at hand.
  const std::string* last = nullptr;
  std::string uri;
  const lines::DocumentLines* view = nullptr;
  for (const auto& place : places) {
    // Files are compared by their text, not by pointer, so places holding separate copies of one
    // path still share the work. For files A, A, B, A the URI is parsed three times.
    if (last == nullptr || *last != *place.file) {
      last = place.file.get();
      uri = std::string(paths::parse_uri(*place.file, fallback).buffer());
      const auto found = lines.find(*place.file);
      view = found == lines.end() ? nullptr : &found->second;
    }
    const auto at = place.name_range.start;
    out.push_back(protocol::Location{uri, helpers::token_range(view, encoding, helpers::lsp_line(at.line), at.column, name)});
  }
  return out;
}

// Asks three sources in turn, the index, the per-file entries and the editor's keys, and stops at
// the first hit. Each lock is released before the next is taken, so the answer is not one snapshot
// of all three.
bool is_known_loc_key(ServerState& state, std::string_view key) {
  // The localisation tables keep keys lower-cased.
  const std::string lower = support::unicode::to_lower(key);
  {
    std::shared_lock lock(state.localisation_index_mutex);
    // A missing or empty index does not settle the question: the search goes on to the per-file
    // tables.
    if (state.localisation_index && !state.localisation_index->all_keys.empty() &&
        state.localisation_index->has_key(lower)) {
      return true;
    }
  }
  {
    std::shared_lock lock(state.localisation_entries_mutex);
    for (const auto& [file, keys] : state.localisation_entries) {
      if (keys.contains(lower)) return true;
    }
  }
  std::shared_lock lock(state.editor_loc_keys_mutex);
  for (const auto& [file, keys] : state.editor_loc_keys) {
    if (keys.contains(lower)) return true;
  }
  return false;
}

namespace {

// `line` is a view into the text given to `identifier_under`, so that text must outlive this
// value.
struct CursorIdentifier {
  std::string_view line;
  std::optional<std::string> identifier;
};

// Has two ways to find nothing: no value when the line is past the end of the text, and a value
// with an unset identifier when the line exists but has none at the column. Callers must test
// both.
std::optional<CursorIdentifier> identifier_under(std::string_view text, std::uint32_t line, std::uint32_t character,
                                                 std::string_view encoding) {
  const auto lines = support::paths::split_lines(text);
  if (line >= lines.size()) return std::nullopt;
  const std::string_view l = lines[line];
  const auto offset = support::paths::position_units_to_byte_offset(l, character, encoding);
  const std::uint32_t column = std::min<std::uint32_t>(support::paths::char_count(l.substr(0, offset)), 65535);
  return CursorIdentifier{l, anav::identifier_at_column(l, column)};
}

}  // namespace

// Tries three readings in order: a parameter reference under the cursor, an identifier that is a
// known key, then an identifier standing in the key part of its line. The last lets a key count
// before any table has it.
std::optional<std::string> loc_key_at_loc_position(ServerState& state, std::string_view text, std::uint32_t line,
                                                   std::uint32_t character) {
  const std::string encoding = negotiated_position_encoding(state);
  const auto lines = support::paths::split_lines(text);
  if (line >= lines.size()) return std::nullopt;
  // A reference is answered by its name without asking whether such a key is known.
  if (auto reference = support::paths::parameter_reference_at(lines[line], character, encoding)) {
    return reference->name;
  }
  const auto under = identifier_under(text, line, character, encoding);
  if (!under || !under->identifier) return std::nullopt;
  const std::string& identifier = *under->identifier;
  if (is_known_loc_key(state, identifier)) return identifier;
  const auto colon = under->line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // What follows the first colon is value text. In `my_key:0 "Text"` the colon is at 6: `my_key`
  // starts at 0 and is accepted, while `Text` starts at 10 and gives none.
  const auto at = under->line.find(identifier);
  if (at != std::string_view::npos && at < colon) return identifier;
  return std::nullopt;
}

// The strict reading, with no fallback on the line's shape: an identifier that no table knows
// gives none. The comparison ignores case, but the key comes back as the text spells it.
std::optional<std::string> known_loc_key_at_position(ServerState& state, std::string_view text, std::uint32_t line,
                                                     std::uint32_t character) {
  const auto under = identifier_under(text, line, character, negotiated_position_encoding(state));
  if (!under || !under->identifier || !is_known_loc_key(state, *under->identifier)) return std::nullopt;
  return under->identifier;
}

namespace {

// What a use-site search reads of the state, each part under its own lock taken alone: the open
// documents that hold a tree (store order), the URIs of every open document, the rule set, the
// workspace root and the entity's definitions.
struct UseSiteInputs {
  anav::UseSiteFiles trees;
  support::TextSet open_uris;
  std::shared_ptr<const rules::RuleSet> rules;
  std::shared_ptr<const std::string> root;
  // Runs parallel to `definition_names`: index i of both describes one instance, so an entry is
  // added to both or to neither.
  std::vector<SiteRecord> definitions;
  std::vector<std::string> definition_names;  // as each definition spells it
  std::vector<anav::FileDefinitionStarts> other_definitions;  // the open trees' definitions of other instances
};

// An open document whose tree is missing or older than its text: parsed here (or taken from the
// last-parse cache), so that a document opened or edited a moment ago counts with its current
// text rather than not at all.
struct UnparsedDocument {
  std::size_t slot;  // its place among the trees
  std::string uri;
  SharedText text;
  std::int32_t version;
};

// Fills the empty slots left by `use_site_inputs`. It must run after the store's lock is released,
// because `store_parsed_document` is handed that same mutex. The version and text captured under
// the lock go with both the cache lookup and the store, so a tree stays tied to the text it came
// from.
void parse_pending(ServerState& state, std::vector<UnparsedDocument>& pending, anav::UseSiteFiles& trees) {
  for (auto& doc : pending) {
    SharedTree tree = server::cached_parse_lookup(state.last_parse, doc.uri, doc.version, doc.text);
    if (!tree) {
      // A document without text is parsed as an empty string, so its slot still gets a tree.
      tree = std::make_shared<const parser::ParsedFile>(
          parser::parse_string(doc.text ? *doc.text : std::string(), string_table::with_overlay(state.strings)));
      server::store_parsed_document(state.document_store_mutex, state.document_store, state.last_parse, doc.uri,
                                    doc.version, doc.text, tree);
    }
    trees[doc.slot].second = std::move(tree);
  }
}

// With `only`, what the places of that one document need: its tree alone among the open ones
// (every open URI is still listed) and its definitions alone.
UseSiteInputs use_site_inputs(ServerState& state, std::string_view type_name, std::string_view instance_name,
                              std::optional<std::string_view> only = std::nullopt) {
  UseSiteInputs in;
  std::vector<UnparsedDocument> pending;
  {
    std::lock_guard lock(state.document_store_mutex);
    for (const auto& [uri, document] : state.document_store.open) {
      // Listed before the filter below, because later steps ask this set whether a file's recorded
      // uses have to be left out.
      in.open_uris.insert(uri);
      if (only && uri != *only) continue;
      if (document.tree_is_current()) {
        in.trees.emplace_back(uri, document.tree);
      } else if (paths::is_script_file(std::filesystem::path(uri))) {
        // The slot number is the index of the empty entry added next: with two trees already
        // listed it is 2. Reserving it keeps the store's order while the parse waits for the lock
        // to be released.
        pending.push_back(UnparsedDocument{in.trees.size(), uri, document.text, document.version});
        in.trees.emplace_back(uri, nullptr);
      }
    }
  }
  parse_pending(state, pending, in.trees);
  {
    std::shared_lock lock(state.rules_mutex);
    in.rules = state.rule_set;
  }
  {
    std::shared_lock lock(state.settings_mutex);
    in.root = state.settings.roots.root_key;
  }
  // The definitions of a document with a current tree come from that tree (its unsaved text may
  // move, add or drop them before the index catches up); the others from the type index.
  support::TextSet walked;
  // Without rules nothing can be collected from the trees, so `walked` stays empty and the type
  // index answers for open documents as well.
  if (in.rules) {
    for (const auto& [uri, tree] : in.trees) {
      if (!tree) continue;
      // Marked even when the tree turns out to hold no definition: otherwise one deleted in
      // unsaved text would come back from the type index.
      walked.insert(uri);
      const string_table::StringTable table{state.strings.shards, state.strings.registry, tree->overlay};
      const auto collected =
          index::collect::collect_type_instances(*in.rules, *tree, paths::root_relative_text(uri, in.root), table);
      anav::FileDefinitionStarts others{uri, {}};
      for (const auto& [type_key, found] : collected) {
        for (const auto& instance : found) {
          // The type key must match exactly, the name only up to ASCII case: a search for `Farm`
          // takes `farm` of the same type, and sends any other name or type to `others`.
          if (type_key != type_name || !support::ascii_iequals(instance.name, instance_name)) {
            others.starts.push_back(parser::Position{instance.line, instance.column});
            continue;
          }
          in.definitions.push_back(SiteRecord{
              uri, info::Range{{instance.line, instance.column}, {instance.end_line, instance.end_column}}});
          in.definition_names.push_back(instance.name);
        }
      }
      if (!others.starts.empty()) in.other_definitions.push_back(std::move(others));
    }
  }
  std::shared_lock lock(state.workspace_info_mutex);
  const auto& instances = state.workspace_info.type_index.get().instances;
  if (const auto found = instances.find(type_name); found != instances.end()) {
    for (const auto& instance : found->second) {
      if (only && instance.file.view() != *only) continue;
      if (!support::ascii_iequals(instance.name, instance_name) || walked.contains(instance.file.view())) continue;
      in.definitions.push_back(SiteRecord{
          instance.file.str(), info::Range{{instance.line, instance.column}, {instance.end_line, instance.end_column}}});
      in.definition_names.push_back(instance.name);
    }
  }
  return in;
}

// The view points into the string that `root` owns, so the owner must stay alive while the view is
// used.
std::optional<std::string_view> root_view_of(const std::shared_ptr<const std::string>& root) {
  if (!root) return std::nullopt;
  return std::string_view(*root);
}

// The definitions of a type named by a field are recorded at their block's key: each is moved to
// the field's value, found in the file's tree (the open document's, else the file on disk parsed
// under a private overlay). A definition whose name is not found there stays where it was.
void locate_definition_names(ServerState& state, UseSiteInputs& in, std::string_view type_key) {
  if (!in.rules || in.definitions.empty()) return;
  const rules::TypeDefinition* type = nullptr;
  for (const auto& definition : in.rules->types) {
    if (definition.name == type_key) {
      type = &definition;
      break;
    }
  }
  // Without a name field there is nothing to move to, and the recorded ranges stand.
  if (type == nullptr || !type->name_field) return;
  access::SharedRoots roots;
  support::TextMap<std::pair<SharedTree, string_table::StringTable>> parsed;
  for (std::size_t i = 0; i < in.definitions.size(); ++i) {
    SiteRecord& definition = in.definitions[i];
    // One slot per file: the first definition fills it and later ones reuse it. A file that could
    // not be read keeps its empty slot, so it is not tried again for the next definition.
    auto [slot, first] = parsed.try_emplace(definition.file, SharedTree{}, state.strings);
    if (first) {
      for (const auto& [uri, tree] : in.trees) {
        if (uri == definition.file && tree) {
          slot->second = {tree, string_table::StringTable{state.strings.shards, state.strings.registry, tree->overlay}};
        }
      }
      if (!slot->second.first) {
        // Read only once a closed file needs them, then kept for the following files. If there are
        // none, an empty list goes to `authorize_read`.
        if (!roots) roots = read_roots(state);
        const auto path = access::authorize_read(definition.file, roots ? *roots : access::RootList{});
        if (path) {
          auto read = access::read_capped(*path);
          if (read.kind == access::CappedRead::Kind::Text) {
            const auto table = string_table::with_overlay(state.strings);
            // The table is stored beside the tree because the tree's tokens must be looked up
            // through the overlay they were parsed with.
            slot->second = {std::make_shared<const parser::ParsedFile>(parser::parse_string(read.text, table)), table};
          }
        }
      }
    }
    const auto& [tree, table] = slot->second;
    if (!tree) continue;
    if (const auto token =
            analysis::rename::find_definition_token(*tree, table, *type, definition.range.start, in.definition_names[i])) {
      // The search above starts from the recorded position, which this overwrites. The function
      // should therefore run once per set of inputs: a second pass would start from the name
      // instead of the block's key.
      definition.range = info::Range{token->start, token->end};
    }
  }
}

}  // namespace

// The first two steps of an entity query without the collecting of uses. The order matters: the
// ranges are moved to the names before the definitions are handed out.
std::vector<SiteRecord> entity_definitions(ServerState& state, std::string_view type_key,
                                           std::string_view instance_name) {
  auto in = use_site_inputs(state, type_key, instance_name);
  locate_definition_names(state, in, type_key);
  return std::move(in.definitions);
}

namespace {

// With `only`, the recorded uses of that document alone (none when it is open).
anav::EntityPlaces places_from(ServerState& state, UseSiteInputs& in, std::string_view type_key,
                               std::string_view instance_name, std::optional<std::string_view> only = std::nullopt) {
  locate_definition_names(state, in, type_key);
  // Uses can be filed under the type or under one of its subtypes. A type `a` with subtypes `b`
  // and `c` is looked up as `a`, `a.b` and `a.c`; without rules, as `a` alone.
  std::vector<std::string> keys{std::string(type_key)};
  if (in.rules) {
    for (const auto& definition : in.rules->types) {
      if (definition.name != type_key) continue;
      for (const auto& subtype : definition.subtypes) keys.push_back(std::string(type_key) + "." + subtype.name);
    }
  }
  std::vector<info::ReferenceLocation> recorded;
  std::shared_ptr<const info::DerivedIndex> derived;
  std::shared_ptr<const index::type_index::TypeIndex> types;
  {
    // Both maps file a use under its lower-cased name: every spelling of the name comes back.
    std::shared_lock lock(state.workspace_info_mutex);
    // The derived index and the type snapshot are taken under the same lock as the recorded uses,
    // and are held by shared pointers so that collecting can go on after the lock is released.
    if (in.rules) derived = info::derived_index(state.workspace_info, *in.rules);
    types = state.workspace_info.type_index.snapshot();
    // With no keys left the loop below does nothing: an open document's uses are read from its
    // tree.
    if (only && in.open_uris.contains(*only)) keys.clear();
    for (const auto& key : keys) {
      for (const auto* map : {&state.workspace_info.references, &state.workspace_info.template_references}) {
        for (const auto& site : info::lookup_reference_sites(*map, key, instance_name)) {
          if (only && site.file.view() != *only) continue;
          // The records of an open file may lag behind its buffer, and would repeat the uses that
          // its tree gives.
          if (in.open_uris.contains(site.file.view())) continue;
          recorded.push_back(info::ReferenceLocation{site.file, site.full_range, site.name_range});
        }
      }
    }
  }
  // Several fields are plain pointers into `in` and the locals above, which must stay alive until
  // `collect_entity_places` returns.
  anav::EntityUseSources sources;
  sources.type_name = type_key;
  sources.instance_name = instance_name;
  sources.definitions = in.definitions;
  sources.other_definitions = in.other_definitions;
  sources.open_trees = &in.trees;
  sources.open_uris = &in.open_uris;
  sources.rules = in.rules.get();
  sources.derived = derived.get();
  sources.root = root_view_of(in.root);
  sources.strings = &state.strings;
  sources.types = types.get();
  sources.recorded = recorded;
  return anav::collect_entity_places(sources);
}

}  // namespace

// Stops before the parameter step, so places that only `add_parameter_places` would contribute are
// not in the answer.
anav::EntityPlaces direct_entity_places(ServerState& state, std::string_view type_key, std::string_view instance_name) {
  auto in = use_site_inputs(state, type_key, instance_name);
  return places_from(state, in, type_key, instance_name);
}

anav::EntityPlaces entity_places(ServerState& state, std::string_view type_key, std::string_view instance_name) {
  auto in = use_site_inputs(state, type_key, instance_name);
  auto places = places_from(state, in, type_key, instance_name);
  // Gets the same trees and open URIs as the step before, so both agree on which documents are
  // open and on their text.
  add_parameter_places(state, type_key, instance_name, in.trees, in.open_uris, places);
  return places;
}

// Runs the same steps as `entity_places`, with `uri` passed to each of them to narrow the work to
// one document. If the document is closed, its uses come from the recorded sites.
anav::EntityPlaces document_entity_places(ServerState& state, std::string_view type_key, std::string_view instance_name,
                                          std::string_view uri) {
  auto in = use_site_inputs(state, type_key, instance_name, uri);
  auto places = places_from(state, in, type_key, instance_name, uri);
  add_parameter_places(state, type_key, instance_name, in.trees, in.open_uris, places, uri);
  return places;
}

// Lists types in the order they are met, each once: first those with an instance of that name,
// then those known only from recorded uses.
std::vector<std::string> named_entity_types(ServerState& state, std::string_view name) {
  std::vector<std::string> types;
  const auto add_type = [&types](std::string_view key) {
    // Folds a subtype into its type: `a.b` becomes `a`. Without a dot `find` gives npos, and
    // `substr` keeps the whole key.
    std::string type(key.substr(0, key.find('.')));
    if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(std::move(type));
  };
  {
    std::shared_lock lock(state.workspace_info_mutex);
    for (const auto& at : state.workspace_info.type_index.get().instances_named(name)) add_type(at.type_key);
    for (const auto* map : {&state.workspace_info.references, &state.workspace_info.template_references}) {
      for (const auto& [type, names] : map->by_type) {
        if (!info::lookup_reference_sites(*map, type.view(), name).empty()) add_type(type.view());
      }
    }
  }
  return types;
}

// The type list is complete and its lock released before the loop, since `entity_places` takes
// that lock again. Each type gathers its inputs anew, so the cost grows with the number of types.
std::vector<TypedPlaces> named_entity_places(ServerState& state, std::string_view name) {
  auto types = named_entity_types(state, name);
  std::vector<TypedPlaces> out;
  out.reserve(types.size());
  for (auto& type : types) {
    auto places = entity_places(state, type, name);
    out.push_back(TypedPlaces{std::move(type), std::move(places)});
  }
  return out;
}

// The full search runs first and the cap only trims its result: 120 uses under a cap of 100 give
// 100 sites and 20 omitted, and a cap of 0 omits them all.
CappedUseSites capped_entity_uses(ServerState& state, std::string_view type_name, std::string_view instance_name,
                                  std::uint64_t cap) {
  auto places = entity_places(state, type_name, instance_name);
  CappedUseSites out;
  const std::uint64_t found = places.uses.size();
  if (found > cap) places.uses.resize(static_cast<std::size_t>(cap));
  out.sites = std::move(places.uses);
  out.omitted = found - out.sites.size();
  return out;
}

// Joins two sources, the location index for closed files and the parsed text for open buffers. The
// result is not sorted; `loc_definition_locations` does that.
std::vector<LocKeyLocation> find_key_locations(ServerState& state, const support::TextSet& keys) {
  struct OpenLoc {
    std::string uri;
    SharedText text;
    std::shared_ptr<const analysis::loc::DocumentCache> cache;
  };
  std::vector<OpenLoc> open;
  {
    std::lock_guard lock(state.document_store_mutex);
    for (const auto& [uri, document] : state.document_store.open) {
      if (!paths::is_localisation_file(uri)) continue;
      // A cached parse of another version is dropped here, which makes the loop below parse the
      // current text instead.
      auto cache = document.localisation && document.localisation->version == document.version ? document.localisation
                                                                                                 : nullptr;
      open.push_back(OpenLoc{uri, document.text, std::move(cache)});
    }
  }
  support::TextSet open_uris;
  for (const auto& doc : open) open_uris.insert(doc.uri);
  std::vector<LocKeyLocation> out;
  {
    // `index` and the paths it returns are used only under this lock; each path is copied into a
    // string before the lock goes.
    std::shared_lock lock(state.loc_locations_mutex);
    const LocLocations& index = *state.loc_locations;
    for (const auto& key : keys) {
      const auto* list = index.locations(support::unicode::to_lower(key));
      if (!list) continue;
      for (const auto& location : *list) {
        // Base-game definitions are not among a key's declarations.
        if (!index.is_live(location) || index.slots[location.slot].base_game) continue;
        const std::string_view file = index.path_of(location.slot);
        if (open_uris.contains(file)) continue;
        out.push_back(LocKeyLocation{std::string(file), location.line, key});
      }
    }
  }
  // Open buffers compare keys as the index does: lower-cased, each answered under the key asked.
  support::TextMap<std::string_view> asked;
  // The values are views into `keys`, which outlives the map. If two asked keys differ only in
  // case, the first one met keeps the entry.
  for (const auto& key : keys) asked.try_emplace(support::unicode::to_lower(key), key);
  for (const auto& doc : open) {
    std::vector<localization::LocalisationFile> parsed_files;
    const std::vector<localization::LocalisationFile>* files = nullptr;
    if (doc.cache) {
      files = &doc.cache->files;
    } else if (doc.text) {
      auto parsed = localization::service::parse_loc_document(paths::uri_to_path_string(doc.uri), *doc.text, 255);
      if (auto* ok = std::get_if<std::vector<localization::LocalisationFile>>(&parsed)) {
        parsed_files = std::move(*ok);
        files = &parsed_files;
      }
    }
    // A buffer with no text, or one that does not parse, adds nothing. The index was not used for
    // it either, since its URI is in `open_uris`.
    if (!files) continue;
    for (const auto& file : *files) {
      for (const auto& entry : file.entries) {
        const auto key = asked.find(support::unicode::to_lower(entry.key));
        if (key == asked.end()) continue;
        out.push_back(LocKeyLocation{doc.uri, helpers::lsp_line(static_cast<std::uint32_t>(entry.key_position.line)),
                                     std::string(key->second)});
      }
    }
  }
  return out;
}

std::vector<protocol::Location> loc_definition_locations(std::vector<LocKeyLocation> records,
                                                         const NavigationSnapshot& snapshot, std::string_view encoding,
                                                         const boost::urls::url& fallback) {
  const auto lines = build_line_indexes(snapshot, encoding);
  // Puts the records of open and closed files into one fixed order by file, line and key, so the
  // answer does not depend on how the tables are walked.
  std::stable_sort(records.begin(), records.end(), [](const LocKeyLocation& a, const LocKeyLocation& b) {
    if (a.file != b.file) return a.file < b.file;
    if (a.line != b.line) return a.line < b.line;
    return a.key < b.key;
  });
  std::vector<protocol::Location> out;
  for (const auto& record : records) {
    const auto found = lines.find(record.file);
    // Without the file's text no column can be found, so the snapshot has to cover the files of
    // the records.
    if (found == lines.end()) continue;
    const lines::DocumentLines& view = found->second;
    std::uint32_t line = record.line;
    std::optional<std::uint32_t> column;
    // The recorded line is only a hint, as the text may have changed since it was noted; a line
    // past the end is not read.
    if (view.has_line(line)) column = anav::loc_key_column(view.lines[line], record.key);
    for (std::uint32_t l = 0; !column && l < view.lines.size(); ++l) {
      if ((column = anav::loc_key_column(view.lines[l], record.key))) line = l;
    }
    if (!column) continue;
    // Column and width count characters, and each end is converted to client units separately,
    // because characters can differ in units. In an ASCII line `my_key` at column 1 runs from 1 to
    // 7.
    const std::uint32_t width = support::paths::char_count(record.key);
    out.push_back(protocol::Location{std::string(paths::parse_uri(record.file, fallback).buffer()),
                                     protocol::Range{{line, support::paths::chars_to_position_units(
                                                                view.lines[line], *column, view.position_encoding)},
                                                     {line, support::paths::chars_to_position_units(
                                                                view.lines[line], *column + width, view.position_encoding)}}});
  }
  return out;
}

}  // namespace qelvok::lsp::navigation
