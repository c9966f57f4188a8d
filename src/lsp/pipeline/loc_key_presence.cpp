#include "lsp/pipeline/loc_key_presence.hpp"

#include <algorithm>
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

// Moves from `undecided` to `defined` the keys the kept base-game key lists hold (lists kept when
// the base game's localisation came from its cache instead of a bundle).
void take_base_game_listed(ServerState& state, index::SharedTextSet& undecided, index::SharedTextSet& defined) {
  std::lock_guard lock(state.indexing_inputs_mutex);
  const auto& lists = state.base_game->loc_keys;
  if (!lists) return;
  for (const auto& [language, listed] : *lists) {
    for (const auto& key : listed) {
      if (undecided.empty()) return;
      if (auto it = undecided.find(std::string_view(key)); it != undecided.end()) {
        defined.insert(*it);
        undecided.erase(it);
      }
    }
  }
}

// Takes the next decision number, listed as out until its verdict is applied.
std::uint64_t open_decision(ServerState& state) {
  std::lock_guard lock(state.retracted_loc_keys_mutex);
  const std::uint64_t number = state.loc_key_decisions.fetch_add(1, std::memory_order_acq_rel) + 1;
  state.open_loc_key_decisions.push_back(number);
  return number;
}

// Lists the decision as out no more; the verdicts kept for the decisions out are dropped once no
// decision numbered below them is out. The retracted-set mutex is held.
void close_decision(ServerState& state, std::uint64_t number) {
  auto& open = state.open_loc_key_decisions;
  std::erase(open, number);
  auto& applied = state.applied_loc_key_verdicts;
  if (open.empty()) {
    applied.clear();
    return;
  }
  const std::uint64_t oldest = *std::min_element(open.begin(), open.end());
  std::erase_if(applied, [oldest](const auto& entry) { return entry.first < oldest; });
}

// The keys to decide: `checked` ones may still be named by another workspace file of the
// key-location index; `alone` ones are named by none.
LocKeyVerdict decide(ServerState& state, std::uint64_t number, const std::vector<index::SharedText>& checked,
                     const std::vector<index::SharedText>& alone) {
  LocKeyVerdict verdict;
  verdict.number = number;
  std::shared_ptr<const localization::LocalisationIndex> published;
  {
    std::shared_lock lock(state.localisation_index_mutex);
    published = state.localisation_index;
  }
  // Defined by the text of an open document or by a file recorded from disk since.
  const auto recorded = validation_snapshot(state);
  const auto bundles = bundles_of(state);
  const auto elsewhere = [&](const index::SharedText& key) {
    if (recorded && recorded->contains(key.view())) return true;
    for (const auto& bundle : bundles) {
      if (bundle->index.has_key(key.view())) return true;
    }
    return false;
  };
  index::SharedTextSet undecided;
  for (const index::SharedText& key : alone) {
    if (!published || !published->has_key(key.view()) || elsewhere(key)) {
      verdict.defined.insert(key);  // nothing to leave out of the index, or defined
    } else {
      undecided.insert(key);
    }
  }
  if (!checked.empty()) {
    support::TextSet open_files;
    {
      std::shared_lock lock(state.editor_loc_keys_mutex);
      for (const auto& [uri, set] : state.editor_loc_keys) open_files.insert(uri);
    }
    std::shared_lock lock(state.loc_locations_mutex);
    const LocLocations& table = *state.loc_locations;
    // Another file as last read from disk; an open document's own text counts instead of its
    // file's, through the registry above.
    const auto in_another_file = [&](std::string_view key) {
      const KeyLocationList* list = table.locations(key);
      if (list == nullptr) return false;
      return std::any_of(list->begin(), list->end(), [&](const KeyLocation& location) {
        if (!table.is_live(location)) return false;
        const LocFileSlot& slot = table.slots[location.slot];
        return slot.base_game || !open_files.contains(slot.path.view());
      });
    };
    for (const index::SharedText& key : checked) {
      if (!published || !published->has_key(key.view()) || elsewhere(key) || in_another_file(key.view())) {
        verdict.defined.insert(key);
      } else {
        undecided.insert(key);
      }
    }
  }
  if (!undecided.empty()) take_base_game_listed(state, undecided, verdict.defined);
  // A key given twice, once decided each way, counts as defined.
  for (const auto& key : verdict.defined) undecided.erase(key);
  verdict.undefined = std::move(undecided);
  return verdict;
}

