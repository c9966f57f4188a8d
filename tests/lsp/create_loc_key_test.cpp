// The create-localisation-key action's list of localisation files: discovered once and reused
// while the workspace root and the localisation fingerprint stay the same.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include <boost/json.hpp>

#include "lsp/code_action/create_loc_key.hpp"
#include "lsp/core/state.hpp"
#include "lsp/loc_state/loc_state.hpp"
#include "workspace_fixture.hpp"

namespace qelvok::lsp::test {
namespace {

namespace json = boost::json;

rt::Task<void> collect_actions(std::shared_ptr<ServerHandle> handle, protocol::ContextDiagnostic diagnostic,
                               std::string document, std::vector<json::value>& out) {
  std::vector<protocol::ContextDiagnostic> diagnostics{std::move(diagnostic)};
  std::string encoding = "utf-16";
  auto task = code_action::create_loc_key::create_loc_key_actions(std::move(handle), std::move(diagnostics),
                                                                  std::move(document), std::move(encoding));
  out = co_await std::move(task);
}

class CreateLocKeyDiscovery : public WorkspaceFixture {
 protected:
  // The URI of the one file the action for a new key edits, or "" without an action.
  std::string target_of_new_key() {
    const auto diagnostic = protocol::read_context_diagnostic(json::parse(R"({
      "range": {"start": {"line": 0, "character": 0}, "end": {"line": 0, "character": 4}},
      "message": "missing key", "code": "QZ100",
      "data": {"qelvokFix": {"title": "Create new_key", "edits": [], "createLocKey": "new_key"}}})"));
    std::vector<json::value> actions;
    run([&] { return collect_actions(handle_, diagnostic, uri("events/a.txt"), actions); });
    if (actions.size() != 1) return "";
    const auto& changes = actions[0].at("edit").at("documentChanges").as_array();
    return std::string(changes.back().at("textDocument").at("uri").as_string());
  }
  void set_fingerprint(std::optional<std::uint64_t> value) {
    std::lock_guard lock(state_->workspace_loc->loc_fingerprint_mutex);
    state_->workspace_loc->loc_fingerprint = value;
  }
};

TEST_F(CreateLocKeyDiscovery, TheFileListServesUntilTheRootOrTheFingerprintChanges) {
  write("localisation/b_l_english.yml", "l_english:\n other:0 \"x\"\n");
  set_fingerprint(7);
  EXPECT_EQ(target_of_new_key(), uri("localisation/b_l_english.yml"));

  // A file written since is not seen while the cached list serves.
  write("localisation/a_l_english.yml", "l_english:\n more:0 \"y\"\n");
  EXPECT_EQ(target_of_new_key(), uri("localisation/b_l_english.yml"));

  // A new fingerprint makes the next action discover again; the first file by path wins.
  set_fingerprint(8);
  EXPECT_EQ(target_of_new_key(), uri("localisation/a_l_english.yml"));

  // An emptied cache (as created and deleted files leave it) does too.
  write("localisation/0_l_english.yml", "l_english:\n most:0 \"z\"\n");
  EXPECT_EQ(target_of_new_key(), uri("localisation/a_l_english.yml"));
  {
    std::lock_guard lock(state_->workspace_loc->discovery_cache_mutex);
    state_->workspace_loc->discovery_cache.reset();
  }
  EXPECT_EQ(target_of_new_key(), uri("localisation/0_l_english.yml"));
}

}  // namespace
}  // namespace qelvok::lsp::test
