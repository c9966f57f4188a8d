// The body of a full workspace scan: its phases in order, with their messages, shortcuts and
// stops. The stretches with their own rules live beside it: applying and pruning
// (scan_apply.cpp), validation and publishing (scan_publish.cpp), the file list and profile
// report (file_list.cpp), the file-indexing pass (indexing_pass.cpp).
#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include <fmt/format.h>

#include "cache/workspace.hpp"
#include "file_manager/driver/collect.hpp"
#include "file_manager/fingerprint.hpp"
#include "file_manager/parent_mods.hpp"
#include "lsp/core/client_refresh.hpp"
#include "lsp/pipeline/index_update.hpp"
#include "lsp/pipeline/validate.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/access/root_paths.hpp"
#include "lsp/access/server_owned_paths.hpp"
#include "lsp/config/rules_state.hpp"
#include "lsp/scan/indexing_pass.hpp"
#include "lsp/loc_state/loc_publish.hpp"
#include "lsp/scan/publication.hpp"
#include "lsp/scan/scan_run.hpp"
#include "lsp/scan/switches.hpp"
#include "lsp/scan/utf16_files.hpp"
#include "lsp/vanilla/vanilla.hpp"
#include "lsp/scan/workspace.hpp"
#include "lsp/core/state.hpp"
#include "lsp/navigation/line_blocks.hpp"
#include "profiling/log.hpp"
#include "profiling/profiling.hpp"
#include "support/parallel.hpp"

namespace qelvok::lsp::scan::workspace {

namespace {

namespace fm = file_manager;
using command_progress::ScanPhase;

struct ScanSettingsCopy {
  std::shared_ptr<const std::string> root_uri;
  std::shared_ptr<const std::string> root_key;
  std::vector<std::string> ignore_files;
  std::vector<std::string> ignore_dirs;
  std::vector<std::filesystem::path> parent_roots;
  std::optional<std::filesystem::path> cache_dir;
  std::string language;
};

ScanSettingsCopy copy_scan_settings(ServerState& state) {
  std::shared_lock lock(state.settings_mutex);
  const Settings& s = state.settings;
  return ScanSettingsCopy{s.roots.root_uri, s.roots.root_key, s.ignore_file_patterns, s.ignore_directories,
                      s.roots.parent_mods, s.cache_dir, s.language};
}

command_progress::CancelFlag cancel_flag_of(ServerState& state, const command_progress::CommandProgress* progress) {
  if (progress == nullptr || !progress->key()) return nullptr;
  std::lock_guard lock(state.progress_registry.mutex);
  auto it = state.progress_registry.flags.find(*progress->key());
  return it == state.progress_registry.flags.end() ? nullptr : it->second;
}

std::string summarize_scan_issues(const std::vector<fm::ScanIssue>& issues) {
  return fmt::format("{} skipped, first {}: {}", issues.size(), fm::display_path(issues.front().path),
                     issues.front().message);
}

fm::Result<fm::ScanResult> discover_workspace_scripts(const std::filesystem::path& root, const rules::RuleSet* rules,
                                                      const ScanSettingsCopy& settings,
                                                      const std::atomic<bool>* cancel) {
  fm::ScanSettings scan = fm::driver::scan_settings_for_root(root, rules);
  // A cancel of the command ends the walk at the next folder.
  scan.stop = cancel;
  scan.skip_files.insert(scan.skip_files.end(), settings.ignore_files.begin(), settings.ignore_files.end());
  scan.ignore_dir_patterns.insert(scan.ignore_dir_patterns.end(), settings.ignore_dirs.begin(),
                                  settings.ignore_dirs.end());
  // Past a spent budget the walk goes on to name the files it leaves out.
  scan.max_over_budget_paths = fm::kMaxOverBudgetPaths;
  return fm::driver::collect_root_files(fm::driver::CollectRequest{{root}, {fm::FileKind::Script}, scan, false});
}

// Installs the files a discovery left unread; with `keep_unreadable`, those the last read could not
// read stay too.
void install_unread(ServerState& state, TextMap<UnreadReason> unread, bool more, bool keep_unreadable) {
  std::lock_guard lock(state.unread_scripts_mutex);
  if (keep_unreadable) {
    for (const auto& [uri, reason] : state.unread_scripts) {
      if (reason == UnreadReason::Unreadable || reason == UnreadReason::Utf16) unread.try_emplace(uri, reason);
    }
  }
  state.unread_scripts = std::move(unread);
  state.unread_scripts_more = more;
}

void mark_index_ready(ServerState& state) { state.workspace_index_ready.store(true, std::memory_order_release); }

// What the parse-cache step tells the editor, and the opened folder.
struct CacheOpening {
  std::string message;
  std::optional<analysis::scan::CacheFolder> folder;
};

CacheOpening open_parse_cache(const ScanSettingsCopy& settings, const std::filesystem::path& root) {
  if (!settings.cache_dir) return CacheOpening{"Parse cache: disabled", std::nullopt};
  const auto signature = cache::workspace::settings_signature(settings.language, root);
  auto opened = cache::workspace::open_retry(*settings.cache_dir, signature);
  if (const auto* error = std::get_if<support::IoError>(&opened)) {
    QELVOK_WARN(kTarget, "parse cache unavailable", {"dir", fm::display_path(*settings.cache_dir)},
                {"error", error->message});
    return CacheOpening{"Parse cache: unavailable", std::nullopt};
  }
  const bool hit = std::get<bool>(opened);
  return CacheOpening{hit ? "Parse cache: hit (settings match)" : "Parse cache: settings changed, cleared",
                      analysis::scan::CacheFolder{*settings.cache_dir, signature}};
}

// The scan's batch of deferred name-template references (opened by the apply loop) ends after
// the file-indexing pass, so that references to base-game definitions are filed too. A scan that
// stops before that point recomputes them on its way out, so nothing stays deferred.
class TemplateBatch {
 public:
  explicit TemplateBatch(ServerState& state) : state_(state) {}
  TemplateBatch(const TemplateBatch&) = delete;
  TemplateBatch& operator=(const TemplateBatch&) = delete;
  ~TemplateBatch() {
    if (done_) return;
    try {
      bool open = false;
      {
        std::shared_lock lock(state_.workspace_info_mutex);
        open = state_.workspace_info.template_references_deferred;
      }
      if (open) validate::rebuild_template_references(state_);
    } catch (...) {
      std::unique_lock lock(state_.workspace_info_mutex);
      info::end_template_deferral(state_.workspace_info);
    }
  }
  // Recomputes every file's template references and rebuilds the open-document graph.
  void finish() {
    done_ = true;
    validate::rebuild_template_references(state_);
  }

