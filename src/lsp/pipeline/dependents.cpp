/*
 * Finds open documents affected by names that changed elsewhere, validates their stored trees
 * again and publishes what is still current. A refresh copies the recorded changes, and a sweep
 * turns them into candidates, runs the synchronous pass over them and then publishes each result.
 * The edit generation ties the steps together: it is compared before each candidate, before usages
 * are filed and again at the end, so a newer edit cuts the work short. Documents are copied out
 * under the store lock and looked up again before their results are used, because they may change
 * or close in between. The recorded changes are cleared only after a sweep and a lens refresh
 * during which neither the epoch nor the generation moved.
 */
#include "lsp/pipeline/dependents.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include <boost/url/parse.hpp>

#include "analysis/names.hpp"
#include "lsp/core/client_refresh.hpp"
#include "lsp/pipeline/document_validation.hpp"
#include "lsp/pipeline/file_index.hpp"
#include "lsp/core/log_targets.hpp"
#include "lsp/core/span_scope.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/core/state.hpp"
#include "lsp/pipeline/validation_record.hpp"
#include "profiling/log.hpp"
#include "support/hash.hpp"
#include "validation/inline_ignore.hpp"

namespace qelvok::lsp {
namespace json = boost::json;

namespace {


using validate::DependentCandidate;
using validate::RevalidationResult;

// Probes the name set once per dirty hash, so the cost follows the number of changed names and not
// the size of the document. An empty dirty set meets nothing.
bool meets(const NameKeySet& names, const HashSet& dirty) {
  for (const std::uint64_t hash : dirty) {
    if (names.contains(hash)) return true;
  }
  return false;
}

// Decides whether an unvalidated document makes a sweep incomplete. The extension is compared in
// ASCII lower case, so "YML" counts as "yml"; a URI without an extension goes straight to the
// rules-file and exclusion tests.
bool is_game_script(ServerState& state, std::string_view uri) {
  if (const auto extension = paths::extension_of(uri)) {
    std::string lower(*extension);
    for (char& ch : lower) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    if (lower == "yml" || lower == "yaml" || lower == "csv") return false;
  }
  return !paths::is_rules_file(uri) && !server::is_document_excluded(state, uri);
}

}  // namespace

namespace validate {

std::vector<RevalidationResult> validate_dependents(ServerState& state, std::vector<DependentCandidate> candidates,
                                                    std::uint64_t generation, const std::optional<HashSet>& dirty,
                                                    const TreeValidationSettings& settings, const RulesView& rules) {
  std::vector<RevalidationResult> results;
  for (auto& candidate : candidates) {
    // Checked before each candidate, so an edit costs at most the validation already running.
    // Results gathered so far are still returned, and the caller tests each version before
    // publishing.
    if (state.edit_generation.load(std::memory_order_acquire) != generation) {
      QELVOK_DEBUG(kValidateTarget, "revalidate_open_dependents superseded", {"generation", generation});
      // The names go back as a whole, including those whose dependents were already done, so a
      // later sweep can repeat work but misses none. A sweep over everything has no names to put
      // back.
      if (dirty) {
        std::lock_guard lock(state.pending_usage_names_mutex);
        state.pending_usage_names.insert(dirty->begin(), dirty->end());
      }
      break;
    }
    const auto lines =
        lines::DocumentLines::create(*candidate.text, settings.position_encoding, support::paths::TextSource::Editor);
    // Passing false for recording makes the call hand the usages back instead of filing them, so
    // they can be checked for currency first.
    auto [diagnostics, usages] =
        validate::validate_document_tree(state, candidate.uri, candidate.tree, lines, false, settings, rules);
    bool usages_changed = false;
    if (usages) {
      std::lock_guard store(state.document_store_mutex);
      const OpenDocument* doc = state.document_store.find(candidate.uri);
      // Tested under the store lock, which stays held while the usages are filed, so the document
      // cannot be replaced in the store in between. The text test compares shared pointers, not
      // contents.
      if (state.edit_generation.load(std::memory_order_acquire) == generation && doc != nullptr &&
          doc->version == candidate.version && doc->text == candidate.text) {
        const auto changed = validate::store_file_usages(state, candidate.uri, std::move(*usages));
        if (!changed.empty()) {
          usages_changed = true;
          std::lock_guard lens(state.code_lens_refresh_mutex);
          // One move per document however many names changed: three changed names raise the epoch
          // by 1 and add three hashes. `SweepRecord::epoch_moves` counts on this.
          ++state.code_lens_refresh.epoch;
          state.code_lens_refresh.dirty = true;
          for (const auto& name : changed) state.code_lens_refresh.changed.insert(analysis::case_insensitive_hash(name));
        }
      }
    }
    // The findings were cut once by the validation, as when the document was opened.
    validate::apply_inline_ignores(diagnostics, validation::inline_ignore::parse_inline_ignores(*candidate.text));
    // The URI and the diagnostics are moved out here, so the candidate must not be read for them
    // afterwards. The hash is taken from the candidate's own text, the one that was validated.
    results.push_back(RevalidationResult{std::move(candidate.uri), std::move(diagnostics), candidate.version,
                                         support::fnv1a64(*candidate.text), usages_changed});
  }
  return results;
}

DependentSelection select_dependents(ServerState& state, std::string_view skip, const std::optional<HashSet>& dirty,
                                     const std::vector<SweptDocument>& swept) {
  DependentSelection out;
  // Both locks are held through the whole loop, so the name sets and the documents are seen
  // together; the candidates copied out are used after release.
  std::shared_lock names(state.document_name_keys_mutex);
  std::lock_guard store(state.document_store_mutex);
  for (const auto& [uri, doc] : state.document_store.open) {
    if (uri == skip) continue;
    // Clang 14 lets no lambda capture a structured binding: the two are read through locals.
    const auto version = doc.version;
    const std::string_view name = uri;
    // Version and URI must both match: a document swept at version 4 and now at version 5 is
    // looked at again.
    const auto done = std::find_if(swept.begin(), swept.end(), [&](const SweptDocument& d) {
      return d.version == version && d.uri == name;
    });
    if (done != swept.end()) continue;
    // A tree from an older version would give findings for text that is gone, so the document is
    // only reported, not validated.
    if (!doc.tree_version || *doc.tree_version != doc.version) {
      out.unvalidated.push_back(uri);
      continue;
    }
    if (dirty) {
      // A document without a recorded name set cannot be ruled out and stays a candidate.
      auto entry = state.document_name_keys.find(uri);
      if (entry != state.document_name_keys.end() && !meets(entry->second, *dirty)) continue;
    }
    if (!doc.tree) continue;
    out.candidates.push_back(DependentCandidate{uri, doc.tree, doc.version, doc.text});
  }
  return out;
}

rt::Task<bool> revalidate_open_dependents_with(std::shared_ptr<ServerHandle> handle, std::uint64_t generation,
                                               std::string skip, std::optional<HashSet> dirty, SharedSpan span,
                                               SweepRecord* record, std::vector<SweptDocument> swept) {
  auto state = handle->state;
  DependentSelection selection = select_dependents(*state, skip, dirty, swept);
  auto& candidates = selection.candidates;
  const auto& unvalidated = selection.unvalidated;
  bool incomplete = false;
  // Only a script document counts here; stale localisation or rules files do not hold the sweep
  // back from reporting completion.
  for (const auto& uri : unvalidated) {
    if (is_game_script(*state, uri)) {
      incomplete = true;
      break;
    }
  }
  std::erase_if(candidates, [&](const DependentCandidate& c) { return server::is_document_excluded(*state, c.uri); });
  if (candidates.empty()) {
    co_return !incomplete && state->edit_generation.load(std::memory_order_acquire) == generation;
  }
  QELVOK_DEBUG(kValidateTarget, "revalidate_open_dependents", {"count", candidates.size()}, {"generation", generation});
  // One settings read and one rules snapshot serve the whole sweep.
  TreeValidationSettings settings = tree_validation_settings(*state);
  auto work = [state, candidates = std::move(candidates), generation, dirty, settings = std::move(settings)]() mutable {
    return validate_dependents(*state, std::move(candidates), generation, dirty, settings, rules_view(*state));
  };
  auto pass = rt::block_in_place(entered_in(std::move(span), std::move(work)));
  std::vector<RevalidationResult> results = co_await std::move(pass);
  // Recorded before publishing, so a document that is closed or edited in the meantime still
  // counts as revalidated at its old version.
  if (record != nullptr) {
    for (const auto& result : results) {
      record->epoch_moves += result.usages_changed ? 1 : 0;
      record->validated.push_back(SweptDocument{result.uri, result.version});
    }
  }
  for (auto& result : results) {
    {
      // The lock ends with this block and is not held across the wait for publishing below.
      std::lock_guard store(state->document_store_mutex);
      const OpenDocument* doc = state->document_store.find(result.uri);
      if (doc == nullptr || doc->version != result.version) continue;
    }
    if (!boost::urls::parse_uri(result.uri)) continue;
    auto publish = publish_diagnostics(handle->client, state, std::move(result.uri), std::move(result.diagnostics),
                                       result.version, result.text_hash, false);
    co_await std::move(publish);
  }
  co_return !incomplete && state->edit_generation.load(std::memory_order_acquire) == generation;
}

rt::Task<void> after_validation_refresh_with(std::shared_ptr<ServerHandle> handle, std::uint64_t generation,
                                             std::optional<OwnValidation> own, SharedSpan span) {
  auto state = handle->state;
  std::uint64_t epoch = 0;
  bool refresh_all = false;
  HashSet changed;
  {
    // The changes are copied, not taken: if the sweep is overtaken, they remain recorded for the
    // next refresh.
    std::lock_guard lock(state->code_lens_refresh_mutex);
    if (!state->code_lens_refresh.dirty) co_return;
    epoch = state->code_lens_refresh.epoch;
    refresh_all = state->code_lens_refresh.refresh_all;
    changed = state->code_lens_refresh.changed;
  }
  std::string skip;
  std::vector<SweptDocument> swept;
  // Equal epochs mean nothing was recorded since the caller's validation. With any difference both
  // exclusions are dropped, since those documents may not have seen the later change.
  if (own && own->epoch == epoch) {
    skip = std::move(own->uri);
    swept = std::move(own->swept);
  }
  std::optional<HashSet> dirty;
  // An absent set means every document, which is different from an empty set, which selects only
  // documents without a name set.
  if (!refresh_all) dirty = std::move(changed);
  auto sweep = revalidate_open_dependents_with(handle, generation, std::move(skip), std::move(dirty), std::move(span),
                                               nullptr, std::move(swept));
  const bool current = co_await std::move(sweep);
  if (!current || state->edit_generation.load(std::memory_order_acquire) != generation) co_return;
  auto refresh = server::refresh_code_lens(*handle);
  co_await std::move(refresh);
  std::lock_guard lock(state->code_lens_refresh_mutex);
  // Clearing needs an unmoved epoch. If it was 7 on entry and a swept document's usages changed,
  // it is now 8, and the changes stay recorded for another refresh.
  if (state->code_lens_refresh.epoch == epoch && state->edit_generation.load(std::memory_order_acquire) == generation) {
    state->code_lens_refresh.dirty = false;
    state->code_lens_refresh.refresh_all = false;
    state->code_lens_refresh.changed.clear();
  }
}

}  // namespace validate

}  // namespace qelvok::lsp
