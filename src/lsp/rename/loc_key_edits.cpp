/*
 * Renames a localisation key together with the script names coupled to it. rename_localisation_key
 * sweeps the script files again and again until no pass adds a key, then checks the new keys,
 * collects the edits of each coupled entity, sweeps the localisation files and hands the merged
 * edits to checked_workspace_edit. The sweeps run a worker over many documents and give back one
 * list of records, where a single error ends the rename. Shared state is read under short locks,
 * one at a time, and used after they are released. The other functions serve the request around
 * it: whether the cursor stands on a coupled name, which range to offer and which old names are
 * involved.
 */
#include "lsp/rename/loc_key_edits.hpp"

#include <algorithm>
#include <functional>
#include <mutex>
#include <shared_mutex>

#include <boost/url/parse.hpp>

#include "analysis/navigation/scanners.hpp"
#include "analysis/rename/coupled_old_names.hpp"
#include "analysis/rename/loc_key_rename.hpp"
#include "analysis/rename/loc_key_search.hpp"
#include "analysis/rename/replacement_name.hpp"
#include "file_manager/driver/collect.hpp"
#include "file_manager/scan_settings.hpp"
#include "game/game_id.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/access/root_paths.hpp"
#include "lsp/core/state.hpp"
#include "lsp/loc/loc_locations.hpp"
#include "lsp/navigation/references.hpp"
#include "lsp/navigation/sites.hpp"
#include "lsp/navigation/sweep.hpp"
#include "lsp/navigation/text_snapshot.hpp"
#include "lsp/rename/edit_guard.hpp"
#include "lsp/rename/entity_edits.hpp"
#include "lsp/rename/unread_files.hpp"
#include "profiling/log.hpp"
#include "support/line_text.hpp"
#include "support/position_units.hpp"
#include "support/text.hpp"

