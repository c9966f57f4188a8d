// Tracked names with pending batches, and instance tests through link and prefix records.
#include <gtest/gtest.h>

#include "index/type_index.hpp"
#include "index_test_util.hpp"

namespace qelvok::index::type_index {
namespace {

using testing::collection;
using Pairs = std::vector<std::pair<std::string, std::string>>;

using testing::snapshot_texts;

// The index update of one file: open a batch, remove the file, merge its new contents, commit.
void reindex(TypeIndex& index, const std::string& path, TypeCollection contents) {
  index.begin_pending(path);
  index.remove_file(path);
  index.merge(path, std::move(contents));
  index.commit_pending();
}

TEST(TrackedNames, BatchesKeepOnlyRealChanges) {
  TypeIndex index;
  index.merge("a.txt", collection({{"event", {"Foo", "bar"}}}));
  index.merge("b.txt", collection({{"event", {"bar"}}}));
  index.merge("l.txt", collection({{"tech", {"t"}}}));
  RecordCollection records;
  records.links.push_back({"event", "linked", "tech", "t", {1, 0}, {1, 0}});
  index.merge_file_records("l.txt", std::move(records));
  index.merge("a.txt#2", collection({{"event", {"linked"}}}));
  (void)index.tracked_names_snapshot();

  // Same definitions again: nothing is tracked.
  reindex(index, "a.txt", collection({{"event", {"foo", "bar"}}}));
  EXPECT_FALSE(index.has_tracked_names());
  // bar deleted while b.txt still defines it: nothing tracked.
  reindex(index, "a.txt", collection({{"event", {"foo"}}}));
  EXPECT_FALSE(index.has_tracked_names());
  // The only definition of foo deleted: tracked.
  reindex(index, "a.txt", collection({{"event", {}}}));
  EXPECT_EQ(snapshot_texts(index), (Pairs{{"event", "foo"}}));
  // linked deleted but still reached through a link record: not tracked.
  reindex(index, "a.txt#2", collection({{"event", {}}}));
  EXPECT_FALSE(index.has_tracked_names());
  EXPECT_FALSE(index.pending.has_value());
}

TEST(TrackedNames, NotesWithoutBatchAndBatchLifecycle) {
  TypeIndex index;
  index.note_definition_change("event", SharedText("x"), false);
  EXPECT_TRUE(index.is_tracked_name("event", "x"));
  EXPECT_FALSE(index.is_tracked_name("event", "X"));

  index.begin_pending("a.txt");
  index.note_definition_change("event", SharedText("lost"), false);
  index.begin_pending("a.txt");  // the first batch is dropped
  index.commit_pending();
  index.commit_pending();  // no batch: nothing happens
  EXPECT_EQ(snapshot_texts(index), (Pairs{{"event", "x"}}));
  EXPECT_TRUE(snapshot_texts(index).empty());
}

TEST(TrackedNames, SnapshotIsSortedDeduplicatedAndLowerCased) {
  TypeIndex index;
  index.merge("a.txt", collection({{"event", {"Zed", "Alpha"}}, {"Type", {"B"}}, {"event.sub", {"b"}}}));
  index.track_name("event", SharedText("zed"));
  index.track_name("event", SharedText("ab"));
  index.track_name("event", SharedText("ZED"));  // folded and merged with (event, zed)
  EXPECT_TRUE(index.has_tracked_names());
  EXPECT_EQ(snapshot_texts(index), (Pairs{{"Type", "b"}, {"event", "ab"}, {"event", "alpha"},
                                          {"event", "zed"}, {"event.sub", "b"}}));
  EXPECT_FALSE(index.has_tracked_names());
}

// ---- instance tests

TEST(InstanceTests, CaseInsensitiveEntryAndDepthZero) {
  TypeIndex index;
  index.merge("a.txt", collection({{"event", {"foo"}}}));
  RecordCollection records;
  records.links.push_back({"event", "alias", "event", "foo", {1, 0}, {1, 0}});
  index.merge_file_records("a.txt", std::move(records));
  EXPECT_TRUE(index.has_instance_ci("event", "Foo"));
  EXPECT_TRUE(index.has_instance_ci("event", "FOO"));
  EXPECT_FALSE(index.has_instance("event", "Foo", 4));
  EXPECT_TRUE(index.has_instance("event", "alias", 1));
  EXPECT_FALSE(index.has_instance("event", "alias", 0));
  EXPECT_FALSE(index.has_instance_ci("Event", "foo"));  // type keys are exact
  // With a lower-cased name in shared texts: direct, through a link, and neither.
  EXPECT_TRUE(index.has_instance_lower(SharedText("event"), SharedText("foo")));
  EXPECT_TRUE(index.has_instance_lower(SharedText("event"), SharedText("alias")));
  EXPECT_FALSE(index.has_instance_lower(SharedText("event"), SharedText("bar")));
  EXPECT_FALSE(index.has_instance_lower(SharedText("Event"), SharedText("foo")));
}

TEST(InstanceTests, LinkChainsStopAtDepthFourAndCyclesEnd) {
  TypeIndex index;
  index.merge("a.txt", collection({{"t", {"end"}}}));
  RecordCollection records;
  // n1 → n2 → n3 → n4 → end (four steps); m0 → n1 (five steps).
  records.links.push_back({"t", "n4", "t", "end", {1, 0}, {1, 0}});
  records.links.push_back({"t", "n3", "t", "n4", {1, 0}, {1, 0}});
  records.links.push_back({"t", "n2", "t", "n3", {1, 0}, {1, 0}});
  records.links.push_back({"t", "n1", "t", "n2", {1, 0}, {1, 0}});
  records.links.push_back({"t", "m0", "t", "n1", {1, 0}, {1, 0}});
  records.links.push_back({"c", "a", "c", "b", {1, 0}, {1, 0}});
  records.links.push_back({"c", "b", "c", "a", {1, 0}, {1, 0}});
  index.merge_file_records("r.txt", std::move(records));
  EXPECT_TRUE(index.has_instance_ci("t", "N1"));
  EXPECT_FALSE(index.has_instance_ci("t", "m0"));
  EXPECT_FALSE(index.has_instance_ci("c", "a"));
}

TEST(InstanceTests, PrefixRecords) {
  TypeIndex index;
  index.merge("a.txt", collection({{"tech", {"abc_x"}}, {"tech.rare", {"abc_y"}}}));
  RecordCollection records;
  records.prefixes.push_back({"tech", "dup_", "abc_", {1, 0}, {1, 0}});
  index.merge_file_records("r.txt", std::move(records));
  EXPECT_TRUE(index.has_instance_ci("tech", "DUP_x"));
  // Under a subtype key the prefix list of the base type is used and the whole key is tested.
  EXPECT_TRUE(index.has_instance_ci("tech.rare", "dup_y"));
  EXPECT_FALSE(index.has_instance_ci("tech.rare", "dup_x"));
  EXPECT_FALSE(index.has_instance_ci("tech", "dup_"));  // nothing after the prefix
  EXPECT_FALSE(index.has_instance_ci("tech", "du"));
  EXPECT_FALSE(index.has_instance("tech", "Dup_x", 4));  // prefix matching is case-sensitive

  TypeIndex empty_list;
  empty_list.prefix_records["tech"];
  EXPECT_FALSE(empty_list.has_instance_ci("tech", "dup_x"));
}

}  // namespace
}  // namespace qelvok::index::type_index
