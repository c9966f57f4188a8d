// Command selection, the cache purge and the sorted JSON of answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include <boost/json.hpp>

#include "lsp/commands/cache_purge.hpp"
#include "lsp/commands/dispatch.hpp"
#include "lsp/core/capabilities.hpp"
#include "lsp/protocol/sorted_json.hpp"

namespace qelvok::lsp {
namespace {

namespace fs = std::filesystem;

// Checks three separate parts of the command code: matching a command id, putting the keys of JSON
// objects in order, and purging cache files from a directory. The purge test fills a temp
// directory, purges it, then a link to it and a missing path, and compares each report with what
// is left on disk.
TEST(CommandSelection, EveryAnnouncedIdIsSelectedAndNearMissesAreNot) {
  for (const auto id : config::kCommands) EXPECT_TRUE(commands::select_command(id).has_value()) << id;
  // Wrong case at either end, a trailing space, and a missing or extra last character: a match by
  // prefix or without regard to case would let some of these through.
  for (const std::string_view id : {"", "genlocal", "Genlocall", "genlocall ", "getfiletypes", "getGraphDatA",
                                    "writeDiagnosticsBaselinE", "getGraphEntityAtPositio", "reindexWorkspace2"}) {
    EXPECT_FALSE(commands::select_command(id).has_value()) << id;
  }
}

TEST(SortedJson, ObjectsAtEveryDepthAreWrittenInKeyOrder) {
  const auto value = protocol::sorted_json(boost::json::parse(R"({"b":[{"z":1,"a":2}],"a":{"y":0,"x":{"d":1,"c":2}}})"));
  EXPECT_EQ(boost::json::serialize(value), R"({"a":{"x":{"c":2,"d":1},"y":0},"b":[{"a":2,"z":1}]})");
}

struct TempDir {
  fs::path path = fs::temp_directory_path() / ("qelvok-purge-" + std::to_string(::getpid()));
  TempDir() {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() {
    // Takes any failure of the removal, which is then ignored, since an exception must not leave a
    // destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

void write(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST(CachePurge, RemovesOnlyBaseGameCachesAndRefusesALinkedDirectory) {
  TempDir dir;
  const auto cache = dir.path / "cache";
  fs::create_directories(cache);
  // The length is given because the text holds a zero byte; without it the string would end after
  // "QZV". Name and leading bytes must both fit for a file to be removed: each of the next three
  // files fails one of the two.
  write(cache / "vanilla-stellaris-1.qzv", std::string("QZV\0rest", 8));
  write(cache / "vanilla-x-y.qzv", "nope");
  write(cache / "vanilla-notes.txt", "notes");
  write(cache / "other.qzv", std::string("QZV\0", 4));
  fs::create_symlink(cache / "vanilla-stellaris-1.qzv", cache / "vanilla-link.qzv");

  auto report = cache_purge::purge_cache_dir(cache);
  EXPECT_EQ(report.removed, 1u);
  EXPECT_TRUE(report.errors.empty());
  EXPECT_FALSE(fs::exists(cache / "vanilla-stellaris-1.qzv"));
  for (const auto* kept : {"vanilla-x-y.qzv", "vanilla-notes.txt", "other.qzv"}) EXPECT_TRUE(fs::exists(cache / kept)) << kept;
  // The link's target was removed above, and fs::exists follows links, so it would report false
  // here; is_symlink looks at the link itself.
  EXPECT_TRUE(fs::is_symlink(cache / "vanilla-link.qzv"));

  fs::create_directory_symlink(cache, dir.path / "linked");
  report = cache_purge::purge_cache_dir(dir.path / "linked");
  EXPECT_EQ(report.removed, 0u);
  ASSERT_EQ(report.errors.size(), 1u);
  EXPECT_EQ(report.errors[0], (dir.path / "linked").string() + ": cannot purge a symlinked cache directory");

  // A directory that does not exist counts as already empty, not as an error.
  report = cache_purge::purge_cache_dir(dir.path / "missing");
  EXPECT_EQ(report.removed, 0u);
  EXPECT_TRUE(report.errors.empty());
}

}  // namespace
}  // namespace qelvok::lsp
