#pragma once

// The shared record of the running server.
//
// Every part carries its own lock; plain locks are held only for short sections that never
// suspend; `document_sync` and `loading_bar` are the only locks held across a suspension point.
//
// Lock order where two are taken: document_sync before document_store_mutex and before
// publication_mutex; document_name_keys_mutex (write) before document_store_mutex (document
// close); document_store_mutex before last_parse.mutex; indexing_inputs_mutex before
// workspace_info_mutex (write) and before quiet_scan_fingerprint_mutex; rule_cache_mutex before
// the rules lock; editor_loc_keys_mutex before localisation_entries_mutex;
// usage_maps_mutex before pending_usage_names_mutex.
//
// At creation the string table is pre-filled with the keywords of the structural and Stellaris
// checks and a few texts the game checks compare, so they hold shared ids before any file is
// parsed, and the check switches are read from the environment into the settings.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <boost/unordered/unordered_flat_set.hpp>

#include "jsonrpc/client.hpp"
#include "lsp/documents/document_notices.hpp"
#include "lsp/documents/document_store.hpp"
#include "lsp/core/notification_ordering.hpp"
#include "lsp/documents/parsed_documents.hpp"
#include "lsp/pipeline/extraction_ahead.hpp"
#include "lsp/config/rules_state.hpp"
#include "lsp/config/settings.hpp"
#include "lsp/core/state_parts.hpp"
#include "lsp/core/command_progress.hpp"
#include "analysis/completion/context.hpp"
#include "info/workspace_info.hpp"
#include "validation/inline_scripts.hpp"
#include "validation/usage.hpp"
#include "game/scope_registry.hpp"
#include "index/shared_text.hpp"
#include "rules/rule_set.hpp"
#include "runtime/runtime.hpp"
#include "string_table/string_table.hpp"

namespace qelvok::lsp::scan::workspace {
class FindingTally;
}

namespace qelvok::lsp {

// Records of the scan, localisation and file-watching parts, each in its own header (included by
// the files that use it) and held through a pointer that is set when the state is built and never
// changes, so that a change of one of them rebuilds only its users.
struct BaseGameState;
struct LocLocations;
struct LocText;
struct ScanProgressState;
struct WatchedFilesState;
struct WatchedPending;
struct WatchedState;
struct WorkspaceLocState;
namespace navigation {
class ClosedTreeCache;
class LineBlockIndex;
}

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
  ~ServerState();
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

  // Lock order: document_sync, then document_store_mutex, then last_parse.mutex or
  // extraction_ahead.mutex.
  std::mutex document_store_mutex;
  DocumentStore document_store;

  std::shared_mutex settings_mutex;
  Settings settings;
  // Moved by a change of the workspace folders; didOpen admits a document only against the
  // roots current when it is stored.
  std::atomic<std::uint64_t> workspace_roots_epoch{0};

  DocumentNoticeSet document_notices;
  LastParseCache last_parse;
  ExtractionAhead extraction_ahead;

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

  // Moved whenever the indexes or the rules change; caches derived from them compare it.
  std::atomic<std::uint64_t> state_generation{0};
  // Moved by configuration changes, rules reloads and workspace-folder changes; a file-indexing
  // pass that sees it move restarts.
  std::atomic<std::uint64_t> configuration_change_counter{0};

  // Serialises loading-bar sends together with `loading`.
  rt::AsyncMutex loading_bar;
  std::atomic<bool> loading{false};
  std::atomic<bool> loading_progress_open{false};
  // The rest of the scan's progress state (each member with its own lock).
  const std::unique_ptr<ScanProgressState> scan_progress;
  // Set once the workspace scan finished (also after a failed scan).
  std::atomic<bool> workspace_index_ready{false};
  // Taken from false to true by the workspace scan that runs; cleared when it ends.
  std::atomic<bool> scan_running{false};
  // How many roads are validating closed files against the indexes now (the scan, a watched
  // batch, a close): while any is, each version of an open document filed notes its names in the
  // document (scan/watched/closed_dependents.hpp, ClosedValidationWindow).
  std::atomic<std::uint32_t> closed_validation_windows{0};
  // Copied into the type index by the scan.
  std::atomic<bool> type_index_option{false};

