/*
 * Handles the initialize request: reads the editor's parameters and options into the shared
 * ServerState and answers with the server's capabilities. Each helper takes one group of options,
 * and their order matters, because read_parent_mods uses the language, the base-game directory and
 * the workspace folders stored by the steps before it. Settings are written under settings_mutex,
 * simple flags through atomics, and locks are released before an await. Unusable options are
 * reported to the editor as log messages while the remaining steps go on.
 */
#include "lsp/config/initialize.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_from.hpp>
#include <charconv>
#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "file_manager/parent_mods.hpp"
#include "index/vanilla_cache.hpp"
#include "lsp/access/authorised_roots.hpp"
#include "lsp/baseline/baseline_runtime.hpp"
#include "lsp/core/capabilities.hpp"
#include "lsp/config/locale.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/protocol/lifecycle.hpp"
#include "lsp/access/root_paths.hpp"
#include "lsp/config/rules_reload.hpp"
#include "lsp/vanilla/vanilla.hpp"
#include "lsp/vanilla/vanilla_state.hpp"
#include "lsp/config/settings.hpp"
#include "lsp/protocol/json_read.hpp"
#include "lsp/core/state.hpp"
#include "support/locale.hpp"

namespace qelvok::lsp::config {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using HandlePtr = std::shared_ptr<ServerHandle>;

// These are the message type numbers of window/logMessage in the protocol.
constexpr int kInitializeWarning = 2;
constexpr int kInitializeInfo = 3;

// Sends one line to the editor's log and waits for the send. The text is taken by value and moved
// into the message, but the handle is a reference, so the caller must keep it alive until the
// await is over.
rt::Task<void> log_line(const HandlePtr& handle, int type, std::string text) {
  auto send = handle->client.send_notification(
      "window/logMessage", json::value(json::object{{"type", type}, {"message", std::move(text)}}));
  co_await std::move(send);
}

// For the log only: names are joined with commas inside brackets, and an empty list gives "[]".
std::string language_list_text(const std::vector<Language>& languages) {
  std::string out = "[";
  for (std::size_t i = 0; i < languages.size(); ++i) {
    if (i != 0) out += ", ";
    out += localization::language_name(languages[i]);
  }
  out += "]";
  return out;
}

// Each path is written as a JSON string, so commas, quotes and backslashes inside it stay
// unambiguous: C:\mods shows as "C:\\mods".
std::string path_list_text(const PathList& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i != 0) out += ", ";
    out += json::serialize(json::value(list[i].string()));
  }
  out += "]";
  return out;
}

// The workspace root URIs: every folder of `workspaceFolders` when it lists any, else `rootUri`.
std::vector<std::string> workspace_root_uris(const json::value& params) {
  // The editor's order is kept, since install_workspace_roots takes the first entry as the main
  // root.
  std::vector<std::string> uris;
  if (const auto* folders = protocol::member(params, "workspaceFolders"); folders != nullptr && folders->is_array()) {
    for (const auto& folder : folders->get_array()) {
      // A folder without a usable "uri" is skipped. If that leaves none, rootUri is used just as
      // for an empty list.
      if (auto uri = protocol::string_member(folder, "uri")) uris.push_back(paths::normalize_uri_string(*uri));
    }
  }
  if (uris.empty()) {
    if (auto uri = protocol::string_member(params, "rootUri")) uris.push_back(paths::normalize_uri_string(*uri));
  }
  return uris;
}

