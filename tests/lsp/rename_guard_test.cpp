// The rename guard on a server state: the workspace edit is answered only when no touched
// document and no other document changed since the versions were captured, in the form the
// client asked for; edits outside the workspace folders are refused.
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "lsp/core/state.hpp"
#include "lsp/rename/edit_guard.hpp"

namespace qelvok::lsp::rename {
namespace rename_guard_test {

namespace json = boost::json;
using analysis::rename::RenameEdit;

// Changes the document store directly, as a client's notifications would. Each helper also raises
// the edit generation while it holds the store's lock, so a capture and a later check can tell
// that something changed even in a document that the rename does not touch.
class RenameGuardTest : public ::testing::Test {
 public:
  // The insertion must report no earlier document, so a URI can be opened only once per state. The
  // assertion returns before the generation is raised if that fails.
  void open(const std::string& uri, std::int32_t version, std::uint64_t hash) {
    std::lock_guard lock(state_->document_store_mutex);
    ASSERT_FALSE(state_->document_store.insert_open_document(
        uri, OpenDocument::opened(std::make_shared<const std::string>("x"), version), hash));
    state_->edit_generation.fetch_add(1);
  }
  // The new version number doubles as the text hash, which makes the hash differ from the one
  // given at opening.
  void change(const std::string& uri, std::int32_t version) {
    std::lock_guard lock(state_->document_store_mutex);
    ASSERT_FALSE(state_->document_store.update_open_document(uri, version, std::make_shared<const std::string>("y"),
                                                             static_cast<std::uint64_t>(version)));
    state_->edit_generation.fetch_add(1);
  }
  void close(const std::string& uri) {
    std::lock_guard lock(state_->document_store_mutex);
    state_->document_store.remove_open_document(uri);
    state_->edit_generation.fetch_add(1);
  }
  // The first file comes twice, with another between, to show whether entries are merged or kept
  // in order; the third entry has a URI that cannot be parsed.
  static std::vector<FileEdits> targets() {
    return {FileEdits{"file:///mod/a.txt", {RenameEdit{{0, 0, 0, 3}, "new"}}},
            FileEdits{"file:///mod/b.txt", {RenameEdit{{1, 2, 1, 5}, "new"}}},
            FileEdits{"not a uri", {RenameEdit{{0, 0, 0, 1}, "z"}}},
            FileEdits{"file:///mod/a.txt", {RenameEdit{{4, 0, 4, 3}, "new"}}}};
  }

  std::shared_ptr<ServerState> state_ = ServerState::create();
};

TEST_F(RenameGuardTest, AnyDocumentChangeSinceTheCaptureRefusesTheEdit) {
  const std::vector<std::function<void(RenameGuardTest&)>> changes{
      [](RenameGuardTest& t) { t.change("file:///mod/a.txt", 2); },   // a target edited
      [](RenameGuardTest& t) { t.close("file:///mod/a.txt"); },       // a target closed
      [](RenameGuardTest& t) { t.open("file:///mod/b.txt", 1, 5); },  // a target opened
      [](RenameGuardTest& t) { t.open("file:///mod/other.txt", 1, 6); },  // another document
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    // A fresh state for each case keeps one change from hiding the next. Only the first file is
    // open at the capture, so b.txt counts as a closed target until a case opens it.
    state_ = ServerState::create();
    open("file:///mod/a.txt", 1, 7);
    const auto captured = capture_document_versions(*state_);
    changes[i](*this);
    const auto result = build_workspace_edit(*state_, targets(), captured);
    ASSERT_TRUE(std::holds_alternative<RenameError>(result)) << i;
    // In the language server protocol this code means that the content was modified, which tells
    // the client that the request is out of date.
    EXPECT_EQ(std::get<RenameError>(result),
              (RenameError{-32801,
                           "Rename cancelled: documents changed while rename edits were being collected; try again"}));
  }
}

TEST_F(RenameGuardTest, UnchangedDocumentsGiveTheEditInTheClientsForm) {
  open("file:///mod/a.txt", 3, 7);
  const auto captured = capture_document_versions(*state_);

  state_->workspace_edit_document_changes = true;
  auto versioned = build_workspace_edit(*state_, targets(), captured);
  ASSERT_TRUE(std::holds_alternative<protocol::RenameWorkspaceEdit>(versioned));
  const auto edit = [](std::uint32_t line, std::uint32_t s, std::uint32_t e) {
    return json::value{{"newText", "new"},
                       {"range", {{"start", {{"line", line}, {"character", s}}}, {"end", {{"line", line}, {"character", e}}}}}};
  };
  const json::value document_changes = json::value_from(std::get<protocol::RenameWorkspaceEdit>(versioned));
  // Both entries for a.txt stay separate and in order, each with the open version 3. The closed
  // b.txt gets a null version, and the entry whose URI does not parse is left out.
  EXPECT_EQ(document_changes,
            json::parse(R"({"documentChanges":[
              {"edits":[)" + json::serialize(edit(0, 0, 3)) + R"(],"textDocument":{"uri":"file:///mod/a.txt","version":3}},
              {"edits":[)" + json::serialize(edit(1, 2, 5)) + R"(],"textDocument":{"uri":"file:///mod/b.txt","version":null}},
              {"edits":[)" + json::serialize(edit(4, 0, 3)) + R"(],"textDocument":{"uri":"file:///mod/a.txt","version":3}}]})"));

