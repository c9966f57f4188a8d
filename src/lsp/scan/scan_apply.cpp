// Applying the scan's parse results to the index in entry order, and pruning the files that
// vanished from disk.
#include <mutex>
#include <optional>
#include <system_error>
#include <shared_mutex>
#include <utility>

#include <boost/unordered/unordered_flat_set.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "info/batch_filer.hpp"
#include "info/workspace_info.hpp"
#include "lsp/pipeline/index_update.hpp"
#include "lsp/scan/publication.hpp"
#include "lsp/scan/scan_run.hpp"
#include "lsp/scan/switches.hpp"
#include "lsp/core/state.hpp"
#include "lsp/pipeline/validate.hpp"
#include "support/background_tasks.hpp"

namespace qelvok::lsp::scan::workspace {

namespace {

// Applies take the workspace-info write lock one file at a time; a quiet scan yields this often.
constexpr std::size_t kApplyBatch = 64;

// The scan's file names, looked up without copying them (the entries outlive the set).
using NameViews = boost::unordered_flat_set<std::string_view, support::TextHash, support::TextEqual>;

bool is_stale_name(std::string_view name, const NameViews& current, const support::TextSet& open) {
  return name.size() > 6 && name.starts_with("file://") && !current.contains(name) && !open.contains(name);
}

template <class Registry>
void drop_names(std::shared_mutex& mutex, Registry& registry, const std::vector<std::string>& names,
                std::atomic<std::uint64_t>& counter) {
  std::unique_lock lock(mutex);
  for (const auto& name : names) registry.erase(name);
  counter.fetch_add(1, std::memory_order_acq_rel);
}

// Should the loop end otherwise than through a recompute or its normal end (an exception, a
// dropped frame), files filed later refresh their template references one by one again.
struct DeferralEnd {
  ServerState& state;
  bool armed = true;
  ~DeferralEnd() {
    if (!armed) return;
    std::unique_lock lock(state.workspace_info_mutex);
    info::end_template_deferral(state.workspace_info);
  }
};

}  // namespace

namespace {

void open_template_deferral(ServerState& state, std::size_t files) {
  // The files' name-template references are filed once, after the base game is merged:
  // those filed early could not see the definitions of files filed after them anyway.
  std::unique_lock lock(state.workspace_info_mutex);
  info::defer_template_references(state.workspace_info, files);
}

// Files the records of a scan in entry order and keeps what validation needs of them. Records
// extracted against the installed rules are gathered into runs of up to `kApplyBatch` files,
// each filed under one hold of the workspace-info lock with the type-index halves beside the
// rest (info::BatchFiler); every other record is filed on its own after the run before it.
// What is left of the records once filed was allocated by the reader threads: freeing it blocks
// on their malloc arenas while they read on, so it is freed on a thread of its own, one batch at
// a time, and the filing thread only moves it there.
class ScanApplier {
 public:
  ScanApplier(ScanRun& run, const std::shared_ptr<const rules::RuleSet>& rules) : run_(run), rules_(rules) {
    try {
      filer_.emplace();
    } catch (const std::system_error&) {
      // No thread to be had: each file is filed on its own.
    }
    batch_.reserve(kApplyBatch);
  }
  ScanApplier(const ScanApplier&) = delete;
  ScanApplier& operator=(const ScanApplier&) = delete;

  // Takes entry `i`'s record (or its absence); the files gathered so far are filed by `flush`.
  void take(std::size_t i, std::optional<analysis::scan::WorkspaceFileRecord>& record) {
    ServerState& state = *run_.handle->state;
    const auto& entry = run_.entries[i];
    if (!record) {
      run_.text_hashes.emplace_back();
      run_.inline_ignores.emplace_back();
      run_.trees.emplace_back();
      if (!run_.open_documents.contains(entry.uri)) run_.unread.push_back(entry.uri);
      return;
    }
    ++(record->from_cache ? run_.counters.cache_hits : run_.counters.cache_misses);
    SharedTree tree = std::move(record->tree);
    if (filer_ && !record->not_indexed && record->file_info && record->file_info->extracted &&
        record->file_info->extracted->file == entry.uri && rules_) {
      batch_.push_back(
          Gathered{i, tree, info::BatchFile{std::move(*record->file_info->extracted), entry.origin.has_value()}});
    } else {
      flush();
      if (record->not_indexed) {
        validate::retract_file(state, entry.uri);
      } else if (apply_indexed_file(state, entry, run_.relatives[i], *tree, std::move(record->file_info), rules_) &&
                 !entry.origin) {
        validate::rebuild_open_document_graph(state);
      }
    }
    run_.text_hashes.push_back(record->text_hash);
    run_.inline_ignores.push_back(std::move(record->inline_ignores));
    run_.trees.push_back(std::move(tree));
    spent_records_.push_back(std::move(*record));
    record.reset();
    if (batch_.size() >= kApplyBatch) flush();
  }

