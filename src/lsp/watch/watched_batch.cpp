// One watched batch: planning (created markers claimed, created and deleted folders expanded,
// relevant paths split from those that only matter to the known-file set), then either a quiet
// full scan (over 200 relevant paths, or a folder walk past its budget) or the incremental path
// (deletions, known-file registration, refresh of changed files, open then closed dependents,
// the latter also of the names dropped outside the batches, views), and finally the debounce slot. Locks are taken one at a time and never held across an
// await; the only nesting is the requeue, which takes the deleted set's mutex while it holds the
// changed set's.
#include "lsp/watch/watched_batch.hpp"

#include <limits>
#include <mutex>
#include <utility>

#include "lsp/core/client_refresh.hpp"
#include "lsp/core/span_scope.hpp"
#include "lsp/pipeline/file_index.hpp"
#include "lsp/pipeline/localisation_propagation.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/navigation/closed_trees.hpp"
#include "lsp/watch/closed_dependents.hpp"
#include "lsp/watch/deleted_folders.hpp"
#include "lsp/watch/watched_apply.hpp"
#include "lsp/watch/watched_debounce.hpp"
#include "lsp/watch/watched_known_files.hpp"
#include "lsp/watch/watched_paths.hpp"
#include "lsp/watch/watched_state.hpp"
#include "lsp/scan/workspace.hpp"
#include "lsp/core/state.hpp"
#include "profiling/log.hpp"
#include "support/text.hpp"