  std::mutex publication_mutex;
  PublicationState publication;

  // Workspace info with the type index; the index inside is copied on write.
  std::shared_mutex workspace_info_mutex;
  info::WorkspaceInfo workspace_info = info::new_info();

  std::mutex indexing_inputs_mutex;
  IndexingInputs indexing_inputs;
  // Base-game indexing (each member with its own lock).
  const std::unique_ptr<BaseGameState> base_game;
  std::mutex quiet_scan_fingerprint_mutex;
  std::optional<std::array<std::uint8_t, 16>> quiet_scan_fingerprint;

  std::shared_mutex localisation_index_mutex;
  std::shared_ptr<const localization::LocalisationIndex> localisation_index;
  std::shared_mutex loc_locations_mutex;
  const std::unique_ptr<LocLocations> loc_locations;
  std::shared_mutex loc_text_mutex;
  const std::unique_ptr<LocText> loc_text;
  // The workspace localisation state: discovery caches, bundles, key corpus (each member with its
  // own lock).
  const std::unique_ptr<WorkspaceLocState> workspace_loc;

  std::shared_mutex inline_scripts_mutex;
  validation::InlineScriptRegistry inline_scripts;

  // Localisation keys recorded when a localisation document is validated (open, save, change,
  // re-index), per URI text; moves the localisation change counter like the disk registry.
  std::shared_mutex editor_loc_keys_mutex;
  TextMap<TextSet> editor_loc_keys;

  std::mutex validation_snapshot_mutex;
  std::optional<GenerationCached<ValidationSnapshot>> validation_snapshot;
  // Keys (lower-cased) the localisation index still holds although no source defines them any
  // more: validation reads the index without them. Replaced, never changed in place; the mutex
  // is held only to copy or swap the pointer.
  std::mutex retracted_loc_keys_mutex;
  std::shared_ptr<const index::SharedTextSet> retracted_loc_keys;
  // Each decision about keys takes the next number before it reads anything (under the mutex
  // above); a key's place in the set is changed only by a decision numbered above the one that
  // placed it last, and none numbered below the set's last fresh start. The decisions numbered
  // and not applied yet are listed, and so are the keys of each verdict applied while an
  // earlier-numbered decision was still out: all that one must leave alone. A verdict's keys are
  // dropped from the list once no earlier decision is out.
  std::atomic<std::uint64_t> loc_key_decisions{0};
  std::vector<std::uint64_t> open_loc_key_decisions;
  std::vector<std::pair<std::uint64_t, std::shared_ptr<const index::SharedTextSet>>> applied_loc_key_verdicts;
  std::uint64_t retracted_loc_keys_since = 0;
  // Localisation keys (lower-cased) an edit or a close changed, whose closed users wait to be
  // checked again, and whether a task is taking them.
  std::mutex closed_key_users_mutex;
  TextSet closed_key_users_pending;
  bool closed_key_users_running = false;
  // The instance and variable names (lower-cased) whose definition some open document's filed
  // version added or dropped wait in the noted sets for the next open document's validation to
  // settle, which hands the instance names to `closed_name_users_pending`, where a task takes
  // them to validate their closed users again, and the variable names to the next watched batch
  // (`pipeline/closed_name_users`); and whether that task runs.
  std::mutex closed_name_users_mutex;
  TextSet closed_name_users_noted;
  TextSet closed_variable_names_noted;
  TextSet closed_name_users_pending;
  bool closed_name_users_running = false;
  // For each script file last validated from its disk text, the localisation keys that validation
  // asked about (`analysis::noted_key_hash` numbers, sorted): the closed files a change of keys may
  // concern.
  std::mutex closed_loc_key_uses_mutex;
  TextMap<std::vector<std::uint64_t>> closed_loc_key_uses;
  // The names a localisation reference may use without being a key (rule-derived names, instance
  // names, variables); rebuilt when `state_generation` moved.
  std::mutex reference_names_mutex;
  std::optional<GenerationCached<support::TextSet>> reference_names;
  // Rebuilt under the rules read lock when `state_generation` moved.
  std::mutex rules_derived_mutex;
  std::optional<GenerationCached<RulesDerivedCache>> rules_derived;
  // Taken before the rules lock by the derived rule lookup caches.
  std::mutex rule_cache_mutex;

