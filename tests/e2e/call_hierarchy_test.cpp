// The call hierarchy through the built server on a small mod of scripted triggers and effects
// used by an event, a decision and each other.
#include <filesystem>
#include <fstream>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "mod_session.hpp"
#include "server_process.hpp"

namespace qelvok::testsupport {
namespace call_hierarchy_e2e {

namespace json = boost::json;

// Asks a server for callers and callees in four small files and compares the JSON answers in full
// or in part. The texts below are written to disk before the server starts, and the positions in
// the tests are counted from them by hand, so a changed line or indent here changes the expected
// numbers there. A test builds the expected item with item and span, and sends the same item back
// as the input of the incoming and outgoing requests, as an editor would.
constexpr std::string_view kTriggers =
    "my_check = {\n"
    "    check = other_check\n"
    "}\n"
    "other_check = {\n"
    "}\n";
constexpr std::string_view kEffects =
    "do_thing = {\n"
    "    check = my_check\n"
    "}\n";
constexpr std::string_view kEvent =
    "ev_a = {\n"
    "    check = my_check\n"
    "    run = do_thing\n"
    "    check = my_check\n"
    "}\n";
constexpr std::string_view kDecision =
    "dec_a = {\n"
    "    check = my_check\n"
    "}\n";

// One workspace and one server for a test. The order of the members matters: the workspace is
// constructed first, because the server's initializer writes into it, and it is destroyed last,
// after the server.
struct CallSession {
  ModWorkspace ws;
  ServerProcess server;
  // The name keeps the workspaces of the tests apart. The decision's text can be replaced, for
  // calls in other spellings.
  explicit CallSession(const std::string& name, std::string_view decision = kDecision)
      : ws("qelvok-calls-", name), server([&] {
          // Runs while the server's constructor argument is evaluated, so the files exist before
          // the server does and its first scan can find them.
          write_text_file(ws.root / "common/scripted_triggers/t.txt", kTriggers);
          write_text_file(ws.root / "common/scripted_effects/e.txt", kEffects);
          write_text_file(ws.root / "events/a.txt", kEvent);
          write_text_file(ws.root / "decisions/d.txt", decision);
          return ServerOptions{};
        }()) {
    start_with_rules(server, ws, "../call_hierarchy/rules");
  }

  json::value ask(std::string_view method, json::object params) {
    return request_answer(server, method, std::move(params));
  }

