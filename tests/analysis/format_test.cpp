#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "analysis/format/workspace_pass.hpp"

namespace qelvok::analysis::format {
namespace {

std::shared_ptr<const std::string> text(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

std::string path_of(std::string_view uri) { return "path:" + std::string(uri); }

TEST(FormatFiles, SortsTargetsIntoFormattedUnclosedAndSkipped) {
  EditSnapshots snapshots;
  snapshots["u:changed"] = {3, text("a={b=1}")};
  snapshots["u:clean"] = {std::nullopt, text("a = 1\n")};
  snapshots["u:broken"] = {std::nullopt, text("a = {")};
  snapshots["u:quote"] = {std::nullopt, text("a = 1\n\"open value\n")};
  const auto changed_text = snapshots["u:changed"].text;
  const auto table = string_table::new_table();

  auto outcome = format_files({"u:changed", "u:missing", "u:clean", "u:broken", "u:quote"}, snapshots,
                              parser::FormatOptions{}, 0, table, nullptr, &path_of);
  ASSERT_TRUE(outcome);
  ASSERT_EQ(outcome->formatted.size(), 1u);
  const auto& file = outcome->formatted[0];
  EXPECT_EQ(file.uri, "u:changed");
  EXPECT_EQ(file.text, changed_text);  // shared with the snapshot, not copied
  ASSERT_EQ(file.edits.size(), 1u);
  EXPECT_EQ(file.edits[0].new_text, "a = {\n    b = 1\n}\n");
  EXPECT_EQ(file.edits[0].start, (parser::Position{1, 0}));
  EXPECT_EQ(file.edits[0].end, (parser::Position{0, 0}));
  EXPECT_EQ(outcome->unclosed, std::vector<std::string>{"path:u:quote: unclosed quote on line 2"});
  EXPECT_EQ(outcome->skipped, 2u);  // the missing snapshot and the parse error alike
  EXPECT_EQ(outcome->snapshots.size(), 4u);
  EXPECT_EQ(outcome->snapshots.at("u:changed").version, 3);
}

// A text whose top level holds a bare word is prose, not a game script; a bare block at the top
// level is no word, and a text that does not parse is refused as before.
TEST(FormatFiles, TopLevelWordsAreProseAndLeftAlone) {
  EditSnapshots snapshots;
  snapshots["u:notes"] = {std::nullopt, text("just some notes about = the icons\n")};
  snapshots["u:credits"] = {std::nullopt, text("\"Some One\"\nother_one\n")};
  snapshots["u:stray"] = {std::nullopt, text("a={b=1}\n42\n")};
  snapshots["u:nested"] = {std::nullopt, text("a={b c}")};
  snapshots["u:block"] = {std::nullopt, text("{a=1}")};
  snapshots["u:open"] = {std::nullopt, text("notes about \"icons\n")};
  auto outcome = format_files({"u:notes", "u:credits", "u:stray", "u:nested", "u:block", "u:open"}, snapshots,
                              parser::FormatOptions{}, 0, string_table::new_table(), nullptr, &path_of);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->not_scripts, 3u);
  EXPECT_EQ(outcome->unclosed, std::vector<std::string>{"path:u:open: unclosed quote on line 1"});
  EXPECT_EQ(outcome->skipped, 0u);
  ASSERT_EQ(outcome->formatted.size(), 2u);
  EXPECT_EQ(outcome->formatted[0].uri, "u:nested");
  EXPECT_EQ(outcome->formatted[1].uri, "u:block");
}

// A formatted text longer than the limit (its byte-order mark counted, as it is saved) leaves the
// file as it is and names it; one of exactly the limit is formatted; an unchanged text is no edit
// whatever its size.
TEST(FormatFiles, AFileFormattedPastTheLimitIsLeftAsItIs) {
  EditSnapshots snapshots;
  snapshots["u:fits"] = {std::nullopt, text("a={b=1}")};           // 18 bytes formatted
  snapshots["u:grows"] = {std::nullopt, text("a={b=1}\nc=2")};     // 24 bytes formatted
  snapshots["u:marked"] = {std::nullopt, text("\xEF\xBB\xBF" "c={d=1}")};  // 21 bytes formatted
  snapshots["u:done"] = {std::nullopt, text("x = {\n    y = 1\n    z = 2\n}\n")};  // 28 bytes
  auto outcome = format_files({"u:fits", "u:grows", "u:marked", "u:done"}, snapshots, parser::FormatOptions{}, 20,
                              string_table::new_table(), nullptr, &path_of);
  ASSERT_TRUE(outcome);
  ASSERT_EQ(outcome->formatted.size(), 1u);
  EXPECT_EQ(outcome->formatted[0].uri, "u:fits");
  EXPECT_EQ(outcome->oversized,
            (std::vector<std::string>{
                "path:u:grows: formatted it would be 24 bytes, over the 20-byte limit of a listed script file",
                "path:u:marked: formatted it would be 21 bytes, over the 20-byte limit of a listed script file"}));
  EXPECT_EQ(outcome->skipped, 0u);

  outcome = format_files({"u:fits"}, snapshots, parser::FormatOptions{}, 18, string_table::new_table(), nullptr,
                         &path_of);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->formatted.size(), 1u);
  EXPECT_TRUE(outcome->oversized.empty());
}

// U+FFFD in a text read from disk (without a byte-order mark) may stand for bytes the file's
// code page gives no character: its lines are kept, or the file is left as it is and named. An
// open document's text is the editor's own, and one with a mark was valid UTF-8 on disk.
TEST(FormatFiles, AFileReadFromDiskNeverGetsUFFFDWrittenOverItsBytes) {
  const std::string r = "\xEF\xBF\xBD";
  EditSnapshots snapshots;
  snapshots["u:kept"] = {std::nullopt, text("a={b=1}\n# caf\xC3\xA9 " + r + "\nc   = 1\n")};
  snapshots["u:moved"] = {std::nullopt, text("a = {\n\"" + r + "\"\n}\n")};
  snapshots["u:open"] = {2, text("a = {\n\"" + r + "\"\n}\n")};
  snapshots["u:marked"] = {std::nullopt, text("\xEF\xBB\xBF" "a = {\n\"" + r + "\"\n}\n")};
  auto outcome = format_files({"u:kept", "u:moved", "u:open", "u:marked"}, snapshots, parser::FormatOptions{}, 0,
                              string_table::new_table(), nullptr, &path_of);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->lost_bytes,
            std::vector<std::string>{"path:u:moved: line 2 holds bytes that its code page gives no character, which "
                                     "an edit cannot write back"});
  ASSERT_EQ(outcome->formatted.size(), 3u);
  EXPECT_EQ(outcome->formatted[0].edits,
            (std::vector<parser::FormatEdit>{{"a = {\n    b = 1\n}\n", {1, 0}, {2, 0}}, {"c = 1\n", {3, 0}, {0, 0}}}));
  for (const std::size_t i : {1, 2}) {
    ASSERT_EQ(outcome->formatted[i].edits.size(), 1u);
    EXPECT_EQ(outcome->formatted[i].edits[0].end, (parser::Position{0, 0}));
  }
  EXPECT_EQ(skipped_suffix(0, 0, 0, 0, 1), "; skipped 1 (bytes without a character in their code page, listed in the output)");
}

