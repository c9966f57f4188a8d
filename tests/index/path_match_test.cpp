/*
 * Checks how file paths are matched against the folders, file name and extension that a rule type
 * asks for. The tests build up in layers: whole-segment search, normalising of paths and entries,
 * folder matching, then the complete test of a type. Folder matching expects input that is already
 * normalised, so its test passes paths through normalize first, while the type test takes raw
 * paths.
 */
#include "index/path_match.hpp"

#include <gtest/gtest.h>

namespace pm = qelvok::index::path_match;

TEST(PathMatch, ContainsSegmentCountsWholeSegmentsOnly) {
  struct Case {
    const char* haystack;
    const char* needle;
    bool expected;
  };
  // A hit counts only if a slash or the end of the text stands on each side. In
  // "mycommon/scripted_guis" the needle starts after "y", and in "/w/mod2/x.txt" it is followed by
  // "2", so both fail. An empty needle is found in every text, the empty one included.
  const Case cases[] = {
      {"common/scripted_guis/x", "common/scripted_guis", true},
      {"mycommon/scripted_guis", "common/scripted_guis", false},
      {"a/bb/b", "b", true},  // the occurrences inside "bb" do not count, the last one does
      {"a/bb/c", "b", false},
      {"/w/mod2/x.txt", "w/mod", false},
      {"/w/mod/x.txt", "w/mod", true},
      {"localisation", "localisation", true},
      {"x/localisation_old/y", "localisation", false},
      {"anything", "", true},
      {"", "", true},
      {"", "a", false},
      {"\xC3\xA9\xC3\xA9/x", "\xC3\xA9/x", false},
      {"a/\xC3\xA9/x", "\xC3\xA9/x", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pm::contains_segment(c.haystack, c.needle), c.expected)
        << c.haystack << " / " << c.needle;
  }
}

TEST(PathMatch, NormalizeSplitsFolderAndLowerCases) {
  auto p = pm::normalize("C:\\Mods\\M\\Common\\Ideas\\Focus.TXT");
  EXPECT_EQ(p.folder, "c:/mods/m/common/ideas");
  EXPECT_EQ(p.file_name, "focus.txt");
  p = pm::normalize("x.txt");
  EXPECT_EQ(p.folder, "");
  EXPECT_EQ(p.file_name, "x.txt");
  // A file at the root and a file with no folder both give an empty folder, so the two cannot be
  // told apart afterwards.
  p = pm::normalize("/x.txt");
  EXPECT_EQ(p.folder, "");
  EXPECT_EQ(p.file_name, "x.txt");
  // A deeper absolute path keeps its leading slash, unlike an entry, which loses the slashes at
  // both ends.
  EXPECT_EQ(pm::normalize("/home/u/a/b.txt").folder, "/home/u/a");
}

TEST(PathMatch, NormalizeEntry) {
  EXPECT_EQ(pm::normalize_entry("Common\\Ideas\\"), "common/ideas");
  EXPECT_EQ(pm::normalize_entry("/common/ideas/"), "common/ideas");
  EXPECT_EQ(pm::normalize_entry("//"), "");
}

