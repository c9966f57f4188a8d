// Rename through the built server on a small mod: the @constant of a document with its quoted
// and commented occurrences, the name check, the edit form the client asked for, and what
// prepareRename offers for an entity name (its own token, nothing off it).
#include <filesystem>
#include <fstream>
#include <thread>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "mod_session.hpp"
#include "server_process.hpp"

namespace qelvok::testsupport {
namespace rename_e2e {

namespace json = boost::json;

constexpr std::string_view kEvent =
    "@my_const = 3\n"
    "my_event = {\n"
    "    call = do_thing # @my_const\n"
    "    title = \"@my_const\"\n"
    "    value = @my_const_2\n"
    "}\n";
constexpr std::string_view kEffect = "do_thing = {\n    add_gold = 1\n}\n";
// The opening quote is at character 11, so the name itself spans 12 to 20.
constexpr std::string_view kUseB = "other_event = {\n    call = \"do_thing\"\n}\n";
// Two uses on one line, at 9 to 17 and 25 to 33, so a rename has to return two edits for the same
// line.
constexpr std::string_view kUseC = "third_event = {\n  call = do_thing call = do_thing\n}\n";

// `ws` must stay declared before `server`: members are built in declaration order, and the
// initializer of `server` writes into the workspace folder. Destruction runs the other way, so the
// server goes first.
struct Session {
  ModWorkspace ws;
  ServerProcess server;
  explicit Session(const std::string& name, json::object capabilities = {}, ServerOptions options = {})
      : ws("qelvok-rename-", name), server([&] {
          // Writing the files inside the initializer puts them on disk before the server object is
          // constructed, and so before the rules are loaded in the constructor body.
          write_text_file(ws.root / "events/a.txt", kEvent);
          write_text_file(ws.root / "events/b.txt", kUseB);
          write_text_file(ws.root / "events/c.txt", kUseC);
          write_text_file(ws.root / "common/scripted_effects/e.txt", kEffect);
          return std::move(options);
        }()) {
    start_with_rules(server, ws, "../navigation/rules", {}, std::move(capabilities));
  }

  // A refused request comes back through the same return value, as an object with `code` and
  // `message`, so tests tell the two apart by looking at its fields.
  json::value ask(std::string_view method, json::object params) {
    return request_answer(server, method, std::move(params));
  }

