// Conditional parameter blocks whose markers are written against their text (`[[p]my_eff = { … }]`,
// `[[p]my_eff = yes` closed on a later line, `[[RE]]`), through the built server on a small mod:
// the calls inside them are uses of the effect from its definition and from each call, with the
// calling file closed and open; the rename edits the names only; applied, and the server started
// again, the findings are a fresh start's (none for the markers); formatting keeps every token.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "edits.hpp"
#include "mod_session.hpp"
#include "server_process.hpp"

namespace qelvok::testsupport {
namespace parameter_markers_e2e {

namespace json = boost::json;

const std::string kEffects = "common/scripted_effects/e.txt";
const std::string kCalls = "common/scripted_effects/calls.txt";

const std::map<std::string, std::string> kFiles = {
    {kEffects, "my_eff = {\n    add_gold = 1\n}\n"},
    {kCalls,
     "wrapper = {\n"                        // 0
     "    [[p]my_eff = { amount = $p$ }]\n"  // 1: the call at 8..14
     "    [[p]my_eff = yes\n"               // 2: the call at 8..14
     "    ]\n"                              // 3
     "    [[RE]]\n"                         // 4
     "    [[!p]add_gold = 2 ]\n"            // 5
     "    my_eff = yes\n"                   // 6: the call at 4..10
     "    [[q]my_eff = yes]\n"              // 7: the call at 8..14
     "}\n"},
};

struct Session {
  ModWorkspace& ws;
  ServerProcess server;
  explicit Session(ModWorkspace& workspace) : ws(workspace) { start_with_rules(server, ws, "../key_uses/scope_rules"); }
  json::value ask(std::string_view method, json::object params) { return request_answer(server, method, std::move(params)); }
  json::value references(const std::string& path, std::uint32_t line, std::uint32_t character) {
    return ask("textDocument/references", references_params(ws.uri(path), line, character, true));
  }
};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each file's findings (code and message), as a fresh server publishes them for the file opened
// from disk.
std::map<std::string, std::multiset<std::string>> findings(ModWorkspace& ws) {
  Session s(ws);
  std::map<std::string, std::multiset<std::string>> out;
  for (const auto& [path, text] : kFiles) {
    out[path];
    open_document(s.server, ws.uri(path), 1, read_file(ws.root / path));
    const auto first = published(s.server, ws.uri(path));
    EXPECT_TRUE(first) << path;
    if (!first) continue;
    for (const auto& d : first->params()->at("diagnostics").as_array())
      out[path].insert(json::serialize(d.at("code")) + " " + std::string(d.at("message").as_string()));
  }
  return out;
}

// The text without its white space: what formatting must keep.
std::string tokens_of(const std::string& text) {
  std::string out;
  for (const char c : text)
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') out += c;
  return out;
}

TEST(ParameterMarkersE2E, CallsInsideGluedMarkersAreFoundAndRenamedNameOnly) {
  ModWorkspace ws("qelvok-parameter-markers-", "glued");
  for (const auto& [path, text] : kFiles) write_text_file(ws.root / path, text);
  const auto before = findings(ws);
  // No finding of the markers, and the statements inside are read (an unknown key there would be one).
  EXPECT_EQ(before.at(kCalls), std::multiset<std::string>{});

  const std::string calls = ws.uri(kCalls);
  const std::vector<Place> uses = {{calls, 1, 8, 14}, {calls, 2, 8, 14}, {calls, 6, 4, 10}, {calls, 7, 8, 14}};
  auto expected = uses;
  expected.push_back({ws.uri(kEffects), 0, 0, 6});
  json::object edits_by_uri;
  {
    Session s(ws);
    open_document(s.server, ws.uri(kEffects), 1, kFiles.at(kEffects));
    for (const bool open : {false, true}) {
      SCOPED_TRACE(open ? "calls open" : "calls closed");
      if (open) {
        open_document(s.server, calls, 1, kFiles.at(kCalls));
        ASSERT_TRUE(published(s.server, calls));
        for (const auto& [uri, line, start, end] : uses)
          EXPECT_EQ(as_set(places(s.references(kCalls, static_cast<std::uint32_t>(line),
                                               static_cast<std::uint32_t>(start) + 1))),
                    as_set(expected))
              << "from line " << line;
        // Definition at a glued call answers the effect.
        const auto definition = s.ask("textDocument/definition", position_params(calls, 1, 9));
        EXPECT_EQ(places(definition), (std::vector<Place>{{ws.uri(kEffects), 0, 0, 6}})) << definition;
      }
      EXPECT_EQ(as_set(places(s.references(kEffects, 0, 1))), as_set(expected));
      const auto answer = s.ask("textDocument/rename", rename_params(ws.uri(kEffects), 0, 1, "my_eff_x"));
      ASSERT_TRUE(answer.is_object() && answer.as_object().contains("changes")) << answer;
      std::vector<Place> edited;
      for (const auto& [uri, edits] : answer.at("changes").as_object()) {
        for (const auto& edit : edits.as_array()) {
          edited.push_back(place_of(std::string(uri), edit.at("range")));
          EXPECT_EQ(edit.at("newText"), json::value("my_eff_x"));
        }
      }
      EXPECT_EQ(as_set(edited), as_set(expected));
      edits_by_uri = answer.at("changes").as_object();
    }
    // Formatting the calls keeps every token, and a marker written against its text stays so.
    const auto formatted = s.ask("textDocument/formatting",
                                 json::object{{"textDocument", json::object{{"uri", calls}}},
                                              {"options", json::object{{"tabSize", 4}, {"insertSpaces", true}}}});
    ASSERT_TRUE(formatted.is_array()) << formatted;
    const std::string after_format = apply_edits(kFiles.at(kCalls), formatted.as_array());
    EXPECT_EQ(tokens_of(after_format), tokens_of(kFiles.at(kCalls))) << after_format;
    EXPECT_NE(after_format.find("[[p]my_eff = {"), std::string::npos) << after_format;
  }

  // The rename applied on disk and the server started again: the same findings, and the new name
  // has every call.
  for (const auto& [path, text] : kFiles) {
    const auto edits = edits_by_uri.find(ws.uri(path));
    ASSERT_NE(edits, edits_by_uri.end()) << path;
    const std::string renamed = apply_edits(text, edits->value().as_array());
    EXPECT_EQ(renamed.find("my_eff "), std::string::npos) << renamed;
    write_text_file(ws.root / path, renamed);
  }
  EXPECT_NE(read_file(ws.root / kCalls).find("[[p]my_eff_x = { amount = $p$ }]"), std::string::npos);
  EXPECT_EQ(findings(ws), before);
  Session s(ws);
  open_document(s.server, ws.uri(kEffects), 1, read_file(ws.root / kEffects));
  auto renamed_uses = uses;
  for (auto& use : renamed_uses) std::get<3>(use) += 2;
  EXPECT_EQ(as_set(places(s.ask("textDocument/references", references_params(ws.uri(kEffects), 0, 1, false)))),
            as_set(renamed_uses));
}

// Inside inline math over several words no marker is read: `[[p]x]` there is one word, as the
// findings on it show (one over the whole word, none on a part of it), while a marker after the
// math is read as ever (no finding).
TEST(ParameterMarkersE2E, InsideInlineMathAMarkerSpellingIsPartOfTheWord) {
  ModWorkspace ws("qelvok-parameter-markers-", "math");
  write_text_file(ws.root / kEffects, kFiles.at(kEffects));
  Session s(ws);
  const std::string uri = ws.uri("common/scripted_effects/math.txt");
  open_document(s.server, uri, 1, "z_eff = {\n    add_gold = @[ 1 + [[p]x] ]\n    [[q]add_gold = 1]\n}\n");
  const auto published_once = published(s.server, uri);
  ASSERT_TRUE(published_once);
  std::vector<Place> ranges;
  for (const auto& d : published_once->params()->at("diagnostics").as_array()) ranges.push_back(place_of(uri, d.at("range")));
  EXPECT_NE(std::find(ranges.begin(), ranges.end(), Place{uri, 1, 22, 28}), ranges.end()) << json::value_from(ranges.size());
  for (const auto& [file, line, start, end] : ranges) {
    EXPECT_FALSE(line == 1 && start > 22 && start < 28) << line << ":" << start;
    EXPECT_NE(line, 2) << line << ":" << start;
  }
}

}  // namespace parameter_markers_e2e
}  // namespace qelvok::testsupport