  // Files the gathered records and hands what is left of the records taken so far to the freer.
  void flush() {
    file_gathered();
    dispose();
  }

 private:
  struct Gathered {
    std::size_t entry;
    SharedTree tree;  // for a file that takes the per-file road after all
    info::BatchFile file;
  };

  // The records' leftovers, dropped when the freer runs its task.
  struct Spent {
    std::vector<analysis::scan::WorkspaceFileRecord> records;
    std::vector<info::BatchFile> files;
  };

  void dispose() {
    if (spent_records_.empty() && spent_files_.empty()) return;
    auto spent = std::make_shared<Spent>(Spent{std::exchange(spent_records_, {}), std::exchange(spent_files_, {})});
    spent_records_.reserve(kApplyBatch);
    freer_.run([spent = std::move(spent)]() mutable { spent.reset(); });
  }

  void file_gathered() {
    if (batch_.empty()) return;
    std::vector<Gathered> taken = std::exchange(batch_, {});
    batch_.reserve(kApplyBatch);
    ServerState& state = *run_.handle->state;
    std::size_t changed = 0;
    bool filed = false;
    if (state::rules_snapshot(state) == rules_) {
      std::unique_lock lock(state.workspace_info_mutex);
      // Made against the derived index of other rules, or outside the scan's template batch: each
      // file takes the per-file road below.
      const auto derived = info::derived_index(state.workspace_info, *rules_);
      bool batchable = state.workspace_info.template_references_deferred;
      for (const Gathered& item : taken) batchable = batchable && item.file.update.derived == derived;
      if (batchable) {
        std::vector<info::BatchFile> files;
        files.reserve(taken.size());
        for (Gathered& item : taken) files.push_back(std::move(item.file));
        for (const std::uint8_t one : filer_->replace(state.workspace_info, files)) changed += one;
        filed = true;
        lock.unlock();
        // The updates' leftovers are freed outside the lock, off this thread.
        spent_files_ = std::move(files);
      }
    }
    if (filed) {
      if (changed > 0) state.state_generation.fetch_add(changed, std::memory_order_acq_rel);
      bool workspace_file = false;
      for (const Gathered& item : taken) workspace_file = workspace_file || !run_.entries[item.entry].origin;
      if (validate::refresh_pending_template_references(state) && workspace_file)
        validate::rebuild_open_document_graph(state);
      return;
    }
    for (Gathered& item : taken) {
      const auto& entry = run_.entries[item.entry];
      analysis::FileCollection collection;
      collection.extracted = std::move(item.file.update);
      if (apply_indexed_file(state, entry, run_.relatives[item.entry], *item.tree, std::move(collection), rules_) &&
          !entry.origin) {
        validate::rebuild_open_document_graph(state);
      }
    }
  }