// A check that fails counts as "no", because the overload with ec does not throw.
bool is_existing_directory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The options steps 3 to 9: settings and flags that need no await besides their log lines.
rt::Task<void> read_plain_options(HandlePtr handle, const json::value& options) {
  auto& state = *handle->state;
  if (auto language = protocol::string_member(options, "language")) {
    {
      std::unique_lock lock(state.settings_mutex);
      // The lock ends before the log line is awaited. Held across the suspension, it would keep
      // others from the settings for as long as the send takes.
      state.settings.language = *language;
    }
    {
      auto step = log_line(handle, kInitializeInfo, "language: " + *language);
      co_await std::move(step);
    }
  }

  if (const auto* list = protocol::member(options, "localisationLanguages"); list != nullptr && list->is_array()) {
    std::vector<Language> languages;
    for (const auto& entry : list->get_array()) {
      // Entries that are not text, or not a known language, are dropped one by one, so a bad entry
      // does not cost the others.
      if (!entry.is_string()) continue;
      const auto language = localization::service::parse_language_setting(entry.get_string());
      if (language != Language::Unknown) languages.push_back(language);
    }
    // A list in which nothing was recognised leaves the setting untouched instead of storing an
    // empty list.
    if (!languages.empty()) {
      {
        auto step =
            log_line(handle, kInitializeInfo, "localisation languages scoped to: " + language_list_text(languages));
        co_await std::move(step);
      }
      // Comes after the log line, which still reads the list that is moved away here.
      std::unique_lock lock(state.settings_mutex);
      state.settings.localisation_languages = std::move(languages);
    }
  }

  // For these flags, an option the reader finds no value for leaves the flag as it was.
  if (auto v = protocol::bool_member(options, "hoverShowAllLanguages")) state.hover_show_all_languages.store(*v);
  if (auto v = protocol::bool_member(options, "hoverDebug")) state.hover_debug.store(*v);
  // Only the exact text "resolved" turns this on; any other text turns it off.
  if (auto v = protocol::string_member(options, "hoverScopeDisplay"))
    state.hover_scope_resolved.store(*v == "resolved");
  if (auto v = protocol::bool_member(options, "inlayHintsLocTitles")) state.inlay_hints_loc_titles.store(*v);
  if (auto v = protocol::bool_member(options, "inlayHintsScopes")) state.inlay_hints_scopes.store(*v);

  {
    std::unique_lock lock(state.settings_mutex);
    // The given options are merged onto the current ones, so the lock has to cover both the read
    // and the write.
    state.settings.format = apply_formatting(options, state.settings.format);
  }
  if (auto dir = protocol::string_member(options, "cacheDir")) {
    std::unique_lock lock(state.settings_mutex);
    state.settings.cache_dir = fs::path(*dir);
  }
  // A configuration change reads this key again with the same reader, so the value stored here can
  // be replaced while the server runs.
  if (auto minutes = read_u64(options, "backgroundReindexIntervalMinutes")) {
    std::unique_lock lock(state.settings_mutex);
    state.settings.reindex_interval_minutes = *minutes;
  }
  if (auto seconds = read_u64(options, "backgroundReindexIdleSeconds")) {
    std::unique_lock lock(state.settings_mutex);
    state.settings.reindex_idle_seconds = *seconds;
  }
  if (auto wide = read_bool(options, "workspaceWideDiagnostics")) {
    std::unique_lock lock(state.settings_mutex);
    state.settings.workspace_wide_diagnostics = *wide;
  }
  {
    // Logged once the options above have been applied, in the notation of json_debug_text.
    auto step = log_line(handle, kInitializeInfo, "init options: " + json_debug_text(options));
    co_await std::move(step);
  }
}

