// The workspace's localisation files seen from an editor: diagnostics published by every full
// scan, cleared for files that vanished, left alone for open documents, the keys of the parent
// mods and the base game, and a rebuild that fails keeping what was published.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mod_session.hpp"
#include "server_process.hpp"

// Helpers are in a namespace of this file's own: the folder is compiled in unity batches.
namespace {
namespace loc_state_e2e {

namespace fs = std::filesystem;
namespace json = boost::json;
using qelvok::testsupport::Message;
using qelvok::testsupport::ServerOptions;
using qelvok::testsupport::ServerProcess;
using qelvok::testsupport::codes;
using qelvok::testsupport::published;
using qelvok::testsupport::wait_logged;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

struct Workspace : qelvok::testsupport::ModWorkspace {
  explicit Workspace(const std::string& name) : ModWorkspace("qelvok-locstate-", name) {}
  fs::path write(const fs::path& path, const std::string& text) const {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // A localisation file of the mod, with a byte order mark.
  std::string loc(const std::string& relative, const std::string& body) const {
    write(root / relative, std::string(kBom) + "l_english:\n" + body);
    return uri(relative);
  }
};

ServerOptions options() {
  ServerOptions o;
  o.unset_env = {"QELVOK_PROFILE", "QELVOK_REQUEST_PANIC_ONCE", "QELVOK_VALIDATE_PANIC_ONCE"};
  o.set_env = {{"QELVOK_LOG", "qelvok_lsp=info"}};
  return o;
}

// A configuration change that makes the server scan the whole workspace again; waits for its end.
void rescan(ServerProcess& server, bool show_all) {
  server.notify("workspace/didChangeConfiguration",
                json::object{{"settings", json::object{{"hoverShowAllLanguages", show_all}}}});
  ASSERT_TRUE(wait_logged(server, "Workspace validation complete"));
}

std::vector<Message> publications_of(const ServerProcess& server, const std::string& uri) {
  std::vector<Message> out;
  for (const auto& m : server.received()) {
    if (m.method() == "textDocument/publishDiagnostics" && m.params()->at("uri").as_string() == uri) out.push_back(m);
  }
  return out;
}

TEST(WorkspaceLocalisation, EveryScanPublishesTheFilesAndClearsVanishedOnes) {
  Workspace ws("scan");
  const std::string broken = ws.loc("localisation/english/broken_l_english.yml", " key_a:0 \"$missing_ref$\"\n");
  const std::string clean = ws.loc("localisation/english/clean_l_english.yml", " key_b:0 \"fine\"\n");
  const std::string ignored =
      ws.loc("localisation/english/ignored_l_english.yml", " # qelvok-ignore QZ225\n key_c:0 \"$other_ref$\"\n");
  const std::string stray = ws.loc("stray_l_english.yml", " key_d:0 \"$missing$\"\n");
  ServerProcess server(options());
  qelvok::testsupport::start_with_rules(server, ws, "plain_rules");

  const auto first = published(server, broken);
  ASSERT_TRUE(first) << server.stderr_text();
  EXPECT_EQ(codes(*first), (std::vector<std::string>{"QZ225"})) << json::serialize(first->json);
  EXPECT_FALSE(first->params()->as_object().contains("version"));
  const auto empty = published(server, clean);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->params()->at("diagnostics"), json::array());
  const auto silenced = published(server, ignored);
  ASSERT_TRUE(silenced);
  EXPECT_EQ(silenced->params()->at("diagnostics"), json::array()) << json::serialize(silenced->json);
  EXPECT_TRUE(publications_of(server, stray).empty());

  // The broken file goes away and the clean one is opened: the next scan clears the first and
  // leaves the open document to its own validation.
  fs::remove(ws.root / "localisation/english/broken_l_english.yml");
  qelvok::testsupport::open_document(server, clean, 1, std::string(kBom) + "l_english:\n key_b:0 \"fine\"\n", "yaml");
  ASSERT_TRUE(published(server, clean));
  const std::size_t clean_before = publications_of(server, clean).size();
  rescan(server, true);
  const auto cleared = published(server, broken);
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->params()->at("diagnostics"), json::array());
  const auto clean_after = publications_of(server, clean);
  for (std::size_t i = clean_before; i < clean_after.size(); ++i) {
    EXPECT_TRUE(clean_after[i].params()->as_object().contains("version")) << json::serialize(clean_after[i].json);
  }

  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
}

TEST(WorkspaceLocalisation, ParentModAndBaseGameKeysCountAndAMissingBaseGameKeepsTheState) {
  Workspace ws("bundles");
  const fs::path game = ws.root.parent_path() / (ws.root.filename().string() + "-game");
  const fs::path parent = ws.root.parent_path() / (ws.root.filename().string() + "-parent");
  fs::remove_all(game);
  fs::remove_all(parent);
  ws.write(game / "localisation/english/base_l_english.yml", std::string(kBom) + "l_english:\n base_key:0 \"b\"\n");
  ws.write(parent / "localisation/english/parent_l_english.yml",
           std::string(kBom) + "l_english:\n parent_key:0 \"p\"\n");
  const std::string mine =
      ws.loc("localisation/english/mine_l_english.yml", " own:0 \"$base_key$ $parent_key$ $nowhere$\"\n");
  ServerProcess server(options());
  qelvok::testsupport::start_with_rules(
      server, ws, "plain_rules",
      json::object{{"vanilla", game.string()}, {"parentMods", json::array{json::value(parent.string())}}});
  EXPECT_TRUE(server.wait_stderr_contains("[loc] indexed parent-mod loc: 1 files, 1 keys"));
  EXPECT_TRUE(server.wait_stderr_contains("[loc] indexed base-game loc: 1 files, 1 keys"));
  const auto first = published(server, mine);
  ASSERT_TRUE(first);
  ASSERT_EQ(codes(*first), (std::vector<std::string>{"QZ225"})) << json::serialize(first->json);
  EXPECT_NE(json::serialize(first->params()->at("diagnostics")).find("nowhere"), std::string::npos);

  // The base game vanishes: the rebuild fails, says so, and publishes nothing.
  fs::remove_all(game);
  const std::size_t before = publications_of(server, mine).size();
  server.notify("workspace/didChangeConfiguration",
                json::object{{"settings", json::object{{"hoverShowAllLanguages", true}}}});
  const auto warning = server.wait_for([](const Message& m) {
    return m.method() == "window/logMessage" &&
           std::string_view(m.params()->at("message").as_string()).find("keeping the previous localisation") !=
               std::string_view::npos;
  });
  ASSERT_TRUE(warning);
  EXPECT_EQ(warning->params()->at("message").as_string(),
            "\twarning: localisation discovery incomplete: directory does not exist: " + game.string() +
                "; keeping the previous localisation index and diagnostics");
  ASSERT_TRUE(wait_logged(server, "Workspace validation complete"));
  EXPECT_EQ(publications_of(server, mine).size(), before);

  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
  fs::remove_all(parent);
}

}  // namespace loc_state_e2e
}  // namespace
