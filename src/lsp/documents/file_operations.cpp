#include "lsp/documents/file_operations.hpp"

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/url/parse.hpp>

#include "lsp/access/access.hpp"
#include "lsp/core/client_refresh.hpp"
#include "lsp/doc_features/semantic_token_cache.hpp"
#include "lsp/documents/document_sync.hpp"
#include "lsp/core/log_targets.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/protocol/bind.hpp"
#include "lsp/documents/renamed_files.hpp"
#include "lsp/core/state.hpp"
#include "lsp/pipeline/file_index.hpp"
#include "lsp/pipeline/validate.hpp"
#include "lsp/watch/watched_debounce.hpp"
#include "profiling/log.hpp"

namespace qelvok::lsp {

namespace json = boost::json;
using HandlePtr = std::shared_ptr<ServerHandle>;

namespace {


// The cached semantic tokens follow the document to its new URI.
void move_tokens(ServerState& state, std::string_view old_uri, const std::string& new_uri) {
  std::optional<SemanticTokenCacheEntry> entry;
  {
    std::lock_guard lock(state.semantic_tokens_mutex);
    if (auto it = state.semantic_tokens.find(old_uri); it != state.semantic_tokens.end()) {
      entry = std::move(it->second);
      state.semantic_tokens.erase(it);
    }
  }
  if (entry) {
    std::lock_guard lock(state.semantic_tokens_mutex);
    state.semantic_tokens.insert_or_assign(new_uri, std::move(*entry));
  } else {
    semantic::forget_document_tokens(state, new_uri);
  }
  semantic::forget_document_tokens(state, old_uri);
}

// The published fixes follow the document only when they were computed for its text and version.
void move_published_fixes(ServerState& state, std::string_view old_uri, const std::string& new_uri,
                          std::int32_t version, std::uint64_t text_hash) {
  std::lock_guard lock(state.published_fixes_mutex);
  auto it = state.published_fixes.find(old_uri);
  if (it == state.published_fixes.end()) return;
  PublishedFixes record = std::move(it->second);
  state.published_fixes.erase(it);
  if (record.version && *record.version == version && record.text_hash && *record.text_hash == text_hash) {
    state.published_fixes.insert_or_assign(new_uri, std::move(record));
  }
}

void discard_published_fixes(ServerState& state, std::string_view uri) {
  std::lock_guard lock(state.published_fixes_mutex);
  if (auto it = state.published_fixes.find(uri); it != state.published_fixes.end()) state.published_fixes.erase(it);
}

rt::Task<void> refresh_tokens(const HandlePtr& server) { return server::refresh_semantic_tokens(*server); }
rt::Task<void> refresh_lenses(const HandlePtr& server) { return server::refresh_code_lens(*server); }

// One rename, in the worker's order. A document open under the old URI moves with its text, which
// defines the same names under the new one; otherwise the names the old file defined are gone until
// a watched event brings the file in again, and the next watched batch revalidates the closed files
// that use them (together with that event, when it comes within the debounce).
rt::Task<void> rename_one(HandlePtr server, std::string old_uri, std::string new_uri) {
  auto& state = *server->state;
  bool forget_sequence = true;
  support::TextSet dropped;
  // A document moved out of the workspace folders is no longer held, as its didOpen there is not.
  access::SharedRoots roots;
  {
    std::shared_lock lock(state.settings_mutex);
    roots = state.settings.roots.edit_roots;
  }
  auto check = rt::block_in_place([roots, new_uri] { return roots && access::document_in_workspace(new_uri, *roots); });
  const bool inside = co_await std::move(check);
  {
    auto sync = co_await state.document_sync.lock();
    std::optional<OpenDocument> moved;
    std::uint64_t text_hash = 0;
    std::unique_lock store(state.document_store_mutex);
    if (auto it = state.document_store.text_hashes.find(old_uri); it != state.document_store.text_hashes.end()) {
      text_hash = it->second;
      moved = state.document_store.remove_open_document(old_uri);
    }
    if (moved) {
      forget_sequence = false;
      const std::int32_t version = moved->version;
      moved->tree.reset();
      moved->tree_version.reset();
      moved->tree_text_len = 0;
      const auto refusal = inside ? state.document_store.insert_open_document(new_uri, std::move(*moved), text_hash)
                                  : std::optional(DocumentStoreError::OutsideWorkspace);
      if (refusal) {
        // Open under neither URI now; what was kept for the old one is forgotten.
        discard_published_fixes(state, old_uri);
        store.unlock();
        QELVOK_DEBUG(kServerTarget, "renamed document dropped", {"uri", new_uri}, {"reason", error_text(*refusal)});
        dropped = server::forget_renamed_files(*server, old_uri, std::nullopt);
        forget_sequence = true;
      } else {
        move_published_fixes(state, old_uri, new_uri, version, text_hash);
        store.unlock();
        dropped = server::forget_renamed_files(*server, old_uri, std::string_view(new_uri));
        sync.unlock();
        // Filed under the new URI before its closed users are revalidated: the names it defines
        // there (none in a folder of no type, or when excluded) are the ones they then see.
        auto filing = rt::block_in_place(
            [shared = server->state, new_uri, version] { return validate::file_open_document(*shared, new_uri, version); });
        for (auto& name : co_await std::move(filing)) dropped.insert(std::move(name));
        const std::uint64_t generation = state.edit_generation.fetch_add(1, std::memory_order_acq_rel) + 1;
        schedule_validation(*server, new_uri, version, generation, ValidationReason::DidChange, 0);
        move_tokens(state, old_uri, new_uri);
      }
    }
  }
  if (forget_sequence) {
    semantic::forget_document_tokens(state, old_uri);
    semantic::forget_document_tokens(state, new_uri);
    auto sync = co_await state.document_sync.lock();
    // A document the editor opened under the new URI before telling of the rename keeps what its
    // own validation recorded there.
    std::optional<std::string_view> target(new_uri);
    {
      std::lock_guard store(state.document_store_mutex);
      if (state.document_store.find(new_uri) != nullptr) target.reset();
    }
    for (auto& name : server::forget_renamed_files(*server, old_uri, target)) dropped.insert(std::move(name));
  }
  scan::watched::queue_dropped_names(server, std::move(dropped));
  if (boost::urls::parse_uri(old_uri)) {
    auto publish = validate::publish_diagnostics(server->client, server->state, old_uri, validate::DiagnosticList{}, std::nullopt,
                                                 std::nullopt, true);
    co_await std::move(publish);
  }
}

}  // namespace

rt::Task<void> did_create_files(HandlePtr server, std::vector<std::string> uris) {
  for (const auto& uri : uris) semantic::forget_document_tokens(*server->state, paths::normalize_uri_string(uri));
  auto refresh = refresh_tokens(server);
  co_await std::move(refresh);
}

rt::Task<void> did_delete_files(HandlePtr server, std::vector<std::string> uris) {
  for (const auto& uri : uris) semantic::forget_document_tokens(*server->state, paths::normalize_uri_string(uri));
  auto tokens = refresh_tokens(server);
  co_await std::move(tokens);
  auto lenses = refresh_lenses(server);
  co_await std::move(lenses);
}

rt::Task<void> did_rename_files(HandlePtr server, std::vector<FileRename> renames) {
  for (auto& rename : renames) {
    auto one = rename_one(server, paths::normalize_uri_string(rename.old_uri), paths::normalize_uri_string(rename.new_uri));
    co_await std::move(one);
  }
  auto tokens = refresh_tokens(server);
  co_await std::move(tokens);
  auto lenses = refresh_lenses(server);
  co_await std::move(lenses);
}

rt::Task<void> did_create_files_notification(HandlePtr server, json::value params) {
  auto decoded = protocol::bind_params<protocol::FileUrisParams>("workspace/didCreateFiles", params);
  if (!decoded) co_return;
  auto body = did_create_files(std::move(server), std::move(decoded->uris));
  co_await std::move(body);
}

rt::Task<void> did_delete_files_notification(HandlePtr server, json::value params) {
  auto decoded = protocol::bind_params<protocol::FileUrisParams>("workspace/didDeleteFiles", params);
  if (!decoded) co_return;
  auto body = did_delete_files(std::move(server), std::move(decoded->uris));
  co_await std::move(body);
}

rt::Task<void> did_rename_files_notification(HandlePtr server, json::value params) {
  auto decoded = protocol::bind_params<protocol::RenameFilesParams>("workspace/didRenameFiles", params);
  if (!decoded) co_return;
  auto body = did_rename_files(std::move(server), std::move(decoded->files));
  co_await std::move(body);
}

}  // namespace qelvok::lsp