// Steps 10 to 12: the base-game index cache, the base-game directory and the rules directory.
// The cache's instances are placed in the files of the base-game folder (their names are those
// files' paths): a cache loaded without that folder would merge nothing, so it is installed only
// once the folder is set, and otherwise left unused with a warning that says so.
rt::Task<void> read_directories(HandlePtr handle, const json::value& options) {
  auto& state = *handle->state;
  const auto cache = protocol::string_member(options, "vanillaCache");
  // Holds the loaded cache until it is known whether a base-game folder is set.
  std::optional<index::vanilla_cache::BaseGamePayload> payload;
  if (cache) {
    auto loaded = index::vanilla_cache::load(fs::path(*cache));
    // The load gives either the payload or an IoError. On an error payload stays empty, the
    // warning is sent, and the other directories are still read.
    if (auto* ok = std::get_if<index::vanilla_cache::BaseGamePayload>(&loaded)) {
      payload = std::move(*ok);
    } else {
      {
        auto step = log_line(handle, kInitializeWarning,
                             "Could not load vanilla cache " + *cache + ": " +
                                 std::get<support::IoError>(loaded).message);
        co_await std::move(step);
      }
    }
  }

  if (auto dir = protocol::string_member(options, "vanilla")) {
    // A path that is not a directory is only reported and base_game_dir keeps its value, so a
    // cache loaded above goes unused if no folder was set before.
    if (is_existing_directory(*dir)) {
      {
        std::unique_lock lock(state.settings_mutex);
        state.settings.roots.base_game_dir = fs::path(*dir);
        // Refreshed under the same lock as the write, so that no reader sees the new folder with
        // roots from before it.
        refresh_authorized_roots(state.settings);
      }
      {
        auto step = log_line(handle, kInitializeInfo, "Base-game dir set: " + *dir);
        co_await std::move(step);
      }
    } else {
      {
        auto step = log_line(handle, kInitializeWarning, "`vanilla` dir does not exist: " + *dir);
        co_await std::move(step);
      }
    }
  }

  if (payload) {
    bool folder = false;
    {
      std::shared_lock lock(state.settings_mutex);
      // Asks the stored setting, not the option, because the folder in force is what counts.
      folder = state.settings.roots.base_game_dir.has_value();
    }
    if (folder) {
      // Copied first: the payload is moved into the install on the next line, and the log text
      // still needs the name.
      const std::string game = payload->game;
      const auto count = scan::vanilla::install_base_game_index(state, std::move(*payload), std::nullopt);
      auto step = log_line(handle, kInitializeInfo,
                           "Loaded " + std::to_string(count) + " base-game instances from vanilla cache " + *cache +
                               " (game " + game + ")");
      co_await std::move(step);
    } else {
      {
        std::lock_guard lock(state.indexing_inputs_mutex);
        // Written under indexing_inputs_mutex, the same lock under which a configuration change
        // raises its counter.
        state.base_game->cache_unused = true;
      }
      auto step = log_line(handle, kInitializeWarning,
                           "Vanilla cache " + *cache +
                               " not used: its base-game instances need the base-game folder (set `vanilla`)");
      co_await std::move(step);
    }
  }

  if (auto dir = protocol::string_member(options, "rulesCache")) {
    {
      // The directory is stored and the lock released before the reload is awaited.
      std::unique_lock lock(state.settings_mutex);
      state.settings.roots.rules_dir = fs::path(*dir);
      refresh_authorized_roots(state.settings);
    }
    auto reload = reload_rules(handle, fs::path(*dir), rules::kRulesScanBudget);
    co_await std::move(reload);
  }
}

// The first URI becomes the main root with its key, while the whole list goes into
// workspace_folders. The writes share one lock, so the key, the URI and the folders match for a
// reader holding settings_mutex.
void install_workspace_roots(ServerState& state, const std::vector<std::string>& uris) {
  // With no URI the roots are left alone. A null root_uri is what apply_configuration_change later
  // tests for.
  if (uris.empty()) return;
  std::unique_lock lock(state.settings_mutex);
  auto& roots = state.settings.roots;
  roots.root_key = paths::root_key(uris.front());
  roots.root_uri = std::make_shared<const std::string>(uris.front());
  roots.workspace_folders = paths::folder_uris_to_paths(uris);
  refresh_authorized_roots(state.settings);
}

// Steps 16 and 17: the parent mods, listed or derived from the workspace mod's descriptor.
rt::Task<void> read_parent_mods(HandlePtr handle, const json::value& options) {
  auto& state = *handle->state;
  const auto entries = read_string_list(options, "parentMods", kMaxParentMods, kMaxListEntryChars);
  file_manager::parent_mods::ParentModResolution found;
  {
    // Held for the whole search, since roots is a reference into the settings. No await may be
    // added inside this block.
    std::shared_lock lock(state.settings_mutex);
    const auto& roots = state.settings.roots;
    std::optional<fs::path> first_folder;
    if (!roots.workspace_folders.empty()) first_folder = roots.workspace_folders.front();
    // An explicit list wins over the workspace mod's descriptor. With neither a list nor a folder,
    // found stays empty and nothing is stored.
    if (!entries.empty()) {
      found = file_manager::parent_mods::validate_parent_roots(
          first_folder, roots.base_game_dir, std::vector<fs::path>(entries.begin(), entries.end()));
    } else if (first_folder) {
      found = file_manager::parent_mods::resolve_parent_mods(*first_folder, state.settings.language,
                                                             roots.base_game_dir);
    }
  }
  // The warnings go out before the early return below, so the user hears of them even when no
  // parent mod was accepted.
  for (auto& warning : found.warnings) {
    auto step = log_line(handle, kInitializeWarning, std::move(warning));
    co_await std::move(step);
  }
  if (found.roots.empty()) co_return;
  {
    auto step = log_line(handle, kInitializeInfo, "Parent mods (load order): " + path_list_text(found.roots));
    co_await std::move(step);
  }
  // A shared_lock cannot be upgraded, and the awaits lie in between, so the write takes a lock of
  // its own. The roots are moved only now because the log line above still needed them.
  std::unique_lock lock(state.settings_mutex);
  state.settings.roots.parent_mods = std::move(found.roots);
  refresh_authorized_roots(state.settings);
}