  command_progress::ProgressRegistry progress_registry;

  std::mutex rules_reload_slot_mutex;
  std::optional<RulesReloadRequest> rules_reload_slot;
  std::mutex rules_reload_map_mutex;
  TextMap<RulesReloadRequest> rules_reload_map;

  // Usage records for the check of definitions nothing uses.
  std::mutex pending_usage_names_mutex;
  HashSet pending_usage_names;
  std::mutex code_lens_refresh_mutex;
  CodeLensRefreshState code_lens_refresh;
  std::shared_mutex usage_maps_mutex;
  TextMap<validation::UsageMap> usage_maps;
  std::mutex usage_summary_mutex;
  std::optional<GenerationCached<UsageSummary>> usage_summary;
  std::atomic<std::uint64_t> usage_change_counter{0};

  // The fallback completion list and the state generation it was built at.
  std::mutex completion_cache_mutex;
  std::optional<CompletionCache> completion_cache;
  // Per open document: the number of its latest completion request.
  std::mutex document_completion_mutex;
  TextMap<std::uint64_t> document_completion;
  std::atomic<std::uint64_t> completion_resolve_counter{0};
  std::atomic<std::uint64_t> code_action_counter{0};

  std::mutex watched_change_record_mutex;
  std::optional<WatchedChangeRecord> watched_change_record;
  // Watched-file changes waiting for their batch.
  const std::unique_ptr<WatchedPending> watched_pending;
  // The watched batch (each member with its own lock).
  const std::unique_ptr<WatchedState> watched;
  // Per-file records of the watched batch (each member with its own lock).
  const std::unique_ptr<WatchedFilesState> watched_files;
  std::mutex watched_changes_mutex;
  TextMap<WatchedChangeEntry> watched_changes;
  // The trees of closed files that cursor readings parsed, kept for the next requests
  // (navigation/closed_trees.hpp); a watched batch drops them.
  const std::unique_ptr<navigation::ClosedTreeCache> closed_trees;
  // Where the lines of large closed files begin (navigation/line_blocks.hpp): those of the script
  // files the scan left out for their size, filed by each scan, and of the last few other files
  // line readings counted.
  const std::unique_ptr<navigation::LineBlockIndex> line_blocks;

  std::mutex semantic_tokens_mutex;
  TextMap<SemanticTokenCacheEntry> semantic_tokens;
  std::atomic<std::uint64_t> semantic_token_result_id{0};

  std::mutex published_fixes_mutex;
  TextMap<PublishedFixes> published_fixes;

  // Used by the workspace scan; emptied by the cache command.
  std::mutex lookup_count_mutex;
  std::uint64_t lookup_count = 0;
  std::mutex lookup_cache_mutex;
  TextMap<std::string> lookup_cache;

  // Client capabilities, written once by initialize.
  std::atomic<bool> semantic_tokens_refresh_support{false};
  std::atomic<bool> code_lens_refresh_support{false};

  // What the parsed-documents operations read and write.
  ParsedDocumentSources parsed_document_sources() {
    return ParsedDocumentSources{document_store_mutex, document_store, last_parse, strings};
  }

