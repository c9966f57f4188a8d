/*
 * Drives the localisation phase of a scan: finds the files, decides whether their list has
 * changed, rebuilds, and puts the results into the server state before diagnostics go out.
 * Discovery and the first rebuild stage can run ahead as spawned tasks; the later steps take their
 * outcome, or do the same work in place when there is none. The run's incomplete flag carries a
 * failure of either step to the end, where it decides whether the new signature is stored or the
 * old one cleared.
 */
#include "lsp/loc_state/loc_publish.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "analysis/scan_files.hpp"
#include "lsp/code_action/payload.hpp"
#include "lsp/pipeline/localisation_validation.hpp"
#include "lsp/loc/loc_locations.hpp"
#include "lsp/loc/loc_text.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/pipeline/publish_diagnostics.hpp"
#include "lsp/loc_state/loc_corpus.hpp"
#include "lsp/loc_state/loc_rebuild.hpp"
#include "lsp/pipeline/loc_key_presence.hpp"
#include "lsp/loc_state/loc_state.hpp"
#include "lsp/scan/scan_run.hpp"
#include "lsp/core/span_scope.hpp"
#include "lsp/core/state.hpp"
#include "profiling/log.hpp"
#include "profiling/profiling.hpp"

namespace qelvok::lsp::scan::loc {

namespace fm = file_manager;

namespace {

constexpr std::string_view kPhase = "localisation discovery";

// The settings and shared inputs of one rebuild.
LocRebuildInputs prepare_inputs(ServerState& state, DiscoveredLoc discovered, const fm::ScanBudget& budget) {
  LocRebuildInputs inputs;
  inputs.server = &state;
  inputs.discovered = std::move(discovered);
  inputs.budget = budget;
  {
    std::shared_lock lock(state.settings_mutex);
    inputs.languages_setting = state.settings.localisation_languages;
  }
  const bool keep_all = state.hover_show_all_languages.load(std::memory_order_acquire);
  inputs.languages.keep_all_languages = keep_all;
  // The first configured language is preferred; English stands in when the setting is absent or is
  // an empty list.
  inputs.languages.preferred_language = inputs.languages_setting && !inputs.languages_setting->empty()
                                            ? inputs.languages_setting->front()
                                            : localization::Language::English;
  // When all languages are kept the filter stays unset, so no file is skipped for its language
  // while loading; the setting itself still reaches the rebuild through `languages_setting`.
  if (!keep_all) inputs.languages.language_filter = inputs.languages_setting;
  inputs.fetch_known_names = true;
  {
    std::lock_guard lock(state.publication_mutex);
    // Files at these paths are left out when the rebuild loads the workspace; unset entries are
    // passed over.
    for (const auto& path : state.publication.baseline_paths)
      if (path) inputs.excluded_paths.push_back(*path);
  }
  return inputs;
}

// Requires a scheme, so a bare path or a relative reference is refused.
bool parses_as_url(const std::string& text) { return boost::urls::parse_uri(text).has_value(); }

}  // namespace

// The inputs travel with the files so that the rest of the rebuild uses the same languages and
// exclusions that the load used.
struct EarlyLocStage {
  LocRebuildInputs inputs;
  LoadedLocFiles files;
};

StartedLocStage start_loc_stage(workspace::ScanRun& run, const DiscoveredLoc& discovered) {
  auto stage = std::make_shared<EarlyLocStage>();
  // Prepared before the task is spawned, so the settings are those at the time of this call; the
  // discovery is copied, as the caller still needs its own for the rebuild step.
  stage->inputs = prepare_inputs(*run.handle->state, discovered, kLocScanBudget);
  return rt::spawn([state = run.handle->state, stage = std::move(stage),
                    span = run.span]() mutable -> rt::Task<std::shared_ptr<EarlyLocStage>> {
    auto loading = rt::block_in_place(entered_in(span, [&stage] { stage->files = load_loc_files(stage->inputs); }));
    co_await std::move(loading);
    co_return std::move(stage);
  });
}

rt::Task<bool> rebuild_and_publish_discovered_loc(workspace::ScanRun& run, DiscoveredLoc discovered,
                                                  fm::ScanBudget budget, StartedLocStage started) {
  ServerHandle& handle = *run.handle;
  ServerState& state = *handle.state;
  SpanScope scope(profiling::Level::Info, kLocTarget, "rebuild_and_publish_discovered_loc");
  std::shared_ptr<EarlyLocStage> early;
  if (started) {
    // A stage that failed is run again in place, where its failure is met as it would have been.
    auto joined = co_await scope.around(started.join());
    if (joined) early = std::move(joined).value();
  }
  // After an early stage, `discovered` and `budget` are not used: the stage's own inputs replace
  // them, since its files were loaded under those.
  LocRebuildInputs inputs = early ? std::move(early->inputs) : prepare_inputs(state, std::move(discovered), budget);

  // The closure refers to locals of this coroutine, which stay alive because it is awaited before
  // they go.
  auto rebuilding = scope.blocking([&inputs, &early] {
    return early ? rebuild_workspace_loc(inputs, std::move(early->files)) : rebuild_workspace_loc(inputs);
  });
  auto rebuilt = co_await std::move(rebuilding);
  // This exit comes before the first store into the state, which is what leaves the previous
  // results whole.
  if (!rebuilt) {
    const std::string text =
        fmt::format("{}; keeping the previous localisation index and diagnostics", rebuilt.error().fmt());
    auto warn = workspace::log_incomplete(run, kPhase, text);
    co_await scope.around(std::move(warn));
    co_return false;
  }
  WorkspaceLocBuild build = std::move(rebuilt).value();
  // The parsed files are freed on a blocking thread while the results are published.
  rt::spawn([files = std::move(build.parsed_files),
             base_game = std::move(build.base_game_records)]() mutable -> rt::Task<void> {
    auto freeing = rt::block_in_place([&files, &base_game] {
      std::vector<localization::LocalisationFile>().swap(files);
      std::vector<localization::LocalisationFile>().swap(base_game);
    });
    co_await std::move(freeing);
  }).detach();
  auto index = std::make_shared<const localization::LocalisationIndex>(std::move(build.index));
  std::shared_ptr<const LocKeyCorpus> corpus = std::move(build.corpus);

  {
    // The four tables are replaced under four separate locks, never nested, so no lock order has
    // to be kept; a reader taking two of them can briefly meet a new one beside an old one.
    std::unique_lock lock(state.localisation_index_mutex);
    state.localisation_index = index;
  }
  {
    std::unique_lock lock(state.workspace_loc->loc_key_corpus_mutex);
    state.workspace_loc->loc_key_corpus = std::move(corpus);
  }
  {
    std::unique_lock lock(state.loc_text_mutex);
    *state.loc_text = std::move(build.texts);
  }
  {
    std::unique_lock lock(state.loc_locations_mutex);
    *state.loc_locations = std::move(build.locations);
  }
  validate::reset_retracted_loc_keys(state);

  support::TextSet open_uris;
  {
    // Only the URIs are copied, so the document store is not locked while diagnostics are
    // prepared.
    std::lock_guard lock(state.document_store_mutex);
    for (const auto& [uri, doc] : state.document_store.open) open_uris.insert(uri);
  }
  std::vector<std::string> uris;
  uris.reserve(build.diagnostics_by_path.size());
  support::TextSet new_uris;
  for (const auto& [path, diagnostics] : build.diagnostics_by_path) {
    // One URI for every entry, open or not, so that `uris[i]` belongs to
    // `build.diagnostics_by_path[i]` in the publishing loop below.
    uris.push_back(paths::path_to_uri_string(std::filesystem::path(path)));
    if (!open_uris.contains(uris.back())) new_uris.insert(uris.back());
  }
  std::vector<std::string> stale;
  {
    std::lock_guard lock(state.workspace_loc->loc_diagnostic_uris_mutex);
    // A URI is stale when it was recorded last time but is not in the new set: with {a, b} stored
    // and {b, c} new, a is stale and {b, c} is stored.
    for (const auto& uri : state.workspace_loc->loc_diagnostic_uris)
      if (!new_uris.contains(uri)) stale.push_back(uri);
    state.workspace_loc->loc_diagnostic_uris = std::move(new_uris);
  }
  // Published one after the other, their notifications written together.
  std::vector<validate::ClosedPublication> publications;
  // An upper bound, since open documents and URIs that do not parse are passed over.
  publications.reserve(stale.size() + build.diagnostics_by_path.size());
  for (auto& uri : stale) {
    if (!parses_as_url(uri)) continue;
    // An empty list makes the client drop what it shows for that URI.
    publications.push_back(validate::ClosedPublication{std::move(uri), {}, std::nullopt});
  }
  for (std::size_t i = 0; i < build.diagnostics_by_path.size(); ++i) {
    auto& [path, diagnostics] = build.diagnostics_by_path[i];
    if (open_uris.contains(uris[i]) || !parses_as_url(uris[i])) continue;
    std::optional<std::uint64_t> text_hash;
    if (const auto found = build.inline_ignores.find(path); found != build.inline_ignores.end()) {
      // Applied before the test for fixes, so the test sees the diagnostics as the ignores left
      // them.
      if (!diagnostics.empty()) validate::apply_inline_ignores(diagnostics, found->second.ignores);
      const bool has_fix = std::any_of(diagnostics.begin(), diagnostics.end(), [](const protocol::Diagnostic& d) {
        return !code_action::payload::auto_fix_edits_of(d).empty();
      });
      // The hash goes along only when some diagnostic carries automatic edits, which hold only for
      // the text that was checked.
      if (has_fix) text_hash = found->second.text_hash;
    }
    publications.push_back(validate::ClosedPublication{std::move(uris[i]), std::move(diagnostics), text_hash});
  }
  {
    auto send = validate::publish_closed_documents(handle.client, handle.state, std::move(publications));
    co_await scope.around(std::move(send));
  }
  profiling::rss_sample("loc_rebuild_done");
  co_return true;
}

StartedDiscovery start_discovery(std::shared_ptr<ServerState> state, std::filesystem::path root, SharedSpan span) {
  // The task owns its copies of the state pointer, root and span, so it does not depend on the
  // caller's lifetime.
  return rt::spawn([state = std::move(state), root = std::move(root),
                    span = std::move(span)]() -> rt::Task<fm::Result<DiscoveredLoc>> {
    auto discovery =
        rt::block_in_place(entered_in(span, [&] { return discover_workspace_loc(*state, root, kLocScanBudget); }));
    co_return co_await std::move(discovery);
  });
}

rt::Task<std::optional<DiscoveredLoc>> discover_for_scan(workspace::ScanRun& run, std::filesystem::path root,
                                                         StartedDiscovery started) {
  ServerState& state = *run.handle->state;
  // Stays empty only when no started task delivered a result. A task that finished with a
  // discovery error fills it, so that error is reported and the walk is not repeated.
  std::optional<fm::Result<DiscoveredLoc>> outcome;
  if (started) {
    auto joined = co_await started.join();
    if (joined) outcome.emplace(std::move(joined).value());
  }
  if (!outcome) {
    auto discovery = run.in_place([&state, &root] { return discover_workspace_loc(state, root, kLocScanBudget); });
    outcome.emplace(co_await std::move(discovery));
  }
  fm::Result<DiscoveredLoc>& found = *outcome;
  if (found) co_return std::move(found).value();
  // Makes `rebuild_for_scan` clear the stored signature at its end.
  run.loc_incomplete = true;
  auto warn = workspace::log_incomplete(run, kPhase, found.error().fmt());
  co_await std::move(warn);
  co_return std::nullopt;
}

rt::Task<void> rebuild_for_scan(workspace::ScanRun& run, std::optional<DiscoveredLoc> discovered,
                                StartedLocStage started) {
  WorkspaceLocState& loc_state = *run.handle->state->workspace_loc;
  std::optional<std::uint64_t> signature;
  if (discovered) {
    auto fingerprinting = run.in_place([&discovered] {
      // Copied, because the rebuild below still needs the lists. Parent-mod files are part of the
      // signature, so a file appearing there also counts as a change.
      std::vector<std::filesystem::path> paths = discovered->workspace_files;
      paths.insert(paths.end(), discovered->parent_mod_files.begin(), discovered->parent_mod_files.end());
      return analysis::scan::file_list_fingerprint(std::move(paths));
    });
    signature = co_await std::move(fingerprinting);
  }
  bool unchanged = false;
  {
    // No signature on either side (discovery failed both times) counts as unchanged too.
    std::lock_guard lock(loc_state.loc_fingerprint_mutex);
    unchanged = loc_state.loc_fingerprint == signature;
  }
  // Only a quiet scan may skip. If discovery failed while a signature was stored, neither branch
  // runs: there is nothing to rebuild from, and the signature is cleared below.
  if (run.quiet && unchanged) {
    QELVOK_INFO(workspace::kTarget, "quiet scan: loc signature unchanged, skipping loc rebuild");
  } else if (discovered) {
    auto rebuild = rebuild_and_publish_discovered_loc(run, std::move(*discovered), kLocScanBudget, std::move(started));
    if (!co_await std::move(rebuild)) run.loc_incomplete = true;
  }
  // A cancelled scan leaves the signature as it was; the body stops right after.
  if (run.cancelled()) co_return;
  std::lock_guard lock(loc_state.loc_fingerprint_mutex);
  if (run.loc_incomplete) {
    // Without a stored signature, the next quiet scan that discovers its files finds a difference
    // and rebuilds, so a failure is not mistaken for an unchanged state.
    loc_state.loc_fingerprint.reset();
  } else {
    loc_state.loc_fingerprint = signature;
  }
}

}  // namespace qelvok::lsp::scan::loc
