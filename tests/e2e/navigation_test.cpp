// Navigation through the built server: definition, the three reference strategies (and the
// change check of the key search), document symbols and folding ranges on a small mod.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "mod_session.hpp"
#include "server_process.hpp"

namespace qelvok::testsupport {
namespace navigation_e2e {

namespace json = boost::json;

constexpr std::string_view kEvent = "my_event = {\n    title = my_title\n    call = do_thing\n}\n";
constexpr std::string_view kOther = "other = {\n    call = do_thing\n    title = my_title\n}\n";
constexpr std::string_view kEffect = "do_thing = {\n    add_gold = 1\n}\n";
constexpr std::string_view kLoc = "l_english:\n my_title:0 \"Title\"\n";
// A block keyed by a type name and a '<name>' value: names workspace info records per file.
constexpr std::string_view kRecorded = "leader = {\n    name = <leader>\n}\n";

struct Session {
  ModWorkspace ws;
  ServerProcess server;
  // `extra`: more files (path, text) in place before the scan.
  explicit Session(const std::string& name, ServerOptions options = {}, json::object capabilities = {},
                   std::vector<std::pair<std::string, std::string>> extra = {})
      : ws("qelvok-nav-", name), server([&] {
          write_text_file(ws.root / "events/a.txt", kEvent);
          write_text_file(ws.root / "events/b.txt", kOther);
          write_text_file(ws.root / "common/scripted_effects/e.txt", kEffect);
          write_text_file(ws.root / "localisation/english/l_english.yml", "\xEF\xBB\xBF" + std::string(kLoc));
          write_text_file(ws.root / "common/recorded/c.txt", kRecorded);
          for (const auto& [path, text] : extra) write_text_file(ws.root / path, text);
          return std::move(options);
        }()) {
    start_with_rules(server, ws, "../navigation/rules", {}, std::move(capabilities));
  }

  json::value ask(std::string_view method, json::object params) {
    return request_answer(server, method, std::move(params));
  }

