// The type index record: merging and removing files, copy on write, derived instances, value
// maps and name registries.
#include "index/type_index.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <shared_mutex>
#include <thread>

#include "index_test_util.hpp"

namespace qelvok::index::type_index {
namespace {

using testing::check_invariants;
using testing::collection;
using testing::dump;
using testing::found;

using testing::snapshot_texts;

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(TypeIndexRecord, NewIndexIsEmpty) {
  TypeIndex index = new_index();
  EXPECT_TRUE(index.instances.empty());
  EXPECT_TRUE(index.name_index.empty());
  EXPECT_TRUE(index.link_records.empty());
  EXPECT_FALSE(index.pending.has_value());
  EXPECT_FALSE(index.ready);
  EXPECT_FALSE(index.known_files.case_sensitive);
  EXPECT_FALSE(index.has_tracked_names());
  EXPECT_TRUE(TypeIndex::into_instances(new_index()).empty());
}

// Both spellings fold to "foo", so one slot holds positions 0 and 1. Its count covers every
// definition, while counted covers just those from counted files: 2 and 2 for a counted file, 2
// and 0 for an uncounted one. The name change is reported once, since the second definition adds
// no new name.
TEST(TypeIndexMerge, SameNameTwiceCountsTwiceAndNotesOnce) {
  for (bool uncounted : {false, true}) {
    TypeIndex index;
    index.merge_file("events/a.txt", collection({{"event", {"Foo", "foo"}}}), uncounted);
    const NameSlot& slot = index.name_index.at("event").at(SharedText("foo"));
    EXPECT_EQ(slot.count, 2u);
    EXPECT_EQ(slot.counted, uncounted ? 0u : 2u);
    EXPECT_EQ(testing::sorted_positions(slot.positions), "0,1,");
    EXPECT_EQ(index.name_counts.count("foo"), 2u);
    EXPECT_EQ(index.uncounted_files.contains("events/a.txt"), uncounted);
    EXPECT_EQ(snapshot_texts(index), (Pairs{{"event", "foo"}}));
    EXPECT_EQ(check_invariants(index), "");
  }
}

// Foo is defined under both keys, yet name_counts gives 1, because a key with a dot adds nothing
// to it. The subtype instance can still be found through its own key.
TEST(TypeIndexMerge, SubtypeKeysDoNotCountNamesAndSharedTextsAreShared) {
  TypeIndex index;
  index.merge("events/a.txt", collection({{"event", {"Foo"}}, {"event.hidden", {"Foo"}}}));
  EXPECT_EQ(index.name_counts.count("foo"), 1u);
  EXPECT_TRUE(index.has_direct_instance("event.hidden", "foo"));
  // One path text per merge, one lower-cased name shared by name_counts and name_index.
  const auto& a = index.instances.at("event")[0].file;
  const auto& b = index.instances.at("event.hidden")[0].file;
  EXPECT_TRUE(a.same_storage(b));
  // The keys are compared by storage and not by text: equal texts in separate allocations would
  // pass an equality check but lose the sharing.
  auto counted_key = index.name_counts.counts.find("foo")->first;
  auto slot_key = index.name_index.at("event").find("foo")->first;
  EXPECT_TRUE(counted_key.same_storage(slot_key));
  EXPECT_EQ(check_invariants(index), "");
}

// A type key with an empty list still gets an entry in instances, name_index and file_index, so
// code that walks these maps must accept empty lists. No name was defined, so nothing is tracked.
TEST(TypeIndexMerge, EmptyListCreatesEmptyEntriesWithoutChanges) {
  TypeIndex index;
  index.merge("a.txt", collection({{"event", {}}}));
  EXPECT_TRUE(index.instances.at("event").empty());
  EXPECT_TRUE(index.name_index.at("event").empty());
  EXPECT_TRUE(index.file_index.at(SharedText("a.txt")).at("event").empty());
  EXPECT_FALSE(index.has_tracked_names());
}

// A populated index: several files, subtype keys, an uncounted file, records, values and names.
TypeIndex populated() {
  // The "event" list becomes alpha, Beta, shared, shared, gamma. The name "shared" comes from a
  // counted and an uncounted file, giving count 2 and counted 1, and t1 is also defined in two
  // files with different case.
  TypeIndex index;
  index.merge("common/a.txt", collection({{"event", {"alpha", "Beta", "shared"}}, {"event.hidden", {"alpha"}}}));
  index.merge_file("base/b.txt", collection({{"event", {"shared", "gamma"}}, {"tech", {"t1"}}}), true);
  index.merge("common/c.txt", collection({{"tech", {"t2", "T1"}}}));
  RecordCollection records;
  records.links.push_back({"event.big", "Alpha", "tech", "T1", {2, 0}, {1, 0}});
  records.prefixes.push_back({"tech", "x_", "t", {3, 0}, {2, 0}});
  index.merge_file_records("common/c.txt", std::move(records));
  replace_file_values(index.dynamic_values, "common/a.txt", {{"flag", {"f1", "f2"}}});
  replace_file_names(index.scripted_loc_names, "common/a.txt", {"LocOne"});
  (void)index.tracked_names_snapshot();
  // Taking the snapshot just before this empties the tracked names, so a test's next snapshot
  // lists only changes the test itself caused.
  return index;
}

TEST(TypeIndexRemove, MergeThenRemoveRestoresTheIndexExactly) {
  TypeIndex index = populated();
  // The state is kept as text, so the comparison after removal covers whatever dump prints and not
  // a few chosen fields.
  const std::string before = dump(index);
  ASSERT_EQ(check_invariants(index), "");

  index.merge("mods/new.txt", collection({{"event", {"shared", "delta", "DELTA"}},
                                          {"event.hidden", {"shared"}},
                                          {"brand_new", {"x"}}}));
  RecordCollection records;
  records.links.push_back({"event.hidden", "delta", "event", "alpha", {1, 0}, {1, 0}});
  records.prefixes.push_back({"event", "d_", "a", {1, 0}, {1, 0}});
  index.merge_file_records("mods/new.txt", std::move(records));
  // The value f1 and, further down, the name LocOne are already supplied by common/a.txt. Removing
  // the new file must therefore lower their counts and not erase them.
  replace_file_values(index.dynamic_values, "mods/new.txt", {{"flag", {"f1", "new"}}, {"kind2", {"v"}}});
  replace_file_values(index.value_set_values, "mods/new.txt", {{"set", {"a"}}});
  replace_file_names(index.scripted_loc_names, "mods/new.txt", {"LocOne", "Two"});
  replace_file_names(index.scripted_gui_names, "mods/new.txt", {"Gui"});
  // One definition each comes from common/a.txt, base/b.txt and mods/new.txt. The one under
  // event.hidden belongs to a different slot.
  EXPECT_EQ(index.name_index.at("event").at(SharedText("shared")).count, 3u);
  ASSERT_EQ(check_invariants(index), "");
  (void)index.tracked_names_snapshot();

  index.remove_file("mods/new.txt");
  EXPECT_EQ(dump(index), before);
  EXPECT_EQ(check_invariants(index), "");
  // Names whose last definition left are reported, lower-cased; "shared" is still defined.
  EXPECT_EQ(snapshot_texts(index), (Pairs{{"brand_new", "x"}, {"event", "delta"}, {"event.hidden", "shared"}}));
}

TEST(TypeIndexRemove, CountsGoTwoOneGone) {
  TypeIndex index;
  index.merge("a.txt", collection({{"event", {"Foo"}}}));
  index.merge("b.txt", collection({{"event", {"foo"}}}));
  EXPECT_EQ(index.count_instances_named("event", "FOO"), 2u);
  (void)index.tracked_names_snapshot();
  index.remove_file("a.txt");
  EXPECT_EQ(index.count_instances_named("event", "foo"), 1u);
  EXPECT_FALSE(index.has_tracked_names());
  index.remove_file("b.txt");
  EXPECT_EQ(index.count_instances_named("event", "foo"), 0u);
  EXPECT_FALSE(index.instances.contains("event"));
  EXPECT_FALSE(index.name_index.contains("event"));
  EXPECT_EQ(snapshot_texts(index), (Pairs{{"event", "foo"}}));
}

TEST(TypeIndexRemove, SwapRemovalFixesPositionsOfTheMovedInstance) {
  TypeIndex index;
  // Positions 0..7 of "event": the file x.txt holds positions 3 and 7.
  for (int i = 0; i < 8; ++i) {
    const std::string file = (i == 3 || i == 7) ? "x.txt" : "f" + std::to_string(i) + ".txt";
    index.merge(file, collection({{"event", {"n" + std::to_string(i)}}}));
  }
  // Position 7 is the end of the list and simply drops off. Position 3 is then filled by the last
  // remaining instance, n6 from position 6. Both the file entry of f6.txt and the name slot of n6
  // must change from 6 to 3, or they would point past the six instances left.
  index.remove_file("x.txt");
  const auto& list = index.instances.at("event");
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list[3].name, "n6");
  EXPECT_EQ(testing::sorted_positions(index.file_index.at(SharedText("f6.txt")).at("event")), "3,");
  EXPECT_EQ(testing::sorted_positions(index.name_index.at("event").at(SharedText("n6")).positions), "3,");
  EXPECT_EQ(check_invariants(index), "");
}

// While both files are present, the slot has count 2 but counted 1. Removing the uncounted file
// must lower count alone; lowering counted as well would leave 0 for a name that a.txt still
// defines. The key event.sub had no other instance, so it disappears.
TEST(TypeIndexRemove, UncountedFileCountsAndSubtypeKeys) {
  TypeIndex index;
  index.merge("a.txt", collection({{"event", {"foo"}}}));
  index.merge_file("b.txt", collection({{"event", {"FOO"}}, {"event.sub", {"foo"}}}), true);
  EXPECT_EQ(index.count_instances_named("event", "foo"), 1u);
  index.remove_file("b.txt");
  const NameSlot& slot = index.name_index.at("event").at(SharedText("foo"));
  EXPECT_EQ(slot.count, 1u);
  EXPECT_EQ(slot.counted, 1u);
  EXPECT_EQ(index.name_counts.count("foo"), 1u);
  EXPECT_FALSE(index.instances.contains("event.sub"));
  EXPECT_FALSE(index.uncounted_files.contains("b.txt"));
  EXPECT_EQ(check_invariants(index), "");
}

// A path merged uncounted with an empty collection must leave `uncounted_files` on removal;
// otherwise a later counted merge of the same path is treated as uncounted when it is removed,
// `counted` stays too high and the remaining single definition looks like a duplicate.
TEST(TypeIndexRemove, UncountedPathWithoutInstancesLeavesUncountedFiles) {
  TypeIndex index;
  // No type key means no instance, so the mark in uncounted_files is all this merge leaves to
  // clean up.
  index.merge_file("a.txt", TypeCollection{}, true);
  EXPECT_TRUE(index.uncounted_files.contains("a.txt"));
  index.remove_file("a.txt");
  EXPECT_FALSE(index.uncounted_files.contains("a.txt"));

  index.merge("a.txt", collection({{"event", {"foo"}}}));
  index.merge("b.txt", collection({{"event", {"foo"}}}));
  EXPECT_EQ(index.count_instances_named("event", "foo"), 2u);
  index.remove_file("a.txt");
  EXPECT_EQ(index.count_instances_named("event", "foo"), 1u);
  EXPECT_EQ(check_invariants(index), "");
}

// These files have records but no instances, so removal cannot rely on file_index to find what
// they own; record_files has to lead to it.
TEST(TypeIndexRemove, RecordsOfAFileWithoutInstancesDisappear) {
  TypeIndex index;
  RecordCollection records;
  records.links.push_back({"event.x", "a", "event", "b", {1, 0}, {1, 0}});
  records.prefixes.push_back({"event", "p_", "q_", {1, 0}, {1, 0}});
  // The collection is passed without a move so that the same records can be merged again for
  // keep.txt. Both files then have an entry under the same type key and name, and removal must
  // take out only its own.
  index.merge_file_records("r.txt", records);
  index.merge_file_records("keep.txt", records);
  index.remove_file("r.txt");
  ASSERT_EQ(index.link_records.at("event.x").at("a").size(), 1u);
  EXPECT_EQ(index.link_records.at("event.x").at("a")[0].file, "keep.txt");
  ASSERT_EQ(index.prefix_records.at("event").size(), 1u);
  index.remove_file("keep.txt");
  EXPECT_TRUE(index.link_records.empty());
  EXPECT_TRUE(index.prefix_records.empty());
  EXPECT_TRUE(index.record_files.empty());
}

TEST(TypeIndexRemove, UnknownFileChangesNothing) {
  TypeIndex index = populated();
  const std::string before = dump(index);
  index.remove_file("nowhere.txt");
  EXPECT_EQ(dump(index), before);
}

TEST(TypeIndexApplyNameSet, EmptySetChangesNothing) {
  TypeIndex index = populated();
  const std::string before = dump(index);
  index.apply_name_set({});
  EXPECT_EQ(dump(index), before);
}

// Several files are dropped in one call and the survivors keep their relative order. The list
// starts as alpha, Beta, shared, shared, gamma, zeta; without base/b.txt, zeta moves from position
// 5 to 3, so the positions held per file and per name must follow.
TEST(TypeIndexApplyNameSet, RemovesFilesKeepsOrderAndRebuildsPositions) {
  TypeIndex index = populated();
  index.merge("common/d.txt", collection({{"event", {"zeta"}}}));
  (void)index.tracked_names_snapshot();
  index.apply_name_set({SharedText("base/b.txt"), SharedText("common/c.txt")});
  std::vector<std::string> names;
  for (const auto& i : index.instances.at("event")) names.push_back(i.name);
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Beta", "shared", "zeta"}));
  EXPECT_FALSE(index.instances.contains("tech"));
  EXPECT_FALSE(index.name_index.contains("tech"));
  EXPECT_TRUE(index.uncounted_files.empty());
  // All link and prefix records came from common/c.txt, so both maps must end up empty without
  // leftover keys.
  EXPECT_TRUE(index.link_records.empty());
  EXPECT_TRUE(index.prefix_records.empty());
  // The definition that went was the uncounted one, so counted stays at 1 while the total falls
  // from 2 to 1.
  EXPECT_EQ(index.name_index.at("event").at(SharedText("shared")).counted, 1u);
  for (const auto& [file, keys] : index.file_index)
    for (const auto& [key, positions] : keys) EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  EXPECT_EQ(check_invariants(index), "");
  // The name "shared" is absent because common/a.txt still defines it. The name t1 appears once
  // although both dropped files defined it, as "t1" and "T1".
  EXPECT_EQ(snapshot_texts(index), (Pairs{{"event", "gamma"}, {"tech", "t1"}, {"tech", "t2"}}));

  index.apply_name_set({SharedText("common/a.txt"), SharedText("common/d.txt")});
  EXPECT_TRUE(index.instances.empty());
  EXPECT_TRUE(index.name_index.empty());
  EXPECT_TRUE(index.file_index.empty());
  EXPECT_TRUE(index.name_counts.empty());
}

TEST(TypeIndexCopyOnWrite, NoCopyWithoutSnapshotAndSnapshotsNeverChange) {
  SharedIndex holder;
  TypeIndex* first = &holder.make_mut();
  first->merge("a.txt", collection({{"event", {"foo"}}}));
  EXPECT_EQ(&holder.make_mut(), first);  // nobody else holds it: written in place

  // From here on a second holder exists, so the next make_mut must hand out a copy. Writing in
  // place would change what the reader sees.
  auto reader = holder.snapshot();
  const std::string seen = dump(*reader);
  TypeIndex& writable = holder.make_mut();
  EXPECT_NE(&writable, first);
  writable.merge("b.txt", collection({{"event", {"bar"}}}));
  writable.remove_file("a.txt");
  // The reader still sees foo and no bar, although the writer has since added b.txt and removed
  // a.txt.
  EXPECT_EQ(dump(*reader), seen);
  EXPECT_TRUE(reader->has_direct_instance("event", "foo"));
  EXPECT_FALSE(holder.get().has_direct_instance("event", "foo"));
  // After the first copy the writer owns its copy: no further copies.
  EXPECT_EQ(&holder.make_mut(), &writable);
  // The tracked names are shared by both copies.
  EXPECT_EQ(reader->tracked.get(), holder.get().tracked.get());
  // Tracked names are the exception to the frozen snapshot: both copies point to one set, so a
  // name tracked through the writer shows up in the reader too.
  writable.track_name("event", SharedText("zzz"));
  EXPECT_TRUE(reader->is_tracked_name("event", "zzz"));
}

// Readers take snapshots under the read lock and keep reading them after releasing it, while the
// writer merges and removes under the write lock: every snapshot stays internally consistent.
TEST(TypeIndexCopyOnWrite, ReadersKeepConsistentSnapshotsWhileTheWriterWorks) {
  SharedIndex holder;
  std::shared_mutex lock;
  std::atomic<bool> done{false};
  std::atomic<int> checked{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        // The pointer is declared outside the locked block, so the snapshot stays alive after the
        // lock is released and the slow checks do not hold up the writer.
        std::shared_ptr<const TypeIndex> snap;
        {
          std::shared_lock guard(lock);
          snap = holder.snapshot();
        }
        const std::string first = dump(*snap);
        EXPECT_EQ(check_invariants(*snap), "");
        (void)snap->is_tracked_name("event", "n1");
        // A second dump that equals the first shows that nothing was written into this snapshot
        // while it was being read.
        EXPECT_EQ(dump(*snap), first);
        ++checked;
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    // The lock covers the whole change, not just make_mut. A snapshot taken after make_mut had
    // returned the object for writing in place would otherwise show a half-finished update.
    std::unique_lock guard(lock);
    TypeIndex& index = holder.make_mut();
    // Seven paths are reused in turn, so from the eighth round on each merge replaces a file that
    // is already present.
    const std::string path = "f" + std::to_string(i % 7) + ".txt";
    // The batch is opened before the old content is removed and committed after the new content is
    // merged, so both halves of the replacement fall into one batch.
    index.begin_pending(path);
    index.remove_file(path);
    index.merge(path, collection({{"event", {"n" + std::to_string(i), "shared"}}, {"event.sub", {"shared"}}}));
    index.commit_pending();
  }
  while (checked.load() < 3) std::this_thread::yield();
  done = true;
  for (auto& t : readers) t.join();
  // The readers have been joined, so the index can be read without the lock.
  EXPECT_EQ(check_invariants(holder.get()), "");
  // Each of the seven files holds one "shared" under "event" after its last replacement. The one
  // under event.sub has its own slot, so the count is 7.
  EXPECT_EQ(holder.get().name_index.at("event").at(SharedText("shared")).count, 7u);
}

// Copying an index gives the copy its own pending batch, unlike the tracked names, which stay
// shared. A change noted in b must not appear in the batch a has open.
TEST(TypeIndexCopyOnWrite, PendingBatchIsCopiedNotShared) {
  TypeIndex a;
  a.begin_pending("x.txt");
  TypeIndex b = a;
  b.note_definition_change("event", SharedText("foo"), true);
  EXPECT_TRUE(a.pending->changes.empty());
  EXPECT_EQ(b.pending->changes.size(), 1u);
}

TEST(TypeIndexDerived, LinkAndPrefixRecordsBecomeInstances) {
  TypeIndex index;
  // Without records there is nothing to derive, and the call must not leave empty type keys
  // behind.
  index.add_derived_instances();
  EXPECT_TRUE(index.instances.empty());

  // The name "b_" consists of nothing but the prefix that the record below looks for, which tests
  // the case where no text remains after it.
  index.merge("t.txt", collection({{"tech", {"target"}}, {"x", {"b_one", "b_"}}}));
  RecordCollection records;
  // A link record yields its instance only if the target exists, compared without case: TARGET
  // finds target. The record for Nope points to a tech that is not there and yields nothing.
  records.links.push_back({"event.hidden", "Foo", "tech", "TARGET", {9, 1}, {8, 2}});
  records.links.push_back({"event.hidden", "foo", "tech", "target", {5, 0}, {4, 0}});
  records.links.push_back({"event.hidden", "Nope", "tech", "missing", {1, 0}, {1, 0}});
  // For each name of type x that starts with B_, ignoring case, the prefix is swapped for A_. So
  // b_one gives a_one, while b_ has nothing after the prefix and gives nothing.
  records.prefixes.push_back({"x", "A_", "B_", {7, 0}, {6, 0}});
  index.merge_file_records("r.txt", std::move(records));
  index.add_derived_instances();

  const auto& hidden = index.instances.at("event.hidden");
  ASSERT_EQ(hidden.size(), 1u);  // both link records imply (event.hidden, foo): derived once
  // A derived instance carries the path of the file that holds the record, not that of the target
  // in t.txt.
  EXPECT_EQ(hidden[0].file, "r.txt");
  EXPECT_FALSE(index.has_direct_instance("event.hidden", "nope"));
  EXPECT_TRUE(index.has_direct_instance("x", "a_one"));
  EXPECT_FALSE(index.has_direct_instance("x", "a_"));
  EXPECT_EQ(check_invariants(index), "");

  const std::string once = dump(index);
  // Deriving again must add nothing, since the instances from the first run already exist.
  index.add_derived_instances();
  EXPECT_EQ(dump(index), once);
}

TEST(TypeIndexValues, ReplaceAndRemoveFileValues) {
  DynamicValueMap map;
  replace_file_values(map, "a.txt", {{"k", {"x", "x", "y"}}});
  replace_file_values(map, "b.txt", {{"k", {"x"}}});
  // Repeats within one file count separately: two from a.txt and one from b.txt make 3.
  EXPECT_EQ(map.values.at(SharedText("k")).count("x"), 3u);
  EXPECT_TRUE(has_dynamic_value(map, "k", "y"));
  // Dynamic values are compared with case, unlike the names in a NameRegistry.
  EXPECT_FALSE(has_dynamic_value(map, "k", "Y"));
  // Replacing with an empty map takes out the file's old values and leaves no entry for the file.
  // The count of x falls from 3 to 1, so x stays known through b.txt, while y is gone.
  replace_file_values(map, "a.txt", {});
  EXPECT_FALSE(map.by_file.contains("a.txt"));
  EXPECT_TRUE(has_dynamic_value(map, "k", "x"));
  EXPECT_FALSE(has_dynamic_value(map, "k", "y"));
  remove_file_values(map, "b.txt");
  EXPECT_TRUE(map.values.empty());
  // Removing a file that has already gone is allowed and does nothing.
  remove_file_values(map, "b.txt");
}

TEST(TypeIndexValues, NameRegistries) {
  NameRegistry registry;
  // Names from files are folded but not filtered: Foo and foo count as 2, and the empty name is
  // kept.
  replace_file_names(registry, "a.txt", {"Foo", "foo", ""});
  EXPECT_EQ(registry.names.count("foo"), 2u);
  EXPECT_TRUE(is_known_name_in(registry, "FOO"));
  EXPECT_TRUE(is_known_name_in(registry, ""));
  // Extra names are a folded set without the empty name, so these three entries shrink to the
  // single "abc".
  set_extra_names(registry, {"Abc", "", "ABC"});
  EXPECT_EQ(registry.extra.size(), 1u);
  EXPECT_TRUE(registry.extra.contains("abc"));
  // Extra names belong to no file, so "abc" is still known after the only file has been removed.
  remove_file_names(registry, "a.txt");
  EXPECT_TRUE(registry.names.empty());
  EXPECT_TRUE(is_known_name_in(registry, "aBc"));
  // Each call replaces the whole extra set, so an empty list clears it.
  set_extra_names(registry, {});
  EXPECT_FALSE(is_known_name_in(registry, "abc"));
  replace_file_names(registry, "b.txt", {});
  EXPECT_TRUE(registry.by_file.empty());
}

TEST(TypeIndexRecords, EmptyRecordCollectionChangesNothing) {
  TypeIndex index;
  index.merge_file_records("a.txt", {});
  EXPECT_TRUE(index.link_records.empty());
  EXPECT_TRUE(index.record_files.empty());
}

TEST(TypeIndexRecords, IntoInstancesKeepsOnlyTheInstances) {
  TypeIndex index = populated();
  auto tracked = index.tracked;
  // The local copy is itself one of the owners, so only the difference between the two counts
  // matters.
  const long uses = tracked.use_count();
  InstanceMap map = TypeIndex::into_instances(std::move(index));
  // Three "event" instances come from common/a.txt and two from base/b.txt; uncounted instances
  // are kept as well.
  EXPECT_EQ(map.at("event").size(), 5u);
  // One owner fewer shows that the rest of the index was released and did not live on in the
  // moved-from object.
  EXPECT_EQ(tracked.use_count(), uses - 1);
}

}  // namespace
}  // namespace qelvok::index::type_index
