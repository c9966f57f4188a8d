/*
 * Applies a changed settings object to the running server. The values are read into a ConfigChange
 * and compared with a Snapshot of the settings in force before they are stored; the baseline and
 * the formatting options are applied ahead of that comparison. The outcome decides how much work
 * follows: nothing, storing alone, filtering the kept findings again, or a scan of the workspace.
 * Settings are shared under settings_mutex, the hover flags are separate atomics, and no lock
 * guard taken here lives across an await.
 */
#include "lsp/config/configuration_change.hpp"

#include <boost/json/object.hpp>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <utility>

#include "lsp/access/authorised_roots.hpp"
#include "lsp/baseline/baseline_runtime.hpp"
#include "lsp/core/log_targets.hpp"
#include "lsp/protocol/workspace.hpp"
#include "lsp/config/rules_reload.hpp"
#include "lsp/pipeline/closed_lists.hpp"
#include "lsp/scan/finding_tally.hpp"
#include "lsp/core/state.hpp"
#include "profiling/log.hpp"
#include "support/ui_texts.hpp"

namespace qelvok::lsp::config {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using HandlePtr = std::shared_ptr<ServerHandle>;
using StringList = std::vector<std::string>;


// Tells an absent key from a present one, which the plain return value of the list readers cannot
// show. Settings that are not an object have no keys.
bool has_key(const json::value& settings, std::string_view key) {
  const auto* object = settings.if_object();
  return object != nullptr && object->contains(key);
}

// Paths compared component by component; empty components (a trailing separator) are skipped.
bool same_components(const fs::path& a, const fs::path& b) {
  // Only the text of the paths counts, not the file system: "rules/" equals "rules", while "a/./b"
  // differs from "a/b".
  auto i = a.begin();
  auto j = b.begin();
  for (;;) {
    while (i != a.end() && i->empty()) ++i;
    while (j != b.end() && j->empty()) ++j;
    // At least one path has run out here. They are equal only if both have, so "a" does not match
    // "a/b".
    if (i == a.end() || j == b.end()) return i == a.end() && j == b.end();
    if (*i != *j) return false;
    ++i;
    ++j;
  }
}

// A setting left out of the notification never counts as a change.
template <class T>
bool differs(const std::optional<T>& incoming, const T& current) {
  return incoming.has_value() && *incoming != current;
}

// Text for the log line: 30 becomes "Some(30)" and a missing value "None".
template <class T>
std::string some_or_none(const std::optional<T>& value) {
  if (!value) return "None";
  return "Some(" + std::to_string(*value) + ")";
}

// Lets the log show how many entries a list has without its contents. An absent list stays absent,
// while an empty one counts as 0.
template <class T>
std::optional<std::size_t> count_of(const std::optional<T>& list) {
  if (!list) return std::nullopt;
  return list->size();
}

// What one notification asks for.
struct ConfigChange {
  // Taken from the result of baseline_runtime::reload, which has already run by the time the other
  // values are compared.
  bool baseline_changed = false;
  // In the optional fields, no value means the notification leaves the setting alone; a present
  // but empty list replaces the one in force.
  std::optional<StringList> file_patterns;
  std::optional<StringList> directories;
  std::optional<StringList> error_codes;
  std::optional<std::uint64_t> interval_minutes;
  std::optional<std::uint64_t> idle_seconds;
  // Needs three states, since "no restriction" is itself a setting: unchanged, no restriction, or
  // a list.
  LanguagesSetting languages;
  std::optional<bool> show_all_languages;
  std::optional<bool> hover_debug;
  std::optional<HoverScopeDisplay> scope_display;
  std::optional<bool> workspace_wide;
  // Filled by read_rules_dir, so it is set only for an existing directory that differs from the
  // one in force.
  std::optional<fs::path> new_rules_dir;
};

// The settings in force that a change is compared with.
struct Snapshot {
  StringList file_patterns;
  StringList directories;
  StringList error_codes;
  // No value means no restriction.
  std::optional<std::vector<Language>> languages;
  std::uint64_t interval_minutes = 0;
  std::uint64_t idle_seconds = 0;
  bool workspace_wide = true;
  bool show_all_languages = false;
  bool hover_debug = false;
  bool scope_resolved = false;
};

// The three lists are guarded by has_key because their readers return a plain list: without the
// guard an absent key would look like an empty list and wipe the one in force. The other readers
// report absence in their own result.
void read_values(const json::value& settings, ConfigChange& change) {
  if (has_key(settings, "ignoreFilePatterns")) {
    change.file_patterns =
        read_string_list(settings, "ignoreFilePatterns", kMaxIgnoreEntries, kMaxListEntryChars);
  }
  if (has_key(settings, "ignoreDirectories")) {
    change.directories =
        read_string_list(settings, "ignoreDirectories", kMaxIgnoreEntries, kMaxListEntryChars);
  }
  if (has_key(settings, "ignoredErrorCodes")) change.error_codes = read_ignored_error_codes(settings);
  change.interval_minutes = read_u64(settings, "backgroundReindexIntervalMinutes");
  change.idle_seconds = read_u64(settings, "backgroundReindexIdleSeconds");
  change.languages = read_localisation_languages(settings);
  change.show_all_languages = read_bool(settings, "hoverShowAllLanguages");
  change.hover_debug = read_bool(settings, "hoverDebug");
  change.scope_display = read_hover_scope_display(settings);
  change.workspace_wide = read_bool(settings, "workspaceWideDiagnostics");
}

// The "rulesCache" candidate: none when absent, not a text, or equal to the directory in force;
// a candidate that is not an existing directory is reported to the user and dropped.
rt::Task<std::optional<fs::path>> read_rules_dir(HandlePtr handle, const json::value& settings) {
  const auto* object = settings.if_object();
  const auto* value = object != nullptr ? object->if_contains("rulesCache") : nullptr;
  if (value == nullptr || !value->is_string()) co_return std::nullopt;
  fs::path candidate(std::string(value->get_string()));
  std::optional<fs::path> current;
  {
    // The directory is copied out so that the lock is gone before the file-system check and the
    // await below.
    std::shared_lock lock(handle->state->settings_mutex);
    current = handle->state->settings.roots.rules_dir;
  }
  if (current && same_components(*current, candidate)) co_return std::nullopt;
  std::error_code ec;
  // With ec, a check that fails reads as "not a directory" instead of throwing.
  if (fs::is_directory(candidate, ec)) co_return candidate;
  // Type 2 is a warning in the protocol's window/logMessage.
  json::object params{{"type", 2}, {"message", "`rulesCache` dir does not exist: " + candidate.string()}};
  auto send = handle->client.send_notification("window/logMessage", json::value(std::move(params)));
  co_await std::move(send);
  co_return std::nullopt;
}

// Copies the settings under one read lock, so they belong together. The three hover flags are
// separate atomics and are loaded one by one after it.
Snapshot take_snapshot(ServerState& state) {
  Snapshot snap;
  {
    std::shared_lock lock(state.settings_mutex);
    const auto& s = state.settings;
    snap.file_patterns = s.ignore_file_patterns;
    snap.directories = s.ignore_directories;
    snap.error_codes = s.ignored_error_codes;
    snap.languages = s.localisation_languages;
    snap.interval_minutes = s.reindex_interval_minutes;
    snap.idle_seconds = s.reindex_idle_seconds;
    snap.workspace_wide = s.workspace_wide_diagnostics;
  }
  snap.show_all_languages = state.hover_show_all_languages.load();
  snap.hover_debug = state.hover_debug.load();
  snap.scope_resolved = state.hover_scope_resolved.load();
  return snap;
}

// Writes only what the notification gave, under one exclusive lock, so a reader holding
// settings_mutex sees either none of it or all of it. The hover flags live outside the settings
// and are stored by the caller.
void store_settings(ServerState& state, ConfigChange& change) {
  std::unique_lock lock(state.settings_mutex);
  auto& s = state.settings;
  if (change.file_patterns) s.ignore_file_patterns = *change.file_patterns;
  if (change.directories) s.ignore_directories = *change.directories;
  if (change.error_codes) s.ignored_error_codes = *change.error_codes;
  if (change.interval_minutes) s.reindex_interval_minutes = *change.interval_minutes;
  if (change.idle_seconds) s.reindex_idle_seconds = *change.idle_seconds;
  if (change.workspace_wide) s.workspace_wide_diagnostics = *change.workspace_wide;
  if (change.new_rules_dir) {
    s.roots.rules_dir = *change.new_rules_dir;
    // Refreshed under the same lock as the directory, so that no reader sees the new directory
    // with roots from before it.
    refresh_authorized_roots(s);
  }
  // LanguagesUnchanged matches neither branch and leaves the list as it is. "No restriction" is
  // stored as an absent list, not as an empty one.
  if (std::holds_alternative<LanguagesNoRestriction>(change.languages)) {
    s.localisation_languages.reset();
  } else if (const auto* list = std::get_if<std::vector<Language>>(&change.languages)) {
    s.localisation_languages = *list;
  }
}

}  // namespace

