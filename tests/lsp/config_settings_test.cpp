// The settings readers: kinds, limits, warnings, and the root helpers of workspace-folder
// changes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <boost/json/parse.hpp>

#include "lsp/config/settings.hpp"
#include "profiling/profiling.hpp"

namespace qelvok::lsp {
namespace {

namespace json = boost::json;
using localization::Language;

// Captures the warnings of the readers: logging is installed once per process, writing into a
// temporary file; each capture reads what was written since the last one.
class Captured {
 public:
  // The function-local static is built on first use and shared by every test in the process, which
  // is what keeps the logging setup to a single call.
  static Captured& instance() {
    static Captured c;
    return c;
  }
  // Lines written since the previous call.
  std::string take() {
    // Buffered output is pushed out first, then the end position gives the size. With `offset_` at
    // 100 and the end at 160, the 60 new bytes are read from position 100; if nothing was added,
    // the result is empty.
    std::fflush(file_);
    std::fseek(file_, 0, SEEK_END);
    const long end = std::ftell(file_);
    std::string out;
    if (end > offset_) {
      out.resize(static_cast<std::size_t>(end - offset_));
      std::fseek(file_, offset_, SEEK_SET);
      const std::size_t got = std::fread(out.data(), 1, out.size(), file_);
      // A short read would otherwise leave zero bytes at the tail of the string.
      out.resize(got);
    }
    offset_ = end;
    return out;
  }

