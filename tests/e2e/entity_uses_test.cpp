// An entity's uses through the built server on a small mod: references, the code lens, incoming
// calls and rename answer the same places, each use once at its own token, whatever its letter
// case and whether or not the rules describe the block it stands in; the rename applied leaves
// no old name behind and no new finding. A rename onto an existing entity is refused, every
// definition of a file (the second one too, and an event named by its id) names its entity, and an
// event named in an on_action's list of events is one of its uses.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <tuple>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "edits.hpp"
#include "mod_session.hpp"
#include "server_process.hpp"

namespace qelvok::testsupport {
namespace entity_uses_e2e {

namespace json = boost::json;

const std::map<std::string, std::string> kFiles = {
    {"common/scripted_effects/e.txt", "grant_bonus = {\n    add_gold = 1\n}\nother_effect = {\n    add_gold = 2\n}\n"},
    {"common/scripted_triggers/t.txt", "My_Trig = {\n    always = yes\n}\nsecond_trig = {\n    always = yes\n}\n"},
    {"events/a.txt",
     "country_event = {\n"
     "    id = ns.1\n"
     "    check = second_trig\n"
     "    check = MY_TRIG\n"
     "    immediate = {\n"
     "        grant_bonus = yes\n"
     "        1 = { grant_bonus = yes }\n"
     "        GRANT_BONUS = yes\n"
     "        run_effect = Grant_Bonus\n"
     "        fire_event = ns.2\n"
     "    }\n"
     "}\n"
     "country_event = {\n"
     "    id = ns.2\n"
     "    immediate = {\n"
     "        run_effect = grant_bonus\n"
     "        \"grant_bonus\" = yes\n"
     "        run_effect = \"grant_bonus\"\n"
     "    }\n"
     "}\n"},
    // An event named in a list of values without keys that the rules type as events.
    {"common/on_actions/o.txt", "on_war_beginning = {\n    events = { ns.1 }\n}\n"},
    // The second call follows a lone carriage return, which takes no column but is one unit.
    {"history/h.txt", "grant_bonus = yes\nnote = x\r grant_bonus = yes\n"},
    // A scripted trigger of the effect's name: an entity of another type, none of its uses.
    {"common/scripted_triggers/same.txt", "grant_bonus = {\n    always = yes\n}\n"},
};


struct Session {
  ModWorkspace& ws;
  ServerProcess server;
  explicit Session(ModWorkspace& workspace) : ws(workspace) { start_with_rules(server, ws, "../entity_uses/rules"); }

