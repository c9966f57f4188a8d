// Which keys are uses of an entity, through the built server on a small mod: a key counts only
// where the rules give its position to the entity's type. A scripted effect and a scripted
// trigger of one name are each called where the rules take that type; a parameter key of a call
// and a typed field of an event spelt like a scripted effect are no calls of it. References, the
// code lens and rename agree on that with the using file open or closed, and each rename applied
// leaves no new finding. An entity that nothing uses has no references.
#include <fstream>
#include <map>
#include <set>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "edits.hpp"
#include "mod_session.hpp"
#include "server_process.hpp"

namespace qelvok::testsupport {
namespace key_uses_e2e {

namespace json = boost::json;

const std::map<std::string, std::string> kFiles = {
    {"common/scripted_effects/e.txt",
     "dual = {\n    add_gold = 1\n}\namount = {\n    add_gold = 2\n}\nspecial = {\n    add_gold = 3\n}\n"},
    {"common/scripted_triggers/t.txt", "dual = {\n    always = yes\n}\nunused_trigger = {\n    always = yes\n}\n"},
    {"events/a.txt",
     "country_event = {\n"                  // 0
     "    id = ns.1\n"                      // 1
     "    special = yes\n"                  // 2: the event's typed field
     "    flag = unused_trigger\n"          // 3: a plain value
     "    trigger = {\n"                    // 4
     "        dual = yes\n"                 // 5: the trigger
     "    }\n"                              // 6
     "    immediate = {\n"                  // 7
     "        dual = yes\n"                 // 8: the effect
     "        give_gold = { amount = 5 }\n" // 9: a parameter of give_gold
     "        special = yes\n"              // 10: the effect
     "        amount = yes\n"               // 11: the effect
     "    }\n"
     "}\n"},
};

const std::string kEffects = "common/scripted_effects/e.txt";
const std::string kTriggers = "common/scripted_triggers/t.txt";
const std::string kEvents = "events/a.txt";

struct Session {
  ModWorkspace& ws;
  ServerProcess server;
  // The editor opens the documents it asks from: the definitions.
  explicit Session(ModWorkspace& workspace) : ws(workspace) { start_with_rules(server, ws, "../key_uses/rules"); }
  void open_definitions() {
    for (const std::string& path : {kEffects, kTriggers}) open_document(server, ws.uri(path), 1, kFiles.at(path));
  }