namespace qelvok::lsp::rename {

namespace arename = analysis::rename;
using arename::FileEdits;
using arename::RenameError;
using arename::RenamePlan;

namespace {

constexpr std::string_view kLocDiscoveryTarget = "qelvok_lsp::navigation::references";

RenameError from_navigation(const navigation::NavigationError& error) { return RenameError{error.code, error.message}; }

// What one document of a key-rename sweep gives: its coupled plan, its localisation edits, or the
// refusal that ends the rename.
using SweepRecord = std::variant<DocumentRenamePlan, FileEdits, RenameError>;
using SweepWorker = std::function<std::vector<SweepRecord>(std::string_view uri, std::string_view text,
                                                           support::paths::TextSource source)>;

// The sweep of find references over `uris`: open buffers (their versions captured), the test
// hold, then one blocking task that runs the worker over the open documents, then over the disk
// files several at once, the records in the order of the documents. A failed task, a read or
// budget error, or an open document that changed meanwhile ends the rename.
rt::Task<std::variant<std::vector<SweepRecord>, RenameError>> sweep_for_key_rename(ServerHandle& handle,
                                                                                   std::vector<std::string> uris,
                                                                                   SweepWorker worker) {
  auto split_work = [shared = handle.state, uris = std::move(uris)]() {
    return navigation::split_open_documents(*shared, uris);
  };
  auto splitting = rt::block_in_place(std::move(split_work));
  auto split = co_await std::move(splitting);
  // The hold comes after the split has captured the open documents, so a document changed while it
  // lasts is caught by the documents_unchanged check below.
  co_await navigation::navigation_test_hold();
  auto roots = navigation::read_roots(*handle.state);
  // The read budget is created inside the task and covers the whole sweep. Each sweep starts with
  // a fresh one, so a rename that needs several passes does not use up the budget of the later
  // ones.
  auto sweep = [open = split.open, disk = split.disk, roots, worker = std::move(worker)]() mutable {
    access::TextReadBudget budget(access::kNavigationReadBudget);
    return navigation::sweep_documents_in_parallel(open, disk, roots, budget, worker);
  };
  // Declared outside the try so that the result outlives it. Anything thrown by the blocking task
  // becomes the ordinary read-failed error instead of leaving the coroutine.
  std::optional<navigation::NavigationResult<std::vector<SweepRecord>>> swept;
  try {
    auto sweeping = rt::spawn_blocking(std::move(sweep));
    swept = co_await std::move(sweeping);
  } catch (...) {
    co_return from_navigation(navigation::read_failed_error());
  }
  if (auto* error = std::get_if<navigation::NavigationError>(&*swept)) co_return from_navigation(*error);
  // Compared only after the sweep: the records hold positions in the texts as they were split off,
  // and these would point at the wrong characters in a document edited since.
  if (!navigation::documents_unchanged(*handle.state, split.captured)) {
    co_return from_navigation(navigation::documents_changed_error());
  }
  co_return std::get<0>(std::move(*swept));
}

std::shared_ptr<const arename::KeyTextSearch> old_key_search(const KeyRenameMap& keys,
                                                            const support::TextSet* reserved = nullptr) {
  std::vector<std::string> words;
  // The map's keys are the old names. The new ones are searched for only when the caller passes
  // them as `reserved`.
  for (const auto& [old, renamed] : keys) words.push_back(old);
  if (reserved) words.insert(words.end(), reserved->begin(), reserved->end());
  return std::make_shared<const arename::KeyTextSearch>(words);
}

// The worker of one planning pass, run on several documents at once. A disk file that holds no
// old key and no instance an old key derives from (`marked`) plans nothing, so it is not parsed;
// open documents are always planned, their instances being read from their current text.
SweepWorker planning_worker(CoupledPlanPass pass, std::shared_ptr<const KeyRenameMap> keys,
                            std::shared_ptr<const support::TextSet> marked) {
  // Built once per pass and shared by every call of the worker. The lambda only reads what it
  // captures, which is what lets several documents be planned at once.
  auto search = old_key_search(*keys);
  return [pass = std::move(pass), keys = std::move(keys), marked = std::move(marked), search = std::move(search)](
             std::string_view uri, std::string_view text, support::paths::TextSource source) {
    std::vector<SweepRecord> out;
    // `marked` is needed beside the text search because a file can matter without spelling an old
    // key. If `foo_desc` is derived from an instance `foo`, the file defining `foo` may never
    // contain `foo_desc`, and the search alone would skip it.
    if (source == support::paths::TextSource::Disk && !marked->contains(uri) && !search->holds_any(text)) return out;
    auto planned = plan_document(pass, uri, text, *keys, source);
    if (auto* error = std::get_if<RenameError>(&planned)) {
      out.emplace_back(std::move(*error));
    } else {
      out.emplace_back(std::get<DocumentRenamePlan>(std::move(planned)));
    }
    return out;
  };
}

// A localisation file edits nothing and refuses nothing unless its text holds an old key or a new
// one it may already define.
SweepWorker localisation_worker(std::shared_ptr<const arename::LocFileRenameRequest> request) {
  auto search = old_key_search(*request->renames, &request->reserved);
  return [request = std::move(request), search = std::move(search)](std::string_view uri, std::string_view text,
                                                                      support::paths::TextSource) {
    std::vector<SweepRecord> out;
    if (!search->holds_any(text)) return out;
    // One file can give several records, edits and refusals mixed. They are passed on as they
    // come, and the caller stops at the first refusal.
    for (auto& found : arename::loc_file_key_edits(*request, uri, paths::uri_to_path_string(uri), text)) {
      if (auto* error = std::get_if<RenameError>(&found)) {
        out.emplace_back(std::move(*error));
      } else {
        out.emplace_back(std::get<FileEdits>(std::move(found)));
      }
    }
    return out;
  };
}

// Whether the key (lower-cased) has definitions, all of them in base-game or parent-mod files:
// no open localisation document and no workspace file of the key-location index defines it.
bool defined_only_outside_workspace(ServerState& state, std::string_view key) {
  {
    std::shared_lock lock(state.editor_loc_keys_mutex);
    for (const auto& [file, keys] : state.editor_loc_keys) {
      if (keys.contains(key)) return false;
    }
  }
  std::shared_lock lock(state.loc_locations_mutex);
  const LocLocations& index = *state.loc_locations;
  const auto* list = index.locations(key);
  if (list == nullptr) return false;
  // Stays false when every listed location is dead, so a key without a live definition is not
  // reported as defined outside.
  bool outside = false;
  for (const KeyLocation& location : *list) {
    if (!index.is_live(location)) continue;
    // One live workspace definition is enough to answer no, however many base-game files define
    // the key too.
    if (!index.slots[location.slot].base_game) return false;
    outside = true;
  }
  return outside;
}

}  // namespace

// Gathers what planning needs into one value, so that all documents of a pass are planned against
// the same rules and type index even if the server replaces its own meanwhile. The locks are taken
// one after another and never nested.
CoupledPlanPass coupled_plan_pass(ServerState& state) {
  CoupledPlanPass pass;
  {
    std::shared_lock lock(state.rules_mutex);
    pass.inputs.rules = state.rule_set;
    pass.inputs.rule_names = state.expected_loc_keys;
    pass.inputs.scopes = state.scope_registry;
  }
  {
    std::shared_lock lock(state.settings_mutex);
    pass.root = state.settings.roots.root_key;
    pass.inputs.game = static_cast<std::uint8_t>(game::parse_game_id(state.settings.language));
    pass.inputs.encoding = state.settings.position_encoding;
  }
  {
    std::shared_lock lock(state.workspace_info_mutex);
    pass.inputs.type_index = state.workspace_info.type_index.snapshot();
  }
  pass.inputs.strings = state.strings;
  return pass;
}

// Shared by the sweeps and by the cursor probe, so a place counts as coupled by the same rules in
// both.
std::variant<DocumentRenamePlan, RenameError> plan_document(const CoupledPlanPass& pass, std::string_view uri,
                                                            std::string_view text, const KeyRenameMap& keys,
                                                            support::paths::TextSource source) {
  const std::string path = paths::root_relative_text(uri, pass.root);
  return arename::plan_coupled_rename(pass.inputs, uri, path, text, keys, source);
}

std::variant<std::optional<std::string>, RenameError> cursor_on_coupled_symbol(ServerState& state,
                                                                               std::string_view uri,
                                                                               std::string_view text,
                                                                               protocol::Position position,
                                                                               const std::string& key,
                                                                               support::paths::TextSource source) {
  // Renames the key to itself: the plan still yields an edit at each coupled place, and those
  // ranges can be tested against the cursor without a new name. A key `Foo_Desc` gives the single
  // pair `foo_desc` to `Foo_Desc`, as the map's keys are lower-case.
  const KeyRenameMap itself{{support::ascii_lower(key), key}};
  auto planned = plan_document(coupled_plan_pass(state), uri, text, itself, source);
  if (auto* error = std::get_if<RenameError>(&planned)) return std::move(*error);
  const auto& plan = std::get<DocumentRenamePlan>(planned);
  if (arename::edits_cover_position(plan.file_edits, position.line, position.character)) return key;
  // An empty optional means the cursor is on no coupled name, which is an answer and not an error.
  return std::optional<std::string>();
}

std::optional<arename::CoupledKeyStart> coupled_entity_key(ServerState& state, std::string_view type,
                                                          std::string_view old_name, std::string_view new_name) {
  std::shared_ptr<const rules::RuleSet> rules;
  {
    std::shared_lock lock(state.rules_mutex);
    rules = state.rule_set;
  }
  if (!rules) return std::nullopt;
  // The rules lock is already released here, because this test goes back to the server state for
  // each key it is asked about.
  const arename::KnownKeyTest known = [&state](std::string_view key) {
    return navigation::is_known_loc_key(state, key);
  };
  return arename::coupled_key_start(*rules, type, old_name, new_name, known);
}

std::vector<std::string> key_rename_old_names(ServerState& state, std::string_view key) {
  const arename::KnownKeyTest known = [&state](std::string_view k) { return navigation::is_known_loc_key(state, k); };
  // The widest family: a new name that keeps the key's family suffix takes every known member.
  std::vector<std::string> keys;
  // With the key as both old and new name the suffix is kept by definition, so no real new name is
  // needed to find the family.
  for (const auto& [old, renamed] : arename::family_key_renames(key, key, known)) keys.push_back(old);
  std::shared_ptr<const rules::RuleSet> rules;
  {
    std::shared_lock lock(state.rules_mutex);
    rules = state.rule_set;
  }
  // Without rules no instance can be tied to a key, so the family alone is the answer. It is
  // sorted so that the result does not depend on the map's order.
  if (!rules) {
    std::sort(keys.begin(), keys.end());
    return keys;
  }
  std::shared_ptr<const index::type_index::TypeIndex> index;
  {
    std::shared_lock lock(state.workspace_info_mutex);
    index = state.workspace_info.type_index.snapshot();
  }
  return arename::coupled_old_names(*rules, *index, keys);
}

std::vector<std::string> entity_rename_old_names(ServerState& state, std::string_view type, std::string_view name) {
  // The entity's name stands in for the new name, since only the old side of the coupling is
  // wanted. An entity without a coupled key answers with its own name alone.
  const auto start = coupled_entity_key(state, type, name, name);
  if (!start) return {std::string(name)};
  auto names = key_rename_old_names(state, start->old_key);
  const bool listed = std::any_of(names.begin(), names.end(),
                                  [&](const std::string& old) { return support::ascii_iequals(old, name); });
  // The entity's own name has to be in the list even when no key leads back to it. The comparison
  // ignores ASCII case, so `Foo` is not added beside a listed `foo`.
  if (!listed) names.insert(names.begin(), std::string(name));
  return names;
}

rt::Task<std::variant<std::optional<std::string>, RenameError>> loc_key_rename_target(ServerHandle& handle,
                                                                                      std::string uri,
                                                                                      std::string path,
                                                                                      protocol::Position position) {
  auto finding = navigation::loc_key_at_cursor(handle, uri, std::move(path), position);
  auto key = co_await std::move(finding);
  if (!key) co_return std::optional<std::string>();
  // In a localisation file the key under the cursor is the thing to rename. In any other file it
  // may merely be mentioned, so the document is planned below to see whether the cursor is on a
  // coupled name.
  if (paths::is_localisation_file(uri)) co_return std::move(key);
  auto reading = navigation::read_document(handle, uri);
  auto document = co_await std::move(reading);
  if (!document) co_return std::optional<std::string>();
  // A closed script over the scan's size cap is not parsed: the scan left it unread.
  if (document->source == support::paths::TextSource::Disk &&
      document->text->size() > file_manager::kMaxListedScriptBytes) {
    co_return std::optional<std::string>();
  }
  // Planning parses the document, so it runs as blocking work. The lambda takes over `uri`,
  // `document` and `key`, which must not be used after this point.
  auto probe = [shared = handle.state, uri = std::move(uri), document = std::move(*document), position,
                key = std::move(*key)]() {
    return cursor_on_coupled_symbol(*shared, uri, *document.text, position, key, document.source);
  };
  auto probing = rt::block_in_place(std::move(probe));
  co_return co_await std::move(probing);
}

// Gives the range on the cursor's line that the editor offers for renaming. Without a text the key
// itself serves as the word, and identifier_range_at gets no text to look at.
protocol::Range loc_key_prepare_range(const std::shared_ptr<const std::string>& text, std::string_view encoding,
                                      protocol::Position position, std::string_view key) {
  std::string word(key);
  std::optional<std::string_view> view;
  if (text) {
    view = std::string_view(*text);
    const std::string_view line = support::paths::line_at(*text, position.line);
    // The client's position goes through bytes to characters, because word_at_line_column takes a
    // character column. In the line `éab` a UTF-16 position of 2 is byte offset 3, as `é` takes
    // two bytes, and then column 2. The result is capped at 65535.
    const std::size_t offset = support::paths::position_units_to_byte_offset(line, position.character, encoding);
    const std::uint32_t column = std::min<std::uint32_t>(support::paths::char_count(line.substr(0, offset)), 65535);
    // The word in the text replaces the key when one is found, as the two can differ: a script may
    // show an entity's name where the key is derived from it.
    if (auto around = analysis::navigation::word_at_line_column(*text, position.line, column)) word = std::move(*around);
  }
  const auto span = analysis::navigation::identifier_range_at(view, position.line, position.character, word, encoding);
  return protocol::Range{{position.line, span.start}, {position.line, span.end}};
}

namespace {

// The script files of one search pass (`key_rename_script_files`), and the files among them of
// the instances whose name or derived keys are old keys.
struct PassFiles {
  std::vector<std::string> all;
  support::TextSet marked;
};

PassFiles pass_files(ServerState& state, const KeyRenameMap& keys) {
  PassFiles out;
  support::TextSet files;
  // Collected in a set because the type index below can name files that are already listed, and a
  // file swept twice would be planned twice.
  for (auto& uri : navigation::script_file_uris(state)) files.insert(std::move(uri));
  std::shared_ptr<const rules::RuleSet> rules;
  {
    std::shared_lock lock(state.rules_mutex);
    rules = state.rule_set;
  }
  if (rules) {
    std::shared_ptr<const index::type_index::TypeIndex> index;
    {
      std::shared_lock lock(state.workspace_info_mutex);
      index = state.workspace_info.type_index.snapshot();
    }
    for (auto& file : arename::coupled_instance_files(*rules, *index, keys)) {
      // An instance in a file that is not a script is left out of both lists.
      if (!paths::is_script_file(std::filesystem::path(file))) continue;
      // Copied here and moved on the next line; the order matters, since `file` is empty or
      // unspecified after the move.
      files.insert(file);
      out.marked.insert(std::move(file));
    }
  }
  out.all.assign(files.begin(), files.end());
  return out;
}

}  // namespace

std::vector<std::string> key_rename_script_files(ServerState& state, const KeyRenameMap& keys) {
  return pass_files(state, keys).all;
}

// Joins the open localisation documents with those found on disk. The set drops a file that is
// both, provided the two URIs are spelled alike.
std::vector<std::string> localisation_files(ServerState& state) {
  support::TextSet files;
  {
    std::lock_guard lock(state.document_store_mutex);
    for (const auto& [uri, document] : state.document_store.open) {
      if (paths::is_localisation_file(uri)) files.insert(uri);
    }
  }
  std::vector<std::filesystem::path> roots;
  std::vector<std::string> ignore_files;
  std::vector<std::string> ignore_directories;
  {
    // The settings are copied so that the walk over the directories runs without the lock.
    std::shared_lock lock(state.settings_mutex);
    roots = state.settings.roots.workspace_folders;
    // The root URI is only a fallback for a client that gave no workspace folders. With neither,
    // the open documents are the whole list.
    if (roots.empty() && state.settings.roots.root_uri) {
      if (auto root = paths::file_uri_to_path(*state.settings.roots.root_uri)) roots.push_back(std::move(*root));
    }
    ignore_files = state.settings.ignore_file_patterns;
    ignore_directories = state.settings.ignore_directories;
  }
  if (!roots.empty()) {
    auto found = file_manager::driver::discover_files(roots, ignore_files, ignore_directories, false);
    // A failed discovery is logged and leaves just the open documents. Single skipped paths are
    // logged too, while the files found beside them still count.
    if (!found) {
      QELVOK_WARN(kLocDiscoveryTarget, "localisation discovery failed", {"error", found.error().fmt()});
    } else {
      for (const auto& issue : found.value().issues) {
        QELVOK_WARN(kLocDiscoveryTarget, "localisation discovery skipped path", {"path", issue.path.string()},
                    {"error", issue.message});
      }
      for (const auto& file : found.value().files) {
        if (file.kind == file_manager::FileKind::Localisation) files.insert(paths::path_to_uri_string(file.path));
      }
    }
  }
  return std::vector<std::string>(files.begin(), files.end());
}

// Both `handle` and `versions` are references, so the caller must keep them alive until the task
// has finished. Each sweep compares open documents only with its own capture, while `versions` is
// passed on to the last step to cover the whole rename.
rt::Task<KeyRenameOutcome> rename_localisation_key(ServerHandle& handle, std::string uri, std::string old_key,
                                                   std::string new_name,
                                                   const analysis::rename::DocumentVersions& versions,
                                                   std::vector<std::string> checked_names) {
  ServerState& state = *handle.state;
  const arename::KnownKeyTest known = [&state](std::string_view key) {
    return navigation::is_known_loc_key(state, key);
  };
  // Seeds the map with the key's family; the passes below add the keys that coupled entities bring
  // in.
  KeyRenameMap key_renames = arename::family_key_renames(old_key, new_name, known);
  if (!boost::urls::parse_uri(uri)) co_return NotApplicable{};

  // Search passes until no document derives a key that is not planned yet. Every key a pass adds
  // is a derived key of an instance of the workspace, so the passes end.
  RenamePlan::EntityMap entity_renames;
  std::vector<FileEdits> script_edits;
  while (true) {
    // A frozen copy for the pass: the workers read it on other threads, while key_renames grows
    // once the pass is absorbed.
    auto keys = std::make_shared<const KeyRenameMap>(key_renames);
    auto listing = [shared = handle.state, keys]() { return pass_files(*shared, *keys); };
    auto listed = rt::block_in_place(std::move(listing));
    auto files = co_await std::move(listed);
    auto marked = std::make_shared<const support::TextSet>(std::move(files.marked));
    auto sweeping = sweep_for_key_rename(handle, std::move(files.all),
                                         planning_worker(coupled_plan_pass(state), keys, std::move(marked)));
    auto swept = co_await std::move(sweeping);
    if (auto* error = std::get_if<RenameError>(&swept)) co_return std::move(*error);
    std::vector<DocumentRenamePlan> plans;
    for (auto& record : std::get<std::vector<SweepRecord>>(swept)) {
      if (auto* error = std::get_if<RenameError>(&record)) co_return std::move(*error);
      // The planning worker emits plans and errors but no FileEdits, so after the error check this
      // get cannot fail.
      plans.push_back(std::get<DocumentRenamePlan>(std::move(record)));
    }
    std::vector<FileEdits> pass_edits;
    // True means the pass added a key and another one is needed. Its edits are then dropped,
    // because pass_edits starts empty each time and the next pass plans the files again with the
    // larger map. If pass 1 starts from `foo_desc` and adds `foo_title`, pass 2 plans both, and if
    // it adds nothing its edits are kept.
    auto absorbed = arename::absorb_search_pass(std::move(plans), key_renames, entity_renames, pass_edits);
    if (auto* error = std::get_if<RenameError>(&absorbed)) co_return std::move(*error);
    if (!std::get<bool>(absorbed)) {
      script_edits = std::move(pass_edits);
      break;
    }
  }

  // The key checks wait for the loop to end, since only then does the map hold the derived keys as
  // well as the one the user renamed.
  if (auto refused = arename::check_new_keys(key_renames, known)) co_return std::move(*refused);
  const arename::OutsideOnlyTest outside_only = [&state](std::string_view key) {
    return defined_only_outside_workspace(state, key);
  };
  if (auto refused = arename::check_old_keys_defined_here(key_renames, outside_only)) co_return std::move(*refused);

  RenamePlan::EntityMap claimed_entity_names;
  // Plain copies: the loop waits for each entity's edits.
  std::vector<std::pair<std::pair<std::string, std::string>, std::string>> entities(entity_renames.begin(),
                                                                                   entity_renames.end());
  for (std::size_t i = 0; i < entities.size(); ++i) {
    const std::string type = entities[i].first.first;
    const std::string old_name = entities[i].first.second;
    const std::string renamed = entities[i].second;
    // Keyed by the new name with the old one as value, the reverse of entity_renames, so that two
    // entities of one type heading for the same name meet. With `foo` and `bar` both renamed to
    // `Baz`, the entry for `baz` is claimed first by `foo` and then by `bar`, and the clash can be
    // reported.
    auto claimed = RenamePlan::insert_entity_rename(claimed_entity_names, {type, support::ascii_lower(renamed)},
                                                    support::ascii_lower(old_name));
    if (auto* error = std::get_if<RenameError>(&claimed)) co_return std::move(*error);
    if (auto refused = arename::validate_replacement_name(renamed, arename::ReplacementNameKind::ScriptIdentifier)) {
      co_return std::move(*refused);
    }
    std::optional<RenameError> taken;
    {
      // The scope ends before the co_await below. A shared_lock must be released by the thread
      // that took it, which a coroutine resumed elsewhere could not promise.
      std::shared_lock lock(state.workspace_info_mutex);
      taken = arename::entity_name_taken(state.workspace_info.type_index.get(), type, old_name, renamed);
    }
    if (taken) co_return std::move(*taken);
    auto collecting = collect_entity_edits(handle, type, old_name, renamed);
    auto collected = co_await std::move(collecting);
    if (auto* error = std::get_if<RenameError>(&collected)) co_return std::move(*error);
    auto& edits = std::get<std::vector<FileEdits>>(collected);
    // An entity's places can lie in files the sweep has edits for too, so both go into one list
    // and are merged at the end.
    std::move(edits.begin(), edits.end(), std::back_inserter(script_edits));
  }

  std::vector<FileEdits> all_edits;
  auto discovery = [shared = handle.state]() { return localisation_files(*shared); };
  auto finding = rt::block_in_place(std::move(discovery));
  auto loc_files = co_await std::move(finding);
  if (!loc_files.empty()) {
    auto request = std::make_shared<arename::LocFileRenameRequest>();
    request->position_encoding = navigation::negotiated_position_encoding(state);
    request->renames = std::make_shared<const KeyRenameMap>(key_renames);
    // The new names are reserved in lower case, like the map's old keys, so `Foo_Desc` is kept as
    // `foo_desc`. The worker's search includes them, so a file that may already define one is
    // examined even if it holds no old key.
    for (const auto& [old, renamed] : key_renames) request->reserved.insert(support::ascii_lower(renamed));
    auto sweeping = sweep_for_key_rename(handle, std::move(loc_files), localisation_worker(std::move(request)));
    auto swept = co_await std::move(sweeping);
    if (auto* error = std::get_if<RenameError>(&swept)) co_return std::move(*error);
    for (auto& record : std::get<std::vector<SweepRecord>>(swept)) {
      if (auto* error = std::get_if<RenameError>(&record)) co_return std::move(*error);
      // The localisation worker emits no plans, so what is not an error is a FileEdits.
      all_edits.push_back(std::get<FileEdits>(std::move(record)));
    }
  }
  std::move(script_edits.begin(), script_edits.end(), std::back_inserter(all_edits));

  auto merged = arename::merge_rename_edits(std::move(all_edits));
  if (auto* error = std::get_if<RenameError>(&merged)) co_return std::move(*error);
  auto& targets = std::get<std::vector<FileEdits>>(merged);
  // Nothing to edit is reported as not applicable instead of as an empty workspace edit.
  if (targets.empty()) co_return NotApplicable{};
  std::vector<std::string> old_names;
  for (const auto& [old, renamed] : key_renames) old_names.push_back(old);
  // The map's key is the pair of type and old name, so `entity.second` is the old name and
  // `renamed` the new one. Keys and entity names go into one list, as either may be spelled in a
  // file.
  for (const auto& [entity, renamed] : entity_renames) old_names.push_back(entity.second);
  auto checking =
      checked_workspace_edit(handle, std::move(targets), std::move(old_names), uri, versions, {}, checked_names);
  auto built = co_await std::move(checking);
  if (auto* error = std::get_if<RenameError>(&built)) co_return std::move(*error);
  co_return std::get<protocol::RenameWorkspaceEdit>(std::move(built));
}

}  // namespace qelvok::lsp::rename
