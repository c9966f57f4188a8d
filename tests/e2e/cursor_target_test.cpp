// What the cursor names, through the built server: prepareRename and rename read one decision
// (the token under the cursor as every token-reading request takes it, and only the entity that
// token spells), and a cursor right after a carriage return left alone inside a line stands on
// the token after it for definition, hover, references and prepareRename.
#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "edits.hpp"
#include "mod_session.hpp"
#include "server_process.hpp"

namespace qelvok::testsupport {
namespace cursor_target_e2e {

namespace json = boost::json;

constexpr std::string_view kEffects = "grant_bonus = {\n    add_gold = 1\n}\n";
// Line 0 holds a carriage return alone between thing_b (units 24 to 31) and thing_c (32 to 39).
constexpr std::string_view kThings =
    "thing_a = { friends = { thing_b\rthing_c } }\n"  // 0
    "thing_b = {\n"                                   // 1
    "    best = thing_c # c\n"                        // 2
    "}\n"                                             // 3
    "thing_c = {\n"                                   // 4
    "    effect = {\n"                                // 5
    "        run_effect = grant_bonus\n"              // 6
    "        grant_bonus = yes # c\n"                 // 7
    "    }\n"                                         // 8
    "}\n";                                            // 9

struct Session {
  ModWorkspace ws;
  ServerProcess server;
  std::string effects;
  std::string things;
  explicit Session(const std::string& name) : ws("qelvok-cursor-target-", name) {
    write_text_file(ws.root / "common/scripted_effects/e.txt", kEffects);
    write_text_file(ws.root / "common/things/t.txt", kThings);
    start_with_rules(server, ws, "../cursor_target/rules");
    effects = ws.uri("common/scripted_effects/e.txt");
    things = ws.uri("common/things/t.txt");
    open_document(server, things, 1, std::string(kThings));
    EXPECT_TRUE(published(server, things));
  }
  json::value at(std::string_view method, std::uint32_t line, std::uint32_t character) {
    auto params = position_params(things, line, character);
    if (method == "textDocument/references") params["context"] = json::object{{"includeDeclaration", true}};
    return request_answer(server, method, std::move(params));
  }
  json::value rename(std::uint32_t line, std::uint32_t character, std::string_view new_name) {
    auto params = position_params(things, line, character);
    params["newName"] = new_name;
    return request_answer(server, "textDocument/rename", std::move(params));
  }
};

json::value location(const std::string& uri, std::uint32_t line, std::uint32_t start, std::uint32_t end) {
  return json::object{{"uri", uri}, {"range", line_range(line, start, end)}};
}

// The edits of a rename's `changes`, by URI.
std::map<std::string, json::array> edits_by_uri(const json::value& answer) {
  std::map<std::string, json::array> out;
  if (!answer.is_object() || !answer.as_object().contains("changes")) return out;
  for (const auto& [uri, edits] : answer.at("changes").as_object()) out[std::string(uri)] = edits.as_array();
  return out;
}

TEST(CursorTargetE2E, PrepareRenameNamesWhatRenameRenames) {
  Session s("agree");
  struct Case {
    const char* what;
    std::uint32_t line;
    std::uint32_t character;
    std::optional<json::value> range;  // what both name; none: both name nothing
  };
  const Case cases[] = {
      {"on a value", 2, 14, line_range(2, 11, 18)},
      {"at a line's end, after its comment", 2, 22, line_range(2, 11, 18)},
      {"past a line's end, after its comment", 2, 500, line_range(2, 11, 18)},
      {"inside a comment", 2, 21, std::nullopt},
      {"on the key of a call", 6, 10, std::nullopt},
      {"on the '=' of a call", 6, 19, std::nullopt},
      {"on the called name", 6, 25, line_range(6, 21, 32)},
      {"past the end of the call's line", 6, 500, line_range(6, 21, 32)},
      {"on the key of `name = yes`", 7, 10, line_range(7, 8, 19)},
      {"on `yes` of a call followed by a comment", 7, 23, std::nullopt},
      {"past the end of `name = yes # c`", 7, 500, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto prepared = s.at("textDocument/prepareRename", c.line, c.character);
    const auto renamed = s.rename(c.line, c.character, "renamed_x");
    if (!c.range) {
      EXPECT_EQ(prepared, json::value(nullptr)) << c.what;
      EXPECT_EQ(renamed, json::value(nullptr)) << c.what;
      continue;
    }
    EXPECT_EQ(prepared, *c.range) << c.what;
    auto edits = edits_by_uri(renamed);
    const bool covers = std::any_of(edits[s.things].begin(), edits[s.things].end(),
                                    [&](const json::value& edit) { return edit.at("range") == *c.range; });
    EXPECT_TRUE(covers) << c.what << ": " << renamed;
  }

  // Renamed from past the end of a line that ends in a comment, applied: no old name is left.
  auto edits = edits_by_uri(s.rename(2, 500, "thing_z"));
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(apply_edits(std::string(kThings), edits[s.things]),
            "thing_a = { friends = { thing_b\rthing_z } }\n"
            "thing_b = {\n"
            "    best = thing_z # c\n"
            "}\n"
            "thing_z = {\n"
            "    effect = {\n"
            "        run_effect = grant_bonus\n"
            "        grant_bonus = yes # c\n"
            "    }\n"
            "}\n");
}

TEST(CursorTargetE2E, RightAfterALoneCarriageReturnTheNextTokenAnswers) {
  Session s("lone-cr");
  const json::value thing_c = json::array{location(s.things, 4, 0, 7)};
  EXPECT_EQ(s.at("textDocument/definition", 0, 32), thing_c);
  EXPECT_EQ(s.at("textDocument/definition", 0, 35), thing_c);
  const auto hover = s.at("textDocument/hover", 0, 32);
  ASSERT_TRUE(hover.is_object()) << hover;
  const std::string contents = json::serialize(hover.at("contents"));
  EXPECT_NE(contents.find("thing_c"), std::string::npos) << contents;
  EXPECT_EQ(contents.find("thing_b"), std::string::npos) << contents;
  EXPECT_EQ(as_set(places(s.at("textDocument/references", 0, 32))),
            as_set({{s.things, 0, 32, 39}, {s.things, 2, 11, 18}, {s.things, 4, 0, 7}}));
  EXPECT_EQ(s.at("textDocument/prepareRename", 0, 32), line_range(0, 32, 39));
  // Right before the carriage return the cursor still touches thing_b.
  EXPECT_EQ(s.at("textDocument/definition", 0, 31), json::value(json::array{location(s.things, 1, 0, 7)}));
  EXPECT_EQ(s.at("textDocument/prepareRename", 0, 31), line_range(0, 24, 31));
}

}  // namespace cursor_target_e2e
}  // namespace qelvok::testsupport