 private:
  // `tmpfile` opens a file for reading and writing that the system removes by itself. The logger
  // writes to this same handle, so reading and writing share one file position.
  Captured() : file_(std::tmpfile()) {
    profiling::init_logging_from("qelvok_lsp::config=debug", std::nullopt, file_);
  }
  std::FILE* file_;
  long offset_ = 0;
};

class ConfigSettingsReaders : public ::testing::Test {
 protected:
  // Throws away whatever earlier tests logged, so that a check for an empty log concerns the
  // current test alone.
  void SetUp() override { Captured::instance().take(); }
  // Reading consumes: a second call returns only newer lines. Tests that check several things
  // about the same output therefore store it in a local first.
  std::string logs() { return Captured::instance().take(); }
  static json::value parse(std::string_view text) { return json::parse(text); }
};

// Counts matches that don't overlap, since the search resumes behind each hit. The needle must not
// be empty, as the position would then never advance.
std::size_t count(const std::string& text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

TEST_F(ConfigSettingsReaders, U64AcceptsOnlyNonNegativeIntegers) {
  // The value of "b" is the largest unsigned 64-bit integer, 2^64 - 1, so the reader must not go
  // through a signed type or a double.
  const auto settings = parse(R"({"a": 0, "b": 18446744073709551615, "c": 42})");
  EXPECT_EQ(config::read_u64(settings, "a"), 0u);
  EXPECT_EQ(config::read_u64(settings, "b"), 18446744073709551615u);
  EXPECT_EQ(config::read_u64(settings, "c"), 42u);
  // An absent key is not a mistake and gives no warning; neither does "A", since keys are matched
  // by exact case.
  EXPECT_EQ(config::read_u64(settings, "missing"), std::nullopt);
  EXPECT_EQ(config::read_u64(settings, "A"), std::nullopt);
  EXPECT_EQ(logs(), "");

  // "3.0" and "1e2" are whole numbers by value, but the parser stores them as doubles, and so it
  // does with 18446744073709551616, one past the 64-bit range. A present null is a wrong kind here
  // too, unlike a missing key.
  for (const std::string_view bad : {"3.0", "-2", "\"4\"", "1e2", "18446744073709551616", "null", "[1]", "true"}) {
    const auto value = parse(std::string(R"({"k": )") + std::string(bad) + "}");
    EXPECT_EQ(config::read_u64(value, "k"), std::nullopt) << bad;
    const std::string lines = logs();
    EXPECT_EQ(count(lines, "ignoring setting: expected a non-negative integer"), 1u) << bad;
    EXPECT_NE(lines.find("key=k"), std::string::npos) << lines;
    EXPECT_NE(lines.find("WARN"), std::string::npos) << lines;
    EXPECT_NE(lines.find("qelvok_lsp::config"), std::string::npos) << lines;
  }
}

TEST_F(ConfigSettingsReaders, BoolAcceptsOnlyBooleans) {
  const auto settings = parse(R"({"t": true, "f": false, "n": 1, "s": "true"})");
  EXPECT_EQ(config::read_bool(settings, "t"), true);
  // Compared with `false` on purpose: a truth test on the optional would only tell whether a value
  // is present, not which one.
  EXPECT_EQ(config::read_bool(settings, "f"), false);
  EXPECT_EQ(logs(), "");
  // Neither the number 1 nor the text "true" is converted; each gives no value and its own
  // warning.
  EXPECT_EQ(config::read_bool(settings, "n"), std::nullopt);
  EXPECT_EQ(config::read_bool(settings, "s"), std::nullopt);
  EXPECT_EQ(count(logs(), "ignoring setting: expected a boolean"), 2u);
}

TEST_F(ConfigSettingsReaders, NonObjectSettingsFindNothingSilently) {
  // Settings that aren't an object behave as if every key were missing: optionals are empty, lists
  // are empty, and the format passed in comes back unchanged.
  for (const std::string_view text : {"null", "[1, 2]", "\"x\"", "5"}) {
    const auto settings = parse(text);
    EXPECT_EQ(config::read_u64(settings, "formattingIndentSize"), std::nullopt);
    EXPECT_EQ(config::read_bool(settings, "hoverDebug"), std::nullopt);
    EXPECT_TRUE(config::read_string_list(settings, "ignoreFilePatterns", 200, 1024).empty());
    EXPECT_TRUE(config::read_ignored_error_codes(settings).empty());
    EXPECT_EQ(config::read_hover_scope_display(settings), std::nullopt);
    EXPECT_EQ(config::read_localisation_languages(settings), LanguagesSetting(LanguagesUnchanged{}));
    EXPECT_EQ(config::apply_formatting(settings, FormatOptions{}), FormatOptions{});
  }
  EXPECT_EQ(logs(), "");
}

TEST_F(ConfigSettingsReaders, IndentSizeIsClampedAndWrongKindsWarn) {
  // The number is cut to 32 bits before it is clamped to 1..16. So 4294967300, which is 2^32 + 4,
  // becomes 4 rather than 16, and 4294967296 becomes 0 and is then raised to 1.
  const std::pair<std::string_view, std::uint32_t> cases[] = {
      {"0", 1}, {"1", 1}, {"16", 16}, {"40", 16}, {"4294967300", 4}, {"4294967296", 1}, {"7", 7},
  };
  FormatOptions start;
  // Nine differs from the default of 4, so a rejected value that fell back to the default instead
  // of keeping the caller's would show up below.
  start.indent_size = 9;
  for (const auto& [text, expected] : cases) {
    const auto settings = parse(std::string(R"({"formattingIndentSize": )") + std::string(text) + "}");
    EXPECT_EQ(config::apply_formatting(settings, start).indent_size, expected) << text;
  }
  // Clamping is silent; only a value of the wrong kind is reported.
  EXPECT_EQ(logs(), "");
  for (const std::string_view bad : {"3.0", "-2", "\"4\""}) {
    const auto settings = parse(std::string(R"({"formattingIndentSize": )") + std::string(bad) + "}");
    EXPECT_EQ(config::apply_formatting(settings, start).indent_size, 9u) << bad;
    const std::string lines = logs();
    EXPECT_NE(lines.find("ignoring setting: expected a non-negative integer"), std::string::npos) << bad;
    EXPECT_NE(lines.find("key=formattingIndentSize"), std::string::npos) << lines;
  }
}

TEST_F(ConfigSettingsReaders, FormattingAppliesEveryValidKey) {
  const auto settings = parse(R"({"formattingIndentStyle": "tab", "formattingMaxLineWidth": 0,
      "formattingTrimTrailingWhitespace": false, "formattingInsertFinalNewline": false})");
  const FormatOptions got = config::apply_formatting(settings, FormatOptions{});
  EXPECT_EQ(got.indent_style, parser::IndentStyle::Tab);
  // A width of 0 is taken as given, without the lower bound of 1 that the indent size has.
  EXPECT_EQ(got.max_line_width, 0u);
  EXPECT_FALSE(got.trim_trailing_whitespace);
  EXPECT_FALSE(got.insert_final_newline);
  // The key was not in the settings, so this field still has the value from the options passed in.
  EXPECT_EQ(got.indent_size, 4u);
  // Starts from `got`, whose style is Tab, so that the switch back to Spaces is a visible change.
  EXPECT_EQ(config::apply_formatting(parse(R"({"formattingIndentStyle": "space"})"), got).indent_style,
            parser::IndentStyle::Spaces);
  EXPECT_EQ(logs(), "");

  // Another string warns and leaves the style; another kind is ignored without a warning.
  EXPECT_EQ(config::apply_formatting(parse(R"({"formattingIndentStyle": "Tab"})"), FormatOptions{}).indent_style,
            parser::IndentStyle::Spaces);
  EXPECT_EQ(count(logs(), "ignoring formattingIndentStyle: expected space or tab"), 1u);
  // Again based on Tab: had the boolean reset the style to its default, the result would be
  // Spaces.
  EXPECT_EQ(config::apply_formatting(parse(R"({"formattingIndentStyle": true})"), got).indent_style,
            parser::IndentStyle::Tab);
  EXPECT_EQ(logs(), "");
  // A wrong kind of a boolean key warns and keeps the value.
  EXPECT_FALSE(config::apply_formatting(parse(R"({"formattingInsertFinalNewline": "yes"})"), got).insert_final_newline);
  EXPECT_EQ(count(logs(), "ignoring setting: expected a boolean"), 1u);
}

// Builds a settings object whose `ignoreFilePatterns` holds n strings, numbered from 0: with n =
// 250 and prefix "p" they run from "p0" to "p249".
json::value list_of(std::size_t n, std::string_view prefix) {
  json::array array;
  for (std::size_t i = 0; i < n; ++i) array.emplace_back(std::string(prefix) + std::to_string(i));
  json::object object;
  object["ignoreFilePatterns"] = std::move(array);
  return object;
}

TEST_F(ConfigSettingsReaders, StringListIsTruncatedWithOneWarning) {
  const auto list = config::read_string_list(list_of(250, "p"), "ignoreFilePatterns", 200, 1024);
  ASSERT_EQ(list.size(), 200u);
  EXPECT_EQ(list.front(), "p0");
  EXPECT_EQ(list.back(), "p199");
  const std::string lines = logs();
  // One warning covers the whole list, not one for each of the 50 entries cut off, and it carries
  // both the real count and the limit.
  EXPECT_EQ(count(lines, "truncating list to the first 200 entries"), 1u) << lines;
  EXPECT_NE(lines.find("count=250"), std::string::npos) << lines;
  EXPECT_NE(lines.find("max=200"), std::string::npos) << lines;

  // Skipped elements count towards the limit: the last string is never reached.
  auto settings = list_of(201, "q");
  // Replaces "q0" with a number. The first 200 elements are then 5 and "q1" to "q199", which
  // leaves 199 strings; "q200" lies behind the cut even though a place seems free.
  settings.as_object()["ignoreFilePatterns"].as_array()[0] = 5;
  const auto skipped = config::read_string_list(settings, "ignoreFilePatterns", 200, 1024);
  ASSERT_EQ(skipped.size(), 199u);
  EXPECT_EQ(skipped.front(), "q1");
  EXPECT_EQ(skipped.back(), "q199");

  // Exactly at the limit: no warning.
  EXPECT_EQ(config::read_string_list(list_of(200, "r"), "ignoreFilePatterns", 200, 1024).size(), 200u);
  // The log was last read after the 250-entry list, so the one match belongs to the 201-entry list
  // and the list of exactly 200 added none.
  EXPECT_EQ(count(logs(), "truncating"), 1u);
}

TEST_F(ConfigSettingsReaders, StringListDropsEmptyWrongKindAndOverLongEntries) {
  std::string three_byte;
  // The length limit counts characters, not bytes: this string has exactly 1024 characters and
  // must pass, though a byte count of 3072 would reject it.
  for (int i = 0; i < 1024; ++i) three_byte += "\xE2\x82\xAC";  // 1024 euro signs, 3072 bytes
  json::object object;
  // Of seven elements three survive. The empty string, the number and the null are dropped without
  // a warning; only the 1025-character string is reported.
  object["k"] = json::array{"", 1, nullptr, std::string(1024, 'a'), std::string(1025, 'b'), three_byte, " x "};
  const auto list = config::read_string_list(object, "k", 200, 1024);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], std::string(1024, 'a'));
  EXPECT_EQ(list[1], three_byte);
  EXPECT_EQ(list[2], " x ");  // neither trimmed nor shortened
  const std::string lines = logs();
  EXPECT_EQ(count(lines, "dropping entry over length limit"), 1u) << lines;
  EXPECT_NE(lines.find("len=1025"), std::string::npos) << lines;
  EXPECT_NE(lines.find("max=1024"), std::string::npos) << lines;

