// The trees kept of closed files: an entry answers only for the metadata it was read with, the
// least recently used goes first past the bound, and a read that started before a drop is not
// kept after it.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "lsp/navigation/closed_trees.hpp"

namespace qelvok::lsp::navigation {
namespace closed_trees_test {

// Exercises the cache of closed files' trees through insert, find, drops and drop_all, and then
// the function that reads the metadata an entry is matched against. Each insert hands over a drop
// count; an insert whose count was taken before the latest drop leaves nothing behind. tree_of
// builds an entry marked as read from disk, with a null second member, and kept_text turns a
// lookup into a string so that hits and misses are compared alike. The last test works on real
// files in a temp directory named after the process id.
ClosedTree tree_of(std::string text) {
  return ClosedTree{std::make_shared<const std::string>(std::move(text)), nullptr, support::paths::TextSource::Disk};
}

std::string kept_text(ClosedTreeCache& cache, const std::string& uri, const FileMetadata& metadata) {
  const auto found = cache.find(uri, metadata);
  return found ? *found->text : std::string("<none>");
}

TEST(ClosedTreeCache, AnswersForTheSameMetadataOnly) {
  ClosedTreeCache cache;
  const FileMetadata read{10, 1, 1, 7, 1};
  cache.insert("file:///a.txt", read, tree_of("a"), cache.drops());
  EXPECT_EQ(kept_text(cache, "file:///a.txt", read), "a");
  // Each of these differs from the stored metadata in exactly one of the first four members, so a
  // lookup that ignored one of them would answer "a" for that row.
  for (FileMetadata changed : {FileMetadata{11, 1, 1, 7, 1}, FileMetadata{10, 2, 1, 7, 1},
                               FileMetadata{10, 1, 2, 7, 1}, FileMetadata{10, 1, 1, 8, 1}}) {
    EXPECT_EQ(kept_text(cache, "file:///a.txt", changed), "<none>");
  }
  EXPECT_EQ(kept_text(cache, "file:///b.txt", read), "<none>");
  // Read again, the entry takes the new state.
  cache.insert("file:///a.txt", FileMetadata{11, 2, 2, 7, 1}, tree_of("a2"), cache.drops());
  EXPECT_EQ(kept_text(cache, "file:///a.txt", FileMetadata{11, 2, 2, 7, 1}), "a2");
  EXPECT_EQ(kept_text(cache, "file:///a.txt", read), "<none>");
}

TEST(ClosedTreeCache, KeepsTheMostRecentlyUsedUpToItsBound) {
  ClosedTreeCache cache;
  const FileMetadata m{1, 1, 1, 1, 1};
  for (std::size_t i = 0; i < kClosedTreeEntries; ++i) {
    cache.insert("file:///" + std::to_string(i), m, tree_of(std::to_string(i)), cache.drops());
  }
  // The first file used again outlives the second, the least recently used, which the next goes for.
  EXPECT_EQ(kept_text(cache, "file:///0", m), "0");
  cache.insert("file:///new", m, tree_of("new"), cache.drops());
  EXPECT_EQ(kept_text(cache, "file:///0", m), "0");
  EXPECT_EQ(kept_text(cache, "file:///1", m), "<none>");
  EXPECT_EQ(kept_text(cache, "file:///new", m), "new");
  // Starts at 2 because 0 was checked above and 1 was evicted; finding all the others shows that
  // the insert cost exactly one entry.
  for (std::size_t i = 2; i < kClosedTreeEntries; ++i) {
    EXPECT_EQ(kept_text(cache, "file:///" + std::to_string(i), m), std::to_string(i));
  }
}

TEST(ClosedTreeCache, ADropForgetsEverythingAndOutrunsReadsUnderWay) {
  ClosedTreeCache cache;
  const FileMetadata m{1, 1, 1, 1, 1};
  cache.insert("file:///a", m, tree_of("a"), cache.drops());
  // Plays the part of a read that began before the drop. The insert of b below carries this count
  // and must be refused, although b was not in the cache when it was dropped.
  const auto before = cache.drops();
  cache.drop_all();
  EXPECT_EQ(kept_text(cache, "file:///a", m), "<none>");
  cache.insert("file:///b", m, tree_of("b"), before);
  EXPECT_EQ(kept_text(cache, "file:///b", m), "<none>");
  // The same insert with the current count is kept, so the stale count alone caused the refusal.
  cache.insert("file:///b", m, tree_of("b"), cache.drops());
  EXPECT_EQ(kept_text(cache, "file:///b", m), "b");
}

TEST(ClosedTreeCache, MetadataOfRegularFilesOnly) {
  const auto dir = std::filesystem::temp_directory_path() / ("qelvok-closed-trees-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before its metadata is read.
  std::ofstream(dir / "a.txt") << "abc";
  const auto metadata = regular_file_metadata(dir / "a.txt");
  ASSERT_TRUE(metadata);
  EXPECT_EQ(metadata->size, 3u);
  EXPECT_EQ(regular_file_metadata(dir / "a.txt"), metadata);
  // Appending grows the file from 3 to 4 bytes, so the metadata differs even if both writes get
  // the same timestamp.
  std::ofstream(dir / "a.txt", std::ios::app) << "d";
  EXPECT_NE(regular_file_metadata(dir / "a.txt"), metadata);
  std::filesystem::create_symlink(dir / "a.txt", dir / "link.txt");
  // The link's target is a regular file, so this fails if the link is followed.
  EXPECT_FALSE(regular_file_metadata(dir / "link.txt"));
  EXPECT_FALSE(regular_file_metadata(dir));
  EXPECT_FALSE(regular_file_metadata(dir / "missing.txt"));
  std::filesystem::remove_all(dir);
}

}  // namespace closed_trees_test
}  // namespace qelvok::lsp::navigation
