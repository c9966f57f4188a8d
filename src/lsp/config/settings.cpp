/*
 * Reads typed values out of the editor's JSON settings object and reports those of the wrong kind.
 * The typed readers share one key lookup and answer an unusable value with an empty result or the
 * value passed in, so a bad setting never stops the others from being read. A separate pass walks
 * a table of known keys and builds one message per mismatch. It changes no settings and calls none
 * of the readers, so the kinds in the table and the readers' own tests have to agree. The last
 * functions choose a root URI and convert folder URIs to paths.
 */
#include "lsp/config/settings.hpp"

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <system_error>

#include <boost/json/serialize.hpp>

#include "lsp/core/log_targets.hpp"
#include "lsp/access/paths.hpp"
#include "profiling/log.hpp"
#include "support/text.hpp"

namespace qelvok::lsp::config {
namespace {


// The value of a top-level key of a JSON object; null for anything else.
const boost::json::value* find_key(const boost::json::value& settings, std::string_view key) {
  // The pointer leads into `settings` and is valid only as long as that value is. A key set to
  // JSON null yields a pointer to a null value, not a null pointer, so callers see it as present.
  const auto* object = settings.if_object();
  return object ? object->if_contains(key) : nullptr;
}

std::string json_text(const boost::json::value& value) { return boost::json::serialize(value); }

// Characters (Unicode scalar values) of a UTF-8 text: every byte that does not continue a
// sequence starts one.
std::size_t count_chars(std::string_view text) {
  // For example, "é" is the bytes C3 A9: C3 masked with C0 gives C0 and is counted, A9 gives 80
  // and is not, so the result is 1.
  std::size_t n = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}


}  // namespace

std::optional<std::uint64_t> read_u64(const boost::json::value& settings, std::string_view key) {
  const auto* value = find_key(settings, key);
  if (!value) return std::nullopt;
  if (value->is_uint64()) return value->get_uint64();
  // Boost.JSON parses an integer that fits as int64 and uses uint64 only above that range, so an
  // ordinary 4 arrives here. The sign test must come before the cast, which would turn -1 into a
  // huge number. 4.0 is a double and is refused.
  if (value->is_int64() && value->get_int64() >= 0) return static_cast<std::uint64_t>(value->get_int64());
  QELVOK_WARN(kConfigTarget, "ignoring setting: expected a non-negative integer", {"key", key},
              {"value", json_text(*value)});
  return std::nullopt;
}

std::optional<bool> read_bool(const boost::json::value& settings, std::string_view key) {
  const auto* value = find_key(settings, key);
  if (!value) return std::nullopt;
  if (value->is_bool()) return value->get_bool();
  QELVOK_WARN(kConfigTarget, "ignoring setting: expected a boolean", {"key", key}, {"value", json_text(*value)});
  return std::nullopt;
}

std::vector<std::string> read_string_list(const boost::json::value& settings, std::string_view key,
                                          std::size_t max_entries, std::size_t max_chars) {
  std::vector<std::string> out;
  const auto* value = find_key(settings, key);
  if (!value || !value->is_array()) return out;
  const auto& array = value->get_array();
  if (array.size() > max_entries) {
    // The level is tested first so that the message text is not built when nobody would log it.
    if (profiling::is_enabled(profiling::Level::Warn, kConfigTarget)) {
      const std::string message = "truncating list to the first " + std::to_string(max_entries) + " entries";
      profiling::event(profiling::Level::Warn, kConfigTarget, message,
                       {{"key", key}, {"count", array.size()}, {"max", max_entries}});
    }
  }
  // The limit counts elements looked at, not entries kept: with a limit of 200 and three empty
  // strings among the first 200, 197 remain even if the array is longer.
  const std::size_t examined = std::min(array.size(), max_entries);
  out.reserve(examined);
  for (std::size_t i = 0; i < examined; ++i) {
    const auto* text = array[i].if_string();
    // Elements that are not strings, and empty strings, are passed over without a warning.
    if (!text || text->empty()) continue;
    const std::string_view entry(text->data(), text->size());
    const std::size_t chars = count_chars(entry);
    // An entry of exactly `max_chars` characters is kept. A longer one is dropped whole, never
    // cut, and the loop goes on with the next.
    if (chars > max_chars) {
      QELVOK_WARN(kConfigTarget, "dropping entry over length limit", {"key", key}, {"len", chars}, {"max", max_chars});
      continue;
    }
    out.emplace_back(entry);
  }
  return out;
}

std::optional<HoverScopeDisplay> read_hover_scope_display(const boost::json::value& settings) {
  const auto* value = find_key(settings, "hoverScopeDisplay");
  if (!value) return std::nullopt;
  if (const auto* text = value->if_string()) {
    if (*text == "resolved") return HoverScopeDisplay::Resolved;
    if (*text == "context") return HoverScopeDisplay::Context;
  }
  // Reached by an unknown word and by a value that is no string at all, so both give the same
  // warning.
  QELVOK_WARN(kConfigTarget, "ignoring hoverScopeDisplay: expected context or resolved", {"value", json_text(*value)});
  return std::nullopt;
}

// Works on its own copy, and each key is applied by itself: an absent or invalid one leaves that
// field as it came in while the others still take effect.
FormatOptions apply_formatting(const boost::json::value& settings, FormatOptions current) {
  if (const auto* style = find_key(settings, "formattingIndentStyle")) {
    if (const auto* text = style->if_string()) {
      if (*text == "space") {
        current.indent_style = parser::IndentStyle::Spaces;
      } else if (*text == "tab") {
        current.indent_style = parser::IndentStyle::Tab;
      } else {
        QELVOK_WARN(kConfigTarget, "ignoring formattingIndentStyle: expected space or tab", {"value", json_text(*style)});
      }
    }
  }
  if (const auto size = read_u64(settings, "formattingIndentSize"))
    current.indent_size = parser::clamp_indent_size(static_cast<std::uint32_t>(*size));
  if (const auto width = read_u64(settings, "formattingMaxLineWidth")) current.max_line_width = *width;
  if (const auto trim = read_bool(settings, "formattingTrimTrailingWhitespace"))
    current.trim_trailing_whitespace = *trim;
  if (const auto final_newline = read_bool(settings, "formattingInsertFinalNewline"))
    current.insert_final_newline = *final_newline;
  return current;
}

namespace {

// Groups settings by the test a value must pass. `Words` is a string limited to two choices, and
// `Count` is a non-negative integer.
enum class Kind : std::uint8_t { Text, Words, TextList, Boolean, Count };

// One row of the table below. With `on_change` false, as for "language", the key is checked at
// initialisation only.
struct SettingKind {
  std::string_view key;
  Kind kind;
  bool on_change;  // taken by a configuration change
  // The two words a `Words` setting takes.
  std::string_view word = {};
  // Both words stay empty in rows of another kind, where nothing reads them.
  std::string_view other_word = {};
};

// Every setting the server reads, with the kind it takes.
constexpr SettingKind kSettingKinds[] = {
    {"rulesCache", Kind::Text, true},
    {"language", Kind::Text, false},
    {"vanilla", Kind::Text, false},
    {"vanillaCache", Kind::Text, false},
    {"cacheDir", Kind::Text, false},
    {"locale", Kind::Text, false},
    {"localisationLanguages", Kind::TextList, true},
    {"parentMods", Kind::TextList, false},
    {"ignoreFilePatterns", Kind::TextList, true},
    {"ignoreDirectories", Kind::TextList, true},
    {"ignoredErrorCodes", Kind::TextList, true},
    {"diagnosticsBaseline", Kind::Text, true},
    {"workspaceWideDiagnostics", Kind::Boolean, true},
    {"backgroundReindexIntervalMinutes", Kind::Count, true},
    {"backgroundReindexIdleSeconds", Kind::Count, true},
    {"hoverShowAllLanguages", Kind::Boolean, true},
    {"hoverDebug", Kind::Boolean, true},
    {"hoverScopeDisplay", Kind::Words, true, "context", "resolved"},
    {"inlayHintsLocTitles", Kind::Boolean, false},
    {"inlayHintsScopes", Kind::Boolean, false},
    {"formattingIndentStyle", Kind::Words, true, "space", "tab"},
    {"formattingIndentSize", Kind::Count, true},
    {"formattingMaxLineWidth", Kind::Count, true},
    {"formattingTrimTrailingWhitespace", Kind::Boolean, true},
    {"formattingInsertFinalNewline", Kind::Boolean, true},
};

// What a value is, as a warning names it.
std::string_view kind_name(const boost::json::value& value) {
  // Every JSON kind has a case, so the return after the switch only serves a value outside the
  // enumeration.
  switch (value.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return "a boolean";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: return "a number";
    case boost::json::kind::string: return "a string";
    case boost::json::kind::array: return "an array";
    case boost::json::kind::object: return "an object";
  }
  return "a value";
}

// A fraction or exponent number as an editor writes it: its shortest round-trip form, with ".0"
// after a whole number so that it reads as the fraction it was ("4.0", "2.5", "1e+21"); none for
// a number beyond the range of a double.
std::optional<std::string> fraction_text(double number) {
  if (!std::isfinite(number)) return std::nullopt;
  // The shortest form of a double takes at most 24 characters, so 32 are enough. `to_chars` writes
  // no terminating zero, so the text must be built up to `written.ptr`.
  char buffer[32];
  const auto written = std::to_chars(buffer, buffer + sizeof(buffer), number);
  if (written.ec != std::errc()) return std::nullopt;
  std::string text(buffer, written.ptr);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// The value's own text when it is a short string or a finite number, else what it is.
std::string shown(const boost::json::value& value) {
  constexpr std::size_t kShownChars = 40;
  if (value.is_string() || value.is_int64() || value.is_uint64()) {
    // The limit applies to the serialised text, quotes and escapes included: a plain string of 38
    // characters makes 40 and is shown, one of 39 is described as "a string". An integer has at
    // most 20 characters and always fits.
    auto text = json_text(value);
    if (count_chars(text) <= kShownChars) return text;
  }
  // Doubles avoid the JSON serialiser, which writes them in exponent form, so the user sees 4.0 as
  // typed.
  if (value.is_double()) {
    if (auto text = fraction_text(value.get_double())) return std::move(*text);
  }
  return std::string(kind_name(value));
}

std::string ignoring(std::string_view key, std::string_view expected, const std::string& got) {
  return "Ignoring setting `" + std::string(key) + "`: expected " + std::string(expected) + ", got " + got + ".";
}

// Returns nothing when the value fits and otherwise one finished line, so a setting is reported at
// most once. It only judges the value and changes nothing.
std::optional<std::string> check(const SettingKind& setting, const boost::json::value& value) {
  switch (setting.kind) {
    case Kind::Text:
      if (value.is_string()) return std::nullopt;
      return ignoring(setting.key, "a string", shown(value));
    case Kind::Words: {
      const auto* text = value.if_string();
      if (text != nullptr && (*text == setting.word || *text == setting.other_word)) return std::nullopt;
      const std::string expected =
          "\"" + std::string(setting.word) + "\" or \"" + std::string(setting.other_word) + "\"";
      return ignoring(setting.key, expected, shown(value));
    }
    case Kind::TextList: {
      const auto* array = value.if_array();
      if (array == nullptr) return ignoring(setting.key, "an array of strings", shown(value));
      // The first entry that is not a string ends the search: ["a", 5, true] reports 5 and never
      // mentions true. An empty array passes.
      for (const auto& entry : *array) {
        if (!entry.is_string()) {
          return "Setting `" + std::string(setting.key) + "`: ignoring its entries that are not strings (got " +
                 shown(entry) + ").";
        }
      }
      return std::nullopt;
    }
    case Kind::Boolean:
      if (value.is_bool()) return std::nullopt;
      return ignoring(setting.key, "a boolean (true or false)", shown(value));
    case Kind::Count:
      // The same test as in `read_u64`. If one changes the other must too, or a value would be
      // refused without a line here or reported although it was applied.
      if (value.is_uint64() || (value.is_int64() && value.get_int64() >= 0)) return std::nullopt;
      return ignoring(setting.key, "a non-negative integer", shown(value));
  }
  return std::nullopt;
}

}  // namespace

// The walk follows the table rather than the object, so keys that the table does not list give no
// line.
std::vector<std::string> wrong_kind_warnings(const boost::json::value& settings, SettingsRead read) {
  std::vector<std::string> out;
  const auto* object = settings.if_object();
  if (object == nullptr) return out;
  for (const auto& setting : kSettingKinds) {
    if (read == SettingsRead::Change && !setting.on_change) continue;
    const auto* value = object->if_contains(setting.key);
    // An explicit null is skipped here, whereas a reader such as `read_u64` finds the key and logs
    // a warning for it.
    if (value == nullptr || value->is_null()) continue;
    if (auto line = check(setting, *value)) out.push_back(std::move(*line));
  }
  return out;
}

std::vector<std::string> read_ignored_error_codes(const boost::json::value& settings) {
  auto codes = read_string_list(settings, "ignoredErrorCodes", kMaxIgnoreEntries, kMaxListEntryChars);
  // Lowering ASCII letters keeps the length, so the limits checked while reading still hold. Other
  // characters stay as they are.
  for (auto& code : codes) support::ascii_lower_in_place(code);
  return codes;
}

// The three outcomes differ on purpose: an absent key keeps the present restriction, while [] or a
// list of unknown names lifts it. The list is not capped.
LanguagesSetting read_localisation_languages(const boost::json::value& settings) {
  const auto* value = find_key(settings, "localisationLanguages");
  if (!value) return LanguagesUnchanged{};
  const auto* array = value->if_array();
  if (!array) {
    QELVOK_WARN(kConfigTarget, "ignoring localisationLanguages: expected an array", {"value", json_text(*value)});
    return LanguagesUnchanged{};
  }
  std::vector<Language> languages;
  for (const auto& element : *array) {
    const auto* text = element.if_string();
    // Skipped without a warning, like an unknown language name below.
    if (!text) continue;
    const Language language =
        localization::service::parse_language_setting(std::string_view(text->data(), text->size()));
    if (language != Language::Unknown) languages.push_back(language);
  }
  // An empty vector would otherwise be returned as a restriction that names no language.
  if (languages.empty()) return LanguagesNoRestriction{};
  return languages;
}

std::optional<std::string> select_root_uri(std::optional<std::string_view> current,
                                           std::span<const std::string> removed,
                                           std::span<const std::string> added,
                                           std::span<const std::filesystem::path> folder_paths) {
  if (current && std::find(removed.begin(), removed.end(), *current) == removed.end())
    return std::string(*current);
  if (!added.empty()) return added.front();
  // Only this fallback builds a URI from a path. The earlier choices return the given text
  // unchanged.
  if (!folder_paths.empty()) return paths::path_to_uri_string(folder_paths.front());
  return std::nullopt;
}

}  // namespace qelvok::lsp::config

namespace qelvok::lsp::paths {

// The result can be shorter than `uris`, so positions in the two lists need not match: of three
// URIs whose second has no local path, the third lands at index 1.
std::vector<std::filesystem::path> folder_uris_to_paths(std::span<const std::string> uris) {
  std::vector<std::filesystem::path> out;
  out.reserve(uris.size());
  for (const auto& uri : uris)
    if (auto path = file_uri_to_path(uri)) out.push_back(std::move(*path));
  return out;
}

}  // namespace qelvok::lsp::paths