// Step 18: the ignore lists, stored together when any of them is given.
rt::Task<void> read_ignore_lists(HandlePtr handle, const json::value& options) {
  auto& state = *handle->state;
  auto files = read_string_list(options, "ignoreFilePatterns", kMaxIgnoreEntries, kMaxListEntryChars);
  auto dirs = read_string_list(options, "ignoreDirectories", kMaxIgnoreEntries, kMaxListEntryChars);
  auto codes = read_ignored_error_codes(options);
  // Past this point all three lists are written, so giving only ignoreDirectories also stores the
  // other two as empty.
  if (files.empty() && dirs.empty() && codes.empty()) co_return;
  // Built before the lists are moved away, as it needs their sizes. Two patterns and one directory
  // give "ignore patterns: 2 files, 1 dirs, 0 suppressed codes", followed by the remark in
  // brackets.
  const std::string line = "ignore patterns: " + std::to_string(files.size()) + " files, " +
                           std::to_string(dirs.size()) + " dirs, " + std::to_string(codes.size()) +
                           " suppressed codes (engine defaults still apply)";
  {
    std::unique_lock lock(state.settings_mutex);
    state.settings.ignore_file_patterns = std::move(files);
    state.settings.ignore_directories = std::move(dirs);
    state.settings.ignored_error_codes = std::move(codes);
  }
  {
    auto step = log_line(handle, kInitializeInfo, line);
    co_await std::move(step);
  }
}

// The answer: the position encoding and the editor's capabilities recorded, then the server's
// capabilities and identity.
json::value answer(ServerState& state, const json::value& params) {
  // An editor that sends no capabilities is treated as one that announces none. The object is
  // static, so caps can refer to it without a new one being built on each call.
  static const json::value no_capabilities = json::object{};
  const auto* client = protocol::member(params, "capabilities");
  const json::value& caps = client != nullptr ? *client : no_capabilities;

  std::string encoding = negotiate_position_encoding(caps);
  {
    std::unique_lock lock(state.settings_mutex);
    // Copied, not moved, because the same encoding is announced in the answer below. The two must
    // agree, or the editor and the server would count positions differently.
    state.settings.position_encoding = encoding;
  }
  // The flags are stored one by one outside settings_mutex, so reading them later does not need
  // that lock.
  const auto flags = read_client_capabilities(caps);
  state.hierarchical_document_symbol_support.store(flags.hierarchical_document_symbols);
  state.completion_label_details_support.store(flags.completion_label_details);
  state.completion_snippet_support.store(flags.completion_snippets);
  state.workspace_edit_document_changes.store(flags.workspace_edit_document_changes);
  state.work_done_progress_supported.store(flags.work_done_progress);
  state.semantic_tokens_refresh_support.store(flags.semantic_tokens_refresh);
  state.code_lens_refresh_support.store(flags.code_lens_refresh);
  state.watched_files_dynamic_registration.store(flags.watched_files_dynamic_registration);

  return json::object{
      {"capabilities", server_capabilities(encoding)},
      {"serverInfo",
       json::value_from(protocol::ServerInfo{std::string(kServerName), std::string(kServerVersion)})},
  };
}

