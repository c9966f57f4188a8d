/*
 * Gathers the server's present configuration into one JSON value and gives the version text.
 * build() takes the shared state block by block, holding one mutex at a time and only while it
 * copies or counts, and runs its directory and cache checks afterwards on the copies. The parts
 * can therefore stem from slightly different moments when a scan or a settings change runs
 * meanwhile. The cache section depends on the earlier parts: it needs both a base-game directory
 * and a loaded rule set before a fingerprint can be formed. The finished value passes through
 * sorted(), so the order of the assignments in build() does not show in the result.
 */
#include "lsp/config/setup_report.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <system_error>

#include <boost/json/array.hpp>

#include "game/game_id.hpp"
#include "index/vanilla_cache.hpp"
#include "localization/index.hpp"
#include "lsp/config/game_install.hpp"
#include "lsp/vanilla/vanilla.hpp"
#include "lsp/vanilla/vanilla_state.hpp"
#include "lsp/core/state.hpp"
#include "qelvok_source_commit.hpp"

namespace qelvok::lsp::setup_report {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

constexpr const char* kVersion = "3.4.0";

// Every object of the value with its members in ascending byte order of their keys.
json::value sorted(json::value value) {
  // Arrays keep the order of their elements; just the objects inside them are rearranged, so
  // [{"b":1,"a":2},3] becomes [{"a":2,"b":1},3].
  if (auto* array = value.if_array()) {
    for (auto& element : *array) element = sorted(std::move(element));
    return value;
  }
  auto* object = value.if_object();
  // Strings, numbers, booleans and null end the recursion here unchanged.
  if (object == nullptr) return value;
  std::vector<std::pair<std::string, json::value>> members;
  members.reserve(object->size());
  // The values are moved out, which is fine because the parameter is this call's own copy and is
  // not read again.
  for (auto& member : *object) members.emplace_back(std::string(member.key()), sorted(std::move(member.value())));
  // The comparison is by bytes, so capitals come before small letters and a prefix comes before
  // the longer key: "dir" precedes "dirExists". Keys are unique within an object, so an unstable
  // sort still has one possible result.
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  json::object out;
  out.reserve(members.size());
  // Boost.JSON objects keep insertion order while nothing is erased, so filling a new object in
  // sorted order is what fixes the order of the output.
  for (auto& [key, member] : members) out.emplace(key, std::move(member));
  return out;
}

json::array text_array(const std::vector<std::string>& texts) {
  json::array out;
  for (const auto& text : texts) out.emplace_back(text);
  return out;
}

// The error_code overload turns a failed lookup into false instead of an exception, which build()
// relies on.
bool directory_exists(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// An unset path becomes JSON null, so the member is still there for the reader of the report.
json::value optional_path(const std::optional<fs::path>& path) {
  if (!path) return nullptr;
  return json::value(path->string());
}

// The path and fingerprint are written for every kind; the extra members depend on the status, for
// example "reason" just for "unreadable".
json::object cache_object(const fs::path& path, const std::string& fingerprint,
                          const index::vanilla_cache::CacheFileStatus& status) {
  using Kind = index::vanilla_cache::CacheFileStatus::Kind;
  json::object cache;
  cache["path"] = path.string();
  cache["fingerprint"] = fingerprint;
  // There is no default branch: a Kind added without a case here would give an object with no
  // "status" member.
  switch (status.kind) {
    case Kind::Present:
      cache["status"] = "present";
      break;
    case Kind::Absent:
      cache["status"] = "absent";
      break;
    case Kind::Stale:
      cache["status"] = "stale";
      cache["otherCaches"] = status.other_caches;
      break;
    case Kind::VersionMismatch:
      cache["status"] = "versionMismatch";
      cache["expectedVersion"] = static_cast<std::uint64_t>(status.expected_version);
      cache["fileVersion"] = static_cast<std::uint64_t>(status.file_version);
      break;
    case Kind::Unreadable:
      cache["status"] = "unreadable";
      cache["reason"] = status.reason;
      break;
  }
  return cache;
}

}  // namespace

std::string version_line() {
  std::string line = "qelvok-server ";
  line += kVersion;
  line += " (source commit ";
  line += QELVOK_SOURCE_COMMIT;
  line += ")";
  return line;
}

json::object unavailable_cache(std::string_view reason) {
  json::object out;
  out["reason"] = reason;
  out["status"] = "unavailable";
  return out;
}

std::vector<std::string> path_texts(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& path : paths) out.push_back(path.string());
  return out;
}

