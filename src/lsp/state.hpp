#pragma once

// The shared record of the running server.
//
// Holds what the server frame and document synchronisation use: start instant, lifecycle
// signal, notification ordering, document-sync lock, the open-document store behind its lock,
// settings, the once-per-document notices, the last-parse cache, the pending validations with
// their counters and limiter, the localisation-entry registry, the per-document name keys and
// the refresh capability flags.
//
// Still missing, added with the subsystems that own them: the publication state, rules,
// workspace info and type index, indexing inputs, discovery caches, localisation index and
// texts, inline scripts, per-file name registry, validation snapshot and rules-derived caches,
// progress registry, pre-initialisation queues, rules-reload slots, formatting failures, usage
// records, completion and semantic-token caches, watched-change records, lookup cache, the
// other client-capability flags and the loading, index-ready, initialized and scan flags. The
// string table is not yet pre-filled with the keywords of the structural and game checks, and
// the check switches are not yet read from the environment into the settings.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include <boost/unordered/unordered_flat_set.hpp>

#include "jsonrpc/client.hpp"
#include "lsp/document_notices.hpp"
#include "lsp/document_store.hpp"
#include "lsp/notification_ordering.hpp"
#include "lsp/parsed_documents.hpp"
#include "lsp/settings.hpp"
#include "runtime/runtime.hpp"
#include "string_table/string_table.hpp"

namespace qelvok::lsp {

// The registration of the newest scheduled validation of one document.
struct PendingValidation {
  rt::AbortHandle task;
  std::shared_ptr<std::atomic<bool>> cancelled;
  std::uint64_t serial = 0;
  // Sent by the validation's watcher once the task has ended.
  rt::OneShotReceiver<bool> done;
};

using NameKeySet = boost::unordered_flat_set<std::uint64_t>;

struct ServerState {
  using Clock = std::chrono::steady_clock;

  // Builds the state with its initial values; nothing is read from disk.
  static std::shared_ptr<ServerState> create();

  ServerState();
  ServerState(const ServerState&) = delete;
  ServerState& operator=(const ServerState&) = delete;

  // Activity stamp := whole milliseconds from the start instant to now (0 if the clock reads
  // earlier). Read by the background re-index as the time of the last client activity.
  void stamp_activity();
  std::uint64_t activity_stamp() const { return activity_stamp_ms.load(std::memory_order_acquire); }

  // Sets "shutdown requested" on the lifecycle signal and wakes every subscriber; the value is
  // kept for subscribers that come later.
  void request_shutdown();
  bool shutdown_requested() const { return lifecycle.get(); }
  rt::WatchReceiver<bool> subscribe_lifecycle() const { return lifecycle.subscribe(); }

  // Fixed at creation; the activity stamp counts from it.
  const Clock::time_point start_instant;
  // Lifecycle signal: true once shutdown has been requested, never false again.
  rt::Watch<bool> lifecycle{false};
  NotificationOrdering notification_ordering;
  // Held by document synchronisation steps; the shutdown handler waits for it.
  rt::AsyncMutex document_sync;
  std::atomic<std::uint64_t> activity_stamp_ms{0};

  string_table::StringTable strings;

  // Lock order: document_sync, then document_store_mutex, then last_parse.mutex.
  std::mutex document_store_mutex;
  DocumentStore document_store;

  std::shared_mutex settings_mutex;
  Settings settings;
  // Moved by a change of the workspace folders; didOpen admits a document only against the
  // roots current when it is stored.
  std::atomic<std::uint64_t> workspace_roots_epoch{0};

  DocumentNoticeSet document_notices;
  LastParseCache last_parse;

  // Localisation keys recorded from files as read from disk, per URI text; the counter moves
  // before every release of the write lock.
  std::shared_mutex localisation_entries_mutex;
  TextMap<TextSet> localisation_entries;
  std::atomic<std::uint64_t> localisation_change_counter{0};

  // Name keys each validated document uses, per URI text.
  std::shared_mutex document_name_keys_mutex;
  TextMap<NameKeySet> document_name_keys;

  // Moved by every open, change, close and rename that schedules follow-up work.
  std::atomic<std::uint64_t> edit_generation{0};

  // At most one entry per document: its newest validation that has not ended.
  std::mutex pending_validations_mutex;
  TextMap<PendingValidation> pending_validations;
  std::atomic<std::uint64_t> validation_serial{0};
  // At most two document validations run at once.
  rt::Semaphore validation_limiter{2};

  // Client capabilities, written once by initialize.
  std::atomic<bool> semantic_tokens_refresh_support{false};
  std::atomic<bool> code_lens_refresh_support{false};

  // What the parsed-documents operations read and write.
  ParsedDocumentSources parsed_document_sources() {
    return ParsedDocumentSources{document_store_mutex, document_store, last_parse, strings};
  }
};

// What every handler receives: the client handle (notifications and requests to the editor)
// and the shared state.
struct ServerHandle {
  jsonrpc::Client client;
  std::shared_ptr<ServerState> state;
};

// Milliseconds elapsed from `start` to `now`, 0 when `now` is earlier.
std::uint64_t elapsed_whole_ms(ServerState::Clock::time_point start,
                               ServerState::Clock::time_point now);

}  // namespace qelvok::lsp
