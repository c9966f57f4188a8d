// Watched-file changes applied in-process: the refresh of changed files (stat records, open,
// excluded and vanished files), the removal of deleted files from every registry, deleted-folder
// expansion, and the state a renamed file takes along or leaves behind.

#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>

#include "index/known_files.hpp"
#include "lsp/pipeline/file_index.hpp"
#include "lsp/documents/renamed_files.hpp"
#include "lsp/watch/closed_dependents.hpp"
#include "lsp/watch/deleted_folders.hpp"
#include "lsp/watch/watched_apply.hpp"
#include "lsp/watch/watched_batch.hpp"
#include "lsp/watch/watched_state.hpp"
#include "lsp/watch/watched_files_state.hpp"
#include "lsp/config/rules_reload.hpp"
#include "parser/parser.hpp"
#include "rules/load.hpp"
#include "validation/inline_scripts.hpp"
#include "workspace_fixture.hpp"

namespace {

namespace lsp = qelvok::lsp;
namespace rt = qelvok::rt;
namespace watched = qelvok::lsp::scan::watched;
using qelvok::support::TextSet;
using namespace std::chrono_literals;

rt::Task<void> sleep_long() { co_await rt::sleep(60s); }

class WatchedApply : public lsp::test::WorkspaceFixture {
 protected:
  bool refresh(std::vector<std::string> changes) {
    bool kept_going = false;
    run([&]() -> rt::Task<void> {
      auto body = watched::refresh_changed_files(handle_, std::move(changes), effects_);
      kept_going = co_await std::move(body);
    });
    return kept_going;
  }
  void remove(std::vector<std::string> deletes) {
    run([&] { return watched::remove_deleted_files(handle_, std::move(deletes), effects_); });
  }
  bool has_stat(const std::string& u) {
    std::lock_guard lock(state_->watched_files->stats_mutex);
    return state_->watched_files->watched_stats.contains(u);
  }
  bool indexed(const std::string& u) {
    std::shared_lock lock(state_->workspace_info_mutex);
    return state_->workspace_info.files.contains(u);
  }
  void set_mtime(const std::string& relative, long seconds) {
    const timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimes((root_ / relative).c_str(), times), 0);
  }
  void know(const std::string& relative) {
    std::unique_lock lock(state_->workspace_info_mutex);
    qelvok::index::type_index::add_path(state_->workspace_info.type_index.make_mut().known_files, relative);
  }
  bool is_known(const std::string& relative) {
    std::shared_lock lock(state_->workspace_info_mutex);
    return qelvok::index::type_index::contains_path_ci(state_->workspace_info.type_index.get().known_files, relative);
  }
  // Rules with an "event" type under events/, and the workspace index marked ready.
  void ready() {
    auto loaded = qelvok::rules::load_rules("tests/fixtures/pipeline/plain_rules", state_->strings,
                                            qelvok::rules::kRulesScanBudget);
    ASSERT_TRUE(lsp::config::install_rules(*handle_, std::move(loaded.rules), 1));
    state_->workspace_index_ready.store(true);
  }

  watched::BatchEffects effects_;
};

// A change reported again with the stat its applied text was read with is not applied again; the
// stat taken moments after a write is confirmed by the text.
TEST_F(WatchedApply, ChangedFileIsReadOnceUntilItsStatChanges) {
  ready();
  write("events/a.txt", "a = { }\n");
  set_mtime("events/a.txt", 1'000'000);
  const auto a = uri("events/a.txt");

  ASSERT_TRUE(refresh({a}));
  ASSERT_EQ(published(a).size(), 1u);
  EXPECT_FALSE(published(a).back().contains("version"));
  EXPECT_TRUE(has_stat(a));
  EXPECT_TRUE(indexed(a));
  EXPECT_TRUE(effects_.views_changed);

  // The same size and modification time: not read again.
  ASSERT_TRUE(refresh({a}));
  EXPECT_EQ(published(a).size(), 1u);

  // The same size with a new modification time is new content.
  write("events/a.txt", "b = { }\n");
  set_mtime("events/a.txt", 2'000'000);
  ASSERT_TRUE(refresh({a}));
  EXPECT_EQ(published(a).size(), 2u);

  // New text of the same size with the modification time set back (a copy keeping times): the
  // change time tells it, and the index takes the new text.
  write("events/a.txt", "c = { }\n");
  set_mtime("events/a.txt", 2'000'000);
  ASSERT_TRUE(refresh({a}));
  EXPECT_EQ(published(a).size(), 3u);
  std::shared_lock lock(state_->workspace_info_mutex);
  EXPECT_TRUE(state_->workspace_info.files.find(a)->second.instance_names.contains("c"));
}

