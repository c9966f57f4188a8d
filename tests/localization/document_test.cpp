/*
 * Checks how document text becomes localisation files and how file names are compared with
 * language headers. The path decides the format: the YAML-like form gives one file for its header
 * here, while a CSV gives one file per language column. `files_of` unwraps the parse result and
 * `file_for` picks one language from it. The remaining tests cover load errors, language detection
 * from the header, and the file name rules.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "localization/service.hpp"

namespace {

using namespace qelvok::localization;
namespace lv = qelvok::localization::validation;

// Records a failure and returns no files when the parse gives an error, so `std::get` is never
// reached with the wrong alternative and cannot throw.
std::vector<LocalisationFile> files_of(std::string_view path, std::string_view text, std::uint8_t encoding = 1) {
  auto parsed = service::parse_loc_document(path, text, encoding);
  EXPECT_TRUE(std::holds_alternative<std::vector<LocalisationFile>>(parsed));
  if (!std::holds_alternative<std::vector<LocalisationFile>>(parsed)) return {};
  return std::get<std::vector<LocalisationFile>>(std::move(parsed));
}

// Returns a reference into `files`, so the vector must outlive it; the tests keep the result of
// `files_of` in a named variable for this.
const LocalisationFile& file_for(const std::vector<LocalisationFile>& files, Language language) {
  for (const auto& file : files)
    if (file.language == language) return file;
  ADD_FAILURE() << "no file for " << language_name(language);
  return files.front();
}

TEST(DocumentTest, FormatChoice) {
  EXPECT_TRUE(service::is_csv_path("a/FOO.CSV"));
  EXPECT_TRUE(service::is_csv_path("foo.csv"));
  EXPECT_FALSE(service::is_csv_path("foo.csv.yml"));
  // A name that only starts with a dot has no extension, so this is not a CSV path.
  EXPECT_FALSE(service::is_csv_path("dir/.csv"));
  EXPECT_FALSE(service::is_csv_path("foo.csvx"));
  EXPECT_FALSE(service::is_csv_path("foo.csv/"));
  // A YAML-like document keeps the encoding it is given.
  const auto files = files_of("loc/a_l_german.yml", "l_german:\n k:0 \"v\"\n", 2);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].encoding, 2);
  EXPECT_EQ(files[0].language, Language::German);
}

TEST(DocumentTest, CsvColumns) {
  const auto files = files_of("loc/text.csv",
                              "#CODE;ENGLISH;FRENCH;GERMAN;;SPANISH\n"
                              "KEY;Hello $X$;Bonjour;Hallo;;Hola;;x\n"
                              " TWO;Hi\n",
                              1);
  // One file each for English, French, German and Spanish; the unnamed column and the extra
  // trailing fields make none.
  ASSERT_EQ(files.size(), 4u);
  for (const auto& file : files) {
    EXPECT_TRUE(file.is_csv);
    EXPECT_EQ(file.encoding, 1);
    EXPECT_EQ(file.header, language_name(file.language));
    EXPECT_TRUE(file.line_errors.empty());
    ASSERT_EQ(file.entries.size(), 2u);
    EXPECT_EQ(file.entries[0].key, "KEY");
    EXPECT_EQ(file.entries[0].key_position.line, 2u);
    EXPECT_EQ(file.entries[1].key, "TWO");
    // The key is trimmed, yet its column stays at the start of the line, before the leading space.
    EXPECT_EQ(file.entries[1].key_position.column, 1u);
    EXPECT_FALSE(file.entries[0].version);
  }
  const auto& english = file_for(files, Language::English);
  EXPECT_EQ(english.entries[0].value, "Hello $X$");
  EXPECT_EQ(english.entries[0].refs, std::vector<std::string>{"X"});
  // Offsets count from 0, and "KEY;" takes up four characters.
  EXPECT_EQ(english.entries[0].value_start, 4u);
  EXPECT_EQ(english.entries[1].value, "Hi");
  // One leading space, one semicolon and the three letters of "TWO": trimming the key does not
  // shift the value's offset.
  EXPECT_EQ(english.entries[1].value_start, 1u + 1u + 3u);
  EXPECT_EQ(file_for(files, Language::French).entries[0].value, "Bonjour");
  // A row that ends early still gives an entry with an empty value, so every language file holds
  // the same keys.
  EXPECT_EQ(file_for(files, Language::French).entries[1].value, "");
  EXPECT_EQ(file_for(files, Language::German).entries[0].value, "Hallo");
  EXPECT_EQ(file_for(files, Language::Spanish).entries[0].value, "Hola");
  // Five semicolons come first, then the lengths of "KEY", "Hello $X$", "Bonjour", "Hallo" and the
  // empty field, 29 in all.
  EXPECT_EQ(file_for(files, Language::Spanish).entries[0].value_start, 5u + 3u + 9u + 7u + 5u + 0u);
}

TEST(DocumentTest, CsvByteOrderMarkAndComments) {
  const auto with_bom = files_of("t.csv", "\xEF\xBB\xBFK;v [Cmd]\nK;v\n");
  const auto& english = file_for(with_bom, Language::English);
  // The byte order mark is three bytes but moves the value by only one, so offsets count
  // characters, not bytes.
  EXPECT_EQ(english.entries[0].value_start, english.entries[1].value_start + 1);
  // Bracketed commands are not collected from this CSV value, although "$X$" references are
  // collected from CSV text above.
  EXPECT_TRUE(english.entries[0].commands.empty());
  // Header, blank and comment rows alone give no files at all, not files without entries.
  EXPECT_TRUE(files_of("t.csv", "#CODE;ENGLISH;FRENCH\n\n  # x\n").empty());
  EXPECT_TRUE(files_of("t.csv", "").empty());
}

TEST(DocumentTest, LoadAndDetect) {
  auto empty = service::load_loc_file("a/x_l_english.yml", "", 1);
  ASSERT_TRUE(std::holds_alternative<service::LoadError>(empty));
  EXPECT_EQ(std::get<service::LoadError>(empty),
            (service::LoadError{"a/x_l_english.yml", "empty file after stripping comments"}));
  auto missing = service::load_loc_file("b.yml", "l_english\n", 1);
  EXPECT_EQ(std::get<service::LoadError>(missing).second, "missing ':' in language header: l_english");

  // The mark, comments and blank lines before the header are passed over, and the broken line
  // after it does not matter.
  EXPECT_EQ(service::detect_file_language("\xEF\xBB\xBF# x\n\n l_german:\nbroken line\n", "p"), Language::German);
  EXPECT_EQ(service::detect_file_language("", "p"), Language::Unknown);
  EXPECT_EQ(service::detect_file_language("l_english\n", "p"), Language::Unknown);
  EXPECT_EQ(service::detect_file_language("l_latin:", "p"), Language::Unknown);
}

TEST(DocumentTest, FileNameRules) {
  EXPECT_EQ(lv::language_in_file_name("events_l_english"), Language::English);
  EXPECT_EQ(lv::language_in_file_name("L_ENGLISH_x"), Language::English);
  // With two language tags in the name the last one counts.
  EXPECT_EQ(lv::language_in_file_name("a_l_french_l_english"), Language::English);
  EXPECT_EQ(lv::language_in_file_name("events"), Language::Unknown);

  EXPECT_FALSE(lv::file_name_language_issue("loc/languages.yml", "l_german"));
  // The default header raises no issue, in any case of letters, even if the file name has no
  // language.
  EXPECT_FALSE(lv::file_name_language_issue("loc/foo.yml", "L_DEFAULT"));
  EXPECT_FALSE(lv::file_name_language_issue("loc/foo_l_french.yml", "l_french"));
  // The mismatch holds the file name's language first and the header's second.
  EXPECT_EQ(lv::file_name_language_issue("loc/foo_l_french.yml", "l_german"),
            lv::FileNameLanguageIssue(lv::LanguageMismatch{"loc/foo_l_french.yml", Language::French, Language::German}));
  EXPECT_EQ(lv::file_name_language_issue("loc/foo.yml", "l_german"),
            lv::FileNameLanguageIssue(lv::NoLanguageInFileName{"loc/foo.yml"}));
  // A header language that is not known is reported as such, though the file name itself is valid.
  EXPECT_EQ(lv::file_name_language_issue("loc/foo_l_english.yml", "l_latin"),
            lv::FileNameLanguageIssue(lv::UnknownHeaderLanguage{"loc/foo_l_english.yml"}));
  EXPECT_EQ(lv::file_stem("a/.hidden"), ".hidden");
  EXPECT_EQ(lv::file_stem(".."), "..");
  // Only the last extension is cut off.
  EXPECT_EQ(lv::file_stem("a/b.c.yml"), "b.c");
}

}  // namespace
