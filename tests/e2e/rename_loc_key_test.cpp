// Renaming a localisation key, or an entity bound to one, through the built server, on a small mod read against
// tests/fixtures/rename/rules (technologies bound to "$", "$_desc" and "$_flavor"): prepareRename
// on a key in a localisation file and on a coupled entity name, the whole coupled rename
// (renaming tech_a renames tech_a_desc and tech_a_flavor, the technology itself, its uses, the
// '$tech_a$' reference and a key field read in a second search pass), and the refusals.
#include <filesystem>
#include <fstream>
#include <thread>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "mod_session.hpp"
#include "server_process.hpp"

namespace qelvok::testsupport {
namespace rename_loc_key_e2e {

namespace json = boost::json;

constexpr std::string_view kTechnologies =
    "tech_a = {\n"
    "    title = tech_a_desc\n"
    "}\n"
    "tech_c = {\n"
    "    prerequisite = tech_a\n"
    "}\n";
constexpr std::string_view kEvent =
    "ev = {\n"
    "    id = ev.1\n"
    "    desc = tech_a_flavor\n"
    "}\n";
constexpr std::string_view kLocalisation =
    "l_english:\n"
    " tech_a:0 \"Tech A\"\n"
    " tech_a_desc:0 \"$tech_a$ is good\"\n"
    " tech_a_flavor:0 \"Flavor\"\n"
    " lonely:0 \"Alone\"\n"
    " other_key:0 \"Other\"\n";

struct LocKeySession {
  ModWorkspace ws;
  ServerProcess server;
  explicit LocKeySession(const std::string& name, json::object capabilities = {}, ServerOptions options = {})
      : ws("qelvok-rename-key-", name), server([&] {
          write_text_file(ws.root / "common/technologies/t.txt", kTechnologies);
          write_text_file(ws.root / "events/e.txt", kEvent);
          write_text_file(ws.root / "localisation/english/t_l_english.yml", kLocalisation);
          return std::move(options);
        }()) {
    start_with_rules(server, ws, "../rename/rules", {}, std::move(capabilities));
  }

  json::value ask(std::string_view method, json::object params) {
    return request_answer(server, method, std::move(params));
  }

