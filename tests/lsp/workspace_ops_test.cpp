// File renames and workspace-folder changes in-process: what moves with a renamed document and
// what is forgotten, and the roots, closes, log lines and rescan of a folder change.

#include "lsp/documents/file_operations.hpp"
#include "lsp/config/workspace_folders.hpp"
#include "workspace_fixture.hpp"

namespace {

namespace lsp = qelvok::lsp;
namespace json = boost::json;

class FileOperations : public lsp::test::WorkspaceFixture {
 protected:
  void rename(const std::string& from, const std::string& to) {
    run([&] { return lsp::did_rename_files(handle_, {lsp::FileRename{from, to}}); });
  }
  void put_tokens(const std::string& u, std::string id) {
    std::lock_guard lock(state_->semantic_tokens_mutex);
    state_->semantic_tokens[u] = lsp::SemanticTokenCacheEntry{std::move(id), {1, 2, 3}};
  }
  std::optional<std::string> tokens(const std::string& u) {
    std::lock_guard lock(state_->semantic_tokens_mutex);
    auto it = state_->semantic_tokens.find(u);
    if (it == state_->semantic_tokens.end()) return std::nullopt;
    return it->second.result_id;
  }
  void put_fixes(const std::string& u, std::int32_t version, std::uint64_t hash) {
    std::lock_guard lock(state_->published_fixes_mutex);
    state_->published_fixes[u] = lsp::PublishedFixes{hash, {{"QZ100", {}}}, version, {}};
  }
  bool has_fixes(const std::string& u) {
    std::lock_guard lock(state_->published_fixes_mutex);
    return state_->published_fixes.contains(u);
  }
  std::uint64_t text_hash(const std::string& u) {
    std::lock_guard lock(state_->document_store_mutex);
    return state_->document_store.lookup_open_document(u)->text_hash;
  }
};

TEST_F(FileOperations, RenamedOpenDocumentMovesWithItsCurrentFixesAndTokens) {
  const auto a = uri("common/a.txt");
  const auto b = uri("common/b.txt");
  const auto c = uri("common/c.txt");
  const auto d = uri("common/d.txt");
  open(a, 3, "a = 1\n");
  open(c, 4, "c = 1\n");
  ASSERT_TRUE(settled());
  put_fixes(a, 3, text_hash(a));
  put_fixes(c, 3, text_hash(c));  // computed for another version: not moved
  put_tokens(a, "t1");
  const auto generation = state_->edit_generation.load();
  lsp::SharedTree old_tree;
  {
    std::lock_guard lock(state_->document_store_mutex);
    old_tree = state_->document_store.find(a)->tree;
  }

  // Both validation permits are held until the moved state is checked, so the validation the
  // rename schedules for the new URI cannot replace it first on a slow machine.
  auto held = state_->validation_limiter.try_acquire(2);
  ASSERT_TRUE(held.has_value());
  rename(a, b);

  EXPECT_FALSE(is_open(a));
  ASSERT_TRUE(is_open(b));
  {
    std::lock_guard lock(state_->document_store_mutex);
    const auto* doc = state_->document_store.find(b);
    EXPECT_EQ(doc->version, 3);
    EXPECT_EQ(*doc->text, "a = 1\n");
    // The tree does not move with the document (the validation scheduled for the new URI may
    // already have stored a fresh one).
    EXPECT_TRUE(!doc->tree || doc->tree != old_tree);
  }
  EXPECT_FALSE(has_fixes(a));
  EXPECT_TRUE(has_fixes(b));
  EXPECT_EQ(tokens(a), std::nullopt);
  EXPECT_EQ(tokens(b), "t1");
  // Forgetting the old URI moves the generation, and so does the validation of the new one.
  EXPECT_EQ(state_->edit_generation.load(), generation + 2);
  held.reset();
  ASSERT_TRUE(settled());
  // The old URI's diagnostics are cleared; the new URI is validated at the moved version.
  ASSERT_FALSE(published(a).empty());
  EXPECT_TRUE(published(a).back().at("diagnostics").as_array().empty());
  EXPECT_FALSE(published(a).back().contains("version"));
  ASSERT_FALSE(published(b).empty());
  EXPECT_EQ(published(b).back().at("version"), 3);

  rename(c, d);
  EXPECT_FALSE(has_fixes(c));
  EXPECT_FALSE(has_fixes(d));
}

TEST_F(FileOperations, RenameOfAClosedFileOnlyForgetsAndClears) {
  const auto a = uri("common/a.txt");
  const auto b = uri("common/b.txt");
  put_tokens(a, "old");
  put_tokens(b, "new");
  const auto generation = state_->edit_generation.load();
  rename(a, b);
  EXPECT_EQ(tokens(a), std::nullopt);
  EXPECT_EQ(tokens(b), std::nullopt);
  EXPECT_FALSE(is_open(b));
  EXPECT_EQ(state_->edit_generation.load(), generation + 1);
  ASSERT_EQ(published(a).size(), 1u);
  EXPECT_TRUE(published(b).empty());
}

class WorkspaceFolders : public lsp::test::WorkspaceFixture {
 protected:
  void change(std::vector<std::string> added, std::vector<std::string> removed) {
    run([&] {
      return lsp::did_change_workspace_folders(handle_, lsp::WorkspaceFoldersChange{added, removed});
    });
  }
  std::vector<std::string> logged() const {
    std::vector<std::string> out;
    for (const auto& m : client_.sent("window/logMessage")) {
      out.emplace_back(m.at("params").at("message").as_string());
    }
    return out;
  }
};

TEST_F(WorkspaceFolders, RemovingEveryFolderClosesDocumentsAndSkipsTheRescan) {
  const auto a = uri("common/a.txt");
  write("common/a.txt", "a = 1\n");
  open(a, 1, "a = 1\n");
  ASSERT_TRUE(is_open(a));
  const auto epoch = state_->workspace_roots_epoch.load();
  const auto config = state_->configuration_change_counter.load();
  const std::string root_uri = lsp::paths::path_to_uri_string(root_);

  change({}, {root_uri});

  EXPECT_FALSE(is_open(a));
  {
    std::shared_lock lock(state_->settings_mutex);
    const auto& roots = state_->settings.roots;
    EXPECT_TRUE(roots.workspace_folders.empty());
    EXPECT_FALSE(roots.root_uri);
    EXPECT_FALSE(roots.root_key);
    EXPECT_TRUE(roots.edit_roots->empty());
  }
  EXPECT_EQ(state_->workspace_roots_epoch.load(), epoch + 1);
  EXPECT_EQ(state_->configuration_change_counter.load(), config);
  EXPECT_EQ(logged(), std::vector<std::string>{"workspace folders changed (+0 / -1); primary folder: <none>"});
}

TEST_F(WorkspaceFolders, ReplacingThePrimaryFolderMovesTheRootAndRescans) {
  const auto other = base_ / "other";
  std::filesystem::create_directories(other);
  const std::string other_uri = lsp::paths::path_to_uri_string(std::filesystem::canonical(other));
  const auto a = uri("common/a.txt");
  write("common/a.txt", "a = 1\n");
  open(a, 1, "a = 1\n");
  const auto config = state_->configuration_change_counter.load();

  // Adding a folder twice keeps one entry; the log still counts both.
  change({other_uri, other_uri}, {lsp::paths::path_to_uri_string(root_)});

  EXPECT_FALSE(is_open(a));
  {
    std::shared_lock lock(state_->settings_mutex);
    const auto& roots = state_->settings.roots;
    ASSERT_EQ(roots.workspace_folders.size(), 1u);
    ASSERT_TRUE(roots.root_uri);
    EXPECT_EQ(*roots.root_uri, other_uri);
    EXPECT_EQ(*roots.root_key, std::filesystem::canonical(other).generic_string());
  }
  EXPECT_EQ(state_->configuration_change_counter.load(), config + 1);
  // The change is logged, then the new folder is scanned.
  const auto lines = logged();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "workspace folders changed (+2 / -1); primary folder: " + other_uri);
  EXPECT_EQ(lines.back(), "Workspace validation complete: 0 errors across 0 files");
}

TEST_F(WorkspaceFolders, RescanRefusedAtShutdownIsReported) {
  state_->request_shutdown();
  change({}, {});
  const auto lines = logged();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "workspace folders changed but the scan did not complete; the index may be incomplete");
}

}  // namespace

namespace {

// A root is a prefix only at a component boundary: a sibling folder whose name starts with the
// root's name keeps its whole path (so ignore patterns never see a cut-off name).
TEST(RootRelativeText, RootEndsAtAComponentBoundary) {
  namespace paths = qelvok::lsp::paths;
  const auto key = paths::root_key("file:///mods/a/");
  EXPECT_EQ(*key, "/mods/a");
  EXPECT_EQ(paths::root_relative_text("file:///mods/a/common/x.txt", key), "common/x.txt");
  EXPECT_EQ(paths::root_relative_text("file:///mods/ab/common/x.txt", key), "/mods/ab/common/x.txt");
  EXPECT_EQ(paths::root_relative_text("file:///mods/a/common/x.txt", nullptr), "/mods/a/common/x.txt");
}

}  // namespace
