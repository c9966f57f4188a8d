// Which keys are uses of an entity, through the built server on a small mod: a key counts only
// where the rules give its position to the entity's type. A scripted effect and a scripted
// trigger of one name are each called where the rules take that type; a parameter key of a call
// and a typed field of an event spelt like a scripted effect are no calls of it. References, the
// code lens and rename agree on that with the using file open or closed, and each rename applied
// leaves no new finding. An entity that nothing uses has no references. Where the rules call any
// key of a scripted effect's or trigger's name (the name template in the yes and the block form),
// a block is a call only while its key names one: calls inside scope, id and tag blocks the rules
// leave undescribed are found and renamed, and a scripted effect named like such a block, created
// and deleted on disk, turns the block into its call and back. A value a call passes to a
// parameter its callee's body uses as a key or a typed value is a use of what that place takes;
// where the place cannot be told, the rename is refused.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <thread>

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
  explicit Session(ModWorkspace& workspace, const std::string& rules = "../key_uses/rules") : ws(workspace) {
    start_with_rules(server, ws, rules);
  }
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

// A rename answer's edited places, and its edits by URI.
std::pair<std::vector<Place>, std::map<std::string, json::array>> rename_changes(const json::value& answer) {
  std::vector<Place> edited;
  std::map<std::string, json::array> by_uri;
  for (const auto& [uri, edits] : answer.at("changes").as_object()) {
    for (const auto& edit : edits.as_array()) edited.push_back(place_of(std::string(uri), edit.at("range")));
    by_uri[std::string(uri)] = edits.as_array();
  }
  return {std::move(edited), std::move(by_uri)};
}

// Each file's finding codes as a fresh server first publishes them for the files on disk: the
// session's first publication of each file, which nothing before has taken. The files not yet
// open in it (`open` names those that are, with their disk text) are opened from disk.
std::map<std::string, std::multiset<std::string>> findings(Session& s, const std::map<std::string, std::string>& files,
                                                           const std::set<std::string>& open) {
  std::map<std::string, std::multiset<std::string>> out;
  for (const auto& [path, text] : files) {
    if (!open.contains(path)) open_document(s.server, s.ws.uri(path), 1, read_file(s.ws.root / path));
    const auto first = published(s.server, s.ws.uri(path));
    EXPECT_TRUE(first) << path;
    if (!first) continue;
    const auto list = codes(*first);
    out[path] = {list.begin(), list.end()};
  }
  return out;
}