TEST_F(WatchedApply, OpenDocumentsAreLeftToTheEditorAndExcludedOnesRetracted) {
  ready();
  write("events/open.txt", "a = 1\n");
  const auto open_uri = uri("events/open.txt");
  open(open_uri, 1, "a = 1\n");
  ASSERT_TRUE(settled());
  const auto before = published(open_uri).size();

  {
    std::unique_lock lock(state_->settings_mutex);
    state_->settings.ignore_directories = {"gfx"};
  }
  write("gfx/x.txt", "a = 1\n");
  const auto excluded = uri("gfx/x.txt");
  {
    std::unique_lock lock(state_->workspace_info_mutex);
    state_->workspace_info.files[excluded].instances_digest = 5;
  }

  write("events/open.txt", "a = 2\n");
  ASSERT_TRUE(refresh({open_uri, excluded}));
  EXPECT_EQ(published(open_uri).size(), before);
  EXPECT_FALSE(has_stat(open_uri));
  EXPECT_FALSE(indexed(excluded));
  ASSERT_EQ(published(excluded).size(), 1u);
  EXPECT_TRUE(published(excluded).back().at("diagnostics").as_array().empty());
}

// A file changed and then deleted before its batch ran is a deletion: it leaves the indexes and
// its diagnostics are cleared, also when its folder went with it.
TEST_F(WatchedApply, ChangedFileThatNoLongerExistsIsRemoved) {
  ready();
  write("events/a.txt", "a = { }\n");
  write("events/sub/b.txt", "b = { }\n");
  const auto a = uri("events/a.txt");
  const auto b = uri("events/sub/b.txt");
  ASSERT_TRUE(refresh({a, b}));
  know("events/a.txt");
  ASSERT_TRUE(indexed(a));
  ASSERT_TRUE(has_stat(b));

  std::filesystem::remove(root_ / "events/a.txt");
  std::filesystem::remove_all(root_ / "events/sub");
  effects_ = {};
  ASSERT_TRUE(refresh({a, b}));
  for (const auto& u : {a, b}) {
    EXPECT_FALSE(indexed(u)) << u;
    EXPECT_FALSE(has_stat(u)) << u;
    ASSERT_EQ(published(u).size(), 2u) << u;
    EXPECT_TRUE(published(u).back().at("diagnostics").as_array().empty()) << u;
  }
  EXPECT_FALSE(is_known("events/a.txt"));
  EXPECT_TRUE(effects_.known_files_changed);
}

TEST_F(WatchedApply, UnreadableOrOutsideFilesAreSkipped) {
  ready();
  const auto outside = qelvok::lsp::paths::path_to_uri_string(base_ / "elsewhere.txt");
  std::filesystem::create_directories(base_);
  std::ofstream(base_ / "elsewhere.txt") << "a = 1\n";
  std::filesystem::create_directories(root_ / "events");
  std::filesystem::create_symlink(base_ / "elsewhere.txt", root_ / "events/link.txt");
  ASSERT_TRUE(refresh({outside, uri("events/link.txt")}));
  EXPECT_TRUE(published(outside).empty());
  EXPECT_TRUE(published(uri("events/link.txt")).empty());
  EXPECT_FALSE(effects_.views_changed);
}

