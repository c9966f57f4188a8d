/*
 * Parses short localisation texts with t::parse, runs them through the validators and compares the
 * diagnostics that come back. Most tests go through `check`, which validates one parsed text, and
 * then reduce the result with `codes` or `found`; both keep the report order, so the expected
 * lists are sensitive to order as well as content. The quote tests look at the attached edits
 * directly, and the last test validates a mixed set of files in one call.
 */
#include "localization/checks.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "test_files.hpp"

namespace {

using namespace qelvok::localization;
using namespace qelvok::localization::validation;
namespace t = qelvok::localization::testing;
using qelvok::support::TextSet;

// A comparable copy of the diagnostic fields the tests care about; the stream operator lets a
// failed comparison print readable values.
struct Found {
  std::string code;
  std::uint64_t line;
  std::uint64_t column;
  std::string message;
  friend bool operator==(const Found&, const Found&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Found& f) {
    return os << f.code << "@" << f.line << ":" << f.column << " " << f.message;
  }
};

std::vector<Found> found(const std::vector<LocalisationDiagnostic>& diagnostics) {
  std::vector<Found> out;
  for (const auto& d : diagnostics) out.push_back({std::string(d.code), d.line, d.column, d.message});
  return out;
}

std::vector<std::string> codes(const std::vector<LocalisationDiagnostic>& diagnostics) {
  std::vector<std::string> out;
  for (const auto& d : diagnostics) out.emplace_back(d.code);
  return out;
}

// Uses `path` both as the parsed file's name and as the document path. `known` fills the first
// lookup and `extra_b` the third; the second is always empty here.
std::vector<LocalisationDiagnostic> check(std::string_view path, std::string_view text, const TextSet& known = {},
                                          const TextSet& extra_b = {}) {
  return validate_files(t::parse(path, text), path, KeyLookup(known), KeyLookup(), KeyLookup(extra_b));
}

using Codes = std::vector<std::string>;

TEST(LocalisationChecksTest, HeaderAndFileName) {
  EXPECT_TRUE(check("loc/foo_l_english.yml", "l_english:\n").empty());
  EXPECT_EQ(found(check("loc/foo_l_english.yml", "l_german:\n")),
            (std::vector<Found>{{"QZ257", 1, 1,
                                 "Localisation file's name has language English doesn't match the header language "
                                 "German"}}));
  // Compares only the first message, so further findings for this file would not fail the line.
  EXPECT_EQ(found(check("loc/foo_l_simp_chinese.yml", "l_braz_por:\n"))[0].message,
            "Localisation file's name has language Chinese doesn't match the header language Braz_Por");
  EXPECT_EQ(found(check("loc/foo_l_english.yml", "l_klingon:\n")),
            (std::vector<Found>{{"QZ256", 1, 1,
                                 "Localisation file should start with \"l_language:\" on the first line (or a "
                                 "comment)"}}));
  EXPECT_EQ(codes(check("loc/foo.yml", "l_french:\n")), Codes{"QZ255"});
  EXPECT_EQ(found(check("loc/foo.yml", "l_french:\n"))[0].message,
            "Localisation file name should contain (and ideally end with) \"l_language.yml\"");
  // Two cases with no language in the file name that still pass: a file called languages.yml, and
  // a header of l_default.
  EXPECT_TRUE(check("loc/languages.yml", "l_french:\n").empty());
  EXPECT_TRUE(check("loc/foo.yml", "l_default:\n").empty());
  EXPECT_TRUE(check("loc/foo.csv", "K;$missing_key$\n").empty());  // validate_files skips CSV files
}

TEST(LocalisationChecksTest, LineErrorsAndDocumentPath) {
  const auto files = t::parse("disk/x_l_german.yml", "l_english:\n\n\n\n\n\nbroken line\n");
  const auto out = validate_files(files, "doc/path.yml", KeyLookup(), KeyLookup(), KeyLookup());
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].code, "QZ257");
  EXPECT_EQ(out[0].file, "disk/x_l_german.yml");
  EXPECT_EQ(found(out)[1],
            (Found{"QZ001", 7, 1, "Localisation file parse error: unexpected content (no ':' separator): broken line"}));
  EXPECT_EQ(out[1].file, "doc/path.yml");
}

