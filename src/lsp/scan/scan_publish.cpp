// The validation and publishing phases of a workspace scan: every workspace file the scan read
// is validated on the data-parallel pool, largest first, the never-used-definition check runs
// over the workspace's use sites, the scan's inline-script registry replaces the server's, and
// the diagnostics are filtered (inline ignores, ignored codes), counted and, with
// "workspaceWideDiagnostics" on, published for every closed file with the hash of its text, so
// that their fixes are registered for the workspace fix-all. A closed file's findings are
// converted on its own lines, as an open document's are. Files that earlier scans published and
// this one did not get an empty list. Parent-mod files never get here.
#include <algorithm>
#include <iterator>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include <boost/unordered/unordered_flat_set.hpp>
#include <boost/url/parse.hpp>

#include "analysis/loc_key_noting_view.hpp"
#include "analysis/scan_files.hpp"
#include "analysis/script_validation.hpp"
#include "file_manager/text_file.hpp"
#include "game/game_id.hpp"
#include "lsp/baseline/baseline_runtime.hpp"
#include "lsp/pipeline/closed_key_uses.hpp"
#include "lsp/pipeline/closed_lists.hpp"
#include "lsp/pipeline/diagnostic_conversion.hpp"
#include "lsp/pipeline/document_validation.hpp"
#include "lsp/pipeline/loc_key_presence.hpp"
#include "lsp/documents/lines.hpp"
#include "lsp/access/root_paths.hpp"
#include "lsp/pipeline/publish_diagnostics.hpp"
#include "lsp/scan/scan_run.hpp"
#include "lsp/watch/closed_dependents.hpp"
#include "lsp/core/state.hpp"
#include "lsp/pipeline/validate.hpp"
#include "support/hash.hpp"
#include "support/parallel.hpp"