  static json::object at(const std::string& uri, std::uint32_t line, std::uint32_t character,
                         std::optional<std::string> new_name = std::nullopt) {
    json::object params = position_params(uri, line, character);
    if (new_name) params["newName"] = *new_name;
    return params;
  }
};


json::value refusal(std::int64_t code, std::string_view message) {
  return json::object{{"code", code}, {"message", message}};
}

TEST(RenameLocKeyE2E, PrepareRenameOnAKeyAndOnACoupledEntity) {
  LocKeySession s("prepare");
  const auto loc = s.ws.uri("localisation/english/t_l_english.yml");
  const auto tech = s.ws.uri("common/technologies/t.txt");
  EXPECT_EQ(s.ask("textDocument/prepareRename", LocKeySession::at(loc, 2, 4)), line_range(2, 1, 12));
  // The definition of tech_a: its coupled plan edits the name there.
  EXPECT_EQ(s.ask("textDocument/prepareRename", LocKeySession::at(tech, 0, 3)), line_range(0, 0, 6));
  // A key field of the technology.
  EXPECT_EQ(s.ask("textDocument/prepareRename", LocKeySession::at(tech, 1, 16)), line_range(1, 12, 23));
}

TEST(RenameLocKeyE2E, KeyWithItsCoupledEntityAndKeys) {
  LocKeySession s("coupled");
  const auto loc = s.ws.uri("localisation/english/t_l_english.yml");
  const auto answer = s.ask("textDocument/rename", LocKeySession::at(loc, 1, 3, "tech_b"));
  ASSERT_TRUE(answer.is_object()) << answer;
  ASSERT_TRUE(answer.as_object().contains("changes")) << answer;
  const json::value expected = json::object{
      {loc, json::array{line_edit(1, 1, 7, "tech_b"), line_edit(2, 1, 12, "tech_b_desc"), line_edit(2, 17, 23, "tech_b"),
                        line_edit(3, 1, 14, "tech_b_flavor")}},
      {s.ws.uri("common/technologies/t.txt"),
       json::array{line_edit(0, 0, 6, "tech_b"), line_edit(1, 12, 23, "tech_b_desc"), line_edit(4, 19, 25, "tech_b")}},
      {s.ws.uri("events/e.txt"), json::array{line_edit(2, 11, 24, "tech_b_flavor")}}};
  EXPECT_EQ(answer.at("changes"), expected);
}

// In the localisation file, references of the key list the places its rename edits for it: its
// entry and the '$tech_a$' use inside another entry's text.
TEST(RenameLocKeyE2E, ReferencesListTheDollarUsesTheRenameEdits) {
  LocKeySession s("dollar-uses");
  const auto loc = s.ws.uri("localisation/english/t_l_english.yml");
  json::object params = LocKeySession::at(loc, 1, 3);
  params["context"] = json::object{{"includeDeclaration", true}};
  const auto references = s.ask("textDocument/references", std::move(params));
  ASSERT_TRUE(references.is_array()) << references;
  json::array listed;
  for (const auto& location : references.as_array()) {
    if (location.at("uri") == json::value(loc)) listed.push_back(location.at("range"));
  }
  const auto answer = s.ask("textDocument/rename", LocKeySession::at(loc, 1, 3, "tech_b"));
  ASSERT_TRUE(answer.is_object() && answer.as_object().contains("changes")) << answer;
  json::array edited;
  for (const auto& edit : answer.at("changes").at(loc).as_array()) {
    if (edit.at("newText") == "tech_b") edited.push_back(edit.at("range"));
  }
  EXPECT_EQ(listed, (json::array{line_range(1, 1, 7), line_range(2, 17, 23)}));
  EXPECT_EQ(listed, edited);
}

// Renaming the technology from its definition or from a use takes its bound keys along, as
// renaming its key does: the three answers are one workspace edit.
TEST(RenameLocKeyE2E, EntityRenameFromItsDefinitionOrAUseTakesItsKeys) {
  LocKeySession s("entity");
  const auto loc = s.ws.uri("localisation/english/t_l_english.yml");
  const auto tech = s.ws.uri("common/technologies/t.txt");
  open_document(s.server, tech, 1, std::string(kTechnologies));
  const auto from_key = s.ask("textDocument/rename", LocKeySession::at(loc, 1, 3, "tech_b"));
  ASSERT_TRUE(from_key.is_object()) << from_key;
  EXPECT_EQ(s.ask("textDocument/rename", LocKeySession::at(tech, 0, 3, "tech_b")), from_key);
  EXPECT_EQ(s.ask("textDocument/rename", LocKeySession::at(tech, 4, 21, "tech_b")), from_key);
}

TEST(RenameLocKeyE2E, RefusalsWithTheirTexts) {
  LocKeySession s("refusals");
  const auto loc = s.ws.uri("localisation/english/t_l_english.yml");
  EXPECT_EQ(s.ask("textDocument/rename", LocKeySession::at(loc, 5, 2, "other key")),
            refusal(-32803,
                    "Rename cancelled: replacement name must be a localisation key containing letters, digits, "
                    "underscores, dots or hyphens"));
  // A known key, whatever its case, unless it is the key itself.
  EXPECT_EQ(s.ask("textDocument/rename", LocKeySession::at(loc, 4, 2, "OTHER_KEY")),
            refusal(-32803, "Rename cancelled: localisation key 'OTHER_KEY' already exists"));
  // The coupled technology would take the name of another one.
  EXPECT_EQ(s.ask("textDocument/rename", LocKeySession::at(loc, 1, 3, "tech_c")),
            refusal(-32803, "Rename cancelled: technology 'tech_c' already exists"));
  EXPECT_EQ(s.ask("textDocument/rename", LocKeySession::at(loc, 3, 2, "other_thing")),
            refusal(-32803,
                    "Rename cancelled: a coupled localisation key must retain its rule-defined prefix and suffix: "
                    "'other_thing' does not match the pattern '$_flavor' that binds it to technology 'tech_a'"));
}

// The key renamed gets the name typed. A coupled "_desc" key renamed to a name without "_desc"
// cannot keep its binding: refused, naming the pattern, with nothing else renamed. Renamed to a
// name that keeps the suffix, the coupled set follows, each key with its own suffix.
TEST(RenameLocKeyE2E, CoupledDescKeyKeepsTheTypedName) {
  LocKeySession s("desc");
  const auto loc = s.ws.uri("localisation/english/t_l_english.yml");
  EXPECT_EQ(s.ask("textDocument/rename", LocKeySession::at(loc, 2, 4, "tech_a_text")),
            refusal(-32803,
                    "Rename cancelled: a coupled localisation key must retain its rule-defined prefix and suffix: "
                    "'tech_a_text' does not match the pattern '$_desc' that binds it to technology 'tech_a'"));
  const auto answer = s.ask("textDocument/rename", LocKeySession::at(loc, 2, 4, "tech_a_other_desc"));
  ASSERT_TRUE(answer.is_object()) << answer;
  const json::value expected = json::object{
      {loc, json::array{line_edit(1, 1, 7, "tech_a_other"), line_edit(2, 1, 12, "tech_a_other_desc"),
                        line_edit(2, 17, 23, "tech_a_other"), line_edit(3, 1, 14, "tech_a_other_flavor")}},
      {s.ws.uri("common/technologies/t.txt"),
       json::array{line_edit(0, 0, 6, "tech_a_other"), line_edit(1, 12, 23, "tech_a_other_desc"),
                   line_edit(4, 19, 25, "tech_a_other")}},
      {s.ws.uri("events/e.txt"), json::array{line_edit(2, 11, 24, "tech_a_other_flavor")}}};
  EXPECT_EQ(answer.at("changes"), expected);
}

// Versioned edits, and an open document edited while the first search pass reads it.
TEST(RenameLocKeyE2E, VersionedEditsAndADocumentChangedDuringTheSearch) {
  const auto dir = std::filesystem::temp_directory_path() / ("qelvok-rename-key-hold-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto hold = dir / "hold";
  const auto ready = dir / "ready";
  ServerOptions options;
  options.set_env = {{"QELVOK_NAV_SNAPSHOT_HOLD_FILE", hold.string()},
                     {"QELVOK_NAV_SNAPSHOT_HOLD_READY_FILE", ready.string()}};
  LocKeySession s("hold",
                  json::object{{"workspace", json::object{{"workspaceEdit", json::object{{"documentChanges", true}}}}}},
                  options);
  const auto loc = s.ws.uri("localisation/english/t_l_english.yml");
  const auto event = s.ws.uri("events/e.txt");
  open_document(s.server, event, 5, std::string(kEvent));

  // Renaming the flavour key implies tech_b, whose other keys follow in a second pass.
  const auto answer = s.ask("textDocument/rename", LocKeySession::at(loc, 3, 2, "tech_b_flavor"));
  ASSERT_TRUE(answer.is_object()) << answer;
  bool seen = false;
  for (const auto& change : answer.at("documentChanges").as_array()) {
    if (change.at("textDocument").at("uri") != json::value(event)) {
      EXPECT_TRUE(change.at("textDocument").at("version").is_null());
      continue;
    }
    seen = true;
    EXPECT_EQ(change.at("textDocument").at("version"), 5);
    EXPECT_EQ(change.at("edits"), json::value(json::array{line_edit(2, 11, 24, "tech_b_flavor")}));
  }
  EXPECT_TRUE(seen);

  write_text_file(hold, "hold");
  const auto id = s.server.request("textDocument/rename", LocKeySession::at(loc, 1, 3, "tech_b"));
  ASSERT_TRUE(wait_for_file(ready));
  change_document(s.server, event, 6, std::string(kEvent) + "\n");
  s.ask("textDocument/foldingRange", json::object{{"textDocument", json::object{{"uri", event}}}});
  std::filesystem::remove(hold);
  const auto refused = s.server.wait_response(id);
  ASSERT_TRUE(refused && refused->error());
  EXPECT_EQ(refused->error()->at("code"), json::value(-32801));
  EXPECT_EQ(refused->error()->at("message"),
            json::value("Navigation cancelled: documents changed while results were being collected; try again"));
  EXPECT_TRUE(s.ask("textDocument/rename", LocKeySession::at(loc, 1, 3, "tech_b")).is_object());
  std::filesystem::remove_all(dir);
}

}  // namespace rename_loc_key_e2e
}  // namespace qelvok::testsupport
