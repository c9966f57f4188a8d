// An entity whose name is also a localisation key, through the built server: an opinion modifier
// coupled to the key of its own name, a scripted trigger of the same name and a plain value that
// spells it. References on the modifier list the places its rename edits (the modifier, its uses,
// the key's entry, the key's '$key$' reference and the field the rules read as the key), none of
// the trigger or the plain value; the code lens counts them without the declarations. The graph
// command counts a use in another letter case and one under a subtype key.
#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "edits.hpp"
#include "mod_session.hpp"
#include "server_process.hpp"

namespace qelvok::testsupport {
namespace coupled_uses_e2e {

namespace json = boost::json;

const std::map<std::string, std::string> kFiles = {
    {"common/opinion_modifiers/m.txt", "my_mod = {\n    opinion = 10\n}\n"},
    {"common/scripted_triggers/t.txt", "my_mod = {\n    always = yes\n}\n"},
    {"events/e.txt",
     "ev_a = {\n"
     "    special = yes\n"
     "    title = my_mod\n"
     "    flag = my_mod\n"
     "    trigger = { my_mod = yes }\n"
     "    immediate = {\n"
     "        add_opinion = { modifier = my_mod }\n"
     "    }\n"
     "}\n"
     "ev_b = {\n"
     "    fire = EV_A\n"
     "}\n"
     "ev_c = {\n"
     "    fire_special = ev_a\n"
     "}\n"},
    {"localisation/english/m_l_english.yml", "l_english:\n my_mod:0 \"My modifier\"\n other:0 \"Said $my_mod$\"\n"},
};


struct Session {
  ModWorkspace ws;
  ServerProcess server;
  explicit Session(const std::string& name) : ws("qelvok-coupled-uses-", name) {
    for (const auto& [path, text] : kFiles) write_text_file(ws.root / path, text);
    start_with_rules(server, ws, "../coupled_uses/rules");
  }
  json::value ask(std::string_view method, json::object params) { return request_answer(server, method, std::move(params)); }
  json::value references(const std::string& path, std::uint32_t line, std::uint32_t character, bool declarations) {
    return ask("textDocument/references", references_params(ws.uri(path), line, character, declarations));
  }
};

TEST(CoupledUsesE2E, ReferencesLensAndRenameAgreeOnAnEntityNamedLikeItsKey) {
  Session s("agree");
  const std::string m = s.ws.uri("common/opinion_modifiers/m.txt");
  const std::string t = s.ws.uri("common/scripted_triggers/t.txt");
  const std::string e = s.ws.uri("events/e.txt");
  const std::string loc = s.ws.uri("localisation/english/m_l_english.yml");
  open_document(s.server, m, 1, kFiles.at("common/opinion_modifiers/m.txt"));
  const std::vector<Place> declarations = {{m, 0, 0, 6}, {loc, 1, 1, 7}};
  const std::vector<Place> uses = {{e, 2, 12, 18}, {e, 6, 35, 41}, {loc, 2, 16, 22}};
  std::vector<Place> all = declarations;
  all.insert(all.end(), uses.begin(), uses.end());

  const auto listed = places(s.references("common/opinion_modifiers/m.txt", 0, 2, true));
  EXPECT_EQ(as_set(listed), as_set(all));
  EXPECT_EQ(listed.size(), all.size());
  EXPECT_EQ(as_set(places(s.references("common/opinion_modifiers/m.txt", 0, 2, false))), as_set(uses));

  // Rename edits exactly the places references list.
  const auto renamed = s.ask("textDocument/rename", rename_params(m, 0, 2, "my_bonus"));
  ASSERT_TRUE(renamed.is_object() && renamed.as_object().contains("changes")) << renamed;
  std::vector<Place> edits;
  for (const auto& [uri, list] : renamed.at("changes").as_object()) {
    for (const auto& edit : list.as_array()) edits.push_back(place_of(std::string(uri), edit.at("range")));
  }
  EXPECT_EQ(as_set(edits), as_set(listed));

  // The lens counts and shows the references without the declarations.
  const auto lenses = s.ask("textDocument/codeLens", json::object{{"textDocument", json::object{{"uri", m}}}});
  ASSERT_TRUE(lenses.is_array() && lenses.as_array().size() == 1) << lenses;
  const auto resolved = s.ask("codeLens/resolve", lenses.as_array().at(0).as_object());
  ASSERT_TRUE(resolved.is_object()) << resolved;
  EXPECT_EQ(resolved.at("command").at("title"), json::value(std::to_string(uses.size()) + " references"));
  EXPECT_EQ(as_set(places(resolved.at("command").at("arguments").as_array().at(2))), as_set(uses));

  // The trigger of the same name answers with its own places; the plain value, which names no
  // entity, still finds the key's whole-word occurrences.
  open_document(s.server, t, 1, kFiles.at("common/scripted_triggers/t.txt"));
  EXPECT_EQ(as_set(places(s.references("common/scripted_triggers/t.txt", 0, 2, true))),
            as_set({Place{t, 0, 0, 6}, Place{e, 4, 16, 22}}));
  open_document(s.server, e, 1, kFiles.at("events/e.txt"));
  const auto plain = places(s.references("events/e.txt", 3, 13, false));
  EXPECT_NE(std::find(plain.begin(), plain.end(), Place{e, 3, 11, 17}), plain.end());
}

// The graph of one event: a use written in another letter case, and one under a subtype key, each
// make an edge from the event that holds it.
// The uses of a closed file come from its records, those of an open one from its tree: both count
// every letter case and the uses under a `type.subtype` reference.
TEST(CoupledUsesE2E, GraphCountsUsesInEveryLetterCaseAndUnderSubtypes) {
  Session s("graph");
  const auto edges = [&s] {
    const auto answer = s.ask("workspace/executeCommand",
                              json::object{{"command", "getGraphData"}, {"arguments", json::array{"event", 1, "ev_a"}}});
    std::map<std::string, std::set<std::string>> out;
    if (!answer.is_array()) return out;
    for (const auto& node : answer.as_array()) {
      auto& to = out[std::string(node.at("id").as_string())];
      for (const auto& reference : node.at("references").as_array()) to.insert(std::string(reference.at("key").as_string()));
    }
    return out;
  };
  const std::map<std::string, std::set<std::string>> expected{{"ev_a", {}}, {"ev_b", {"ev_a"}}, {"ev_c", {"ev_a"}}};
  EXPECT_EQ(edges(), expected);
  open_document(s.server, s.ws.uri("events/e.txt"), 1, kFiles.at("events/e.txt"));
  EXPECT_EQ(edges(), expected);
}

}  // namespace coupled_uses_e2e
}  // namespace qelvok::testsupport
