// What the cursor names, through the built server: prepareRename and rename read one decision
// (the token under the cursor as every token-reading request takes it, and only the entity that
// token spells), and a cursor right after a carriage return left alone inside a line stands on
// the token after it for definition, hover, references and prepareRename. From a key a name
// template makes of an instance, where the template's alias takes a value, every feature names
// the instance in the middle of the key.
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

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

// The places a rename's edits cover.
std::vector<Place> rename_places(const json::value& answer) {
  std::vector<Place> out;
  for (const auto& [uri, edits] : edits_by_uri(answer))
    for (const auto& edit : edits) out.push_back(place_of(uri, edit.at("range")));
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

// ---- a use through a name template whose alias takes a value

constexpr std::string_view kBuildings = "castle = {\n    cost = 5\n}\nfarm = {\n    cost = 1\n}\n";
constexpr std::string_view kGrowth =
    "ev_a = {\n"                     // 0
    "    immediate = {\n"            // 1
    "        add_castle_level = 1\n"  // 2
    "        castle_size = 2\n"      // 3
    "        grow_castle = 3\n"      // 4
    "        castle_tier = 4\n"      // 5: a value the rules read as a value's name
    "        add_farm_level = 1\n"   // 6
    "    }\n"                        // 7
    "}\n";                           // 8

// The uses of castle, each at the name's own characters: the middle of its key.
std::vector<Place> castle_uses(const std::string& events, std::size_t width) {
  const auto w = static_cast<std::int64_t>(width);
  return {{events, 2, 12, 12 + w}, {events, 3, 8, 8 + w}, {events, 4, 13, 13 + w}, {events, 5, 8, 8 + w}};
}

// From a key that `add_<building>_level = int`, `<building>_size = int`, `grow_<building> = int` or
// `<building>_tier = value[tier]` makes of castle, with the cursor on the name or on an affix, every
// feature names castle: references, definition and highlight; prepareRename offers the name's
// characters and rename edits them with the definition. With the events file closed the
// definition's references list the same uses; the rename applied, a server started again finds
// the new name's uses and the findings of before.
TEST(CursorTargetE2E, AUseThroughAValueTemplateNamesTheMiddleOfItsKey) {
  ModWorkspace ws("qelvok-cursor-target-", "value-templates");
  write_text_file(ws.root / "common/buildings/b.txt", kBuildings);
  write_text_file(ws.root / "events/a.txt", kGrowth);
  const std::string buildings = ws.uri("common/buildings/b.txt");
  const std::string events = ws.uri("events/a.txt");
  const auto definition = json::value(json::array{location(buildings, 0, 0, 6)});
  auto with_definition = castle_uses(events, 6);
  with_definition.emplace_back(buildings, 0, 0, 6);
  std::map<std::string, json::array> applied;
  std::vector<std::string> findings_before;
  {
    ServerProcess server;
    start_with_rules(server, ws, "../cursor_target/value_templates");
    const auto ask = [&](std::string_view method, const std::string& uri, std::uint32_t line, std::uint32_t character) {
      auto params = position_params(uri, line, character);
      if (method == "textDocument/references") params["context"] = json::object{{"includeDeclaration", true}};
      if (method == "textDocument/rename") params["newName"] = "keep";
      return request_answer(server, method, std::move(params));
    };
    open_document(server, buildings, 1, std::string(kBuildings));
    ASSERT_TRUE(published(server, buildings));
    EXPECT_EQ(as_set(places(ask("textDocument/references", buildings, 0, 2))), as_set(with_definition)) << "closed";
    EXPECT_EQ(as_set(rename_places(ask("textDocument/rename", buildings, 0, 2))), as_set(with_definition)) << "closed";

    open_document(server, events, 1, std::string(kGrowth));
    const auto opened = published(server, events);
    ASSERT_TRUE(opened);
    findings_before = codes(*opened);
    struct Case {
      const char* what;
      std::uint32_t line;
      std::uint32_t character;
    };
    const Case cases[] = {
        {"in the name after a prefix", 2, 14},      {"on the prefix", 2, 9},  {"on the suffix", 2, 21},
        {"in the name before a suffix", 3, 10},     {"in the name after a prefix only", 4, 16},
        {"on a key whose value the rules read as a value's name", 5, 10},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      const Place use = castle_uses(events, 6)[c.line - 2];
      const auto use_range = line_range(c.line, static_cast<std::uint32_t>(std::get<2>(use)),
                                        static_cast<std::uint32_t>(std::get<3>(use)));
      EXPECT_EQ(as_set(places(ask("textDocument/references", events, c.line, c.character))), as_set(with_definition));
      EXPECT_EQ(ask("textDocument/definition", events, c.line, c.character), definition);
      const auto highlights = ask("textDocument/documentHighlight", events, c.line, c.character);
      std::vector<json::value> highlighted;
      if (highlights.is_array())
        for (const auto& h : highlights.as_array()) highlighted.push_back(h.at("range"));
      EXPECT_EQ(highlighted.size(), 4u) << highlights;
      EXPECT_NE(std::find(highlighted.begin(), highlighted.end(), use_range), highlighted.end()) << highlights;
      EXPECT_EQ(ask("textDocument/prepareRename", events, c.line, c.character), use_range);
      const auto renamed = ask("textDocument/rename", events, c.line, c.character);
      EXPECT_EQ(as_set(rename_places(renamed)), as_set(with_definition)) << renamed;
      if (applied.empty()) applied = edits_by_uri(renamed);
    }
    // farm's use is farm's alone.
    EXPECT_EQ(as_set(places(ask("textDocument/references", events, 6, 13))),
              as_set({{events, 6, 12, 16}, {buildings, 3, 0, 4}}));
  }
  ASSERT_EQ(applied.size(), 2u);
  write_text_file(ws.root / "common/buildings/b.txt", apply_edits(std::string(kBuildings), applied[buildings]));
  write_text_file(ws.root / "events/a.txt", apply_edits(std::string(kGrowth), applied[events]));
  ServerProcess server;
  start_with_rules(server, ws, "../cursor_target/value_templates");
  open_document(server, buildings, 1, apply_edits(std::string(kBuildings), applied[buildings]));
  ASSERT_TRUE(published(server, buildings));
  const std::string renamed = apply_edits(std::string(kGrowth), applied[events]);
  EXPECT_EQ(renamed.find("castle"), std::string::npos) << renamed;
  open_document(server, events, 1, renamed);
  const auto used = published(server, events);
  ASSERT_TRUE(used);
  EXPECT_EQ(codes(*used), findings_before) << used->json;
  EXPECT_EQ(as_set(places(request_answer(server, "textDocument/references", references_params(buildings, 0, 1, false)))),
            as_set(castle_uses(events, 4)));
}

// A name that also stands inside a template's affix (`dd` in `add_dd_level`, `ow` in `grow_ow`):
// prepareRename offers the characters after the template's prefix, which rename edits, wherever on
// the key the cursor stands. With the events file closed the definition's rename edits the same
// places; the rename applied, a server started again finds the same findings and the new name's uses.
TEST(CursorTargetE2E, PrepareRenameOffersTheNameWhereTheTemplatePutsIt) {
  constexpr std::string_view buildings_text = "dd = {\n    cost = 5\n}\now = {\n    cost = 1\n}\n";
  constexpr std::string_view events_text =
      "ev_a = {\n"
      "    immediate = {\n"
      "        add_dd_level = 1\n"  // 2
      "        grow_ow = 3\n"       // 3
      "    }\n"
      "}\n";
  ModWorkspace ws("qelvok-cursor-target-", "affix-names");
  write_text_file(ws.root / "common/buildings/b.txt", buildings_text);
  write_text_file(ws.root / "events/a.txt", events_text);
  const std::string buildings = ws.uri("common/buildings/b.txt");
  const std::string events = ws.uri("events/a.txt");
  struct Case {
    std::uint32_t definition_line;
    std::uint32_t line;
    std::uint32_t start;
  };
  const Case cases[] = {{0, 2, 12}, {3, 3, 13}};
  std::map<std::string, json::array> applied;
  std::vector<std::string> findings_before;
  {
    ServerProcess server;
    start_with_rules(server, ws, "../cursor_target/value_templates");
    const auto ask = [&](std::string_view method, const std::string& uri, std::uint32_t line, std::uint32_t character) {
      auto params = position_params(uri, line, character);
      if (method == "textDocument/rename") params["newName"] = "zz";
      return request_answer(server, method, std::move(params));
    };
    open_document(server, buildings, 1, std::string(buildings_text));
    ASSERT_TRUE(published(server, buildings));
    for (const Case& c : cases)
      EXPECT_EQ(as_set(rename_places(ask("textDocument/rename", buildings, c.definition_line, 1))),
                as_set({{events, c.line, c.start, c.start + 2}, {buildings, c.definition_line, 0, 2}}))
          << "closed";
    open_document(server, events, 1, std::string(events_text));
    const auto opened = published(server, events);
    ASSERT_TRUE(opened);
    findings_before = codes(*opened);
    for (const Case& c : cases) {
      for (std::uint32_t character = 9; character <= c.start + 2; ++character) {
        SCOPED_TRACE(std::to_string(c.line) + ":" + std::to_string(character));
        EXPECT_EQ(ask("textDocument/prepareRename", events, c.line, character), line_range(c.line, c.start, c.start + 2));
        const auto renamed = ask("textDocument/rename", events, c.line, character);
        EXPECT_EQ(as_set(rename_places(renamed)),
                  as_set({{events, c.line, c.start, c.start + 2}, {buildings, c.definition_line, 0, 2}}));
        if (c.line == 2 && applied.empty()) applied = edits_by_uri(renamed);
      }
    }
  }
  ASSERT_EQ(applied.size(), 2u);
  const std::string renamed = apply_edits(std::string(events_text), applied[events]);
  EXPECT_NE(renamed.find("add_zz_level"), std::string::npos) << renamed;
  write_text_file(ws.root / "common/buildings/b.txt", apply_edits(std::string(buildings_text), applied[buildings]));
  write_text_file(ws.root / "events/a.txt", renamed);
  ServerProcess server;
  start_with_rules(server, ws, "../cursor_target/value_templates");
  open_document(server, buildings, 1, apply_edits(std::string(buildings_text), applied[buildings]));
  ASSERT_TRUE(published(server, buildings));
  open_document(server, events, 1, renamed);
  const auto used = published(server, events);
  ASSERT_TRUE(used);
  EXPECT_EQ(codes(*used), findings_before) << used->json;
  EXPECT_EQ(as_set(places(request_answer(server, "textDocument/references", references_params(buildings, 0, 1, false)))),
            as_set({{events, 2, 12, 14}}));
}

}  // namespace cursor_target_e2e
}  // namespace qelvok::testsupport
