// Document features seen from an editor through the real binary: semantic tokens (full, delta,
// range, the cache), hover, inlay hints and document links on a small mod with the rules of
// tests/fixtures/doc_features/rules.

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
namespace doc_features_e2e {

namespace fs = std::filesystem;
namespace json = boost::json;
using qelvok::testsupport::ServerOptions;
using qelvok::testsupport::ServerProcess;

struct Workspace : qelvok::testsupport::ModWorkspace {
  explicit Workspace(const std::string& name) : ModWorkspace("qelvok-docfeatures-", name) {}
  void write(const std::string& relative, const std::string& text) const {
    fs::create_directories((root / relative).parent_path());
    std::ofstream(root / relative) << text;
  }
};

ServerOptions options() {
  ServerOptions o;
  o.unset_env = {"QELVOK_PROFILE", "QELVOK_REQUEST_PANIC_ONCE", "QELVOK_LOG"};
  return o;
}

void start(ServerProcess& server, const Workspace& ws, json::object extra_options = {}) {
  qelvok::testsupport::start_with_rules(server, ws, "../doc_features/rules", std::move(extra_options));
}

json::value ask(ServerProcess& server, std::string_view method, json::value params) {
  const auto id = server.request(method, std::move(params));
  const auto answer = server.wait_response(id);
  EXPECT_TRUE(answer && answer->result() != nullptr) << method;
  return answer && answer->result() ? *answer->result() : json::value();
}

json::object document(const std::string& uri) { return json::object{{"uri", uri}}; }

json::object position(std::uint32_t line, std::uint32_t character) {
  return json::object{{"line", line}, {"character", character}};
}

const std::string kBuilding =
    "b1 = {\n"
    "    size = large\n"
    "    potential = { has_owner = yes }\n"
    "}\n";

TEST(DocFeatures, SemanticTokensFullDeltaRangeAndCache) {
  Workspace ws("tokens");
  ServerProcess server(options());
  start(server, ws);
  const std::string uri = ws.uri("common/buildings/b.txt");
  qelvok::testsupport::open_document(server, uri, 1, kBuilding);

  const auto first = ask(server, "textDocument/semanticTokens/full", json::object{{"textDocument", document(uri)}});
  ASSERT_TRUE(first.is_object());
  EXPECT_EQ(first.at("resultId"), "0");
  // b1 = {   /  size = large (enum value)  /  potential = { has_owner (a trigger) = yes }
  const json::array expected{0, 0, 2, 1, 0,  0, 3, 1, 2, 0,  1, 4, 4, 1, 0,  0, 5, 1, 2, 0,  0, 2, 5, 7, 0,
                             1, 4, 9, 1, 0,  0, 10, 1, 2, 0, 0, 4, 9, 10, 0, 0, 10, 1, 2, 0, 0, 2, 3, 5, 0};
  EXPECT_EQ(first.at("data"), expected);

  // Unchanged text: the same tokens under a new id, then a delta without edits.
  const auto second = ask(server, "textDocument/semanticTokens/full", json::object{{"textDocument", document(uri)}});
  EXPECT_EQ(second.at("resultId"), "1");
  EXPECT_EQ(second.at("data"), expected);
  const auto same = ask(server, "textDocument/semanticTokens/full/delta",
                        json::object{{"textDocument", document(uri)}, {"previousResultId", "1"}});
  EXPECT_EQ(same, (json::object{{"resultId", "2"}, {"edits", json::array{}}}));

  // After a change the entry still holds the old tokens under that id: one edit from them.
  qelvok::testsupport::change_document(server, uri, 2, "b1 = {\n    size = small\n    cost = 3\n}\n");
  const auto changed = ask(server, "textDocument/semanticTokens/full/delta",
                           json::object{{"textDocument", document(uri)}, {"previousResultId", "2"}});
  const json::array edit_data{1, 4, 4, 1, 0, 0, 5, 1, 2, 0, 0, 2, 1, 3, 0};
  EXPECT_EQ(changed, (json::object{{"resultId", "3"},
                                   {"edits", json::array{json::object{
                                                 {"start", 25}, {"deleteCount", 25}, {"data", edit_data}}}}}));
  // An id the cache does not hold: the full tokens under a new id.
  const auto unknown = ask(server, "textDocument/semanticTokens/full/delta",
                           json::object{{"textDocument", document(uri)}, {"previousResultId", "99"}});
  EXPECT_EQ(unknown.at("resultId"), "4");
  EXPECT_EQ(unknown.at("data").as_array().size(), 40u);

  // Opening the document again forgets the entry: the delta answers full tokens.
  qelvok::testsupport::open_document(server, uri, 3, kBuilding);
  const auto reopened = ask(server, "textDocument/semanticTokens/full/delta",
                            json::object{{"textDocument", document(uri)}, {"previousResultId", "4"}});
  EXPECT_EQ(reopened.at("resultId"), "5");
  EXPECT_EQ(reopened.at("data"), expected);

  // A range from line 1 character 5 to line 2 character 0 is line 1 whole, without a result id.
  const auto range = ask(server, "textDocument/semanticTokens/range",
                         json::object{{"textDocument", document(uri)},
                                      {"range", json::object{{"start", position(1, 5)}, {"end", position(2, 0)}}}});
  EXPECT_EQ(range, (json::object{{"data", json::array{1, 4, 4, 1, 0, 0, 5, 1, 2, 0, 0, 2, 5, 7, 0}}}));
  EXPECT_EQ(ask(server, "textDocument/semanticTokens/full", json::object{{"textDocument", document(uri)}}).at("resultId"),
            "6");

  // Documents that are not open, localisation and rules files: null.
  ws.write("common/buildings/closed.txt", kBuilding);
  for (const std::string& other : {ws.uri("common/buildings/closed.txt"), ws.uri("localisation/english/a_l_english.yml")}) {
    EXPECT_TRUE(ask(server, "textDocument/semanticTokens/full", json::object{{"textDocument", document(other)}}).is_null())
        << other;
  }
  const std::string yml = ws.uri("common/buildings/x.YML");
  qelvok::testsupport::open_document(server, yml, 1, "a = b\n");
  EXPECT_TRUE(ask(server, "textDocument/semanticTokens/full", json::object{{"textDocument", document(yml)}}).is_null());
}

TEST(DocFeatures, HoverOnScriptsRulesAndLocalisation) {
  Workspace ws("hover");
  ws.write("localisation/english/b_l_english.yml", "\xEF\xBB\xBFl_english:\n b1: \"Mine (old).\"\n");
  ws.write("common/buildings/b.txt", kBuilding);
  ServerProcess server(options());
  start(server, ws);
  const std::string uri = ws.uri("common/buildings/b.txt");
  qelvok::testsupport::open_document(server, uri, 1, kBuilding);

  const auto trigger = ask(server, "textDocument/hover",
                           json::object{{"textDocument", document(uri)}, {"position", position(2, 20)}});
  ASSERT_TRUE(trigger.is_object());
  const std::string text(trigger.at("contents").at("value").as_string());
  EXPECT_EQ(trigger.at("contents").at("kind"), "markdown");
  EXPECT_FALSE(trigger.as_object().contains("range"));
  EXPECT_TRUE(text.starts_with("**Trigger** `has_owner`\n\nTrue when the planet has an owner\n\n---\n\n"
                               "**Required scopes**: planet\n\n---\n\n**Scope**: planet"))
      << text;

  // The key of a definition shows the texts of its localisation.
  const auto definition = ask(server, "textDocument/hover",
                              json::object{{"textDocument", document(uri)}, {"position", position(0, 1)}});
  ASSERT_TRUE(definition.is_object());
  EXPECT_NE(std::string(definition.at("contents").at("value").as_string())
                .find("**Localisation**:\n- English: Mine \\(old\\)\\."),
            std::string::npos)
      << definition;

  // Nothing under the cursor and no rules there: null.
  EXPECT_TRUE(ask(server, "textDocument/hover", json::object{{"textDocument", document(uri)}, {"position", position(9, 0)}})
                  .is_null());

  // A rules file describes its own references.
  const std::string rules_uri = ws.uri("notes.qzt");
  qelvok::testsupport::open_document(server, rules_uri, 1, "x = {\n    fire = <building>\n}\n");
  const auto rules_hover = ask(server, "textDocument/hover",
                               json::object{{"textDocument", document(rules_uri)}, {"position", position(1, 14)}});
  ASSERT_TRUE(rules_hover.is_object());
  const std::string rules_text(rules_hover.at("contents").at("value").as_string());
  EXPECT_TRUE(rules_text.starts_with("**type** `building`\n\npath: common/buildings\n\ndefined in `/") &&
              rules_text.ends_with("/doc_features/rules/00_doc.qzt`"))
      << rules_text;

  // A rules file that is not open is read from disk.
  ws.write("closed.qzt", "y = {\n    size = enum[five]\n}\n");
  const auto closed_hover = ask(server, "textDocument/hover",
                                json::object{{"textDocument", document(ws.uri("closed.qzt"))}, {"position", position(1, 16)}});
  ASSERT_TRUE(closed_hover.is_object());
  EXPECT_TRUE(std::string(closed_hover.at("contents").at("value").as_string())
                  .starts_with("**enum** `five`\n\n5 values: a, b, c, d, e\n\ndefined in `/"))
      << closed_hover;
}

TEST(DocFeatures, InlayTitlesAndScopeHints) {
  Workspace ws("inlay");
  ws.write("localisation/english/b_l_english.yml", "\xEF\xBB\xBFl_english:\n b2: \"Second building\"\n");
  ws.write("common/buildings/other.txt", "b2 = { }\n");
  ServerProcess server(options());
  start(server, ws, json::object{{"inlayHintsScopes", true}});
  const std::string uri = ws.uri("common/buildings/b.txt");
  qelvok::testsupport::open_document(server, uri, 1,
                                     "b1 = {\n"
                                     "    upgrade = b2\n"
                                     "    potential = { owner = { has_owner = yes } }\n"
                                     "}\n");
  const auto all = json::object{{"start", position(0, 0)}, {"end", position(4, 0)}};
  const auto hints = ask(server, "textDocument/inlayHint", json::object{{"textDocument", document(uri)}, {"range", all}});
  const json::array expected{
      json::object{{"position", position(0, 5)}, {"label", "→ planet"}, {"paddingLeft", true}},
      json::object{{"position", position(1, 16)}, {"label", "Second building"}, {"paddingLeft", true}},
      json::object{{"position", position(2, 26)}, {"label", "→ country"}, {"paddingLeft", true}},
  };
  EXPECT_EQ(hints, expected);

  // A range without hints answers null; so does a localisation file.
  const auto none = json::object{{"start", position(3, 0)}, {"end", position(3, 1)}};
  EXPECT_TRUE(ask(server, "textDocument/inlayHint", json::object{{"textDocument", document(uri)}, {"range", none}}).is_null());
  const std::string loc = ws.uri("localisation/english/b_l_english.yml");
  EXPECT_TRUE(ask(server, "textDocument/inlayHint", json::object{{"textDocument", document(loc)}, {"range", all}}).is_null());
}

TEST(DocFeatures, DocumentLinksToWorkspaceThenBaseGameFiles) {
  Workspace ws("links");
  const fs::path game = ws.root.parent_path() / (ws.root.filename().string() + "-game");
  fs::remove_all(game);
  const auto touch = [](const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x\n";
  };
  touch(ws.root / "gfx/interface/icons/in_mod.dds");
  touch(ws.root / "common/scripts/both.txt");
  touch(game / "common/scripts/both.txt");
  touch(game / "gfx/parts/wheel.dds");
  touch(ws.root / "escape.dds");
  ServerProcess server(options());
  start(server, ws, json::object{{"vanilla", game.string()}});

  const std::string uri = ws.uri("common/things/t.txt");
  qelvok::testsupport::open_document(server, uri, 1,
                                     "t1 = {\n"
                                     "    icon = in_mod\n"
                                     "    script = \"scripts/both\"\n"
                                     "    part = { icon = wheel }\n"
                                     "    part = { icon = missing }\n"
                                     "    part = { icon = ../../escape }\n"
                                     "    label = in_mod\n"
                                     "    part = { icon =\n"
                                     "        wheel }\n"
                                     "    part = { icon = \"\xF0\x9F\x98\x80\" script = x icon = wheel }\n"
                                     "    part = {\ricon = wheel\r}\n"
                                     "}\n");
  const auto links = ask(server, "textDocument/documentLink", json::object{{"textDocument", document(uri)}});
  const auto link = [](std::uint32_t line, std::uint32_t start, std::uint32_t end, const std::string& target) {
    return json::object{{"range", json::object{{"start", position(line, start)}, {"end", position(line, end)}}},
                        {"target", target}};
  };
  // The workspace copy of both.txt wins over the base game's; a missing file, a path climbing out
  // of its root, a scalar rule and a value on the line after its key give no link. The first
  // icon of the next to last part is a file that does not exist; the one after it sits past the
  // astral character, counted as two UTF-16 units. In the last part, lone carriage returns stand
  // before the key and right after the value: one unit each, and the link ends before the second.
  const std::string base = "file://" + fs::canonical(game).string();
  const json::array expected{
      link(1, 11, 17, ws.uri("gfx/interface/icons/in_mod.dds")),
      link(2, 14, 26, ws.uri("common/scripts/both.txt")),
      link(3, 20, 25, base + "/gfx/parts/wheel.dds"),
      link(9, 43, 48, base + "/gfx/parts/wheel.dds"),
      link(10, 20, 25, base + "/gfx/parts/wheel.dds"),
  };
  EXPECT_EQ(links, expected) << json::serialize(links);

  // Only the first 200 candidates count: a real icon after 199 missing ones is linked, after 200
  // it is not.
  const auto parts = [](int missing) {
    std::string text = "t2 = {\n";
    for (int i = 0; i < missing; ++i) text += "    part = { icon = missing_" + std::to_string(i) + " }\n";
    return text + "    part = { icon = wheel }\n}\n";
  };
  qelvok::testsupport::change_document(server, uri, 2, parts(199));
  EXPECT_EQ(ask(server, "textDocument/documentLink", json::object{{"textDocument", document(uri)}}),
            (json::array{link(200, 20, 25, base + "/gfx/parts/wheel.dds")}));
  qelvok::testsupport::change_document(server, uri, 3, parts(200));
  EXPECT_TRUE(ask(server, "textDocument/documentLink", json::object{{"textDocument", document(uri)}}).is_null());

  // Localisation and rules files, and a document that is not open: null.
  const std::string loc = ws.uri("localisation/english/t_l_english.yml");
  qelvok::testsupport::open_document(server, loc, 1, "\xEF\xBB\xBFl_english:\n icon: \"in_mod\"\n");
  const std::string rules = ws.uri("common/things/notes.qzt");
  qelvok::testsupport::open_document(server, rules, 1, "t1 = {\n    icon = in_mod\n}\n");
  for (const std::string& other : {loc, rules, ws.uri("common/things/closed.txt")}) {
    EXPECT_TRUE(ask(server, "textDocument/documentLink", json::object{{"textDocument", document(other)}}).is_null())
        << other;
  }
  fs::remove_all(game);
}

}  // namespace doc_features_e2e
}  // namespace
