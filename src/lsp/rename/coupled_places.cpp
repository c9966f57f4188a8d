/*
 * Works out which localisation keys are tied to an entity's name and where those keys stand in the
 * workspace. coupled_keys derives the key map from the loaded rules. coupled_key_places then
 * sweeps the localisation files and after them the script files, each with its own worker that
 * plans a rename of the keys to themselves and keeps only the ranges of the edits. sweep_places
 * runs either worker over open and on-disk documents. Each record carries a declaration flag,
 * which finally splits the places into two sorted lists.
 */
#include "lsp/rename/coupled_places.hpp"

#include <algorithm>
#include <functional>
#include <mutex>
#include <shared_mutex>

#include "analysis/navigation/text_scan.hpp"
#include "analysis/rename/loc_key_rename.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/core/state.hpp"
#include "lsp/navigation/references.hpp"
#include "lsp/navigation/sites.hpp"
#include "lsp/navigation/sweep_task.hpp"
#include "lsp/rename/loc_key_edits.hpp"
#include "support/line_text.hpp"
#include "support/position_units.hpp"
#include "support/text.hpp"

namespace qelvok::lsp::rename {

namespace arename = analysis::rename;
using navigation::NavigationError;
using navigation::NavigationResult;

namespace {

struct PlaceRecord {
  protocol::Location location;
  bool declaration = false;
};
using PlaceWorker = std::function<std::vector<PlaceRecord>(std::string_view uri, std::string_view text,
                                                           support::paths::TextSource source)>;

// The location carries the text of the parsed URL, not the string the sweep passed in; same_start
// later compares that text exactly with the URIs of the definitions.
protocol::Location edit_location(std::string_view uri, const arename::EditRange& range,
                                 const boost::urls::url& fallback) {
  return protocol::Location{std::string(paths::parse_uri(uri, fallback).buffer()),
                            protocol::Range{{range.start_line, range.start_character},
                                            {range.end_line, range.end_character}}};
}

// The ends are left out, so a definition whose range is longer or shorter than the token still
// matches.
bool same_start(const protocol::Location& a, const protocol::Location& b) {
  return a.uri == b.uri && a.range.start == b.range.start;
}

bool place_order_less(const protocol::Location& a, const protocol::Location& b) {
  if (a.uri != b.uri) return a.uri < b.uri;
  return a.range.start < b.range.start;
}

// The budgeted sweep of find references over `uris`, with the worker run on several documents at
// once; an open document that changed meanwhile ends it.
rt::Task<NavigationResult<std::vector<PlaceRecord>>> sweep_places(ServerHandle& handle, std::vector<std::string> uris,
                                                                  PlaceWorker worker) {
  // The lambda owns the URI list and its own copy of the state pointer, so the blocking work
  // borrows nothing from the caller.
  auto split_work = [shared = handle.state, uris = std::move(uris)]() {
    return navigation::split_open_documents(*shared, uris);
  };
  auto splitting = rt::block_in_place(std::move(split_work));
  auto split = co_await std::move(splitting);
  co_await navigation::navigation_test_hold();
  auto sweeping = navigation::sweep_in_parallel(*handle.state, split.open, split.disk, std::move(worker));
  auto swept = co_await std::move(sweeping);
  if (auto* error = std::get_if<NavigationError>(&swept)) co_return std::move(*error);
  // Checked after the sweep because the ranges were computed from the captured texts: after an
  // edit they could point at the wrong characters. The whole result is dropped, not just the
  // changed document's part.
  if (!navigation::documents_unchanged(*handle.state, split.captured)) co_return navigation::documents_changed_error();
  co_return std::get<0>(std::move(swept));
}

// A localisation file's entries of the keys (declarations) and its '$key$' references.
PlaceWorker localisation_place_worker(std::shared_ptr<const arename::LocFileRenameRequest> request,
                                      boost::urls::url fallback) {
  return [request = std::move(request), fallback = std::move(fallback)](std::string_view uri, std::string_view text,
                                                                        support::paths::TextSource) {
    std::vector<PlaceRecord> out;
    // UTF-16 is the protocol's default when no encoding was negotiated. The units matter because
    // the edit's column must become a byte offset: an "é" before the key is one UTF-16 unit but
    // two bytes in UTF-8.
    const std::string_view encoding =
        request->position_encoding ? std::string_view(*request->position_encoding) : std::string_view("utf-16");
    for (const auto& found : arename::loc_file_key_edits(*request, uri, paths::uri_to_path_string(uri), text)) {
      const auto* edits = std::get_if<arename::FileEdits>(&found);
      if (edits == nullptr) continue;
      for (const auto& edit : edits->edits) {
        const std::string_view line = support::paths::line_at(text, edit.range.start_line);
        const std::size_t offset =
            support::paths::position_units_to_byte_offset(line, edit.range.start_character, encoding);
        // Tells a reference from an entry by the byte before the key. In ` foo:0 "$bar$"` the edit
        // for bar starts at offset 9 and byte 8 is '$', so it is a use; in ` bar:0 "x"` byte 0 is
        // a space, so it is a declaration. A key at offset 0 has no byte before it and counts as a
        // declaration.
        const bool reference = offset > 0 && offset <= line.size() && line[offset - 1] == '$';
        out.push_back(PlaceRecord{edit_location(uri, edit.range, fallback), !reference});
      }
    }
    return out;
  };
}

// The tokens of a script file that a rename of the keys to themselves edits; planned only where
// one of the keys stands as a whole word.
PlaceWorker script_place_worker(std::shared_ptr<const CoupledPlanPass> pass,
                                std::shared_ptr<const arename::KeyRenameMap> keys,
                                std::shared_ptr<const std::vector<protocol::Location>> definitions,
                                boost::urls::url fallback) {
  // Collected once, when the worker is built. The worker runs on several documents at once, so its
  // captures must stay read-only.
  std::vector<std::string> names;
  for (const auto& [lower, key] : *keys) names.push_back(lower);
  return [pass = std::move(pass), keys = std::move(keys), definitions = std::move(definitions),
          fallback = std::move(fallback), names = std::move(names)](std::string_view uri, std::string_view text,
                                                                    support::paths::TextSource source) {
    std::vector<PlaceRecord> out;
    if (analysis::navigation::scan_text_for_names(names, text, pass->inputs.encoding).empty()) return out;
    auto planned = plan_document(*pass, uri, text, *keys, source);
    const auto* plan = std::get_if<DocumentRenamePlan>(&planned);
    if (plan == nullptr) return out;
    for (const auto& file : plan->file_edits) {
      for (const auto& edit : file.edits) {
        auto location = edit_location(uri, edit.range, fallback);
        const bool declaration = std::any_of(definitions->begin(), definitions->end(),
                                             [&](const protocol::Location& d) { return same_start(d, location); });
        out.push_back(PlaceRecord{std::move(location), declaration});
      }
    }
    return out;
  };
}

}  // namespace

arename::KeyRenameMap coupled_keys(ServerState& state, std::string_view type, std::string_view name) {
  std::shared_ptr<const rules::RuleSet> rules;
  {
    // The lock covers only the pointer copy; the shared pointer then keeps this rule set alive,
    // even if the state is given another one while the keys are derived.
    std::shared_lock lock(state.rules_mutex);
    rules = state.rule_set;
  }
  if (!rules) return {};
  const arename::KnownKeyTest known = [&state](std::string_view key) {
    return navigation::is_known_loc_key(state, key);
  };
  // The name is passed as both the old and the new one, so the derived keys map to themselves.
  const auto start = arename::coupled_key_start(*rules, type, name, name, known);
  if (!start) return {};
  arename::KeyRenameMap keys = arename::family_key_renames(start->old_key, start->old_key, known);
  // "event.hidden" gives "event"; without a dot, find returns npos and substr keeps the whole
  // text.
  const std::string_view type_key = type.substr(0, type.find('.'));
  const rules::TypeDefinition* definition = nullptr;
  // If several types have the same name, the last one is used. The pointer stays valid because
  // `rules` holds the set.
  for (const auto& candidate : rules->types) {
    if (candidate.name == type_key) definition = &candidate;
  }
  if (definition == nullptr) return keys;
  const auto add_bindings = [&](const std::vector<rules::TypeLocalisation>& bindings) {
    for (const auto& binding : bindings) {
      if (binding.explicit_key) continue;
      const std::string key = rules::expand_name_template(binding, name);
      // Keyed by the lower-cased form, so spellings that differ only in ASCII case share one
      // entry, and try_emplace keeps the first, including those from the key family. Unlike the
      // starting key, these are added without asking whether they are known.
      keys.try_emplace(support::ascii_lower(key), key);
    }
  };
  add_bindings(definition->localisation);
  // A subtype's bindings count when the entity is one of the subtype's instances.
  std::shared_lock lock(state.workspace_info_mutex);
  // A reference into the guarded state, so the lock has to be held until the loop is done.
  const auto& instances = state.workspace_info.type_index.get().instances;
  for (const auto& subtype : definition->subtypes) {
    // Subtype instances are indexed under the joined name, such as "event.hidden" for subtype
    // "hidden" of type "event".
    const auto found = instances.find(definition->name + "." + subtype.name);
    if (found == instances.end()) continue;
    const bool member = std::any_of(found->second.begin(), found->second.end(), [&](const auto& instance) {
      return support::ascii_iequals(instance.name, name);
    });
    if (member) add_bindings(subtype.localisation);
  }
  return keys;
}

// Keys, definitions and fallback are taken by value because the coroutine can suspend and outlast
// the caller's arguments; `handle` is a reference and must stay valid until the task finishes.
rt::Task<NavigationResult<CoupledKeyPlaces>> coupled_key_places(ServerHandle& handle, arename::KeyRenameMap keys,
                                                                std::vector<protocol::Location> definitions,
                                                                boost::urls::url fallback) {
  ServerState& state = *handle.state;
  std::vector<PlaceRecord> records;
  // One immutable map serves both sweeps and the script listing, so no worker needs a copy or a
  // lock.
  auto shared_keys = std::make_shared<const arename::KeyRenameMap>(std::move(keys));

  auto discovery = [shared = handle.state]() { return localisation_files(*shared); };
  auto finding = rt::block_in_place(std::move(discovery));
  auto loc_files = co_await std::move(finding);
  if (!loc_files.empty()) {
    auto request = std::make_shared<arename::LocFileRenameRequest>();
    request->position_encoding = navigation::negotiated_position_encoding(state);
    request->renames = shared_keys;
    auto sweeping = sweep_places(handle, std::move(loc_files), localisation_place_worker(std::move(request), fallback));
    auto swept = co_await std::move(sweeping);
    if (auto* error = std::get_if<NavigationError>(&swept)) co_return std::move(*error);
    auto& found = std::get<0>(swept);
    std::move(found.begin(), found.end(), std::back_inserter(records));
  }

  auto listing = [shared = handle.state, shared_keys]() { return key_rename_script_files(*shared, *shared_keys); };
  auto listed = rt::block_in_place(std::move(listing));
  auto scripts = co_await std::move(listed);
  if (!scripts.empty()) {
    // Built once for the whole sweep and shared as const by the plans of all the documents.
    auto pass = std::make_shared<const CoupledPlanPass>(coupled_plan_pass(state));
    auto worker = script_place_worker(std::move(pass), shared_keys,
                                      std::make_shared<const std::vector<protocol::Location>>(std::move(definitions)),
                                      fallback);
    auto sweeping = sweep_places(handle, std::move(scripts), std::move(worker));
    auto swept = co_await std::move(sweeping);
    // An error here also discards the localisation places already gathered: the caller gets the
    // results of both sweeps or an error.
    if (auto* error = std::get_if<NavigationError>(&swept)) co_return std::move(*error);
    auto& found = std::get<0>(swept);
    std::move(found.begin(), found.end(), std::back_inserter(records));
  }

  CoupledKeyPlaces out;
  for (auto& record : records) {
    (record.declaration ? out.declarations : out.uses).push_back(std::move(record.location));
  }
  for (auto* list : {&out.declarations, &out.uses}) std::stable_sort(list->begin(), list->end(), place_order_less);
  co_return out;
}

}  // namespace qelvok::lsp::rename
