// Taking a file out of every index the pipeline feeds: the known-file set, the localisation
// counter that moves only for a registry that held the file, and the watched stat record on each
// road (the retraction itself and the indexing of an excluded file).
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "index/known_files.hpp"
#include "lsp/pipeline/file_index.hpp"
#include "lsp/pipeline/validate.hpp"
#include "lsp/watch/watched_files_state.hpp"
#include "parser/parser.hpp"
#include "workspace_fixture.hpp"

namespace qelvok::lsp::test {
namespace {

namespace ti = index::type_index;

class Retraction : public WorkspaceFixture {
 protected:
  void know(const std::string& relative) {
    std::unique_lock lock(state_->workspace_info_mutex);
    ti::add_path(info::type_index_mut(state_->workspace_info).known_files, relative);
  }
  bool known(const std::string& relative) {
    std::shared_lock lock(state_->workspace_info_mutex);
    return ti::contains_path_ci(state_->workspace_info.type_index.get().known_files, relative);
  }
  void stat(const std::string& u) {
    std::lock_guard lock(state_->watched_files->stats_mutex);
    state_->watched_files->watched_stats.insert_or_assign(u, WatchedRecord{WatchedStat{1, 2}});
  }
  bool has_stat(const std::string& u) {
    std::lock_guard lock(state_->watched_files->stats_mutex);
    return state_->watched_files->watched_stats.contains(u);
  }
  std::uint64_t loc_counter() const { return state_->localisation_change_counter.load(); }
};

TEST_F(Retraction, KnownFilesStatsAndTheLocalisationCounter) {
  write("events/a.txt", "a = { }\n");
  write("events/b.txt", "b = { }\n");
  know("events/a.txt");
  know("events/gone.txt");
  const std::string a = uri("events/a.txt");
  stat(a);

  // Nothing in the key registries: the counter stays; the file leaves the known-file set.
  const auto before = loc_counter();
  validate::retract_file(*state_, a);
  EXPECT_EQ(loc_counter(), before);
  EXPECT_FALSE(known("events/a.txt"));
  EXPECT_FALSE(has_stat(a));

  // A file no longer on disk cannot be authorised: the known-file set is left alone.
  validate::retract_file(*state_, uri("events/gone.txt"));
  EXPECT_TRUE(known("events/gone.txt"));

  // Each registry that held the file moves the counter once.
  const std::string b = uri("events/b.txt");
  {
    std::unique_lock editor(state_->editor_loc_keys_mutex);
    state_->editor_loc_keys[b].insert("key_b");
  }
  {
    std::unique_lock disk(state_->localisation_entries_mutex);
    state_->localisation_entries[b].insert("key_b");
  }
  validate::retract_file(*state_, b);
  EXPECT_EQ(loc_counter(), before + 2);
  validate::retract_file(*state_, b);
  EXPECT_EQ(loc_counter(), before + 2);
}

TEST_F(Retraction, IndexingAnExcludedFileForgetsItsStatRecord) {
  {
    std::unique_lock lock(state_->settings_mutex);
    state_->settings.ignore_directories = {"ignored"};
  }
  write("ignored/x.txt", "x = { }\n");
  know("ignored/x.txt");
  const std::string x = uri("ignored/x.txt");
  stat(x);
  const auto tree = parser::parse_string("x = { }\n", state_->strings);
  index_parsed_file_as(*state_, x, tree, std::nullopt, "ignored/x.txt", false);
  EXPECT_FALSE(has_stat(x));
  EXPECT_FALSE(known("ignored/x.txt"));
}

}  // namespace
}  // namespace qelvok::lsp::test