  json::value prepare(const std::string& uri, std::uint32_t line, std::uint32_t character) {
    return ask("textDocument/prepareCallHierarchy", position_params(uri, line, character));
  }
};

// Lines and characters count from 0 and the end is exclusive. The arguments go start line, start
// character, end line, end character; being of one type, swapped ones still compile.
json::value span(std::uint32_t line, std::uint32_t start, std::uint32_t end_line, std::uint32_t end) {
  return json::object{{"start", json::object{{"line", line}, {"character", start}}},
                      {"end", json::object{{"line", end_line}, {"character", end}}}};
}

json::value item(const std::string& uri, std::string_view name, std::string_view type, std::uint32_t line,
                 std::uint32_t end_line) {
  return json::object{{"name", name},
                      {"kind", 12},
                      {"detail", type},
                      {"uri", uri},
                      {"range", span(line, 0, end_line, 1)},
                      {"selectionRange", span(line, 0, line, name.size())},
                      {"data", json::object{{"column", 0}, {"line", line + 1}, {"typeName", type}, {"uri", uri}}}};
}

TEST(CallHierarchyE2E, PrepareIncomingAndOutgoing) {
  CallSession s("calls");
  const auto triggers = s.ws.uri("common/scripted_triggers/t.txt");
  const auto effects = s.ws.uri("common/scripted_effects/e.txt");
  const auto event = s.ws.uri("events/a.txt");
  const auto decision = s.ws.uri("decisions/d.txt");
  open_document(s.server, event, 1, std::string(kEvent));
  const json::value my_check = item(triggers, "my_check", "scripted_trigger", 0, 2);

  // From a use, and from the definition's name (its last character and just after it).
  EXPECT_EQ(s.prepare(event, 1, 14), json::value(json::array{my_check}));
  EXPECT_EQ(s.prepare(triggers, 0, 8), json::value(json::array{my_check}));
  // my_check fills characters 0 to 7. Position 8, just after it, still belongs to the name; 9 is
  // on the equals sign and gives null.
  EXPECT_EQ(s.prepare(triggers, 0, 9), json::value(nullptr));
  EXPECT_EQ(s.prepare(event, 0, 1), json::value(nullptr));  // an event is not a callable

  // Callers ordered by file URI text; the event's two uses in position order.
  const json::value incoming = s.ask("callHierarchy/incomingCalls", json::object{{"item", my_check}});
  // In "    check = my_check" the name starts after 12 characters and is 8 long, hence 12 to 20.
  // The ranges are positions in the caller's file, not in that of my_check.
  const json::value expected_incoming = json::array{
      json::object{{"from", item(effects, "do_thing", "scripted_effect", 0, 2)},
                   {"fromRanges", json::array{span(1, 12, 1, 20)}}},
      json::object{{"from", item(decision, "dec_a", "decision", 0, 2)}, {"fromRanges", json::array{span(1, 12, 1, 20)}}},
      json::object{{"from", item(event, "ev_a", "event", 0, 4)},
                   {"fromRanges", json::array{span(1, 12, 1, 20), span(3, 12, 3, 20)}}}};
  EXPECT_EQ(incoming, expected_incoming);

  EXPECT_EQ(s.ask("callHierarchy/outgoingCalls", json::object{{"item", my_check}}),
            json::value(json::array{json::object{{"to", item(triggers, "other_check", "scripted_trigger", 3, 4)},
                                                 {"fromRanges", json::array{span(1, 12, 1, 23)}}}}));
  // An event taken from an incoming answer lists what it calls; a callee without calls lists none.
  const json::value event_item = expected_incoming.at(2).at("from");
  const auto event_calls = s.ask("callHierarchy/outgoingCalls", json::object{{"item", event_item}});
  ASSERT_TRUE(event_calls.is_array()) << event_calls;
  // Three calls but two callees, as calls of the same target are gathered into one entry.
  ASSERT_EQ(event_calls.as_array().size(), 2u) << event_calls;
  // do_thing comes first although the event names my_check a line earlier, so callees are not
  // listed in the order of their first use.
  EXPECT_EQ(event_calls.at(0).at("to").at("name"), "do_thing");
  EXPECT_EQ(event_calls.at(1).at("fromRanges").as_array().size(), 2u);
  EXPECT_EQ(s.ask("callHierarchy/incomingCalls", json::object{{"item", item(triggers, "other_check", "scripted_trigger", 3, 4)}})
                .as_array()
                .size(),
            1u);
  // An item that is found but calls nothing gives an empty array; null is kept for items that do
  // not resolve.
  EXPECT_EQ(s.ask("callHierarchy/outgoingCalls", json::object{{"item", item(triggers, "other_check", "scripted_trigger", 3, 4)}}),
            json::value(json::array{}));
}

// A call written in another letter case is a call, as the games read it: the same answer
// whether the caller's file is closed or open.
TEST(CallHierarchyE2E, IncomingCallsIgnoreLetterCaseOpenOrClosed) {
  const std::string decision_text = "dec_a = {\n    check = My_Check\n    check = MY_CHECK\n}\n";
  CallSession s("case", decision_text);
  const auto triggers = s.ws.uri("common/scripted_triggers/t.txt");
  const auto decision = s.ws.uri("decisions/d.txt");
  const json::value my_check = item(triggers, "my_check", "scripted_trigger", 0, 2);
  const json::value from_decision =
      json::object{{"from", item(decision, "dec_a", "decision", 0, 3)},
                   {"fromRanges", json::array{span(1, 12, 1, 20), span(2, 12, 2, 20)}}};
  // The effect and the event call my_check as well, so the decision's entry is picked out by its
  // URI. Null is returned when there is none, and the comparison then fails.
  const auto decision_calls = [&] {
    const auto incoming = s.ask("callHierarchy/incomingCalls", json::object{{"item", my_check}});
    for (const auto& call : incoming.as_array()) {
      if (call.at("from").at("uri") == json::value(decision)) return call;
    }
    return json::value(nullptr);
  };
  EXPECT_EQ(decision_calls(), from_decision);
  open_document(s.server, decision, 1, decision_text);
  // Validated at its version: its tree is the one the uses are read from.
  ASSERT_TRUE(s.server.wait_for([&](const Message& m) {
    if (m.method() != "textDocument/publishDiagnostics" || m.params()->at("uri").as_string() != decision) return false;
    // A publication without a version is passed over: it does not tell that the opened text has
    // been validated.
    const auto* version = m.params()->as_object().if_contains("version");
    return version != nullptr && *version == 1;
  }));
  EXPECT_EQ(decision_calls(), from_decision);
  // Prepare from the use agrees.
  EXPECT_EQ(s.prepare(decision, 1, 14), json::value(json::array{my_check}));
}

TEST(CallHierarchyE2E, ItemsThatNoLongerResolveAnswerNull) {
  CallSession s("stale");
  const auto triggers = s.ws.uri("common/scripted_triggers/t.txt");
  json::value moved = item(triggers, "my_check", "scripted_trigger", 0, 2);
  moved.at("data").as_object()["line"] = 2;
  json::value fractional = item(triggers, "my_check", "scripted_trigger", 0, 2);
  // Equal in value to the right line but stored as a floating-point number; an integer is
  // required.
  fractional.at("data").as_object()["line"] = 1.0;
  json::value no_type = item(triggers, "my_check", "scripted_trigger", 0, 2);
  no_type.at("data").as_object().erase("typeName");
  json::value no_data = item(triggers, "my_check", "scripted_trigger", 0, 2);
  no_data.as_object().erase("data");
  // Both directions must turn each of the four down with null, not with an empty array or an
  // error.
  for (const auto& stale : {moved, fractional, no_type, no_data}) {
    EXPECT_EQ(s.ask("callHierarchy/incomingCalls", json::object{{"item", stale}}), json::value(nullptr)) << stale;
    EXPECT_EQ(s.ask("callHierarchy/outgoingCalls", json::object{{"item", stale}}), json::value(nullptr)) << stale;
  }
  // Members in another order and unknown ones are accepted.
  json::value reordered = item(triggers, "my_check", "scripted_trigger", 0, 2);
  // Replaces data as a whole: the four expected members keep their values, in another order and
  // with one the server does not know.
  reordered.at("data") = json::object{{"uri", triggers}, {"extra", true}, {"typeName", "scripted_trigger"},
                                      {"line", 1}, {"column", 0}};
  EXPECT_TRUE(s.ask("callHierarchy/incomingCalls", json::object{{"item", reordered}}).is_array());
}

}  // namespace call_hierarchy_e2e
}  // namespace qelvok::testsupport