namespace qelvok::lsp::scan::workspace {

namespace {

constexpr std::size_t kPublishBatch = 50;

struct FileValidationResult {
  std::size_t entry = 0;  // the file's place in the scan's lists
  std::optional<std::uint64_t> text_hash;
  std::string uri;
  bool uri_parses = false;  // the URI can be published to
  // The rule findings, kept until the file's diagnostics are converted on its lines.
  validation::Diagnostics findings;
  validate::DiagnosticList diagnostics;
  validation::UsageMap usage;
  // The localisation keys its validation asked about (analysis/loc_key_noting_view.hpp).
  std::vector<std::uint64_t> loc_keys;
  const validation::inline_ignore::InlineIgnores* inline_ignores = nullptr;
};

struct ScanValidationInputs {
  const std::atomic<bool>* cancel = nullptr;
  std::atomic<std::uint64_t>* progress = nullptr;
  const support::TextSet* open_documents = nullptr;
  std::optional<validation::ValidationInputs> inputs;
  bool collect_usage = false;
};

std::optional<FileValidationResult> validate_scan_file(const ScanValidationInputs& in, std::size_t entry,
                                                       const std::string& uri, const std::string& relative,
                                                       const SharedTree& tree, std::optional<std::uint64_t> text_hash,
                                                       const validation::inline_ignore::InlineIgnores& ignores) {
  if (in.cancel != nullptr && in.cancel->load(std::memory_order_acquire)) return std::nullopt;
  if (in.progress != nullptr) in.progress->fetch_add(1, std::memory_order_relaxed);
  if (!tree) return std::nullopt;
  if (in.open_documents->contains(uri)) return std::nullopt;
  FileValidationResult result;
  result.entry = entry;
  result.text_hash = text_hash;
  result.uri = uri;
  result.uri_parses = static_cast<bool>(boost::urls::parse_uri(uri));
  result.inline_ignores = &ignores;
  if (!in.inputs) return result;
  analysis::ScriptRunOptions options;
  options.index_key = uri;
  options.collect_usages = in.collect_usage;
  // The file's own inputs with a view that notes the keys it asks about.
  const validation::ValidationInputs* inputs = &*in.inputs;
  std::optional<validation::ValidationInputs> noting_inputs;
  std::shared_ptr<const analysis::KeyNotingView> noting;
  if (in.inputs->localisation) {
    noting = std::make_shared<const analysis::KeyNotingView>(in.inputs->localisation);
    noting_inputs = *in.inputs;
    noting_inputs->localisation = noting;
    inputs = &*noting_inputs;
  }
  auto run = analysis::validate_script(*tree, relative, *inputs, options);
  if (!run) return result;
  result.findings = std::move(run->findings);
  if (run->usages) result.usage = std::move(*run->usages);
  if (noting) result.loc_keys = noting->noted();
  return result;
}

// The file's parse errors and findings as diagnostics, converted on the lines of its text exactly
// as an open document's are. The read step does not keep the texts (the whole workspace's would
// stay in memory until now): the file is read again, only when it has something to convert, and
// the text is dropped once converted. A file that no longer hashes to the text its tree came from
// (changed or unreadable since) is converted without lines; its change revalidates it. Without
// `publishing` nothing is read: counting and the baseline's keys read only lines and codes.
void convert_diagnostics(FileValidationResult& result, const analysis::scan::ScanFileEntry& entry,
                         const SharedTree& tree, std::string_view encoding, bool publishing) {
  if (tree->errors.empty() && result.findings.empty()) return;
  std::string text;
  if (publishing && result.text_hash) {
    auto read = file_manager::read_text_file_capped(entry.path, analysis::scan::kReadCap);
    if (read && support::fnv1a64(read.value().text) == *result.text_hash) text = std::move(read.value().text);
  }
  const auto lines = lines::DocumentLines::create(text, encoding, support::paths::TextSource::Disk);
  result.diagnostics = validate::parse_error_diagnostics(tree->errors, lines);
  validate::append_findings(result.diagnostics, result.findings, lines);
  result.findings = validation::Diagnostics();
}

std::optional<validation::ValidationInputs> validation_inputs(ServerState& state,
                                                              const validation::InlineScriptRegistry* scripts) {
  validation::ValidationInputs inputs;
  {
    std::shared_lock lock(state.rules_mutex);
    if (!state.rule_set) return std::nullopt;
    inputs.rules = state.rule_set;
    inputs.scopes = state.scope_registry;
    inputs.rule_names = state.expected_loc_keys;
  }
  {
    std::shared_lock lock(state.workspace_info_mutex);
    inputs.type_index = state.workspace_info.type_index.snapshot();
  }
  {
    std::shared_lock lock(state.localisation_index_mutex);
    inputs.localisation = validate::localisation_view(state.localisation_index, validate::retracted_loc_keys(state));
  }
  inputs.loc_keys = validate::validation_snapshot(state);
  if (scripts != nullptr) {
    inputs.inline_scripts = std::make_shared<const validation::InlineScriptRegistry>(*scripts);
  } else {
    std::shared_lock lock(state.inline_scripts_mutex);
    inputs.inline_scripts = std::make_shared<const validation::InlineScriptRegistry>(state.inline_scripts);
  }
  inputs.strings = state.strings;
  std::shared_lock lock(state.settings_mutex);
  inputs.game = static_cast<std::uint8_t>(game::parse_game_id(state.settings.language));
  inputs.scope_checks = state.settings.scope_checks;
  inputs.variable_checks = state.settings.variable_checks;
  return inputs;
}

// The use sites of the open documents that hold a tree but no entry in the usage registry yet
// (their validation has not recorded one), collected by validating their trees; the findings
// are dropped.
std::vector<std::pair<std::string, validation::UsageMap>> collect_open_usage_maps(
    ServerState& state, const validation::ValidationInputs& inputs) {
  std::vector<std::pair<std::string, SharedTree>> open;
  {
    std::lock_guard lock(state.document_store_mutex);
    for (const auto& [uri, doc] : state.document_store.open) {
      if (doc.tree) open.emplace_back(uri, doc.tree);
    }
  }
  {
    std::shared_lock lock(state.usage_maps_mutex);
    std::erase_if(open, [&state](const auto& item) { return state.usage_maps.contains(item.first); });
  }
  std::shared_ptr<const std::string> root_key;
  {
    std::shared_lock lock(state.settings_mutex);
    root_key = state.settings.roots.root_key;
  }
  std::vector<std::pair<std::string, validation::UsageMap>> out(open.size());
  support::parallel_for(std::size_t{0}, open.size(), std::size_t{1}, [&](std::size_t i) {
    const auto& [uri, tree] = open[i];
    analysis::ScriptRunOptions options;
    options.index_key = uri;
    options.collect_usages = true;
    validation::ValidationInputs own = inputs;
    own.strings = string_table::StringTable{state.strings.shards, state.strings.registry, tree->overlay};
    auto run = analysis::validate_script(*tree, paths::root_relative_text(uri, root_key), own, options);
    out[i].first = uri;
    if (run && run->usages) out[i].second = std::move(*run->usages);
  });
  return out;
}

// The never-used-definition findings, judged against the merge of this scan's use sites and
// those recorded for the open documents; the usage registry keeps the open documents' entries
// and takes this scan's.
void add_unused_definitions(ServerState& state, const validation::ValidationInputs& inputs,
                            std::vector<FileValidationResult>& results) {
  auto merged = std::make_shared<UsageSummary>();
  std::uint64_t counter = 0;
  auto open_maps = collect_open_usage_maps(state, inputs);
  {
    support::TextSet open;
    {
      std::lock_guard lock(state.document_store_mutex);
      for (const auto& [uri, doc] : state.document_store.open) open.insert(uri);
    }
    std::unique_lock lock(state.usage_maps_mutex);
    TextMap<validation::UsageMap> kept;
    for (auto& [uri, map] : state.usage_maps) {
      if (open.contains(uri)) kept.emplace(uri, std::move(map));
    }
    for (const auto& result : results) {
      if (!kept.contains(result.uri)) kept.insert_or_assign(result.uri, result.usage);
    }
    for (auto& [uri, map] : open_maps) {
      // A validation that recorded the document's own map meanwhile wins.
      if (open.contains(uri)) kept.try_emplace(std::move(uri), std::move(map));
    }
    for (const auto& [uri, map] : kept) validation::references::merge_usages(*merged, map);
    state.usage_maps = std::move(kept);
    counter = state.usage_change_counter.fetch_add(1, std::memory_order_acq_rel) + 1;
  }
  {
    std::lock_guard lock(state.usage_summary_mutex);
    state.usage_summary = GenerationCached<UsageSummary>{counter, merged};
  }
  for (auto& result : results) {
    auto unused = analysis::unused_definitions(*inputs.rules, inputs.game, *inputs.type_index, result.uri, *merged);
    result.findings.insert(result.findings.end(), std::make_move_iterator(unused.begin()),
                           std::make_move_iterator(unused.end()));
  }
}

// Publishes the batch's lists, then records their URIs (and those of the batch's files that
// could not be published) as published by a scan.
rt::Task<void> publish_batch(ScanRun& run, std::vector<validate::ClosedPublication>& batch,
                             std::vector<std::string_view>& recorded) {
  if (!batch.empty()) {
    auto send = validate::publish_closed_documents(run.handle->client, run.handle->state, std::exchange(batch, {}));
    co_await std::move(send);
  }
  if (recorded.empty()) co_return;
  ServerState& state = *run.handle->state;
  {
    std::lock_guard lock(state.scan_recorded_uris_mutex);
    for (const std::string_view uri : recorded) state.scan_recorded_uris.insert(std::string(uri));
  }
  recorded.clear();
}

// The entries' places, the largest tree first (the files without a tree last).
std::vector<std::size_t> largest_first(const std::vector<SharedTree>& trees) {
  std::vector<std::pair<std::size_t, std::size_t>> sized(trees.size());
  for (std::size_t i = 0; i < trees.size(); ++i) {
    const auto& tree = trees[i];
    sized[i] = {tree ? tree->entries.size() + tree->bare_values.size() : 0, i};
  }
  std::stable_sort(sized.begin(), sized.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::size_t> order(sized.size());
  for (std::size_t k = 0; k < sized.size(); ++k) order[k] = sized[k].second;
  return order;
}

// The URIs published by this scan, kept as views of the results' own texts.
using UriViews = boost::unordered_flat_set<std::string_view, support::TextHash, support::TextEqual>;

}  // namespace

rt::Task<bool> validate_and_publish_files(ScanRun& run, std::optional<validation::InlineScriptRegistry> scripts) {
  ServerState& state = *run.handle->state;
  const watched::ClosedValidationWindow window(state);
  ScanValidationInputs in;
  in.cancel = run.cancel.get();
  in.progress = run.sampler_counter();
  in.open_documents = &run.open_documents;
  in.inputs = validation_inputs(state, scripts ? &*scripts : nullptr);
  in.collect_usage = in.inputs && analysis::needs_usages(in.inputs->game, *in.inputs->rules);

  const std::size_t files = run.entries.size();
  run.counters.files_validated = files;
  std::vector<FileValidationResult> results;
  results.reserve(files);
  if (run.cancelled()) co_return false;
  {
    // The files are handed out largest first in one pass: no file waits behind a large one for
    // the pass to go on, and the pass ends on every thread about together.
    std::vector<std::optional<FileValidationResult>> validated(files);
    auto validating = rt::block_in_place(entered_in(run.span, [&] {
      const std::vector<std::size_t> order = largest_first(run.trees);
      support::parallel_for_in_order(std::size_t{0}, files, [&](std::size_t k) {
        const std::size_t i = order[k];
        validated[i] = validate_scan_file(in, i, run.entries[i].uri, run.relatives[i], run.trees[i],
                                          run.text_hashes[i], run.inline_ignores[i]);
      });
    }));
    co_await std::move(validating);
    for (auto& result : validated) {
      if (result) results.push_back(std::move(*result));
    }
  }
  if (run.cancelled()) co_return false;
  {
    std::vector<std::pair<std::string, std::vector<std::uint64_t>>> uses;
    uses.reserve(results.size());
    for (auto& result : results) uses.emplace_back(result.uri, std::move(result.loc_keys));
    validate::note_closed_key_uses(state, std::move(uses));
  }
  if (in.collect_usage && !run.cancelled()) add_unused_definitions(state, *in.inputs, results);
  if (scripts) {
    std::unique_lock lock(state.inline_scripts_mutex);
    state.inline_scripts = std::move(*scripts);
  }
  if (run.cancelled()) co_return false;

  bool workspace_wide = false;
  std::vector<std::string> ignored_codes;
  std::string encoding;
  {
    std::shared_lock lock(state.settings_mutex);
    workspace_wide = state.settings.workspace_wide_diagnostics;
    ignored_codes = state.settings.ignored_error_codes;
    encoding = state.settings.position_encoding;
  }
  {
    auto converting = rt::block_in_place(entered_in(run.span, [&] {
      support::parallel_for(std::size_t{0}, results.size(), [&](std::size_t i) {
        auto& result = results[i];
        if (run.cancelled()) return;
        convert_diagnostics(result, run.entries[result.entry], run.trees[result.entry], encoding, workspace_wide);
      });
    }));
    co_await std::move(converting);
  }
  if (run.cancelled()) co_return false;
  bool baseline_loaded = false;
  const support::TextSet always_published = validate::always_published_uris(state);
  {
    std::lock_guard lock(state.publication_mutex);
    baseline_loaded = std::holds_alternative<DiagnosticsBaseline>(*state.publication.baseline);
    // The closed script files' lists are kept as this scan publishes or records them; complete
    // once it has done so for every file. Lists it neither publishes nor records are not kept
    // (the localisation and rules files' lists are published whatever the setting).
    state.publication.closed_lists_complete = false;
    if (!workspace_wide && !baseline_loaded) {
      boost::unordered::erase_if(state.publication.closed_lists, [&always_published](const auto& entry) {
        return !always_published.contains(entry.first);
      });
    }
  }
  run.counters.files_to_publish = results.size();
  UriViews published;
  published.reserve(results.size());
  if (workspace_wide) {
    // Room for every file at once: the set is not rehashed file by file while the scan publishes.
    // The files whose lists were taken back are recorded anew as this scan publishes them.
    std::lock_guard lock(state.scan_recorded_uris_mutex);
    state.scan_recorded_uris.reserve(state.scan_recorded_uris.size() + results.size());
    state.scan_recorded_withdrawn.clear();
  }
  {
    auto phase = enter_phase(run, command_progress::ScanPhase::Publish, results.size());
    co_await std::move(phase);
  }
  // Whether a recorded closed file's suppressed count changed: the editor is told the new total
  // once, when the recording stops, as a publication tells it after each document.
  bool suppressed_changed = false;
  bool stopped = false;
  // The lists published before each pause, written together, and the URIs the scan records once
  // they were.
  std::vector<validate::ClosedPublication> batch;
  std::vector<std::string_view> recorded;
  for (std::size_t i = 0; i < results.size() && !stopped; ++i) {
    auto& result = results[i];
    if (auto* counter = run.sampler_counter()) counter->fetch_add(1, std::memory_order_relaxed);
    validate::apply_inline_ignores(result.diagnostics, *result.inline_ignores);
    run.tally.add_file(result.diagnostics);
    if (workspace_wide && !run.open_documents.contains(result.uri)) {
      if (result.uri_parses)
        batch.push_back(validate::ClosedPublication{result.uri, std::move(result.diagnostics), result.text_hash});
      recorded.push_back(result.uri);
      published.insert(result.uri);
    } else if (baseline_loaded && result.uri_parses && !run.open_documents.contains(result.uri)) {
      // Not published, but the baseline's counts and a running capture still see the file.
      auto record = validate::record_closed_document(run.handle->state, result.uri, std::move(result.diagnostics),
                                                     result.text_hash);
      suppressed_changed = co_await std::move(record) || suppressed_changed;
    }
    if (i % kPublishBatch == kPublishBatch - 1) {
      auto publish = publish_batch(run, batch, recorded);
      co_await std::move(publish);
      auto pause = sleep_unless_zero(run.pause);
      co_await std::move(pause);
      co_await rt::yield_now();
      stopped = run.cancelled();
    }
  }
  {
    auto publish = publish_batch(run, batch, recorded);
    co_await std::move(publish);
  }
  if (suppressed_changed) {
    auto status = baseline_runtime::notify_suppressed_total(run.handle->client, run.handle->state);
    co_await std::move(status);
  }
  if (stopped) co_return false;
  {
    WorkspaceValidationSummary counted;
    run.tally.count(ignored_codes, counted);
    run.counters.errors = counted.total_errors;
    run.counters.warnings = counted.total_warnings;
    run.counters.information = counted.total_infos;
    run.counters.hints = counted.total_hints;
    run.counters.files_with_errors = counted.files_with_errors;
  }
  if (workspace_wide || baseline_loaded) {
    // Not when a change left a kept list out of date since the scan began: it may have come after
    // the scan read the file.
    std::lock_guard lock(state.publication_mutex);
    state.publication.closed_lists_complete = state.publication.closed_lists_outdated == run.closed_lists_outdated;
  }

  // Files the earlier scans published and this one did not.
  std::vector<std::string> stale;
  {
    std::lock_guard lock(state.scan_recorded_uris_mutex);
    for (const auto& uri : state.scan_recorded_uris) {
      if (!published.contains(uri)) stale.push_back(uri);
    }
  }
  for (std::size_t i = 0; i < stale.size(); ++i) {
    {
      std::lock_guard lock(state.scan_recorded_uris_mutex);
      state.scan_recorded_uris.erase(stale[i]);
    }
    if (boost::urls::parse_uri(stale[i])) {
      auto send = validate::publish_diagnostics(run.handle->client, run.handle->state, stale[i],
                                                validate::DiagnosticList(), std::nullopt, std::nullopt, true);
      co_await std::move(send);
    }
    if (i % kPublishBatch == kPublishBatch - 1) {
      auto pause = sleep_unless_zero(run.pause);
      co_await std::move(pause);
      co_await rt::yield_now();
      if (run.cancelled()) co_return false;
    }
  }
  co_return true;
}

}  // namespace qelvok::lsp::scan::workspace
