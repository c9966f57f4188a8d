// Document close in-process: the fall-back to the file on disk, the pending validation it
// stops, excluded documents, and indexing under the name-key map's write lock.

#include <future>
#include <thread>

#include "lsp/documents/document_close.hpp"
#include "lsp/pipeline/file_index.hpp"
#include "parser/parser.hpp"
#include "validation/inline_scripts.hpp"
#include "workspace_fixture.hpp"

namespace {

namespace lsp = qelvok::lsp;
namespace rt = qelvok::rt;
using namespace std::chrono_literals;

class DocumentClose : public lsp::test::WorkspaceFixture {
 protected:
  void close(const std::string& u) {
    run([&] { return lsp::did_close_impl(handle_, lsp::DidCloseParams{u}); });
  }
  // find_script returns a pointer, compared to null while the shared lock is held, so it does not
  // leave the lock's scope.
  bool has_inline_script(std::string_view name) {
    std::shared_lock lock(state_->inline_scripts_mutex);
    return qelvok::validation::inline_script::find_script(state_->inline_scripts, name) != nullptr;
  }
  // The value 42 is arbitrary; the tests ask just whether the URI has an entry.
  void record_name_keys(const std::string& u) {
    std::unique_lock lock(state_->document_name_keys_mutex);
    state_->document_name_keys[u].insert(42);
  }
  bool has_name_keys(const std::string& u) {
    std::shared_lock lock(state_->document_name_keys_mutex);
    return state_->document_name_keys.contains(u);
  }
};

TEST_F(DocumentClose, UnopenedUriChangesNothingAndPublishesNothing) {
  const auto u = uri("common/a.txt");
  // Planted by hand, so that the insert at the end returns true just if the close cleared it.
  state_->document_notices.insert(u, "reason");
  const auto generation = state_->edit_generation.load();
  close(u);
  EXPECT_TRUE(published(u).empty());
  EXPECT_EQ(state_->edit_generation.load(), generation);
  // Its notices are gone: the same warning may be shown again.
  EXPECT_TRUE(state_->document_notices.insert(u, "reason"));
}

TEST_F(DocumentClose, ScriptFallsBackToDiskAndDiagnosticsAreEmptied) {
  // An inline script with unsaved edits is re-read from disk; one deleted on disk is removed.
  write("common/inline_scripts/kept.txt", "a = 1\n");
  const auto kept = uri("common/inline_scripts/kept.txt");
  const auto gone = uri("common/inline_scripts/gone.txt");
  write("common/inline_scripts/gone.txt", "b = 1\n");
  // The editor text differs from the disk text, so the document holds an edit the disk does not
  // have.
  open(kept, 1, "a = 2\n");
  open(gone, 1, "b = 1\n");
  ASSERT_TRUE(settled());
  // Deleted while the document is open, so its close finds no disk text to go back to.
  std::filesystem::remove(root_ / "common/inline_scripts/gone.txt");
  {
    std::unique_lock lock(state_->inline_scripts_mutex);
    auto tree = std::make_shared<const qelvok::parser::ParsedFile>(
        qelvok::parser::parse_string("b = 1\n", state_->strings));
    // Registered by hand after the file is gone, so that its absence later is the work of the
    // close and not of a registration that failed to happen.
    qelvok::validation::inline_script::register_script(state_->inline_scripts, "common/inline_scripts/gone.txt", tree);
  }
  record_name_keys(kept);
  const auto generation = state_->edit_generation.load();
  const auto state_generation = state_->state_generation.load();

  close(kept);
  close(gone);

  EXPECT_FALSE(is_open(kept));
  EXPECT_TRUE(has_inline_script("kept"));
  EXPECT_FALSE(has_inline_script("gone"));
  EXPECT_FALSE(has_name_keys(kept));
  // Each of the two closes adds one edit generation, which makes 2. The state generation need just
  // grow.
  EXPECT_EQ(state_->edit_generation.load(), generation + 2);
  EXPECT_GT(state_->state_generation.load(), state_generation);
  for (const auto& u : {kept, gone}) {
    const auto all = published(u);
    ASSERT_FALSE(all.empty()) << u;
    EXPECT_TRUE(all.back().at("diagnostics").as_array().empty());
    // A version would tie the empty list to an open document's text; a closed one has none.
    EXPECT_FALSE(all.back().contains("version"));
  }
}

TEST_F(DocumentClose, PendingValidationIsStoppedBeforeTheEmptyList) {
  const auto u = uri("events/a.txt");
  write("events/a.txt", "a = 1\n");
  open(u, 1, "a = 1\n");
  ASSERT_TRUE(settled());
  const auto before = published(u).size();
  // A change leaves a validation sleeping its debounce; the close stops it.
  run([&] { return lsp::did_change_impl(handle_, lsp::DidChangeParams{u, 2, std::string("a = 2\n"), {}}); });
  close(u);
  {
    std::lock_guard lock(state_->pending_validations_mutex);
    EXPECT_TRUE(state_->pending_validations.empty());
  }
  // Gives a validation that outlived the close time to publish. Exactly one more list, empty and
  // without version, then shows that just the close published.
  std::this_thread::sleep_for(400ms);
  const auto after = published(u);
  ASSERT_EQ(after.size(), before + 1);
  EXPECT_FALSE(after.back().contains("version"));
  EXPECT_TRUE(after.back().at("diagnostics").as_array().empty());
}

TEST_F(DocumentClose, ExcludedDocumentIsWithdrawnWithoutNewGeneration) {
  {
    std::unique_lock lock(state_->settings_mutex);
    state_->settings.ignore_directories = {"gfx"};
  }
  const auto u = uri("gfx/a.txt");
  open(u, 1, "a = 1\n");
  // The name keys and the completion mark are planted by hand, since the close must drop them for
  // an excluded document too.
  record_name_keys(u);
  {
    std::lock_guard lock(state_->document_completion_mutex);
    state_->document_completion[u] = 7;
  }
  const auto generation = state_->edit_generation.load();
  close(u);
  EXPECT_FALSE(is_open(u));
  EXPECT_FALSE(has_name_keys(u));
  {
    std::lock_guard lock(state_->document_completion_mutex);
    EXPECT_FALSE(state_->document_completion.contains(u));
  }
  // Unlike the closes of the inline scripts above, this one leaves the edit generation alone.
  EXPECT_EQ(state_->edit_generation.load(), generation);
  ASSERT_FALSE(published(u).empty());
  EXPECT_FALSE(published(u).back().contains("version"));
}

// A close indexes the disk text while it holds the name-key map's write lock; a file that the
// ignore settings exclude by then is retracted without taking that lock again.
TEST_F(DocumentClose, IndexingUnderTheNameKeyLockDoesNotTakeItAgain) {
  {
    std::unique_lock lock(state_->settings_mutex);
    state_->settings.ignore_file_patterns = {"*.txt"};
  }
  const auto u = uri("common/a.txt");
  {
    std::unique_lock lock(state_->workspace_info_mutex);
    // Creates the entry as an earlier indexing would, so that the retraction has something to
    // remove.
    state_->workspace_info.files[u].instances_digest = 5;
  }
  const auto tree = qelvok::parser::parse_string("a = 1\n", state_->strings);
  // A second thread does the work so that the wait below can time out and report a deadlock.
  auto indexed = std::async(std::launch::async, [&] {
    std::unique_lock name_keys(state_->document_name_keys_mutex);
    // HeldForWriting says that the caller has the lock. A shared mutex is not recursive, so taking
    // it again on this thread could block for good.
    lsp::index_parsed_file_as(*state_, u, tree, std::nullopt, "common/a.txt", false,
                              lsp::NameKeysLock::HeldForWriting);
  });
  ASSERT_EQ(indexed.wait_for(10s), std::future_status::ready) << "indexing deadlocked on the name-key lock";
  std::shared_lock lock(state_->workspace_info_mutex);
  EXPECT_FALSE(state_->workspace_info.files.contains(u));
}

}  // namespace