// The order of the list matters in practice: the same two languages swapped count as a change, and
// apply_configuration_change answers that with a rescan.
bool compare_languages(const LanguagesSetting& setting, const std::optional<std::vector<Language>>& current) {
  if (std::holds_alternative<LanguagesUnchanged>(setting)) return true;
  if (std::holds_alternative<LanguagesNoRestriction>(setting)) return !current.has_value();
  return current.has_value() && *current == std::get<std::vector<Language>>(setting);
}

// Picks a status from the scan's outcome and puts it into one of two sentences. With loaded false
// and AlreadyRunning, for example, StatusRevalidationPending goes into CommandNoRulesLoaded, after
// the directory.
std::string rules_reload_message(bool loaded, scan::ScanOutcome outcome, const fs::path& rules_dir) {
  using support::i18n::UiTextKey;
  UiTextKey status = UiTextKey::StatusRevalidated;
  switch (outcome) {
    case scan::ScanOutcome::Completed:
      status = UiTextKey::StatusRevalidated;
      break;
    case scan::ScanOutcome::AlreadyRunning:
      status = loaded ? UiTextKey::StatusRevalidationQueued : UiTextKey::StatusRevalidationPending;
      break;
    case scan::ScanOutcome::Stopped:
      status = UiTextKey::StatusRevalidationCancelled;
      break;
  }
  const std::string_view status_text = support::i18n::ui_text(status);
  if (loaded) {
    return support::i18n::fill_placeholders(support::i18n::ui_text(UiTextKey::CommandRulesReloaded),
                                            {status_text});
  }
  const std::string dir = rules_dir.string();
  return support::i18n::fill_placeholders(support::i18n::ui_text(UiTextKey::CommandNoRulesLoaded),
                                          {std::string_view(dir), status_text});
}