TEST(LocalisationChecksTest, EntryFindings) {
  struct Case {
    std::string line;
    Codes codes;
  };
  const TextSet known = {"my_key", "other"};
  const std::vector<Case> cases = {
      {"k:0 \"text\"", {}},
      {"k:0 text", {}},
      {"k:0 \"text", {"QZ268"}},
      {"k:0 text\"", {"QZ268"}},
      {"k:0 \"", {"QZ268"}},
      {"k:0 \"text\" # comment", {}},
      {"k:0 \"a\" \"b\"", {}},
      {"k:0 \"$OTHER_KEY$ $a b c$ $Root$ $getname$ $other$\"", {}},
      {"k:0 \"$missing$\"", {"QZ225"}},
      {"my_key:0 \"$My_Key$\"", {"QZ259"}},
      {"my key:0 \"é\x01\"", {"QZ276", "QZ275"}},
      {"k:0 TODO_CD", {"QZ234"}},
      {"k:0  \"\"REPLACE_ME\"  ", {"QZ234"}},
      {"k:0 todo_cd", {}},
      {"k:0 \"TODO_CD!\"", {}},
      {"k:0 \"$Missing$ [GetName] $x$\" \"", {"QZ225", "QZ225"}},
  };
  // The header agrees with the file name, so it adds no codes of its own, and the row's text is
  // printed when a case fails.
  for (const Case& c : cases)
    EXPECT_EQ(codes(check("loc/a_l_english.yml", "l_english:\n" + c.line + "\n", known)), c.codes) << c.line;
  // Only in the second extra set: defined, but no self-reference check.
  EXPECT_TRUE(check("loc/a_l_english.yml", "l_english:\nmy_key:0 \"$my_key$\"\n", {}, TextSet{"my_key"}).empty());
}

TEST(LocalisationChecksTest, EntryMessages) {
  const auto out = check("loc/a_l_english.yml",
                         "l_english:\n k:0 \"$nope$\"\n k2:0 \"x\n k3:0 REPLACE_ME\n k4:0 \"\t\"\n k 5:0 \"\"\n");
  EXPECT_EQ(found(out),
            (std::vector<Found>{
                {"QZ225", 2, 1, "Localisation key \"k\" references \"nope\" which doesn't exist in english"},
                {"QZ268", 3, 1, "Localisation key k2 doesn't start and end with double quotes"},
                {"QZ234", 4, 1, "Localisation key k3 is a placeholder for english"},
                {"QZ275", 5, 8, "Localisation value for k4 contains unexpected characters, and may not render correctly"},
                {"QZ276", 6, 1,
                 "Localisation key k 5 contains invalid characters (spaces or special characters are not allowed)"},
            }));
  EXPECT_EQ(out[0].severity, Severity::Error);
  EXPECT_EQ(out[1].severity, Severity::Warning);
  EXPECT_EQ(out[2].severity, Severity::Information);
  // The header names a language the checks don't know, so the message falls back to a question
  // mark. The entry's finding is taken from the back because header findings come earlier.
  const auto unknown = check("loc/a.yml", "l_latin:\n k:0 \"$nope$\"\n");
  EXPECT_EQ(unknown.back().message, "Localisation key \"k\" references \"nope\" which doesn't exist in ?");
}

