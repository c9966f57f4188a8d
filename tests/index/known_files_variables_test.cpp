// Known files and variables of the type index.
#include <gtest/gtest.h>

#include "index/known_files.hpp"
#include "index/variables.hpp"

namespace qelvok::index::type_index {
namespace {

TEST(KnownFiles, CaseInsensitiveLookups) {
  KnownFiles files;
  // The result tells whether the path was new, so adding the same spelling again gives false.
  EXPECT_TRUE(add_path(files, "Common\\Ideas\\Foo.TXT"));
  EXPECT_FALSE(add_path(files, "Common\\Ideas\\Foo.TXT"));
  // Case, backslashes, doubled slashes, a trailing slash and surrounding blanks or tabs must all
  // lead to the one entry.
  for (const char* path : {"common/ideas/foo.txt", "COMMON//ideas\\foo.txt/", "  common/ideas/foo.txt \t"})
    EXPECT_TRUE(path_exists(files, path)) << path;
  // This lookup folds case and backslashes but does not drop a leading slash, so the next line
  // fails.
  EXPECT_TRUE(contains_path_ci(files, "common\\ideas\\FOO.txt"));
  EXPECT_FALSE(contains_path_ci(files, "/common/ideas/foo.txt"));
  EXPECT_TRUE(contains_path(files, "common/ideas/foo.txt"));
  EXPECT_EQ(find_path_case_mismatch(files, "common/ideas/foo.txt"), std::nullopt);
  EXPECT_TRUE(remove_path(files, "COMMON/IDEAS/FOO.TXT"));
  EXPECT_FALSE(path_exists(files, "common/ideas/foo.txt"));
  EXPECT_FALSE(remove_path(files, "common/ideas/foo.txt"));
}

TEST(KnownFiles, CaseSensitiveSpellings) {
  KnownFiles files;
  // With the flag set, path_exists and contains_path tell Foo from foo, while path_exists_ci still
  // ignores case.
  files.case_sensitive = true;
  EXPECT_TRUE(add_path(files, "common/Foo.txt"));
  EXPECT_FALSE(path_exists(files, "common/foo.txt"));
  EXPECT_TRUE(path_exists(files, "common/Foo.txt"));
  EXPECT_TRUE(path_exists_ci(files, "common/foo.txt"));
  EXPECT_FALSE(contains_path(files, "common/foo.txt"));
  // Returns the known spelling when only the case differs. The next line differs only in a blank
  // and a doubled slash, which is no case mismatch.
  EXPECT_EQ(find_path_case_mismatch(files, "common/foo.txt"), std::optional<std::string_view>("common/Foo.txt"));
  EXPECT_EQ(find_path_case_mismatch(files, " common//Foo.txt"), std::nullopt);
  EXPECT_TRUE(add_path(files, "common/foo.txt"));  // the spelling changes
  EXPECT_TRUE(path_exists(files, "common/foo.txt"));
  EXPECT_FALSE(add_path(files, "common/foo.txt"));
}

TEST(KnownFiles, ShadowedPathsStayKnown) {
  KnownFiles files;
  files.known_paths.insert("gfx/a.dds");  // placed by whoever built the record
  // The path is already known without add_path, so adding it only notes it as shadowed. Removing
  // it then takes back that note and returns false, because the path itself stays known.
  EXPECT_FALSE(add_path(files, "gfx/a.dds"));
  EXPECT_TRUE(files.shadowed_paths.contains("gfx/a.dds"));
  EXPECT_FALSE(remove_path(files, "gfx/a.dds"));
  EXPECT_TRUE(files.known_paths.contains("gfx/a.dds"));
  EXPECT_FALSE(files.shadowed_paths.contains("gfx/a.dds"));
}

TEST(KnownFiles, RelativeAndFolderQueries) {
  KnownFiles files;
  add_path(files, "gfx/models/a.asset");
  add_path(files, "gfx/models/b.dds");
  // The known paths start at gfx, while the asking file has an absolute path; the sibling must
  // still be found as gfx/models/b.dds.
  EXPECT_TRUE(path_exists_relative(files, "C:/Games/Mod/gfx/models/a.asset", "b.dds"));
  EXPECT_TRUE(path_exists_relative(files, "C:\\Games\\Mod\\GFX\\models\\a.asset", "B.dds"));
  EXPECT_FALSE(path_exists_relative(files, "C:/Games/Mod/gfx/models/a.asset", "c.dds"));
  // A file without a folder gives nothing to resolve against.
  EXPECT_FALSE(path_exists_relative(files, "a.asset", "b.dds"));

  KnownFiles folders;
  // "gfxx/c.dds" merely shares its first letters with the folder, and "gfx" is the folder's own
  // name; neither lies under gfx.
  for (const char* p : {"gfx/a.dds", "gfx/x/b.dds", "gfxx/c.dds", "gfx"}) add_path(folders, p);
  auto under = paths_under(folders, {"gfx\\"});
  // Sorted so that the check does not depend on the order of the result.
  std::sort(under.begin(), under.end());
  EXPECT_EQ(under, (std::vector<std::string>{"gfx/a.dds", "gfx/x/b.dds"}));
  // Entries that are empty once their slashes are gone select nothing, rather than every path.
  EXPECT_TRUE(paths_under(folders, {"/", ""}).empty());
}

TEST(Variables, NormalisedNames) {
  struct Case {
    const char* name;
    const char* normalised;
  };
  const Case cases[] = {
      {"My_Var", "my_var"},         {"root.My_Var", "my_var"},   {"  \"  My_Var  \"  ", "my_var"},
      {"My_Var@x", "my_var"},       {"scope.sub.my_var", "my_var"}, {"MY_VAR^2", "my_var"},
      {"my_var?5", "my_var"},       {"x@a.b", "x"},               {"a.b@c", "b"},
      {"var:x", "var:x"},           {"\xC3\x84RGER", "\xC3\x84rger"},  // ÄRGER → Ärger
      {"a.", ""},                   {"@x", ""},                  {" \"\" ", ""},
      {"\xE2\x80\x83wide\xE2\x80\x83", "wide"},  // em spaces are white space
  };
  // One buffer serves all cases and starts with other text, so the call must replace its contents,
  // not append.
  std::string out = "junk";
  for (const Case& c : cases) {
    normalize_variable_name(c.name, out);
    EXPECT_EQ(out, c.normalised) << c.name;
  }
}

TEST(Variables, CountsAndBaseNames) {
  VariableSet set;
  add_variable(set, "a.");  // normalises to nothing: ignored
  EXPECT_TRUE(set.workspace_variables.empty());
  add_variable(set, "X");
  add_variable(set, "x");
  // Both additions count for the name x, so it takes two removals before the name is gone.
  remove_variable(set, "x");
  EXPECT_TRUE(has_variable(set, "root.x"));
  remove_variable(set, "x");
  EXPECT_FALSE(has_variable(set, "x"));
  remove_variable(set, "never");

  add_variable(set, "a");
  add_variable(set, "b");
  // b is now known from both sides but counts once: a, b and c make 3. Replacing the base with an
  // empty set later drops c and leaves a and b.
  replace_base_variables(set, {"B", "c"});
  EXPECT_EQ(variable_count(set), 3u);
  for (const char* n : {"A", "B", "C"}) EXPECT_TRUE(has_variable(set, n)) << n;
  EXPECT_FALSE(has_variable(set, "d"));
  replace_base_variables(set, {});
  EXPECT_EQ(variable_count(set), 2u);
  EXPECT_FALSE(has_variable(set, "c"));
}

}  // namespace
}  // namespace qelvok::index::type_index
