/*
 * Sorts the events of one notification and leaves the batch work to the debounce task. URIs are
 * normalised first; an event is then consumed as a server-owned path, dropped as a stray
 * localisation file, or noted in the publication and queued by its type. The pending sets are
 * shared with the debounce task, and a set's mutex is held for one insert at a time. After the
 * loop a touched baseline is refreshed to its end, and only then is the debounce armed for what
 * was queued.
 */
#include "lsp/watch/watched_intake.hpp"

#include <mutex>
#include <shared_mutex>
#include <utility>
#include <variant>

#include "lsp/access/access.hpp"
#include "lsp/baseline/baseline_runtime.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/protocol/bind.hpp"
#include "lsp/config/rules_reload.hpp"
#include "lsp/loc_state/loc_state.hpp"
#include "lsp/watch/watched_apply.hpp"
#include "lsp/watch/watched_debounce.hpp"
#include "lsp/watch/watched_paths.hpp"
#include "lsp/watch/watched_state.hpp"
#include "lsp/scan/workspace.hpp"
#include "lsp/access/server_owned_paths.hpp"
#include "lsp/core/span_scope.hpp"
#include "lsp/core/state.hpp"
#include "profiling/log.hpp"

namespace qelvok::lsp::scan::watched {

namespace fs = std::filesystem;

namespace {


// The FileChangeType numbers of the Language Server Protocol; an event with another number queues
// nothing.
constexpr std::int32_t kCreated = 1;
constexpr std::int32_t kChanged = 2;
constexpr std::int32_t kDeleted = 3;

// Whether the event's path is one of the server-owned paths; true for the primary one in
// `primary`.
bool owned_path_event(const fs::path& path, const std::vector<state::ExternalRoot>& owned,
                      const access::RootList& edit_roots, bool& primary) {
  // Names are compared first, so the path is authorised only when its final component matches that
  // of an owned file.
  const auto name = paths::final_component(path);
  for (const auto& root : owned) {
    if (paths::final_component(root.path) != name) continue;
    const auto authorised = access::authorize_edit_path(path, edit_roots);
    const auto* resolved = std::get_if<fs::path>(&authorised);
    // The resolved path must match in full: a file of the same name in another folder, or a path
    // that is refused, is left to the ordinary handling.
    if (resolved == nullptr || !paths::same_components(*resolved, root.path)) continue;
    primary = root.primary;
    return true;
  }
  return false;
}

// Called for creations and deletions only; a plain change adds or removes no file.
void empty_discovery_cache(ServerState& state) {
  auto& loc = *state.workspace_loc;
  std::lock_guard lock(loc.discovery_cache_mutex);
  loc.discovery_cache.reset();
}

void insert(std::mutex& mutex, support::TextSet& set, std::string uri) {
  std::lock_guard lock(mutex);
  set.insert(std::move(uri));
}

// Reloads the baseline after its file changed; when it changed, reloads the rules (when a rules
// directory is set) and re-validates the workspace, later when a scan holds it now.
rt::Task<void> refresh_baseline(std::shared_ptr<ServerHandle> handle) {
  auto& state = *handle->state;
  std::string setting;
  {
    // The setting is copied out so that the mutex is not held across the suspension below.
    std::lock_guard lock(state.publication_mutex);
    setting = state.publication.baseline_setting;
  }
  auto reload = baseline_runtime::reload(handle, std::move(setting));
  // A reload that reports no change ends here, without reloading rules or scanning.
  if (!co_await std::move(reload)) co_return;
  std::optional<fs::path> rules_dir;
  {
    std::shared_lock lock(state.settings_mutex);
    rules_dir = state.settings.roots.rules_dir;
  }
  // The rules reload is awaited before the scan starts, so the two do not overlap here.
  if (rules_dir) {
    auto rules = config::reload_rules(handle, *rules_dir, rules::kRulesScanBudget);
    co_await std::move(rules);
  }
  auto scan = workspace::validate_entire_workspace_inner(handle, nullptr, false);
  if (co_await std::move(scan) == ScanOutcome::AlreadyRunning) {
    workspace::spawn_deferred_revalidation(handle, "diagnostics baseline changed");
  }
}

}  // namespace

rt::Task<void> did_change_watched_files_impl(std::shared_ptr<ServerHandle> handle,
                                             protocol::DidChangeWatchedFilesParams params) {
  // The pending sets match URIs by their text, so one file must have one spelling before anything
  // is compared or queued.
  for (auto& event : params.changes) event.uri = paths::normalize_uri_string(event.uri);
  auto& state = *handle->state;
  auto& pending = *state.watched_pending;
  SpanScope scope(profiling::Level::Info, kWatchedTarget, "did_change_watched_files_impl");

