// The fallbacks of navigation through the built server on a small mod: `theologian` is the value of
// a field the rules read as a plain word, a scripted trigger of that name (defined and called) and
// a localisation key. References, definition and rename at the plain word never answer the
// trigger's places, give one answer whether the document is open or not, and a rename that cannot
// go on says why.
#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "edits.hpp"
#include "mod_session.hpp"
#include "server_process.hpp"

namespace qelvok::testsupport {
namespace fallbacks_e2e {

namespace json = boost::json;

constexpr std::string_view kTrigger = "theologian = {\n    always = yes\n}\n";
constexpr std::string_view kEvent =
    "advisor_event = {\n"
    "    define_advisor = {\n"
    "        type = theologian\n"
    "    }\n"
    "    trigger = {\n"
    "        theologian = yes\n"
    "    }\n"
    "}\n";
constexpr std::string_view kOther = "other_event = {\n    define_advisor = { type = theologian }\n}\n";
constexpr std::string_view kLoc = "l_english:\n theologian:0 \"Theologian\"\n theologian_desc:0 \"A $THEOLOGIAN$\"\n";

struct Session {
  ModWorkspace ws;
  ServerProcess server;
  std::string event;
  explicit Session(const std::string& name) : ws("qelvok-fallbacks-", name) {
    write_text_file(ws.root / "common/scripted_triggers/t.txt", kTrigger);
    write_text_file(ws.root / "events/a.txt", kEvent);
    write_text_file(ws.root / "events/b.txt", kOther);
    write_text_file(ws.root / "localisation/english/l_english.yml", "\xEF\xBB\xBF" + std::string(kLoc));
    start_with_rules(server, ws, "../fallbacks/rules");
    event = ws.uri("events/a.txt");
  }
  json::value ask(std::string_view method, json::object params) { return request_answer(server, method, std::move(params)); }
  void open() { open_document(server, event, 1, std::string(kEvent)); }
  void close() {
    server.notify("textDocument/didClose", json::object{{"textDocument", json::object{{"uri", event}}}});
  }
};

// References at the plain word list the localisation key, its '$THEOLOGIAN$' use and the other
// plain words, never the trigger's definition or call, open or closed; definition finds nothing
// there, and a rename says why it cannot go on.
TEST(FallbacksE2E, APlainWordListsAndJumpsToNoPlaceOfTheEntityOfItsName) {
  Session s("plain-word");
  const auto loc = s.ws.uri("localisation/english/l_english.yml");
  const std::multiset<Place> expected = {{loc, 1, 1, 11},
                                         {loc, 2, 23, 33},
                                         {s.event, 2, 15, 25},
                                         {s.ws.uri("events/b.txt"), 1, 30, 40}};
  const auto closed = s.ask("textDocument/references", references_params(s.event, 2, 18, true));
  EXPECT_EQ(as_set(places(closed)), expected) << closed;
  const auto rename_closed = s.ask("textDocument/rename", rename_params(s.event, 2, 18, "sage"));

  s.open();
  const auto open = s.ask("textDocument/references", references_params(s.event, 2, 18, true));
  EXPECT_EQ(as_set(places(open)), expected) << open;
  EXPECT_EQ(s.ask("textDocument/definition", position_params(s.event, 2, 18)), json::value(nullptr));

  const auto refused = s.ask("textDocument/rename", rename_params(s.event, 2, 18, "sage"));
  ASSERT_TRUE(refused.is_object() && refused.as_object().contains("message")) << refused;
  EXPECT_EQ(refused.at("code"), -32803);
  EXPECT_EQ(refused.at("message"),
            "Rename cancelled: 'theologian' here is not the scripted_trigger 'theologian' nor the localisation key "
            "'theologian': the rules read no reference at it; rename from a definition or a use instead");
  EXPECT_EQ(rename_closed, refused);
}

// At the trigger's call, references list the trigger's places, the same with the document closed
// and open, and definition jumps to the trigger.
TEST(FallbacksE2E, AnEntitysReferencesAreOneAnswerOpenOrClosed) {
  Session s("entity");
  const auto trigger = s.ws.uri("common/scripted_triggers/t.txt");
  const std::multiset<Place> expected = {{trigger, 0, 0, 10}, {s.event, 5, 8, 18}};
  const auto closed = s.ask("textDocument/references", references_params(s.event, 5, 10, true));
  EXPECT_EQ(as_set(places(closed)), expected) << closed;
  s.open();
  const auto open = s.ask("textDocument/references", references_params(s.event, 5, 10, true));
  EXPECT_EQ(as_set(places(open)), expected) << open;
  EXPECT_EQ(places(s.ask("textDocument/definition", position_params(s.event, 5, 10))),
            (std::vector<Place>{{trigger, 0, 0, 10}}));
  s.close();
  EXPECT_EQ(as_set(places(s.ask("textDocument/references", references_params(s.event, 5, 10, true)))), expected);
}

}  // namespace fallbacks_e2e
}  // namespace qelvok::testsupport
