// Where the cursor stands and where a definition lands, through the built server: white space
// between statements names nothing; past the end of a line that ends in a comment the line's last
// token answers; an event id used under a block the rules do not describe leads to the id of the
// event's definition; a localisation key written between double quotes is read without them by
// definition, references and rename; definition from a name's first letter is that name's.
#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "mod_session.hpp"
#include "server_process.hpp"

namespace qelvok::testsupport {
namespace cursor_places_e2e {

namespace json = boost::json;

json::value location(const std::string& uri, std::uint32_t line, std::uint32_t start, std::uint32_t end) {
  return json::object{{"uri", uri}, {"range", line_range(line, start, end)}};
}

struct Session {
  ModWorkspace ws;
  ServerProcess server;
  Session(const std::string& name, const std::string& rules,
          const std::vector<std::pair<std::string, std::string>>& files)
      : ws("qelvok-cursor-", name) {
    for (const auto& [path, text] : files) write_text_file(ws.root / path, text);
    start_with_rules(server, ws, rules);
  }
  json::value ask(std::string_view method, json::object params) { return request_answer(server, method, std::move(params)); }
  json::value at(std::string_view method, const std::string& uri, std::uint32_t line, std::uint32_t character) {
    auto params = position_params(uri, line, character);
    if (method == "textDocument/references") params["context"] = json::object{{"includeDeclaration", true}};
    return ask(method, std::move(params));
  }
};

constexpr std::string_view kEffects = "do_thing = {\n    add_gold = 1\n}\n";
constexpr std::string_view kArmy =
    "army_a = {\n"
    "    call = do_thing   title = my_title\n"
    "\n"
    "    kind = minor\n"
    "    call = do_thing  # c\n"
    "    title = \"a  # b\"\n"
    "}\n";

TEST(CursorPlacesE2E, WhiteSpaceBetweenStatementsNamesNothing) {
  Session s("blank", "../navigation/rules",
            {{"common/scripted_effects/e.txt", std::string(kEffects)},
             {"localisation/english/l_english.yml", "\xEF\xBB\xBF" "l_english:\n my_title:0 \"Title\"\n"}});
  const auto army = s.ws.uri("events/army.txt");
  open_document(s.server, army, 1, std::string(kArmy));
  const auto effect = json::value(json::array{location(s.ws.uri("common/scripted_effects/e.txt"), 0, 0, 8)});
  // Sanity: on the tokens themselves the answers are there.
  ASSERT_EQ(s.at("textDocument/definition", army, 1, 13), effect);
  ASSERT_NE(s.at("textDocument/hover", army, 1, 13), json::value(nullptr));

  struct Blank {
    const char* what;
    std::uint32_t line;
    std::uint32_t character;
  };
  const Blank blanks[] = {
      {"an empty line", 2, 0},
      {"column 0 of an indented line", 3, 0},
      {"inside the indentation", 3, 2},
      {"between two statements of a line", 1, 20},
      {"between the last token and a comment", 4, 20},
  };
  for (const auto& b : blanks) {
    for (const char* method : {"textDocument/definition", "textDocument/hover", "textDocument/references",
                               "textDocument/prepareRename"}) {
      EXPECT_EQ(s.at(method, army, b.line, b.character), json::value(nullptr)) << b.what << ", " << method;
    }
  }
  // A double quote after a word opens a string where the parser reads one: in `a"b?"` the value
  // a, then the string "b?", and the blanks after it name nothing.
  const auto quotes = s.ws.uri("events/quotes.txt");
  open_document(s.server, quotes, 1, "t = { target = x a\"b?\"   }\n");
  for (const char* method : {"textDocument/definition", "textDocument/hover"}) {
    EXPECT_EQ(s.at(method, quotes, 0, 23), json::value(nullptr)) << method;
  }
  // Touching a token on either side still reads it.
  EXPECT_EQ(s.at("textDocument/definition", army, 1, 19), effect);
  EXPECT_EQ(s.at("textDocument/definition", army, 1, 11), effect);

  // Past the end of a line that ends in a comment: the last token before the comment.
  EXPECT_EQ(s.at("textDocument/definition", army, 4, 500), effect);
  EXPECT_EQ(s.at("textDocument/hover", army, 4, 500), s.at("textDocument/hover", army, 4, 13));
  // White space and a '#' between double quotes belong to the quoted token.
  ASSERT_NE(s.at("textDocument/hover", army, 5, 13), json::value(nullptr));
  EXPECT_EQ(s.at("textDocument/hover", army, 5, 15), s.at("textDocument/hover", army, 5, 13));
  EXPECT_EQ(s.at("textDocument/hover", army, 5, 500), s.at("textDocument/hover", army, 5, 13));
}

TEST(CursorPlacesE2E, AnEventIdUnderAnUndescribedBlockLeadsToTheId) {
  Session s("event-id", "../entity_uses/rules",
            {{"events/a.txt", "country_event = {\n    id = ns.1\n}\ncountry_event = {\n    id = ns.2\n}\n"},
             {"events/b.txt",
              "country_event = {\n    id = ns.3\n    immediate = {\n        hidden_event = { id = ns.2 }\n    }\n}\n"},
             {"history/h.txt", "hidden_event = {\n    id = ns.2\n}\n"}});
  const auto definition = json::value(json::array{location(s.ws.uri("events/a.txt"), 4, 9, 13)});
  const auto b = s.ws.uri("events/b.txt");
  open_document(s.server, b, 1, "country_event = {\n    id = ns.3\n    immediate = {\n        hidden_event = { id = ns.2 }\n    }\n}\n");
  EXPECT_EQ(s.at("textDocument/definition", b, 3, 29), definition);
  const auto h = s.ws.uri("history/h.txt");
  open_document(s.server, h, 1, "hidden_event = {\n    id = ns.2\n}\n");
  EXPECT_EQ(s.at("textDocument/definition", h, 1, 10), definition);
  // The definition file open: its own text places the id.
  const auto a = s.ws.uri("events/a.txt");
  open_document(s.server, a, 1, "country_event = {\n    id = ns.1\n}\ncountry_event = {\r\n\tid = ns.2\n}\n");
  EXPECT_EQ(s.at("textDocument/definition", h, 1, 10), json::value(json::array{location(a, 4, 6, 10)}));
}

TEST(CursorPlacesE2E, AQuotedLocalisationKeyIsReadWithoutItsQuotes) {
  Session s("quoted-key", "../navigation/rules",
            {{"common/scripted_effects/e.txt", "shared_key = {\n    add_gold = 1\n}\n"},
             {"localisation/english/l_english.yml",
              "\xEF\xBB\xBF" "l_english:\n other:0 \"Other\"\n  shared_key:0 \"Shared\"\n  plain_key:0 \"Plain\"\n"},
             {"events/b.txt", "b_event = {\n    title = plain_key\n}\n"}});
  const auto a = s.ws.uri("events/a.txt");
  open_document(s.server, a, 1,
                "a_event = {\n    title = \"shared_key\"\n}\nc_event = {\n    title = \"plain_key\"\n}\n");
  const auto loc = s.ws.uri("localisation/english/l_english.yml");
  // The key's own characters on its line, not the same-named scripted effect.
  EXPECT_EQ(s.at("textDocument/definition", a, 1, 16), json::value(json::array{location(loc, 2, 2, 12)}));
  EXPECT_EQ(s.at("textDocument/definition", a, 1, 13), json::value(json::array{location(loc, 2, 2, 12)}));
  // References list the key's definition and its quoted and unquoted uses.
  EXPECT_EQ(s.at("textDocument/references", a, 4, 16),
            json::value(json::array{location(loc, 3, 2, 11), location(a, 4, 13, 22),
                                    location(s.ws.uri("events/b.txt"), 1, 12, 21)}));
  // Renamed from there, the same places, the quotes kept.
  EXPECT_EQ(s.ask("textDocument/prepareRename", position_params(a, 4, 16)), line_range(4, 13, 22));
  auto rename = position_params(a, 4, 16);
  rename["newName"] = "renamed_key";
  EXPECT_EQ(s.ask("textDocument/rename", rename),
            json::value(json::object{{"changes", json::object{{loc, json::array{line_edit(3, 2, 11, "renamed_key")}},
                                                              {a, json::array{line_edit(4, 13, 22, "renamed_key")}},
                                                              {s.ws.uri("events/b.txt"),
                                                               json::array{line_edit(1, 12, 21, "renamed_key")}}}}}));
}

// Scripted triggers used one after another on one line of a block the rules leave undescribed:
// definition from the first letter of each name, as from its second, goes to that name's
// definition, never to the statement before it.
TEST(CursorPlacesE2E, DefinitionFromANamesFirstLetterIsThatNamesDefinition) {
  const std::string triggers = "alpha = { always = yes }\nbeta = { always = yes }\ngamma = { always = yes }\n";
  const std::string line = "        modifier = { factor = 1.08 alpha = yes beta = no gamma = yes }";
  const std::string events = "country_event = {\n    id = ns.1\n    trigger = {\n" + line + "\n    }\n}\n";
  Session s("first-letter", "../key_uses/scope_rules",
            {{"common/scripted_triggers/t.txt", triggers}, {"events/a.txt", events}});
  const auto a = s.ws.uri("events/a.txt");
  const auto t = s.ws.uri("common/scripted_triggers/t.txt");
  open_document(s.server, a, 1, events);
  ASSERT_TRUE(published(s.server, a));
  const std::string names[] = {"alpha", "beta", "gamma"};
  for (std::uint32_t i = 0; i < 3; ++i) {
    const auto column = static_cast<std::uint32_t>(line.find(" " + names[i] + " ") + 1);
    const auto definition =
        json::value(json::array{location(t, i, 0, static_cast<std::uint32_t>(names[i].size()))});
    EXPECT_EQ(s.at("textDocument/definition", a, 3, column), definition) << names[i] << ", first letter";
    EXPECT_EQ(s.at("textDocument/definition", a, 3, column + 1), definition) << names[i] << ", second letter";
  }
}

}  // namespace cursor_places_e2e
}  // namespace qelvok::testsupport