 private:
  ServerState& state_;
  bool done_ = false;
};

}  // namespace

rt::Task<bool> run_scan(std::chrono::nanoseconds pause, std::shared_ptr<ServerHandle> handle,
                        const command_progress::CommandProgress* progress, bool quiet, SharedSpan span) {
  ServerState& state = *handle->state;
  ScanRun run;
  run.span = std::move(span);
  run.handle = handle;
  run.progress = progress;
  run.quiet = quiet;
  run.pause = pause;
  run.cancel = cancel_flag_of(state, progress);
  {
    std::lock_guard lock(state.publication_mutex);
    run.closed_lists_outdated = state.publication.closed_lists_outdated;
  }
  profiling::rss_sample("workspace_scan_start");
  {
    auto phase = enter_phase(run, ScanPhase::Discover, 0);
    co_await std::move(phase);
  }
  {
    auto hold = wait_for_test_hold("QELVOK_SCAN_HOLD_FILE", "QELVOK_SCAN_HOLD_READY_FILE");
    co_await std::move(hold);
  }

  // Workspace root and the settings the scan works with.
  ScanSettingsCopy settings = copy_scan_settings(state);
  if (!settings.root_uri) {
    auto send = log_message(*handle, 2, "No workspace folder; skipping full-workspace validation.");
    co_await std::move(send);
    mark_index_ready(state);
    co_return true;
  }
  run.root = paths::uri_to_path_string(*settings.root_uri);
  run.root_key = settings.root_key;
  const std::filesystem::path root(run.root);
  const auto rules = state::rules_snapshot(state);
  // The parse cache is opened (a hit prunes it) while the files are discovered; its message
  // keeps its place. A quiet scan, which may well stop before reading, opens it in place.
  rt::JoinHandle<CacheOpening> early_cache;
  if (!quiet) {
    early_cache = rt::spawn([settings, root, span = run.span]() -> rt::Task<CacheOpening> {
      auto opening = rt::block_in_place(entered_in(span, [&] { return open_parse_cache(settings, root); }));
      co_return co_await std::move(opening);
    });
  }

  // The localisation files are discovered beside the scripts; the outcome is taken below.
  loc::StartedDiscovery loc_started = loc::start_discovery(handle->state, root, run.span);

  // Script discovery.
  auto discovery = run.in_place([&root, &rules, &settings, cancel = run.cancel.get()] {
    return discover_workspace_scripts(root, rules.get(), settings, cancel);
  });
  auto discovered = co_await std::move(discovery);
  // A walk cut short by a cancel found only part of the files.
  if (run.cancelled()) co_return false;
  if (!discovered) {
    const std::string error = discovered.error().fmt();
    QELVOK_ERROR(kTarget, "workspace discovery failed", {"path", run.root}, {"error", error});
    auto send = log_message(*handle, 1, fmt::format("error: discovery failed for {}: {}", run.root, error));
    co_await std::move(send);
    mark_index_ready(state);
    co_return false;
  }
  fm::ScanResult scripts = std::move(discovered).value();
  // Every script file the discovery took by name but left unread, for renames to refuse over;
  // installed once it is known whether the files are read again.
  TextMap<UnreadReason> unread;
  for (const auto& path : scripts.over_budget) {
    unread.insert_or_assign(paths::path_to_uri_string(path), UnreadReason::OverBudget);
  }
  // The script files left out for their size, each named in the log once the scan goes on.
  std::vector<std::filesystem::path> oversized = scripts.oversized;
  for (const auto& path : scripts.oversized) {
    unread.insert_or_assign(paths::path_to_uri_string(path), UnreadReason::OverCap);
  }
  if (!scripts.issues.empty()) {
    run.incomplete = true;
    auto warn = log_incomplete(run, "script discovery", summarize_scan_issues(scripts.issues));
    co_await std::move(warn);
  }

  // Parent-mod files the workspace does not override.
  std::vector<fm::FoundFile> parent_files;
  if (!settings.parent_roots.empty()) {
    auto parent_discovery = run.in_place([&] {
      const std::vector<std::string>* folders = rules ? &rules->folders : nullptr;
      return fm::parent_mods::discover_parent_mod_files(settings.parent_roots, root, scripts.files, folders,
                                                        settings.ignore_files, settings.ignore_dirs,
                                                        fm::ScanBudget{}, scripts.count, run.cancel.get());
    });
    auto parents = co_await std::move(parent_discovery);
    if (run.cancelled()) co_return false;
    if (parents.error) {
      run.incomplete = true;
      auto warn = log_incomplete(run, "parent mod discovery", *parents.error);
      co_await std::move(warn);
    } else {
      parent_files = std::move(parents.files);
      for (auto& path : parents.oversized) {
        unread.insert_or_assign(paths::path_to_uri_string(path), UnreadReason::OverCap);
        oversized.push_back(std::move(path));
      }
    }
  }

  // Localisation discovery; the rebuild runs in the localisation phase (scan/loc_publish.hpp).
  auto loc_discovery = loc::discover_for_scan(run, root, std::move(loc_started));
  std::optional<loc::DiscoveredLoc> loc_found = co_await std::move(loc_discovery);

  // Quiet-scan check.
  run.workspace_count = scripts.files.size();
  auto fingerprinting = run.in_place([&] {
    // The stamps the discovery walks read are used as they are.
    std::vector<fm::StampedPath> files;
    files.reserve(scripts.files.size() + parent_files.size());
    for (const auto& file : scripts.files) files.push_back({file.path.native(), file.stamp});
    for (const auto& file : parent_files) files.push_back({file.path.native(), file.stamp});
    return fm::files_fingerprint(std::move(files));
  });
  const std::uint64_t fingerprint = co_await std::move(fingerprinting);
  const std::uint64_t config_snapshot = state.configuration_change_counter.load(std::memory_order_acquire);
  if (quiet && run.workspace_count != 0 &&
      state::quiet_fingerprint(state) == std::make_pair(fingerprint, config_snapshot)) {
    QELVOK_INFO(kTarget, "quiet scan: workspace fingerprint unchanged, skipping reindex",
                {"files", static_cast<std::uint64_t>(run.workspace_count)});
    // Nothing is read again: the files the last read could not read stay unread.
    install_unread(state, std::move(unread), scripts.over_budget_more, true);
    auto lines = run.in_place([&] { state.line_blocks->index_scanned(oversized); });
    co_await std::move(lines);
    // The localisation files are not part of that fingerprint: a localisation file added or
    // removed since the last scan would stay unseen until a full scan. The rebuild below runs only
    // when their list changed (a quiet scan skips it otherwise).
    auto loc_rebuild = loc::rebuild_for_scan(run, std::move(loc_found));
    co_await std::move(loc_rebuild);
    co_return true;
  }
  if (run.cancelled()) co_return false;
  install_unread(state, std::move(unread), scripts.over_budget_more, false);
  // Where the lines of the files left out for their size begin, so that a reading of one line of
  // such a file while it is closed starts at the block holding it.
  {
    auto lines = run.in_place([&] { state.line_blocks->index_scanned(oversized); });
    co_await std::move(lines);
  }

  // Entries and the opening messages.
  {
    auto building = run.in_place([&] {
      const std::size_t workspace = scripts.files.size();
      run.entries.resize(workspace + parent_files.size());
      run.relatives.resize(run.entries.size());
      support::parallel_for(std::size_t{0}, run.entries.size(), std::size_t{32}, [&](std::size_t i) {
        auto& entry = run.entries[i];
        if (i < workspace) {
          fm::FoundFile& file = scripts.files[i];
          entry.uri = paths::path_to_uri_string(file.path);
          run.relatives[i] = paths::root_relative_text(entry.uri, run.root_key);
          entry.path = std::move(file.path);
        } else {
          fm::FoundFile& file = parent_files[i - workspace];
          entry.uri = paths::path_to_uri_string(file.path);
          entry.origin = file.rel_path;
          run.relatives[i] = std::move(file.rel_path);
          entry.path = std::move(file.path);
        }
      });
    });
    co_await std::move(building);
  }
  {
    auto send = log_message(*handle, 3,
                            fmt::format("Validating {} workspace files under {} ...", run.workspace_count, run.root));
    co_await std::move(send);
  }
  if (!settings.parent_roots.empty()) {
    auto send = log_message(
        *handle, 3, fmt::format("Indexing {} parent-mod files not overridden by the workspace", parent_files.size()));
    co_await std::move(send);
  }
  for (const auto& path : oversized) {
    auto send = log_message(*handle, 2,
                            fmt::format("\twarning: script file left out for its size (over {} bytes, read only "
                                        "while open): {}",
                                        fm::kMaxListedScriptBytes, fm::display_path(path)));
    co_await std::move(send);
  }

  // Parse cache.
  std::optional<CacheOpening> opened;
  if (early_cache) {
    auto joined = co_await early_cache.join();
    if (joined) opened = std::move(joined).value();
  }
  if (!opened) {
    auto cache_opening = run.in_place([&] { return open_parse_cache(settings, root); });
    opened = co_await std::move(cache_opening);
  }
  CacheOpening cache = std::move(*opened);
  {
    auto send = log_message(*handle, 3, cache.message);
    co_await std::move(send);
  }
  {
    auto phase = enter_phase(run, ScanPhase::Parse, run.entries.size());
    co_await std::move(phase);
  }

  // Read and apply.
  {
    auto hold = wait_for_test_hold("QELVOK_PARSE_HOLD_FILE", nullptr);
    co_await std::move(hold);
  }
  {
    std::lock_guard lock(state.document_store_mutex);
    for (const auto& [uri, doc] : state.document_store.open) run.open_documents.insert(uri);
  }
  // An open document the ignore settings now exclude leaves the indexes before the files are
  // filed, so that the template references and the closed files' findings are made without it.
  for (const auto& uri : run.open_documents) {
    if (server::is_document_excluded(state, uri)) validate::retract_file(state, uri);
  }
  // One they no longer exclude is filed again, for the same reason.
  {
    auto filing = run.in_place([&state, &run] { file_included_open_documents(state, run.open_documents); });
    co_await std::move(filing);
  }
  std::atomic<std::uint64_t> bytes_used{0};
  analysis::scan::ReadPassInputs inputs;
  inputs.cancel = run.cancel.get();
  inputs.progress = run.sampler_counter();
  inputs.open_documents = &run.open_documents;
  inputs.bytes_used = &bytes_used;
  analysis::scan::Utf16Files utf16_files;
  inputs.utf16_files = &utf16_files;
  inputs.cache = cache.folder;
  // Fresh trees are stored while the scan goes on; the scan waits for the stores at its end.
  std::optional<analysis::scan::CacheStores> stores;
  if (cache.folder) inputs.stores = &stores.emplace(*cache.folder, state.strings, run.cancel.get());
  inputs.strings = state.strings;
  inputs.index_context.root_key = run.root_key;
  inputs.index_context.ignore_file_patterns = settings.ignore_files;
  inputs.index_context.ignore_directories = settings.ignore_dirs;
  inputs.index_context.rules = rules;
  {
    // The server's own files (the baseline and a capture's files) are read but never indexed.
    std::lock_guard lock(state.publication_mutex);
    for (auto& owned : state::external_roots(state.publication))
      inputs.index_context.external_roots.push_back(std::move(owned.path));
  }
  if (rules) {
    // Files are extracted whole on the read pass, against the derived index of installed rules.
    std::shared_lock rules_lock(state.rules_mutex);
    std::shared_lock info_lock(state.workspace_info_mutex);
    if (state.rule_set == rules) inputs.index_context.derived = info::derived_index(state.workspace_info, *rules);
  }
  TemplateBatch templates(state);
  {
    auto apply = read_and_apply(run, inputs, rules);
    if (!co_await std::move(apply)) co_return false;
  }
  if (stores) stores->close();
  if (!run.unread.empty()) {
    std::lock_guard lock(state.unread_scripts_mutex);
    for (auto& uri : run.unread) state.unread_scripts.try_emplace(std::move(uri), UnreadReason::Unreadable);
    run.unread.clear();
  }
  {
    // The UTF-16 files, recorded as such; the modder is told about each once.
    std::vector<std::string> utf16;
    {
      std::lock_guard lock(utf16_files.mutex);
      utf16 = std::move(utf16_files.uris);
    }
    std::sort(utf16.begin(), utf16.end());
    auto note = note_utf16_files(handle, std::move(utf16), true);
    co_await std::move(note);
  }
  {
    auto prune = prune_vanished(run);
    co_await std::move(prune);
  }
  if (run.cancelled()) co_return false;
  // The base-game phase is shown only while a base game is indexed; the file-indexing pass, the
  // template references and the rule caches stay in the workspace-indexing phase without one,
  // and go under the localisation phase after one.
  const bool base_game_indexed =
      !vanilla::base_game_index_current(state, rules.get()) && vanilla::base_game_found(state);
  if (base_game_indexed) {
    auto phase = enter_phase(run, ScanPhase::Vanilla, 0);
    co_await std::move(phase);
  }
  // The localisation files are loaded beside the base game, the file-indexing pass and the
  // template references, which change nothing that step reads; the localisation phase goes on
  // from it. A quiet scan, which may skip the rebuild, loads them in that phase.
  loc::StartedLocStage loc_stage;
  if (!quiet && loc_found) loc_stage = loc::start_loc_stage(run, *loc_found);
  {
    auto base_game = vanilla::index_base_game(handle, progress, false, quiet, run.span);
    if (auto error = co_await std::move(base_game)) {
      QELVOK_WARN(kTarget, "base-game indexing failed", {"error", *error});
      run.incomplete = true;
      // The published index counts as changed, as after any other failed indexing step.
      state::bump_index_generation(state);
      auto send = log_message(*handle, 2, "warning: base-game indexing incomplete: " + *error);
      co_await std::move(send);
    }
  }
  if (run.cancelled()) co_return false;
  if (base_game_indexed) {
    auto phase = enter_phase(run, ScanPhase::Localisation, 0);
    co_await std::move(phase);
  }

  // The file-indexing pass.
  std::uint64_t generation = 0;
  auto indexing = run.in_place([&] { return index_workspace_files(state); });
  auto pass = co_await std::move(indexing);
  if (pass) {
    generation = pass.value();
  } else if (is_publication_race(pass.error())) {
    const std::string error = pass.error().fmt();
    QELVOK_ERROR(kTarget, "base-game merge lost a publication race", {"error", error});
    state::bump_index_generation(state);
    auto send = log_message(*handle, 1, "error: file index discovery failed: " + error);
    co_await std::move(send);
    mark_index_ready(state);
    co_return false;
  } else {
    const std::string error = pass.error().fmt();
    QELVOK_WARN(kTarget, "file index discovery failed", {"error", error});
    run.incomplete = true;
    state::bump_index_generation(state);
    auto send = log_message(*handle, 2, "warning: file index discovery incomplete: " + error);
    co_await std::move(send);
    generation = state::index_generation(state);
  }
  state::set_type_index_flag(state, run.incomplete);
  auto template_rebuild = run.in_place([&templates] { templates.finish(); });
  co_await std::move(template_rebuild);
  config::rebuild_rule_caches(*handle);

  if (!base_game_indexed) {
    auto phase = enter_phase(run, ScanPhase::Localisation, 0);
    co_await std::move(phase);
  }
  if (run.cancelled()) co_return false;
  {
    auto loc_rebuild = loc::rebuild_for_scan(run, std::move(loc_found), std::move(loc_stage));
    co_await std::move(loc_rebuild);
  }
  if (run.cancelled()) co_return false;

  std::optional<validation::InlineScriptRegistry> scripts_found;
  if (!run.entries.empty()) {
    auto collecting = run.in_place([&] { return collect_inline_scripts(*handle, run); });
    scripts_found = co_await std::move(collecting);
  }

  // Parent-mod files are indexed but not validated.
  run.entries.resize(run.workspace_count);
  run.relatives.resize(run.workspace_count);
  run.text_hashes.resize(run.workspace_count);
  run.inline_ignores.resize(run.workspace_count);
  run.trees.resize(run.workspace_count);
  mark_index_ready(state);
  {
    auto phase = enter_phase(run, ScanPhase::Validate, run.workspace_count);
    co_await std::move(phase);
  }
  {
    auto publish = validate_and_publish_files(run, std::move(scripts_found));
    if (!co_await std::move(publish)) co_return false;
  }

  {
    auto stop = stop_phase_sampler(run);
    co_await std::move(stop);
  }
  if (state::invalidate_if_generation_changed(state, generation)) co_return false;
  {
    auto send = log_message(*handle, 3,
                            fmt::format("Workspace validation complete: {} errors across {} files",
                                        run.counters.errors, run.counters.files_validated));
    co_await std::move(send);
  }
  {
    auto list = send_file_list(run);
    co_await std::move(list);
  }
  if (profiling::enabled()) log_profile_report(*handle);
  profiling::rss_sample("workspace_scan_done");
  profiling::rss_sample("after_trim");

  {
    auto revalidate = validate_and_publish_workspace(handle, ValidationReason::Reindex, run.span);
    co_await std::move(revalidate);
  }
  {
    std::lock_guard lock(state.semantic_tokens_mutex);
    state.semantic_tokens.clear();
  }
  rt::spawn([handle]() -> rt::Task<void> {
    auto tokens = server::refresh_semantic_tokens(*handle);
    co_await std::move(tokens);
    auto lenses = server::refresh_code_lens(*handle);
    co_await std::move(lenses);
  }).detach();

  if (stores) {
    // The cache writes and the prune after them, which ran beside the later phases.
    auto storing = run.in_place([&stores] { stores->finish(); });
    co_await std::move(storing);
  }

  std::lock_guard inputs_lock(state.indexing_inputs_mutex);
  if (state.indexing_inputs.index_generation != generation) {
    state::clear_quiet_fingerprint(state);
    co_return false;
  }
  {
    std::lock_guard lock(state.last_scan_summary_mutex);
    const ScanCounters& c = run.counters;
    state.last_scan_summary = WorkspaceValidationSummary{c.files_validated, c.files_to_publish, c.files_with_errors,
                                                         c.errors, c.warnings, c.information, c.hints};
    state.last_scan_tally = std::make_shared<const FindingTally>(std::move(run.tally));
  }
  if (run.incomplete || run.loc_incomplete) {
    state::clear_quiet_fingerprint(state);
  } else if (!run.entries.empty()) {
    state::store_quiet_fingerprint(state, fingerprint, config_snapshot);
  }
  co_return true;
}

}  // namespace qelvok::lsp::scan::workspace
