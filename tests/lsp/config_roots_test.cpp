// Authorised roots, the default cache directory and game-install detection, on temporary
// directory trees and controlled environment variables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <unistd.h>

#include "lsp/access/authorised_roots.hpp"
#include "lsp/config/cache_dir.hpp"
#include "lsp/config/game_install.hpp"

namespace qelvok::lsp {
namespace {

namespace fs = std::filesystem;

// A fresh directory per test, removed afterwards.
class TempTree : public ::testing::Test {
 protected:
  // The test name plus the process id keeps parallel runs out of each other's trees, and the first
  // `remove_all` clears what a killed run with the same id may have left.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() /
            ("qelvok-config-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    // Resolved last because `canonical` needs an existing path. The temporary directory may itself
    // be reached through a link, and the tests compare `root_ / ...` directly with paths the code
    // under test has canonicalised.
    root_ = fs::canonical(root_);
  }
  void TearDown() override {
    std::error_code ec;
    // The `error_code` overload reports failure without throwing, so a file that can't be deleted
    // doesn't fail a test that has passed.
    fs::remove_all(root_, ec);
  }
  fs::path dir(const std::string& relative) {
    const auto path = root_ / relative;
    fs::create_directories(path);
    return path;
  }
  fs::path file(const std::string& relative) {
    const auto path = root_ / relative;
    fs::create_directories(path.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the content is on disk
    // before the path is returned.
    std::ofstream(path) << "x";
    return path;
  }
  fs::path root_;
};

// Sets or unsets an environment variable for one scope.
class EnvVar {
 public:
  // A null `value` unsets the variable, while "" sets it to empty; the cache tests use both. The
  // old value is copied into a string first, because `setenv` may invalidate the pointer from
  // `getenv`.
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  // An absent `old_` means the variable did not exist, so it is unset again instead of being left
  // empty.
  ~EnvVar() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

using ConfigAuthorisedRoots = TempTree;

TEST_F(ConfigAuthorisedRoots, MissingFoldersAreLeftOutAndOrderIsKept) {
  WorkspaceRoots roots;
  roots.workspace_folders = {dir("a"), root_ / "missing", dir("b")};
  roots.parent_mods = {root_ / "gone", dir("mods/p1")};
  roots.base_game_dir = dir("game");
  config::refresh_authorized_roots(roots);
  EXPECT_EQ(*roots.edit_roots, (PathList{root_ / "a", root_ / "b"}));
  // Read roots start with the workspace folders, then the base game, then the parent mods,
  // whatever order the fields were set in. Edit roots hold the workspace folders alone.
  EXPECT_EQ(*roots.read_roots, (PathList{root_ / "a", root_ / "b", root_ / "game", root_ / "mods/p1"}));
}

TEST_F(ConfigAuthorisedRoots, RulesDirectoryThatHoldsAWorkspaceFolderIsNotARoot) {
  WorkspaceRoots roots;
  roots.workspace_folders = {dir("w/mod")};
  const struct {
    fs::path rules;
    bool listed;
  } cases[] = {
      {root_ / "w", false},           // the folder's parent
      {root_ / "w/mod", false},       // the folder itself
      {root_ / "w/mod/", false},      // spelled with a trailing separator
      {dir("w/mod/rules"), true},     // inside the folder: listed as well
      {dir("rules"), true},           // unrelated
      {dir("w/mod2"), true},          // a sibling sharing a name prefix
      {root_ / "no-such-dir", false},  // cannot be canonicalised
  };
  // One `roots` object serves all cases, so each refresh has to rebuild the lists rather than
  // append to them. Size 2 means the workspace folder plus the rules directory; size 1 means the
  // latter was left out.
  for (const auto& c : cases) {
    roots.rules_dir = c.rules;
    config::refresh_authorized_roots(roots);
    const bool listed = roots.read_roots->size() == 2;
    EXPECT_EQ(listed, c.listed) << c.rules;
    if (listed) {
      EXPECT_EQ(roots.read_roots->back(), fs::canonical(c.rules));
    }
  }
}

TEST_F(ConfigAuthorisedRoots, DuplicatesStayAndNoWorkspaceMeansNoEditRoots) {
  WorkspaceRoots roots;
  roots.workspace_folders = {dir("same")};
  // The same directory arrives as workspace folder and as base game, and is listed once for each
  // role.
  roots.base_game_dir = root_ / "same";
  config::refresh_authorized_roots(roots);
  EXPECT_EQ(*roots.read_roots, (PathList{root_ / "same", root_ / "same"}));

  WorkspaceRoots bare;
  bare.base_game_dir = dir("base");
  bare.parent_mods = {dir("parent")};
  bare.rules_dir = dir("rules");
  config::refresh_authorized_roots(bare);
  EXPECT_TRUE(bare.edit_roots->empty());
  EXPECT_EQ(*bare.read_roots, (PathList{root_ / "base", root_ / "parent", root_ / "rules"}));
}

TEST_F(ConfigAuthorisedRoots, LinksAreStoredAsTheirTargetsAndOldSnapshotsSurvive) {
  const auto target = dir("real");
  fs::create_directory_symlink(target, root_ / "link");
  Settings settings;
  settings.roots.workspace_folders = {root_ / "link"};
  config::refresh_authorized_roots(settings);
  // Holds on to the list as it is now. The second refresh must install a new list instead of
  // changing this one, or the last check would see it emptied.
  const SharedPathList snapshot = settings.roots.edit_roots;
  EXPECT_EQ(*snapshot, PathList{target});

  settings.roots.workspace_folders.clear();
  config::refresh_authorized_roots(settings);
  EXPECT_TRUE(settings.roots.edit_roots->empty());
  EXPECT_EQ(*snapshot, PathList{target});
}

TEST(ConfigDefaultCacheDir, FirstUsableVariableWins) {
  {
    EnvVar xdg("XDG_CACHE_HOME", "/x/cache");
    EnvVar local("LOCALAPPDATA", "/l");
    EXPECT_EQ(paths::default_cache_dir(), fs::path("/x/cache/qelvok"));
  }
  {
    // An empty variable counts as unset, so the search goes on to HOME, where `.cache` is added
    // before the application's folder.
    EnvVar xdg("XDG_CACHE_HOME", "");
    EnvVar local("LOCALAPPDATA", nullptr);
    EnvVar home("HOME", "/home/u");
    EXPECT_EQ(paths::default_cache_dir(), fs::path("/home/u/.cache/qelvok"));
  }
  {
    // The byte 0xff can't occur in UTF-8, so this value is passed over; the next variable is taken
    // although its path is relative.
    EnvVar xdg("XDG_CACHE_HOME", "/bad\xff");
    EnvVar local("LOCALAPPDATA", "relative");
    EXPECT_EQ(paths::default_cache_dir(), fs::path("relative/qelvok"));
  }
  {
    EnvVar xdg("XDG_CACHE_HOME", nullptr);
    EnvVar local("LOCALAPPDATA", nullptr);
    EnvVar home("HOME", nullptr);
    EXPECT_EQ(paths::default_cache_dir(), fs::temp_directory_path() / "qelvok");
  }
}

using ConfigDetectGameDir = TempTree;

TEST_F(ConfigDetectGameDir, UnknownKeysGiveNone) {
  EnvVar home("HOME", root_.c_str());
  dir(".steam/steam/steamapps/common/Stellaris");
  for (const std::string_view key : {"stl", "imperator", "Stellaris", "custom", "", "paradox"})
    EXPECT_EQ(paths::detect_game_dir(key), std::nullopt) << key;
  // Proves the tree above can be detected, so the empty results come from the keys, including
  // "Stellaris", which differs only in case.
  EXPECT_EQ(paths::detect_game_dir("stellaris"), root_ / ".steam/steam/steamapps/common/Stellaris");
}

TEST_F(ConfigDetectGameDir, GameSubfolderOnlyWhenItHoldsScriptFolders) {
  EnvVar home("HOME", root_.c_str());
  const auto vic3 = dir(".local/share/Steam/steamapps/common/Victoria 3");
  // An empty `game` folder is not enough: the result moves into it only once `common` exists
  // there.
  dir(".local/share/Steam/steamapps/common/Victoria 3/game");
  EXPECT_EQ(paths::detect_game_dir("vic3"), vic3);
  dir(".local/share/Steam/steamapps/common/Victoria 3/game/history");  // not a marker folder
  EXPECT_EQ(paths::detect_game_dir("vic3"), vic3);
  dir(".local/share/Steam/steamapps/common/Victoria 3/game/common");
  EXPECT_EQ(paths::detect_game_dir("vic3"), vic3 / "game");

  // Games outside the four never step into "game".
  const auto eu4 = dir(".local/share/Steam/steamapps/common/Europa Universalis IV");
  dir(".local/share/Steam/steamapps/common/Europa Universalis IV/game/common");
  EXPECT_EQ(paths::detect_game_dir("eu4"), eu4);
}

TEST_F(ConfigDetectGameDir, AFileInAnEarlierLibraryIsPassedOver) {
  EnvVar home("HOME", root_.c_str());
  // A plain file sits where the install directory would be, so a mere existence check would stop
  // here instead of reaching the later library.
  file(".steam/steam/steamapps/common/Hearts of Iron IV");
  const auto later = dir("Library/Application Support/Steam/steamapps/common/Hearts of Iron IV");
  EXPECT_EQ(paths::detect_game_dir("hoi4"), later);
}

TEST_F(ConfigDetectGameDir, NoHomeTriesOnlyTheFixedLibraries) {
  // Nothing can be looked up below a home directory now, so the expected result also relies on the
  // machine having no such install elsewhere.
  EnvVar home("HOME", nullptr);
  EXPECT_EQ(paths::detect_game_dir("hoi4"), std::nullopt);
}

}  // namespace
}  // namespace qelvok::lsp
