#include "validation/inline_ignore.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace ii = qelvok::validation::inline_ignore;
using Codes = std::optional<std::vector<std::string>>;
using V = std::vector<std::string>;

TEST(InlineIgnore, ParseLine) {
  const struct {
    std::string line;
    Codes codes;
  } cases[] = {
      {"a = b # qelvok-ignore QZ100 QZ264", V{"qz100", "qz264"}},
      {"# QELVOK-IGNORE qz100", V{"qz100"}},
      {"#qelvok-ignore QZ100", V{"qz100"}},           // no blank after '#'
      {"# qelvok-ignoreQZ100 QZ2", V{"qz100", "qz2"}}, // glued to the word
      {"# qelvok-ignore QZ100,QZ101", V{"qz100,qz101"}},  // commas do not split
      {"# qelvok-ignore", V{}},
      {"# qelvok-ignore   \t", V{}},
      {"# qelvok-ignore QZ1 # trailing note", V{"qz1"}},
      {"# qelvok-ignore\xe3\x80\x80QZ1\xc2\xa0QZ2", V{"qz1", "qz2"}},  // Unicode white space separates
      {"# free text # qelvok-ignore QZ100", V{"qz100"}},  // a second '#' holds the directive
      {"a = \"x # qelvok-ignore QZ1\"", std::nullopt},      // inside a quoted value
      {"a = \"x # y\" # qelvok-ignore QZ1", V{"qz1"}},
      {"a = \"x \\\" # y\" # qelvok-ignore QZ1", V{"qz1"}},  // an escaped quote inside the string
      {"a = \"unterminated # qelvok-ignore QZ1", std::nullopt},
      {"# comment # \"qelvok-ignore QZ1", std::nullopt},
      {"# comment \" # qelvok-ignore QZ1", V{"qz1"}},   // later '#'s count inside quotes too
      {"a = b # qelvok-ignor QZ1", std::nullopt},
      {"a = b", std::nullopt},
      {"", std::nullopt},
      // Localisation lines: the quoted value is cut off before looking for the comment.
      {" key:0 \"Value with # hash\" # qelvok-ignore QZ226", V{"qz226"}},
      {"key: \"a \\\" b # c\" #qelvok-ignore QZ1", V{"qz1"}},
      {" key:0 \"Value with # qelvok-ignore QZ1", std::nullopt},  // no closing quote
      {" key:0 \"#\"", std::nullopt},
      {"a = { b:c } # qelvok-ignore QZ1", V{"qz1"}},   // '=' before the ':': not a localisation line
      {"key:12 # qelvok-ignore QZ5", V{"qz5"}},         // no quoted value: the whole line
  };
  for (const auto& c : cases) EXPECT_EQ(ii::parse_line(c.line), c.codes) << c.line;
}

TEST(InlineIgnore, Lines) {
  std::string text;
  for (int line = 1; line <= 12; ++line) {
    text += line == 10 ? "a = b # qelvok-ignore QZ100 QZ100\n" : "a = b\n";
  }
  const ii::InlineIgnores ignores = ii::parse_inline_ignores(text);
  ASSERT_EQ(ignores.size(), 1u);
  EXPECT_EQ(ignores.at(10).size(), 1u);  // duplicates collapse
  for (std::uint32_t line = 1; line <= 13; ++line) {
    EXPECT_EQ(ii::is_ignored(ignores, line, "QZ100"), line >= 9 && line <= 11) << line;
  }
  EXPECT_TRUE(ii::is_ignored(ignores, 10, "qz100"));
  EXPECT_FALSE(ii::is_ignored(ignores, 10, "QZ101"));
  EXPECT_FALSE(ii::is_ignored(ignores, 10, ""));
  EXPECT_FALSE(ii::is_ignored(ignores, 0, "QZ100"));
  EXPECT_FALSE(ii::is_ignored({}, 10, "QZ100"));
}

TEST(InlineIgnore, DocumentLines) {
  const std::string lf = "x = 1\n# qelvok-ignore QZ1\ny = 2 # qelvok-ignore QZ2 QZ3\n# qelvok-ignore\nz = 3 # qelvok-ignore QZ9";
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const ii::InlineIgnores a = ii::parse_inline_ignores(lf);
  EXPECT_EQ(a, ii::parse_inline_ignores(crlf));
  EXPECT_EQ(a.size(), 4u);
  EXPECT_TRUE(a.at(4).empty());  // a directive without codes silences nothing
  EXPECT_TRUE(ii::is_ignored(a, 5, "QZ9"));  // the last line without a line feed counts
  EXPECT_TRUE(ii::is_ignored(a, 4, "qz3"));
  EXPECT_FALSE(ii::is_ignored(a, 6, "QZ1"));
  // No directive word anywhere: nothing.
  EXPECT_TRUE(ii::parse_inline_ignores("a = b # ignore QZ1\n").empty());
  EXPECT_TRUE(ii::parse_inline_ignores("").empty());
  // A '\r' not followed by '\n' stays part of the line.
  EXPECT_EQ(ii::parse_inline_ignores("# qelvok-ignore QZ1\r").at(1), (boost::unordered_flat_set<std::string>{"qz1"}));
}

TEST(InlineIgnore, DirectivesAfterRunsOfHashesAndWideSpace) {
  // Each text holds one directive on its second line; the whole-text parse finds it as the line parse does.
  const std::string cases[] = {
      "a = b # plain comment\n### qelvok-ignore QZ1\n",
      "a = \"#\"\nb = c ##QELVOK-IGNORE QZ1\n",
      "##\nx = y #\xC2\xA0\tqelvok-ignore QZ1 # trailing\n",
      "k:0 \"# qelvok-ignore QZ2\"\nk:0 \"v\" # qelvok-ignore QZ1\n",
  };
  for (const std::string& text : cases) {
    const ii::InlineIgnores found = ii::parse_inline_ignores(text);
    ASSERT_EQ(found.size(), 1u) << text;
    EXPECT_EQ(found.at(2), (boost::unordered_flat_set<std::string>{"qz1"})) << text;
  }
  EXPECT_TRUE(ii::parse_inline_ignores("#\nqelvok-ignore QZ1\n").empty()) << "the directive must follow a '#' on its line";
}

}  // namespace
