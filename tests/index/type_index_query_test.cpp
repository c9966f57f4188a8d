// Queries of the type index by file, position and name.
#include <gtest/gtest.h>

#include "index/type_index.hpp"
#include "index_test_util.hpp"

namespace qelvok::index::type_index {
namespace {

using testing::found;

// Three instances of "event" end up at positions 0 to 2: foo and Bar from a.txt, then FOO from
// b.txt. Merging b.txt second matters, because the lookup by smallest position has to meet
// foo_title before other_title.
TypeIndex sample() {
  TypeIndex index;
  TypeCollection a;
  a["event"] = {found("foo", 3, 4, "foo_title"), found("Bar", 7, 0)};
  a["event.hidden"] = {found("foo", 3, 4)};
  // This key begins with the letters "event" but not with "event.", so a subtype test that forgot
  // the dot would wrongly list it beside event.hidden.
  a["eventx.y"] = {found("foo", 3, 4)};
  index.merge("events/a.txt", std::move(a));
  TypeCollection b;
  b["event"] = {found("FOO", 1, 0, "other_title")};
  index.merge_file("events/b.txt", std::move(b), true);
  return index;
}

TEST(TypeIndexQuery, InstancesInFileListsPlainTypeKeysOnly) {
  TypeIndex index = sample();
  auto listed = index.instances_in_file("events/a.txt");
  std::vector<std::string> names;
  for (const auto& item : listed) names.push_back(std::string(item.type_key) + ":" + item.instance->name);
  // Sorting keeps the check independent of the order in which type keys are visited.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"event:Bar", "event:foo"}));
  EXPECT_TRUE(index.instances_in_file("nowhere.txt").empty());
}

TEST(TypeIndexQuery, PositionQueries) {
  TypeIndex index = sample();
  const TypeInstance* hit = index.find_instance_at("events/a.txt", "event", "foo", 3, 4);
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(hit->primary_loc_key, "foo_title");
  // Line, column and spelling must all match exactly here, whereas the lookups by name ignore
  // case.
  EXPECT_EQ(index.find_instance_at("events/a.txt", "event", "foo", 3, 5), nullptr);
  EXPECT_EQ(index.find_instance_at("events/a.txt", "event", "Foo", 3, 4), nullptr);

  auto types = index.find_instance_types("events/a.txt", "event", "foo", {3, 4});
  std::sort(types.begin(), types.end());
  EXPECT_EQ(types, (std::vector<std::string_view>{"event", "event.hidden"}));
  // "eve" is a text prefix of "event" but not a whole key, so it matches nothing.
  EXPECT_TRUE(index.find_instance_types("events/a.txt", "eve", "foo", {3, 4}).empty());
}

TEST(TypeIndexQuery, NameQueries) {
  TypeIndex index = sample();
  // The smallest position with a primary key wins; names fold ASCII case.
  EXPECT_EQ(index.first_instance_named("event", "FOO"), std::optional<std::string_view>("foo_title"));
  // Bar exists but has no primary key, which gives the same empty answer as an unknown type.
  EXPECT_EQ(index.first_instance_named("event", "bar"), std::nullopt);
  EXPECT_EQ(index.first_instance_named("nothing", "bar"), std::nullopt);

  auto places = index.instances_named("Foo");
  EXPECT_EQ(places.size(), 4u);  // event ×2, event.hidden, eventx.y
  EXPECT_TRUE(index.instances_named("missing").empty());

  EXPECT_EQ(index.count_instances_named("event", "foo"), 1u);  // b.txt is uncounted
  EXPECT_EQ(index.count_instances_named("nothing", "foo"), 0u);
  EXPECT_TRUE(index.is_any_instance_name("BAR"));
  EXPECT_FALSE(index.is_any_instance_name("event"));
}

TEST(TypeIndexQuery, FirstInstanceNamedPrefersTheSmallestPosition) {
  TypeIndex index;
  // One instance is merged per file, so file number i gets position i. Only positions 2 and 5 are
  // named "n", and each of them carries its own key.
  for (int i = 0; i < 6; ++i) {
    TypeCollection c;
    std::optional<std::string> key;
    if (i == 2) key = "at2";
    if (i == 5) key = "at5";
    c["t"] = {found(i == 2 || i == 5 ? "n" : "other" + std::to_string(i), 1, 0, key)};
    index.merge("f" + std::to_string(i), std::move(c));
  }
  // Slot positions are stored in any order; the answer must not depend on it.
  auto& positions = index.name_index.find_mut("t")->second.find_mut("n")->second.positions;
  // With the larger position possibly first in the slot, taking the first entry would answer at5.
  // The lookup has to compare positions to arrive at at2.
  std::reverse(positions.begin(), positions.end());
  EXPECT_EQ(index.first_instance_named("t", "N"), std::optional<std::string_view>("at2"));
}

TEST(TypeIndexQuery, BrokenPositionRaisesInsteadOfReadingOutside) {
  TypeIndex index = sample();
  // The sample holds three "event" instances, so valid positions end at 2 and 99 points past the
  // list.
  index.file_index.find_mut("events/a.txt")->second.at("event").push_back(99);
  EXPECT_THROW((void)index.instances_in_file("events/a.txt"), std::logic_error);
}

}  // namespace
}  // namespace qelvok::index::type_index
