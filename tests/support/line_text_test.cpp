#include "support/line_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qelvok::support::paths {
namespace {

TEST(LineAt, SplitsAtLineFeeds) {
  EXPECT_EQ(line_at("x\r\ny", 0), "x");
  EXPECT_EQ(line_at("x\r\ny", 1), "y");
  EXPECT_EQ(line_at("x\r", 0), "x\r");  // a final carriage return stays
  EXPECT_EQ(line_at("x\n", 1), "");
  EXPECT_EQ(line_at("x\n\ny", 1), "");
  EXPECT_EQ(line_at("x\n\ny", 2), "y");
  EXPECT_EQ(line_at("x", 5), "");
  EXPECT_EQ(line_at("", 0), "");
}

TEST(LinePrefixAt, CutsAtTheColumn) {
  const std::string text = "first\nab\xF0\x9F\x98\x80" "cd\n";
  EXPECT_EQ(line_prefix_at(text, 1, 3, "utf-16"), "ab");
  EXPECT_EQ(line_prefix_at(text, 1, 4, "utf-16"), "ab\xF0\x9F\x98\x80");
  EXPECT_EQ(line_prefix_at(text, 1, 3, "utf-32"), "ab\xF0\x9F\x98\x80");
  EXPECT_EQ(line_prefix_at(text, 2, 3, "utf-16"), "");
  EXPECT_EQ(line_prefix_at(text, 0, 99, "utf-16"), "first");
}

TEST(ClampToDocument, KeepsPositionsInsideTheText) {
  struct Case {
    const char* text;
    std::uint32_t line, character;
    TextPosition expected;
  };
  const std::vector<Case> cases = {
      {"ab\ncd\n", 1, 1, {1, 1}},    // inside: unchanged
      {"ab\ncd\n", 1, 9, {1, 2}},    // past the line's end: its end
      {"ab\ncd\n", 2, 0, {2, 0}},    // the empty line after the final line feed is the end
      {"ab\ncd\n", 52, 7, {2, 0}},   // 50 lines past the end: the document's end
      {"ab\ncd", 52, 0, {1, 2}},      // no final line feed: the end of the last line
      {"ab\r\ncd\r\n", 0, 5, {0, 2}},  // the line ending takes no character
      {"", 3, 3, {0, 0}},
      {"x\n\xF0\x9F\x98\x80", 9, 0, {1, 2}},  // an astral character counts two units
  };
  for (const Case& c : cases)
    EXPECT_EQ(clamp_to_document(c.text, c.line, c.character, "utf-16"), c.expected) << c.text << " " << c.line;
  EXPECT_EQ(clamp_to_document("x\n\xF0\x9F\x98\x80", 9, 0, "utf-32"), (TextPosition{1, 1}));
}

TEST(OnLastToken, APositionAtOrPastTheEndStandsOnTheLastCharacter) {
  const std::string text = "a = { b = c }\n    k = v   \n\n\xF0\x9F\x98\x80x\n";
  EXPECT_EQ(on_last_token(text, 0, 500, "utf-16"), 12u);  // the closing brace, not the first token
  EXPECT_EQ(on_last_token(text, 0, 13, "utf-16"), 12u);   // the line's end itself
  EXPECT_EQ(on_last_token(text, 0, 4, "utf-16"), 4u);     // inside the line: unchanged
  EXPECT_EQ(on_last_token(text, 1, 500, "utf-16"), 8u);   // trailing white space is passed over
  EXPECT_EQ(on_last_token(text, 2, 500, "utf-16"), 500u); // a blank line: unchanged
  EXPECT_EQ(on_last_token(text, 9, 500, "utf-16"), 500u); // a missing line: unchanged
  EXPECT_EQ(on_last_token(text, 3, 500, "utf-16"), 2u);
  EXPECT_EQ(on_last_token(text, 3, 500, "utf-32"), 1u);
}

// Where a token-reading request looks: white space between statements and comments name nothing,
// a quoted string is one token, and past the line's end the last token before any comment answers.
TEST(TokenAtCursor, BlankPositionsNameNothingAndPastTheEndReadsTheLastToken) {
  const std::string text =
      "a = { b = c }\n"                 // 0
      "    k = v   x = y\n"             // 1
      "\n"                              // 2
      "  best = other_guard  # c\n"     // 3
      "  t = \"a  # \\\" b\"  # c\n"   // 4: t = "a  # \" b"  # c
      "\xF0\x9F\x98\x80 x # \xF0\x9F\x98\x80\n"  // 5
      "# only a comment\n"              // 6
      "ab\"c  d\"\n"                    // 7: the value ab, then the string "c  d"
      "t = { target = x a\"b?\"   }\n"    // 8: the value a, then the string "b?"
      "a\"b?\" = \"x  y\"\n";              // 9: the key a"b?", then the value "x  y"
  struct Case {
    std::uint32_t line;
    std::uint32_t character;
    std::optional<std::uint32_t> utf16;
    std::optional<std::uint32_t> utf32;
  };
  const Case cases[] = {
      {0, 500, 12, 12},            // past the end: the closing brace
      {0, 13, 12, 12},             // the line's end itself
      {0, 4, 4, 4},                // on a token
      {0, 1, 1, 1},                // just after one
      {1, 0, std::nullopt, std::nullopt},   // column 0 of an indented line
      {1, 2, std::nullopt, std::nullopt},   // inside the indentation
      {1, 10, std::nullopt, std::nullopt},  // between two statements
      {1, 9, 9, 9},                // touching the token before
      {1, 12, 12, 12},             // touching the token after
      {2, 0, std::nullopt, std::nullopt},   // an empty line
      {2, 500, std::nullopt, std::nullopt},
      {3, 500, 19, 19},            // past a comment: the last token before it
      {3, 21, std::nullopt, std::nullopt},  // between the last token and the comment
      {3, 24, std::nullopt, std::nullopt},  // inside the comment
      {4, 9, 9, 9},                // white space inside double quotes
      {4, 10, 10, 10},             // a '#' inside double quotes
      {4, 500, 16, 16},            // the closing quote, past an escaped one
      {5, 500, 3, 2},              // units of a character above U+FFFF
      {5, 1, 1, 1},                // inside the surrogate pair
      {6, 3, std::nullopt, std::nullopt},
      {6, 500, std::nullopt, std::nullopt},
      // A double quote inside a word opens a string unless the word is a key, as the parser reads
      // them; an operator character inside the word changes neither.
      {7, 5, 5, 5},
      {8, 23, std::nullopt, std::nullopt},
      {8, 21, 21, 21},
      {9, 11, 11, 11},
      {11, 0, std::nullopt, std::nullopt},  // a missing line
  };
  for (const auto& c : cases) {
    EXPECT_EQ(token_at_cursor(text, c.line, c.character, "utf-16"), c.utf16) << c.line << ":" << c.character;
    EXPECT_EQ(token_at_cursor(text, c.line, c.character, "utf-32"), c.utf32) << c.line << ":" << c.character;
  }
}

// The parser column of the cursor's token: a carriage return alone inside a line takes no column,
// so the tokens around one meet at one column; right after it the cursor is past the earlier one.
TEST(TokenColumnAtCursor, RightAfterALoneCarriageReturnTheLaterTokenIsLookedAt) {
  const std::string text =
      "b_1\rc_22 d\n"  // 0: c_22 at parser column 3 (unit 4), d at 8 (unit 9)
      "b\r\rc\n"       // 1: a run of two; c, one character long, at column 1 (unit 3)
      "b \r c\n"        // 2: white space around the carriage return
      "\rc\n";          // 3: nothing before it
  struct Case {
    std::uint32_t line;
    std::uint32_t character;
    std::optional<std::uint32_t> column;
  };
  const Case cases[] = {
      {0, 3, 3},             // right after b_1, before the carriage return: b_1's end
      {0, 4, 4},             // right after it: inside c_22, past b_1's end
      {0, 6, 5},             // elsewhere on c_22: its own column
      {0, 9, 8},             // d
      {0, 500, 8},           // past the end: the last token
      {1, 3, 2},             // a one-character token: its end, past b's
      {1, 1, 1},             // right after b
      {2, 4, 3},             // white space before the carriage return: nothing shared
      {2, 2, std::nullopt},  // on the white space
      {3, 1, 0},             // first on its line
  };
  for (const auto& c : cases) {
    EXPECT_EQ(token_column_at_cursor(text, c.line, c.character, "utf-16"), c.column) << c.line << ":" << c.character;
  }
}

TEST(LineSlice, ClampsAndFlagsReversedColumns) {
  const LineSlice reversed = line_slice("abcd", 0, 5, 2, "utf-16");
  EXPECT_EQ(reversed.text, "");
  EXPECT_TRUE(reversed.invalid);
  const LineSlice clamped = line_slice("abcd", 0, 2, 99, "utf-16");
  EXPECT_EQ(clamped.text, "cd");
  EXPECT_FALSE(clamped.invalid);
  const LineSlice equal = line_slice("abcd", 0, 2, 2, "utf-16");
  EXPECT_EQ(equal.text, "");
  EXPECT_FALSE(equal.invalid);
  EXPECT_FALSE(line_slice("abcd", 4, 0, 2, "utf-16").invalid);  // missing line: empty text
}

TEST(KeyBeforeOperator, CandidateBeforeTheFirstOperatorCharacter) {
  struct Case {
    const char* line;
    std::optional<std::string> key;
  };
  const Case cases[] = {
      {"  foo = ", "foo"},
      {"a = { b >=", "a"},
      {"foo = {", std::nullopt},
      {"{ x >", "x"},
      {"\"quoted\" =", std::nullopt},
      {"a }b =", std::nullopt},
      {"x", std::nullopt},
      {"=", std::nullopt},
      {"k\xE3\x80\x80=", "k"},  // U+3000 is white space
      {"k ?", "k"},
  };
  for (const Case& c : cases) {
    const std::string text = std::string("first line\n") + c.line;
    EXPECT_EQ(key_before_operator(text, 1, 1000, "utf-16"), c.key) << c.line;
  }
  EXPECT_EQ(key_before_operator("a =", 1, 3, "utf-16"), std::nullopt);  // no such line
  EXPECT_EQ(key_before_operator("a = b", 0, 3, "utf-16"), "a");         // the column cuts
}

TEST(ParameterReferenceAt, FindsTheDollarPairAroundTheColumn) {
  const std::string line = "x = $NAME|default$";  // dollars at columns 4 and 17
  for (std::uint32_t col = 4; col <= 18; ++col) {
    EXPECT_EQ(parameter_reference_at(line, col, "utf-16"), (ParameterReference{"NAME", 4, 18}))
        << col;
  }
  EXPECT_EQ(parameter_reference_at(line, 3, "utf-16"), std::nullopt);
  EXPECT_EQ(parameter_reference_at(line, 19, "utf-16"), std::nullopt);

  const std::string mixed = "$a b$ $c$";  // the invalid pairs move the scan on by one dollar
  EXPECT_EQ(parameter_reference_at(mixed, 7, "utf-16"), (ParameterReference{"c", 6, 9}));
  EXPECT_EQ(parameter_reference_at("$$", 0, "utf-16"), std::nullopt);
  EXPECT_EQ(parameter_reference_at("$A$ $B$", 5, "utf-16"), (ParameterReference{"B", 4, 7}));

  // Columns count in position units: U+1F600 takes two UTF-16 units.
  const std::string wide = "\xF0\x9F\x98\x80$P$";
  EXPECT_EQ(parameter_reference_at(wide, 2, "utf-16"), (ParameterReference{"P", 2, 5}));
  EXPECT_EQ(parameter_reference_at(wide, 1, "utf-32"), (ParameterReference{"P", 1, 4}));
}

TEST(StripTrailingComment, CutsAtTheCommentOutsideQuotes) {
  EXPECT_EQ(strip_trailing_comment("a = b # c"), "a = b ");
  EXPECT_EQ(strip_trailing_comment("a = \"x#y\" # z"), "a = \"x#y\" ");
  EXPECT_EQ(strip_trailing_comment("a # c \"q\""), "a # c \"q\"");
  EXPECT_EQ(strip_trailing_comment("a = b"), "a = b");
  EXPECT_EQ(strip_trailing_comment("#"), "");
}

TEST(PathTexts, ForwardSlashesAndRootKey) {
  EXPECT_EQ(forward_slashes("C:\\mods\\x"), "C:/mods/x");
  EXPECT_EQ(forward_slashes("/a/b"), "/a/b");
  EXPECT_EQ(*root_key("file:///w/mod/"), "/w/mod");
  EXPECT_EQ(*root_key("file:///w/mod//"), "/w/mod");
  EXPECT_EQ(*root_key("C:\\w\\mod\\"), "C:/w/mod");
  EXPECT_EQ(uri_to_path_text_fallback("file:///w/x"), "/w/x");
  EXPECT_EQ(uri_to_path_text_fallback("FILE:///w/x"), "FILE:///w/x");  // case-sensitive prefix
  EXPECT_EQ(uri_to_path_text_fallback("untitled:Untitled-1"), "untitled:Untitled-1");
}

TEST(PathTexts, RootRelativeComparesWholeComponents) {
  const std::string key = "/w/mod";
  EXPECT_EQ(root_relative_text("file:///w/mod//common/x.txt", key), "common/x.txt");
  EXPECT_EQ(root_relative_text("file:///w/other/x.txt", key), "/w/other/x.txt");
  EXPECT_EQ(root_relative_text("/w/mod2/x.txt", key), "/w/mod2/x.txt");
  EXPECT_EQ(root_relative_text("/w/mod", key), "");
  EXPECT_EQ(root_relative_text("\\w\\mod\\a.txt", key), "a.txt");
  EXPECT_EQ(root_relative_text("/w/mod/a.txt", std::nullopt), "/w/mod/a.txt");
  EXPECT_EQ(root_relative_text("C:/a.txt", std::string_view("C:/")), "a.txt");

  // The edge passes its own URI conversion.
  auto upper = [](std::string_view) { return std::string("/W/MOD/x"); };
  EXPECT_EQ(root_relative_text("anything", std::string_view("/W/MOD"), +upper), "x");
}

TEST(HoldsParameterReference, AValidDollarPairAnywhere) {
  for (const char* text : {"$cont$", "$id|default$", "pre_$x$_post", "\"$a.b_1$\"", "$a b$ $c$", "x$ $y$"})
    EXPECT_TRUE(holds_parameter_reference(text)) << text;
  for (const char* text : {"", "maybe", "$", "$$", "a$$b", "x$y", "$a b$", "$|x$", "$a-b$", "100$"})
    EXPECT_FALSE(holds_parameter_reference(text)) << text;
}

}  // namespace
}  // namespace qelvok::support::paths