  // Not an array: an empty list, no warning.
  EXPECT_TRUE(config::read_string_list(parse(R"({"k": "a"})"), "k", 200, 1024).empty());
  EXPECT_EQ(logs(), "");
}

TEST_F(ConfigSettingsReaders, IgnoredErrorCodesAreAsciiLowerCased) {
  // Only ASCII letters are lowered, so "ÄQz1" becomes "Äqz1" with its first letter untouched. The
  // empty entry is dropped.
  const auto codes = config::read_ignored_error_codes(parse(R"({"ignoredErrorCodes": ["QZ600", "ÄQz1", ""]})"));
  EXPECT_EQ(codes, (std::vector<std::string>{"qz600", "Äqz1"}));
}

TEST_F(ConfigSettingsReaders, HoverScopeDisplayIsExact) {
  EXPECT_EQ(config::read_hover_scope_display(parse(R"({"hoverScopeDisplay": "resolved"})")), HoverScopeDisplay::Resolved);
  EXPECT_EQ(config::read_hover_scope_display(parse(R"({"hoverScopeDisplay": "context"})")), HoverScopeDisplay::Context);
  EXPECT_EQ(config::read_hover_scope_display(parse(R"({})")), std::nullopt);
  EXPECT_EQ(logs(), "");
  // A wrong spelling and a wrong kind give the same warning here, whereas `formattingIndentStyle`
  // stays silent on a wrong kind.
  EXPECT_EQ(config::read_hover_scope_display(parse(R"({"hoverScopeDisplay": "Resolved"})")), std::nullopt);
  EXPECT_EQ(config::read_hover_scope_display(parse(R"({"hoverScopeDisplay": 1})")), std::nullopt);
  EXPECT_EQ(count(logs(), "ignoring hoverScopeDisplay: expected context or resolved"), 2u);
}

