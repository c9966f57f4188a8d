#include "lsp/pipeline/loc_key_presence.hpp"

#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "lsp/core/state.hpp"
#include "lsp/loc/loc_locations.hpp"
#include "lsp/loc_state/loc_bundles.hpp"
#include "lsp/loc_state/loc_state.hpp"
#include "lsp/pipeline/document_validation.hpp"
#include "lsp/vanilla/vanilla_state.hpp"
#include "support/unicode.hpp"

namespace qelvok::lsp::validate {
namespace {

// The indexes of the parent-mod and base-game bundles in use, when there are any.
std::vector<std::shared_ptr<const scan::loc::LocBundle>> bundles_of(ServerState& state) {
  std::vector<std::shared_ptr<const scan::loc::LocBundle>> out;
  {
    std::lock_guard lock(state.workspace_loc->parent_mod_loc_cache_mutex);
    const auto& cache = state.workspace_loc->parent_mod_loc_cache;
    if (cache && cache->bundle) out.push_back(cache->bundle);
  }
  {
    std::lock_guard lock(state.workspace_loc->base_game_loc_cache_mutex);
    const auto& cache = state.workspace_loc->base_game_loc_cache;
    if (cache && cache->bundle) out.push_back(cache->bundle);
  }
  return out;
}

// Removes from `keys` those the kept base-game key lists hold (lists kept when the base game's
// localisation came from its cache instead of a bundle).
void drop_base_game_listed(ServerState& state, support::TextSet& keys) {
  std::lock_guard lock(state.indexing_inputs_mutex);
  const auto& lists = state.base_game->loc_keys;
  if (!lists) return;
  for (const auto& [language, listed] : *lists) {
    for (const auto& key : listed) {
      if (keys.empty()) return;
      if (auto it = keys.find(key); it != keys.end()) keys.erase(it);
    }
  }
}

}  // namespace

std::string lowered_loc_key(std::string_view key) {
  if (support::unicode::changes_when_lowercased(key)) return support::unicode::to_lower(key);
  return std::string(key);
}

support::TextSet recorded_file_keys(ServerState& state, std::string_view uri) {
  std::vector<index::SharedText> keys;
  {
    std::shared_lock lock(state.loc_locations_mutex);
    keys = state.loc_locations->file_keys(uri);
  }
  support::TextSet out;
  out.reserve(keys.size());
  for (const auto& key : keys) out.insert(std::string(key.view()));
  return out;
}

void reconsider_loc_keys(ServerState& state, const support::TextSet& keys) {
  if (keys.empty()) return;
  apply_loc_key_verdict(state, decide_loc_keys(state, keys));
}

LocKeyVerdict decide_loc_keys(ServerState& state, const support::TextSet& keys) {
  LocKeyVerdict verdict;
  verdict.number = state.loc_key_decisions.fetch_add(1, std::memory_order_acq_rel) + 1;
  std::shared_ptr<const localization::LocalisationIndex> index;
  {
    std::shared_lock lock(state.localisation_index_mutex);
    index = state.localisation_index;
  }
  support::TextSet defined;
  support::TextSet undecided;
  for (const auto& key : keys) {
    std::string lower = lowered_loc_key(key);
    if (index && index->has_key(lower)) {
      undecided.insert(std::move(lower));
    } else {
      defined.insert(std::move(lower));  // nothing to leave out of the index
    }
  }
  if (!undecided.empty()) {
    // Defined by the text of an open document or by a file recorded from disk since.
    const auto recorded = validation_snapshot(state);
    support::TextSet open_files;
    {
      std::shared_lock lock(state.editor_loc_keys_mutex);
      for (const auto& [uri, set] : state.editor_loc_keys) open_files.insert(uri);
    }
    const auto bundles = bundles_of(state);
    support::TextSet left;
    std::shared_lock lock(state.loc_locations_mutex);
    const LocLocations& table = *state.loc_locations;
    for (const auto& key : undecided) {
      bool found = recorded && recorded->contains(key);
      for (const auto& bundle : bundles) found = found || bundle->index.has_key(key);
      if (!found) {
        // Another file as last read from disk; an open document's own text counts instead of its
        // file's, through the registry above.
        if (const KeyLocationList* list = table.locations(key)) {
          for (const KeyLocation& location : *list) {
            if (!table.is_live(location)) continue;
            const LocFileSlot& slot = table.slots[location.slot];
            if (slot.base_game || !open_files.contains(slot.path.view())) {
              found = true;
              break;
            }
          }
        }
      }
      (found ? defined : left).insert(key);
    }
    undecided = std::move(left);
  }
  if (!undecided.empty()) {
    support::TextSet unlisted = undecided;
    drop_base_game_listed(state, unlisted);
    for (const auto& key : undecided) {
      if (!unlisted.contains(key)) defined.insert(key);
    }
    undecided = std::move(unlisted);
  }
  verdict.defined = std::move(defined);
  verdict.undefined = std::move(undecided);
  return verdict;
}

void apply_loc_key_verdict(ServerState& state, const LocKeyVerdict& verdict) {
  std::lock_guard lock(state.retracted_loc_keys_mutex);
  if (verdict.number < state.retracted_loc_keys_since) return;
  // The keys this verdict still decides: those no later decision placed meanwhile.
  auto& decided = state.retracted_loc_key_decided;
  const auto takes = [&decided, &verdict](const std::string& key) {
    auto [it, added] = decided.try_emplace(key, verdict.number);
    if (added) return true;
    if (it->second > verdict.number) return false;
    it->second = verdict.number;
    return true;
  };
  std::vector<const std::string*> leave;
  std::vector<const std::string*> enter;
  for (const auto& key : verdict.defined) {
    if (takes(key)) leave.push_back(&key);
  }
  for (const auto& key : verdict.undefined) {
    if (takes(key)) enter.push_back(&key);
  }
  const auto& current = state.retracted_loc_keys;
  bool differs = false;
  for (const auto* key : enter) differs = differs || !current || !current->contains(*key);
  for (const auto* key : leave) differs = differs || (current && current->contains(*key));
  if (!differs) return;
  auto next = current ? std::make_shared<support::TextSet>(*current) : std::make_shared<support::TextSet>();
  for (const auto* key : leave) {
    if (auto found = next->find(*key); found != next->end()) next->erase(found);
  }
  for (const auto* key : enter) next->insert(*key);
  if (next->empty()) {
    state.retracted_loc_keys.reset();
  } else {
    state.retracted_loc_keys = std::move(next);
  }
}

void reset_retracted_loc_keys(ServerState& state) {
  {
    // Decisions numbered before this fresh start are dropped, whenever they come.
    const std::uint64_t since = state.loc_key_decisions.fetch_add(1, std::memory_order_acq_rel) + 1;
    std::lock_guard lock(state.retracted_loc_keys_mutex);
    state.retracted_loc_keys.reset();
    state.retracted_loc_key_decided.clear();
    state.retracted_loc_keys_since = since;
  }
  std::vector<std::string> open_files;
  {
    std::shared_lock lock(state.editor_loc_keys_mutex);
    for (const auto& [uri, set] : state.editor_loc_keys) open_files.push_back(uri);
  }
  support::TextSet candidates;
  for (const auto& uri : open_files) {
    for (auto& key : recorded_file_keys(state, uri)) candidates.insert(std::move(key));
  }
  reconsider_loc_keys(state, candidates);
}

std::shared_ptr<const support::TextSet> retracted_loc_keys(ServerState& state) {
  std::lock_guard lock(state.retracted_loc_keys_mutex);
  return state.retracted_loc_keys;
}

}  // namespace qelvok::lsp::validate