json::value build(const ServerHandle& handle) {
  ServerState& state = *handle.state;

  // Declared outside the block so that the copies outlive the settings lock.
  std::string language;
  std::vector<std::string> roots;
  std::vector<std::string> parent_mods;
  std::vector<std::string> ignore_directories;
  std::vector<std::string> ignored_codes;
  std::vector<std::string> ignore_patterns;
  std::optional<fs::path> base_game_dir;
  std::optional<fs::path> rules_dir;
  std::optional<std::vector<std::string>> replace_paths;
  {
    std::shared_lock lock(state.settings_mutex);
    // This reference is valid only under the lock; whatever is needed later has to be copied
    // before the block ends.
    const Settings& settings = state.settings;
    language = settings.language;
    roots = path_texts(settings.roots.workspace_folders);
    parent_mods = path_texts(settings.roots.parent_mods);
    ignore_directories = settings.ignore_directories;
    ignored_codes = settings.ignored_error_codes;
    ignore_patterns = settings.ignore_file_patterns;
    base_game_dir = settings.roots.base_game_dir;
    rules_dir = settings.roots.rules_dir;
    replace_paths = scan::vanilla::replace_paths_of(settings);
  }
  // The language setting doubles as the game's id. Text that parses to no known game is still
  // reported as "language", with "known" false.
  const bool known_game = game::is_known(game::parse_game_id(language));

  std::shared_ptr<const rules::RuleSet> rule_set;
  {
    std::shared_lock lock(state.rules_mutex);
    // Copying the pointer keeps this rule set alive for the fingerprint below, even if the state
    // is given another one meanwhile.
    rule_set = state.rule_set;
  }
  json::object rules;
  rules["dir"] = optional_path(rules_dir);
  // The has_value() test must stay first, since it guards the dereference.
  rules["dirExists"] = rules_dir.has_value() && directory_exists(*rules_dir);
  rules["loaded"] = rule_set != nullptr;
  rules["types"] = static_cast<std::uint64_t>(rule_set ? rule_set->types.size() : 0);

  json::object vanilla;
  std::optional<fs::path> game_dir = base_game_dir;
  // Detection runs only when no directory is configured. A configured directory that does not
  // exist is reported as missing and not replaced by a detected one.
  if (!game_dir) game_dir = paths::detect_game_dir(language);
  vanilla["dir"] = optional_path(game_dir);
  if (!game_dir) {
    vanilla["dirExists"] = false;
    vanilla["cache"] = unavailable_cache("no base-game directory is set or found");
  } else if (!directory_exists(*game_dir)) {
    vanilla["dirExists"] = false;
    vanilla["cache"] = unavailable_cache("the base-game directory does not exist");
  } else {
    vanilla["dirExists"] = true;
    if (!rule_set) {
      vanilla["cache"] = unavailable_cache("no rules are loaded, so the cache fingerprint is unknown");
    } else {
      // The order matters here: the cache file's path is derived from the fingerprint, which in
      // turn takes the directory, the rules and the replace paths copied under the settings lock.
      const std::string fingerprint = scan::vanilla::identity_text(*game_dir, *rule_set, replace_paths);
      const auto path = scan::vanilla::cache_file_path(handle, language, fingerprint);
      if (!path) {
        vanilla["cache"] = unavailable_cache("no cache directory is available");
      } else {
        vanilla["cache"] = cache_object(*path, fingerprint, index::vanilla_cache::describe_cache_files(*path, language));
      }
    }
  }
  bool cache_unused = false;
  {
    std::lock_guard lock(state.indexing_inputs_mutex);
    cache_unused = state.base_game->cache_unused;
  }
  // A cache given and left unused merged nothing, whatever the pass says of a missing folder.
  vanilla["merged"] = state.base_game_merged.load(std::memory_order_acquire) && !cache_unused;

  json::object counts;
  {
    std::shared_lock lock(state.workspace_info_mutex);
    const auto& types = state.workspace_info.type_index.get();
    std::uint64_t instances = 0;
    std::uint64_t populated = 0;
    // One loop sums the list lengths, the next counts the lists that are not empty: lengths 3, 0
    // and 2 give 5 type instances and 2 types.
    for (const auto& [type, list] : types.instances) instances += list.size();
    for (const auto& [type, list] : types.instances) populated += list.empty() ? 0 : 1;
    counts["files"] = static_cast<std::uint64_t>(types.known_files.known_paths.size());
    counts["typeInstances"] = instances;
    counts["types"] = populated;
    counts["variables"] = static_cast<std::uint64_t>(index::type_index::variable_count(types.variables));
  }

  std::shared_ptr<const localization::LocalisationIndex> loc_index;
  {
    std::shared_lock lock(state.localisation_index_mutex);
    loc_index = state.localisation_index;
  }
  json::object localisation;
  // Without a localisation index both counts are 0 rather than absent.
  localisation["keys"] = static_cast<std::uint64_t>(loc_index ? loc_index->all_keys.size() : 0);
  localisation["languages"] = static_cast<std::uint64_t>(loc_index ? loc_index->languages.size() : 0);

  // Stays null while no scan summary is stored; the summary is turned into JSON under its lock
  // because it is read in place.
  json::value last_scan = nullptr;
  {
    std::lock_guard lock(state.last_scan_summary_mutex);
    if (state.last_scan_summary) last_scan = state.last_scan_summary->to_json();
  }

  json::object report;
  report["game"] = json::object{{"known", known_game}, {"language", language}};
  report["ignore"] = json::object{{"directories", text_array(ignore_directories)},
                                  {"errorCodes", text_array(ignored_codes)},
                                  {"filePatterns", text_array(ignore_patterns)}};
  report["index"] = std::move(counts);
  report["lastScan"] = std::move(last_scan);
  report["localisation"] = std::move(localisation);
  report["rules"] = std::move(rules);
  report["server"] = json::object{{"buildCommit", QELVOK_SOURCE_COMMIT}, {"version", kVersion}};
  report["status"] = json::object{{"indexReady", state.workspace_index_ready.load(std::memory_order_acquire)},
                                  {"scanInProgress", state.scan_running.load(std::memory_order_acquire)}};
  report["vanilla"] = std::move(vanilla);
  report["workspace"] = json::object{{"parentMods", text_array(parent_mods)}, {"roots", text_array(roots)}};
  return sorted(std::move(report));
}

}  // namespace qelvok::lsp::setup_report