// The decoded settings are moved into apply_configuration_change, whose coroutine frame then owns
// them through its awaits.
rt::Task<void> did_change_configuration(HandlePtr handle, json::value params) {
  auto decoded = protocol::take_configuration_params(std::move(params));
  auto apply = apply_configuration_change(std::move(handle), std::move(decoded.settings));
  co_await std::move(apply);
}

// The settings stay in this coroutine's frame until it ends, which is what lets read_rules_dir
// take them by reference across its own await.
rt::Task<void> apply_configuration_change(HandlePtr handle, json::value settings) {
  auto& state = *handle->state;
  ConfigChange change;

  for (auto& warning : wrong_kind_warnings(settings, SettingsRead::Change)) {
    json::object params{{"type", 2}, {"message", std::move(warning)}};
    auto send = handle->client.send_notification("window/logMessage", json::value(std::move(params)));
    co_await std::move(send);
  }

  if (const auto* object = settings.if_object()) {
    if (const auto* baseline = object->if_contains("diagnosticsBaseline");
        baseline != nullptr && baseline->is_string()) {
      auto reload = baseline_runtime::reload(handle, std::string(baseline->get_string()));
      // This result takes the place of a comparison, since the Snapshot holds no baseline.
      change.baseline_changed = co_await std::move(reload);
    }
  }
  read_values(settings, change);
  {
    auto rules_dir = read_rules_dir(handle, settings);
    change.new_rules_dir = co_await std::move(rules_dir);
  }
  {
    std::unique_lock lock(state.settings_mutex);
    // The given options are merged onto the current ones, so the read and the write share one
    // exclusive lock. Formatting is not part of the relevance test: a change of formatting alone
    // is kept, although the function then ends at the debug line.
    state.settings.format = apply_formatting(settings, state.settings.format);
  }

  // Must come before store_settings, after which the comparisons would find no difference.
  const Snapshot snap = take_snapshot(state);
  const bool ignore_lists_changed =
      differs(change.file_patterns, snap.file_patterns) || differs(change.directories, snap.directories);
  const bool codes_changed = differs(change.error_codes, snap.error_codes);
  const bool languages_changed = !compare_languages(change.languages, snap.languages);
  const bool show_all_changed = differs(change.show_all_languages, snap.show_all_languages);
  const bool workspace_wide_changed = differs(change.workspace_wide, snap.workspace_wide);
  // The state keeps this setting as a bool, so the enum is turned into one before comparing.
  const bool scope_changed =
      change.scope_display && (*change.scope_display == HoverScopeDisplay::Resolved) != snap.scope_resolved;
  const bool relevant = change.baseline_changed || ignore_lists_changed || codes_changed ||
                        differs(change.interval_minutes, snap.interval_minutes) ||
                        differs(change.idle_seconds, snap.idle_seconds) || languages_changed ||
                        show_all_changed || differs(change.hover_debug, snap.hover_debug) || scope_changed ||
                        workspace_wide_changed || change.new_rules_dir.has_value();
  if (!relevant) {
    QELVOK_DEBUG(kConfigTarget, "didChangeConfiguration: no relevant change; skipping revalidate");
    co_return;
  }
  // What the workspace's findings need: a change of what is indexed or how localisation is
  // loaded (the language filter keeps every language while hovers show them all) scans the
  // workspace again; a change of only how the findings are filtered or whether closed files'
  // lists are published filters the kept lists again.
  const bool rescan =
      ignore_lists_changed || show_all_changed || languages_changed || change.new_rules_dir.has_value();
  // The reindex times, hoverDebug and the scope display belong to neither group. Raising the
  // interval from 30 to 60 minutes, for example, is relevant, so it is stored and logged, but it
  // starts no scan.
  const bool refilter = codes_changed || change.baseline_changed || workspace_wide_changed;
  const bool revalidate = rescan || refilter;
  const bool was_workspace_wide = snap.workspace_wide;

  // Stored before the rules reload and any scan, so that both run with the new values in place.
  store_settings(state, change);

  if (change.new_rules_dir) {
    auto reload = reload_rules(handle, *change.new_rules_dir, rules::kRulesScanBudget);
    co_await std::move(reload);
  }

  // Stored before the counter is raised below, so that a pass which reads the raised counter also
  // finds the new flags.
  if (change.show_all_languages) state.hover_show_all_languages.store(*change.show_all_languages);
  if (change.hover_debug) state.hover_debug.store(*change.hover_debug);
  if (change.scope_display)
    state.hover_scope_resolved.store(*change.scope_display == HoverScopeDisplay::Resolved);

  if (ignore_lists_changed) {
    std::lock_guard lock(state.watched_change_record_mutex);
    state.watched_change_record.reset();
  }
  // When both kinds of change come together only the first branch runs, just as refilter_only
  // below gives way to a scan.
  if (rescan) {
    // Raised under the lock the file-indexing pass commits under, so that no pass can check the
    // revision and commit around the change.
    std::lock_guard lock(state.indexing_inputs_mutex);
    state.configuration_change_counter.fetch_add(1, std::memory_order_acq_rel);
  } else if (refilter) {
    // What is published changes under a running capture; the index does not.
    std::lock_guard lock(state.publication_mutex);
    if (state.publication.capture) state.publication.capture->capture_stale = true;
  }

  QELVOK_INFO(kConfigTarget, "config updated via didChangeConfiguration",
              {"file_globs", some_or_none(count_of(change.file_patterns))},
              {"dir_globs", some_or_none(count_of(change.directories))},
              {"ignored_codes", some_or_none(count_of(change.error_codes))},
              {"reindex_minutes", some_or_none(change.interval_minutes)},
              {"reindex_idle_secs", some_or_none(change.idle_seconds)});

  // Settings that do not touch the findings end here, already stored and logged.
  if (!revalidate) co_return;
  bool root_uri_absent = false;
  {
    std::shared_lock lock(state.settings_mutex);
    root_uri_absent = state.settings.roots.root_uri == nullptr;
  }
  // Filtering again needs the kept lists of a finished scan, none of them left out of date since,
  // and no scan under way (a running one publishes with the settings it started with; it is
  // followed by another). A scan that starts later publishes with the settings stored above, and
  // a kept list it (or a watched batch) publishes meanwhile is not followed by the older copy.
  const bool refilter_only = !rescan && !root_uri_absent && state.workspace_index_ready.load() &&
                             !state.scan_running.load() && validate::closed_lists_cover_settings(state);
  if (refilter_only) {
    QELVOK_INFO(kConfigTarget, "didChangeConfiguration: filtering the kept findings again; no scan");
    if (codes_changed) scan::workspace::recount_last_scan_summary(state);
    // True only when the setting went from on to off: the lists published for closed files are
    // withdrawn before the kept ones are handled again.
    if (workspace_wide_changed && was_workspace_wide) {
      auto withdraw = validate::withdraw_closed_lists(handle->client, handle->state);
      co_await std::move(withdraw);
    }
    {
      auto republish = validate::republish_closed_lists(handle->client, handle->state);
      co_await std::move(republish);
    }
    auto publish = scan::workspace::validate_and_publish_workspace(handle, ValidationReason::Reindex);
    // Asked a second time because other work can run during the awaits above, so the answer given
    // before them may no longer hold.
    co_await std::move(publish);
    // A change that left a kept list out of date while they were published again (a watched batch
    // while workspace-wide diagnostics were still off) is covered by a scan.
    if (validate::closed_lists_cover_settings(state)) co_return;
    QELVOK_INFO(kConfigTarget, "didChangeConfiguration: kept findings went out of date meanwhile; scanning");
  }
  {
    auto run = scan::workspace::validate_entire_workspace_inner(handle, nullptr, false);
    const auto outcome = co_await std::move(run);
    // The scan under way may have started with the old settings, so a later revalidation is
    // spawned for the new ones instead of being awaited here.
    if (outcome == scan::ScanOutcome::AlreadyRunning) {
      scan::workspace::spawn_deferred_revalidation(handle, "didChangeConfiguration");
    }
  }
  // Without a root URI the refilter path above is closed, so a changed code list is published from
  // the ready index here. After a refilter that fell through to the scan this is skipped, because
  // that path requires a root URI.
  if (codes_changed && root_uri_absent && state.workspace_index_ready.load()) {
    auto publish = scan::workspace::validate_and_publish_workspace(handle, ValidationReason::Reindex);
    co_await std::move(publish);
  }
}

}  // namespace qelvok::lsp::config