TEST(PathMatch, PathMatchesStrictAndLoose) {
  auto folder = [](const char* path) { return pm::normalize(path).folder; };
  const std::string entry = "common/ideas";
  // Loose matching accepts the entry at any depth and with further folders below it, as long as
  // whole segments match.
  for (const char* yes : {"common/ideas/x.txt", "mod/common/ideas/x.txt", "common/ideas/sub/x.txt"}) {
    EXPECT_TRUE(pm::path_matches(folder(yes), entry, false)) << yes;
  }
  for (const char* no : {"common/ideasx/x.txt", "xcommon/ideas/x.txt"}) {
    EXPECT_FALSE(pm::path_matches(folder(no), entry, false)) << no;
  }
  // Strict matching wants the folder to end with the entry. In front of it may stand nothing, an
  // absolute path, or "dlc" and one more folder; a relative folder such as "mod" is refused.
  for (const char* yes : {"common/ideas/x.txt", "C:\\Mods\\M\\common\\ideas\\x.txt",
                          "/home/u/m/common/ideas/x.txt", "dlc/dlc003_y/common/ideas/x.txt"}) {
    EXPECT_TRUE(pm::path_matches(folder(yes), entry, true)) << yes;
  }
  for (const char* no : {"mod/common/ideas/x.txt", "common/ideas/sub/x.txt",
                         "c:/mods/xcommon/ideas/x.txt", "dlc/common/ideas/x.txt"}) {
    EXPECT_FALSE(pm::path_matches(folder(no), entry, true)) << no;
  }
  // Exactly one folder may follow "dlc". With "y/common/ideas" that folder is x and the entry
  // matches; with "common/ideas" both x and y would stand in between.
  EXPECT_TRUE(pm::path_matches(folder("dlc/x/y/common/ideas/z.txt"), "y/common/ideas", true));
  EXPECT_FALSE(pm::path_matches(folder("dlc/x/y/common/ideas/z.txt"), "common/ideas", true));
  // An empty entry: loose matches every folder, strict only the empty folder.
  EXPECT_TRUE(pm::path_matches("a/b", "", false));
  EXPECT_FALSE(pm::path_matches("a/b", "", true));
  EXPECT_TRUE(pm::path_matches("", "", true));
}

TEST(PathMatch, TypeMatchesFileNameExtensionAndFolders) {
  qelvok::rules::TypeDefinition type;
  EXPECT_TRUE(pm::matches_type_path(type, "x.txt")) << "no option: every file, even at the root";

  // The options hold together: other.txt below has the right folder and extension and still fails
  // on its name. Case, backslashes and the trailing slash make no difference.
  type.path_options.paths = {"common\\ideas\\"};
  type.path_options.path_file = "focus.txt";
  type.path_options.path_extension = ".TXT";
  EXPECT_TRUE(pm::matches_type_path(type, "Common/IDEAS/Focus.TXT"));
  EXPECT_FALSE(pm::matches_type_path(type, "common/ideas/other.txt"));

  // Extension filters: "." or empty impose nothing; "txt" and ".txt" are one filter; "..txt"
  // never matches; a file named "txt" is its own extension.
  struct Case {
    const char* extension;
    const char* file;
    bool expected;
  };
  // One leading dot is dropped from the filter, so "..txt" becomes ".txt", which cannot equal the
  // extension "txt" of b.txt.
  const Case cases[] = {
      {".", "a/b.gui", true}, {"", "a/b.gui", true},    {"txt", "a/b.txt", true},
      {".txt", "a/b.txt", true}, {"..txt", "a/b.txt", false}, {"txt", "a/txt", true},
      {"txt", "a/b.gui", false},
  };
  for (const auto& c : cases) {
    qelvok::rules::TypeDefinition t;
    t.path_options.path_extension = c.extension;
    EXPECT_EQ(pm::matches_type_path(t, c.file), c.expected) << c.extension << " " << c.file;
    // The prepared forms give the same answer as the raw option.
    std::string folded = c.extension;
    // Takes off a single dot, so "." becomes empty and "..txt" keeps one. The extensions above are
    // in lower case already, so nothing else needs folding.
    if (!folded.empty() && folded.front() == '.') folded.erase(0, 1);
    t.path_options.path_extension_folded = folded;
    EXPECT_EQ(pm::matches_type_path(t, c.file), c.expected) << "prepared " << c.extension << " " << c.file;
  }

  qelvok::rules::TypeDefinition strict;
  strict.path_options.paths = {"common/ideas"};
  strict.path_options.normalised_paths = {"common/ideas"};
  // The same strict rules as above, now reached through a type and with raw paths.
  strict.path_options.path_strict = true;
  EXPECT_TRUE(pm::matches_type_path(strict, "C:\\Mods\\M\\common\\ideas\\x.txt"));
  EXPECT_TRUE(pm::matches_type_path(strict, "dlc/dlc003_y/common/ideas/x.txt"));
  EXPECT_FALSE(pm::matches_type_path(strict, "mod/common/ideas/x.txt"));
  EXPECT_FALSE(pm::matches_type_path(strict, "dlc/common/ideas/x.txt"));
}
