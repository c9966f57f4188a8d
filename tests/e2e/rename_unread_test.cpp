// Renames through the built server over script files the scan left unread because they are over
// its 2 MiB cap: an entity or localisation-key rename is refused while such a file that is not
// open may use an old name, and includes the file once it is open (closed again, it is refused
// again). A scripted variable is renamed in every file that writes it, or refused likewise.
#include <filesystem>
#include <map>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "edits.hpp"
#include "mod_session.hpp"
#include "server_process.hpp"

namespace qelvok::testsupport {
namespace rename_unread_e2e {

namespace json = boost::json;

constexpr std::size_t kCap = 2 * 1024 * 1024;

// `head`, then comment lines up to exactly 2 MiB + 1 bytes.
std::string over_cap(std::string head) {
  std::string text = std::move(head);
  const std::string line = "# " + std::string(77, 'x') + "\n";
  while (text.size() + line.size() <= kCap + 1) text += line;
  text += "#" + std::string(kCap + 1 - text.size() - 2, 'y') + "\n";
  return text;
}


// The edits of a `changes` answer, by URI.
std::map<std::string, json::array> edits_by_uri(const json::value& answer) {
  std::map<std::string, json::array> out;
  if (!answer.is_object() || !answer.as_object().contains("changes")) return out;
  for (const auto& [uri, edits] : answer.at("changes").as_object()) out[std::string(uri)] = edits.as_array();
  return out;
}

json::value rename_at(ServerProcess& server, const std::string& uri, std::uint32_t line, std::uint32_t character,
                      std::string_view new_name) {
  json::object params = position_params(uri, line, character);
  params["newName"] = new_name;
  return request_answer(server, "textDocument/rename", std::move(params));
}

json::value unread_refusal(const std::string& name, const std::string& uri, std::size_t files = 1) {
  return json::object{{"code", -32803},
                      {"message", "Rename cancelled: " + std::to_string(files) +
                                      " script file(s) the scan left unread (over 2 MiB) may use '" + name +
                                      "', the first " + uri + "; open them to include them in the rename."}};
}

// big.txt calls the effect (in another letter case too); big_other.txt holds only a longer
// word and a file of exactly 2 MiB is read by the scan.
TEST(RenameUnreadE2E, EntityRenameRefusedUntilTheUnreadFileIsOpen) {
  ModWorkspace ws("qelvok-rename-unread-", "entity");
  const std::string effect = "do_thing = {\n    add_gold = 1\n}\n";
  const std::string use = "first_event = {\n    call = do_thing\n}\n";
  const std::string big = over_cap("big_event = {\n    call = do_thing\n    call = DO_THING\n}\n");
  ASSERT_EQ(big.size(), kCap + 1);
  std::string at_cap = over_cap("cap_event = {\n    call = do_thing\n}\n");
  at_cap.erase(at_cap.size() - 2, 1);
  ASSERT_EQ(at_cap.size(), kCap);
  write_text_file(ws.root / "common/scripted_effects/e.txt", effect);
  write_text_file(ws.root / "events/a.txt", use);
  write_text_file(ws.root / "events/big.txt", big);
  write_text_file(ws.root / "events/big_other.txt", over_cap("other_event = {\n    call = do_thing_more\n}\n"));
  write_text_file(ws.root / "events/cap.txt", at_cap);
  ServerProcess server;
  start_with_rules(server, ws, "../navigation/rules");
  const auto a = ws.uri("events/a.txt");
  const auto big_uri = ws.uri("events/big.txt");
  open_document(server, a, 1, use);
  ASSERT_TRUE(published(server, a));

  EXPECT_EQ(rename_at(server, a, 1, 14, "do_other"), unread_refusal("do_thing", big_uri));

  // Open, its uses come from its tree: every file's edits applied leave no old name.
  open_document(server, big_uri, 1, big);
  ASSERT_TRUE(published(server, big_uri));
  const auto answer = rename_at(server, a, 1, 14, "do_other");
  auto edits = edits_by_uri(answer);
  ASSERT_EQ(edits.size(), 4u) << answer;
  const std::map<std::string, std::string> texts = {{ws.uri("common/scripted_effects/e.txt"), effect},
                                                    {a, use},
                                                    {big_uri, big},
                                                    {ws.uri("events/cap.txt"), at_cap}};
  for (const auto& [uri, text] : texts) {
    ASSERT_TRUE(edits.contains(uri)) << uri;
    const std::string applied = apply_edits(text, edits[uri]);
    EXPECT_EQ(applied.find("do_thing"), std::string::npos) << uri;
    EXPECT_EQ(applied.find("DO_THING"), std::string::npos) << uri;
    EXPECT_NE(applied.find("do_other"), std::string::npos) << uri;
  }

  // Closed again, it is unread again; so is a file written after the scan, once closed over the cap.
  server.notify("textDocument/didClose", json::object{{"textDocument", json::object{{"uri", big_uri}}}});
  EXPECT_EQ(rename_at(server, a, 1, 14, "do_other"), unread_refusal("do_thing", big_uri));
  const auto late_uri = ws.uri("events/late.txt");
  const std::string late = over_cap("late_event = {\n    call = Do_Thing\n}\n");
  write_text_file(ws.root / "events/late.txt", late);
  open_document(server, late_uri, 1, late);
  ASSERT_TRUE(published(server, late_uri));
  server.notify("textDocument/didClose", json::object{{"textDocument", json::object{{"uri", late_uri}}}});
  EXPECT_EQ(rename_at(server, a, 1, 14, "do_other"), unread_refusal("do_thing", big_uri, 2));
}

TEST(RenameUnreadE2E, ScriptedVariableRenamedInEveryFileThatWritesIt) {
  ModWorkspace ws("qelvok-rename-unread-", "variable");
  const std::map<std::string, std::string> files = {
      {"common/scripted_variables/v.txt", "@power = 5\n@power_b = 6\n"},
      {"events/a.txt", "first_event = {\n    size = @power\n    other = @power_b\n}\n"},
      {"events/b.txt", "second_event = {\n    size = @[power * 2]\n    s = \"@power\" # @power\n}\n"},
      {"events/c.txt", "third_event = {\n    size = @powerful\n}\n"},
  };
  for (const auto& [path, text] : files) write_text_file(ws.root / path, text);
  const std::string big = over_cap("big_event = {\n    size = @power\n}\n");
  write_text_file(ws.root / "events/big.txt", big);
  ServerProcess server;
  start_with_rules(server, ws, "../navigation/rules");
  const auto a = ws.uri("events/a.txt");
  const auto big_uri = ws.uri("events/big.txt");
  open_document(server, a, 1, files.at("events/a.txt"));
  ASSERT_TRUE(published(server, a));

  EXPECT_EQ(rename_at(server, a, 1, 13, "@energy"), unread_refusal("@power", big_uri));

  open_document(server, big_uri, 1, big);
  ASSERT_TRUE(published(server, big_uri));
  auto edits = edits_by_uri(rename_at(server, a, 1, 13, "@energy"));
  ASSERT_EQ(edits.size(), 4u);
  const std::map<std::string, std::string> expected = {
      {"common/scripted_variables/v.txt", "@energy = 5\n@power_b = 6\n"},
      {"events/a.txt", "first_event = {\n    size = @energy\n    other = @power_b\n}\n"},
      {"events/b.txt", "second_event = {\n    size = @[energy * 2]\n    s = \"@energy\" # @power\n}\n"},
  };
  for (const auto& [path, text] : expected) {
    const auto uri = ws.uri(path);
    ASSERT_TRUE(edits.contains(uri)) << uri;
    EXPECT_EQ(apply_edits(files.at(path), edits[uri]), text);
  }
  ASSERT_TRUE(edits.contains(big_uri));
  EXPECT_EQ(apply_edits(big, edits[big_uri]).substr(0, 35), "big_event = {\n    size = @energy\n}\n");

  // From the definition, the same edits.
  EXPECT_EQ(edits_by_uri(rename_at(server, ws.uri("common/scripted_variables/v.txt"), 0, 2, "@energy")), edits);
}

// A localisation-key rename (tech_a with its desc and flavor keys and the technology) is refused
// while an unread file holds one of its old names.
TEST(RenameUnreadE2E, LocalisationKeyRenameRefusedWhileAnUnreadFileHoldsAnOldKey) {
  ModWorkspace ws("qelvok-rename-unread-", "key");
  write_text_file(ws.root / "common/technologies/t.txt", "tech_a = {\n    title = tech_a_desc\n}\n");
  write_text_file(ws.root / "localisation/english/t_l_english.yml",
                  "l_english:\n tech_a:0 \"Tech A\"\n tech_a_desc:0 \"Desc\"\n tech_a_flavor:0 \"Flavor\"\n");
  write_text_file(ws.root / "events/big.txt", over_cap("ev = {\n    desc = tech_a_flavor\n}\n"));
  ServerProcess server;
  start_with_rules(server, ws, "../rename/rules");
  EXPECT_EQ(rename_at(server, ws.uri("localisation/english/t_l_english.yml"), 1, 3, "tech_b"),
            unread_refusal("tech_a_flavor", ws.uri("events/big.txt")));
}

// prepareRename asks what the rename asks: the keys a technology's bindings derive from its name
// are old names of its rename, known or not (tech_a_desc), a subtype's only for its instances (a
// secret technology's secret_tech_s_hint, no secret_tech_a_hint). An unread file holding one
// refuses prepareRename with the rename's text, from the definition, a use and the bound key.
TEST(RenameUnreadE2E, PrepareRenameRefusesForTheKeysTheRenameDerives) {
  ModWorkspace ws("qelvok-rename-unread-", "derived-keys");
  const std::string technologies =
      "tech_a = {\n}\ntech_s = {\n    secret = yes\n}\ntech_c = {\n    prerequisite = tech_a\n}\n";
  write_text_file(ws.root / "common/technologies/t.txt", technologies);
  write_text_file(ws.root / "localisation/english/t_l_english.yml", "l_english:\n tech_a:0 \"Tech A\"\n tech_s:0 \"S\"\n");
  write_text_file(ws.root / "events/big.txt",
                  over_cap("ev = {\n    note = secret_tech_a_hint\n    desc = tech_a_desc\n"
                           "    title = secret_tech_s_hint\n}\n"));
  ServerProcess server;
  start_with_rules(server, ws, "../rename/rules");
  const std::string tech = ws.uri("common/technologies/t.txt");
  const std::string loc = ws.uri("localisation/english/t_l_english.yml");
  open_document(server, tech, 1, technologies);
  struct Case {
    const char* what;
    std::string uri;
    std::uint32_t line;
    std::uint32_t character;
    std::string key;
  };
  for (const Case& c : {Case{"the definition", tech, 0, 3, "tech_a_desc"}, Case{"a use", tech, 6, 21, "tech_a_desc"},
                        Case{"the bound key", loc, 1, 3, "tech_a_desc"},
                        Case{"a secret technology", tech, 2, 3, "secret_tech_s_hint"}}) {
    SCOPED_TRACE(c.what);
    const json::value expected = unread_refusal(c.key, ws.uri("events/big.txt"));
    EXPECT_EQ(request_answer(server, "textDocument/prepareRename", position_params(c.uri, c.line, c.character)),
              expected);
    EXPECT_EQ(rename_at(server, c.uri, c.line, c.character, "tech_b"), expected);
  }
}

// A mods folder: a file over the cap in one of its mods is unread like one under a plain root.
TEST(RenameUnreadE2E, AnUnreadFileInAModOfAModsFolderRefusesTheRename) {
  ModWorkspace ws("qelvok-rename-unread-", "mods-folder");
  const std::string effect = "grant_bonus = {\n    add_gold = 1\n}\n";
  const std::string use = "a_event = {\n    id = a.1\n    immediate = {\n        grant_bonus = yes\n    }\n}\n";
  const std::string big = over_cap("big_event = {\n    id = b.1\n    immediate = {\n        grant_bonus = yes\n    }\n}\n");
  write_text_file(ws.root / "mod/m1.mod", "name = \"m1\"\npath = \"m1\"\n");
  write_text_file(ws.root / "m1/common/scripted_effects/e.txt", effect);
  write_text_file(ws.root / "m1/events/a.txt", use);
  write_text_file(ws.root / "m1/events/big.txt", big);
  ServerProcess server;
  start_with_rules(server, ws, "../entity_uses/rules");
  const auto a = ws.uri("m1/events/a.txt");
  const auto big_uri = ws.uri("m1/events/big.txt");
  open_document(server, a, 1, use);
  ASSERT_TRUE(published(server, a));
  EXPECT_EQ(rename_at(server, a, 3, 12, "grant_more"), unread_refusal("grant_bonus", big_uri));

  // Open, it is renamed with the rest.
  open_document(server, big_uri, 1, big);
  ASSERT_TRUE(published(server, big_uri));
  auto edits = edits_by_uri(rename_at(server, a, 3, 12, "grant_more"));
  const std::map<std::string, std::string> texts = {
      {ws.uri("m1/common/scripted_effects/e.txt"), effect}, {a, use}, {big_uri, big}};
  ASSERT_EQ(edits.size(), texts.size());
  for (const auto& [uri, text] : texts) {
    ASSERT_TRUE(edits.contains(uri)) << uri;
    const std::string applied = apply_edits(text, edits[uri]);
    EXPECT_EQ(applied.find("grant_bonus"), std::string::npos) << uri;
    EXPECT_NE(applied.find("grant_more"), std::string::npos) << uri;
  }
}

}  // namespace rename_unread_e2e
}  // namespace qelvok::testsupport