  ScanRun& run_;
  const std::shared_ptr<const rules::RuleSet>& rules_;
  std::optional<info::BatchFiler> filer_;
  std::vector<Gathered> batch_;
  std::vector<analysis::scan::WorkspaceFileRecord> spent_records_;
  std::vector<info::BatchFile> spent_files_;
  // Declared last, so that it is destroyed first: its end waits for the leftovers handed over.
  support::BackgroundTasks freer_{1};
};

void reserve_applied(ScanRun& run, std::size_t n) {
  run.text_hashes.reserve(n);
  run.inline_ignores.reserve(n);
  run.trees.reserve(n);
}

rt::Task<void> log_cache_counts(const ScanRun& run) {
  auto send = log_message(*run.handle, 3,
                          fmt::format("Indexing pass: {} cache hits, {} misses", run.counters.cache_hits,
                                      run.counters.cache_misses));
  co_await std::move(send);
}

}  // namespace

rt::Task<bool> apply_results(ScanRun& run, std::vector<std::optional<analysis::scan::WorkspaceFileRecord>> records,
                             const std::shared_ptr<const rules::RuleSet>& rules) {
  ServerState& state = *run.handle->state;
  const std::size_t n = std::min(records.size(), run.entries.size());
  reserve_applied(run, n);
  open_template_deferral(state, n);
  DeferralEnd deferral{state};
  ScanApplier applier(run, rules);
  for (std::size_t i = 0; i < n; ++i) {
    applier.take(i, records[i]);
    if (i % kApplyBatch == kApplyBatch - 1) {
      applier.flush();
      if (run.quiet) co_await rt::yield_now();
      if (run.cancelled()) {
        // The files filed so far get their template references; nothing stays deferred.
        validate::rebuild_template_references(state);
        co_return false;
      }
    }
  }
  applier.flush();
  // The batch stays open: the scan ends it once the base game is merged.
  deferral.armed = false;
  auto send = log_cache_counts(run);
  co_await std::move(send);
  co_return true;
}

rt::Task<bool> read_and_apply(ScanRun& run, const analysis::scan::ReadPassInputs& inputs,
                              const std::shared_ptr<const rules::RuleSet>& rules) {
  ServerState& state = *run.handle->state;
  const std::size_t n = run.entries.size();
  reserve_applied(run, n);
  open_template_deferral(state, n);
  DeferralEnd deferral{state};
  // The apply loop runs on this pool thread beside the readers; it never waits on the runtime.
  auto reading = rt::block_in_place(entered_in(run.span, [&run, &inputs, &rules] {
    parse_blocking_hold();
    bool stopped = false;
    ScanApplier applier(run, rules);
    analysis::scan::read_scan_files_in_order(
        run.entries, run.relatives, inputs,
        [&](std::size_t i, std::optional<analysis::scan::WorkspaceFileRecord>& record) {
          applier.take(i, record);
          if (i % kApplyBatch != kApplyBatch - 1) return true;
          applier.flush();
          stopped = run.cancelled();
          return !stopped;
        });
    applier.flush();
    return !stopped;
  }));
  const bool finished = co_await std::move(reading);
  if (!finished || run.cancelled()) {
    // The files filed so far get their template references; nothing stays deferred.
    validate::rebuild_template_references(state);
    co_return false;
  }
  // The batch stays open: the scan ends it once the base game is merged.
  deferral.armed = false;
  auto send = log_cache_counts(run);
  co_await std::move(send);
  co_return true;
}

rt::Task<void> prune_vanished(ScanRun& run) {
  ServerState& state = *run.handle->state;
  if (run.entries.empty() || run.incomplete) co_return;
  NameViews current;
  current.reserve(run.entries.size());
  for (const auto& entry : run.entries) current.insert(entry.uri);
  std::vector<std::string> stale;
  {
    std::unique_lock lock(state.workspace_info_mutex);
    for (const auto& [name, info] : state.workspace_info.files) {
      if (is_stale_name(name, current, run.open_documents)) stale.push_back(name);
    }
    for (const auto& name : stale) {
      state.workspace_info.type_index.make_mut().begin_pending(name);
      info::remove_file(state.workspace_info, name);
      state.workspace_info.type_index.make_mut().commit_pending();
    }
  }
  if (stale.empty()) co_return;
  drop_names(state.localisation_entries_mutex, state.localisation_entries, stale, state.localisation_change_counter);
  drop_names(state.editor_loc_keys_mutex, state.editor_loc_keys, stale, state.localisation_change_counter);
  state.state_generation.fetch_add(1, std::memory_order_acq_rel);
  {
    auto send = log_message(*run.handle, 3, fmt::format("Pruned {} file(s) no longer on disk from the index", stale.size()));
    co_await std::move(send);
  }
  for (auto& name : stale) {
    if (!boost::urls::parse_uri(name)) continue;
    auto clear = validate::publish_diagnostics(run.handle->client, run.handle->state, std::move(name),
                                               validate::DiagnosticList(), std::nullopt, std::nullopt, false);
    co_await std::move(clear);
  }
}

}  // namespace qelvok::lsp::scan::workspace