TEST(LocalisationChecksTest, QuoteFix) {
  const auto out = check("loc/a_l_english.yml", "l_english:\nkey:0 text\"\n");
  ASSERT_EQ(out.size(), 1u);
  ASSERT_TRUE(out[0].fix);
  EXPECT_EQ(out[0].fix->title, "Wrap the value in quotes");
  ASSERT_EQ(out[0].fix->edits.size(), 1u);
  const auto& edit = out[0].fix->edits[0];
  EXPECT_EQ(edit.replacement, "\"text\"");
  EXPECT_EQ(edit.start_line, 2u);
  EXPECT_EQ(edit.end_line, 2u);
  // Edit columns count from 0 and the end is exclusive, unlike the 1-based diagnostic columns;
  // edit lines still count from 1. In key:0 text" the value starts after six characters and is
  // five long, giving 6 to 11.
  EXPECT_EQ(edit.start_col, 6u);
  EXPECT_EQ(edit.end_col, 11u);
  // Leading white space moves the start; characters, not bytes, are counted.
  const auto spaced = check("loc/a_l_english.yml", "l_english:\nkey:0  \"é\n");
  ASSERT_TRUE(spaced[0].fix);
  EXPECT_EQ(spaced[0].fix->edits[0].start_col, 7u);
  EXPECT_EQ(spaced[0].fix->edits[0].end_col, 9u);
  EXPECT_EQ(spaced[0].fix->edits[0].replacement, "\"é\"");
  // A key with non-ASCII letters: the value still starts at its character column, so the fix
  // wraps exactly the value and the unexpected character is placed on itself.
  const std::string typed = " cl\xC3\xA9:0 \"text";
  const auto accented = check("loc/a_l_english.yml", "l_english:\n" + typed + "\n");
  ASSERT_EQ(codes(accented), (Codes{"QZ276", "QZ268"}));  // the key's letter is not allowed either
  ASSERT_TRUE(accented[1].fix);
  const auto& wrap = accented[1].fix->edits[0];
  // The é is one character but two bytes, so the value spans characters 7 to 12 while its bytes
  // run from 8 to 13.
  EXPECT_EQ(wrap.start_col, 7u);
  EXPECT_EQ(wrap.end_col, 12u);
  const auto byte_of = [&](std::uint32_t column) {  // the byte offset of a character column
    std::size_t at = 0;
    // Treats a lead byte of 0xC0 or more as a two-byte character, which is enough for é but not
    // for longer sequences. For column 7 it adds three single bytes, two for é and three more,
    // giving 8.
    for (std::uint32_t c = 0; c < column; ++c) at += (static_cast<unsigned char>(typed[at]) >= 0xC0) ? 2 : 1;
    return at;
  };
  // Applies the edit by hand: text before the range, the replacement, then the text after it.
  EXPECT_EQ(typed.substr(0, byte_of(wrap.start_col)) + wrap.replacement + typed.substr(byte_of(wrap.end_col)),
            " cl\xC3\xA9:0 \"text\"");
  const auto tab = check("loc/a_l_english.yml", "l_english:\n cl\xC3\xA9:0 \"\t\"\n");
  // Searched by code because the é in the key produces a finding of its own.
  const auto unexpected = std::find_if(tab.begin(), tab.end(), [](const auto& d) { return d.code == "QZ275"; });
  ASSERT_NE(unexpected, tab.end());
  EXPECT_EQ(unexpected->column, 9u);  // 1-based: the value at character 7, the tab one after it
  // With a quote inside the value, or a comment after it, the finding is still reported but no
  // edit is offered.
  for (std::string_view line : {"key:0 te\"xt\"", "key:0 text\" # note"}) {
    const auto no_fix = check("loc/a_l_english.yml", "l_english:\n" + std::string(line) + "\n");
    ASSERT_EQ(codes(no_fix), Codes{"QZ268"}) << line;
    EXPECT_FALSE(no_fix[0].fix) << line;
  }
}

TEST(LocalisationChecksTest, AllFilesByteOrderMarksAndFilter) {
  std::vector<LocalisationFile> files;
  auto add = [&](std::string path, std::string text, std::uint8_t encoding) {
    for (auto& f : t::parse(path, text, encoding)) files.push_back(std::move(f));
  };
  add("a_l_english.yml", "l_english:\n", 1);
  add("a_l_english.yml", "l_english:\n", 1);  // the same path again: reported once
  add("b_l_english.yml", "l_english:\n", 0);
  add("c_l_english.yml", "l_english:\n", 255);
  add("d_l_french.yml", "l_french:\n k:0 \"$nope$\"\n", 2);
  add("e.yml", "l_latin:\n", 2);
  add("t.csv", "K;\"$nope$\n", 1);
  // Only English is requested, so the French file yields nothing despite its missing key, while
  // the file with an unknown header and the CSV file are still reported. Encodings 1 and 2 lead to
  // QZ254 here; 0 and 255 do not. Unlike validate_files, this call also checks CSV entries.
  const auto all = validate_all_files(files, std::vector<Language>{Language::English}, KeyLookup(), KeyLookup());
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& d : all) got.emplace_back(d.file, std::string(d.code));
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"a_l_english.yml", "QZ254"},
                     {"e.yml", "QZ256"},
                     {"e.yml", "QZ254"},
                     {"t.csv", "QZ254"},
                     {"t.csv", "QZ268"},
                     {"t.csv", "QZ225"},
                 }));
  // Pins the size of the built-in set, so adding or removing a command means updating this number.
  EXPECT_EQ(builtin_command_names().size(), 24u);
  EXPECT_TRUE(builtin_command_names().contains("getspeciesnameplural"));
}

}  // namespace
