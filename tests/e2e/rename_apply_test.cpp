// An entity rename through the built server, applied the way an editor applies a workspace edit
// (the edited texts saved and sent with didChange and didSave), then re-validated; and an indexed
// use whose file changed on disk behind the server's back.
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "edits.hpp"
#include "mod_session.hpp"
#include "server_process.hpp"

namespace qelvok::testsupport {
namespace rename_apply_e2e {

namespace json = boost::json;

const std::map<std::string, std::string> kFiles = {
    {"common/scripted_effects/e.txt", "do_thing = {\n    add_gold = 1\n}\n"},
    {"events/a.txt", "first_event = {\n    call = do_thing\n}\n"},
    {"events/b.txt", "other_event = {\n    call = \"do_thing\"\n}\n"},
    {"events/c.txt", "third_event = {\n  call = do_thing call = do_thing\n}\n"},
};


std::optional<Message> published_version(ServerProcess& server, const std::string& uri, std::int64_t version) {
  return server.wait_for([&](const Message& m) {
    if (m.method() != "textDocument/publishDiagnostics" || m.params()->at("uri").as_string() != uri) return false;
    const auto* published = m.params()->as_object().if_contains("version");
    return published != nullptr && *published == version;
  });
}

json::value rename_at(ServerProcess& server, const std::string& uri, std::uint32_t line, std::uint32_t character,
                      std::string_view new_name) {
  json::object params = position_params(uri, line, character);
  params["newName"] = new_name;
  return request_answer(server, "textDocument/rename", std::move(params));
}

TEST(RenameApplyE2E, AppliedRenameRevalidatesWithoutNewFindings) {
  ModWorkspace ws("qelvok-rename-apply-", "apply");
  for (const auto& [path, text] : kFiles) write_text_file(ws.root / path, text);
  ServerProcess server;
  start_with_rules(server, ws, "../navigation/rules", {},
                   json::object{{"workspace", json::object{{"workspaceEdit", json::object{{"documentChanges", true}}}}}});
  std::map<std::string, std::multiset<std::string>> before;
  for (const auto& [path, text] : kFiles) {
    const auto uri = ws.uri(path);
    open_document(server, uri, 1, text);
    const auto first = published_version(server, uri, 1);
    ASSERT_TRUE(first) << uri;
    const auto list = codes(*first);
    before[uri] = {list.begin(), list.end()};
  }
  // The sanity of the check: a call of an effect that nothing defines is a finding.
  const auto a = ws.uri("events/a.txt");
  change_document(server, a, 2, "first_event = {\n    call = do_missing\n}\n");
  const auto broken = published_version(server, a, 2);
  ASSERT_TRUE(broken);
  EXPECT_GT(codes(*broken).size(), before[a].size());
  change_document(server, a, 3, kFiles.at("events/a.txt"));
  ASSERT_TRUE(published_version(server, a, 3));

  const auto answer = rename_at(server, a, 1, 14, "do_other");
  ASSERT_TRUE(answer.is_object() && answer.as_object().contains("documentChanges")) << answer;
  const auto& changes = answer.at("documentChanges").as_array();
  ASSERT_EQ(changes.size(), 4u) << answer;
  std::map<std::string, std::int64_t> versions;
  // The definition's file first, so its uses find the new name when they are validated.
  std::vector<const json::value*> ordered;
  for (const auto& change : changes) {
    const bool definition = change.at("textDocument").at("uri") == json::value(ws.uri("common/scripted_effects/e.txt"));
    if (definition) ordered.insert(ordered.begin(), &change); else ordered.push_back(&change);
  }
  std::map<std::string, std::string> texts;
  for (const auto& [path, text] : kFiles) texts[ws.uri(path)] = text;
  for (const json::value* change : ordered) {
    const std::string uri(change->at("textDocument").at("uri").as_string());
    ASSERT_TRUE(texts.contains(uri)) << uri;
    EXPECT_EQ(change->at("textDocument").at("version"), uri == a ? 3 : 1);
    texts[uri] = apply_edits(texts[uri], change->at("edits").as_array());
    EXPECT_EQ(texts[uri].find("do_thing"), std::string::npos) << texts[uri];
    write_text_file(ws.root / uri.substr(ws.folder().size() + 1), texts[uri]);
    versions[uri] = uri == a ? 4 : 2;
    change_document(server, uri, versions[uri], texts[uri]);
    server.notify("textDocument/didSave", json::object{{"textDocument", json::object{{"uri", uri}}}});
  }
  // Each document once more, now that every edit is in: its findings are those it had before.
  for (auto& [uri, version] : versions) {
    change_document(server, uri, ++version, texts[uri]);
    const auto after = published_version(server, uri, version);
    ASSERT_TRUE(after) << uri;
    const auto list = codes(*after);
    EXPECT_EQ((std::multiset<std::string>{list.begin(), list.end()}), before[uri]) << json::serialize(after->json);
  }
}

// b.txt changes on disk without the server being told: its indexed use of the effect no longer
// shows the name. References still list that use, so the rename cannot be whole: it is refused
// with the count and the first place rather than leaving the use behind.
TEST(RenameApplyE2E, IndexedUseTheTextNoLongerShowsRefusesTheRename) {
  ModWorkspace ws("qelvok-rename-apply-", "stale");
  for (const auto& [path, text] : kFiles) write_text_file(ws.root / path, text);
  ServerProcess server;
  start_with_rules(server, ws, "../navigation/rules");
  // A lone carriage return and two characters above U+FFFF before the old place: the refusal
  // names it as the editor counts (UTF-16 units, from 0), not as the parser does.
  write_text_file(ws.root / "events/b.txt",
                  "other_event = {\n\xF0\x9F\x98\x80\r\xF0\x9F\x98\x80 call = \"do_other_thing\"\n}\n");
  const auto a = ws.uri("events/a.txt");
  open_document(server, a, 1, kFiles.at("events/a.txt"));
  const auto refused = rename_at(server, a, 1, 14, "do_other");
  ASSERT_TRUE(refused.is_object() && refused.as_object().contains("code")) << refused;
  EXPECT_EQ(refused.at("code"), -32803);
  EXPECT_EQ(refused.at("message"),
            json::value("Rename cancelled: 1 reference(s) to 'do_thing' could not be located in text, the first in " +
                        ws.uri("events/b.txt") + " at line 1, character 15; rename is limited to indexed references."));
}

// A carriage return alone inside a line takes no column (the parser's columns) but is a unit of
// the editor's line: the edit after it replaces exactly the name, in the file that defines it too.
TEST(RenameApplyE2E, EditAfterALoneCarriageReturnReplacesExactlyTheName) {
  ModWorkspace ws("qelvok-rename-apply-", "lone-cr");
  const std::string effect = "a = b\rd = { add_gold = 1 }";
  const std::string event = "a = b\rc = { call=d }";
  write_text_file(ws.root / "common/scripted_effects/e.txt", effect);
  write_text_file(ws.root / "events/x.txt", event);
  ServerProcess server;
  start_with_rules(server, ws, "../navigation/rules");
  const auto x = ws.uri("events/x.txt");
  const auto e = ws.uri("common/scripted_effects/e.txt");
  open_document(server, x, 1, event);
  const auto answer = rename_at(server, x, 0, 17, "X");
  ASSERT_TRUE(answer.is_object() && answer.as_object().contains("changes")) << answer;
  const auto& changes = answer.at("changes").as_object();
  ASSERT_TRUE(changes.contains(x) && changes.contains(e)) << answer;
  EXPECT_EQ(apply_edits(event, changes.at(x).as_array()), "a = b\rc = { call=X }") << answer;
  EXPECT_EQ(apply_edits(effect, changes.at(e).as_array()), "a = b\rX = { add_gold = 1 }") << answer;
}

// A closed script saved with a byte-order mark defines the effect on its first line. Editors show
// the file without its mark, so the name stands at (0,0)-(0,14) for definition, references,
// workspace symbols and the rename's edit; applied the way an editor applies it (to the text it
// shows, the mark written back on save), the file keeps its mark in front of the new name, and a
// restarted server finds the new name where the use names it.
TEST(RenameApplyE2E, AClosedScriptWithAByteOrderMarkIsEditedFromColumnZero) {
  ModWorkspace ws("qelvok-rename-apply-", "bom");
  const std::string mark = "\xEF\xBB\xBF";
  const std::string effect = "zzz_bom_effect = {\n    add_gold = 1\n}\n";
  const std::string event = "first_event = {\n    call = zzz_bom_effect\n}\n";
  write_text_file(ws.root / "common/scripted_effects/e.txt", mark + effect);
  write_text_file(ws.root / "events/a.txt", event);
  const auto e = ws.uri("common/scripted_effects/e.txt");
  const auto a = ws.uri("events/a.txt");
  const Place defined{e, 0, 0, 14};
  std::vector<std::string> findings;
  {
    ServerProcess server;
    start_with_rules(server, ws, "../navigation/rules");
    open_document(server, a, 1, event);
    const auto first = published_version(server, a, 1);
    ASSERT_TRUE(first);
    findings = codes(*first);

    EXPECT_EQ(places(request_answer(server, "textDocument/definition", position_params(a, 1, 14))),
              std::vector<Place>{defined});
    const auto references =
        as_set(places(request_answer(server, "textDocument/references", references_params(a, 1, 14, true))));
    EXPECT_EQ(references, (std::multiset<Place>{defined, Place{a, 1, 11, 25}}));
    const auto symbols = request_answer(server, "workspace/symbol", json::object{{"query", "zzz_bom"}});
    ASSERT_TRUE(symbols.is_array() && symbols.as_array().size() == 1u) << symbols;
    EXPECT_EQ(place_of(e, symbols.at(0).at("location").at("range")), defined) << symbols;

    const auto answer = rename_at(server, a, 1, 14, "zzz_bom_renamed");
    ASSERT_TRUE(answer.is_object() && answer.as_object().contains("changes")) << answer;
    const auto& changes = answer.at("changes").as_object();
    ASSERT_TRUE(changes.contains(e) && changes.contains(a)) << answer;
    ASSERT_EQ(changes.at(e).as_array().size(), 1u) << answer;
    EXPECT_EQ(place_of(e, changes.at(e).at(0).at("range")), defined) << answer;
    // The editor's text of the closed file has no mark; it writes the mark back when it saves.
    const std::string renamed = mark + apply_edits(effect, changes.at(e).as_array());
    EXPECT_TRUE(renamed.starts_with(mark + "zzz_bom_renamed = {\n")) << renamed;
    write_text_file(ws.root / "common/scripted_effects/e.txt", renamed);
    write_text_file(ws.root / "events/a.txt", apply_edits(event, changes.at(a).as_array()));
    server.close_stdin();
    EXPECT_EQ(server.wait_exit(), 0);
  }
  ServerProcess server;
  start_with_rules(server, ws, "../navigation/rules");
  const std::string used = "first_event = {\n    call = zzz_bom_renamed\n}\n";
  open_document(server, a, 1, used);
  const auto after = published_version(server, a, 1);
  ASSERT_TRUE(after);
  EXPECT_EQ(codes(*after), findings) << json::serialize(after->json);
  EXPECT_EQ(places(request_answer(server, "textDocument/definition", position_params(a, 1, 14))),
            std::vector<Place>{(Place{e, 0, 0, 15})});
}

}  // namespace rename_apply_e2e
}  // namespace qelvok::testsupport
