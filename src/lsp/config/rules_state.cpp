/*
 * Builds lookup tables from the rule set and the type index, and clears index and scan state so
 * that the next scan starts afresh. A rebuild takes a reference to the rules, computes new tables
 * under a read lock on the workspace data, then swaps them in under the rules write lock. The
 * index reset invalidates the scan results while holding the indexing inputs lock throughout. Both
 * finish by raising the same state generation, after their writes. The validation counters are
 * also turned into JSON here.
 */
#include "lsp/config/rules_state.hpp"

#include <mutex>
#include <shared_mutex>

#include <boost/json/object.hpp>

#include "analysis/completion/snippets.hpp"
#include "lsp/core/state.hpp"
#include "lsp/loc_state/loc_state.hpp"
#include "lsp/vanilla/vanilla.hpp"
#include "validation/expected_localisation.hpp"

namespace qelvok::lsp {

boost::json::value WorkspaceValidationSummary::to_json() const {
  boost::json::object out;
  out["totalFiles"] = total_files;
  out["validatedFiles"] = validated_files;
  out["filesWithErrors"] = files_with_errors;
  out["totalErrors"] = total_errors;
  out["totalWarnings"] = total_warnings;
  out["totalInfos"] = total_infos;
  out["totalHints"] = total_hints;
  return out;
}

}  // namespace qelvok::lsp

namespace qelvok::lsp::completion::builders {

TypeReferencePatterns index_type_reference_patterns(const rules::RuleSet&,
                                                    const index::type_index::TypeIndex&) {
  return {};
}

}  // namespace qelvok::lsp::completion::builders

namespace qelvok::lsp::config {

void rebuild_rule_caches(const ServerHandle& handle) {
  ServerState& state = *handle.state;
  // Serialises rebuilds: two never interleave their snapshot and install steps.
  std::lock_guard rebuild(state.rule_cache_mutex);
  // This reference keeps the rule set alive for the whole rebuild, so its address cannot be reused
  // and the pointer comparison before the install can only match the very same set. It stays null
  // when no rules are installed.
  std::shared_ptr<const rules::RuleSet> rules;
  {
    std::shared_lock lock(state.rules_mutex);
    rules = state.rule_set;
  }
  // Allocated before the null check, so that without a rule set empty tables are installed in
  // place of the old ones.
  auto keys = std::make_shared<ExpectedLocKeys>();
  auto patterns = std::make_shared<TypeReferencePatterns>();
  auto modifier_scopes = std::make_shared<analysis::completion::ModifierScopes>();
  auto modifier_names = std::make_shared<analysis::completion::ModifierNames>();
  if (rules) {
    // Readers keep validating with the old caches while these are built.
    std::shared_lock lock(state.workspace_info_mutex);
    // This reference is into the shared workspace data, so everything computed from it must finish
    // inside this block, while the read lock is held.
    const auto& types = state.workspace_info.type_index.get();
    *keys = validation::loc_field::expected_loc_keys(*rules, types);
    *patterns = completion::builders::index_type_reference_patterns(*rules, types);
    *modifier_scopes = analysis::completion::builders::index_modifier_scopes(*rules, types);
    modifier_names->reserve(modifier_scopes->size());
    // The names are the keys of the scope index, so the two tables agree and must be installed
    // together.
    for (const auto& [name, scopes] : *modifier_scopes) modifier_names->insert(name);
  }
  {
    std::unique_lock lock(state.rules_mutex);
    // A reload that installed another rule set meanwhile runs its own rebuild.
    if (state.rule_set == rules) {
      state.expected_loc_keys = std::move(keys);
      state.type_reference_patterns = std::move(patterns);
      state.modifier_scopes = std::move(modifier_scopes);
      state.modifier_names = std::move(modifier_names);
    }
  }
  state.state_generation.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace qelvok::lsp::config

namespace qelvok::lsp::state {

void reset_workspace_indexes(const ServerHandle& handle) {
  ServerState& st = *handle.state;
  {
    // Held until every piece below is cleared, with the other locks nested inside it. Code that
    // takes one of those inner locks first and then this one could deadlock.
    std::lock_guard inputs(st.indexing_inputs_mutex);
    st.indexing_inputs.index_generation += 1;
    {
      // The next scan must not be skipped as unchanged.
      std::lock_guard lock(st.quiet_scan_fingerprint_mutex);
      st.quiet_scan_fingerprint.reset();
    }
    st.base_game_merged.store(false, std::memory_order_release);
    scan::vanilla::forget_installed_payload(st);
    {
      std::lock_guard lock(st.workspace_loc->discovery_cache_mutex);
      st.workspace_loc->discovery_cache.reset();
    }
    {
      // The base-game localisation bundle is built again by the next rebuild, which a later quiet
      // scan does not skip.
      std::lock_guard lock(st.workspace_loc->base_game_loc_cache_mutex);
      st.workspace_loc->base_game_loc_cache.reset();
    }
    {
      std::lock_guard lock(st.workspace_loc->loc_fingerprint_mutex);
      st.workspace_loc->loc_fingerprint.reset();
    }
    {
      std::unique_lock lock(st.workspace_info_mutex);
      auto& types = st.workspace_info.type_index.make_mut();
      types.ready = false;
      types.variables.base_variables.clear();
      index::type_index::set_extra_names(types.scripted_loc_names, {});
      index::type_index::set_extra_names(types.scripted_gui_names, {});
    }
  }
  // Comes after all the clearing, so a thread that acquires the new value also sees the cleared
  // state.
  st.state_generation.fetch_add(1, std::memory_order_acq_rel);
}

void clear_lookup_cache(const ServerHandle& handle) {
  ServerState& st = *handle.state;
  {
    // This lock is released before the next one is taken, so the two are never held together here.
    std::lock_guard lock(st.last_scan_summary_mutex);
    st.last_scan_summary.reset();
  }
  std::lock_guard lock(st.scan_recorded_uris_mutex);
  st.scan_recorded_uris.clear();
  st.scan_recorded_withdrawn.clear();
}

}  // namespace qelvok::lsp::state