  // rules and initialisation
  // Lock order: rule_cache_mutex, then rules_mutex, then workspace_info_mutex;
  // published_rules_uris_mutex before document_store_mutex.
  // Written once by initialize: the editor registers watched files dynamically.
  std::atomic<bool> watched_files_dynamic_registration{false};
  // Set by the initialized notification; until then the rules reload queues its output.
  std::atomic<bool> initialized{false};
  std::mutex pending_client_messages_mutex;
  std::vector<PendingClientMessage> pending_client_messages;
  std::mutex pending_rules_publications_mutex;
  std::vector<PendingPublication> pending_rules_publications;
  // URI texts that received rules-file diagnostics from the last reload.
  std::mutex published_rules_uris_mutex;
  TextSet published_rules_uris;
  // The sorted finding lines of the last reload with findings, joined with "\n".
  std::mutex findings_signature_mutex;
  std::optional<std::string> findings_signature;
  // Every reload takes the next number when it starts; only the newest one started installs.
  std::atomic<std::uint64_t> rules_reload_sequence{0};
  // The sequence number of the reload whose rules are installed (0: none); under rules_mutex.
  std::uint64_t installed_rules_sequence = 0;
  // The shared rule set, its scope registry (none for an unknown game) and the rule-derived
  // caches, each replaced whole.
  std::shared_mutex rules_mutex;
  std::shared_ptr<const rules::RuleSet> rule_set;
  std::shared_ptr<const game::ScopeRegistry> scope_registry;
  std::shared_ptr<const ExpectedLocKeys> expected_loc_keys = std::make_shared<const ExpectedLocKeys>();
  std::shared_ptr<const TypeReferencePatterns> type_reference_patterns =
      std::make_shared<const TypeReferencePatterns>();
  // Completion's modifier names and modifier scope index, rebuilt with the other caches.
  std::shared_ptr<const analysis::completion::ModifierNames> modifier_names =
      std::make_shared<const analysis::completion::ModifierNames>();
  std::shared_ptr<const analysis::completion::ModifierScopes> modifier_scopes =
      std::make_shared<const analysis::completion::ModifierScopes>();
  // Set when the base-game index has been merged into the type index.
  std::atomic<bool> base_game_merged{false};
  // Written by the workspace scan: its summary and the URIs it recorded.
  std::mutex last_scan_summary_mutex;
  std::optional<WorkspaceValidationSummary> last_scan_summary;
  // The findings that summary was counted from, to count it again under other ignored codes.
  std::shared_ptr<const scan::workspace::FindingTally> last_scan_tally;
  std::mutex scan_recorded_uris_mutex;
  TextSet scan_recorded_uris;
  // Those whose lists workspace-wide diagnostics turned off took back (behind the same lock): they
  // are recorded again when the kept lists are published again, so that the watched batches look
  // through them for the users of a changed name once more.
  TextSet scan_recorded_withdrawn;
  // URI texts of the script files the scan left unread, with why: over its size cap (the
  // workspace's and the parent mods' files), past its spent file-count budget (paths only, at most
  // file_manager::kMaxOverBudgetPaths of them; `unread_scripts_more` when it left out more than
  // that), or listed but not read by its read step (UTF-16 text among them). Replaced by each
  // scan's discovery; a close adds a document over the cap and drops one it read; a watched
  // refresh records a file it found to be UTF-16 text and drops one it read, and its deletion
  // drops it. Taken last: no other lock is taken while it is held.
  std::mutex unread_scripts_mutex;
  TextMap<UnreadReason> unread_scripts;
  bool unread_scripts_more = false;
  // The UTF-16 script files the modder was told about (under `unread_scripts_mutex`): told once
  // until the file is read as text, removed, or a scan that read every file no longer finds it.
  TextSet utf16_told;

  // initialize and configuration
  // Hover and inlay-hint options, outside the settings lock: single loads and stores, read on
  // every use.
  std::atomic<bool> hover_show_all_languages{false};
  std::atomic<bool> hover_debug{false};
  std::atomic<bool> hover_scope_resolved{false};  // false: the scope of the context is shown
  std::atomic<bool> inlay_hints_loc_titles{true};
  std::atomic<bool> inlay_hints_scopes{false};
  // Client capabilities, written once by initialize before it answers.
  std::atomic<bool> hierarchical_document_symbol_support{false};
  std::atomic<bool> completion_label_details_support{false};
  std::atomic<bool> completion_snippet_support{false};  // false: items are answered as plain text
  std::atomic<bool> workspace_edit_document_changes{false};
  std::atomic<bool> work_done_progress_supported{false};
  // Held while the index generation or the configuration generation moves.
  std::mutex index_publication_mutex;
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