  json::object at(const std::string& uri, std::uint32_t line, std::uint32_t character) {
    return position_params(uri, line, character);
  }
};

json::value location(const std::string& uri, std::uint32_t line, std::uint32_t start, std::uint32_t end) {
  return json::object{{"uri", uri}, {"range", line_range(line, start, end)}};
}

TEST(NavigationE2E, DefinitionOfInstancesAndKeys) {
  Session s("definition");
  const auto a = s.ws.uri("events/a.txt");
  open_document(s.server, a, 1, std::string(kEvent));
  EXPECT_EQ(s.ask("textDocument/definition", s.at(a, 2, 13)),
            json::value(json::array{location(s.ws.uri("common/scripted_effects/e.txt"), 0, 0, 8)}));
  // A localisation key's definition covers the key itself, after the line's indentation.
  EXPECT_EQ(s.ask("textDocument/definition", s.at(a, 1, 14)),
            json::value(json::array{location(s.ws.uri("localisation/english/l_english.yml"), 1, 1, 9)}));
  // A document that is not open has no cursor context and no tree to fall back on.
  EXPECT_EQ(s.ask("textDocument/definition", s.at(s.ws.uri("events/b.txt"), 1, 13)), json::value(nullptr));

  // File references resolve inside the workspace only, at the start of the file.
  write_text_file(s.ws.root / "gfx/pic.dds", "x");
  const auto pictures = s.ws.uri("events/pictures.txt");
  open_document(s.server, pictures, 1, "pic = {\n    picture = /gfx/pic.dds\n}\nup = {\n    picture = ../x.dds\n}\n");
  EXPECT_EQ(s.ask("textDocument/definition", s.at(pictures, 1, 18)),
            json::value(json::array{location(s.ws.uri("gfx/pic.dds"), 0, 0, 0)}));
  EXPECT_EQ(s.ask("textDocument/definition", s.at(pictures, 4, 18)), json::value(nullptr));

  // An enum value leads to the value inside its enum's definition in the rules files, and a
  // reference inside a rules file that is not open to the definition it names.
  const auto rules_range = [&](const json::value& answer) {
    EXPECT_TRUE(answer.is_array() && answer.as_array().size() == 1 &&
                std::string_view(answer.at(0).at("uri").as_string()).ends_with("/navigation/rules/00_navigation.qzt"))
        << answer;
    return answer.is_array() && !answer.as_array().empty() ? answer.at(0).at("range") : json::value();
  };
  const auto kinds = s.ws.uri("events/kinds.txt");
  open_document(s.server, kinds, 1, "k = {\n    kind = minor\n}\n");
  EXPECT_EQ(rules_range(s.ask("textDocument/definition", s.at(kinds, 1, 12))), line_range(59, 31, 36));
  write_text_file(s.ws.root / "notes.qzt", "x = {\n    kind = enum[event_kind]\n}\n");
  EXPECT_EQ(rules_range(s.ask("textDocument/definition", s.at(s.ws.uri("notes.qzt"), 1, 18))), line_range(59, 9, 19));
}

TEST(NavigationE2E, APositionPastTheEndOfALineReadsItsLastToken) {
  Session s("past-end");
  const auto z = s.ws.uri("events/z.txt");
  open_document(s.server, z, 1,
                "z_event = {\n    title = my_title\n}\nother_event = { call = do_thing }\nthird = { title = my_title }  \n");
  const auto effect = json::value(json::array{location(s.ws.uri("common/scripted_effects/e.txt"), 0, 0, 8)});
  const auto loc = json::value(json::array{location(s.ws.uri("localisation/english/l_english.yml"), 1, 1, 9)});
  // A character past the end stands at the end: the last token answers, never the line's first.
  EXPECT_EQ(s.ask("textDocument/definition", s.at(z, 1, 500)), loc);
  EXPECT_EQ(s.ask("textDocument/definition", s.at(z, 3, 500)), effect);
  EXPECT_EQ(s.ask("textDocument/definition", s.at(z, 3, 33)), effect);
  EXPECT_EQ(s.ask("textDocument/hover", s.at(z, 1, 500)), s.ask("textDocument/hover", s.at(z, 1, 18)));
  // Past trailing white space the closing brace is the last token.
  const auto third = json::value(json::array{location(z, 4, 0, 5)});
  EXPECT_EQ(s.ask("textDocument/definition", s.at(z, 4, 2)), third);
  EXPECT_EQ(s.ask("textDocument/definition", s.at(z, 4, 500)), s.ask("textDocument/definition", s.at(z, 4, 27)));
  EXPECT_NE(s.ask("textDocument/definition", s.at(z, 4, 500)), third);
  EXPECT_EQ(s.ask("textDocument/hover", s.at(z, 4, 500)), s.ask("textDocument/hover", s.at(z, 4, 27)));
  EXPECT_NE(s.ask("textDocument/hover", s.at(z, 4, 500)), s.ask("textDocument/hover", s.at(z, 4, 2)));
}

TEST(NavigationE2E, ReferencesByKeyEntityAndNothing) {
  Session s("references");
  const auto a = s.ws.uri("events/a.txt");
  const auto b = s.ws.uri("events/b.txt");
  open_document(s.server, a, 1, std::string(kEvent));
  auto params = s.at(a, 1, 14);
  params["context"] = json::object{{"includeDeclaration", true}};
  EXPECT_EQ(s.ask("textDocument/references", params),
            json::value(json::array{location(s.ws.uri("localisation/english/l_english.yml"), 1, 1, 9),
                                    location(a, 1, 12, 20), location(b, 2, 12, 20)}));
  auto entity = s.at(a, 2, 13);
  entity["context"] = json::object{{"includeDeclaration", true}};
  EXPECT_EQ(s.ask("textDocument/references", entity),
            json::value(json::array{location(s.ws.uri("common/scripted_effects/e.txt"), 0, 0, 8),
                                    location(a, 2, 11, 19), location(b, 1, 11, 19)}));
  // The recorded-name strategy (in a file that defines no instance, where the key names nothing
  // the rules know): declarations first, then the recorded uses.
  const auto c = s.ws.uri("common/recorded/c.txt");
  open_document(s.server, c, 1, std::string(kRecorded));
  auto recorded = s.at(c, 0, 2);
  recorded["context"] = json::object{{"includeDeclaration", true}};
  EXPECT_EQ(s.ask("textDocument/references", recorded),
            json::value(json::array{location(c, 0, 0, 6), location(c, 1, 4, 10)}));
  auto nothing = s.at(a, 3, 0);
  nothing["context"] = json::object{{"includeDeclaration", false}};
  EXPECT_EQ(s.ask("textDocument/references", nothing), json::value(nullptr));
}

// A carriage return alone inside a line takes no column: the highlights after it still cover the
// name exactly, and every selection range holds the cursor.
TEST(NavigationE2E, RangesAfterALoneCarriageReturn) {
  Session s("lone-cr");
  const auto c = s.ws.uri("events/c.txt");
  open_document(s.server, c, 1, "cr_event = {\n    note = x\r call = do_thing\n}\n");
  // do_thing is units 21 to 29 of line 1.
  const auto highlights = s.ask("textDocument/documentHighlight", s.at(c, 1, 23));
  ASSERT_TRUE(highlights.is_array()) << highlights;
  ASSERT_EQ(highlights.as_array().size(), 1u) << highlights;
  EXPECT_EQ(highlights.as_array()[0].at("range"), line_range(1, 21, 29));

  const auto d = s.ws.uri("events/d.txt");
  open_document(s.server, d, 1, "a\r{ b }\nx = {\r\ry }\n");
  json::object selection{{"textDocument", json::object{{"uri", d}}},
                         {"positions", json::array{json::object{{"line", 0}, {"character", 1}},
                                                   json::object{{"line", 1}, {"character", 7}}}}};
  const auto chains = s.ask("textDocument/selectionRange", selection);
  ASSERT_TRUE(chains.is_array()) << chains;
  ASSERT_EQ(chains.as_array().size(), 2u) << chains;
  // Before "\r{": the word that ends there, not the block.
  EXPECT_EQ(chains.as_array()[0], (json::object{{"range", line_range(0, 0, 1)}})) << chains;
  // The word after the carriage returns, then the inside and the whole block.
  const auto& inner = chains.as_array()[1];
  EXPECT_EQ(inner.at("range"), line_range(1, 7, 8)) << chains;
  EXPECT_EQ(inner.at("parent").at("range"), line_range(1, 5, 9)) << chains;
  EXPECT_EQ(inner.at("parent").at("parent").at("range"), line_range(1, 4, 10)) << chains;
}

TEST(NavigationE2E, KeySearchFailsWhenADocumentChangesMeanwhile) {
  const auto dir = std::filesystem::temp_directory_path() / ("qelvok-nav-hold-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto hold = dir / "hold";
  const auto ready = dir / "ready";
  ServerOptions options;
  options.set_env = {{"QELVOK_NAV_SNAPSHOT_HOLD_FILE", hold.string()},
                     {"QELVOK_NAV_SNAPSHOT_HOLD_READY_FILE", ready.string()}};
  Session s("hold", options);
  const auto a = s.ws.uri("events/a.txt");
  open_document(s.server, a, 1, std::string(kEvent));
  write_text_file(hold, "hold");
  auto params = s.at(a, 1, 14);
  params["context"] = json::object{{"includeDeclaration", false}};
  const auto id = s.server.request("textDocument/references", params);
  ASSERT_TRUE(wait_for_file(ready));
  change_document(s.server, a, 2, std::string(kEvent) + "\n");
  // A request after the change has passed the gate once the change was applied.
  s.ask("textDocument/foldingRange", json::object{{"textDocument", json::object{{"uri", a}}}});
  std::filesystem::remove(hold);
  const auto answer = s.server.wait_response(id);
  ASSERT_TRUE(answer && answer->error());
  EXPECT_EQ(answer->error()->at("code"), json::value(-32801));
  // The same request afterwards succeeds.
  EXPECT_TRUE(s.ask("textDocument/references", params).is_array());
  std::filesystem::remove_all(dir);
}

// `head`, then comment lines up to exactly 2 MiB + 1 bytes: a script file the scan leaves unread.
std::string over_scan_cap(std::string head) {
  constexpr std::size_t kCap = 2 * 1024 * 1024;
  std::string text = std::move(head);
  const std::string line = "# " + std::string(77, 'x') + "\n";
  while (text.size() + line.size() <= kCap + 1) text += line;
  text += "#" + std::string(kCap + 1 - text.size() - 2, 'y') + "\n";
  return text;
}

// A closed file is read for the cursor as the scan reads it. One past the scan's size cap is not
// parsed, so no entity is named there (what the cursor's line alone tells still answers), and a
// rename there is refused naming the file. One under the
// cap answers as it would open, again and again, and after it changes on disk from its new text.
TEST(NavigationE2E, ClosedFilesAnswerAsTheScanReadsThem) {
  ServerOptions options;
  options.set_env = {{"QELVOK_WATCHED_DEBOUNCE_MS", "0"}};
  const std::string big = over_scan_cap("big_event = {\n    call = do_thing\n    title = my_title\n}\n"
                                        "@big_var = 5\nvar_event = {\n    cost = @big_var\n}\n");
  Session s("closed", options, {}, {{"events/big.txt", big}});
  const auto big_uri = s.ws.uri("events/big.txt");
  const auto b = s.ws.uri("events/b.txt");
  const auto effect_places = [&](std::uint32_t line_in_b) {
    return json::value(json::array{location(s.ws.uri("common/scripted_effects/e.txt"), 0, 0, 8),
                                   location(s.ws.uri("events/a.txt"), 2, 11, 19), location(b, line_in_b, 11, 19)});
  };
  const auto references = [&](const std::string& uri, std::uint32_t line, std::uint32_t character) {
    auto params = s.at(uri, line, character);
    params["context"] = json::object{{"includeDeclaration", true}};
    return s.ask("textDocument/references", params);
  };

  EXPECT_EQ(references(big_uri, 1, 13), json::value(nullptr));
  // What the cursor's line alone tells answers there still: a known localisation key, and a
  // scripted variable (whose places are those of the file's text); the last line and one past the
  // end name nothing.
  EXPECT_EQ(references(big_uri, 2, 14),
            json::value(json::array{location(s.ws.uri("localisation/english/l_english.yml"), 1, 1, 9),
                                    location(s.ws.uri("events/a.txt"), 1, 12, 20), location(b, 2, 12, 20)}));
  EXPECT_EQ(references(big_uri, 6, 13),
            json::value(json::array{location(big_uri, 4, 0, 8), location(big_uri, 6, 11, 19)}));
  const auto last_line = static_cast<std::uint32_t>(std::count(big.begin(), big.end(), '\n') - 1);
  EXPECT_EQ(references(big_uri, last_line, 3), json::value(nullptr));
  EXPECT_EQ(references(big_uri, last_line + 5, 3), json::value(nullptr));
  const json::value refused = json::object{
      {"code", -32803},
      {"message", "Rename cancelled: 1 script file(s) the scan left unread (over 2 MiB) may use 'do_thing', "
                  "the first " + big_uri + "; open them to include them in the rename."}};
  auto rename = s.at(big_uri, 1, 13);
  EXPECT_EQ(s.ask("textDocument/prepareRename", rename), refused);
  rename["newName"] = "do_other";
  EXPECT_EQ(s.ask("textDocument/rename", rename), refused);
  // A word that names nothing is no rename at all.
  EXPECT_EQ(s.ask("textDocument/prepareRename", s.at(big_uri, 0, 2)), json::value(nullptr));
  // Highlights, definitions and selection ranges read the file as the scan does: past the cap,
  // closed, there are none (a definition is looked up in open files only); under it they answer.
  for (const auto& [uri, line, answers] : {std::tuple{big_uri, 1u, false}, std::tuple{b, 1u, true}}) {
    SCOPED_TRACE(uri);
    const auto highlights = s.ask("textDocument/documentHighlight", s.at(uri, line, 13));
    EXPECT_EQ(highlights.is_array() && !highlights.as_array().empty(), answers) << highlights;
    const auto ranges = s.ask("textDocument/selectionRange",
                              json::object{{"textDocument", json::object{{"uri", uri}}},
                                           {"positions", json::array{json::object{{"line", line}, {"character", 13}}}}});
    EXPECT_EQ(ranges.is_array() && !ranges.as_array().empty(), answers) << ranges;
  }
  EXPECT_EQ(s.ask("textDocument/definition", s.at(big_uri, 1, 13)), json::value(nullptr));

  for (int round = 0; round < 2; ++round) EXPECT_EQ(references(b, 1, 13), effect_places(1)) << round;
  // Changed on disk: the call moves to the third line, where the title stood, and a bad value
  // gives the file a finding, whose publication tells that the change was applied.
  const std::string moved = "other = {\n    title = my_title\n    call = do_thing\n    kind = bogus\n}\n";
  write_text_file(s.ws.root / "events/b.txt", moved);
  s.server.notify("workspace/didChangeWatchedFiles",
                  json::object{{"changes", json::array{json::object{{"uri", b}, {"type", 2}}}}});
  ASSERT_TRUE(s.server.wait_for([&](const Message& m) {
    return m.method() == "textDocument/publishDiagnostics" && m.params()->at("uri").as_string() == b &&
           !m.params()->at("diagnostics").as_array().empty();
  }));
  EXPECT_EQ(references(b, 2, 13), effect_places(2));
}

TEST(NavigationE2E, SymbolsAndFolding) {
  json::object capabilities{
      {"textDocument", json::object{{"documentSymbol", json::object{{"hierarchicalDocumentSymbolSupport", true}}}}}};
  Session s("symbols", {}, capabilities);
  const auto a = s.ws.uri("events/a.txt");
  open_document(s.server, a, 1, std::string(kEvent));
  const auto symbols = s.ask("textDocument/documentSymbol", json::object{{"textDocument", json::object{{"uri", a}}}});
  ASSERT_TRUE(symbols.is_array());
  ASSERT_EQ(symbols.as_array().size(), 1u);
  EXPECT_EQ(symbols.as_array()[0].at("name"), json::value("my_event"));
  EXPECT_EQ(symbols.as_array()[0].at("kind"), json::value(23));
  // A closed file gets the flat outline from the indexes.
  const auto flat = s.ask("textDocument/documentSymbol",
                          json::object{{"textDocument", json::object{{"uri", s.ws.uri("events/b.txt")}}}});
  ASSERT_TRUE(flat.is_array());
  ASSERT_FALSE(flat.as_array().empty());
  EXPECT_EQ(flat.as_array()[0].at("containerName"), json::value("event"));
  EXPECT_EQ(s.ask("textDocument/foldingRange", json::object{{"textDocument", json::object{{"uri", a}}}}),
            json::value(json::array{json::object{{"startLine", 0}, {"endLine", 3}, {"kind", "region"}}}));
  const auto found = s.ask("workspace/symbol", json::object{{"query", "DO_THING"}});
  ASSERT_TRUE(found.is_array());
  ASSERT_FALSE(found.as_array().empty());
  EXPECT_EQ(found.as_array()[0].at("name"), json::value("do_thing"));
}

}  // namespace navigation_e2e
}  // namespace qelvok::testsupport