  // The same capture still holds, because building an edit changes no document.
  state_->workspace_edit_document_changes = false;
  auto plain = build_workspace_edit(*state_, targets(), captured);
  ASSERT_TRUE(std::holds_alternative<protocol::RenameWorkspaceEdit>(plain));
  json::object changes;
  // The plain form is keyed by URI, so the two entries for a.txt become one list in their original
  // order, and versions have no place in it.
  changes["file:///mod/a.txt"] = json::array{edit(0, 0, 3), edit(4, 0, 3)};
  changes["file:///mod/b.txt"] = json::array{edit(1, 2, 5)};
  EXPECT_EQ(json::value_from(std::get<protocol::RenameWorkspaceEdit>(plain)), json::value(json::object{{"changes", changes}}));
}

TEST_F(RenameGuardTest, EditTargetsMustLieInTheWorkspaceFolders) {
  // The temporary directory may be reached through a symbolic link. Resolving it first gives the
  // root and the file the same spelling when paths are compared.
  const auto root = std::filesystem::canonical(std::filesystem::temp_directory_path()) /
                    ("qelvok-rename-guard-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root);
  std::ofstream(root / "in.txt") << "x";
  {
    std::unique_lock lock(state_->settings_mutex);
    // The list of roots is shared and constant, so it is replaced as a whole under the exclusive
    // lock, never altered in place.
    state_->settings.roots.edit_roots = std::make_shared<const PathList>(PathList{root});
  }
  const std::string inside = "file://" + (root / "in.txt").string();
  const auto edits = [](std::vector<std::string> uris) {
    std::vector<FileEdits> out;
    for (auto& uri : uris) out.push_back(FileEdits{std::move(uri), {}});
    return out;
  };
  EXPECT_EQ(check_edit_targets(*state_, {}, inside), std::nullopt);
  // A document that is not on disk may be edited when the rename was asked for from that same
  // document.
  EXPECT_EQ(check_edit_targets(*state_, edits({"untitled:1"}), "untitled:1"), std::nullopt);
  EXPECT_EQ(check_edit_targets(*state_, edits({inside, inside}), "untitled:1"), std::nullopt);
  // One target outside is enough to refuse the whole rename. The message names the first offender
  // in list order, so the untitled document after it goes unmentioned.
  const auto refused = check_edit_targets(*state_, edits({inside, "file:///etc/hosts", "untitled:1"}), inside);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, -32803);
  EXPECT_EQ(refused->message,
            "Rename cancelled: 'file:///etc/hosts' is outside the workspace; qelvok only edits files in the workspace "
            "folders.");
  // The exception for untitled documents ends when the request comes from another document.
  EXPECT_EQ(check_edit_targets(*state_, edits({"untitled:1"}), inside)->message,
            "Rename cancelled: 'untitled:1' is not a file on disk; qelvok only edits files in the workspace folders.");
  std::filesystem::remove_all(root);
}

}  // namespace rename_guard_test
}  // namespace qelvok::lsp::rename
