// Stand-in for the watched batch: it claims the batch's created markers and applies every batch
// by a quiet full workspace scan. It does not yet apply small batches incrementally (deletions,
// refresh of changed files, known-file upkeep, dependents and view refreshes).
#include "lsp/scan/watched_batch.hpp"

#include <mutex>
#include <utility>

#include "lsp/scan/watched_debounce.hpp"
#include "lsp/scan/watched_state.hpp"
#include "lsp/scan/workspace.hpp"
#include "lsp/state.hpp"

namespace qelvok::lsp::scan::watched {

rt::Task<void> process_watched_batch(std::shared_ptr<ServerHandle> handle, support::TextSet changes,
                                     std::vector<std::string> deletes) {
  auto& state = *handle->state;
  auto& pending = *state.watched_pending;
  std::vector<std::string> claimed_created;
  {
    std::lock_guard lock(pending.pending_created_mutex);
    for (const auto& uri : changes) {
      if (pending.pending_created.erase(uri) > 0) claimed_created.push_back(uri);
    }
  }

  auto scan = workspace::validate_entire_workspace_inner(handle, nullptr, true);
  const ScanOutcome outcome = co_await std::move(scan);
  bool requeued = false;
  if (outcome == ScanOutcome::AlreadyRunning) {
    {
      std::lock_guard lock(pending.pending_created_mutex);
      for (auto& uri : claimed_created) pending.pending_created.insert(std::move(uri));
    }
    std::lock_guard changed(pending.pending_changed_mutex);
    for (auto& uri : changes) pending.pending_changed.insert(uri);
    {
      std::lock_guard deleted(pending.pending_deleted_mutex);
      for (auto& uri : deletes) pending.pending_deleted.insert(std::move(uri));
    }
    requeued = true;
  }

  {
    std::lock_guard lock(pending.debounce_slot_mutex);
    pending.debounce_slot.reset();
  }
  if (requeued) {
    // A running scan arms the debounce itself when it ends.
    if (!state.scan_running.load(std::memory_order_acquire)) arm_debounce(handle);
    co_return;
  }
  if (has_pending_work(state)) arm_debounce(handle);
}

}  // namespace qelvok::lsp::scan::watched