TEST_F(ConfigSettingsReaders, LocalisationLanguagesThreeOutcomes) {
  using Languages = std::vector<Language>;
  // A missing key means "leave the languages as they are", which is a different outcome from an
  // array that names no known language; the latter lifts the restriction, as the next two checks
  // show.
  EXPECT_EQ(config::read_localisation_languages(parse(R"({})")), LanguagesSetting(LanguagesUnchanged{}));
  EXPECT_EQ(config::read_localisation_languages(parse(R"({"localisationLanguages": ["klingon"]})")),
            LanguagesSetting(LanguagesNoRestriction{}));
  EXPECT_EQ(config::read_localisation_languages(parse(R"({"localisationLanguages": []})")),
            LanguagesSetting(LanguagesNoRestriction{}));
  // Repeated languages are kept, so whoever uses the list can't assume its entries are unique.
  EXPECT_EQ(config::read_localisation_languages(parse(R"({"localisationLanguages": ["english", "english"]})")),
            LanguagesSetting(Languages{Language::English, Language::English}));
  // Traced: 5 is not a string and is skipped, "L_French" gives French, " german " fails on its
  // blanks, "chinese" is an alias for SimpChinese, and "x" is unknown.
  EXPECT_EQ(config::read_localisation_languages(
                parse(R"({"localisationLanguages": [5, "L_French", " german ", "chinese", "x"]})")),
            LanguagesSetting(Languages{Language::French, Language::SimpChinese}));  // blanks are not trimmed
  EXPECT_EQ(config::read_localisation_languages(parse(R"({"localisationLanguages": ["l_chinese", "l_brazilian"]})")),
            LanguagesSetting(Languages{Language::SimpChinese, Language::BrazPor}));
  // Unusable entries inside an array are dropped silently; only a value that isn't an array is
  // reported, and it leaves the languages unchanged.
  EXPECT_EQ(logs(), "");
  EXPECT_EQ(config::read_localisation_languages(parse(R"({"localisationLanguages": "english"})")),
            LanguagesSetting(LanguagesUnchanged{}));
  EXPECT_EQ(count(logs(), "ignoring localisationLanguages: expected an array"), 1u);
}