// A script re-saved as UTF-16 gives nothing any more, as a deleted file, but stays a known file;
// it is recorded as unread UTF-16 text and its names are left for the closed dependents' search.
TEST_F(WatchedApply, AScriptResavedAsUtf16IsDroppedButStaysKnown) {
  ready();
  const std::string a = uri("events/a.txt");
  write("events/a.txt", "ev_a = { }\n");
  know("events/a.txt");
  ASSERT_TRUE(refresh({a}));
  ASSERT_TRUE(indexed(a));

  write("events/a.txt", std::string("\xFF\xFE" "e\0v\0_\0a\0", 10));
  ASSERT_TRUE(refresh({a}));
  EXPECT_FALSE(indexed(a));
  EXPECT_TRUE(is_known("events/a.txt"));
  EXPECT_TRUE(has_stat(a));
  EXPECT_TRUE(effects_.changed_names.contains("ev_a"));
  {
    std::lock_guard lock(state_->unread_scripts_mutex);
    ASSERT_TRUE(state_->unread_scripts.contains(a));
    EXPECT_EQ(state_->unread_scripts.find(a)->second, lsp::UnreadReason::Utf16);
  }
  ASSERT_EQ(published(a).size(), 2u);
  EXPECT_TRUE(published(a).back().at("diagnostics").as_array().empty());

  // Read as text again: no longer unread.
  write("events/a.txt", "ev_a = { count = 1 }\n");
  ASSERT_TRUE(refresh({a}));
  EXPECT_TRUE(indexed(a));
  std::lock_guard lock(state_->unread_scripts_mutex);
  EXPECT_FALSE(state_->unread_scripts.contains(a));
}

TEST_F(WatchedApply, RemovalClearsEveryRegistryAndReportsWhatDependsOnIt) {
  ready();
  const auto loc = uri("localisation/english/a_l_english.yml");
  const auto script = uri("common/inline_scripts/s.txt");
  const auto unknown = uri("events/never.txt");
  {
    std::unique_lock lock(state_->editor_loc_keys_mutex);
    state_->editor_loc_keys[loc] = TextSet{"key_a"};
  }
  {
    std::unique_lock lock(state_->localisation_entries_mutex);
    state_->localisation_entries[loc] = TextSet{"key_b"};
  }
  {
    std::unique_lock lock(state_->usage_maps_mutex);
    state_->usage_maps[script]["event"].insert("used_event");
  }
  {
    std::unique_lock lock(state_->inline_scripts_mutex);
    auto tree = std::make_shared<const qelvok::parser::ParsedFile>(
        qelvok::parser::parse_string("a = 1\n", state_->strings));
    qelvok::validation::inline_script::register_script(state_->inline_scripts, "common/inline_scripts/s.txt", tree);
  }
  {
    std::lock_guard lock(state_->watched_files->stats_mutex);
    state_->watched_files->watched_stats[loc] = lsp::WatchedRecord{lsp::WatchedStat{1, 2}};
  }
  const auto registry = state_->localisation_change_counter.load();
  const auto usage = state_->usage_change_counter.load();
  const auto generation = state_->state_generation.load();

  remove({loc, script, unknown});

  EXPECT_EQ(effects_.affected_loc_keys, (TextSet{"key_a", "key_b"}));
  EXPECT_EQ(state_->localisation_change_counter.load(), registry + 2);
  EXPECT_EQ(state_->usage_change_counter.load(), usage + 1);
  EXPECT_GT(state_->state_generation.load(), generation);
  EXPECT_FALSE(has_stat(loc));
  {
    std::shared_lock a(state_->editor_loc_keys_mutex);
    std::shared_lock b(state_->localisation_entries_mutex);
    EXPECT_TRUE(state_->editor_loc_keys.empty());
    EXPECT_TRUE(state_->localisation_entries.empty());
  }
  {
    std::lock_guard lock(state_->pending_usage_names_mutex);
    EXPECT_TRUE(state_->pending_usage_names.contains(lsp::validate::case_insensitive_hash("used_event")));
    EXPECT_TRUE(state_->pending_usage_names.contains(lsp::validate::case_insensitive_hash("s")));
  }
  for (const auto& u : {loc, script, unknown}) {
    ASSERT_EQ(published(u).size(), 1u) << u;
    EXPECT_TRUE(published(u).back().at("diagnostics").as_array().empty());
  }
}

