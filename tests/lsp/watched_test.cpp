// The watched-file road up to the batch: intake and queueing, the debounce delay and its retry,
// server-owned paths, workspace-relative paths, created-folder expansion and known-file upkeep,
// in-process on a temporary workspace.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "index/known_files.hpp"
#include "info/workspace_info.hpp"
#include "lsp/loc_state/loc_state.hpp"
#include "lsp/watch/watched_debounce.hpp"
#include "lsp/watch/watched_intake.hpp"
#include "lsp/watch/watched_known_files.hpp"
#include "lsp/watch/watched_paths.hpp"
#include "lsp/watch/watched_state.hpp"
#include "lsp/access/server_owned_paths.hpp"
#include "profiling/profiling.hpp"
#include "../testsupport/log_capture.hpp"
#include "workspace_fixture.hpp"

namespace qelvok::lsp::test {
namespace {

namespace fs = std::filesystem;
namespace watched = scan::watched;
using support::TextSet;

// Sets an environment variable for one test.
class ScopedEnv {
 public:
  // The last argument of setenv makes the value replace one already set, so a guard inside a test
  // body wins over the fixture's long_debounce_.
  ScopedEnv(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  ~ScopedEnv() { ::unsetenv(name_); }

 private:
  const char* name_;
};

// Text that is not a plain unsigned number falls back to 500 ms: unset, empty, a minus, a leading
// space, a fraction or a lone plus. 18446744073709551616 is 2^64, one more than 64 bits hold, and
// falls back as well instead of wrapping. 0 is a valid delay, not a request for the default.
TEST(WatchedDebounceDelay, ParsesAnUnsignedDecimalWithOptionalPlus) {
  using std::chrono::milliseconds;
  struct Case {
    std::optional<std::string_view> text;
    milliseconds delay;
  };
  const Case cases[] = {
      {std::nullopt, milliseconds(500)}, {"", milliseconds(500)},    {"-5", milliseconds(500)},
      {"abc", milliseconds(500)},        {" 250", milliseconds(500)}, {"2.5", milliseconds(500)},
      {"+", milliseconds(500)},          {"18446744073709551616", milliseconds(500)},
      {"250", milliseconds(250)},        {"+250", milliseconds(250)}, {"0", milliseconds(0)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(watched::parse_debounce_delay(c.text), c.delay) << (c.text ? *c.text : "<unset>");
  }
}

// The baseline target comes first and is the primary root. A capture then adds its target and its
// temporary path, both non-primary. Duplicates are kept: with the same target in both places the
// list has 3 entries, two of them /w/mod/baseline.txt.
TEST(ServerOwnedPaths, ListsBaselineThenCaptureFiles) {
  PublicationState publication;
  EXPECT_TRUE(state::external_roots(publication).empty());
  publication.baseline_target = "/w/mod/baseline.txt";
  auto roots = state::external_roots(publication);
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_TRUE(roots[0].primary);
  publication.capture = BaselineCapture{};
  publication.capture->target = "/w/mod/baseline.txt";
  publication.capture->temporary_path = "/w/mod/x.tmp";
  roots = state::external_roots(publication);
  ASSERT_EQ(roots.size(), 3u);
  EXPECT_EQ(roots[2].path, fs::path("/w/mod/x.tmp"));
  EXPECT_FALSE(roots[1].primary);
  EXPECT_FALSE(roots[2].primary);
}

// An event marks the capture stale unless its path is the capture's temporary file or a folder
// above the target. Paths are compared in normalised form, so /w//mod/./x.tmp is still the
// temporary file. The target itself, with or without a trailing slash, marks it stale, and so does
// an event without a path.
TEST(ServerOwnedPaths, CaptureNoteIgnoresItsOwnFileAndFoldersAboveTheTarget) {
  struct Case {
    const char* path;  // empty: the event named no path
    bool disturbed;
  };
  const Case cases[] = {
      {"/w/mod/x.tmp", false},          {"/w/mod", false},  {"/", false},          {"/w//mod/./x.tmp", false},
      {"/w/mod/baseline.txt", true},    {"/w/mod/common/a.txt", true},             {"", true},
      {"/w/mod/baseline.txt/", true},
  };
  for (const auto& c : cases) {
    PublicationState publication;
    publication.note_watched_path(c.path);  // no capture: nothing happens
    publication.capture = BaselineCapture{};
    publication.capture->target = "/w/mod/baseline.txt";
    publication.capture->temporary_path = "/w/mod/x.tmp";
    publication.note_watched_path(c.path);
    EXPECT_EQ(publication.capture->capture_stale, c.disturbed) << c.path;
  }
  // Without a target there is no folder above it to excuse: /w/mod, ignored in the table, now
  // marks the capture stale, while the temporary file is still ignored.
  PublicationState unguarded;
  unguarded.capture = BaselineCapture{};
  unguarded.capture->temporary_path = "/w/mod/x.tmp";
  unguarded.note_watched_path("/w/mod/x.tmp");
  EXPECT_FALSE(unguarded.capture->capture_stale);
  unguarded.note_watched_path("/w/mod");
  EXPECT_TRUE(unguarded.capture->capture_stale);
}

// Whole components are compared, not text: /w/mod2/x.txt starts with the characters of /w/mod but
// is not below it. The root itself gives no relative path, and neither does a path with invalid
// UTF-8 such as the byte 0xff. In the rest a backslash becomes a slash, while a doubled slash
// stays, so a//b\c.txt gives a//b/c.txt.
TEST(WatchedRelativePaths, StripsTheRootByComponents) {
  struct Case {
    const char* root;
    const char* path;
    std::optional<std::string> relative;
  };
  const Case cases[] = {
      {"/w/mod", "/w/mod/common/x.txt", "common/x.txt"},
      {"/w/mod/", "/w//mod/./common/x.txt/", "common/x.txt"},
      {"/w/mod", "/w/mod/a//b\\c.txt", "a//b/c.txt"},
      {"/w/mod", "/w/mod", std::nullopt},
      {"/w/mod", "/w/mod/.", std::nullopt},
      {"/w/mod", "/w/other/x.txt", std::nullopt},
      {"/w/mod", "/w/mod2/x.txt", std::nullopt},
      {"/w/mod", "/w/mod/\xff.txt", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(paths::relative_to_root(c.root, c.path), c.relative) << c.path;
}

// Tests queue events through the intake or fill the pending sets by hand, then read the state
// back. With the fixture's long delay an armed debounce stays armed, so queued work can be
// inspected before a batch takes it.
class WatchedTest : public WorkspaceFixture {
 protected:
  // Runs the notification handler to its end. The numbers in the events are the LSP change types:
  // 1 created, 2 changed, 3 deleted.
  void notify(std::vector<protocol::FileEvent> events) {
    run([&] { return watched::did_change_watched_files_impl(handle_, protocol::DidChangeWatchedFilesParams{events}); });
  }
  // The set comes in by reference so that it is copied while the mutex is held; a by-value
  // parameter would be copied before the lock, while a batch could be changing it.
  TextSet pending(std::mutex& mutex, const TextSet& set) {
    std::lock_guard lock(mutex);
    return set;
  }
  TextSet changed() { return pending(state_->watched_pending->pending_changed_mutex, state_->watched_pending->pending_changed); }
  TextSet created() { return pending(state_->watched_pending->pending_created_mutex, state_->watched_pending->pending_created); }
  TextSet deleted() { return pending(state_->watched_pending->pending_deleted_mutex, state_->watched_pending->pending_deleted); }
  bool armed() {
    std::lock_guard lock(state_->watched_pending->debounce_slot_mutex);
    return state_->watched_pending->debounce_slot.has_value();
  }
  // Waits (up to 10 s) until the condition holds.
  template <class F>
  bool eventually(F condition) {
    // 1000 rounds of 10 ms. The condition runs on the test's own thread while the runtime works,
    // so it must take the locks it needs.
    for (int i = 0; i < 1000; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void fill_known(std::initializer_list<const char*> relative) {
    std::unique_lock lock(state_->workspace_info_mutex);
    auto& known = info::type_index_mut(state_->workspace_info).known_files;
    for (const char* path : relative) index::type_index::add_path(known, path);
  }
  bool known(const char* relative) {
    std::shared_lock lock(state_->workspace_info_mutex);
    return index::type_index::contains_path_ci(state_->workspace_info.type_index.get().known_files, relative);
  }
  TextSet uris(std::initializer_list<const char*> relative) {
    TextSet out;
    for (const char* r : relative) out.insert(uri(r));
    return out;
  }
  std::uint64_t generation() { return state_->state_generation.load(); }

  // A debounce that never fires during the test.
  ScopedEnv long_debounce_{"QELVOK_WATCHED_DEBOUNCE_MS", "600000"};
};

TEST_F(WatchedTest, IntakeQueuesByChangeTypeAndArmsTheDebounce) {
  {
    std::lock_guard lock(state_->workspace_loc->discovery_cache_mutex);
    state_->workspace_loc->discovery_cache.emplace();
  }
  testsupport::LogCapture log("qelvok_lsp::scan=debug");  // events of the watched road
  const std::string x = uri("common/x.txt");
  notify({{x, 1}});
  // A created file is queued as a change as well; the created set marks which of the changes may
  // be expanded as new folders.
  EXPECT_EQ(created(), TextSet{x});
  EXPECT_EQ(changed(), TextSet{x});
  EXPECT_TRUE(deleted().empty());
  EXPECT_TRUE(armed());
  {
    std::lock_guard lock(state_->workspace_loc->discovery_cache_mutex);
    EXPECT_FALSE(state_->workspace_loc->discovery_cache.has_value());
  }
  const std::string y = uri("common/y.txt");
  const std::string z = uri("common/z.txt");
  // The set folds the repeated change of y into one entry, and a deletion goes to the deleted set
  // alone.
  notify({{y, 2}, {y, 2}, {z, 3}});
  EXPECT_EQ(changed(), (TextSet{x, y}));
  EXPECT_EQ(created(), TextSet{x});
  EXPECT_EQ(deleted(), TextSet{z});
  const std::string text = log.text();
  EXPECT_NE(text.find("watched file created; queued"), std::string::npos);
  EXPECT_NE(text.find("watched file deleted; queued"), std::string::npos);
  std::size_t queued_lines = 0;
  for (auto at = text.find("; queued"); at != std::string::npos; at = text.find("; queued", at + 1)) ++queued_lines;
  EXPECT_EQ(queued_lines, 2u) << "changed events are queued silently";
}

TEST_F(WatchedTest, IntakeDropsLocalisationFilesOutsideALocalisationFolder) {
  testsupport::LogCapture log("qelvok_lsp::scan=debug");  // events of the watched road
  // text.yml and Notes.CSV under common are dropped, the latter showing that letter case in the
  // extension does not matter. The name .yml has nothing before its dot and is queued like an
  // ordinary file. A dropped creation leaves no created marker either.
  notify({{uri("common/text.yml"), 1}, {uri("localisation/english/a_l_english.yml"), 2},
          {uri("common/.yml"), 2}, {uri("common/Notes.CSV"), 2}});
  EXPECT_EQ(changed(), uris({"localisation/english/a_l_english.yml", "common/.yml"}));
  EXPECT_TRUE(created().empty());
  EXPECT_NE(log.text().find("watched localisation file outside a localisation folder; skipping"), std::string::npos);
}

TEST_F(WatchedTest, EventsThatQueueNothingDoNotArm) {
  {
    std::lock_guard lock(state_->publication_mutex);
    state_->publication.capture = BaselineCapture{};
  }
  // Two ways to queue nothing: a stray localisation file, which is dropped, and change type 4,
  // which the protocol does not define. Without new work no debounce is armed.
  notify({{uri("common/text.yml"), 1}, {uri("common/x.txt"), 4}});
  EXPECT_TRUE(changed().empty());
  EXPECT_FALSE(armed());
  std::lock_guard lock(state_->publication_mutex);
  EXPECT_TRUE(state_->publication.capture->capture_stale) << "an unknown change type is still noted";
}

TEST_F(WatchedTest, ServerOwnedFilesAreConsumed) {
  write("notes/ignored.txt", "x");
  {
    std::lock_guard lock(state_->publication_mutex);
    state_->publication.capture = BaselineCapture{};
    state_->publication.capture->target = root_ / "notes" / "ignored.txt";
    // The owned roots are derived from the capture and the baseline target, so they are refreshed
    // after either is set and before the lock is released; the intake then recognises the path.
    state_->publication.refresh_external_roots();
  }
  // A non-primary owned path: consumed without a baseline reload; the capture notes its target.
  notify({{uri("notes/ignored.txt"), 2}});
  EXPECT_TRUE(changed().empty());
  EXPECT_FALSE(armed());
  std::lock_guard lock(state_->publication_mutex);
  EXPECT_TRUE(state_->publication.capture->capture_stale);
}

TEST_F(WatchedTest, CreatedFoldersExpandToTheirFiles) {
  write("events/a.txt", "a = b");
  write("events/sub/b.txt", "a = b");
  write("events/common/text.yml", "x");
  write("events/localisation/l_english.yml", "x");
  write("events/node_modules/c.txt", "x");
  write("events/resources/d.txt", "x");  // "resources" below the top level is entered
  write("node_modules/x/e.txt", "x");
  write("resources/x/f.txt", "x");
  write("plain.txt", "x");
  fs::create_directories(base_ / "outside");
  fs::create_directory_symlink(root_ / "events", root_ / "linked");
  const TextSet claimed = uris({"events", "node_modules/x", "resources/x", "plain.txt", "linked"});
  TextSet changes = claimed;
  const std::string outside = paths::path_to_uri_string(base_ / "outside");
  changes.insert(outside);
  changes.insert(uri("common/unclaimed"));
  TextSet claimed_all = claimed;
  claimed_all.insert(outside);

  // The claimed events folder is replaced by the files below it, without the stray text.yml and
  // without node_modules; node_modules/x and resources/x give no files and disappear. plain.txt is
  // a file and linked is a symlink, so both stay; following the link would list the files of
  // events twice. The outside folder is not in the workspace and common/unclaimed is not claimed,
  // so neither is walked.
  const auto expanded = watched::expand_created_folders(*state_, changes, claimed_all);
  EXPECT_FALSE(expanded.overflow);
  auto want = uris({"events/a.txt", "events/sub/b.txt", "events/localisation/l_english.yml", "events/resources/d.txt",
                    "plain.txt", "linked", "common/unclaimed"});
  want.insert(outside);
  EXPECT_EQ(expanded.changes, want);
}

TEST_F(WatchedTest, CreatedFolderFilesPassTheIgnorePatternsBaselineAndReadCheck) {
  write("events/keep.txt", "x");
  write("events/deep/keep.gui", "x");
  write("events/skip_me.txt", "x");
  write("events/deep/README.md", "x");  // on the built-in skip list
  write("events/old/x.txt", "x");
  write("events/base.txt", "x");
  write("events/deep/base.txt", "x");  // only the baseline file itself is server-owned
  // A FIFO passes by name but must be turned away by its file type: opening one for reading blocks
  // until a writer appears.
  ASSERT_EQ(::mkfifo((root_ / "events" / "pipe.txt").c_str(), 0644), 0);  // not a regular file
  {
    std::unique_lock lock(state_->settings_mutex);
    state_->settings.ignore_file_patterns = {"skip_*.txt"};
    state_->settings.ignore_directories = {"events/old"};
  }
  {
    std::lock_guard lock(state_->publication_mutex);
    state_->publication.baseline_target = root_ / "events" / "base.txt";
    state_->publication.refresh_external_roots();
  }
  const TextSet claimed = uris({"events"});
  const auto expanded = watched::expand_created_folders(*state_, claimed, claimed);
  EXPECT_FALSE(expanded.overflow);
  EXPECT_EQ(expanded.changes, uris({"events/keep.txt", "events/deep/keep.gui", "events/deep/base.txt"}));
}

TEST_F(WatchedTest, FolderWalkBudgetIsSharedByTheCreatedFolders) {
  // Stray localisation files are listed (and counted) but never kept, which keeps the test cheap.
  for (int i = 0; i < 6000; ++i) write("a/f" + std::to_string(i) + ".yml", "");
  // 6000 entries in a, 3999 here and keep.txt make 10000, exactly the budget. Each folder alone is
  // well below it, so only a shared count can overflow when one file is added.
  for (int i = 0; i < 3999; ++i) write("b/f" + std::to_string(i) + ".yml", "");
  write("b/keep.txt", "x");
  const TextSet claimed = uris({"a", "b"});
  auto expanded = watched::expand_created_folders(*state_, claimed, claimed);
  EXPECT_FALSE(expanded.overflow) << "10000 entries in all are expanded";
  EXPECT_EQ(expanded.changes, uris({"b/keep.txt"}));
  write("b/one_more.txt", "x");
  expanded = watched::expand_created_folders(*state_, claimed, claimed);
  EXPECT_TRUE(expanded.overflow) << "10001 entries overflow";
  // On overflow the input set comes back unexpanded, with no partial result, so the caller still
  // has each claimed folder.
  EXPECT_EQ(expanded.changes, claimed);
}

TEST_F(WatchedTest, KnownFilesFollowDeletedFoldersAndCreatedFiles) {
  write("gfx/resources/x.dds", "x");
  write("resources/x.dds", "x");
  write("gfx/new.dds", "x");
  write("gfx/known.dds", "x");
  // Before a scan filled the set, nothing is added.
  EXPECT_FALSE(watched::add_created_known_files(*state_, uris({"gfx/new.dds"})));
  EXPECT_FALSE(known("gfx/new.dds"));

  fill_known({"gfx/interface/icons/a.dds", "gfx/interface/icons/sub/b.dds", "gfx/interface/iconsx.dds",
              "gfx/known.dds"});
  std::uint64_t before = generation();
  // The given path may be a folder: both files below icons go, one of them in a subfolder, while
  // iconsx.dds merely shares the first characters and stays. The generation rises by 1 for the
  // call, not for each file.
  EXPECT_TRUE(watched::remove_deleted_known_files(*state_, {"gfx/interface/icons"}));
  EXPECT_EQ(generation(), before + 1);
  EXPECT_FALSE(known("gfx/interface/icons/a.dds"));
  EXPECT_FALSE(known("gfx/interface/icons/sub/b.dds"));
  EXPECT_TRUE(known("gfx/interface/iconsx.dds"));

  before = generation();
  EXPECT_FALSE(watched::remove_deleted_known_files(*state_, {"gfx/never.dds"}));
  EXPECT_EQ(generation(), before);

  // Of the five, two are added: gfx/resources/x.dds and gfx/new.dds. A resources folder is skipped
  // at the top level only, gfx is a folder, and missing.dds does not exist on disk.
  EXPECT_TRUE(watched::add_created_known_files(
      *state_, uris({"gfx/resources/x.dds", "resources/x.dds", "gfx/new.dds", "gfx", "gfx/missing.dds"})));
  EXPECT_EQ(generation(), before + 1);
  EXPECT_TRUE(known("gfx/resources/x.dds"));
  EXPECT_TRUE(known("gfx/new.dds"));
  EXPECT_FALSE(known("resources/x.dds"));
  EXPECT_FALSE(known("gfx"));
  EXPECT_FALSE(watched::add_created_known_files(*state_, uris({"gfx/known.dds"}))) << "already known";

  write("common/a.txt", "a = b");
  EXPECT_TRUE(watched::register_changed_known_files(*state_, uris({"common/a.txt", "common/gone.txt"})));
  EXPECT_TRUE(known("common/a.txt"));
  EXPECT_FALSE(known("common/gone.txt"));
}

TEST_F(WatchedTest, AFailedBatchIsRequeuedAndRetriedOnce) {
  ScopedEnv no_wait("QELVOK_WATCHED_DEBOUNCE_MS", "0");
  // Makes one batch fail; the retry then runs normally, as the flag checked below is cleared by
  // then.
  ScopedEnv panic("QELVOK_WATCHED_BATCH_PANIC_ONCE", "yes");
  testsupport::LogCapture log("qelvok_lsp::scan=debug");  // events of the watched road
  write("common/a.txt", "a = b");
  notify({{uri("common/a.txt"), 1}, {uri("common/gone.txt"), 3}});
  // The first batch fails, its input goes back, and the retry applies it.
  ASSERT_TRUE(eventually([&] { return !armed() && changed().empty() && deleted().empty(); }));
  EXPECT_TRUE(created().empty()) << "the retry's batch claimed the created marker";
  EXPECT_FALSE(state_->watched->batch_panic_armed.load());
  EXPECT_NE(log.text().find("watched batch panicked: "), std::string::npos);
  EXPECT_EQ(log.text().find("panicked twice in a row"), std::string::npos);
}

TEST_F(WatchedTest, ASecondFailureInARowLeavesTheWorkQueued) {
  ScopedEnv no_wait("QELVOK_WATCHED_DEBOUNCE_MS", "0");
  ScopedEnv panic("QELVOK_WATCHED_BATCH_PANIC_ONCE", "1");
  testsupport::LogCapture log("qelvok_lsp::scan=debug");  // events of the watched road
  {
    std::lock_guard lock(state_->watched_pending->pending_changed_mutex);
    // The sets are filled by hand instead of through notify, whose intake would arm a debounce of
    // its own. a.txt is created and changed, b.txt changed and deleted, c.txt only deleted.
    state_->watched_pending->pending_changed = uris({"common/a.txt", "common/b.txt"});
  }
  {
    std::lock_guard lock(state_->watched_pending->pending_created_mutex);
    state_->watched_pending->pending_created = uris({"common/a.txt"});
  }
  {
    std::lock_guard lock(state_->watched_pending->pending_deleted_mutex);
    state_->watched_pending->pending_deleted = uris({"common/b.txt", "common/c.txt"});
  }
  // The argument true says that this run is itself the retry after a failure, so the failure here
  // is the second in a row. The batch's input is put back and no new debounce is armed.
  run([&] { return watched::debounce_watched_batch(handle_, true); });
  EXPECT_EQ(changed(), uris({"common/a.txt", "common/b.txt"}));
  EXPECT_EQ(created(), uris({"common/a.txt"}));
  // A URI both changed and deleted is taken as a change, and goes back to both sets: the next
  // batch can still expand it as a folder made again.
  EXPECT_EQ(deleted(), uris({"common/b.txt", "common/c.txt"}));
  EXPECT_FALSE(armed()) << "no further retry";
  const std::string text = log.text();
  EXPECT_NE(text.find("watched batch panicked twice in a row; giving up on an immediate retry, events requeued "
                      "for the next watched-file event, workspace rescan, or reindex pass"),
            std::string::npos);
  // The message counts what the batch was given: a.txt and b.txt are 2 changes. b.txt was deleted
  // too but is taken as a change, which leaves c.txt as the only deletion.
  EXPECT_NE(text.find("changes=2"), std::string::npos) << text;
  EXPECT_NE(text.find("deletes=1"), std::string::npos) << text;
}

}  // namespace
}  // namespace qelvok::lsp::test