  bool queued = false;
  bool baseline_touched = false;
  {
    std::vector<state::ExternalRoot> owned;
    {
      // One snapshot of the owned paths serves the whole notification.
      std::lock_guard lock(state.publication_mutex);
      owned = state::external_roots(state.publication);
    }
    for (auto& event : params.changes) {
      const auto path = paths::file_uri_to_path(event.uri);
      if (path && !owned.empty()) {
        access::SharedRoots edit_roots;
        {
          std::shared_lock lock(state.settings_mutex);
          edit_roots = state.settings.roots.edit_roots;
        }
        bool primary = false;
        if (owned_path_event(*path, owned, edit_roots ? *edit_roots : access::RootList{}, primary)) {
          {
            // An owned path is noted but not queued: a notification with nothing else leaves
            // `queued` false and arms no debounce.
            std::lock_guard lock(state.publication_mutex);
            state.publication.note_watched_path(*path);
          }
          baseline_touched = baseline_touched || primary;
          continue;
        }
      }
      if (is_stray_localisation_file(event.uri)) {
        QELVOK_DEBUG(kWatchedTarget, "watched localisation file outside a localisation folder; skipping",
                     {"uri", event.uri});
        continue;
      }
      {
        // An empty path: the URI named none.
        std::lock_guard lock(state.publication_mutex);
        state.publication.note_watched_path(path ? *path : fs::path());
      }
      switch (event.type) {
        case kCreated:
          QELVOK_DEBUG(kWatchedTarget, "watched file created; queued", {"uri", event.uri});
          insert(pending.pending_created_mutex, pending.pending_created, event.uri);
          // The created mark goes in before the change. The debounce task takes the changed set
          // first and looks up the marks afterwards, so in the other order it could take this URI
          // without its mark. The first insert copies the URI because the second moves it.
          insert(pending.pending_changed_mutex, pending.pending_changed, std::move(event.uri));
          empty_discovery_cache(state);
          queued = true;
          break;
        case kChanged:
          insert(pending.pending_changed_mutex, pending.pending_changed, std::move(event.uri));
          queued = true;
          break;
        case kDeleted:
          QELVOK_DEBUG(kWatchedTarget, "watched file deleted; queued", {"uri", event.uri});
          // An earlier change of the same URI stays in the changed set. A file changed and then
          // deleted within one window is thus in both sets, and the debounce task passes it on as
          // recreated, whichever event came first.
          insert(pending.pending_deleted_mutex, pending.pending_deleted, std::move(event.uri));
          empty_discovery_cache(state);
          queued = true;
          break;
        default:
          break;
      }
    }
  }

  // Done once after the loop, however many events named the baseline.
  if (baseline_touched) {
    co_await scope.around(refresh_baseline(handle));
  }
  if (queued) arm_debounce(handle);
}

rt::Task<void> did_change_watched_files_notification(std::shared_ptr<ServerHandle> handle,
                                                     boost::json::value params) {
  auto decoded = protocol::bind_params<protocol::DidChangeWatchedFilesParams>("workspace/didChangeWatchedFiles", params);
  if (!decoded) co_return;
  auto body = did_change_watched_files_impl(std::move(handle), std::move(*decoded));
  co_await std::move(body);
}

}  // namespace qelvok::lsp::scan::watched
