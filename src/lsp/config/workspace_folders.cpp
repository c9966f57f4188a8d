/*
 * Applies a change of workspace folders as a fixed chain of awaited steps. The settings are
 * changed first, because closing documents and scanning again both have to work from the new
 * folders. Every mutex is held in a block or function that contains no co_await, and the values
 * needed later are copied out of it. The primary root that apply_roots() returns decides at the
 * end whether there is anything to scan.
 */
#include "lsp/config/workspace_folders.hpp"

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

#include <boost/json/object.hpp>
#include <boost/url/parse.hpp>

#include "lsp/access/access.hpp"
#include "lsp/access/authorised_roots.hpp"
#include "lsp/baseline/baseline_runtime.hpp"
#include "lsp/documents/document_close.hpp"
#include "lsp/core/log_targets.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/protocol/bind.hpp"
#include "lsp/access/root_paths.hpp"
#include "lsp/scan/workspace_retry.hpp"
#include "lsp/config/settings.hpp"
#include "lsp/core/state.hpp"
#include "profiling/log.hpp"

namespace qelvok::lsp {

namespace json = boost::json;
using HandlePtr = std::shared_ptr<ServerHandle>;

namespace {


// Gives one text per input, in order and with duplicates kept, so the log line counts the entries
// the editor sent and not the folders that really changed.
std::vector<std::string> normalised(const std::vector<std::string>& uris) {
  std::vector<std::string> out;
  out.reserve(uris.size());
  for (const auto& uri : uris) out.push_back(paths::normalize_uri_string(uri));
  return out;
}

// Applies the change to the roots under one hold of the settings write lock; the new primary
// root text, or none.
std::optional<std::string> apply_roots(ServerState& state, const std::vector<std::string>& added_uris,
                                       const std::vector<std::string>& removed_uris) {
  // Converted before the lock is taken, which keeps the exclusive hold short.
  const auto added_paths = paths::folder_uris_to_paths(added_uris);
  const auto removed_paths = paths::folder_uris_to_paths(removed_uris);
  std::unique_lock lock(state.settings_mutex);
  auto& roots = state.settings.roots;
  std::optional<std::string> current;
  // A copy of the text, so that the view passed to select_root_uri and the comparison after it do
  // not depend on roots.root_uri, which may be replaced below.
  if (roots.root_uri) current = *roots.root_uri;

  // Removals come before additions, so a folder named in both lists is still a workspace folder
  // afterwards.
  auto folders = server::paths_not_in(roots.workspace_folders, removed_paths);
  for (const auto& path : added_paths) {
    // Tested against the growing list, so a folder that is already present or is added twice
    // enters once.
    if (!server::paths_not_in({path}, folders).empty()) folders.push_back(path);
  }
  std::optional<std::string> next = config::select_root_uri(
      current ? std::optional<std::string_view>(*current) : std::nullopt, removed_uris, added_uris, folders);
  if (current && next && *current == *next) {
    // unchanged
  } else if (!next) {
    // The root's text and its key are set or cleared together; changing one alone would leave them
    // describing different folders.
    roots.root_uri.reset();
    roots.root_key.reset();
  } else {
    roots.root_key = paths::root_key(*next);
    // A new string is made instead of altering the old one, so holders of the earlier pointer keep
    // reading the earlier text.
    roots.root_uri = std::make_shared<const std::string>(*next);
  }
  roots.workspace_folders = std::move(folders);
  config::refresh_authorized_roots(roots);
  // Raised under the same lock as the folders, so a reader holding the settings lock cannot see
  // the new folders with the old epoch.
  state.workspace_roots_epoch.fetch_add(1, std::memory_order_acq_rel);
  return next;
}

// In LSP, type 2 is a warning and type 3 is information.
rt::Task<void> log_message(const HandlePtr& server, int type, std::string message) {
  json::object params;
  params["type"] = type;
  params["message"] = std::move(message);
  return server->client.send_notification("window/logMessage", json::value(std::move(params)));
}

// Closes, on the server side, every open document that no longer lies inside a workspace folder.
rt::Task<void> close_documents_outside(HandlePtr server) {
  auto& state = *server->state;
  std::vector<std::string> open;
  {
    std::lock_guard lock(state.document_store_mutex);
    // The URIs are copied because closing awaits and changes the set of open documents, which must
    // not happen while iterating or under the lock.
    open.reserve(state.document_store.open.size());
    for (const auto& [uri, doc] : state.document_store.open) open.push_back(uri);
  }
  for (auto& uri : open) {
    access::SharedRoots roots;
    {
      std::shared_lock lock(state.settings_mutex);
      // Read again for each document, so a further change of the roots during an earlier close is
      // taken into account.
      roots = state.settings.roots.edit_roots;
    }
    // The closure owns its copies of the pointer and the URI. Missing roots count as outside, so
    // with none set the document is closed.
    auto check = rt::block_in_place([roots, uri]() { return roots && access::document_in_workspace(uri, *roots); });
    const bool inside = co_await std::move(check);
    // A document whose URI Boost.URL cannot parse stays open.
    if (inside || !boost::urls::parse_uri(uri)) continue;
    auto close = did_close_impl(server, DidCloseParams{std::move(uri)});
    co_await std::move(close);
  }
}

}  // namespace

rt::Task<void> did_change_workspace_folders(HandlePtr server, WorkspaceFoldersChange change) {
  auto& state = *server->state;
  const auto removed = normalised(change.removed);
  const auto added = normalised(change.added);
  const auto root = apply_roots(state, added, removed);

  auto close = close_documents_outside(server);
  co_await std::move(close);

  auto changed = log_message(server, 3,
                             "workspace folders changed (+" + std::to_string(added.size()) + " / -" +
                                 std::to_string(removed.size()) + "); primary folder: " + (root ? *root : "<none>"));
  co_await std::move(changed);

  std::string baseline;
  {
    std::lock_guard lock(state.publication_mutex);
    baseline = state.publication.baseline_setting;
  }
  // The result is discarded, so the outcome of the reload does not decide whether the rescan runs.
  auto reload = baseline_runtime::reload(server, std::move(baseline));
  (void)co_await std::move(reload);

  if (!root) co_return;
  {
    std::lock_guard lock(state.indexing_inputs_mutex);
    state.configuration_change_counter.fetch_add(1, std::memory_order_acq_rel);
  }
  // Taken after the closes and the baseline reload, so the time they need is not charged against
  // the rescan's wait.
  const auto deadline = std::chrono::steady_clock::now() + kFolderRescanDeadline;
  auto rescan = scan::validate_workspace_with_retry(server, deadline, nullptr);
  const auto outcome = co_await std::move(rescan);
  if (outcome != scan::ScanOutcome::Completed) {
    auto warn = log_message(server, 2, "workspace folders changed but the scan did not complete; the index may be incomplete");
    co_await std::move(warn);
  }
}

rt::Task<void> did_change_workspace_folders_notification(HandlePtr server, json::value params) {
  auto decoded = protocol::bind_params<WorkspaceFoldersChange>("workspace/didChangeWorkspaceFolders", params);
  if (!decoded) co_return;
  auto body = did_change_workspace_folders(std::move(server), std::move(*decoded));
  co_await std::move(body);
}

}  // namespace qelvok::lsp
