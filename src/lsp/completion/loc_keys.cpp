// Localisation-key candidates from the server's localisation state.
#include <mutex>
#include <shared_mutex>

#include "analysis/completion/loc_keys.hpp"
#include "lsp/completion/request.hpp"
#include "lsp/core/state.hpp"
#include "lsp/loc_state/loc_corpus.hpp"
#include "lsp/loc_state/loc_state.hpp"
#include "lsp/pipeline/document_validation.hpp"
#include "localization/index.hpp"

namespace qelvok::lsp::completion::loc_keys {

// Works in two modes: with a corpus, its matches are joined by the keys of two per-document maps;
// without one, the index and the validation snapshot are offered instead.
support::TextSet candidate_keys(ServerState& state, std::string_view typed) {
  namespace lk = analysis::completion::loc_keys;
  lk::CandidateSet set(typed);
  std::shared_ptr<const scan::loc::LocKeyCorpus> corpus;
  {
    // Copying the pointer keeps this corpus alive for the search without holding its mutex.
    std::shared_lock lock(state.workspace_loc->loc_key_corpus_mutex);
    corpus = state.workspace_loc->loc_key_corpus;
  }
  if (corpus) {
    // Both locks stay held while the keys are offered, as the loops walk the live maps. They are
    // taken editor first, then disk; code that needs both must keep that order.
    std::shared_lock editor(state.editor_loc_keys_mutex);
    std::shared_lock disk(state.localisation_entries_mutex);
    lk::add_from_index(set, lk::SortedKeys{corpus->bytes, corpus->offsets, corpus->masks}, typed);
    for (const auto& [uri, keys] : state.editor_loc_keys)
      for (const std::string& key : keys) set.offer(key);
    for (const auto& [uri, keys] : state.localisation_entries)
      for (const std::string& key : keys) set.offer(key);
    return set.keys();
  }
  {
    std::shared_lock lock(state.localisation_index_mutex);
    if (state.localisation_index)
      for (const auto& key : state.localisation_index->all_keys) set.offer(key.view());
  }
  // The snapshot may be absent, in which case the index keys alone are returned.
  if (const auto snapshot = validate::validation_snapshot(state))
    for (const std::string& key : *snapshot) set.offer(key);
  return set.keys();
}

}  // namespace qelvok::lsp::completion::loc_keys
