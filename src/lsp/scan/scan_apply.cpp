// Applying the scan's parse results to the index in entry order, and pruning the files that
// vanished from disk.
#include <mutex>
#include <shared_mutex>
#include <utility>

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "info/workspace_info.hpp"
#include "lsp/pipeline/index_update.hpp"
#include "lsp/scan/publication.hpp"
#include "lsp/scan/scan_run.hpp"
#include "lsp/scan/switches.hpp"
#include "lsp/core/state.hpp"
#include "lsp/pipeline/validate.hpp"

namespace qelvok::lsp::scan::workspace {

namespace {

// Applies take the workspace-info write lock one file at a time; a quiet scan yields this often.
constexpr std::size_t kApplyBatch = 64;

bool is_stale_name(std::string_view name, const support::TextSet& current,
                   const support::TextSet& open) {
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

// Files entry `i`'s record (or its absence) and keeps what validation needs of it.
void apply_one(ScanRun& run, std::size_t i, std::optional<analysis::scan::WorkspaceFileRecord>& record,
               const std::shared_ptr<const rules::RuleSet>& rules) {
  ServerState& state = *run.handle->state;
  const auto& entry = run.entries[i];
  if (!record) {
    run.text_hashes.emplace_back();
    run.inline_ignores.emplace_back();
    run.trees.emplace_back();
  } else {
    ++(record->from_cache ? run.counters.cache_hits : run.counters.cache_misses);
    SharedTree tree = std::move(record->tree);
    if (record->not_indexed) {
      validate::retract_file(state, entry.uri);
    } else if (apply_indexed_file(state, entry, run.relatives[i], *tree, std::move(record->file_info), rules) &&
               !entry.origin) {
      validate::rebuild_open_document_graph(state);
    }
    run.text_hashes.push_back(record->text_hash);
    run.inline_ignores.push_back(std::move(record->inline_ignores));
    run.trees.push_back(std::move(tree));
  }
  record.reset();
}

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
  for (std::size_t i = 0; i < n; ++i) {
    apply_one(run, i, records[i], rules);
    if (i % kApplyBatch == kApplyBatch - 1) {
      if (run.quiet) co_await rt::yield_now();
      if (run.cancelled()) {
        // The files filed so far get their template references; nothing stays deferred.
        validate::rebuild_template_references(state);
        co_return false;
      }
    }
  }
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
    analysis::scan::read_scan_files_in_order(
        run.entries, run.relatives, inputs,
        [&](std::size_t i, std::optional<analysis::scan::WorkspaceFileRecord>& record) {
          apply_one(run, i, record, rules);
          stopped = i % kApplyBatch == kApplyBatch - 1 && run.cancelled();
          return !stopped;
        });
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
  support::TextSet current;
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