// The edits of one answer: a range whose result would pass the limit is refused like a whole
// document; a range of a text read from disk keeps the lines holding U+FFFD.
TEST(GuardEdits, RangesKeepToTheLimitAndTheLinesWithLostBytes) {
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<parser::FormatEdit> range{{"a = 1", {1, 0}, {1, 3}}};
  EXPECT_EQ(std::get<std::vector<parser::FormatEdit>>(guard_edits("a=1\n", range, true, 6)), range);
  const auto refused = guard_edits("a=1\n", range, true, 5);
  ASSERT_TRUE(std::holds_alternative<Refusal>(refused));
  EXPECT_EQ(std::get<Refusal>(refused).reason, "formatted it would be 6 bytes, over the 5-byte limit of a listed script file");
  // On the line with U+FFFD only what stands before it changes.
  const std::vector<parser::FormatEdit> over_kept{{"a = \"" + r + "\"", {1, 0}, {1, 5}}};
  EXPECT_EQ(std::get<std::vector<parser::FormatEdit>>(guard_edits("a=\"" + r + "\"\n", over_kept, true, 0)),
            (std::vector<parser::FormatEdit>{{" = ", {1, 1}, {1, 2}}}));
  EXPECT_EQ(std::get<std::vector<parser::FormatEdit>>(guard_edits("a=\"" + r + "\"\n", over_kept, false, 0)), over_kept);
}

TEST(FormatFiles, CancelledPassReturnsNothing) {
  EditSnapshots snapshots;
  snapshots["u:a"] = {std::nullopt, text("a={b=1}")};
  std::atomic<bool> cancel{true};
  EXPECT_FALSE(format_files({"u:a"}, snapshots, parser::FormatOptions{}, 0, string_table::new_table(), &cancel,
                            &path_of));
  cancel = false;
  EXPECT_TRUE(format_files({"u:a"}, snapshots, parser::FormatOptions{}, 0, string_table::new_table(), &cancel,
                           &path_of));
}

TEST(SkippedSuffix, Parts) {
  struct Case {
    std::uint64_t skipped, unclosed, not_scripts, oversized;
    const char* suffix;
  } cases[] = {
      {0, 0, 0, 0, ""},
      {1, 0, 0, 0, "; skipped 1 (parse errors)"},
      {0, 1, 0, 0, "; skipped 1 (unclosed quotes, listed in the output)"},
      {0, 0, 3, 0, "; skipped 3 (not game scripts)"},
      {0, 0, 0, 2, "; skipped 2 (over the size limit once formatted, listed in the output)"},
      {2, 1, 0, 0, "; skipped 2 (parse errors); skipped 1 (unclosed quotes, listed in the output)"},
      {2, 1, 3, 1,
       "; skipped 2 (parse errors); skipped 1 (unclosed quotes, listed in the output); skipped 3 (not game scripts)"
       "; skipped 1 (over the size limit once formatted, listed in the output)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(skipped_suffix(c.skipped, c.unclosed, c.not_scripts, c.oversized), c.suffix);
  }
}

TEST(RequestOptions, RequestDecidesIndentationSettingsTheRest) {
  parser::FormatOptions settings;
  settings.indent_size = 8;
  settings.indent_style = parser::IndentStyle::Tab;
  settings.max_line_width = 77;
  settings.trim_trailing_whitespace = false;
  settings.insert_final_newline = false;

  auto spaces = request_options(settings, 0, true);
  EXPECT_EQ(spaces.indent_size, 1u);
  EXPECT_EQ(spaces.indent_style, parser::IndentStyle::Spaces);
  EXPECT_EQ(spaces.max_line_width, 77u);
  EXPECT_FALSE(spaces.trim_trailing_whitespace);
  EXPECT_FALSE(spaces.insert_final_newline);

  auto tabs = request_options(settings, 40, false);
  EXPECT_EQ(tabs.indent_size, 16u);
  EXPECT_EQ(tabs.indent_style, parser::IndentStyle::Tab);
  EXPECT_EQ(request_options(settings, 2, true).indent_size, 2u);
}

}  // namespace
}  // namespace qelvok::analysis::format
