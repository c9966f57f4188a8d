#pragma once
// The editor's settings as the server keeps them, and the readers that turn the editor's JSON
// settings object into typed values. The same flat object arrives as the initialisation options
// and with every configuration change.
//
// Readers never fail: a key is found only at the top level of a JSON object (exact,
// case-sensitive); a value of the wrong shape is logged as a warning (target
// "qelvok_lsp::config") and treated as absent; list settings are capped.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/json/value.hpp>

#include "localization/language.hpp"
#include "parser/format_options.hpp"

namespace qelvok::lsp {

using localization::Language;
using parser::FormatOptions;

using PathList = std::vector<std::filesystem::path>;
// An immutable list shared by reference count; replaced whole, never changed in place.
using SharedPathList = std::shared_ptr<const PathList>;
using SharedText = std::shared_ptr<const std::string>;

// The root fields of the settings taken together. `read_roots` and `edit_roots` are derived
// from the four source fields by `config::refresh_authorized_roots`, under the same write lock.
struct WorkspaceRoots {
  PathList workspace_folders;                    // the workspace folders, in the editor's order
  PathList parent_mods;                          // resolved parent-mod directories, load order
  std::optional<std::filesystem::path> base_game_dir;
  std::optional<std::filesystem::path> rules_dir;
  SharedPathList read_roots = std::make_shared<const PathList>();  // canonical, never null
  SharedPathList edit_roots = std::make_shared<const PathList>();  // canonical, never null
  SharedText root_uri;  // URI text of the first workspace folder; null when there is none
  SharedText root_key;  // its path text with '/' separators and no trailing '/'; null likewise
};

// The editor's options with their defaults. Lives in the server state behind the settings
// reader/writer lock.
struct Settings {
  std::string language = "paradox";  // the game key
  WorkspaceRoots roots;
  std::vector<std::string> ignore_file_patterns;
  std::vector<std::string> ignore_directories;
  std::vector<std::string> ignored_error_codes;  // ASCII lower-cased
  std::optional<std::filesystem::path> cache_dir;
  // Absent: every language.
  std::optional<std::vector<Language>> localisation_languages;
  std::string position_encoding = "utf-16";  // "utf-16" or "utf-32"
  FormatOptions format;
  std::uint64_t reindex_interval_minutes = 0;
  std::uint64_t reindex_idle_seconds = 15;
  // The check switches are read from the environment when the server state is built.
  bool scope_checks = true;
  bool variable_checks = true;
  bool workspace_wide_diagnostics = true;
};

enum class HoverScopeDisplay : std::uint8_t { Context = 0, Resolved = 1 };

// The "localisationLanguages" setting as read: leave it, remove the restriction, or restrict.
struct LanguagesUnchanged {
  bool operator==(const LanguagesUnchanged&) const = default;
};
struct LanguagesNoRestriction {
  bool operator==(const LanguagesNoRestriction&) const = default;
};
using LanguagesSetting = std::variant<LanguagesUnchanged, LanguagesNoRestriction, std::vector<Language>>;

}  // namespace qelvok::lsp

namespace qelvok::lsp::config {

// Limits of the list settings.
inline constexpr std::size_t kMaxListEntryChars = 1024;
inline constexpr std::size_t kMaxParentMods = 16;
inline constexpr std::size_t kMaxIgnoreEntries = 200;

// A non-negative integer that fits in 64 bits; a fraction, an exponent, a negative number or a
// larger one warns "ignoring setting: expected a non-negative integer".
std::optional<std::uint64_t> read_u64(const boost::json::value& settings, std::string_view key);

// A JSON boolean; anything else present warns "ignoring setting: expected a boolean".
std::optional<bool> read_bool(const boost::json::value& settings, std::string_view key);

// The non-empty strings among the first `max_entries` elements of an array, in order; empty
// when the key is absent or not an array. A longer array warns once; an entry of more than
// `max_chars` characters (Unicode scalar values) is dropped with a warning.
std::vector<std::string> read_string_list(const boost::json::value& settings, std::string_view key,
                                          std::size_t max_entries, std::size_t max_chars);

// "hoverScopeDisplay": exactly "context" or "resolved"; anything else present warns.
std::optional<HoverScopeDisplay> read_hover_scope_display(const boost::json::value& settings);

// `current` with every present and valid formatting key applied: "formattingIndentStyle"
// ("space" or "tab"; another string warns, another kind is ignored), "formattingIndentSize"
// (low 32 bits, clamped to 1..16), "formattingMaxLineWidth",
// "formattingTrimTrailingWhitespace", "formattingInsertFinalNewline".
FormatOptions apply_formatting(const boost::json::value& settings, FormatOptions current);

// Which keys a settings object is read for: every key at initialisation, only those a
// configuration change takes afterwards.
enum class SettingsRead : std::uint8_t { Initialize, Change };

// One line for the editor's log per key of `settings` (a JSON object; anything else gives none)
// whose value is not of the kind the setting takes, naming the key, the kind expected and what
// came: "Ignoring setting `formattingIndentSize`: expected a non-negative integer, got a string."
// A string setting that takes one of a few words names them; a list whose entries are not all
// strings is told about its entries (the strings among them are still read). A null value is an
// unset setting and gives no line. Keys in table order.
std::vector<std::string> wrong_kind_warnings(const boost::json::value& settings, SettingsRead read);

// "ignoredErrorCodes" (200 entries of at most 1024 characters), ASCII lower-cased.
std::vector<std::string> read_ignored_error_codes(const boost::json::value& settings);

// "localisationLanguages": unchanged when absent (or, with a warning, not an array); no
// restriction when no element names a language; else the named languages in order, repeats
// kept.
LanguagesSetting read_localisation_languages(const boost::json::value& settings);

// The root URI after a workspace-folder change: the current one unless it was removed (exact
// text comparison), else the first added URI text, else the file URI of the first folder path,
// else none.
std::optional<std::string> select_root_uri(std::optional<std::string_view> current,
                                           std::span<const std::string> removed,
                                           std::span<const std::string> added,
                                           std::span<const std::filesystem::path> folder_paths);

}  // namespace qelvok::lsp::config

namespace qelvok::lsp::paths {

// The local paths of the file URIs among `uris`, in order; other texts are skipped silently.
std::vector<std::filesystem::path> folder_uris_to_paths(std::span<const std::string> uris);

}  // namespace qelvok::lsp::paths
