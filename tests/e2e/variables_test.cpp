// Scripted variables through the built server: one variable whatever its letter case, defined in
// the scripted-variables file and used in events (inline expressions too). The rename edits every
// spelling from any of them and is refused onto a name already defined; definition, references,
// highlight and hover answer the places the rename edits.
#include <map>
#include <set>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "edits.hpp"
#include "mod_session.hpp"
#include "server_process.hpp"

namespace qelvok::testsupport {
namespace variables_e2e {

namespace json = boost::json;

const std::map<std::string, std::string> kFiles = {
    {"common/scripted_variables/v.txt", "@gv = -30\n@other = 5\n"},
    {"events/a.txt", "first_event = {\n    size = @GV\n    cost = @[ gv + 1 ]\n}\n"},
    {"events/b.txt", "@c = 1\nx = @[ c + 1 y = @[ c ]\nz = @Gv\n"},
};

struct Session {
  ModWorkspace ws;
  ServerProcess server;
  explicit Session(const std::string& name) : ws("qelvok-variables-", name) {
    for (const auto& [path, text] : kFiles) write_text_file(ws.root / path, text);
    start_with_rules(server, ws, "../navigation/rules");
    for (const char* path : {"events/a.txt", "events/b.txt"}) {
      open_document(server, ws.uri(path), 1, kFiles.at(path));
      EXPECT_TRUE(published(server, ws.uri(path)));
    }
  }

  json::value ask(std::string_view method, const std::string& path, std::uint32_t line, std::uint32_t character,
                  json::object extra = {}) {
    json::object params = position_params(ws.uri(path), line, character);
    for (auto& [key, value] : extra) params[key] = value;
    return request_answer(server, method, std::move(params));
  }
  json::value rename(const std::string& path, std::uint32_t line, std::uint32_t character, std::string_view name) {
    return ask("textDocument/rename", path, line, character, json::object{{"newName", name}});
  }
};

// The edits of a `changes` answer, by URI.
std::map<std::string, json::array> edits_by_uri(const json::value& answer) {
  std::map<std::string, json::array> out;
  if (!answer.is_object() || !answer.as_object().contains("changes")) return out;
  for (const auto& [uri, edits] : answer.at("changes").as_object()) out[std::string(uri)] = edits.as_array();
  return out;
}

// The places a rename edits.
std::multiset<Place> edit_places(const std::map<std::string, json::array>& edits) {
  std::multiset<Place> out;
  for (const auto& [uri, list] : edits) {
    for (const auto& edit : list) out.insert(place_of(uri, edit.at("range")));
  }
  return out;
}

TEST(VariablesE2E, RenameTakesEverySpellingFromAnyOfThem) {
  Session s("spellings");
  const std::map<std::string, std::string> expected = {
      {"common/scripted_variables/v.txt", "@power = -30\n@other = 5\n"},
      {"events/a.txt", "first_event = {\n    size = @power\n    cost = @[ power + 1 ]\n}\n"},
      {"events/b.txt", "@c = 1\nx = @[ c + 1 y = @[ c ]\nz = @power\n"},
  };
  // From the use '@GV', from the definition '@gv' and from '@Gv': the same edits.
  const auto from_use = edits_by_uri(s.rename("events/a.txt", 1, 13, "@power"));
  ASSERT_EQ(from_use.size(), expected.size());
  for (const auto& [path, text] : expected) {
    const auto uri = s.ws.uri(path);
    ASSERT_TRUE(from_use.contains(uri)) << uri;
    EXPECT_EQ(apply_edits(kFiles.at(path), from_use.at(uri)), text) << path;
  }
  EXPECT_EQ(edits_by_uri(s.rename("common/scripted_variables/v.txt", 0, 1, "@power")), from_use);
  EXPECT_EQ(edits_by_uri(s.rename("events/b.txt", 2, 5, "@power")), from_use);
  // Another letter case of its own name is no other variable.
  EXPECT_EQ(edits_by_uri(s.rename("events/a.txt", 1, 13, "@Gv")).size(), expected.size());
}

TEST(VariablesE2E, RenameOntoADefinedNameIsRefused) {
  Session s("taken");
  for (const std::string name : {"@other", "@OTHER", "@c"}) {
    EXPECT_EQ(s.rename("events/a.txt", 1, 13, name),
              json::value(json::object{{"code", -32803},
                                       {"message", "Rename cancelled: scripted variable '" + name + "' already exists"}}))
        << name;
  }
}

// An inline expression left open before another one: each use of the bare name is edited once.
TEST(VariablesE2E, NoTwoEditsOverOneRange) {
  Session s("inline");
  const auto b = s.ws.uri("events/b.txt");
  const auto edits = edits_by_uri(s.rename("events/b.txt", 0, 1, "@d"));
  ASSERT_EQ(edits.size(), 1u);
  const auto places = edit_places(edits);
  EXPECT_EQ(std::set<Place>(places.begin(), places.end()).size(), places.size());
  EXPECT_EQ(places, (std::multiset<Place>{{b, 0, 0, 2}, {b, 1, 7, 8}, {b, 1, 20, 21}}));
  EXPECT_EQ(apply_edits(kFiles.at("events/b.txt"), edits.at(b)), "@d = 1\nx = @[ d + 1 y = @[ d ]\nz = @Gv\n");
}

TEST(VariablesE2E, NavigationAnswersThePlacesTheRenameEdits) {
  Session s("navigation");
  const auto v = s.ws.uri("common/scripted_variables/v.txt");
  const auto a = s.ws.uri("events/a.txt");
  const auto renamed = edit_places(edits_by_uri(s.rename("events/a.txt", 1, 13, "@power")));
  ASSERT_EQ(renamed.size(), 4u);
  const Place definition{v, 0, 0, 3};

  // From a use and from the definition itself.
  EXPECT_EQ(places(s.ask("textDocument/definition", "events/a.txt", 1, 13)), std::vector<Place>{definition});
  EXPECT_EQ(places(s.ask("textDocument/definition", "events/b.txt", 2, 6)), std::vector<Place>{definition});
  const auto b = s.ws.uri("events/b.txt");
  EXPECT_EQ(places(s.ask("textDocument/definition", "events/b.txt", 0, 1)), (std::vector<Place>{{b, 0, 0, 2}}));

  const auto references = [&](bool declaration) {
    return as_set(places(s.ask("textDocument/references", "events/a.txt", 1, 13,
                               json::object{{"context", json::object{{"includeDeclaration", declaration}}}})));
  };
  EXPECT_EQ(references(true), renamed);
  auto uses = renamed;
  uses.erase(uses.find(definition));
  EXPECT_EQ(references(false), uses);

  const auto highlights = s.ask("textDocument/documentHighlight", "events/a.txt", 1, 13);
  ASSERT_TRUE(highlights.is_array()) << highlights;
  std::multiset<Place> highlighted;
  for (const auto& h : highlights.as_array()) highlighted.insert(place_of(a, h.at("range")));
  EXPECT_EQ(highlighted, (std::multiset<Place>{{a, 1, 11, 14}, {a, 2, 14, 16}}));

  const auto hover = s.ask("textDocument/hover", "events/a.txt", 1, 12);
  ASSERT_TRUE(hover.is_object()) << hover;
  EXPECT_NE(json::serialize(hover.at("contents")).find("@GV = -30"), std::string::npos) << hover;
}

}  // namespace variables_e2e
}  // namespace qelvok::testsupport