  json::value ask(std::string_view method, json::object params) { return request_answer(server, method, std::move(params)); }
  json::value references(const std::string& path, std::uint32_t line, std::uint32_t character, bool declarations) {
    return ask("textDocument/references", references_params(ws.uri(path), line, character, declarations));
  }
  json::value rename(const std::string& path, std::uint32_t line, std::uint32_t character, std::string_view name) {
    return ask("textDocument/rename", rename_params(ws.uri(path), line, character, name));
  }
  // The places of a rename's edits (the "changes" form).
  std::vector<Place> edit_places(const json::value& answer) {
    std::vector<Place> out;
    if (!answer.is_object() || !answer.as_object().contains("changes")) return out;
    for (const auto& [uri, edits] : answer.at("changes").as_object()) {
      for (const auto& edit : edits.as_array()) out.push_back(place_of(std::string(uri), edit.at("range")));
    }
    return out;
  }
};

void write_files(ModWorkspace& ws) {
  for (const auto& [path, text] : kFiles) write_text_file(ws.root / path, text);
}

// Each file's finding codes, as a fresh server publishes them for the file opened from disk.
std::map<std::string, std::multiset<std::string>> findings(ModWorkspace& ws) {
  Session s(ws);
  std::map<std::string, std::multiset<std::string>> out;
  for (const auto& [path, text] : kFiles) {
    std::ifstream in(ws.root / path, std::ios::binary);
    const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    open_document(s.server, ws.uri(path), 1, now);
    const auto published_first = s.server.wait_for([&](const Message& m) {
      return m.method() == "textDocument/publishDiagnostics" && m.params()->at("uri").as_string() == ws.uri(path);
    });
    EXPECT_TRUE(published_first) << path;
    if (!published_first) continue;
    const auto list = codes(*published_first);
    out[path] = {list.begin(), list.end()};
  }
  return out;
}

// Applies single-line edits (ASCII texts), last first.
std::string apply_edits(std::string text, std::vector<Place> edits, std::string_view new_text) {
  std::sort(edits.begin(), edits.end());
  for (std::size_t i = edits.size(); i-- > 0;) {
    const auto& [uri, line, start, end] = edits[i];
    std::size_t line_start = 0;
    for (std::int64_t l = 0; l < line; ++l) line_start = text.find('\n', line_start) + 1;
    text.replace(line_start + start, end - start, new_text);
  }
  return text;
}

bool holds_ignoring_case(std::string text, std::string name) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text.find(name) != std::string::npos;
}

// Every call of the effect, in a block the rules describe or not, in a file of no type, written
// as a key or as a value, quoted or not, in any letter case, after a lone carriage return:
// references list each once at its own token (a quoted one inside its quotes), from the
// definition and from any of the uses alike; hover, prepareRename and the call hierarchy answer
// from each of them; the lens counts them, incoming calls show those inside definitions, and
// rename edits exactly them, keeping the quotes. A scripted trigger of the same name is none of
// them.
TEST(EntityUsesE2E, ReferencesLensCallsAndRenameAgreeOnEveryUse) {
  ModWorkspace ws("qelvok-entity-uses-", "agree");
  write_files(ws);
  const auto before = findings(ws);
  Session s(ws);
  const std::string e = ws.uri("common/scripted_effects/e.txt");
  const std::string a = ws.uri("events/a.txt");
  const std::string h = ws.uri("history/h.txt");
  const std::vector<Place> uses = {{a, 5, 8, 19},  {a, 6, 14, 25},  {a, 7, 8, 19},  {a, 8, 21, 32},
                                   {a, 15, 21, 32}, {a, 16, 9, 20}, {a, 17, 22, 33}, {h, 0, 0, 11},
                                   {h, 1, 10, 21}};
  auto with_definition = uses;
  with_definition.push_back({e, 0, 0, 11});

  // The editor opens the document it asks from; the uses stand in closed files.
  open_document(s.server, e, 1, kFiles.at("common/scripted_effects/e.txt"));
  const auto closed = places(s.references("common/scripted_effects/e.txt", 0, 2, true));
  EXPECT_EQ(as_set(closed), as_set(with_definition));
  EXPECT_EQ(closed.size(), with_definition.size());
  // The open documents' trees give the same places as the records of closed files.
  open_document(s.server, a, 1, kFiles.at("events/a.txt"));
  open_document(s.server, h, 1, kFiles.at("history/h.txt"));
  EXPECT_EQ(as_set(places(s.references("common/scripted_effects/e.txt", 0, 2, true))), as_set(with_definition));
  // From a call itself, that very call is listed; without declarations the definition is not.
  EXPECT_EQ(as_set(places(s.references("events/a.txt", 5, 10, false))), as_set(uses));
  EXPECT_EQ(as_set(places(s.references("events/a.txt", 8, 25, false))), as_set(uses));

  // From the definition, from a call in a block the rules do not describe, from a file of no
  // type, from an alias value and from a quoted key call, every feature answers for the effect.
  const std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t>> cursors = {
      {"common/scripted_effects/e.txt", 0, 2}, {"events/a.txt", 6, 16}, {"history/h.txt", 0, 3},
      {"events/a.txt", 8, 25},                 {"events/a.txt", 16, 12}, {"events/a.txt", 17, 25}};
  for (const auto& [path, line, character] : cursors) {
    SCOPED_TRACE(path + ":" + std::to_string(line) + ":" + std::to_string(character));
    const auto listed = places(s.references(path, line, character, true));
    EXPECT_EQ(as_set(listed), as_set(with_definition));
    EXPECT_EQ(listed.size(), with_definition.size());
    const auto hover = s.ask("textDocument/hover", position_params(ws.uri(path), line, character));
    ASSERT_TRUE(hover.is_object()) << hover;
    EXPECT_TRUE(holds_ignoring_case(json::serialize(hover.at("contents")), "grant_bonus")) << hover;
    const auto prepared = s.ask("textDocument/prepareRename", position_params(ws.uri(path), line, character));
    ASSERT_TRUE(prepared.is_object()) << prepared;
    EXPECT_EQ(prepared.at("start").at("line"), json::value(line));
    const auto items = s.ask("textDocument/prepareCallHierarchy", position_params(ws.uri(path), line, character));
    ASSERT_TRUE(items.is_array() && items.as_array().size() == 1) << items;
    EXPECT_EQ(items.as_array().at(0).at("name"), json::value("grant_bonus"));
    EXPECT_EQ(as_set(s.edit_places(s.rename(path, line, character, "grant_reward"))), as_set(with_definition));
  }

  // The lens of the definition counts the uses and shows them.
  const auto lenses = s.ask("textDocument/codeLens", json::object{{"textDocument", json::object{{"uri", e}}}});
  ASSERT_TRUE(lenses.is_array()) << lenses;
  const json::value* lens = nullptr;
  for (const auto& l : lenses.as_array()) {
    if (l.at("range").at("start").at("line") == json::value(0)) lens = &l;
  }
  ASSERT_NE(lens, nullptr) << lenses;
  const auto resolved = s.ask("codeLens/resolve", lens->as_object());
  ASSERT_TRUE(resolved.is_object()) << resolved;
  EXPECT_EQ(resolved.at("command").at("title"), json::value(std::to_string(uses.size()) + " references"));
  EXPECT_EQ(as_set(places(resolved.at("command").at("arguments").as_array().at(2))), as_set(uses));

  // Incoming calls: the uses inside a definition (the history file has none).
  const auto items = s.ask("textDocument/prepareCallHierarchy", position_params(e, 0, 2));
  ASSERT_TRUE(items.is_array() && items.as_array().size() == 1) << items;
  const auto incoming = s.ask("callHierarchy/incomingCalls", json::object{{"item", items.as_array().at(0)}});
  ASSERT_TRUE(incoming.is_array()) << incoming;
  std::vector<Place> calls;
  for (const auto& call : incoming.as_array()) {
    for (const auto& range : call.at("fromRanges").as_array()) calls.push_back(place_of(a, range));
  }
  std::vector<Place> in_events;
  std::copy_if(uses.begin(), uses.end(), std::back_inserter(in_events), [&](const Place& p) { return std::get<0>(p) == a; });
  EXPECT_EQ(as_set(calls), as_set(in_events));

  // Rename edits exactly what references list.
  const auto answer = s.rename("common/scripted_effects/e.txt", 0, 2, "grant_reward");
  EXPECT_EQ(as_set(s.edit_places(answer)), as_set(with_definition)) << answer;
  const auto edits = s.edit_places(answer);
  for (const auto& [path, text] : kFiles) {
    std::vector<Place> mine;
    std::copy_if(edits.begin(), edits.end(), std::back_inserter(mine),
                 [&](const Place& p) { return std::get<0>(p) == ws.uri(path); });
    const auto renamed = apply_edits(text, mine, "grant_reward");
    EXPECT_EQ(holds_ignoring_case(renamed, "grant_bonus"), path == "common/scripted_triggers/same.txt") << renamed;
    write_text_file(ws.root / path, renamed);
  }
  EXPECT_EQ(findings(ws), before);
}

TEST(EntityUsesE2E, RenameOntoAnExistingEntityIsRefused) {
  ModWorkspace ws("qelvok-entity-uses-", "exists");
  write_files(ws);
  Session s(ws);
  open_document(s.server, ws.uri("common/scripted_effects/e.txt"), 1, kFiles.at("common/scripted_effects/e.txt"));
  for (const std::string name : {"other_effect", "Other_Effect"}) {
    const auto refused = s.rename("common/scripted_effects/e.txt", 0, 2, name);
    ASSERT_TRUE(refused.is_object() && refused.as_object().contains("code")) << refused;
    EXPECT_EQ(refused.at("code"), -32803);
    EXPECT_EQ(refused.at("message"), json::value("Rename cancelled: scripted_effect 'other_effect' already exists"));
  }
  // A new name that differs only in letter case renames the entity itself.
  EXPECT_EQ(s.edit_places(s.rename("common/scripted_effects/e.txt", 0, 2, "Grant_Bonus")).size(), 10u);  // the definition and its nine calls
}

// The second definition of a file, a definition named in another letter case than its uses, and
// an event named by its id field: references, hover and rename answer from the definition's own
// name; go to definition from a use lands on that name.
TEST(EntityUsesE2E, EveryDefinitionNamesItsEntity) {
  ModWorkspace ws("qelvok-entity-uses-", "definitions");
  write_files(ws);
  Session s(ws);
  const std::string t = ws.uri("common/scripted_triggers/t.txt");
  const std::string a = ws.uri("events/a.txt");
  const auto t_path = "common/scripted_triggers/t.txt";
  open_document(s.server, t, 1, kFiles.at(t_path));
  open_document(s.server, a, 1, kFiles.at("events/a.txt"));
  EXPECT_EQ(as_set(places(s.references(t_path, 3, 4, true))), as_set({Place{t, 3, 0, 11}, Place{a, 2, 12, 23}}));
  EXPECT_EQ(as_set(places(s.references(t_path, 0, 2, true))), as_set({Place{t, 0, 0, 7}, Place{a, 3, 12, 19}}));
  EXPECT_TRUE(s.ask("textDocument/hover", position_params(t, 3, 4)).is_object());
  EXPECT_EQ(as_set(s.edit_places(s.rename(t_path, 3, 4, "third_trig"))),
            as_set({Place{t, 3, 0, 11}, Place{a, 2, 12, 23}}));

  EXPECT_EQ(as_set(places(s.references("events/a.txt", 13, 10, true))),
            as_set({Place{a, 13, 9, 13}, Place{a, 9, 21, 25}}));
  EXPECT_TRUE(s.ask("textDocument/hover", position_params(a, 13, 10)).is_object());
  EXPECT_EQ(places(s.ask("textDocument/definition", position_params(a, 9, 22))),
            (std::vector<Place>{Place{a, 13, 9, 13}}));
  EXPECT_EQ(as_set(s.edit_places(s.rename("events/a.txt", 13, 10, "ns.7"))),
            as_set({Place{a, 13, 9, 13}, Place{a, 9, 21, 25}}));
}

// An event named in an on_action's list of events (values without keys that the rules type as
// events) is a use of it: references list it, from the definition and from the list, the lens
// counts it and rename edits it; applied, no old id is left and no new finding.
TEST(EntityUsesE2E, AnEventInAnOnActionListIsAUse) {
  ModWorkspace ws("qelvok-entity-uses-", "list");
  write_files(ws);
  const auto before = findings(ws);
  Session s(ws);
  const std::string a = ws.uri("events/a.txt");
  const std::string o = ws.uri("common/on_actions/o.txt");
  const std::vector<Place> event_places = {{a, 1, 9, 13}, {o, 1, 15, 19}};
  open_document(s.server, a, 1, kFiles.at("events/a.txt"));
  // The list stands in a closed file (its records), then in an open one (its tree).
  EXPECT_EQ(as_set(places(s.references("events/a.txt", 1, 10, true))), as_set(event_places));
  open_document(s.server, o, 1, kFiles.at("common/on_actions/o.txt"));
  EXPECT_EQ(as_set(places(s.references("events/a.txt", 1, 10, true))), as_set(event_places));
  EXPECT_EQ(as_set(places(s.references("common/on_actions/o.txt", 1, 16, true))), as_set(event_places));

  const auto lenses = s.ask("textDocument/codeLens", json::object{{"textDocument", json::object{{"uri", a}}}});
  ASSERT_TRUE(lenses.is_array()) << lenses;
  std::vector<std::string> titles;
  for (const auto& lens : lenses.as_array()) {
    const auto resolved = s.ask("codeLens/resolve", lens.as_object());
    ASSERT_TRUE(resolved.is_object()) << resolved;
    const auto& arguments = resolved.at("command").at("arguments").as_array();
    if (arguments.size() > 2 && as_set(places(arguments.at(2))) == as_set({Place{o, 1, 15, 19}})) {
      titles.push_back(std::string(resolved.at("command").at("title").as_string()));
    }
  }
  EXPECT_EQ(titles, std::vector<std::string>{"1 reference"}) << lenses;

  const auto edits = s.edit_places(s.rename("common/on_actions/o.txt", 1, 16, "ns.5"));
  EXPECT_EQ(as_set(edits), as_set(event_places));
  for (const auto& [path, text] : kFiles) {
    std::vector<Place> mine;
    std::copy_if(edits.begin(), edits.end(), std::back_inserter(mine),
                 [&](const Place& p) { return std::get<0>(p) == ws.uri(path); });
    const auto renamed = apply_edits(text, mine, "ns.5");
    EXPECT_FALSE(holds_ignoring_case(renamed, "ns.1")) << renamed;
    write_text_file(ws.root / path, renamed);
  }
  EXPECT_EQ(findings(ws), before);
}

// With every file of the mod open (the definitions files too, among them a scripted trigger of the
// effect's name), references, the lens and rename of the effect give the places they give with
// the files closed; the trigger's definition is none of them.
TEST(EntityUsesE2E, EveryFileOpenGivesTheClosedPlaces) {
  ModWorkspace ws("qelvok-entity-uses-", "all-open");
  write_files(ws);
  Session s(ws);
  const std::string e_path = "common/scripted_effects/e.txt";
  const std::string e = ws.uri(e_path);
  open_document(s.server, e, 1, kFiles.at(e_path));
  const auto lens_uses = [&] {
    const auto lenses = s.ask("textDocument/codeLens", json::object{{"textDocument", json::object{{"uri", e}}}});
    std::vector<Place> out;
    if (!lenses.is_array()) return out;
    for (const auto& lens : lenses.as_array()) {
      if (lens.at("range").at("start").at("line") != json::value(0)) continue;
      const auto resolved = s.ask("codeLens/resolve", lens.as_object());
      if (resolved.is_object()) out = places(resolved.at("command").at("arguments").as_array().at(2));
    }
    return out;
  };
  const auto references = places(s.references(e_path, 0, 2, true));
  const auto lens = lens_uses();
  const auto edits = s.edit_places(s.rename(e_path, 0, 2, "grant_reward"));
  EXPECT_EQ(references.size(), 10u);  // the definition and its nine calls
  EXPECT_EQ(lens.size(), 9u);
  EXPECT_EQ(as_set(edits), as_set(references));

  for (const auto& [path, text] : kFiles) {
    if (path != e_path) open_document(s.server, ws.uri(path), 1, text);
  }
  const auto open_references = places(s.references(e_path, 0, 2, true));
  EXPECT_EQ(as_set(open_references), as_set(references));
  EXPECT_EQ(open_references.size(), references.size());
  // A closed file's columns reach the lens unconverted (the history file's lone carriage return):
  // the open lens shows the places references list, without the definition.
  auto open_uses = as_set(open_references);
  open_uses.erase(Place{e, 0, 0, 11});
  const auto open_lens = lens_uses();
  EXPECT_EQ(as_set(open_lens), open_uses);
  EXPECT_EQ(open_lens.size(), lens.size());
  EXPECT_EQ(as_set(s.edit_places(s.rename(e_path, 0, 2, "grant_reward"))), as_set(edits));
}

}  // namespace entity_uses_e2e
}  // namespace qelvok::testsupport
