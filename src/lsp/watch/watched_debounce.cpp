#include "lsp/watch/watched_debounce.hpp"

#include <mutex>
#include <stdexcept>
#include <utility>

#include "lsp/scan/named_task.hpp"
#include "lsp/scan/switches.hpp"
#include "lsp/watch/watched_apply.hpp"
#include "lsp/watch/watched_batch.hpp"
#include "lsp/watch/watched_state.hpp"
#include "lsp/core/state.hpp"
#include "profiling/log.hpp"
#include "support/environment.hpp"

namespace qelvok::lsp::scan::watched {

namespace {


bool slot_is_live(const std::optional<rt::JoinHandle<void>>& slot) {
  return slot.has_value() && *slot && !slot->is_finished();
}

template <class Range>
void add_all(std::mutex& mutex, support::TextSet& set, const Range& uris) {
  std::lock_guard lock(mutex);
  for (const auto& uri : uris) set.insert(uri);
}

}  // namespace

std::chrono::milliseconds parse_debounce_delay(std::optional<std::string_view> text) {
  if (!text) return kDefaultDebounce;
  const auto value = support::parse_unsigned_decimal(*text);
  if (!value) return kDefaultDebounce;
  // A delay longer than the clock can sleep is as good as forever; keep it representable.
  constexpr std::uint64_t kLongest = 1ULL << 50;
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(*value, kLongest)));
}

std::chrono::milliseconds debounce_delay() {
  return parse_debounce_delay(support::env_text("QELVOK_WATCHED_DEBOUNCE_MS"));
}

bool has_pending_work(ServerState& state) {
  auto& pending = *state.watched_pending;
  {
    std::lock_guard lock(pending.pending_changed_mutex);
    if (!pending.pending_changed.empty()) return true;
  }
  {
    std::lock_guard lock(pending.pending_deleted_mutex);
    if (!pending.pending_deleted.empty()) return true;
  }
  std::lock_guard lock(pending.dropped_names_mutex);
  return !pending.dropped_names.empty();
}

void queue_dropped_names(std::shared_ptr<ServerHandle> handle, support::TextSet names) {
  if (names.empty()) return;
  add_all(handle->state->watched_pending->dropped_names_mutex, handle->state->watched_pending->dropped_names, names);
  arm_debounce(std::move(handle));
}

void arm_debounce(std::shared_ptr<ServerHandle> handle) {
  auto& pending = *handle->state->watched_pending;
  std::lock_guard lock(pending.debounce_slot_mutex);
  if (slot_is_live(pending.debounce_slot)) return;
  // Replacing a finished task's handle never cancels anything.
  pending.debounce_slot = spawn_debounce(std::move(handle), false);
}

rt::JoinHandle<void> spawn_debounce(std::shared_ptr<ServerHandle> handle, bool retry) {
  return rt::spawn(debounce_watched_batch(std::move(handle), retry));
}

rt::Task<void> debounce_watched_batch(std::shared_ptr<ServerHandle> handle, bool retry) {
  auto& pending = *handle->state->watched_pending;
  const auto delay = debounce_delay();
  // Always suspend before the first look at the slot's state: a task spawned from a worker runs
  // inline up to its first suspension, and `arm_debounce` spawns it while holding the slot's lock,
  // which the batch takes again when it ends.
  if (delay.count() > 0) {
    co_await rt::sleep(delay);
  } else {
    co_await rt::yield_now();
  }

  support::TextSet changes;
  {
    std::lock_guard lock(pending.pending_changed_mutex);
    changes = std::exchange(pending.pending_changed, {});
  }
  std::vector<std::string> deletes;
  std::vector<std::string> recreated;
  {
    std::lock_guard lock(pending.pending_deleted_mutex);
    // A URI both changed and deleted within the window is re-read: the batch finds out whether
    // it still exists. It may be a folder deleted and made again, whose old files are gone: the
    // batch expands it like a deleted folder too.
    for (const auto& uri : pending.pending_deleted) {
      (changes.contains(uri) ? recreated : deletes).push_back(uri);
    }
    pending.pending_deleted.clear();
  }
  if (changes.empty() && deletes.empty()) {
    // Dropped names alone: the batch only revalidates what uses them.
    std::lock_guard lock(pending.dropped_names_mutex);
    if (pending.dropped_names.empty()) co_return;
  }

  // Kept for a requeue: the whole input, and which of the changes were still marked created.
  const support::TextSet changes_copy = changes;
  const std::vector<std::string> deletes_copy = deletes;
  const std::vector<std::string> recreated_copy = recreated;
  std::vector<std::string> created_copy;
  {
    std::lock_guard lock(pending.pending_created_mutex);
    for (const auto& uri : changes) {
      if (pending.pending_created.contains(uri)) created_copy.push_back(uri);
    }
  }

  auto batch = run_named_task("watched batch",
                              watched_batch_task(handle, std::move(changes), std::move(deletes), std::move(recreated)));
  const bool failed = co_await std::move(batch);
  if (!failed) co_return;

  add_all(pending.pending_created_mutex, pending.pending_created, created_copy);
  add_all(pending.pending_changed_mutex, pending.pending_changed, changes_copy);
  add_all(pending.pending_deleted_mutex, pending.pending_deleted, deletes_copy);
  add_all(pending.pending_deleted_mutex, pending.pending_deleted, recreated_copy);

  if (retry) {
    QELVOK_ERROR(kWatchedTarget,
                 "watched batch panicked twice in a row; giving up on an immediate retry, events requeued for the "
                 "next watched-file event, workspace rescan, or reindex pass",
                 {"changes", static_cast<std::uint64_t>(changes_copy.size())},
                 {"deletes", static_cast<std::uint64_t>(deletes_copy.size())});
    co_return;
  }
  bool allowed = false;
  {
    std::lock_guard lock(pending.debounce_slot_mutex);
    allowed = slot_is_live(pending.debounce_slot);
  }
  if (!allowed) {
    QELVOK_DEBUG(kWatchedTarget,
                 "watched-debounce slot was already cleared or re-armed by the time this panic was handled; skipping "
                 "the immediate retry, events stay requeued for whatever already owns the slot");
    co_return;
  }
  auto next = spawn_debounce(handle, true);
  std::lock_guard lock(pending.debounce_slot_mutex);
  // Dropping this task's own handle does not cancel it; it ends right after.
  pending.debounce_slot = std::move(next);
}

rt::Task<void> watched_batch_task(std::shared_ptr<ServerHandle> handle, support::TextSet changes,
                                  std::vector<std::string> deletes, std::vector<std::string> recreated) {
  if (env_flag("QELVOK_WATCHED_BATCH_PANIC_ONCE") && handle->state->watched->batch_panic_armed.exchange(false)) {
    throw std::runtime_error("QELVOK_WATCHED_BATCH_PANIC_ONCE: injected panic for #155 test coverage");
  }
  auto batch = process_watched_batch(std::move(handle), std::move(changes), std::move(deletes), std::move(recreated));
  co_await std::move(batch);
}

}  // namespace qelvok::lsp::scan::watched
