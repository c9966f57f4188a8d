/*
 * Guards the shared index state that scans update, and decides how one parsed file enters the
 * index. A change of the index generation drops the quiet-scan fingerprint while the generation's
 * lock is still held, so the two move together. Filing a file compares the rule set its
 * contributions were collected with against the current snapshot, then either merges them or
 * indexes the tree again. Index changes made here raise the state generation after the
 * workspace-info lock is released.
 */
#include "lsp/scan/publication.hpp"

#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "lsp/pipeline/index_update.hpp"
#include "lsp/core/state.hpp"

namespace qelvok::lsp::state {

// The returned pointer keeps this rule set alive after the lock is gone, even if another is
// installed meanwhile.
std::shared_ptr<const rules::RuleSet> rules_snapshot(ServerState& state) {
  std::shared_lock lock(state.rules_mutex);
  return state.rule_set;
}

bool invalidate_if_generation_changed(ServerState& state, std::uint64_t generation) {
  std::lock_guard inputs(state.indexing_inputs_mutex);
  // The comparison and the clearing share one hold of the inputs lock, so no bump can fall between
  // them.
  if (state.indexing_inputs.index_generation == generation) return false;
  clear_quiet_fingerprint(state);
  return true;
}

void bump_index_generation(ServerState& state) {
  std::lock_guard inputs(state.indexing_inputs_mutex);
  ++state.indexing_inputs.index_generation;
  clear_quiet_fingerprint(state);
}

void set_type_index_flag(ServerState& state, bool incomplete) {
  bool changed = false;
  {
    std::lock_guard inputs(state.indexing_inputs_mutex);
    // With the base game merged, an incomplete scan gives false: a ready index loses its flag and
    // the revision rises by one, while a repeat call changes nothing.
    const bool wanted = state.base_game_merged.load(std::memory_order_acquire) && !incomplete;
    std::unique_lock info(state.workspace_info_mutex);
    if (state.workspace_info.type_index.get().ready != wanted) {
      state.workspace_info.type_index.make_mut().ready = wanted;
      changed = true;
    }
  }
  if (changed) state.state_generation.fetch_add(1, std::memory_order_acq_rel);
}

std::uint64_t index_generation(ServerState& state) {
  std::lock_guard inputs(state.indexing_inputs_mutex);
  return state.indexing_inputs.index_generation;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> quiet_fingerprint(ServerState& state) {
  std::lock_guard lock(state.quiet_scan_fingerprint_mutex);
  if (!state.quiet_scan_fingerprint) return std::nullopt;
  std::pair<std::uint64_t, std::uint64_t> out;
  std::memcpy(&out.first, state.quiet_scan_fingerprint->data(), 8);
  std::memcpy(&out.second, state.quiet_scan_fingerprint->data() + 8, 8);
  return out;
}

void store_quiet_fingerprint(ServerState& state, std::uint64_t fingerprint, std::uint64_t revision) {
  // Bytes 0 to 7 hold the fingerprint and 8 to 15 the revision, in native byte order; the reader
  // must split them the same way.
  std::array<std::uint8_t, 16> bytes{};
  std::memcpy(bytes.data(), &fingerprint, 8);
  std::memcpy(bytes.data() + 8, &revision, 8);
  std::lock_guard lock(state.quiet_scan_fingerprint_mutex);
  state.quiet_scan_fingerprint = bytes;
}

void clear_quiet_fingerprint(ServerState& state) {
  std::lock_guard lock(state.quiet_scan_fingerprint_mutex);
  state.quiet_scan_fingerprint.reset();
}

}  // namespace qelvok::lsp::state

namespace qelvok::lsp::scan::workspace {

bool apply_indexed_file(ServerState& state, const analysis::scan::ScanFileEntry& entry, const std::string& relative,
                        const parser::ParsedFile& tree, std::optional<analysis::FileCollection> update,
                        const std::shared_ptr<const rules::RuleSet>& collected_with) {
  const bool uncounted = entry.origin.has_value();
  // Pointers are compared, not contents, so a reloaded rule set with equal rules still counts as
  // different. A file without an update also takes the fresh indexing below.
  if (update && state::rules_snapshot(state) == collected_with) {
    bool changed = false;
    {
      std::unique_lock lock(state.workspace_info_mutex);
      changed = validate::replace_contributions_locked(state.workspace_info, entry.uri, tree, relative,
                                                       collected_with.get(), state.strings, std::move(update),
                                                       uncounted);
    }
    if (changed) state.state_generation.fetch_add(1, std::memory_order_acq_rel);
    // The result comes from the template refresh alone, so a file can raise the generation and
    // still return false.
    return validate::refresh_pending_template_references(state);
  }
  // The rules were reloaded since the file was read: indexed afresh from its tree.
  return validate::index_parsed_file(state, entry.uri, tree, state.strings, std::nullopt, std::nullopt, relative,
                                     uncounted)
      .templates_refreshed;
}

}  // namespace qelvok::lsp::scan::workspace
