// Fix-all never removes statements that do something. An `if` holding only a `limit` has no
// effects of its own, but the game runs what the limit holds: a `set_temp_variable` there (one the
// rules also accept as an effect), or inside an `any_other_country` there, works. Fix-all in a
// document and across the workspace leave those removals to the quick fix at the cursor, and they
// leave no new finding of the kinds they fix: an inner `if` whose removal would leave its parent
// holding only a `limit` stays. Checked on a file the editor has open and on a closed one, with
// the workspace edit applied and the server restarted.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>

#include <boost/json.hpp>

#include "edits.hpp"
#include "mod_session.hpp"
#include "server_process.hpp"

namespace qelvok::testsupport {
namespace fix_all_working_code_e2e {

namespace json = boost::json;

constexpr std::string_view kEffects =
    "works_effect = { # it does stuff so we keep it in here\n"
    "\tif = {\n"
    "\t\tlimit = {\n"
    "\t\t\tany_other_country = {\n"
    "\t\t\t\thas_flag = leader\n"
    "\t\t\t\tset_temp_variable = { best_leader = this }\n"
    "\t\t\t}\n"
    "\t\t}\n"
    "\t}\n"
    "\tif = {\n"
    "\t\tlimit = {\n"
    "\t\t\thas_flag = scored\n"
    "\t\t\tif = {\n"
    "\t\t\t\tlimit = {\n"
    "\t\t\t\t\thas_flag = twice\n"
    "\t\t\t\t\tset_temp_variable = { best_score = -1 }\n"
    "\t\t\t\t}\n"
    "\t\t\t}\n"
    "\t\t}\n"
    "\t\tset_flag = done\n"
    "\t}\n"
    "}\n"
    "dead_effect = {\n"
    "\tif = {\n"
    "\t\tlimit = { has_flag = plain }\n"
    "\t}\n"
    "}\n"
    "nested_effect = {\n"
    "\tif = {\n"
    "\t\tlimit = { has_flag = outer }\n"
    "\t\tif = {\n"
    "\t\t\tlimit = { has_flag = inner }\n"
    "\t\t}\n"
    "\t}\n"
    "}\n";

// The lines (0-based) where the `if`s of kEffects that hold only limits start.
constexpr std::int64_t kAroundCountries = 1;
constexpr std::int64_t kInsideLimit = 12;
constexpr std::int64_t kDead = 23;
constexpr std::int64_t kNestedInner = 30;

using Findings = std::multiset<std::pair<std::string, std::string>>;  // code, message

Findings findings_of(const Message& published) {
  Findings out;
  for (const auto& d : published.params()->at("diagnostics").as_array()) {
    const auto* code = d.as_object().if_contains("code");
    out.emplace(code != nullptr ? std::string(code->as_string()) : "-", std::string(d.at("message").as_string()));
  }
  return out;
}

std::optional<Message> published_version(ServerProcess& server, const std::string& uri, std::int64_t version) {
  return server.wait_for([&](const Message& m) {
    if (m.method() != "textDocument/publishDiagnostics" || m.params()->at("uri").as_string() != uri) return false;
    const auto* published = m.params()->as_object().if_contains("version");
    return published != nullptr && *published == version;
  });
}

json::value fix_all_in(ServerProcess& server, const std::string& uri, const json::array& diagnostics) {
  return request_answer(
      server, "textDocument/codeAction",
      json::object{{"textDocument", json::object{{"uri", uri}}},
                   {"range", line_range(0, 0, 0)},
                   {"context", json::object{{"diagnostics", diagnostics}, {"only", json::array{"source.fixAll"}}}}});
}

const json::value* diagnostic_at(const json::array& diagnostics, std::string_view code, std::int64_t line) {
  for (const auto& d : diagnostics) {
    if (d.at("code").as_string() == code && d.at("range").at("start").at("line") == line) return &d;
  }
  return nullptr;
}

std::int64_t start_line(const json::value& edit) { return edit.at("range").at("start").at("line").as_int64(); }

TEST(FixAllWorkingCode, RemovalsThatMayActStayAtTheCursorOpenAndClosed) {
  ModWorkspace ws("qelvok-fix-working-", "effects");
  const std::string closed_path = "common/scripted_effects/closed.txt";
  const std::string open_path = "common/scripted_effects/open.txt";
  write_text_file(ws.root / closed_path, kEffects);
  write_text_file(ws.root / open_path, kEffects);
  const std::string closed = ws.uri(closed_path);
  const std::string open = ws.uri(open_path);

  std::map<std::string, Findings> before;
  std::map<std::string, std::string> fixed;
  std::map<std::string, std::size_t> removed;  // the `if`s each file lost
  {
    ServerProcess server;
    start_with_rules(server, ws, "temp_variable_rules");
    const auto closed_first = published(server, closed);
    ASSERT_TRUE(closed_first);
    open_document(server, open, 1, std::string(kEffects));
    const auto open_first = published_version(server, open, 1);
    ASSERT_TRUE(open_first);
    for (const auto* first : {&*closed_first, &*open_first}) {
      const auto& diagnostics = first->params()->at("diagnostics").as_array();
      // Every `if` holding only a limit is a finding; the statements in the limits are not.
      for (const auto line : {kAroundCountries, kInsideLimit, kDead, kNestedInner})
        ASSERT_NE(diagnostic_at(diagnostics, "QZ121", line), nullptr) << line << json::serialize(first->json);
      ASSERT_EQ(diagnostics.size(), 4u) << json::serialize(first->json);
      const std::string uri(first->params()->at("uri").as_string());
      before[uri] = findings_of(*first);

      // The document's fix-all removes the dead `if` alone.
      const auto actions = fix_all_in(server, uri, diagnostics);
      ASSERT_TRUE(actions.is_array() && actions.as_array().size() == 1) << json::serialize(actions);
      const auto& all = actions.as_array()[0];
      EXPECT_EQ(all.at("title"), "Fix all (1 auto-fixable)");
      const auto& edits = all.at("edit").at("changes").at(uri).as_array();
      ASSERT_FALSE(edits.empty());
      EXPECT_EQ(edits.size(), 1u) << json::serialize(edits);
      EXPECT_EQ(start_line(edits[0]), kDead) << json::serialize(edits);
      // The ones left out are still the quick fixes of their own findings.
      for (const auto line : {kAroundCountries, kInsideLimit, kNestedInner}) {
        const auto quick = request_answer(
            server, "textDocument/codeAction",
            json::object{{"textDocument", json::object{{"uri", uri}}},
                         {"range", line_range(0, 0, 0)},
                         {"context", json::object{{"diagnostics", json::array{*diagnostic_at(diagnostics, "QZ121", line)}}}}});
        ASSERT_TRUE(quick.is_array()) << line << json::serialize(quick);
        std::vector<std::string> kinds;
        for (const auto& action : quick.as_array()) kinds.emplace_back(action.at("kind").as_string());
        EXPECT_EQ(kinds, (std::vector<std::string>{"quickfix", "quickfix"})) << line << json::serialize(quick);
        EXPECT_EQ(quick.as_array()[0].at("title"), "Remove empty if") << json::serialize(quick);
      }
    }

    const auto id = server.request("workspace/executeCommand", json::object{{"command", "fixAllWorkspace"}});
    const auto request = server.wait_for([](const Message& m) { return m.method() == "workspace/applyEdit"; });
    ASSERT_TRUE(request);
    const auto& changes = request->params()->at("edit").at("changes").as_object();
    ASSERT_EQ(changes.size(), 2u) << json::serialize(changes);
    for (const auto& uri : {closed, open}) {
      const auto* edits = changes.if_contains(uri);
      ASSERT_NE(edits, nullptr) << json::serialize(changes);
      ASSERT_FALSE(edits->as_array().empty());
      EXPECT_EQ(edits->as_array().size(), 1u) << json::serialize(changes);
      EXPECT_EQ(start_line(edits->as_array()[0]), kDead);
      fixed[uri] = apply_edits(std::string(kEffects), edits->as_array());
      removed[uri] = edits->as_array().size();
    }
    server.respond(*request->id(), json::object{{"applied", true}});
    const auto answer = server.wait_response(id);
    ASSERT_TRUE(answer && answer->result());
    EXPECT_EQ(*answer->result(), "Applied 2 fix(es) across 2 file(s)");
    server.close_stdin();
    ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
  }
  for (const auto& [uri, text] : fixed) {
    EXPECT_NE(text.find("set_temp_variable = { best_leader = this }"), std::string::npos) << text;
    EXPECT_NE(text.find("set_temp_variable = { best_score = -1 }"), std::string::npos) << text;
    EXPECT_NE(text.find("dead_effect = {\n}\n"), std::string::npos) << text;
  }
  write_text_file(ws.root / closed_path, fixed.at(closed));
  write_text_file(ws.root / open_path, fixed.at(open));

  // After a restart, the findings of the removed `if`s are gone and no other finding came.
  ServerProcess server;
  start_with_rules(server, ws, "temp_variable_rules");
  const auto closed_again = published(server, closed);
  ASSERT_TRUE(closed_again);
  open_document(server, open, 1, fixed.at(open));
  const auto open_again = published_version(server, open, 1);
  ASSERT_TRUE(open_again);
  for (const auto* again : {&*closed_again, &*open_again}) {
    const std::string uri(again->params()->at("uri").as_string());
    Findings expected = before.at(uri);
    for (std::size_t i = 0; i < removed.at(uri); ++i)
      expected.erase(expected.find({"QZ121", "This 'if' trigger contains no effects"}));
    EXPECT_EQ(findings_of(*again), expected) << json::serialize(again->json);
  }
  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
}

// An `if` and the `else_if`s after it are one chain: a fix-all removes the branches at its end
// that do nothing in one pass, whole lines at a time, and keeps a branch that may act, every
// branch an `else` closes, and a chain whose removal would take a comment. Applied and restarted, the findings are those before less the removed
// branches' own, and a second fix-all has nothing to do.
constexpr std::string_view kChains =
    "chain_effect = {\n"
    "\tset_flag = a\n"
    "\tif = {\n"
    "\t\tlimit = {\n"
    "\t\t\thas_flag = one\n"
    "\t\t}\n"
    "\t} else_if = {\n"
    "\t\tlimit = {\n"
    "\t\t\thas_flag = two\n"
    "\t\t}\n"
    "\t}\n"
    "}\n"
    "tail_effect = {\n"
    "\tif = {\n"
    "\t\tlimit = { has_flag = a }\n"
    "\t\tset_flag = b\n"
    "\t}\n"
    "\telse_if = { limit = { has_flag = c } }\n"
    "\telse_if = { limit = { has_flag = d } }\n"
    "}\n"
    "acting_effect = {\n"
    "\tif = {\n"
    "\t\tlimit = { set_temp_variable = { x = 1 } }\n"
    "\t} else_if = { limit = { has_flag = e } }\n"
    "}\n"
    "closed_effect = {\n"
    "\tif = { limit = { has_flag = f } }\n"
    "\telse = { set_flag = g }\n"
    "}\n"
    "commented_effect = {\n"
    "\tif = { limit = { has_flag = h } }\n"
    "\t# why\n"
    "\telse_if = { limit = { has_flag = i } }\n"
    "}\n";

constexpr std::string_view kChainsFixed =
    "chain_effect = {\n"
    "\tset_flag = a\n"
    "}\n"
    "tail_effect = {\n"
    "\tif = {\n"
    "\t\tlimit = { has_flag = a }\n"
    "\t\tset_flag = b\n"
    "\t}\n"
    "}\n"
    "acting_effect = {\n"
    "\tif = {\n"
    "\t\tlimit = { set_temp_variable = { x = 1 } }\n"
    "\t}\n"
    "}\n"
    "closed_effect = {\n"
    "\tif = { limit = { has_flag = f } }\n"
    "\telse = { set_flag = g }\n"
    "}\n"
    "commented_effect = {\n"
    "\tif = { limit = { has_flag = h } }\n"
    "\t# why\n"
    "\telse_if = { limit = { has_flag = i } }\n"
    "}\n";

TEST(FixAllWorkingCode, IfChainsGoWholeInOnePass) {
  ModWorkspace ws("qelvok-fix-chains-", "effects");
  const std::string path = "common/scripted_effects/chains.txt";
  write_text_file(ws.root / path, kChains);
  const std::string uri = ws.uri(path);
  Findings before;
  std::string fixed;
  {
    ServerProcess server;
    start_with_rules(server, ws, "if_chain_rules");
    const auto first = published(server, uri);
    ASSERT_TRUE(first);
    before = findings_of(*first);
    const auto& diagnostics = first->params()->at("diagnostics").as_array();
    // Every branch holding only limits is a finding.
    std::vector<std::int64_t> lines;
    for (const auto& d : diagnostics) {
      ASSERT_EQ(d.at("code"), "QZ121") << json::serialize(d);
      lines.push_back(d.at("range").at("start").at("line").as_int64());
    }
    EXPECT_EQ(lines, (std::vector<std::int64_t>{2, 6, 17, 18, 21, 23, 26, 30, 32})) << json::serialize(diagnostics);

    // At the cursor, both branches of the first chain offer one removal: the chain's lines.
    const auto quick = request_answer(
        server, "textDocument/codeAction",
        json::object{{"textDocument", json::object{{"uri", uri}}},
                     {"range", line_range(2, 0, 0)},
                     {"context", json::object{{"diagnostics", json::array{*diagnostic_at(diagnostics, "QZ121", 2),
                                                                          *diagnostic_at(diagnostics, "QZ121", 6)}},
                                              {"only", json::array{"quickfix"}}}}});
    ASSERT_TRUE(quick.is_array()) << json::serialize(quick);
    std::vector<const json::value*> removals;
    for (const auto& action : quick.as_array())
      if (action.at("title") == "Remove empty if") removals.push_back(&action);
    ASSERT_EQ(removals.size(), 1u) << json::serialize(quick);
    const auto& removal = *removals[0];
    EXPECT_EQ(removal.at("diagnostics").as_array().size(), 2u) << json::serialize(removal);
    const auto& chain_edits = removal.at("edit").at("changes").at(uri).as_array();
    const std::string chain_removed = apply_edits(std::string(kChains), chain_edits);
    EXPECT_TRUE(chain_removed.starts_with("chain_effect = {\n\tset_flag = a\n}\ntail_effect")) << chain_removed;

    const auto id = server.request("workspace/executeCommand", json::object{{"command", "fixAllWorkspace"}});
    const auto request = server.wait_for([](const Message& m) { return m.method() == "workspace/applyEdit"; });
    ASSERT_TRUE(request);
    const auto* edits = request->params()->at("edit").at("changes").as_object().if_contains(uri);
    ASSERT_NE(edits, nullptr) << json::serialize(request->json);
    EXPECT_EQ(edits->as_array().size(), 3u) << json::serialize(*edits);
    fixed = apply_edits(std::string(kChains), edits->as_array());
    server.respond(*request->id(), json::object{{"applied", true}});
    const auto answer = server.wait_response(id);
    ASSERT_TRUE(answer && answer->result());
    EXPECT_EQ(*answer->result(), "Applied 3 fix(es) across 1 file(s)");
    server.close_stdin();
    ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
  }
  EXPECT_EQ(fixed, kChainsFixed);
  write_text_file(ws.root / path, fixed);

  ServerProcess server;
  start_with_rules(server, ws, "if_chain_rules");
  const auto again = published(server, uri);
  ASSERT_TRUE(again);
  Findings expected = before;
  for (int removed = 0; removed < 5; ++removed)
    expected.erase(expected.find({"QZ121", "This 'if' trigger contains no effects"}));
  EXPECT_EQ(findings_of(*again), expected) << json::serialize(again->json);
  // The answer comes without a workspace edit asked of the editor.
  const auto id = server.request("workspace/executeCommand", json::object{{"command", "fixAllWorkspace"}});
  const auto answer = server.wait_response(id);
  ASSERT_TRUE(answer && answer->result());
  EXPECT_EQ(*answer->result(), "No auto-fixable problems in the workspace.");
  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
}

}  // namespace fix_all_working_code_e2e
}  // namespace qelvok::testsupport