  // Leaving `new_name` out gives the parameters of prepareRename, passing it those of rename. An
  // empty string still counts as passed and is sent as an empty `newName`, which the name check
  // test relies on.
  static json::object at(const std::string& uri, std::uint32_t line, std::uint32_t character,
                         std::optional<std::string> new_name = std::nullopt) {
    json::object params = position_params(uri, line, character);
    if (new_name) params["newName"] = *new_name;
    return params;
  }
};


// Without a `documentChanges` capability the answer is the plain `changes` map from URI to edits.
TEST(RenameE2E, ConstantInItsDocumentInBothEditForms) {
  Session s("constant");
  const auto a = s.ws.uri("events/a.txt");
  open_document(s.server, a, 4, std::string(kEvent));
  // The range covers the '@'; a cursor on the '@' counts, and so does one inside a comment.
  EXPECT_EQ(s.ask("textDocument/prepareRename", Session::at(a, 0, 0)), line_range(0, 0, 9));
  EXPECT_EQ(s.ask("textDocument/prepareRename", Session::at(a, 2, 25)), line_range(2, 22, 31));

  const json::value expected_edits = json::array{line_edit(0, 0, 9, "@other"), line_edit(3, 13, 22, "@other")};
  EXPECT_EQ(s.ask("textDocument/rename", Session::at(a, 0, 3, "@other")),
            json::value(json::object{{"changes", json::object{{a, expected_edits}}}}));

  // A name without the @, an @ with nothing after it, and no name at all are each refused with the
  // same message.
  for (const std::string bad : {"other", "@", ""}) {
    const auto refused = s.ask("textDocument/rename", Session::at(a, 0, 3, bad));
    ASSERT_TRUE(refused.is_object()) << bad;
    EXPECT_EQ(refused.at("code"), -32803);
    EXPECT_EQ(refused.at("message"),
              "Rename cancelled: replacement name must be an @constant with a non-empty identifier after @");
  }
}

// The cursor starts on the quoted occurrence here, so the rename also has to work from a use, and
// the answer must carry the version the document was opened with, 4.
TEST(RenameE2E, VersionedEditsWhenTheClientSupportsThem) {
  Session s("versioned", json::object{{"workspace", json::object{{"workspaceEdit",
                                                                   json::object{{"documentChanges", true}}}}}});
  const auto a = s.ws.uri("events/a.txt");
  open_document(s.server, a, 4, std::string(kEvent));
  const json::value expected = json::object{
      {"documentChanges",
       json::array{json::object{{"textDocument", json::object{{"uri", a}, {"version", 4}}},
                                {"edits", json::array{line_edit(0, 0, 9, "@x"), line_edit(3, 13, 22, "@x")}}}}}};
  EXPECT_EQ(s.ask("textDocument/rename", Session::at(a, 3, 15, "@x")), expected);
}

TEST(RenameE2E, PrepareRenameOfAnEntityNameAndOfNothing) {
  Session s("entity");
  const auto a = s.ws.uri("events/a.txt");
  open_document(s.server, a, 1, std::string(kEvent));
  // "do_thing" in `call = do_thing`: the symbol's own token, from any of its characters or just
  // after it; the key of the statement offers nothing.
  EXPECT_EQ(s.ask("textDocument/prepareRename", Session::at(a, 2, 14)), line_range(2, 11, 19));
  EXPECT_EQ(s.ask("textDocument/prepareRename", Session::at(a, 2, 19)), line_range(2, 11, 19));
  EXPECT_EQ(s.ask("textDocument/prepareRename", Session::at(a, 2, 6)), json::value(nullptr));
  EXPECT_EQ(s.ask("textDocument/prepareRename", Session::at(a, 5, 0)), json::value(nullptr));
  // With nothing to rename under the cursor, here the closing brace, rename answers null and not
  // an error.
  EXPECT_EQ(s.ask("textDocument/rename", Session::at(a, 5, 0, "x")), json::value(nullptr));
}

// The definition, a quoted use (the name inside its quotes replaced, the quotes kept, as references
// list it) and two uses on one line, over four files; both forms answer the same edits.
TEST(RenameE2E, EntityAcrossTheWorkspace) {
  Session s("entity-rename", json::object{{"workspace", json::object{{"workspaceEdit",
                                                                       json::object{{"documentChanges", true}}}}}});
  const auto a = s.ws.uri("events/a.txt");
  open_document(s.server, a, 7, std::string(kEvent));
  const auto answer = s.ask("textDocument/rename", Session::at(a, 2, 14, "do_other"));
  ASSERT_TRUE(answer.is_object()) << answer;
  ASSERT_TRUE(answer.as_object().contains("documentChanges")) << answer;
  // Keyed by URI because objects compare without regard to order, so the test does not depend on
  // the order in which the server lists the documents.
  json::object by_uri;
  for (const auto& change : answer.at("documentChanges").as_array()) {
    by_uri[change.at("textDocument").at("uri").as_string()] =
        json::object{{"edits", change.at("edits")}, {"version", change.at("textDocument").at("version")}};
  }
  // Only a.txt is open, so only it carries a version; the files read from disk have null.
  const json::value expected = json::object{
      {a, json::object{{"edits", json::array{line_edit(2, 11, 19, "do_other")}}, {"version", 7}}},
      {s.ws.uri("events/b.txt"), json::object{{"edits", json::array{line_edit(1, 12, 20, "do_other")}}, {"version", nullptr}}},
      {s.ws.uri("events/c.txt"),
       json::object{{"edits", json::array{line_edit(1, 9, 17, "do_other"), line_edit(1, 25, 33, "do_other")}},
                    {"version", nullptr}}},
      {s.ws.uri("common/scripted_effects/e.txt"),
       json::object{{"edits", json::array{line_edit(0, 0, 8, "do_other")}}, {"version", nullptr}}}};
  EXPECT_EQ(json::value(by_uri), expected);

  // An open document's unsaved text decides its edits: one use left in c.txt.
  const auto c = s.ws.uri("events/c.txt");
  open_document(s.server, c, 3, "third_event = {\n  x = 1\n  call = do_thing\n}\n");
  const auto unsaved = s.ask("textDocument/rename", Session::at(a, 2, 14, "do_other"));
  ASSERT_TRUE(unsaved.is_object()) << unsaved;
  // Without this flag the loop would pass silently if the answer left c.txt out.
  bool seen = false;
  for (const auto& change : unsaved.at("documentChanges").as_array()) {
    if (change.at("textDocument").at("uri") != json::value(c)) continue;
    seen = true;
    EXPECT_EQ(change.at("textDocument").at("version"), 3);
    EXPECT_EQ(change.at("edits"), json::value(json::array{line_edit(2, 9, 17, "do_other")}));
  }
  EXPECT_TRUE(seen);

  const auto refused = s.ask("textDocument/rename", Session::at(a, 2, 14, "do other"));
  ASSERT_TRUE(refused.is_object());
  EXPECT_EQ(refused.at("code"), -32803);
  EXPECT_EQ(refused.at("message"),
            "Rename cancelled: replacement name must be one script identifier or a complete quoted name");
}

// A document edited while the rename reads its texts: the edit is refused as content modified,
// and the same rename afterwards succeeds.
TEST(RenameE2E, DocumentChangedDuringTheRename) {
  // The process id keeps test processes running at the same time from sharing the hold files.
  const auto dir = std::filesystem::temp_directory_path() / ("qelvok-rename-hold-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto hold = dir / "hold";
  const auto ready = dir / "ready";
  ServerOptions options;
  // The variables have to be in the options before the session starts the server. The hold file
  // itself is created only after the document is open.
  options.set_env = {{"QELVOK_NAV_SNAPSHOT_HOLD_FILE", hold.string()},
                     {"QELVOK_NAV_SNAPSHOT_HOLD_READY_FILE", ready.string()}};
  Session s("hold", {}, options);
  const auto a = s.ws.uri("events/a.txt");
  open_document(s.server, a, 1, std::string(kEvent));
  write_text_file(hold, "hold");
  // Sent without waiting for the answer: `ask` would block here, since the rename cannot finish
  // while the hold file exists.
  const auto id = s.server.request("textDocument/rename", Session::at(a, 2, 14, "do_other"));
  ASSERT_TRUE(wait_for_file(ready));
  // The added newline comes after all the text, so no edit position moves; the change of the
  // document alone must cause the refusal.
  change_document(s.server, a, 2, std::string(kEvent) + "\n");
  // A round trip sent after the change: once it is answered, the server has got past the change,
  // and the hold can be released without a race.
  s.ask("textDocument/foldingRange", json::object{{"textDocument", json::object{{"uri", a}}}});
  std::filesystem::remove(hold);
  const auto answer = s.server.wait_response(id);
  ASSERT_TRUE(answer && answer->error());
  // -32801 is the protocol's ContentModified, distinct from the -32803 (RequestFailed) given for a
  // bad name, so a client can tell that trying again makes sense.
  EXPECT_EQ(answer->error()->at("code"), json::value(-32801));
  EXPECT_EQ(answer->error()->at("message"),
            json::value("Rename cancelled: documents changed while rename edits were being collected; try again"));
  EXPECT_TRUE(s.ask("textDocument/rename", Session::at(a, 2, 14, "do_other")).is_object());
  std::filesystem::remove_all(dir);
}

}  // namespace rename_e2e
}  // namespace qelvok::testsupport
