// Tables and vectors whose copies share storage: a copy taken at any point keeps the contents it
// had, whatever the original does afterwards (writes, erasures, growth past several shard
// doublings), and the original keeps behaving like an ordinary map.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "index/cow_table.hpp"
#include "index/shared_text.hpp"

namespace qelvok::index {
namespace {

using Table = ShardedTable<TextMap<int>>;
using Model = std::map<std::string, int>;

// Walks the table into an ordered map that can be compared with the model. emplace refuses a key
// it already holds, so an entry visited twice is reported instead of silently overwriting the
// first.
Model contents(const Table& table) {
  Model out;
  for (const auto& [key, value] : table) EXPECT_TRUE(out.emplace(key, value).second) << "visited twice: " << key;
  return out;
}

TEST(ShardedTable, CopiesKeepTheirContentsWhileTheOriginalChanges) {
  // The fixed seed gives the same sequence of operations on each run, so a failure can be
  // repeated.
  std::mt19937 random(7);
  Table table;
  Model model;
  std::vector<std::pair<Table, Model>> copies;
  for (int step = 0; step < 20000; ++step) {
    // With 3000 possible keys over 20000 steps, keys come up again and again, so writes,
    // increments and erasures often meet an existing entry.
    const std::string key = "k" + std::to_string(random() % 3000);
    switch (random() % 4) {
      case 0:
      case 1: {
        const int value = static_cast<int>(random() % 100);
        table[key] = value;
        model[key] = value;
        break;
      }
      case 2:
        // An absent key must be skipped on both sides; reaching it through operator[] in the model
        // would add an entry the table lacks.
        if (auto* entry = table.find_mut(key)) ++entry->second;
        if (auto it = model.find(key); it != model.end()) ++it->second;
        break;
      default:
        EXPECT_EQ(table.erase(key), model.erase(key));
    }
    // Taken after the step's change, at steps 0, 1500 and so on up to 19500, which makes 14 copies
    // from nearly empty to well filled.
    if (step % 1500 == 0) copies.emplace_back(table, model);
  }
  // Guards the test itself: with a single shard the run would not have covered growth.
  EXPECT_GT(table.shard_count(), 1u);
  EXPECT_EQ(table.size(), model.size());
  EXPECT_EQ(contents(table), model);
  for (const auto& [key, value] : model) {
    ASSERT_TRUE(table.contains(key));
    EXPECT_EQ(table.at(key), value);
    EXPECT_EQ(table.find(key)->second, value);
  }
  EXPECT_EQ(table.find("absent"), table.end());
  EXPECT_THROW((void)table.at("absent"), std::out_of_range);
  for (const auto& [copy, expected] : copies) {
    EXPECT_EQ(copy.size(), expected.size());
    EXPECT_EQ(contents(copy), expected);
  }

  // Erasing by predicate in the original leaves a copy whole.
  const Table before = table;
  // The count returned here is checked below through the copy: its size must be what is left in
  // the model plus what was erased.
  const std::size_t erased = table.erase_if([](const auto& entry) { return entry.second % 2 == 0; });
  std::erase_if(model, [](const auto& entry) { return entry.second % 2 == 0; });
  EXPECT_EQ(table.size(), model.size());
  EXPECT_EQ(before.size(), model.size() + erased);
  EXPECT_EQ(contents(table), model);
}

TEST(ShardedTable, SetsInsertOnceAndCopiesShareUntouchedShards) {
  ShardedTable<SharedTextSet> set;
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(set.insert(SharedText("p" + std::to_string(i))).second);
  EXPECT_FALSE(set.insert(SharedText("p5")).second);
  const ShardedTable<SharedTextSet> copy = set;
  // Written after the copy was taken, so the new text may appear in the original only; the copy
  // stays at 1000.
  set.insert(SharedText("new"));
  EXPECT_TRUE(set.contains("new"));
  EXPECT_FALSE(copy.contains("new"));
  EXPECT_EQ(copy.size(), 1000u);
  set.clear();
  EXPECT_TRUE(set.empty());
  EXPECT_EQ(set.begin(), set.end());
  EXPECT_TRUE(copy.contains("p999"));
}

TEST(ChunkedVector, CopiesKeepTheirElementsWhileTheOriginalChanges) {
  ChunkedVector<std::string, 4> list;
  std::vector<std::string> model;
  for (int i = 0; i < 37; ++i) {
    list.push_back("s" + std::to_string(i));
    model.push_back("s" + std::to_string(i));
  }
  const ChunkedVector<std::string, 4> copy = list;
  const std::vector<std::string> copied = model;
  // Swap-removal as the index does it, then growth again.
  for (std::size_t p : {3u, 0u, 20u}) {
    // The last element moves into the gap and the tail is dropped: "s36" goes to 3, "s35" to 0 and
    // "s34" to 20, leaving 34 of 37. Moving out goes through mut as well, or the string would be
    // emptied in the copy too.
    list.mut(p) = std::move(list.mut(list.size() - 1));
    list.pop_back();
    model[p] = model.back();
    model.pop_back();
  }
  list.push_back("tail");
  model.push_back("tail");
  EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()), model);
  EXPECT_EQ(std::vector<std::string>(copy.begin(), copy.end()), copied);
  EXPECT_EQ(list.back(), "tail");
  EXPECT_THROW((void)list.at(list.size()), std::out_of_range);
  ChunkedVector<std::string, 4> shared = copy;
  // take is called on a further copy, so handing out the elements must not drain the storage that
  // copy still uses.
  EXPECT_EQ(std::move(shared).take(), copied);
  EXPECT_EQ(copy.size(), copied.size());
}

}  // namespace
}  // namespace qelvok::index