  json::value ask(std::string_view method, json::object params) { return request_answer(server, method, std::move(params)); }
  json::value references(const std::string& path, std::uint32_t line, std::uint32_t character, bool declarations) {
    return ask("textDocument/references", references_params(ws.uri(path), line, character, declarations));
  }
  json::value rename(const std::string& path, std::uint32_t line, std::uint32_t character, std::string_view name) {
    return ask("textDocument/rename", rename_params(ws.uri(path), line, character, name));
  }
  // The lens of the definition on `line` of the file, resolved: its title and places.
  std::pair<std::string, std::vector<Place>> lens(const std::string& path, std::int64_t line) {
    const auto lenses = ask("textDocument/codeLens", json::object{{"textDocument", json::object{{"uri", ws.uri(path)}}}});
    if (!lenses.is_array()) return {};
    for (const auto& l : lenses.as_array()) {
      if (l.at("range").at("start").at("line") != json::value(line)) continue;
      const auto resolved = ask("codeLens/resolve", l.as_object());
      if (!resolved.is_object()) return {};
      const auto& command = resolved.at("command");
      return {std::string(command.at("title").as_string()), places(command.at("arguments").as_array().at(2))};
    }
    return {};
  }
};

void write_files(ModWorkspace& ws) {
  for (const auto& [path, text] : kFiles) write_text_file(ws.root / path, text);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each file's finding codes, as a fresh server publishes them for the file opened from disk.
std::map<std::string, std::multiset<std::string>> findings(ModWorkspace& ws) {
  Session s(ws);
  std::map<std::string, std::multiset<std::string>> out;
  for (const auto& [path, text] : kFiles) {
    open_document(s.server, ws.uri(path), 1, read_file(ws.root / path));
    const auto first = published(s.server, ws.uri(path));
    EXPECT_TRUE(first) << path;
    if (!first) continue;
    const auto list = codes(*first);
    out[path] = {list.begin(), list.end()};
  }
  return out;
}

// One entity: where its rename is asked (its definition), its new name, and its uses.
struct Entity {
  const char* what;
  std::string path;
  std::uint32_t line;
  std::string new_name;
  std::vector<Place> uses;
  std::uint32_t width;
};

std::vector<Entity> entities(const ModWorkspace& ws) {
  const std::string a = ws.uri(kEvents);
  return {
      {"the effect dual, not the trigger's call", kEffects, 0, "dual_fx", {{a, 8, 8, 12}}, 4},
      {"the trigger dual, not the effect's call", kTriggers, 0, "dual_tx", {{a, 5, 8, 12}}, 4},
      {"the effect amount, not the parameter key", kEffects, 3, "amount_fx", {{a, 11, 8, 14}}, 6},
      {"the effect special, not the event's field", kEffects, 6, "special_fx", {{a, 10, 8, 15}}, 7},
  };
}

// References, lens and rename of each entity list its definition and its own calls only, with the
// events file closed and then open; every rename applied gives no new finding.
TEST(KeyUsesE2E, AKeyIsAUseOnlyWhereTheRulesGiveItTheEntitysType) {
  ModWorkspace ws("qelvok-key-uses-", "collisions");
  write_files(ws);
  const auto before = findings(ws);
  std::map<std::string, std::map<std::string, json::array>> renames;  // entity -> URI -> edits
  {
    Session s(ws);
    s.open_definitions();
    for (const bool open : {false, true}) {
      if (open) open_document(s.server, ws.uri(kEvents), 1, kFiles.at(kEvents));
      for (const Entity& e : entities(ws)) {
        SCOPED_TRACE(std::string(e.what) + (open ? ", open" : ", closed"));
        auto expected = e.uses;
        expected.push_back({ws.uri(e.path), e.line, 0, e.width});
        EXPECT_EQ(as_set(places(s.references(e.path, e.line, 1, true))), as_set(expected));
        if (open) {
          // From its call, the same entity.
          const auto& [call_uri, call_line, call_start, call_end] = e.uses.front();
          EXPECT_EQ(as_set(places(s.references(kEvents, static_cast<std::uint32_t>(call_line),
                                               static_cast<std::uint32_t>(call_start) + 1, true))),
                    as_set(expected));
        }
        const auto [title, lens_places] = s.lens(e.path, e.line);
        EXPECT_EQ(title, "1 reference");
        EXPECT_EQ(as_set(lens_places), as_set(e.uses));
        const auto answer = s.rename(e.path, e.line, 1, e.new_name);
        ASSERT_TRUE(answer.is_object() && answer.as_object().contains("changes")) << answer;
        std::vector<Place> edited;
        std::map<std::string, json::array> by_uri;
        for (const auto& [uri, edits] : answer.at("changes").as_object()) {
          for (const auto& edit : edits.as_array()) edited.push_back(place_of(std::string(uri), edit.at("range")));
          by_uri[std::string(uri)] = edits.as_array();
        }
        EXPECT_EQ(as_set(edited), as_set(expected));
        if (!open) renames[e.what] = std::move(by_uri);
      }
    }
  }
  for (const Entity& e : entities(ws)) {
    SCOPED_TRACE(e.what);
    for (const auto& [path, text] : kFiles) {
      const auto edits = renames[e.what].find(ws.uri(path));
      write_text_file(ws.root / path, edits == renames[e.what].end() ? text : apply_edits(text, edits->second));
    }
    EXPECT_EQ(findings(ws), before);
  }
  write_files(ws);
}

// References without declarations of an entity nothing uses answer an empty list, not the places a
// text search finds (its own definition, a plain value spelling its name).
TEST(KeyUsesE2E, AnUnusedEntityHasNoReferences) {
  ModWorkspace ws("qelvok-key-uses-", "unused");
  write_files(ws);
  Session s(ws);
  s.open_definitions();
  for (const bool open : {false, true}) {
    SCOPED_TRACE(open ? "open" : "closed");
    if (open) open_document(s.server, ws.uri(kEvents), 1, kFiles.at(kEvents));
    EXPECT_EQ(s.references(kTriggers, 3, 2, false), json::value(json::array{}));
    EXPECT_EQ(places(s.references(kTriggers, 3, 2, true)), (std::vector<Place>{{ws.uri(kTriggers), 3, 0, 14}}));
  }
}

}  // namespace key_uses_e2e
}  // namespace qelvok::testsupport
