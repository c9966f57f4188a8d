/*
 * Checks the line parser for YAML-like localisation files, from header to entries, together with
 * the language names it relies on. Most tests go through parse_ok, which takes text to a
 * LocalisationFile, and then compare keys, versions, values, references, commands and positions.
 * Header failures call the parser directly because they expect the error alternative. The value
 * cap test also captures log output, since an over-long value is kept and reported by a warning
 * and not by an error.
 */
#include "localization/yaml_parser.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "localization/language.hpp"
#include "profiling/profiling.hpp"
#include "../testsupport/log_capture.hpp"

namespace {

using namespace qelvok::localization;
namespace yp = qelvok::localization::yaml_parser;

// EXPECT is used because ASSERT cannot be used in a function that returns a value. The test
// therefore goes on after a failure, and the second check returns an empty file before std::get
// could throw.
LocalisationFile parse_ok(std::string_view text, std::string_view path = "loc/x_l_english.yml") {
  auto parsed = yp::parse(text, path);
  EXPECT_TRUE(std::holds_alternative<LocalisationFile>(parsed)) << text;
  if (!std::holds_alternative<LocalisationFile>(parsed)) return {};
  return std::get<LocalisationFile>(std::move(parsed));
}

TEST(YamlParserTest, HeaderFailures) {
  // Blank lines, comment lines and byte order marks do not count as content, so each of these
  // texts ends before a header is found.
  for (std::string_view text : {"", "\n\n", "# only\n  # comments\n\n", "\xEF\xBB\xBF", "\xEF\xBB\xBF\xEF\xBB\xBF\n"}) {
    auto parsed = yp::parse(text, "p");
    ASSERT_TRUE(std::holds_alternative<yp::HeaderError>(parsed)) << text;
    EXPECT_TRUE(std::holds_alternative<yp::HeaderEmpty>(std::get<yp::HeaderError>(parsed)));
  }
  auto missing = yp::parse("# c\n l_english\r\n key:0 \"x\"\n", "p");
  ASSERT_TRUE(std::holds_alternative<yp::HeaderError>(missing));
  // The reported line keeps its leading space but loses the carriage return.
  EXPECT_EQ(std::get<yp::HeaderMissingColon>(std::get<yp::HeaderError>(missing)).line, " l_english");
}

TEST(YamlParserTest, HeaderLanguages) {
  EXPECT_EQ(parse_ok(" l_english:\n").language, Language::English);
  EXPECT_EQ(parse_ok("L_ENGLISH:\n").language, Language::English);
  EXPECT_EQ(parse_ok("l_braz_por: # pt\n").language, Language::BrazPor);
  const auto latin = parse_ok("l_latin:\n key:0 \"x\"\n");
  EXPECT_EQ(latin.language, Language::Unknown);
  EXPECT_EQ(latin.header, "l_latin");
  EXPECT_EQ(latin.entries.size(), 1u);
  // The first content line is the header even when it looks like an entry.
  const auto entry_like = parse_ok(" key:0 \"text\"\n");
  EXPECT_EQ(entry_like.header, "key");
  EXPECT_EQ(entry_like.language, Language::Unknown);
  EXPECT_TRUE(entry_like.entries.empty());
  EXPECT_EQ(yp::header_language(""), Language::Unknown);
  EXPECT_EQ(yp::header_language("l_Simp_Chinese"), Language::SimpChinese);
}

struct EntryCase {
  std::string line;
  std::string key;
  std::optional<std::uint32_t> version;
  std::string value;
  // Byte offset from the start of the line, counted from 0. In ' key:0 "text"' the opening quote
  // is at 7.
  std::uint64_t value_start;
  std::vector<std::string> refs;
};

TEST(YamlParserTest, EntryLines) {
  // One space after the colon or version is skipped and a second one belongs to the value. A
  // version that overflows 32 bits is dropped, but its digits are still passed over, so 4294967296
  // and 4294967295 both give a value start of 15. A '#' ends the search for references only
  // outside quotes, an escaped quote does not close the string, and the value itself keeps the
  // comment text.
  const std::vector<EntryCase> cases = {
      {" key:0 \"text\"", "key", 0, "\"text\"", 7, {}},
      {"key: \"text\"", "key", std::nullopt, "\"text\"", 5, {}},
      {"key:\"text\"", "key", std::nullopt, "\"text\"", 4, {}},
      {"key:0  \"text\"", "key", 0, " \"text\"", 6, {}},
      {"key:4294967296 \"x\"", "key", std::nullopt, "\"x\"", 15, {}},
      {"key:4294967295 \"x\"", "key", 4294967295u, "\"x\"", 15, {}},
      {"key:", "key", std::nullopt, "", 4, {}},
      {":x", "", std::nullopt, "x", 1, {}},
      {"k :1 \"$a$\" # $b$", "k", 1, "\"$a$\" # $b$", 5, {"a"}},
      {"k:0 \"a # $b$\" # $c$", "k", 0, "\"a # $b$\" # $c$", 4, {"b"}},
      {"k:0 \"a \\\" # $b$", "k", 0, "\"a \\\" # $b$", 4, {"b"}},
      {"k:0 text $x$ # $note$", "k", 0, "text $x$ # $note$", 4, {"x"}},
  };
  for (const EntryCase& c : cases) {
    const auto file = parse_ok("l_english:\n" + c.line + "\n");
    ASSERT_EQ(file.entries.size(), 1u) << c.line;
    const auto& entry = file.entries[0];
    EXPECT_EQ(entry.key, c.key) << c.line;
    EXPECT_EQ(entry.version, c.version) << c.line;
    EXPECT_EQ(entry.value, c.value) << c.line;
    EXPECT_EQ(entry.value_start, c.value_start) << c.line;
    EXPECT_EQ(entry.refs, c.refs) << c.line;
    EXPECT_EQ(entry.key_position.line, 2u);
    // The column is 1 even for the case with an indented key.
    EXPECT_EQ(entry.key_position.column, 1u);
    ASSERT_TRUE(entry.key_position.file);
    EXPECT_EQ(*entry.key_position.file, "loc/x_l_english.yml");
  }
}

TEST(YamlParserTest, LineNumbersErrorsAndCommands) {
  const std::string text =
      "\xEF\xBB\xBF\xEF\xBB\xBF# comment\r\n"
      "l_english:\r\n"
      "\r\n"
      "  just text\r\n"
      " a:0 \"[Root.GetName] [GetTitle|U] $K$\"\r\n"
      " b:0 \"tab\there\"";
  const auto file = parse_ok(text);
  EXPECT_EQ(file.header, "l_english");
  EXPECT_EQ(file.encoding, kEncodingUnknown);
  EXPECT_FALSE(file.is_csv);
  ASSERT_EQ(file.line_errors.size(), 1u);
  EXPECT_EQ(file.line_errors[0].message, "unexpected content (no ':' separator): just text");
  EXPECT_EQ(file.line_errors[0].line, 4u);
  ASSERT_EQ(file.entries.size(), 2u);
  const auto& a = file.entries[0];
  EXPECT_EQ(a.key_position.line, 5u);
  EXPECT_EQ(a.value, "\"[Root.GetName] [GetTitle|U] $K$\"");
  // The "|U" suffix is cut from the command name. "[Root.GetName]" has a dot, so it is stored as a
  // chain and does not appear in this list.
  EXPECT_EQ(a.commands, std::vector<std::string>{"GetTitle"});
  ASSERT_EQ(a.command_chains.size(), 1u);
  EXPECT_EQ(a.command_chains[0].segments.size(), 2u);
  EXPECT_EQ(a.refs, std::vector<std::string>{"K"});
  EXPECT_FALSE(a.unexpected_char);
  const auto& b = file.entries[1];
  EXPECT_EQ(b.key_position.line, 6u);
  ASSERT_TRUE(b.unexpected_char);
  // The tab is the 5th character of the value, which starts at byte 5 of the line.
  EXPECT_EQ(b.unexpected_char->line, 6u);
  EXPECT_EQ(b.unexpected_char->column, 5u + 4u + 1u);
  // CRLF and LF give the same lines.
  std::string lf = text;
  // Equality covers the whole file, so carriage returns must not leak into values, positions or
  // error messages.
  std::erase(lf, '\r');
  EXPECT_EQ(parse_ok(lf), file);
}

TEST(YamlParserTest, UnexpectedCharacterCountsCharactersNotBytes) {
  const auto file = parse_ok("l_english:\nk:0 \"é\x7F\"\n");
  ASSERT_TRUE(file.entries[0].unexpected_char);
  // The value starts at byte 4, and the bad character follows the quote and the é, which gives
  // column 4 + 2 + 1 = 7. Counting the two bytes of é separately would give 8.
  EXPECT_EQ(file.entries[0].unexpected_char->column, 2u + 4u + 1u);
  EXPECT_TRUE(yp::is_renderable_char(U'é'));
  EXPECT_TRUE(yp::is_renderable_char(0xFFEF));
  EXPECT_FALSE(yp::is_renderable_char(0xFFF0));
  EXPECT_FALSE(yp::is_renderable_char(0x1F600));
  EXPECT_FALSE(yp::is_renderable_char(0x85));
}

// Parses with the parser's warnings captured.
class YamlParserLog : public ::testing::Test {
 protected:
  std::string log_text() { return log_.text(); }
  qelvok::testsupport::LogCapture log_{"qelvok_localization=warn"};
};

TEST_F(YamlParserLog, ValueCap) {
  // The opening quote and "$a$" take 4 bytes and the closing quote 1, so the filler is the cap
  // minus 5. The reference sits at the front to show that a value exactly at the cap is still
  // read.
  const std::string at_cap = "\"$a$" + std::string(yp::kValueCap - 5, 'x') + "\"";
  ASSERT_EQ(at_cap.size(), yp::kValueCap);
  const auto parsed = parse_ok("l_english:\nk:0 " + at_cap + "\n");
  EXPECT_EQ(parsed.entries[0].refs, std::vector<std::string>{"a"});

  const std::string over = at_cap + "x";
  const auto skipped = parse_ok("l_english:\nk:0 " + over + "\n");
  // Past the cap the value is still stored whole; only the reading of its references, commands and
  // chains is skipped.
  EXPECT_EQ(skipped.entries[0].value, over);
  EXPECT_TRUE(skipped.entries[0].refs.empty());
  EXPECT_TRUE(skipped.entries[0].commands.empty());
  EXPECT_TRUE(skipped.entries[0].command_chains.empty());
  const std::string log = log_text();
  EXPECT_NE(log.find("localisation value past the length cap; its refs and commands are not read"), std::string::npos)
      << log;
  EXPECT_NE(log.find("65537"), std::string::npos) << log;
  // The second search starts one character after the first match, so finding nothing proves that
  // the warning was written once. The value at the cap therefore logged nothing.
  EXPECT_EQ(log.find("localisation value past", log.find("localisation value past") + 1), std::string::npos) << log;
}

TEST(LanguageTest, SettingNames) {
  // Names match without regard to case, and an "l_" prefix is optional. Surrounding spaces are not
  // removed, and a bare "l_" names no language.
  EXPECT_EQ(service::parse_language_setting("English"), Language::English);
  EXPECT_EQ(service::parse_language_setting(" english "), Language::Unknown);  // not trimmed
  EXPECT_EQ(service::parse_language_setting("l_english"), Language::English);
  // The prefix goes before the aliases are matched.
  EXPECT_EQ(service::parse_language_setting("l_chinese"), Language::SimpChinese);
  EXPECT_EQ(service::parse_language_setting("L_Brazilian"), Language::BrazPor);
  EXPECT_EQ(service::parse_language_setting("Chinese"), Language::SimpChinese);
  EXPECT_EQ(service::parse_language_setting("Brazilian"), Language::BrazPor);
  EXPECT_EQ(service::parse_language_setting("brazilian portuguese"), Language::Unknown);
  EXPECT_EQ(service::parse_language_setting(""), Language::Unknown);
  EXPECT_EQ(service::parse_language_setting("l_"), Language::Unknown);
  EXPECT_EQ(language_name(Language::SimpChinese), "simp_chinese");
  EXPECT_EQ(language_name(Language::Unknown), "?");
}

}  // namespace