TEST(ConfigLanguageSetting, NamesPrefixesAndAliases) {
  using localization::service::parse_language_setting;
  // Case is ignored in names, and further down in the prefix as well ("L_Brazilian").
  EXPECT_EQ(parse_language_setting("English"), Language::English);
  EXPECT_EQ(parse_language_setting(" english "), Language::Unknown);  // not trimmed
  EXPECT_EQ(parse_language_setting("l_english"), Language::English);
  EXPECT_EQ(parse_language_setting("Chinese"), Language::SimpChinese);
  EXPECT_EQ(parse_language_setting("Brazilian"), Language::BrazPor);
  // The prefix goes before the aliases are matched.
  EXPECT_EQ(parse_language_setting("l_chinese"), Language::SimpChinese);
  EXPECT_EQ(parse_language_setting("L_Brazilian"), Language::BrazPor);
  EXPECT_EQ(parse_language_setting("brazilian_portuguese"), Language::BrazPor);
  EXPECT_EQ(parse_language_setting("l_default"), Language::Default);
  // With an underscore the same name is known, so a space is not accepted in its place.
  EXPECT_EQ(parse_language_setting("brazilian portuguese"), Language::Unknown);
  // Once the prefix is removed nothing is left to match, which gives the same result as the empty
  // string.
  EXPECT_EQ(parse_language_setting("l_"), Language::Unknown);
  EXPECT_EQ(parse_language_setting(""), Language::Unknown);
}

// Precedence: the current root stays unless it was removed, then comes the first added URI, then
// the first remaining folder turned into a URI, and otherwise there is no root.
TEST(ConfigSelectRootUri, CurrentThenAddedThenFirstFolder) {
  const std::vector<std::string> none;
  const std::vector<std::string> removed_a = {"file:///a"};
  const std::vector<std::string> added = {"", "file:///c"};
  const std::vector<std::filesystem::path> folders = {"/d/e"};
  // The current root is not among the removed ones, so the added folders don't matter.
  EXPECT_EQ(config::select_root_uri("file:///a", none, added, folders), "file:///a");
  EXPECT_EQ(config::select_root_uri("file:///a", removed_a, added, folders), "");  // first added, even empty
  EXPECT_EQ(config::select_root_uri("file:///a", removed_a, none, folders), "file:///d/e");
  // With no current root the search goes straight on to the added URIs and the folders.
  EXPECT_EQ(config::select_root_uri(std::nullopt, none, none, folders), "file:///d/e");
  EXPECT_EQ(config::select_root_uri("file:///a", removed_a, none, {}), std::nullopt);
  // The removed list is compared as exact text.
  EXPECT_EQ(config::select_root_uri("file:///A", removed_a, none, {}), "file:///A");
}

TEST(ConfigFolderUrisToPaths, KeepsFileUrisInOrder) {
  // Entries with another scheme, free text and the empty string are skipped, so positions in the
  // result don't match those in the input. Percent escapes are decoded: "%20" becomes a blank.
  const std::vector<std::string> uris = {"file:///w/mod", "https://example.com/x", "not a uri", "", "file:///w/other%20mod"};
  EXPECT_EQ(paths::folder_uris_to_paths(uris),
            (std::vector<std::filesystem::path>{"/w/mod", "/w/other mod"}));
}

