// A carriage return alone inside a line takes no column but is one position unit. A range that
// ends right before one ends before it: a quick fix there replaces exactly its word and keeps the
// carriage return, and the outline selects a key without the carriage return after it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/json.hpp>

#include "edits.hpp"
#include "mod_session.hpp"
#include "server_process.hpp"

namespace qelvok::testsupport {
namespace lone_cr_ranges_e2e {

namespace json = boost::json;

ServerOptions quiet() {
  ServerOptions options;
  options.unset_env = {"QELVOK_PROFILE", "QELVOK_REQUEST_PANIC_ONCE", "QELVOK_VALIDATE_PANIC_ONCE"};
  return options;
}

struct Session {
  ModWorkspace ws;
  ServerProcess server;
  explicit Session(const std::string& name, json::object capabilities = {})
      : ws("qelvok-lone-cr-", name), server(quiet()) {
    start_with_rules(server, ws, "completion_rules", {}, std::move(capabilities));
  }
};


json::array code_actions(ServerProcess& server, const std::string& uri, const json::array& diagnostics) {
  const auto answer = request_answer(
      server, "textDocument/codeAction",
      json::object{{"textDocument", json::object{{"uri", uri}}},
                   {"range", line_range(0, 0, 0)},
                   {"context", json::object{{"diagnostics", diagnostics}}}});
  return answer.is_array() ? answer.as_array() : json::array{};
}

const json::object* action_of_kind(const json::array& actions, std::string_view kind) {
  for (const auto& action : actions) {
    if (action.as_object().at("kind").as_string() == kind) return &action.as_object();
  }
  return nullptr;
}

TEST(LoneCarriageReturnRanges, AQuickFixBeforeOneReplacesExactlyTheMisspeltWord) {
  Session s("fix");
  const std::string uri = s.ws.uri("common/armies/a.txt");
  // mondy is units 17 to 22; the carriage return after it is unit 22.
  const std::string text = "army_a = { day = mondy\rname = yes }\n";
  open_document(s.server, uri, 1, text);
  const auto first = published(s.server, uri);
  ASSERT_TRUE(first);
  ASSERT_EQ(codes(*first), (std::vector<std::string>{"QZ240"})) << json::serialize(first->json);
  const auto& diagnostics = first->params()->at("diagnostics").as_array();

  const auto actions = code_actions(s.server, uri, diagnostics);
  const auto expected = json::array{line_edit(0, 17, 22, "\"monday\"")};
  const auto* fix = action_of_kind(actions, "quickfix");
  ASSERT_NE(fix, nullptr) << json::serialize(actions);
  EXPECT_EQ(fix->at("title"), "Did you mean 'monday'?");
  EXPECT_EQ(fix->at("edit").at("changes").at(uri), expected) << json::serialize(actions);
  // A "Did you mean" guess is the modder's choice: fix-all never applies it.
  EXPECT_EQ(action_of_kind(actions, "source.fixAll"), nullptr) << json::serialize(actions);

  // Applied, the file keeps its carriage return and has nothing left to report.
  const std::string fixed = apply_edits(text, fix->at("edit").at("changes").at(uri).as_array());
  EXPECT_EQ(fixed, "army_a = { day = \"monday\"\rname = yes }\n");
  change_document(s.server, uri, 2, fixed);
  const auto second = published(s.server, uri);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->params()->at("diagnostics"), json::array()) << json::serialize(second->json);
}

TEST(LoneCarriageReturnRanges, TheOutlineEndsAKeyAndABlockBeforeOne) {
  Session s("outline", json::object{{"textDocument", json::object{{"documentSymbol",
                                                                   json::object{{"hierarchicalDocumentSymbolSupport",
                                                                                 true}}}}}});
  const std::string uri = s.ws.uri("common/armies/b.txt");
  // army_b is units 0 to 6 and its block ends at unit 25, each before a carriage return; army_c
  // starts at unit 26.
  open_document(s.server, uri, 1, "army_b\r= { day = monday }\rarmy_c = { }\n");
  const auto symbols =
      request_answer(s.server, "textDocument/documentSymbol", json::object{{"textDocument", json::object{{"uri", uri}}}});
  ASSERT_TRUE(symbols.is_array() && symbols.as_array().size() == 2) << symbols;
  const auto& b = symbols.as_array()[0];
  EXPECT_EQ(b.at("name"), "army_b") << symbols;
  EXPECT_EQ(b.at("selectionRange"), line_range(0, 0, 6)) << symbols;
  EXPECT_EQ(b.at("range"), line_range(0, 0, 25)) << symbols;
  const auto& c = symbols.as_array()[1];
  EXPECT_EQ(c.at("selectionRange"), line_range(0, 26, 32)) << symbols;
  EXPECT_EQ(c.at("range"), line_range(0, 26, 38)) << symbols;
}

}  // namespace lone_cr_ranges_e2e
}  // namespace qelvok::testsupport