TEST_F(WatchedApply, DeletedFoldersExpandToTheFilesTheRegistriesHoldBelowThem) {
  know("events/known.txt");
  const auto known = uri("events/known.txt");
  const auto folder = uri("common/foo");
  const auto a = uri("common/foo/a.txt");
  const auto nested = uri("common/foo/sub/b.yml");
  const auto sibling = uri("common/foobar.txt");
  const auto recreated = uri("common/foo/c.txt");
  {
    std::unique_lock lock(state_->workspace_info_mutex);
    for (const auto& u : {a, sibling, recreated}) state_->workspace_info.files[u].instances_digest = 1;
  }
  {
    std::lock_guard lock(state_->watched_files->stats_mutex);
    state_->watched_files->watched_stats[nested] = lsp::WatchedRecord{};
  }
  const TextSet changes{recreated};
  const auto outside = qelvok::lsp::paths::path_to_uri_string(base_ / "other");

  struct Case {
    std::vector<std::string> deletes;
    std::vector<std::string> expected;
    bool ordered;
  };
  const std::vector<Case> cases = {
      // Known files and URIs outside the workspace come back exactly as given.
      {{known, known, outside}, {known, known, outside}, true},
      {{folder}, {folder, a, nested}, false},
      {{folder + "/"}, {folder + "/", a, nested}, false},
      // Both folders deleted: the nested file is added once.
      {{folder, uri("common/foo/sub")}, {folder, uri("common/foo/sub"), a, nested}, false},
  };
  for (const auto& c : cases) {
    auto got = watched::expand_deleted_folders(*state_, c.deletes, changes);
    auto want = c.expected;
    if (!c.ordered) {
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
    }
    EXPECT_EQ(got, want) << c.deletes.front();
  }
}

// A folder deleted and made again within one window: the files below it that the batch does not
// find again leave the index and get an empty list; one written again is read and kept.
TEST_F(WatchedApply, AFolderDeletedAndMadeAgainLosesTheFilesItNoLongerHolds) {
  ready();
  const auto sub = uri("events/sub");
  const auto a = uri("events/sub/a.txt");
  const auto b = uri("events/sub/b.txt");
  {
    std::unique_lock lock(state_->workspace_info_mutex);
    for (const auto& u : {a, b}) state_->workspace_info.files[u].instances_digest = 1;
  }
  write("events/sub/b.txt", "ev_b = { }\n");
  {
    auto& pending = *state_->watched_pending;
    std::lock_guard lock(pending.pending_created_mutex);
    pending.pending_created.insert(sub);
  }
  run([&] { return watched::process_watched_batch(handle_, TextSet{sub}, {}, {sub}); });
  EXPECT_FALSE(indexed(a));
  ASSERT_FALSE(published(a).empty());
  EXPECT_TRUE(published(a).back().at("diagnostics").as_array().empty());
  EXPECT_TRUE(indexed(b));
}