// The lines for the editor's log: one per key of the wrong kind, in table order, naming the key,
// the kind it takes and what came; valid values, nulls and unknown keys give none, and a change is
// checked only for the keys it takes.
TEST(ConfigWrongKindWarnings, NameTheKeyTheKindExpectedAndWhatCame) {
  // The keys are deliberately not in the order of the expected lines, which shows that the output
  // order doesn't follow the settings object.
  const auto settings = json::parse(R"({
      "formattingIndentSize": "four", "formattingMaxLineWidth": -1, "backgroundReindexIdleSeconds": 2.5,
      "hoverShowAllLanguages": 1e-7, "formattingTrimTrailingWhitespace": 4.0, "formattingInsertFinalNewline": -0.0,
      "backgroundReindexIntervalMinutes": "a text longer than the forty characters a warning shows",
      "hoverDebug": "yes", "inlayHintsScopes": 1, "formattingIndentStyle": "spaces", "hoverScopeDisplay": "context",
      "rulesCache": ["a"], "vanilla": null, "language": "hoi4", "parentMods": "/mods/base",
      "ignoredErrorCodes": ["QZ100", 7], "ignoreFilePatterns": [], "unknownKey": 1,
      "diagnosticsBaseline": {"path": "b.txt"}})");
  // Short strings and numbers are quoted as they came, 4.0 with its fraction and -0.0 with its
  // sign, while arrays, objects and the over-long text are named by kind. A list with some wrong
  // entries gets a different wording, since its remaining entries still count.
  const std::vector<std::string> at_start{
      "Ignoring setting `rulesCache`: expected a string, got an array.",
      "Ignoring setting `parentMods`: expected an array of strings, got \"/mods/base\".",
      "Setting `ignoredErrorCodes`: ignoring its entries that are not strings (got 7).",
      "Ignoring setting `diagnosticsBaseline`: expected a string, got an object.",
      "Ignoring setting `backgroundReindexIntervalMinutes`: expected a non-negative integer, got a string.",
      "Ignoring setting `backgroundReindexIdleSeconds`: expected a non-negative integer, got 2.5.",
      "Ignoring setting `hoverShowAllLanguages`: expected a boolean (true or false), got 1e-07.",
      "Ignoring setting `hoverDebug`: expected a boolean (true or false), got \"yes\".",
      "Ignoring setting `inlayHintsScopes`: expected a boolean (true or false), got 1.",
      "Ignoring setting `formattingIndentStyle`: expected \"space\" or \"tab\", got \"spaces\".",
      "Ignoring setting `formattingIndentSize`: expected a non-negative integer, got \"four\".",
      "Ignoring setting `formattingMaxLineWidth`: expected a non-negative integer, got -1.",
      "Ignoring setting `formattingTrimTrailingWhitespace`: expected a boolean (true or false), got 4.0.",
      "Ignoring setting `formattingInsertFinalNewline`: expected a boolean (true or false), got -0.0.",
  };
  EXPECT_EQ(config::wrong_kind_warnings(settings, config::SettingsRead::Initialize), at_start);
  // A change takes neither `parentMods` nor `inlayHintsScopes`.
  std::vector<std::string> on_change;
  // Derives the second expectation from the first, dropping two of the 14 lines. The other 12 keep
  // their order, so the comparison also checks that both kinds of read report in the same
  // sequence.
  for (const auto& line : at_start) {
    if (line.find("`parentMods`") == std::string::npos && line.find("`inlayHintsScopes`") == std::string::npos) {
      on_change.push_back(line);
    }
  }
  EXPECT_EQ(config::wrong_kind_warnings(settings, config::SettingsRead::Change), on_change);
  // Settings that aren't an object have no keys to check and give no lines, in keeping with the
  // silent readers.
  EXPECT_TRUE(config::wrong_kind_warnings(json::parse("[1]"), config::SettingsRead::Change).empty());
}

TEST(ConfigSettingsDefaults, MatchTheDocumentedValues) {
  const Settings s;
  EXPECT_EQ(s.language, "paradox");
  EXPECT_EQ(s.position_encoding, "utf-16");
  EXPECT_EQ(s.reindex_interval_minutes, 0u);
  EXPECT_EQ(s.reindex_idle_seconds, 15u);
  EXPECT_TRUE(s.workspace_wide_diagnostics);
  // No value stands for "no restriction by language", which an empty list would not make clear.
  EXPECT_FALSE(s.localisation_languages.has_value());
  // Both lists exist from the start, empty rather than null, so they can be dereferenced before
  // any refresh has run. The assertion stops the test here because the next line does just that.
  ASSERT_TRUE(s.roots.read_roots && s.roots.edit_roots);
  EXPECT_TRUE(s.roots.read_roots->empty());
  EXPECT_FALSE(s.roots.root_uri);
  EXPECT_EQ(s.format, FormatOptions{});
}

}  // namespace
}  // namespace qelvok::lsp
