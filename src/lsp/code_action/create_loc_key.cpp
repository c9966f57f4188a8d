/*
 * Turns the context diagnostics whose payload names a localisation key into quick-fix actions.
 * Control runs through reading the payloads, copying the settings, listing the localisation files,
 * choosing one target per language and building the edits from document snapshots. A Request keeps
 * the index of its diagnostic, and that index travels through the plans into the finished actions,
 * where it fetches the raw diagnostic again. Locks on shared state are held in inner blocks that
 * end before the next co_await, so no mutex is held while a coroutine is suspended.
 */
#include "lsp/code_action/create_loc_key.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include <boost/json.hpp>

#include "analysis/code_action/create_key_plan.hpp"
#include "file_manager/driver/collect.hpp"
#include "localization/language.hpp"
#include "lsp/access/access.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/code_action/payload.hpp"
#include "lsp/core/state.hpp"
#include "lsp/loc/loc_key_target.hpp"
#include "lsp/loc/loc_locations.hpp"
#include "lsp/loc_state/loc_state.hpp"
#include "lsp/navigation/text_snapshot.hpp"
#include "profiling/log.hpp"

namespace qelvok::lsp::code_action::create_loc_key {

namespace json = boost::json;
namespace fs = std::filesystem;
using analysis::code_action::KeyPlan;

namespace {

// `diagnostic` is an index into the vector given to create_loc_key_actions, so that vector must
// keep its order and length for as long as requests, plans or actions refer to it.
struct Request {
  std::string title;
  std::size_t diagnostic = 0;
  std::string key;
};

// The other derived keys of the entity defined on the diagnostic's line, when one of its derived
// keys is `key`.
std::vector<std::string> companion_keys(ServerState& state, const std::string& document,
                                        std::optional<std::uint32_t> start_line, const std::string& key) {
  std::vector<std::string> out;
  if (!start_line) return out;
  // The caller already holds loc_locations_mutex here, so the order is loc_locations_mutex,
  // rules_mutex, workspace_info_mutex. Code that takes several of them in another order can
  // deadlock.
  std::shared_lock rules_lock(state.rules_mutex);
  if (!state.rule_set) return out;
  const auto& rules = *state.rule_set;
  std::shared_lock info_lock(state.workspace_info_mutex);
  for (const auto& found : state.workspace_info.type_index.get().instances_in_file(document)) {
    if (found.instance->line != *start_line + 1) continue;
    const auto it = rules.type_indices.find(std::string(found.type_key));
    if (it == rules.type_indices.end()) continue;
    std::vector<std::string> expansions;
    for (const auto& binding : rules.types[it->second].localisation) {
      // Only required bindings whose key comes from a name template count. Optional bindings and
      // those with an explicit key give no companion.
      if (!binding.required || binding.optional || binding.explicit_key) continue;
      expansions.push_back(rules::expand_name_template(binding, found.instance->name));
    }
    // An instance on the right line that does not derive `key` is passed over, not taken as a
    // failure, because another instance may stand on the same line.
    if (std::find(expansions.begin(), expansions.end(), key) == expansions.end()) continue;
    // With expansions "a" and "a_desc" and the key "a_desc", the result is just "a". An entity
    // whose only derived key is the requested one gives an empty list.
    for (auto& expansion : expansions) {
      if (expansion != key) out.push_back(std::move(expansion));
    }
    // The first instance that derives the key settles the answer; later ones on the line are not
    // merged in.
    return out;
  }
  return out;
}

// The analysis form of the chosen target: the kind, the file's URI and, after a key, that key.
analysis::code_action::LocKeyTarget plan_target(LocKeyTarget chosen) {
  using Kind = analysis::code_action::LocKeyTarget::Kind;
  // `chosen` is taken by value, so its strings can be moved out. A new alternative in the variant
  // needs its own branch here, since whatever is not matched above the last line reaches
  // std::get<NewFile>, which throws for another type.
  if (auto* near = std::get_if<LocKeyTarget::NearKey>(&chosen.target)) {
    return {Kind::AfterKey, std::move(near->uri), std::move(near->related_key)};
  }
  if (auto* existing = std::get_if<LocKeyTarget::ExistingFile>(&chosen.target)) {
    return {Kind::ExistingFile, std::move(existing->uri), {}};
  }
  return {Kind::NewFile, std::move(std::get<LocKeyTarget::NewFile>(chosen.target).uri), {}};
}

// The localisation files under the workspace root: the cached list while the root and the
// localisation fingerprint are those it was made for, else a fresh discovery on the blocking pool,
// which replaces the cache (an empty list after a failure too). A path the walk had to skip is
// logged and left out.
rt::Task<std::vector<fs::path>> localisation_files(ServerState& state, fs::path root,
                                                   std::vector<std::string> file_patterns,
                                                   std::vector<std::string> directory_patterns) {
  WorkspaceLocState& loc = *state.workspace_loc;
  // The fingerprint is read before the walk and stored with its result. If it changes while the
  // walk runs, the stored one no longer matches and the next call walks again.
  std::optional<std::uint64_t> signature;
  {
    std::lock_guard lock(loc.loc_fingerprint_mutex);
    signature = loc.loc_fingerprint;
  }
  std::optional<std::vector<fs::path>> cached;
  {
    std::lock_guard lock(loc.discovery_cache_mutex);
    // Two absent fingerprints compare equal, so a list made before there was a fingerprint is
    // reused until one appears.
    if (loc.discovery_cache && loc.discovery_cache->root == root && loc.discovery_cache->signature == signature) {
      // The list is copied under the lock, because another task may replace the cache as soon as
      // the lock is released.
      cached = loc.discovery_cache->files;
    }
  }
  if (cached) co_return std::move(*cached);
  // No lock is held during the walk, so two calls that both miss the cache both walk, and the
  // later one to finish sets the cache.
  std::vector<fs::path> files;
  try {
    // The lambda runs outside this coroutine and owns all it uses. `root` is copied because the
    // cache entry below still needs it, while the patterns are not used again and are moved.
    auto discovery = rt::spawn_blocking([root, file_patterns = std::move(file_patterns),
                                         directory_patterns = std::move(directory_patterns)]() {
      return file_manager::driver::discover_files({root}, file_patterns, directory_patterns, false);
    });
    auto found = co_await std::move(discovery);
    if (found) {
      for (const auto& issue : found.value().issues) {
        QELVOK_WARN(kTarget, "localisation discovery skipped path", {"path", file_manager::display_path(issue.path)},
                    {"error", issue.message});
      }
      for (auto& file : found.value().files) {
        if (file.kind == file_manager::FileKind::Localisation) files.push_back(std::move(file.path));
      }
    } else {
      QELVOK_WARN(kTarget, "localisation discovery failed", {"error", found.error().fmt()});
    }
  } catch (const std::exception& e) {
    QELVOK_WARN(kTarget, "localisation discovery task failed", {"error", std::string(e.what())});
  } catch (...) {
    QELVOK_WARN(kTarget, "localisation discovery task failed", {"error", std::string("unknown failure")});
  }
  {
    std::lock_guard lock(loc.discovery_cache_mutex);
    // `files` is copied into the cache because it is also the return value.
    loc.discovery_cache = DiscoveryCache{std::move(root), files, signature};
  }
  co_return files;
}

// A create operation is written without any edits it may hold, so the text of a new file has to
// come in an operation of its own. With ignoreIfExists set and overwrite off, a file that has
// appeared in the meantime keeps its content.
json::value operation_json(const analysis::code_action::KeyOperation& op) {
  if (op.create) {
    return json::object{{"kind", "create"},
                        {"uri", op.uri},
                        {"options", json::object{{"ignoreIfExists", true}, {"overwrite", false}}}};
  }
  json::array edits;
  for (const auto& e : op.edits) {
    edits.push_back(json::object{
        {"range", json::object{{"start", json::object{{"line", e.start_line}, {"character", e.start_character}}},
                               {"end", json::object{{"line", e.end_line}, {"character", e.end_character}}}}},
        {"newText", e.new_text}});
  }
  json::value version = op.version ? json::value(*op.version) : json::value(nullptr);
  return json::object{{"textDocument", json::object{{"uri", op.uri}, {"version", version}}}, {"edits", std::move(edits)}};
}

}  // namespace

// GCC 12 takes the coroutine frame's own sized delete for a mismatch with its own operator new
// (a false positive of -Wmismatched-new-delete on Asio's awaitable frames).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
rt::Task<std::vector<json::value>> create_loc_key_actions(std::shared_ptr<ServerHandle> handle,
                                                          std::vector<protocol::ContextDiagnostic> diagnostics,
                                                          std::string document_uri, std::string encoding) {
  std::vector<json::value> out;
  std::vector<Request> requests;
  for (std::size_t i = 0; i < diagnostics.size(); ++i) {
    const auto* data = diagnostics[i].data();
    if (data == nullptr) continue;
    auto fix = payload::read_fix_payload(*data);
    if (!fix || !fix->create_loc_key) continue;
    requests.push_back(Request{std::move(fix->title), i, std::move(*fix->create_loc_key)});
  }
  // Without a request the function ends here, before it takes a lock or walks the disk.
  if (requests.empty()) co_return out;
  auto& state = *handle->state;
  std::optional<fs::path> root;
  access::SharedRoots edit_roots;
  std::vector<std::string> file_patterns, directory_patterns;
  std::vector<localization::Language> languages;
  {
    // The settings are copied out in one go, so the steps after the suspensions below work on one
    // consistent set even if the settings change meanwhile.
    std::shared_lock lock(state.settings_mutex);
    if (state.settings.roots.root_uri) root = paths::file_uri_to_path(*state.settings.roots.root_uri);
    if (!root) co_return out;
    edit_roots = state.settings.roots.edit_roots;
    file_patterns = state.settings.ignore_file_patterns;
    directory_patterns = state.settings.ignore_directories;
    if (state.settings.localisation_languages) {
      languages = *state.settings.localisation_languages;
    }
  }
  // An absent language list and an empty one both end up as English alone.
  if (languages.empty()) languages.push_back(localization::Language::English);

  const auto files = co_await localisation_files(state, *root, std::move(file_patterns), std::move(directory_patterns));

  std::vector<KeyPlan> plans;
  {
    std::shared_lock lock(state.loc_locations_mutex);
    for (const auto& request : requests) {
      const auto companions = companion_keys(state, document_uri, diagnostics[request.diagnostic].start_line, request.key);
      KeyPlan plan{request.title, request.key, {}, request.diagnostic};
      // A plan needs a target in each configured language. With two languages where only the first
      // finds one, the whole plan is dropped, so no action adds the key to just some of them.
      bool complete = true;
      for (const auto& language : languages) {
        auto target =
            loc_locations::choose_target_file(language, companions, *state.loc_locations, *edit_roots, files, *root);
        if (!target) {
          complete = false;
          break;
        }
        plan.targets.emplace_back(std::string(localization::language_name(language)), plan_target(std::move(*target)));
      }
      if (complete) plans.push_back(std::move(plan));
    }
  }
  // The list may name a file more than once, since plans can share a target, and it also holds the
  // URIs of files still to be created.
  std::vector<std::string> uris;
  for (const auto& plan : plans) {
    for (const auto& [language, target] : plan.targets) uris.push_back(target.uri);
  }
  const auto snapshots = co_await navigation::collect_edit_snapshots(*handle, uris);
  const auto actions = analysis::code_action::create_key_actions(
      plans,
      [&snapshots](const std::string& uri) -> std::optional<analysis::code_action::SnapshotText> {
        auto it = snapshots.find(uri);
        if (it == snapshots.end()) return std::nullopt;
        // The text is a borrowed pointer into `snapshots`, which therefore has to stay alive and
        // unchanged until create_key_actions returns.
        return analysis::code_action::SnapshotText{it->second.version, it->second.text.get()};
      },
      encoding);
  for (const auto& action : actions) {
    json::array listed;
    // An action can stand for several diagnostics, and each is sent back in its raw form.
    for (const auto i : action.diagnostics) listed.push_back(diagnostics[i].raw);
    json::array operations;
    json::array versions;
    // The order of the operations is kept, because the editor carries out documentChanges in
    // sequence and a file must be created before it is edited.
    for (const auto& op : action.operations) {
      operations.push_back(operation_json(op));
      // Only edited documents are listed with a version; a create operation has none to compare.
      if (!op.create) {
        versions.push_back(json::object{{"uri", op.uri}, {"version", op.version ? json::value(*op.version) : nullptr}});
      }
    }
    out.push_back(json::object{{"title", action.title},
                               {"kind", "quickfix"},
                               {"diagnostics", std::move(listed)},
                               {"edit", json::object{{"documentChanges", std::move(operations)}}},
                               {"data", json::object{{"qelvokDocumentVersions", std::move(versions)}}}});
  }
  co_return out;
}

#pragma GCC diagnostic pop

}  // namespace qelvok::lsp::code_action::create_loc_key