// Writes a value with its kind spelled out and calls itself for array items and object members, so
// the recursion is as deep as the value is nested. For example, {"a":[true,null]} becomes Object
// {"a": Array [Bool(true), Null]}.
void append_debug(std::string& out, const json::value& value) {
  switch (value.kind()) {
    case json::kind::null:
      out += "Null";
      return;
    case json::kind::bool_:
      out += value.get_bool() ? "Bool(true)" : "Bool(false)";
      return;
    case json::kind::int64:
      out += "Number(" + std::to_string(value.get_int64()) + ")";
      return;
    case json::kind::uint64:
      out += "Number(" + std::to_string(value.get_uint64()) + ")";
      return;
    case json::kind::double_: {
      char buffer[64];
      // Without a format argument to_chars writes the shortest text that reads back as the same
      // double, which fits well within 64 characters. A whole number shows no decimal point: 2.0
      // gives "Number(2)", the same as the integer 2.
      const auto end = std::to_chars(buffer, buffer + sizeof buffer, value.get_double()).ptr;
      out += "Number(";
      out.append(buffer, end);
      out += ")";
      return;
    }
    case json::kind::string:
      // Serialising adds the quotes and escapes control characters, so a text with a line break
      // still stays on one line.
      out += "String(" + json::serialize(value) + ")";
      return;
    case json::kind::array: {
      out += "Array [";
      bool first = true;
      for (const auto& item : value.get_array()) {
        if (!first) out += ", ";
        first = false;
        append_debug(out, item);
      }
      out += "]";
      return;
    }
    case json::kind::object: {
      out += "Object {";
      bool first = true;
      for (const auto& [key, item] : value.get_object()) {
        if (!first) out += ", ";
        first = false;
        out += json::serialize(json::value(key));
        out += ": ";
        append_debug(out, item);
      }
      out += "}";
      return;
    }
  }
}

}  // namespace

std::string json_debug_text(const json::value& value) {
  std::string out;
  append_debug(out, value);
  return out;
}

// Returns a copy made under the read lock, so the caller needs no lock to use it. The negotiated
// value is there only once answer has stored it, at the end of initialize.
std::string negotiated_position_encoding(ServerState& state) {
  std::shared_lock lock(state.settings_mutex);
  return state.settings.position_encoding;
}

// Both arguments are taken by value, so the coroutine's frame owns them. That matters because
// options points into params and is used after many awaits.
rt::Task<jsonrpc::RequestResult> initialize(HandlePtr handle, json::value params) {
  auto& state = *handle->state;
  const json::value* options = protocol::member(params, "initializationOptions");
  // An explicit null counts as no options at all. The two option blocks are then skipped, while
  // the locale, the workspace roots and the answer still come from params.
  if (options != nullptr && options->is_null()) options = nullptr;

  {
    auto step = log_line(handle, kInitializeInfo, "\u2605 Qelvok Community LSP server v" + std::string(kServerVersion));
    co_await std::move(step);
  }

  std::optional<std::string> locale_source = protocol::string_member(params, "locale");
  // The protocol's own "locale" parameter goes first; the option of the same name is read only
  // when that gives nothing.
  if (!locale_source && options != nullptr) locale_source = protocol::string_member(*options, "locale");
  if (locale_source) {
    const auto locale = i18n::parse_locale(*locale_source);
    // Set ahead of the remaining steps, so that a text they take in the current locale already
    // uses it.
    support::set_current_locale(locale);
    {
      auto step =
          log_line(handle, kInitializeInfo,
                   "locale: " + std::string(support::locale_code(locale)) + " (from " + *locale_source + ")");
      co_await std::move(step);
    }
  }

  if (options != nullptr) {
    // A wrong kind only causes a warning here; the readers called afterwards still go through the
    // same options.
    for (auto& warning : wrong_kind_warnings(*options, SettingsRead::Initialize)) {
      auto step = log_line(handle, kInitializeWarning, std::move(warning));
      co_await std::move(step);
    }
    {
      auto step = read_plain_options(handle, *options);
      co_await std::move(step);
    }
    {
      auto step = read_directories(handle, *options);
      co_await std::move(step);
    }
  }
  // Has to stand between the two option blocks: read_parent_mods below starts from the first
  // workspace folder, which must be stored by then. It runs without options too, as the roots come
  // from params.
  install_workspace_roots(state, workspace_root_uris(params));
  if (options != nullptr) {
    if (auto baseline = protocol::string_member(*options, "diagnosticsBaseline")) {
      auto reload = baseline_runtime::reload(handle, *baseline);
      co_await std::move(reload);
    }
    {
      auto step = read_parent_mods(handle, *options);
      co_await std::move(step);
    }
    {
      auto step = read_ignore_lists(handle, *options);
      co_await std::move(step);
    }
  }
  co_return answer(state, params);
}

}  // namespace qelvok::lsp::config