std::set<std::string> paths_of(const std::map<std::string, std::string>& files) {
  std::set<std::string> out;
  for (const auto& [path, text] : files) out.insert(path);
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
  std::map<std::string, std::multiset<std::string>> before;
  std::map<std::string, std::map<std::string, json::array>> renames;  // entity -> URI -> edits
  {
    // The session's own first publications are the findings of before: every file is open by the
    // end with its disk text, and no request changes a file.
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
        auto [edited, by_uri] = rename_changes(answer);
        EXPECT_EQ(as_set(edited), as_set(expected));
        if (!open) renames[e.what] = std::move(by_uri);
      }
    }
    before = findings(s, kFiles, paths_of(kFiles));
  }
  for (const Entity& e : entities(ws)) {
    SCOPED_TRACE(e.what);
    for (const auto& [path, text] : kFiles) {
      const auto edits = renames[e.what].find(ws.uri(path));
      write_text_file(ws.root / path, edits == renames[e.what].end() ? text : apply_edits(text, edits->second));
    }
    Session s(ws);
    EXPECT_EQ(findings(s, kFiles, {}), before);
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

// ---- blocks the rules leave undescribed, with the name template in both forms

const std::map<std::string, std::string> kScopeFiles = {
    {"common/scripted_effects/e.txt",
     "my_effect = {\n    add_gold = 1\n}\ngive_gold = {\n    add_gold = 2\n}\namount = {\n    add_gold = 3\n}\n"},
    {"common/scripted_triggers/t.txt", "my_trigger = {\n    always = yes\n}\n"},
    {"events/a.txt",
     "country_event = {\n"                 // 0
     "    id = ns.1\n"                     // 1
     "    trigger = {\n"                   // 2
     "        FRA = {\n"                   // 3: a tag
     "            my_trigger = yes\n"      // 4
     "        }\n"                         // 5
     "        custom_trigger_tooltip = {\n"  // 6
     "            tooltip = \"tt\"\n"      // 7
     "            my_trigger = yes\n"      // 8
     "        }\n"                         // 9
     "    }\n"                             // 10
     "    immediate = {\n"                 // 11
     "        capital_scope = {\n"         // 12: a scope
     "            my_effect = yes\n"       // 13
     "        }\n"                         // 14
     "        random_owned_province = {\n"  // 15
     "            my_effect = yes\n"       // 16
     "        }\n"                         // 17
     "        214 = {\n"                   // 18: an id
     "            my_effect = yes\n"       // 19
     "        }\n"                         // 20
     "        give_gold = { amount = 5 }\n"  // 21: a call with a parameter
     "    }\n"
     "}\n"},
};
const std::string kScopeEffect = "common/scripted_effects/scope.txt";
const std::string kScopeEffectText = "capital_scope = {\n    add_gold = 4\n}\n";

struct ScopeSession : Session {
  explicit ScopeSession(ModWorkspace& workspace) : Session(workspace, "../key_uses/scope_rules") {}
  void open_definitions() {
    for (const std::string& path : {kEffects, kTriggers}) open_document(server, ws.uri(path), 1, kScopeFiles.at(path));
  }
};

void write_scope_files(ModWorkspace& ws) {
  for (const auto& [path, text] : kScopeFiles) write_text_file(ws.root / path, text);
}

std::vector<Entity> scope_entities(const ModWorkspace& ws) {
  const std::string a = ws.uri(kEvents);
  return {
      {"the effect called in a scope, a province and an id block", kEffects, 0, "my_effect_x",
       {{a, 13, 12, 21}, {a, 16, 12, 21}, {a, 19, 12, 21}}, 9},
      {"the trigger called in a tag block and a tooltip block", kTriggers, 0, "my_trigger_x",
       {{a, 4, 12, 22}, {a, 8, 12, 22}}, 10},
      {"the effect called with a parameter", kEffects, 3, "give_gold_x", {{a, 21, 8, 17}}, 9},
  };
}

bool names_word(const std::string& text, const std::string& name) {
  return std::regex_search(text, std::regex("(^|[^A-Za-z0-9_])" + name + "($|[^A-Za-z0-9_])"));
}

// Every call inside a block the rules leave undescribed is found from the definition and from
// each call, counted by the lens and renamed, the events file closed and open; each rename
// applied and the server started again, the old name is gone and the new one has every call.
TEST(KeyUsesE2E, CallsInsideUndescribedBlocksAreFoundAndRenamed) {
  ModWorkspace ws("qelvok-key-uses-", "scopes");
  write_scope_files(ws);
  std::map<std::string, std::multiset<std::string>> before;
  std::map<std::string, std::map<std::string, json::array>> renames;  // entity -> URI -> edits
  {
    ScopeSession s(ws);
    s.open_definitions();
    for (const bool open : {false, true}) {
      if (open) open_document(s.server, ws.uri(kEvents), 1, kScopeFiles.at(kEvents));
      for (const Entity& e : scope_entities(ws)) {
        SCOPED_TRACE(std::string(e.what) + (open ? ", open" : ", closed"));
        auto expected = e.uses;
        expected.push_back({ws.uri(e.path), e.line, 0, e.width});
        EXPECT_EQ(as_set(places(s.references(e.path, e.line, 1, true))), as_set(expected));
        if (open) {
          for (const auto& [call_uri, call_line, call_start, call_end] : e.uses)
            EXPECT_EQ(as_set(places(s.references(kEvents, static_cast<std::uint32_t>(call_line),
                                                 static_cast<std::uint32_t>(call_start) + 1, true))),
                      as_set(expected))
                << "from line " << call_line;
        }
        const auto [title, lens_places] = s.lens(e.path, e.line);
        EXPECT_EQ(title, std::to_string(e.uses.size()) + (e.uses.size() == 1 ? " reference" : " references"));
        EXPECT_EQ(as_set(lens_places), as_set(e.uses));
        const auto answer = s.rename(e.path, e.line, 1, e.new_name);
        ASSERT_TRUE(answer.is_object() && answer.as_object().contains("changes")) << answer;
        auto [edited, by_uri] = rename_changes(answer);
        EXPECT_EQ(as_set(edited), as_set(expected));
        if (!open) renames[e.what] = std::move(by_uri);
      }
      // give_gold's parameter is no call of the effect named amount.
      EXPECT_EQ(s.references(kEffects, 6, 1, false), json::value(json::array{}));
    }
    before = findings(s, kScopeFiles, paths_of(kScopeFiles));
  }
  for (const Entity& e : scope_entities(ws)) {
    SCOPED_TRACE(e.what);
    for (const auto& [path, text] : kScopeFiles) {
      const auto edits = renames[e.what].find(ws.uri(path));
      const std::string renamed = edits == renames[e.what].end() ? text : apply_edits(text, edits->second);
      write_text_file(ws.root / path, renamed);
      const std::string old_name = e.new_name.substr(0, e.new_name.size() - 2);
      EXPECT_FALSE(names_word(renamed, old_name)) << path;
    }
    // One fresh start: the new name has every call with only its definition open, then every
    // file opened from disk gives the findings of before.
    ScopeSession s(ws);
    open_document(s.server, ws.uri(e.path), 1, read_file(ws.root / e.path));
    auto expected = e.uses;
    for (auto& use : expected) std::get<3>(use) += 2;  // "_x"
    EXPECT_EQ(as_set(places(s.references(e.path, e.line, 1, false))), as_set(expected));
    EXPECT_EQ(findings(s, kScopeFiles, {e.path}), before);
  }
  write_scope_files(ws);
}

// Waits up to 20 s for the condition.
bool eventually(const std::function<bool()>& holds) {
  for (int i = 0; i < 400; ++i) {
    if (holds()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return holds();
}

void notify_watched(ServerProcess& server, const std::string& uri, int type) {
  server.notify("workspace/didChangeWatchedFiles",
                json::object{{"changes", json::array{json::object{{"uri", uri}, {"type", type}}}}});
}

// A scripted effect named capital_scope created on disk: the capital_scope block is its call and
// the key inside its parameter, the events file closed and open; deleted again, the key inside is
// a call of my_effect again.
TEST(KeyUsesE2E, AScopeBlockIsACallWhileAnEffectOfItsNameExists) {
  ModWorkspace ws("qelvok-key-uses-", "scope-effect");
  write_scope_files(ws);
  ScopeSession s(ws);
  s.open_definitions();
  const std::string a = ws.uri(kEvents);
  const auto effect_uses = [&] { return as_set(places(s.references(kEffects, 0, 1, false))); };
  const auto by_name = as_set({{a, 13, 12, 21}, {a, 16, 12, 21}, {a, 19, 12, 21}});
  const auto in_call = as_set({{a, 16, 12, 21}, {a, 19, 12, 21}});
  const auto scope_call = as_set({{a, 12, 8, 21}});
  EXPECT_EQ(effect_uses(), by_name);

  write_text_file(ws.root / kScopeEffect, kScopeEffectText);
  notify_watched(s.server, ws.uri(kScopeEffect), 1);
  EXPECT_TRUE(eventually([&] { return effect_uses() == in_call; })) << "closed";
  open_document(s.server, ws.uri(kScopeEffect), 1, kScopeEffectText);
  EXPECT_EQ(as_set(places(s.references(kScopeEffect, 0, 1, false))), scope_call) << "closed";
  open_document(s.server, a, 1, kScopeFiles.at(kEvents));
  EXPECT_EQ(effect_uses(), in_call) << "open";
  EXPECT_EQ(as_set(places(s.references(kScopeEffect, 0, 1, false))), scope_call) << "open";

  s.server.notify("textDocument/didClose", json::object{{"textDocument", json::object{{"uri", ws.uri(kScopeEffect)}}}});
  std::filesystem::remove(ws.root / kScopeEffect);
  notify_watched(s.server, ws.uri(kScopeEffect), 3);
  EXPECT_TRUE(eventually([&] { return effect_uses() == by_name; })) << "open";
  s.server.notify("textDocument/didClose", json::object{{"textDocument", json::object{{"uri", a}}}});
  EXPECT_TRUE(eventually([&] { return effect_uses() == by_name; })) << "closed";
}

// ---- every rule form that takes an instance's name as its key

// A small mod under a rules set: its files, and the entities whose references and renames are
// checked.
struct FormMod {
  std::string rules;
  std::map<std::string, std::string> files;
  // Also asked from every use: references, the code lens, the highlights of each use's file and
  // the rename give the same places.
  bool from_every_place = false;
};

struct FormEntity {
  const char* what;
  std::string path;  // the definition's file
  std::uint32_t line;
  std::string name;
  std::string new_name;
  std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> uses;  // path, line, start
  // Whether the rename leaves no whole word of the old name in any file (a same-named parameter or
  // entity of another type may keep it).
  bool gone = true;
};

std::vector<Place> use_places(const ModWorkspace& ws, const FormEntity& e, std::size_t width) {
  std::vector<Place> out;
  for (const auto& [path, line, start] : e.uses)
    out.emplace_back(ws.uri(path), line, start, start + static_cast<std::int64_t>(width));
  return out;
}

// References and rename of each entity list its definition and its uses, with the other files
// closed and then open; each rename applied to the text and the server started again, the
// findings are those of before, the old name is gone and the new one has every use.
void check_forms(const FormMod& mod, const std::vector<FormEntity>& entities, const char* name) {
  ModWorkspace ws("qelvok-key-forms-", name);
  const auto write_all = [&] {
    for (const auto& [path, text] : mod.files) write_text_file(ws.root / path, text);
  };
  write_all();
  std::map<std::string, std::multiset<std::string>> before;
  std::map<std::string, std::map<std::string, json::array>> renames;  // entity -> URI -> edits
  {
    Session s(ws, mod.rules);
    std::set<std::string> definitions;
    for (const FormEntity& e : entities) definitions.insert(e.path);
    for (const std::string& path : definitions) open_document(s.server, ws.uri(path), 1, mod.files.at(path));
    for (const bool open : {false, true}) {
      if (open)
        for (const auto& [path, text] : mod.files)
          if (!definitions.contains(path)) open_document(s.server, ws.uri(path), 1, text);
      for (const FormEntity& e : entities) {
        SCOPED_TRACE(std::string(e.what) + (open ? ", open" : ", closed"));
        auto expected = use_places(ws, e, e.name.size());
        expected.emplace_back(ws.uri(e.path), e.line, 0, e.name.size());
        EXPECT_EQ(as_set(places(s.references(e.path, e.line, 1, true))), as_set(expected));
        // The highlights in a file: the places references list there, whichever files are open.
        const auto in_file = [&](const std::string& path) {
          std::vector<Place> out;
          for (const Place& place : expected)
            if (std::get<0>(place) == ws.uri(path)) out.push_back(place);
          return as_set(out);
        };
        const auto highlighted = [&](const std::string& path, std::uint32_t line, std::uint32_t character) {
          const auto highlights =
              s.ask("textDocument/documentHighlight", position_params(ws.uri(path), line, character));
          std::vector<Place> out;
          if (highlights.is_array()) {
            for (const auto& h : highlights.as_array()) out.push_back(place_of(ws.uri(path), h.at("range")));
          }
          return as_set(out);
        };
        EXPECT_EQ(highlighted(e.path, e.line, 1), in_file(e.path)) << "at the definition";
        if (mod.from_every_place) {
          const auto [title, lens_places] = s.lens(e.path, e.line);
          EXPECT_EQ(as_set(lens_places), as_set(use_places(ws, e, e.name.size())));
        }
        if (mod.from_every_place && open) {
          for (const auto& [path, line, start] : e.uses) {
            const auto at_use = [&](std::uint32_t character) {
              return as_set(places(s.references(path, static_cast<std::uint32_t>(line), character, true)));
            };
            EXPECT_EQ(at_use(static_cast<std::uint32_t>(start) + 1), as_set(expected)) << path << ":" << line;
            EXPECT_EQ(highlighted(path, static_cast<std::uint32_t>(line), static_cast<std::uint32_t>(start) + 1),
                      in_file(path))
                << path << ":" << line;
            // The rename asked at the use edits the same places.
            const auto renamed = s.rename(path, static_cast<std::uint32_t>(line), static_cast<std::uint32_t>(start) + 1,
                                          e.new_name);
            ASSERT_TRUE(renamed.is_object() && renamed.as_object().contains("changes")) << renamed;
            EXPECT_EQ(as_set(rename_changes(renamed).first), as_set(expected)) << path << ":" << line;
          }
        }
        const auto answer = s.rename(e.path, e.line, 1, e.new_name);
        ASSERT_TRUE(answer.is_object() && answer.as_object().contains("changes")) << answer;
        auto [edited, by_uri] = rename_changes(answer);
        EXPECT_EQ(as_set(edited), as_set(expected));
        if (!open) renames[e.what] = std::move(by_uri);
      }
    }
    before = findings(s, mod.files, paths_of(mod.files));
  }
  for (const FormEntity& e : entities) {
    SCOPED_TRACE(e.what);
    for (const auto& [path, text] : mod.files) {
      const auto edits = renames[e.what].find(ws.uri(path));
      const std::string renamed = edits == renames[e.what].end() ? text : apply_edits(text, edits->second);
      write_text_file(ws.root / path, renamed);
      if (e.gone) {
        EXPECT_FALSE(names_word(renamed, e.name)) << path;
      }
    }
    Session s(ws, mod.rules);
    open_document(s.server, ws.uri(e.path), 1, read_file(ws.root / e.path));
    EXPECT_EQ(as_set(places(s.references(e.path, e.line, 1, false))), as_set(use_places(ws, e, e.new_name.size())));
    EXPECT_EQ(findings(s, mod.files, {e.path}), before);
    write_all();
  }
}

// A rule keyed by a type (`<scripted_effect> = { … }` beside the effects) takes a key only where
// it names a scripted effect: the call inside an undescribed scope block is found and renamed.
TEST(KeyUsesE2E, ARuleKeyedByATypeTakesOnlyAKeyThatNamesAnInstance) {
  const FormMod mod{"../key_uses/type_keyed",
                    {{kEffects, "my_effect = {\n    add_gold = 1\n}\n"},
                     {kEvents,
                      "country_event = {\n"
                      "    id = ns.1\n"
                      "    immediate = {\n"
                      "        capital_scope = { my_effect = yes }\n"  // 3
                      "        my_effect = { x = 1 }\n"                // 4
                      "    }\n"
                      "}\n"}}};
  check_forms(mod,
              {{"the effect called in a scope block and with a parameter", kEffects, 0, "my_effect", "my_effect_x",
                {{kEvents, 3, 26}, {kEvents, 4, 8}}}},
              "type-keyed");
}

// Two templates fitting one key each make its block a call only through their own instance; a call
// inside an undescribed block keeps its parameters; an affixed template's call keeps its
// parameter apart from a same-named spell.
TEST(KeyUsesE2E, EachTemplateFittingAKeyDecidesByItsOwnInstance) {
  const std::string spells = "common/spells/x.txt";
  const std::string things = "common/things/t.txt";
  const std::string spell_uses = "common/spells/s.txt";
  const FormMod mod{"../key_uses/two_templates",
                    {{kEffects,
                      "foo = {\n    add_gold = 1\n}\nbar = {\n    add_gold = 2\n}\n"
                      "give_gold = {\n    add_gold = 3\n}\namount = {\n    add_gold = 4\n}\n"},
                     {kEvents,
                      "country_event = {\n"
                      "    id = ns.1\n"
                      "    immediate = {\n"
                      "        foo = { bar = 5 }\n"                                  // 3
                      "        bar = yes\n"                                          // 4
                      "        capital_scope = { give_gold = { amount = 7 } }\n"  // 5
                      "        amount = yes\n"                                       // 6
                      "    }\n"
                      "}\n"},
                     {spells, "x = {\n    effect = { add_gold = 1 }\n}\n"},
                     {things, "x = {\n    cost = 1\n}\n"},
                     {spell_uses,
                      "s1 = {\n"
                      "    effect = {\n"
                      "        x_go = { x = 0 }\n"  // 2
                      "        x = { }\n"           // 3
                      "    }\n"
                      "}\n"}}};
  check_forms(mod,
              {{"the effect bar, not foo's parameter", kEffects, 3, "bar", "bar_x", {{kEvents, 4, 8}}, false},
               {"the effect foo", kEffects, 0, "foo", "foo_x", {{kEvents, 3, 8}}},
               {"the effect give_gold inside an undescribed block", kEffects, 6, "give_gold", "give_gold_x",
                {{kEvents, 5, 26}}},
               {"the effect amount, not give_gold's parameter", kEffects, 9, "amount", "amount_x", {{kEvents, 6, 8}},
                false},
               {"the spell x, not x_go's parameter", spells, 0, "x", "x_s", {{spell_uses, 3, 8}}, false},
               {"the thing x through x_go", things, 0, "x", "x_t", {{spell_uses, 2, 8}}, false}},
              "two-templates");
}

// Five templates fitting one key: its block is read by the instances each names, so the parameter
// of a scripted effect's call stays no call of a same-named effect with the events file closed as
// with it open, and the rename made closed leaves it.
TEST(KeyUsesE2E, FiveTemplatesFittingAKeyDecideByTheirOwnInstances) {
  const FormMod mod{"../key_uses/five_templates",
                    {{kEffects, "foo = {\n    add_gold = 1\n}\nbar = {\n    add_gold = 2\n}\n"},
                     {kEvents,
                      "country_event = {\n"
                      "    id = ns.1\n"
                      "    immediate = {\n"
                      "        foo = { bar = 5 }\n"  // 3
                      "        bar = yes\n"          // 4
                      "    }\n"
                      "}\n"}}};
  check_forms(mod,
              {{"the effect bar, not foo's parameter", kEffects, 3, "bar", "bar_x", {{kEvents, 4, 8}}, false},
               {"the effect foo", kEffects, 0, "foo", "foo_x", {{kEvents, 3, 8}}}},
              "five-templates");
}

// Eight templates fitting one key, each template's alias a field of its own: the instance of one is
// found at each of its 20 calls, with the events file closed as with it open, and renamed there.
TEST(KeyUsesE2E, EightTemplatesFittingAKeyFindEveryCallOfTheirInstance) {
  std::string events = "country_event = {\n    id = ns.1\n    immediate = {\n";
  std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> uses;
  for (std::int64_t i = 0; i < 20; ++i) {
    events += "        foo = { bar = 5 baz = { qux = 1 } }\n";
    uses.emplace_back(kEvents, 3 + i, 8);
  }
  events += "    }\n}\n";
  const FormMod mod{"../key_uses/many_templates", {{"common/t1/a.txt", "foo = { }\n"}, {kEvents, events}}};
  check_forms(mod, {{"the t1 foo", "common/t1/a.txt", 0, "foo", "foo_x", uses}}, "many-templates");
}

// A block that the eight templates fit and that uses each one's field (`fN = x`, a value of type
// tN): each field is a use of its type's x exactly where the block's key names an instance of that
// type, of one type, of two or of none; with the events file closed as with it open, and renamed.
TEST(KeyUsesE2E, ABlockUsingEachTemplatesFieldDecidesEachByItsOwnInstance) {
  std::string events = "country_event = {\n    id = ns.1\n    immediate = {\n";
  for (int i = 0; i < 3; ++i) events += "        foo = { f1 = x f2 = x f3 = x f4 = x f5 = x f6 = x f7 = x f8 = x }\n";
  events += "    }\n}\n";
  const auto definitions = [](int type) { return "common/t" + std::to_string(type) + "/a.txt"; };
  struct Case {
    const char* name;
    std::vector<int> foo_types;
  };
  // Where `foo` names no instance its block is one the rules do not describe: a field there may
  // name the x, so its rename is refused rather than made without them.
  {
    ModWorkspace ws("qelvok-key-forms-", "fields-no-type");
    write_text_file(ws.root / kEvents, events);
    for (const int type : {1, 2, 3}) write_text_file(ws.root / definitions(type), "x = { }\n");
    Session s(ws, "../key_uses/many_templates");
    const json::value refused = s.rename(definitions(1), 0, 0, "x_1");
    ASSERT_TRUE(refused.is_object() && refused.as_object().contains("message")) << refused;
    EXPECT_TRUE(refused.at("message").as_string().starts_with(
        "Rename cancelled: 'x' stands where the rules do not describe whether it names the t1: as the value of 'f1' in " +
        ws.uri(kEvents) + " at line 4 (a key no rule matches there);"))
        << refused;
    // References list each x's definition alone, the events file closed and open; each x's rename
    // is refused there, and prepareRename alike.
    for (const bool open : {false, true}) {
      SCOPED_TRACE(open ? "open" : "closed");
      if (open) open_document(s.server, ws.uri(kEvents), 1, events);
      for (const int type : {1, 2, 3}) {
        SCOPED_TRACE(definitions(type));
        const std::vector<Place> definition{{ws.uri(definitions(type)), 0, 0, 1}};
        EXPECT_EQ(places(s.references(definitions(type), 0, 0, true)), definition);
        const json::value answer = s.rename(definitions(type), 0, 0, "x_" + std::to_string(type));
        ASSERT_TRUE(answer.is_object() && answer.as_object().contains("message")) << answer;
        EXPECT_NE(std::string_view(answer.at("message").as_string()).find(ws.uri(kEvents)), std::string_view::npos)
            << answer;
        EXPECT_EQ(s.ask("textDocument/prepareRename", position_params(ws.uri(definitions(type)), 0, 0)), answer);
      }
    }
  }
  for (const Case& c : {Case{"fields-one-type", {1}}, Case{"fields-two-types", {1, 2}}}) {
    SCOPED_TRACE(c.name);
    FormMod mod{"../key_uses/many_templates", {{kEvents, events}}};
    std::vector<FormEntity> entities;
    for (const int type : {1, 2, 3}) {
      const bool call = std::find(c.foo_types.begin(), c.foo_types.end(), type) != c.foo_types.end();
      mod.files[definitions(type)] = call ? "x = { }\nfoo = { }\n" : "x = { }\n";
      static const char* const x_of[] = {"", "the x of t1", "the x of t2", "the x of t3"};
      static const char* const foo_of[] = {"", "the foo of t1", "the foo of t2", "the foo of t3"};
      FormEntity x{x_of[type], definitions(type), 0, "x", "x_" + std::to_string(type), {}, false};
      FormEntity foo{foo_of[type], definitions(type), 1, "foo", "foo_" + std::to_string(type), {}, false};
      for (std::int64_t line = 3; line < 6 && call; ++line) {
        x.uses.emplace_back(kEvents, line, 14 + 7 * type);
        foo.uses.emplace_back(kEvents, line, 8);
      }
      entities.push_back(std::move(x));
      if (call) entities.push_back(std::move(foo));
    }
    check_forms(mod, entities, c.name);
  }
}

// A block whose statement nine templates give rules that only their combinations decide (each a
// category of effects of its own) is read past the limit of combined templates: what it uses
// through them is uncertain, so a rename of a name it holds is refused, naming the block's key,
// with the events file closed or open; a name it does not hold is renamed.
TEST(KeyUsesE2E, ARenameOfANameInABlockPastTheLimitOfCombinedTemplatesIsRefused) {
  ModWorkspace ws("qelvok-key-uses-", "past-limit");
  const std::string events =
      "country_event = {\n    id = ns.1\n    immediate = {\n        foo = { bar = yes }\n        other = yes\n    }\n}\n";
  const std::string definitions = "foo = { }\nother = { }\n";
  write_text_file(ws.root / "common/t1/a.txt", definitions);
  write_text_file(ws.root / kEvents, events);
  Session s(ws, "../key_uses/combined_templates");
  open_document(s.server, ws.uri("common/t1/a.txt"), 1, definitions);
  for (const bool open : {false, true}) {
    SCOPED_TRACE(open ? "open" : "closed");
    if (open) open_document(s.server, ws.uri(kEvents), 1, events);
    const json::value refused = s.rename("common/t1/a.txt", 0, 1, "foo_x");
    ASSERT_TRUE(refused.is_object() && refused.as_object().contains("message")) << refused;
    EXPECT_EQ(refused.at("message").as_string(),
              "Rename cancelled: the rules give the statements of 'foo' in " + ws.uri(kEvents) +
                  " more name templates than their combinations are read for; its uses of 'foo' there are uncertain.");
    const json::value renamed = s.rename("common/t1/a.txt", 1, 1, "other_x");
    ASSERT_TRUE(renamed.is_object() && renamed.as_object().contains("changes")) << renamed;
    EXPECT_EQ(as_set(rename_changes(renamed).first),
              as_set(std::vector<Place>{{ws.uri("common/t1/a.txt"), 1, 0, 5}, {ws.uri(kEvents), 4, 8, 13}}));
  }
}

// A value in a block the rules do not describe is a use wherever its key takes the entity's type
// (a trigger alias `has_province_modifier = <event_modifier>`, the `name = <event_modifier>` of an
// effect alias's block): inside `NOT` and scope blocks of an event and a block of a rebel type the
// rules leave undescribed, as directly under the rules. An option's `name`, which the rules make a
// plain value, is none. References from the definition and from every use, the lens, highlights
// and rename agree, every file open or closed, and the rename applied and the server restarted
// gives the same findings.
TEST(KeyUsesE2E, AValueIsAUseWhereverItsKeyTakesTheType) {
  const std::string modifiers = "common/event_modifiers/m.txt";
  const std::string rebels = "common/rebel_types/r.txt";
  FormMod mod{"../key_uses/undescribed_values",
              {{modifiers, "mod_a = {\n    tax = 1\n}\n"},
               {kEvents,
                "country_event = {\n"
                "    id = ns.1\n"
                "    trigger = {\n"
                "        has_province_modifier = mod_a\n"                 // 3
                "        NOT = { has_province_modifier = mod_a }\n"       // 4
                "    }\n"
                "    immediate = {\n"
                "        add_province_modifier = { name = mod_a }\n"      // 7
                "        capital_scope = {\n"
                "            add_province_modifier = { name = \"mod_a\" }\n"  // 9
                "        }\n"
                "    }\n"
                "    option = { name = mod_a }\n"                         // 12: a plain value
                "}\n"},
               {rebels,
                "rebels_a = {\n"
                "    area = north\n"
                "    demands = {\n"
                "        add_province_modifier = { name = mod_a }\n"  // 3
                "    }\n"
                "}\n"}}};
  mod.from_every_place = true;
  check_forms(mod,
              {{"the modifier in described and undescribed blocks", modifiers, 0, "mod_a", "mod_b",
                {{kEvents, 3, 32}, {kEvents, 4, 40}, {kEvents, 7, 41}, {kEvents, 9, 46}, {rebels, 3, 41}},
                false}},
              "undescribed-values");
}

// A field word is a use only where the rules read it so: `name` is the modifier's field inside an
// `add_province_modifier` block wherever that block stands (directly under the rules or inside a
// scope block they leave undescribed), and a trigger keyed by itself types its value everywhere.
// A `name` of some other block (a scope block, a client state in a folder of no type, however
// spelled) is no use because another rule's body has a field of that spelling: references (from
// the definition and from each use), the lens and the highlights list only the real uses, files
// closed and open. Since such a `name` may still name the modifier where the rules do not describe
// its block, the rename and prepareRename are refused from the definition and from each use,
// naming the first of them.
TEST(KeyUsesE2E, AFieldWordIsAUseOnlyWhereTheRulesReadItSo) {
  const std::string modifiers = "common/event_modifiers/m.txt";
  const std::string states = "common/client_states/c.txt";
  FormMod mod{"../key_uses/field_words",
              {{modifiers, "mod_a = {\n    tax = 1\n}\n"},
               {states,
                "state_x = { name = { name = \"MOD_A\" } }\n"
                "state_y = { name = mod_a title = { name = mod_a } }\n"
                "state_z = { add_province_modifier = { name = mod_a } }\n"},  // 2
               {kEvents,
                "country_event = {\n"
                "    id = ns.1\n"
                "    immediate = {\n"
                "        add_province_modifier = { name = mod_a }\n"           // 3
                "        some_scope = { name = mod_a }\n"
                "        some_scope = {\n"
                "            add_province_modifier = { name = mod_a }\n"       // 6
                "            limit = { has_province_modifier = mod_a }\n"       // 7
                "        }\n"
                "    }\n"
                "}\n"}}};
  ModWorkspace ws("qelvok-key-forms-", "field-words");
  for (const auto& [path, text] : mod.files) write_text_file(ws.root / path, text);
  Session s(ws, mod.rules);
  open_document(s.server, ws.uri(modifiers), 1, mod.files.at(modifiers));
  const std::vector<Place> expected{{ws.uri(modifiers), 0, 0, 5}, {ws.uri(states), 2, 45, 50}, {ws.uri(kEvents), 3, 41, 46},
                                    {ws.uri(kEvents), 6, 45, 50}, {ws.uri(kEvents), 7, 46, 51}};
  for (const bool open : {false, true}) {
    SCOPED_TRACE(open ? "open" : "closed");
    if (open)
      for (const auto& [path, text] : mod.files) open_document(s.server, ws.uri(path), 1, text);
    EXPECT_EQ(as_set(places(s.references(modifiers, 0, 1, true))), as_set(expected));
    const json::value refused = s.rename(modifiers, 0, 1, "mod_b");
    ASSERT_TRUE(refused.is_object() && refused.as_object().contains("message")) << refused;
    EXPECT_EQ(refused.at("message").as_string(),
              "Rename cancelled: 'mod_a' stands where the rules do not describe whether it names the event_modifier: "
              "as the value of 'name' in " + ws.uri(states) + " at line 1 (a file no type's path covers); as the value "
              "of 'name' in " + ws.uri(states) + " at line 2 (a file no type's path covers); as the value of 'name' in " +
                  ws.uri(states) + " at line 2 (a file no type's path covers) (4 such words in all); rename is limited "
                  "to indexed references.");

    // The lens lists the uses. From each use references list the same places and the highlights
    // its file's (the file open), and the rename and prepareRename refuse as from the definition.
    EXPECT_EQ(as_set(s.lens(modifiers, 0).second), as_set(std::vector<Place>(expected.begin() + 1, expected.end())));
    EXPECT_EQ(s.ask("textDocument/prepareRename", position_params(ws.uri(modifiers), 0, 1)), refused);
    for (const auto& [uri, line, start, end] : expected) {
      if (uri == ws.uri(modifiers)) continue;
      SCOPED_TRACE(uri + ":" + std::to_string(line));
      const auto at_use = position_params(uri, static_cast<std::uint32_t>(line), static_cast<std::uint32_t>(start) + 1);
      EXPECT_EQ(s.ask("textDocument/rename", rename_params(uri, static_cast<std::uint32_t>(line),
                                                           static_cast<std::uint32_t>(start) + 1, "mod_b")),
                refused);
      EXPECT_EQ(s.ask("textDocument/prepareRename", at_use), refused);
      if (!open) continue;
      EXPECT_EQ(as_set(places(s.ask("textDocument/references", references_params(uri, static_cast<std::uint32_t>(line),
                                                                                 static_cast<std::uint32_t>(start) + 1,
                                                                                 true)))),
                as_set(expected));
      std::vector<Place> in_file;
      for (const Place& place : expected)
        if (std::get<0>(place) == uri) in_file.push_back(place);
      const auto highlights = s.ask("textDocument/documentHighlight", at_use);
      std::vector<Place> highlighted;
      if (highlights.is_array())
        for (const auto& h : highlights.as_array()) highlighted.push_back(place_of(uri, h.at("range")));
      EXPECT_EQ(as_set(highlighted), as_set(in_file));
    }
  }
}

// A statement in a block without a key is read with the rules of its parent's value clause: the
// scripted trigger it calls is found, hovered and renamed from it, the ruler file closed and open.
TEST(KeyUsesE2E, ACallInABlockWithoutAKeyIsAUse) {
  const std::string triggers = kTriggers;
  const std::string rulers = "common/rulers/r.txt";
  const std::string ruler_text = "king = {\n    modifier = { { a_tr = yes } }\n}\n";
  const FormMod mod{"../key_uses/keyless",
                    {{triggers, "a_tr = {\n    always = yes\n}\n"}, {rulers, ruler_text}}};
  check_forms(mod, {{"the trigger called in a block without a key", triggers, 0, "a_tr", "a_tr_x", {{rulers, 1, 19}}}},
              "keyless");
  ModWorkspace ws("qelvok-key-forms-", "keyless-cursor");
  for (const auto& [path, text] : mod.files) write_text_file(ws.root / path, text);
  Session s(ws, mod.rules);
  open_document(s.server, ws.uri(rulers), 1, ruler_text);
  const std::vector<Place> definition{{ws.uri(triggers), 0, 0, 4}};
  EXPECT_EQ(places(s.ask("textDocument/definition", position_params(ws.uri(rulers), 1, 20))), definition);
  EXPECT_NE(s.ask("textDocument/hover", position_params(ws.uri(rulers), 1, 20)), json::value(nullptr));
  const std::vector<Place> uses{{ws.uri(rulers), 1, 19, 23}};
  EXPECT_EQ(places(s.references(rulers, 1, 20, false)), uses);
}

// Blocks without a key at a level that has no value clause of its own are blocks the rules leave
// undescribed, however some other alias's body reads its own: the calls in them are uses while a
// literal field of that other body spells the effect's name, and only where that body describes
// the block is the key its field. References from the definition and from every call, the lens,
// highlights and rename agree, every file open or closed, and the rename applied and the server
// restarted gives the same findings.
TEST(KeyUsesE2E, CallsInBlocksWithoutAKeyAreUsesBesideAFieldOfTheirName) {
  FormMod mod{"../key_uses/keyless_levels",
              {{kEffects, "my_eff = {\n    add_gold = 1\n}\n"},
               {kEvents,
                "country_event = {\n"
                "    id = ns.1\n"
                "    immediate = {\n"
                "        { my_eff = yes }\n"              // 3
                "        { { my_eff = yes } }\n"          // 4
                "        TAG = { { my_eff = yes } }\n"    // 5
                "        my_eff = yes\n"                  // 6
                "        list_b = { { my_eff = 5 } }\n"   // 7: list_b's own field
                "    }\n"
                "}\n"}}};
  mod.from_every_place = true;
  check_forms(mod,
              {{"the effect called in blocks without a key", kEffects, 0, "my_eff", "my_eff_x",
                {{kEvents, 3, 10}, {kEvents, 4, 12}, {kEvents, 5, 18}, {kEvents, 6, 8}},
                false}},
              "keyless-levels");
}

// Scope blocks nested deep around a call: each block is read once however deep it stands, and the
// call is found, the events file closed and open.
TEST(KeyUsesE2E, ACallInsideDeeplyNestedScopeBlocksIsItsOneUse) {
  for (const int depth : {12, 24}) {
    SCOPED_TRACE(depth);
    ModWorkspace ws("qelvok-key-uses-", "nested-" + std::to_string(depth));
    std::string events = "country_event = {\n    id = ns.1\n    immediate = {\n";
    for (int i = 0; i < depth; ++i) events += "ROOT = {\n";
    events += "my_effect = yes\n";
    for (int i = 0; i < depth; ++i) events += "}\n";
    events += "    }\n}\n";
    write_text_file(ws.root / kEffects, "my_effect = {\n    add_gold = 1\n}\n");
    write_text_file(ws.root / kEvents, events);
    Session s(ws, "../key_uses/nested_scopes");
    open_document(s.server, ws.uri(kEffects), 1, "my_effect = {\n    add_gold = 1\n}\n");
    const std::vector<Place> call{{ws.uri(kEvents), 3 + depth, 0, 9}};
    EXPECT_EQ(places(s.references(kEffects, 0, 1, false)), call) << "closed";
    open_document(s.server, ws.uri(kEvents), 1, events);
    EXPECT_EQ(places(s.references(kEffects, 0, 1, false)), call) << "open";
  }
}

// ---- values a call passes to a parameter its callee uses as a key or a typed value

const std::string kDistribute = "common/scripted_effects/distribute.txt";
const std::string kDistributeText =
    "distribute = {\n"
    "    every_state = {\n"
    "        limit = { $limit_trigger$ = yes }\n"
    "        $fx$ = yes\n"
    "        add_idea = $idea$\n"
    "    }\n"
    "}\n"
    "wrapper = {\n"
    "    distribute = { limit_trigger = $lt$ }\n"
    "}\n"
    "loop_a = {\n"
    "    loop_b = { lt = $lt$ }\n"
    "}\n"
    "loop_b = {\n"
    "    loop_a = { lt = $lt$ }\n"
    "    wrapper = { lt = $lt$ }\n"
    "}\n";
const std::string kIdeas = "common/ideas/i.txt";

FormMod parameter_mod() {
  FormMod mod{"../key_uses/parameters",
              {{kEffects, "my_fx = {\n    add_gold = 1\n}\n"},
               {kTriggers, "egypt_distrib = {\n    always = yes\n}\n"},
               {kIdeas, "my_idea = {\n    cost = 1\n}\n"},
               {kDistribute, kDistributeText},
               {kEvents,
                "country_event = {\n"
                "    id = ns.1\n"
                "    immediate = {\n"
                "        distribute = { limit_trigger = egypt_distrib fx = my_fx idea = my_idea }\n"  // 3
                "        distribute = {\n"
                "            limit_trigger = egypt_distrib\n"  // 5
                "            fx = my_fx\n"                     // 6
                "        }\n"
                "        wrapper = { lt = egypt_distrib }\n"  // 8
                "        loop_a = { lt = egypt_distrib }\n"   // 9
                "    }\n"
                "}\n"}}};
  mod.from_every_place = true;
  return mod;
}

// A scripted effect whose body runs `$limit_trigger$ = yes` where triggers go, `$fx$ = yes` where
// effects go and `add_idea = $idea$` calls the trigger, the effect and the idea its callers pass:
// each value is a use of that entity, directly, through a wrapper that passes its own parameter
// on, and through two effects that pass it round in a circle and to the wrapper. References from the definition and from every value, the lens, highlights and rename agree,
// every file open or closed (the callee's file too), and the rename applied and the server
// restarted gives the same findings with no old name left.
TEST(KeyUsesE2E, AValuePassedToAParameterIsAUseAsTheCalleeTakesIt) {
  check_forms(parameter_mod(),
              {{"the trigger its callee calls where triggers go", kTriggers, 0, "egypt_distrib", "egypt_distrib_x",
                {{kEvents, 3, 39}, {kEvents, 5, 28}, {kEvents, 8, 25}, {kEvents, 9, 24}}},
               {"the effect its callee calls where effects go", kEffects, 0, "my_fx", "my_fx_x",
                {{kEvents, 3, 58}, {kEvents, 6, 17}}},
               {"the idea its callee's rules type", kIdeas, 0, "my_idea", "my_idea_x", {{kEvents, 3, 71}}}},
              "parameters");
}

// The publication of that version of the document.
std::optional<Message> published_version(ServerProcess& server, const std::string& uri, std::int64_t version) {
  return server.wait_for([&](const Message& m) {
    if (m.method() != "textDocument/publishDiagnostics" || m.params()->at("uri").as_string() != uri) return false;
    const auto* v = m.params()->as_object().if_contains("version");
    return v != nullptr && v->is_int64() && v->as_int64() == version;
  });
}

// An edit changes the answer at once: the caller edited in the editor, the next request lists the
// values its current text passes; the callee's body edited, once that version is published the
// values passed to a parameter it no longer uses as a key are no uses, and restored they are again.
TEST(KeyUsesE2E, AParameterValueFollowsTheCalleesBodyAndTheCallersText) {
  const FormMod mod = parameter_mod();
  ModWorkspace ws("qelvok-key-forms-", "parameters-edited");
  for (const auto& [path, text] : mod.files) write_text_file(ws.root / path, text);
  Session s(ws, mod.rules);
  open_document(s.server, ws.uri(kTriggers), 1, mod.files.at(kTriggers));
  const std::string a = ws.uri(kEvents);
  const auto uses = [&] { return as_set(places(s.references(kTriggers, 0, 1, false))); };
  const auto passed = as_set({{a, 3, 39, 52}, {a, 5, 28, 41}, {a, 8, 25, 38}, {a, 9, 24, 37}});
  EXPECT_EQ(uses(), passed);

  std::string caller = mod.files.at(kEvents);
  open_document(s.server, a, 1, caller);
  caller.replace(caller.find("wrapper = { lt = egypt_distrib }"), 32, "wrapper = { lt = other_values }");
  change_document(s.server, a, 2, caller);
  EXPECT_EQ(uses(), as_set({{a, 3, 39, 52}, {a, 5, 28, 41}, {a, 9, 24, 37}})) << "the caller edited";
  change_document(s.server, a, 3, mod.files.at(kEvents));
  EXPECT_EQ(uses(), passed) << "the caller restored";

  std::string edited = kDistributeText;
  edited.replace(edited.find("$limit_trigger$"), std::string("$limit_trigger$").size(), "always");
  open_document(s.server, ws.uri(kDistribute), 1, kDistributeText);
  change_document(s.server, ws.uri(kDistribute), 2, edited);
  ASSERT_TRUE(published_version(s.server, ws.uri(kDistribute), 2));
  EXPECT_TRUE(uses().empty()) << "the callee edited";
  change_document(s.server, ws.uri(kDistribute), 3, kDistributeText);
  ASSERT_TRUE(published_version(s.server, ws.uri(kDistribute), 3));
  EXPECT_EQ(uses(), passed) << "the callee restored";
}

// A callee that uses its parameter as a key where the rules read plain text (`set_flags` reads its
// keys as flags): no template makes a call there, so the value a call passes is no use of the
// trigger it spells, and the trigger's rename goes on without it (every file open or closed; the
// rename applied and the server restarted gives the same findings).
TEST(KeyUsesE2E, AParameterKeyTheRulesReadAsPlainTextRefusesNoRename) {
  FormMod mod{"../key_uses/parameters",
              {{kEffects, "amb_effect = {\n    set_flags = { $x$ = yes }\n}\n"},
               {kTriggers, "tr_e = {\n    always = yes\n}\n"},
               {kEvents,
                "country_event = {\n"
                "    id = ns.1\n"
                "    trigger = {\n"
                "        tr_e = yes\n"  // 3
                "    }\n"
                "    immediate = {\n"
                "        amb_effect = { x = tr_e }\n"
                "    }\n"
                "}\n"}}};
  mod.from_every_place = true;
  FormEntity trigger{"the trigger a plain-text parameter key spells", kTriggers, 0, "tr_e", "tr_e_x", {{kEvents, 3, 8}}};
  trigger.gone = false;  // the value passed as a flag's name keeps its text
  check_forms(mod, {trigger}, "parameters-plain-key");
}

// Where the callee's body uses the parameter as a key at a place that takes both an effect and a
// trigger of the value's name, the value cannot be told: references do not list it, and renaming
// what it spells is refused with a message that names the call, the calling file open or closed.
TEST(KeyUsesE2E, ARenameIsRefusedWhereAParametersPlaceCannotBeTold) {
  const std::map<std::string, std::string> files = {
      {kEffects,
       "twin = {\n    add_gold = 1\n}\n"
       "unsure = {\n    set_flags = { $who$ = yes }\n}\n"
       "both = {\n    either = { $x$ = yes }\n}\n"},
      {kTriggers, "egypt_distrib = {\n    always = yes\n}\ntwin = {\n    always = yes\n}\n"},
      {kEvents,
       "country_event = {\n"
       "    id = ns.1\n"
       "    immediate = {\n"
       "        unsure = { who = egypt_distrib }\n"  // 3
       "        both = { x = twin }\n"               // 4
       "    }\n"
       "}\n"}};
  ModWorkspace ws("qelvok-key-forms-", "parameters-untold");
  for (const auto& [path, text] : files) write_text_file(ws.root / path, text);
  Session s(ws, "../key_uses/parameters");
  for (const std::string& path : {kEffects, kTriggers}) open_document(s.server, ws.uri(path), 1, files.at(path));
  struct Case {
    const char* what;
    std::string path;
    std::uint32_t line;
    std::string call;
    std::uint32_t call_line;  // as an editor numbers lines, from 1
  };
  const std::vector<Case> cases = {
      {"a parameter used where an effect and a trigger go", kTriggers, 3, "both", 5},
      {"the effect of the same name", kEffects, 0, "both", 5},
  };
  for (const bool open : {false, true}) {
    if (open) open_document(s.server, ws.uri(kEvents), 1, files.at(kEvents));
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (open ? ", open" : ", closed"));
      EXPECT_EQ(s.references(c.path, c.line, 1, false), json::value(json::array{}));
      const auto answer = s.rename(c.path, c.line, 1, "renamed_x");
      ASSERT_TRUE(answer.is_object() && answer.as_object().contains("message")) << answer;
      const std::string message(answer.at("message").as_string());
      EXPECT_NE(message.find("'" + c.call + "'"), std::string::npos) << message;
      EXPECT_NE(message.find(ws.uri(kEvents)), std::string::npos) << message;
      EXPECT_NE(message.find(" at line " + std::to_string(c.call_line) + " passes "), std::string::npos) << message;
    }
  }
}

}  // namespace key_uses_e2e
}  // namespace qelvok::testsupport