namespace qelvok::lsp::scan::watched {
namespace {

// Relevant paths applied incrementally; one more goes to a full scan.
constexpr std::size_t kIncrementalCap = 200;

bool is_relevant(std::string_view uri) {
  return paths::is_script_file(std::filesystem::path(uri)) || has_localisation_extension(uri) ||
         paths::is_rules_file(uri);
}

std::size_t saturating_sum(std::size_t a, std::size_t b) {
  return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

struct Plan {
  support::TextSet claimed_created;
  bool overflow = false;
  support::TextSet relevant_changes;
  support::TextSet other_changes;
  std::vector<std::string> relevant_deletes;
  std::vector<std::string> other_deletes;
  bool created_files_known = false;
};

// Gives the batch's work back to the pending sets (after an overflow also the claimed created
// markers and the non-relevant changes, which the scan was to cover).
void requeue(WatchedPending& pending, Plan& plan) {
  if (plan.overflow) {
    std::lock_guard lock(pending.pending_created_mutex);
    for (auto& uri : plan.claimed_created) pending.pending_created.insert(uri);
  }
  std::lock_guard changed(pending.pending_changed_mutex);
  for (auto& uri : plan.relevant_changes) pending.pending_changed.insert(uri);
  if (plan.overflow) {
    for (auto& uri : plan.other_changes) pending.pending_changed.insert(uri);
  }
  std::lock_guard deleted(pending.pending_deleted_mutex);
  for (auto& uri : plan.relevant_deletes) pending.pending_deleted.insert(uri);
  for (auto& uri : plan.other_deletes) pending.pending_deleted.insert(uri);
}

// Drops the slot's handle (the debounce task keeps running; only the handle goes).
void clear_slot(WatchedPending& pending) {
  std::lock_guard lock(pending.debounce_slot_mutex);
  pending.debounce_slot.reset();
}

bool names_changed(ServerState& state) {
  std::lock_guard lock(state.pending_usage_names_mutex);
  return !state.pending_usage_names.empty();
}

// Re-validates what depends on the batch's changes, inside `span`. False when the validation
// limiter closed.
rt::Task<bool> revalidate_dependents(std::shared_ptr<ServerHandle> handle, BatchEffects& effects,
                                     bool created_files_known, SharedSpan span) {
  auto& state = *handle->state;
  const bool sweep_all = created_files_known || effects.known_files_changed || effects.definitions_changed;
  if (effects.affected_loc_keys.empty() && effects.retraction_changed.empty() && !names_changed(state) && !sweep_all) {
    co_return true;
  }
  auto acquire = validate::acquire_validation_permit(handle->state);
  auto permit = co_await std::move(acquire);
  if (!permit) co_return false;
  if (!effects.affected_loc_keys.empty() || !effects.retraction_changed.empty()) {
    // The retraction's keys are kept for the closed users, found once the open ones are checked.
    auto follow_up = validate::follow_up_localisation_keys(handle, std::string(), std::move(effects.affected_loc_keys),
                                                           effects.retraction_changed);
    co_await std::move(follow_up);
  }
  HashSet taken;
  {
    std::lock_guard lock(state.pending_usage_names_mutex);
    taken = std::exchange(state.pending_usage_names, HashSet());
  }
  if (sweep_all || !taken.empty()) {
    const std::uint64_t generation = state.edit_generation.load(std::memory_order_acquire);
    auto sweep = revalidate_open_dependents(handle, std::string(), generation, std::nullopt, span);
    (void)co_await std::move(sweep);
    auto refresh = validate::after_validation_refresh(handle, generation, std::move(span));
    co_await std::move(refresh);
  }
  co_return true;
}

rt::Task<void> refresh_views(std::shared_ptr<ServerHandle> handle) {
  auto& state = *handle->state;
  {
    std::lock_guard lock(state.semantic_tokens_mutex);
    if (!state.semantic_tokens.empty()) state.semantic_tokens.clear();
  }
  auto tokens = server::refresh_semantic_tokens(*handle);
  co_await std::move(tokens);
  auto lenses = server::refresh_code_lens(*handle);
  co_await std::move(lenses);
}

// The batch itself, run inside `span`.
rt::Task<void> run_batch(std::shared_ptr<ServerHandle> handle, support::TextSet changes,
                         std::vector<std::string> deletes, std::vector<std::string> recreated, SharedSpan span) {
  auto& state = *handle->state;
  // Trees kept of closed files may be of texts the batch changed.
  state.closed_trees->drop_all();
  auto& pending = *state.watched_pending;
  Plan plan;
  {
    std::lock_guard lock(pending.pending_created_mutex);
    for (const auto& uri : changes) {
      if (pending.pending_created.erase(uri) > 0) plan.claimed_created.insert(uri);
    }
  }
  auto expanded = expand_created_folders(state, std::move(changes), plan.claimed_created);
  plan.overflow = expanded.overflow;
  auto expanded_deletes = expand_deleted_folders(state, deletes, expanded.changes, recreated);
  deletes.clear();
  for (auto& uri : expanded.changes) {
    (is_relevant(uri) ? plan.relevant_changes : plan.other_changes).insert(uri);
  }
  for (auto& uri : expanded_deletes) {
    (is_relevant(uri) ? plan.relevant_deletes : plan.other_deletes).push_back(std::move(uri));
  }
  expanded.changes.clear();

  BatchEffects effects;
  {
    std::vector<std::string> relative;
    for (const auto& uri : plan.other_deletes) {
      if (auto path = edit_relative_path(state, uri)) relative.push_back(std::move(*path));
    }
    effects.known_files_changed = remove_deleted_known_files(state, relative);
  }
  plan.created_files_known = add_created_known_files(state, plan.other_changes);

  bool requeued = false;
  const std::size_t relevant = saturating_sum(plan.relevant_changes.size(), plan.relevant_deletes.size());
  if (plan.overflow || relevant > kIncrementalCap) {
    QELVOK_INFO(kWatchedTarget, "watched batch over cap; full rescan", {"changes", plan.relevant_changes.size()},
                {"deletes", plan.relevant_deletes.size()});
    auto scan = workspace::validate_entire_workspace_inner(handle, nullptr, true);
    const ScanOutcome outcome = co_await std::move(scan);
    if (outcome != ScanOutcome::Completed) {
      // A scan that could not start, failed or was cancelled did not cover the batch.
      requeue(pending, plan);
      requeued = true;
      if (outcome == ScanOutcome::Stopped) {
        QELVOK_DEBUG(kWatchedTarget, "full rescan of a watched batch did not complete; batch requeued");
      }
    }
    // A running scan arms the debounce itself when it ends. Requeued work whose scan stopped or
    // failed is armed again (the debounce delay paces the retries); after a shutdown request it
    // stays queued, as nothing runs it any more.
    clear_slot(pending);
    const bool arm_now = requeued ? !state.shutdown_requested() && !state.scan_running.load(std::memory_order_acquire)
                                  : has_pending_work(state);
    if (arm_now) arm_debounce(handle);
    co_return;
  }

  std::vector<std::string> removed_uris = plan.relevant_deletes;
  if (!plan.relevant_deletes.empty()) {
    effects.views_changed = true;
    auto removal = remove_deleted_files(handle, std::move(plan.relevant_deletes), effects);
    co_await std::move(removal);
  }
  if (register_changed_known_files(state, plan.relevant_changes)) {
    effects.known_files_changed = true;
    effects.views_changed = true;
  }
  std::vector<std::string> ordered(plan.relevant_changes.begin(), plan.relevant_changes.end());
  auto refresh = refresh_changed_files(handle, std::move(ordered), effects);
  if (!co_await std::move(refresh)) co_return;
  // What the closed files are searched for once the open ones are checked again, with the names
  // that roads outside the batches dropped (their files may be among this batch's deletions, which
  // then find nothing left to drop).
  support::TextSet changed_names = std::move(effects.changed_names);
  for (const auto& key : effects.affected_loc_keys) changed_names.insert(support::ascii_lower(key));
  {
    std::lock_guard lock(pending.dropped_names_mutex);
    for (auto& name : pending.dropped_names) changed_names.insert(name);
    pending.dropped_names.clear();
  }
  auto dependents = revalidate_dependents(handle, effects, plan.created_files_known, std::move(span));
  if (!co_await std::move(dependents)) co_return;
  // The batch's own files were validated (or cleared) already.
  support::TextSet batch_files = std::move(plan.relevant_changes);
  for (auto& uri : removed_uris) batch_files.insert(std::move(uri));
  if (!effects.retraction_changed.empty()) {
    // The closed users of those keys are found by the keys their last validation asked about.
    auto users = revalidate_closed_key_users(handle, std::move(effects.retraction_changed), batch_files);
    if (!co_await std::move(users)) co_return;
  }
  if (!changed_names.empty()) {
    auto closed = revalidate_closed_dependents(handle, std::move(changed_names), std::move(batch_files));
    if (!co_await std::move(closed)) co_return;
  }
  if (effects.views_changed) {
    auto views = refresh_views(handle);
    co_await std::move(views);
  }
  clear_slot(pending);
  if (has_pending_work(state)) arm_debounce(handle);
}

}  // namespace

rt::Task<void> process_watched_batch(std::shared_ptr<ServerHandle> handle, support::TextSet changes,
                                     std::vector<std::string> deletes, std::vector<std::string> recreated) {
  // The batch's work, the dependents' revalidation included (also where it runs on the blocking
  // pool), logs inside this span, as an edit's does inside its validation's.
  SpanScope scope(profiling::Level::Info, kWatchedTarget, "process_watched_batch",
                  {{"changes", static_cast<std::uint64_t>(changes.size())},
                   {"deletes", static_cast<std::uint64_t>(deletes.size())}});
  auto batch = run_batch(std::move(handle), std::move(changes), std::move(deletes), std::move(recreated),
                         scope.shared());
  co_await scope.within(std::move(batch));
}

}  // namespace qelvok::lsp::scan::watched