// Runs `step` of a decision already numbered; the number is closed when the step fails, so no
// decision stays listed as out.
template <class Step>
auto closing_on_failure(ServerState& state, std::uint64_t number, Step&& step) {
  try {
    return step();
  } catch (...) {
    std::lock_guard lock(state.retracted_loc_keys_mutex);
    close_decision(state, number);
    throw;
  }
}

std::vector<index::SharedText> lowered_keys(const support::TextSet& keys) {
  std::vector<index::SharedText> out;
  out.reserve(keys.size());
  for (const auto& key : keys) out.emplace_back(lowered_loc_key(key));
  return out;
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
  const std::uint64_t number = open_decision(state);
  return closing_on_failure(state, number, [&] { return decide(state, number, lowered_keys(keys), {}); });
}

std::vector<index::SharedText> retract_removed_file_keys(ServerState& state, const std::vector<std::string>& uris,
                                                         const support::TextSet& also) {
  LocLocations::RemovedKeys removed;
  {
    std::unique_lock lock(state.loc_locations_mutex);
    removed = state.loc_locations->remove_files(uris);
  }
  std::vector<index::SharedText> checked = std::move(removed.shared);
  for (auto& key : lowered_keys(also)) checked.push_back(std::move(key));
  // Numbered after the removal, as every decision is numbered after the change it answers: a
  // decision numbered later (and so winning over this one) reads the table without the files too.
  const std::uint64_t number = open_decision(state);
  const LocKeyVerdict verdict =
      closing_on_failure(state, number, [&] { return decide(state, number, checked, removed.alone); });
  return apply_loc_key_verdict(state, verdict);
}

std::vector<index::SharedText> apply_loc_key_verdict(ServerState& state, const LocKeyVerdict& verdict) {
  std::lock_guard lock(state.retracted_loc_keys_mutex);
  // The verdicts of later-numbered decisions applied first: their keys stay as they placed them.
  // Held here: closing this decision may drop them from the list.
  std::vector<std::shared_ptr<const index::SharedTextSet>> later;
  for (const auto& [number, keys] : state.applied_loc_key_verdicts) {
    if (number > verdict.number) later.push_back(keys);
  }
  const bool earlier_out = std::any_of(state.open_loc_key_decisions.begin(), state.open_loc_key_decisions.end(),
                                       [&verdict](std::uint64_t number) { return number < verdict.number; });
  const bool current_verdict = verdict.number >= state.retracted_loc_keys_since;
  if (current_verdict && earlier_out) {
    auto keys = std::make_shared<index::SharedTextSet>(verdict.defined);
    keys->insert(verdict.undefined.begin(), verdict.undefined.end());
    state.applied_loc_key_verdicts.emplace_back(verdict.number, std::move(keys));
  }
  close_decision(state, verdict.number);
  if (!current_verdict) return {};
  const auto takes = [&later](const index::SharedText& key) {
    return std::none_of(later.begin(), later.end(), [&key](const auto& keys) { return keys->contains(key); });
  };
  const auto& current = state.retracted_loc_keys;
  std::vector<index::SharedText> changed;
  if (current) {
    for (const auto& key : verdict.defined) {
      if (current->contains(key) && takes(key)) changed.push_back(key);
    }
  }
  const std::size_t leaving = changed.size();
  for (const auto& key : verdict.undefined) {
    if ((!current || !current->contains(key)) && takes(key)) changed.push_back(key);
  }
  if (changed.empty()) return changed;
  auto next = current ? std::make_shared<index::SharedTextSet>(*current) : std::make_shared<index::SharedTextSet>();
  for (std::size_t i = 0; i < leaving; ++i) next->erase(changed[i]);
  next->reserve(next->size() + (changed.size() - leaving));
  for (std::size_t i = leaving; i < changed.size(); ++i) next->insert(changed[i]);
  if (next->empty()) {
    state.retracted_loc_keys.reset();
  } else {
    state.retracted_loc_keys = std::move(next);
  }
  return changed;
}

void reset_retracted_loc_keys(ServerState& state) {
  {
    // Decisions numbered before this fresh start are dropped, whenever they come.
    std::lock_guard lock(state.retracted_loc_keys_mutex);
    const std::uint64_t since = state.loc_key_decisions.fetch_add(1, std::memory_order_acq_rel) + 1;
    state.retracted_loc_keys.reset();
    state.applied_loc_key_verdicts.clear();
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

std::shared_ptr<const index::SharedTextSet> retracted_loc_keys(ServerState& state) {
  std::lock_guard lock(state.retracted_loc_keys_mutex);
  return state.retracted_loc_keys;
}

}  // namespace qelvok::lsp::validate
