// The glob language: segment wildcards, separator patterns with "**", the built-in skip list
// and the directory patterns of the ignore settings.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_manager/glob.hpp"

namespace {

namespace fm = qelvok::file_manager;

struct WildcardCase {
  const char* pattern;
  const char* text;
  bool matches;
};

// Brackets and braces are literal characters, and a star matches any run of characters, even an
// empty one or one containing a slash. A question mark takes exactly one character, not one byte:
// "a?c" accepts the two-byte é.
TEST(Glob, WildcardMatchesWholeTextCaseSensitively) {
  // The literal "a\xC3\xA9" "c" is split because a hex escape would otherwise swallow the
  // following c as another digit.
  const WildcardCase cases[] = {
      {"*.md", "README.md", true},     {"*.md", "docs.md", true},      {"*.md", "README.MD", false},
      {"README.txt", "readme.txt", false}, {"*", "", true},            {"*", "any/thing", true},
      {"?", "", false},                {"a?c", "abc", true},           {"a?c", "a\xC3\xA9" "c", true},
      {"a?c", "ac", false},            {"pre*", "prefix", true},       {"pre*", "pr", false},
      {"a*b*c", "aXXbYYc", true},      {"a*b*c", "aXXbYY", false},     {"*a*", "bab", true},
      {"[ab]", "[ab]", true},          {"{x}", "{x}", true},           {"", "", true},
      {"", "a", false},                {"*.txt", ".txt", true},        {"a**", "a", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fm::wildcard_match(c.pattern, c.text), c.matches) << c.pattern << " vs " << c.text;
  }
}

struct GlobCase {
  const char* pattern;
  const char* rel_path;
  bool matches;
};

TEST(Glob, SeparatorPatternsMatchSegmentsAnchoredAtBothEnds) {
  const GlobCase cases[] = {
      {"common/*.txt", "common/a.txt", true},     {"common/*.txt", "common/sub/a.txt", false},
      {"common/*.txt", "mod/common/a.txt", false}, {"**/*.txt", "a.txt", true},
      {"**/*.txt", "x/y/a.txt", true},            {"common/**", "common/a.txt", true},
      {"common/**", "common/x/y.txt", true},      {"common/**", "common", true},
      {"/common/a.txt", "common/a.txt", true},    {"common/", "common/x/y.txt", true},
      {"common\\*.txt", "common/a.txt", true},    {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},                {"a/**/b", "a/x/y/c", false},
      {"x/events", "x/events", true},             {"x/events", "x/events/more", false},
  };
  for (const auto& c : cases) {
    const std::string path = c.rel_path;
    const auto slash = path.rfind('/');
    // The matcher takes the name and the path separately, so the name is cut out here: "x/y/a.txt"
    // has its last slash at 3 and yields "a.txt", while a path without a slash is its own name.
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    EXPECT_EQ(fm::glob_match(c.pattern, name, path), c.matches) << c.pattern << " vs " << c.rel_path;
  }
  // Without a separator only the name counts, at any depth.
  EXPECT_TRUE(fm::glob_match("old", "old", "deep/down/old"));
}

using List = std::vector<std::string>;

// The built-in list applies even when both settings are empty, at any depth and with case
// respected, which is why "readme.txt" stays.
TEST(Glob, IgnoredPathsUseTheSkipListFilePatternsAndDirectoryPrefixes) {
  const List none;
  const std::vector<std::string> events = {"events"};
  EXPECT_TRUE(fm::is_ignored_path("deep/Changelog.txt", none, none));
  EXPECT_TRUE(fm::is_ignored_path("notes.md", none, none));
  EXPECT_FALSE(fm::is_ignored_path("readme.txt", none, none));
  EXPECT_TRUE(fm::is_ignored_path("events/a.txt", none, events));
  EXPECT_TRUE(fm::is_ignored_path("events\\a.txt", none, events));
  // Directory patterns are tested against the folders of a path, not against the file name.
  EXPECT_FALSE(fm::is_ignored_path("a.txt", none, List{"a.txt"}));
  // A directory pattern with a separator must match from the start of the path, so "x/events"
  // covers everything below it while "events/y" finds nothing. A single name such as "old" may
  // match a folder at any level.
  EXPECT_TRUE(fm::is_ignored_path("x/events/y/a.txt", none, List{"x/events"}));
  EXPECT_FALSE(fm::is_ignored_path("x/events/y/a.txt", none, List{"events/y"}));
  EXPECT_TRUE(fm::is_ignored_path("common/old/a.txt", none, List{"old"}));
  // A file pattern without separator matches the file's name only.
  EXPECT_TRUE(fm::is_ignored_path("x/old", List{"old"}, none));
  EXPECT_FALSE(fm::is_ignored_path("old/a.txt", List{"old"}, none));
  // With a separator the file pattern is tested against the whole path, and "**" stands for "gen"
  // here.
  EXPECT_TRUE(fm::is_ignored_path("common/gen/a.txt", List{"common/**/a.txt"}, none));
}

}  // namespace
