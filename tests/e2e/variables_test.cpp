// Scripted variables through the built server: one variable whatever its letter case, defined in
// the scripted-variables file and used in events (inline expressions too). The rename edits every
// spelling from any of them and is refused onto a name already defined; definition, references,
// highlight and hover answer the places the rename edits, from a bare name inside an inline
// expression as from '@name'.
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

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
  // Writes the files and opens all but the scripted-variables files.
  explicit Session(const std::string& name, const std::map<std::string, std::string>& files = kFiles)
      : ws("qelvok-variables-", name) {
    for (const auto& [path, text] : files) write_text_file(ws.root / path, text);
    start_with_rules(server, ws, "../navigation/rules");
    for (const auto& [path, text] : files) {
      if (path.starts_with("common/scripted_variables/")) continue;
      open_document(server, ws.uri(path), 1, text);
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
  // The definition as the file writes it, not as the cursor spells it.
  EXPECT_NE(json::serialize(hover.at("contents")).find("`@gv = -30`"), std::string::npos) << hover;
}

// The bare name inside '@[ ]' is the variable, as its rename edits it there: every request answers
// as from '@GV', and a rename from it takes the new name with or without its '@'.
TEST(VariablesE2E, TheBareNameInsideAnInlineExpressionIsTheVariable) {
  Session s("inline-name");
  const std::uint32_t line = 2, on_name = 15;  // 'gv' of "    cost = @[ gv + 1 ]"
  const std::uint32_t use_line = 1, on_use = 13;  // '@GV' of "    size = @GV"
  for (const bool declaration : {true, false}) {
    const json::object context{{"context", json::object{{"includeDeclaration", declaration}}}};
    EXPECT_EQ(as_set(places(s.ask("textDocument/references", "events/a.txt", line, on_name, context))),
              as_set(places(s.ask("textDocument/references", "events/a.txt", use_line, on_use, context))));
  }
  for (const char* method : {"textDocument/definition", "textDocument/documentHighlight", "textDocument/hover"}) {
    const auto from_name = s.ask(method, "events/a.txt", line, on_name);
    EXPECT_FALSE(from_name.is_null()) << method;
    EXPECT_EQ(from_name, s.ask(method, "events/a.txt", use_line, on_use)) << method;
  }
  EXPECT_EQ(places(s.ask("textDocument/definition", "events/a.txt", line, on_name)),
            (std::vector<Place>{{s.ws.uri("common/scripted_variables/v.txt"), 0, 0, 3}}));
  EXPECT_EQ(s.ask("textDocument/prepareRename", "events/a.txt", line, on_name), line_range(line, 14, 16));

  const auto from_use = edits_by_uri(s.rename("events/a.txt", use_line, on_use, "@power"));
  ASSERT_EQ(from_use.size(), 3u);
  for (const std::string name : {"power", "@power"}) {
    const auto edits = edits_by_uri(s.rename("events/a.txt", line, on_name, name));
    EXPECT_EQ(edits, from_use) << name;
    const auto a = s.ws.uri("events/a.txt");
    ASSERT_TRUE(edits.contains(a)) << name;
    EXPECT_EQ(apply_edits(kFiles.at("events/a.txt"), edits.at(a)),
              "first_event = {\n    size = @power\n    cost = @[ power + 1 ]\n}\n");
  }
  EXPECT_EQ(s.rename("events/a.txt", line, on_name, "po wer").at("code"), json::value(-32803));
}

// A comment mark inside an inline expression starts the comment there, as the parser reads it: the
// braces after it open no block, and the assignment on the next line stays the definition.
TEST(VariablesE2E, ACommentInsideAnInlineExpressionEndsIt) {
  const std::string text = "x = @[ gv # * 2 ] y = {\n@gv = 1\nz = @gv\n";
  Session s("inline-comment", {{"events/c.txt", text}});
  const auto c = s.ws.uri("events/c.txt");
  const Place definition{c, 1, 0, 3};
  for (const auto& [line, character] : {std::pair{2u, 5u}, std::pair{1u, 1u}, std::pair{0u, 7u}}) {
    EXPECT_EQ(places(s.ask("textDocument/definition", "events/c.txt", line, character)),
              std::vector<Place>{definition})
        << line << ":" << character;
  }
  const auto hover = s.ask("textDocument/hover", "events/c.txt", 2, 5);
  ASSERT_TRUE(hover.is_object()) << hover;
  EXPECT_NE(json::serialize(hover.at("contents")).find("`@gv = 1`"), std::string::npos) << hover;
  EXPECT_EQ(as_set(places(s.ask("textDocument/references", "events/c.txt", 2, 5,
                                json::object{{"context", json::object{{"includeDeclaration", false}}}}))),
            (std::multiset<Place>{{c, 0, 7, 9}, {c, 2, 4, 7}}));
  const auto edits = edits_by_uri(s.rename("events/c.txt", 2, 5, "@power"));
  ASSERT_TRUE(edits.contains(c));
  EXPECT_EQ(apply_edits(text, edits.at(c)), "x = @[ power # * 2 ] y = {\n@power = 1\nz = @power\n");
}

// Where there is nothing to show, hover answers null, not an empty text: on a parameter key and
// its value, and inside '@[ ]' on what names no variable.
TEST(VariablesE2E, HoverWithNothingToShowIsNull) {
  const std::string effect = "my_effect = {\n    $flag$ = yes\n    add_gold = @[ gv + 1 ]\n    add_gold = 5\n}\n";
  Session s("hover-null", {{"common/scripted_variables/v.txt", "@gv = -30\n"}, {"common/scripted_effects/e.txt", effect}});
  const char* path = "common/scripted_effects/e.txt";
  const std::pair<std::uint32_t, std::uint32_t> nothing[] = {{1, 6}, {1, 14}, {2, 21}, {2, 23}, {2, 25}};
  for (const auto& [line, character] : nothing) {
    EXPECT_EQ(s.ask("textDocument/hover", path, line, character), json::value(nullptr)) << line << ":" << character;
  }
  // Where there is something, it is still shown.
  const std::pair<std::uint32_t, std::uint32_t> something[] = {{0, 3}, {2, 16}, {2, 18}, {3, 15}};
  for (const auto& [line, character] : something) {
    const auto hover = s.ask("textDocument/hover", path, line, character);
    ASSERT_TRUE(hover.is_object()) << line << ":" << character << " " << hover;
    EXPECT_FALSE(hover.at("contents").at("value").as_string().empty()) << line << ":" << character;
  }
}

}  // namespace variables_e2e
}  // namespace qelvok::testsupport