TEST_F(WatchedApply, RenameMovesRegistriesAndAbortsThePendingValidation) {
  const auto a = uri("common/a.txt");
  const auto b = uri("common/b.txt");
  {
    std::unique_lock lock(state_->localisation_entries_mutex);
    state_->localisation_entries[a] = TextSet{"key_a"};
    state_->localisation_entries[b] = TextSet{"key_old_b"};
  }
  {
    std::unique_lock lock(state_->usage_maps_mutex);
    state_->usage_maps[b]["event"].insert("dropped_use");
  }
  {
    std::unique_lock lock(state_->workspace_info_mutex);
    state_->workspace_info.files[a].instances_digest = 1;
  }
  {
    std::lock_guard lock(state_->watched_files->stats_mutex);
    state_->watched_files->watched_stats[a] = lsp::WatchedRecord{};
  }
  auto sleeper = rt::spawn(runtime_, sleep_long());
  {
    std::lock_guard lock(state_->pending_validations_mutex);
    lsp::PendingValidation pending;
    pending.task = sleeper.abort_handle();
    pending.cancelled = std::make_shared<std::atomic<bool>>(false);
    state_->pending_validations.emplace(a, std::move(pending));
  }
  const auto generation = state_->edit_generation.load();

  lsp::server::forget_renamed_files(*handle_, a, std::string_view(b));

  {
    std::shared_lock lock(state_->localisation_entries_mutex);
    EXPECT_FALSE(state_->localisation_entries.contains(a));
    EXPECT_EQ(state_->localisation_entries.at(b), TextSet{"key_a"});
  }
  EXPECT_FALSE(indexed(a));
  EXPECT_FALSE(has_stat(a));
  {
    std::lock_guard lock(state_->pending_validations_mutex);
    EXPECT_TRUE(state_->pending_validations.empty());
  }
  {
    std::lock_guard lock(state_->pending_usage_names_mutex);
    EXPECT_TRUE(state_->pending_usage_names.contains(lsp::validate::case_insensitive_hash("dropped_use")));
  }
  EXPECT_EQ(state_->edit_generation.load(), generation + 1);
  auto joined = runtime_.block_on([&]() -> rt::Task<bool> {
    auto result = co_await sleeper.join();
    co_return result.is_aborted();
  });
  EXPECT_TRUE(joined);

  // A rename to the same text keeps the registries in place.
  lsp::server::forget_renamed_files(*handle_, b, std::string_view(b));
  std::shared_lock lock(state_->localisation_entries_mutex);
  EXPECT_EQ(state_->localisation_entries.at(b), TextSet{"key_a"});
}

// A batch over the cap whose full scan did not run to its end gives its work back. A scan that
// held the workspace re-arms the debounce itself when it ends; a scan that stopped early (here:
// the workspace folder is gone) is retried through a new debounce; after a shutdown request the
// work stays queued and nothing is armed.
TEST_F(WatchedApply, OverCapBatchIsRequeuedWhenItsScanDoesNotComplete) {
  enum class Cause { Running, Failed, Shutdown };
  for (const Cause cause : {Cause::Running, Cause::Failed, Cause::Shutdown}) {
    const int c = static_cast<int>(cause);
    state_->scan_running.store(cause == Cause::Running);
    if (cause == Cause::Failed) std::filesystem::remove_all(root_);
    if (cause == Cause::Shutdown) state_->request_shutdown();
    qelvok::support::TextSet changes;
    for (int i = 0; i < 201; ++i) changes.insert(uri("events/e" + std::to_string(i) + ".txt"));
    const auto deleted = uri("gfx/gone.dds");
    run([&] { return watched::process_watched_batch(handle_, changes, {deleted}); });
    auto& pending = *state_->watched_pending;
    {
      std::lock_guard lock(pending.debounce_slot_mutex);
      EXPECT_EQ(pending.debounce_slot.has_value(), cause == Cause::Failed) << c;
      if (pending.debounce_slot) pending.debounce_slot->abort();  // the retry is not run here
      pending.debounce_slot.reset();
    }
    {
      std::lock_guard lock(pending.pending_changed_mutex);
      EXPECT_EQ(pending.pending_changed, changes) << c;
      pending.pending_changed.clear();
    }
    std::lock_guard lock(pending.pending_deleted_mutex);
    EXPECT_EQ(pending.pending_deleted, (TextSet{deleted})) << c;
    pending.pending_deleted.clear();
  }
}

}  // namespace
