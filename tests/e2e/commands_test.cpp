// workspace/executeCommand through the binary: every id of the command table answers, unknown or
// mis-cased ids and bad arguments are -32602, the informational commands, the cache purge followed
// by a cold scan, and the baseline write followed by suppression.
#include <algorithm>
#include <gtest/gtest.h>

#include <fstream>

#include <boost/json.hpp>

#include "mod_session.hpp"
#include "server_process.hpp"

namespace {

namespace json = boost::json;
using qelvok::testsupport::Message;
using qelvok::testsupport::published;
using qelvok::testsupport::ServerOptions;
using qelvok::testsupport::ServerProcess;

// Drives workspace/executeCommand in a real server process and checks the JSON-RPC answers, with a
// fresh workspace folder per scenario. The tests share one shape: write files, start the server so
// that its scan finds them, send commands, then shut down and expect exit code 0. A command's side
// effects are read back from the messages the server has sent, where a position taken before the
// request separates new messages from old. Files must be on disk before the start, and a server is
// ended before another one reads what it wrote.
struct CommandsWorkspace : qelvok::testsupport::ModWorkspace {
  explicit CommandsWorkspace(const std::string& name) : ModWorkspace("qelvok-cmd-", name) {}
};

// Variables a developer may have set in the shell are removed, so that they cannot change what the
// spawned server does. The result is a plain value: a test may copy it and append further
// variables, as the fix-all test does.
ServerOptions commands_options() {
  ServerOptions o;
  o.unset_env = {"QELVOK_PROFILE", "QELVOK_REQUEST_PANIC_ONCE", "QELVOK_VALIDATE_PANIC_ONCE"};
  o.set_env = {{"QELVOK_RETRY_DEADLINE_MS", "5000"}};
  return o;
}

// Sends the request and blocks for up to 60 seconds for the answer with the same id. An empty
// optional means that no answer came; an error answer is returned like a result, so callers test
// the optional first and then result() or error(). The "arguments" member is sent even when it is
// empty, so a request without it, or with a progress token, has to be built by hand.
std::optional<Message> command(ServerProcess& server, std::string_view id, json::array args = {}) {
  const auto request = server.request("workspace/executeCommand", json::object{{"command", id}, {"arguments", args}});
  return server.wait_response(request, std::chrono::seconds(60));
}

TEST(Commands, EveryIdAnswersAndUnknownIdsAreInvalidParams) {
  // Line numbers in the expectations below follow from this fixture: "namespace" is on the first
  // line of a.txt, ev_b on the second and ev_a on the third. The graph data counts them from 1
  // (ev_b is 2), the position arguments from 0 (ev_b is 1). Inserting a line in a.txt shifts both.
  CommandsWorkspace ws("table");
  std::filesystem::create_directories(ws.root / "events");
  std::filesystem::create_directories(ws.root / "localisation/english");
  // ev_b lacks its required "_desc" key; ev_a has it.
  { std::ofstream(ws.root / "events/a.txt") << "namespace = test\nev_b = { }\nev_a = { }\n"; }
  { std::ofstream(ws.root / "localisation/english/a_l_english.yml") << "\xEF\xBB\xBFl_english:\n ev_a_desc:0 \"An event whose description runs past the sixty characters of a label\"\n"; }
  ServerProcess server(commands_options());
  // The cache is kept inside this test's workspace, so that the clearAllCaches row works on a
  // folder no other test uses.
  qelvok::testsupport::start_with_rules(server, ws, "described_rules",
                                        json::object{{"cacheDir", (ws.root / ".cache").string()}});

  // One row of the table. The rows run in order against a single server, so a row sees what the
  // earlier ones left behind: the graph rows, for instance, draw on an index that has been cleared
  // and rebuilt by then.
  struct Case {
    std::string id;
    json::array args;
    // Receives the answer, be it a result or an error. An ASSERT in it leaves just this function,
    // so the remaining rows still run after a failure.
    std::function<void(const Message&)> check;
  };
  auto is_text = [](const Message& m) { ASSERT_NE(m.result(), nullptr) << json::serialize(m.json); EXPECT_TRUE(m.result()->is_string()); };
  const std::vector<Case> cases{
      {"getFileTypes", {}, [](const Message& m) { EXPECT_EQ(*m.result(), json::array{}); }},
      {"getFileTypes", {"C:/Mod/Events/my_events.txt"}, [](const Message& m) {
         // The path is not in the workspace and is written with a capital "Events", yet it yields
         // the type: the answer rests on the path's text, not on an indexed file, and the folder's
         // case does not matter.
         EXPECT_EQ(*m.result(), (json::array{"event"})); }},
      {"exportProfilingLog", {}, is_text},
      {"cacheVanilla", {}, [](const Message& m) {
         EXPECT_EQ(*m.result(), "No base-game directory is set or found; nothing was rebuilt."); }},
      {"clearAllCaches", {}, [](const Message& m) {
         ASSERT_NE(m.result(), nullptr) << json::serialize(m.json);
         // Compared by prefix because the number of removed files follows in the brackets.
         EXPECT_TRUE(std::string_view(m.result()->as_string()).starts_with("Caches cleared (")) << json::serialize(m.json); }},
      {"reloadrulesconfig", {}, [](const Message& m) {
         EXPECT_EQ(*m.result(), "Rules config reloaded; workspace re-validated."); }},
      {"genlocall", {}, [](const Message& m) {
         ASSERT_NE(m.result(), nullptr) << json::serialize(m.json);
         EXPECT_EQ(*m.result(), json::parse(R"([{"content": "l_english:\n ev_b_desc:0 \"TODO\"\n",
                                                 "filename_suggestion": "generated_l_english.yml",
                                                 "language": "english"}])")); }},
      {"fixAllWorkspace", {}, [](const Message& m) {
         EXPECT_EQ(*m.result(), "No auto-fixable problems in the workspace."); }},
      {"formatWorkspace", {}, [](const Message& m) { ASSERT_NE(m.result(), nullptr); EXPECT_TRUE(m.result()->is_string()); }},
      {"reindexWorkspace", {}, [](const Message& m) { EXPECT_EQ(*m.result(), "Workspace re-indexed."); }},
      {"validateWorkspace", {}, [](const Message& m) {
         ASSERT_NE(m.result(), nullptr);
         const auto text = json::serialize(*m.result());
         // A Boost.JSON object serialises its members in insertion order, so this also pins
         // filesWithErrors as the first of the seven members.
         EXPECT_TRUE(text.starts_with("{\"filesWithErrors\":")) << text;
         EXPECT_EQ(m.result()->as_object().size(), 7u); }},
      {"writeDiagnosticsBaseline", {1, 2}, [](const Message& m) {
         ASSERT_NE(m.error(), nullptr);
         EXPECT_EQ(m.error()->at("code"), -32602);
         EXPECT_EQ(m.error()->at("message"), "Expected one optional workspace-relative baseline path"); }},
      {"getGraphData", {"  ", 1}, [](const Message& m) {
         // Two blanks count as an empty name. The depth of 1 is valid, so the complaint can
         // concern the first argument alone.
         EXPECT_EQ(m.error()->at("message"), "getGraphData: first argument must be a non-empty entity type name"); }},
      {"getGraphData", {"event", "2"}, [](const Message& m) {
         // The refused value is echoed as JSON, which is why the string "2" keeps its quotes in
         // the message while 2.5 in the next row has none.
         EXPECT_EQ(m.error()->at("message"), "getGraphData: depth must be an integer, got \"2\""); }},
      {"getGraphData", {"event", 2.5}, [](const Message& m) {
         EXPECT_EQ(m.error()->at("message"), "getGraphData: depth must be an integer, got 2.5"); }},
      {"getGraphData", {"event", -3}, [](const Message& m) {
         EXPECT_EQ(m.error()->at("message"), "getGraphData: depth must be at least 1, got -3"); }},
      // The type named in another case; ev_a's label is its description cut at 60 characters.
      {"getGraphData", {"EVENT", 1}, [&ws](const Message& m) {
         ASSERT_NE(m.result(), nullptr) << json::serialize(m.json);
         const std::string file = (ws.root / "events/a.txt").string();
         // Builds the node expected for an event of a.txt, with its line counted from 1. It has no
         // "name"; a caller adds that for an event that has a description text. Member order is
         // irrelevant to the comparison, but the order of the nodes in the array is not: ev_b
         // comes before ev_a, as in the file.
         auto node = [&](std::string_view id, std::uint32_t line) {
           return json::object{{"abbreviation", "E"},
                               {"details", json::array{json::object{{"key", "file"}, {"values", json::array{"events/a.txt"}}}}},
                               {"entityType", "event"},
                               {"entityTypeDisplayName", "Event"},
                               {"id", id},
                               {"isPrimary", true},
                               {"location", json::object{{"column", 1}, {"filename", file}, {"line", line}}},
                               {"references", json::array{}}};
         };
         auto labelled = node("ev_a", 3);
         // The text up to and including "of" is exactly 60 characters; the rest, " a label", is
         // replaced by a single ellipsis character, which takes three bytes in UTF-8.
         labelled["name"] = "An event whose description runs past the sixty characters of\xE2\x80\xA6";
         EXPECT_EQ(*m.result(), (json::array{node("ev_b", 2), labelled})); }},
      {"getGraphData", {"event", 2.0, nullptr}, [](const Message& m) {
         // A depth of 2.0 draws no complaint, as it is a whole number; the message is about the
         // root instead. An explicit null there is refused, not treated as an omitted argument.
         EXPECT_EQ(m.error()->at("message"), "getGraphData: root instance must be a non-empty string"); }},
      {"getGraphEntityAtPosition", {ws.uri("events/a.txt"), 2.0, 0}, [](const Message& m) {
         // Stricter than the depth of getGraphData: a line given as 2.0 is refused although its
         // value is whole.
         EXPECT_EQ(m.error()->at("message"), "getGraphEntityAtPosition: line must be a non-negative integer"); }},
      {"getGraphEntityAtPosition", {ws.uri("events/a.txt"), 0, 0}, [](const Message& m) {
         ASSERT_NE(m.result(), nullptr) << json::serialize(m.json);
         // The first line holds the namespace and no event. That is a successful answer whose
         // result is JSON null, hence the two checks: the member must be present, and its value
         // must be null.
         EXPECT_EQ(*m.result(), nullptr); }},
      {"getGraphEntityAtPosition", {ws.uri("events/a.txt"), 1, 9}, [](const Message& m) {
         ASSERT_NE(m.result(), nullptr) << json::serialize(m.json);
         // Column 9 of "ev_b = { }", counted from 0, is the closing brace, so a position inside
         // the event's block finds it as well as one on its name.
         EXPECT_EQ(*m.result(), (json::object{{"entityType", "event"}, {"name", "ev_b"}})); }},
      {"getSetupReport", {}, [](const Message& m) { ASSERT_NE(m.result(), nullptr); EXPECT_TRUE(m.result()->is_object()); }},
      {"GetSetupReport", {}, [](const Message& m) {
         // Ids are matched exactly: a capital first letter, or the trailing blank of the next row,
         // makes the command unknown.
         EXPECT_EQ(m.error()->at("code"), -32602);
         EXPECT_EQ(m.error()->at("message"), "unknown command: GetSetupReport"); }},
      {"getSetupReport ", {}, [](const Message& m) { EXPECT_EQ(m.error()->at("code"), -32602); }},
      {"", {}, [](const Message& m) { EXPECT_EQ(m.error()->at("message"), "unknown command: "); }},
  };
  for (const auto& c : cases) {
    // Without the id and arguments in the trace, a failure inside a shared check such as is_text
    // would not tell which row it belongs to.
    SCOPED_TRACE(c.id + " " + json::serialize(c.args));
    const auto answer = command(server, c.id, c.args);
    ASSERT_TRUE(answer);
    c.check(*answer);
  }
  // Parameters that cannot be decoded are answered with the member that is missing or of the wrong
  // kind, never with the decoding library's words or source location.
  struct BadParams {
    std::string method;
    json::value params;
    std::string message;
  };
  // These go through request() directly, because command() can only build well-formed parameters.
  // The message names the innermost member at fault: an empty textDocument object is reported as a
  // missing "uri".
  for (const auto& c : std::vector<BadParams>{
           {"workspace/executeCommand", json::object{}, R"(invalid ExecuteCommandParams: missing "command")"},
           {"workspace/executeCommand", json::object{{"command", 5}},
            R"(invalid ExecuteCommandParams: "command" must be a string)"},
           {"workspace/executeCommand", json::object{{"command", "getSetupReport"}, {"arguments", "x"}},
            R"(invalid ExecuteCommandParams: "arguments" must be an array)"},
           {"workspace/executeCommand", json::array{}, "invalid ExecuteCommandParams: parameters must be an object"},
           {"textDocument/codeAction", json::object{}, R"(invalid CodeActionParams: missing "textDocument")"},
           {"textDocument/codeAction", json::object{{"textDocument", 1}},
            R"(invalid CodeActionParams: "textDocument" must be an object)"},
           {"textDocument/codeAction", json::object{{"textDocument", json::object{}}},
            R"(invalid CodeActionParams: missing "uri")"},
           {"callHierarchy/incomingCalls", json::object{}, R"(invalid CallHierarchyIncomingCallsParams: missing "item")"},
           {"textDocument/completion", json::object{{"textDocument", 1}},
            "invalid CompletionParams: a text document must be an object"}}) {
    SCOPED_TRACE(c.method + " " + json::serialize(c.params));
    const auto answer = server.wait_response(server.request(c.method, c.params), std::chrono::seconds(60));
    ASSERT_TRUE(answer);
    ASSERT_NE(answer->error(), nullptr) << json::serialize(answer->json);
    EXPECT_EQ(answer->error()->at("code"), -32602);
    EXPECT_EQ(answer->error()->at("message"), json::value(c.message));
  }
  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
}

// The log lines, progress values and publications of the messages received from `from` on.
struct SeenSince {
  // In order of arrival, which the cache test relies on to prove which phase came first.
  std::vector<std::string> logs;
  std::vector<json::value> progress;
  // One diagnostics array for each publication of the chosen document; the last one is its current
  // state.
  std::vector<json::value> publications;
};
// `from` is an index into received(), to be taken before the request is sent; messages from
// earlier activity would otherwise be counted too. The result is a snapshot: what arrives after
// the call is not in it.
SeenSince seen_since(const ServerProcess& server, std::size_t from, std::string_view token, const std::string& uri) {
  SeenSince out;
  const auto all = server.received();
  for (std::size_t i = from; i < all.size(); ++i) {
    const auto& m = all[i];
    if (m.method() == "window/logMessage") out.logs.emplace_back(std::string_view(m.params()->at("message").as_string()));
    // A progress token may be a number as well as a string in the protocol, and get_string()
    // requires a string, so the kind has to be tested first.
    if (m.method() == "$/progress" && m.params()->at("token").is_string() &&
        std::string_view(m.params()->at("token").get_string()) == token) {
      out.progress.push_back(m.params()->at("value"));
    }
    if (m.method() == "textDocument/publishDiagnostics" && std::string_view(m.params()->at("uri").as_string()) == uri) {
      out.publications.push_back(m.params()->at("diagnostics"));
    }
  }
  return out;
}

// Index of the first line with the prefix, or lines.size() if there is none. An absent line thus
// compares greater than any found one: with five lines it gives 5, and "5 < size" fails.
std::size_t position_of(const std::vector<std::string>& lines, std::string_view prefix) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].starts_with(prefix)) return i;
  }
  return lines.size();
}

TEST(Commands, ClearAllCachesIsFollowedByAColdScan) {
  CommandsWorkspace ws("clear");
  std::filesystem::create_directories(ws.root / "events");
  { std::ofstream(ws.root / "events/bad.txt") << "ev_bad = {\n    count = 50\n}\n"; }
  { std::ofstream(ws.root / "events/good.txt") << "ev_good = { }\n"; }
  const auto cache = ws.root / ".cache";
  ServerProcess server(commands_options());
  qelvok::testsupport::start_with_rules(server, ws, "rules", json::object{{"cacheDir", cache.string()}});
  const std::string bad = ws.uri("events/bad.txt");

  // Warm: a re-index reads both trees from the parse cache.
  std::size_t from = server.received().size();
  const auto reindexed = command(server, "reindexWorkspace");
  ASSERT_TRUE(reindexed && reindexed->result()) << (reindexed ? json::serialize(reindexed->json) : "no answer");
  ASSERT_EQ(*reindexed->result(), "Workspace re-indexed.");
  const auto warm = seen_since(server, from, "", bad).logs;
  // The two hits are bad.txt and good.txt, whose trees the start's scan has stored. This warm pass
  // gives the later "0 cache hits, 2 misses" its meaning.
  EXPECT_LT(position_of(warm, "Indexing pass: 2 cache hits, 0 misses"), warm.size())
      << json::serialize(json::value_from(warm));

  // Cleared: the cache folder is emptied, and the scan that follows parses every file again,
  // reports its phases through the command's progress and publishes the findings afresh.
  from = server.received().size();
  // Sent by hand because the progress reports are tied to a workDoneToken, which command() does
  // not send.
  const auto id = server.request("workspace/executeCommand",
                                 json::object{{"command", "clearAllCaches"}, {"workDoneToken", "clear-1"}});
  const auto answer = server.wait_response(id, std::chrono::seconds(60));
  ASSERT_TRUE(answer && answer->result()) << (answer ? json::serialize(answer->json) : "no answer");
  const std::string text(answer->result()->as_string());
  EXPECT_TRUE(text.starts_with("Caches cleared (")) << text;
  EXPECT_TRUE(text.ends_with(" files); workspace re-indexed.")) << text;
  EXPECT_NE(text, "Caches cleared (0 files); workspace re-indexed.") << "the initial scan stored trees";

  // Read once the answer is in, so the test also expects logs, progress and publications to be
  // sent before the command is answered.
  const auto seen = seen_since(server, from, "clear-1", bad);
  const auto cleared = position_of(seen.logs, "Parse cache: settings changed, cleared");
  const auto cold = position_of(seen.logs, "Indexing pass: 0 cache hits, 2 misses");
  const auto complete = position_of(seen.logs, "Workspace validation complete: 1 errors across 2 files");
  // The three comparisons form a chain up to the size of the log. As a missing line has the size
  // as its position, they prove together that each line is present and that they came in this
  // order.
  EXPECT_LT(cleared, cold);
  EXPECT_LT(cold, complete);
  ASSERT_LT(complete, seen.logs.size()) << json::serialize(json::value_from(seen.logs));

  ASSERT_GE(seen.progress.size(), 3u);
  EXPECT_EQ(seen.progress.front().at("kind"), "begin");
  EXPECT_EQ(seen.progress.front().at("title"), "Qelvok: Clear all caches and reindex");
  EXPECT_EQ(seen.progress.front().at("cancellable"), true);
  // The bounds leave out the first and the last value, which are the begin and the end; with the
  // minimum of three values just index 1 is checked.
  for (std::size_t i = 1; i + 1 < seen.progress.size(); ++i) EXPECT_EQ(seen.progress[i].at("kind"), "report");
  EXPECT_EQ(seen.progress.back().at("kind"), "end");
  EXPECT_EQ(std::string_view(seen.progress.back().at("message").as_string()), text);

  ASSERT_FALSE(seen.publications.empty());
  // The out-of-range count is published again (beside the never-used warning of `ev_bad`).
  const auto& republished = seen.publications.back().as_array();
  EXPECT_TRUE(std::any_of(republished.begin(), republished.end(),
                          [](const json::value& d) { return d.at("code") == "QZ240"; }))
      << json::serialize(seen.publications.back());
  // The cold scan stored its trees again.
  EXPECT_TRUE(std::filesystem::is_directory(cache / "parse-cache"));
  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
}

TEST(Commands, AWrittenBaselineSuppressesTheFindingsItHolds) {
  CommandsWorkspace ws("baseline");
  std::filesystem::create_directories(ws.root / "localisation/english");
  { std::ofstream(ws.root / "localisation/english/a_l_english.yml") << "l_english:\n key_b:0 text\"\n"; }
  ServerProcess server(commands_options());
  qelvok::testsupport::start_with_rules(server, ws, "described_rules");
  const auto written = command(server, "writeDiagnosticsBaseline", {"baseline.txt"});
  ASSERT_TRUE(written);
  ASSERT_NE(written->result(), nullptr) << json::serialize(written->json);
  // The text of key_b lacks its opening quote, which gives the baseline at least one finding to
  // hold. The exact number is left open, so that a further finding on this file does not break the
  // test.
  EXPECT_GE(written->result()->at("hashes").to_number<std::int64_t>(), 1) << json::serialize(written->json);
  EXPECT_TRUE(std::filesystem::exists(ws.root / "baseline.txt"));
  // A second write while nothing changed holds the same keys; the file is replaced whole.
  const auto again = command(server, "writeDiagnosticsBaseline", {"baseline.txt"});
  ASSERT_TRUE(again && again->result()) << (again ? json::serialize(again->json) : "no answer");
  EXPECT_EQ(again->result()->at("hashes"), written->result()->at("hashes"));
  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();

  // A server that reads the written baseline publishes none of the findings it holds.
  ServerProcess next(commands_options());
  qelvok::testsupport::start_with_rules(next, ws, "described_rules", json::object{{"diagnosticsBaseline", "baseline.txt"}});
  const std::string uri = ws.uri("localisation/english/a_l_english.yml");
  // The same text as on disk, so the findings match those recorded by the first server.
  qelvok::testsupport::open_document(next, uri, 1, "l_english:\n key_b:0 text\"\n", "yaml");
  const auto publication = published(next, uri);
  ASSERT_TRUE(publication);
  // The document is still published, with an empty list; silence would have failed the check
  // before this one.
  EXPECT_EQ(publication->params()->at("diagnostics"), json::array()) << json::serialize(publication->json);
  next.close_stdin();
  ASSERT_EQ(next.wait_exit(), 0) << next.stderr_text();
}

// The editor may take longer over the fix-all's workspace edit than a request to it is otherwise
// given: its answer is awaited however late it comes (here after a request sent later has timed
// out). A cancelled request ends the wait as cancelled, whatever the editor answers after; an edit
// that gets no answer, the server being asked to shut down meanwhile, is said to have none.
TEST(Commands, FixAllAwaitsTheEditorsLateAnswerAndSaysWhenNoneCame) {
  CommandsWorkspace ws("fixall-late");
  std::filesystem::create_directories(ws.root / "localisation/english");
  auto options = commands_options();
  // One millisecond makes an unanswered request to the editor time out almost at once. The edit
  // request outlives that limit, which is what the first part of the test shows.
  options.set_env.emplace_back("QELVOK_CLIENT_REQUEST_TIMEOUT_MS", "1");
  // The timeout is observed through a warning on stderr, so the log level has to let warnings
  // through.
  options.set_env.emplace_back("QELVOK_LOG", "qelvok_jsonrpc=warn");
  ServerProcess server(options);
  // The refresh request is sent to editors that declare support for it; without this capability
  // there would be no second request to time out.
  qelvok::testsupport::start_with_rules(
      server, ws, "described_rules", {},
      json::object{{"workspace", json::object{{"semanticTokens", json::object{{"refreshSupport", true}}}}}});
  const auto refreshed = [&server] {
    return server.wait_for([](const Message& m) { return m.method() == "workspace/semanticTokens/refresh"; });
  };
  ASSERT_TRUE(refreshed());  // the start's scan
  const std::string uri = ws.uri("localisation/english/a_l_english.yml");
  qelvok::testsupport::open_document(server, uri, 1, "l_english:\n key_b:0 text\"\n", "yaml");
  ASSERT_TRUE(published(server, uri));
  // Returns the id without waiting: the command cannot finish until the test has answered the
  // edit, so waiting here would block.
  const auto fix_all = [&server] {
    return server.request("workspace/executeCommand", json::object{{"command", "fixAllWorkspace"}});
  };
  const auto edit_request = [&server] {
    return server.wait_for([](const Message& m) { return m.method() == "workspace/applyEdit"; });
  };

  const auto late = fix_all();
  const auto edit = edit_request();
  ASSERT_TRUE(edit);
  // A scan started now asks the editor to refresh its tokens; that request times out unanswered.
  ASSERT_TRUE(command(server, "reindexWorkspace"));
  const auto refresh = refreshed();
  ASSERT_TRUE(refresh);
  // The closing newline ends the id, so that id=1 is not found in the line for id=12.
  ASSERT_TRUE(server.wait_stderr_contains("request to the editor timed out method=workspace/semanticTokens/refresh id=" +
                                          json::serialize(*refresh->id()) + "\n"));
  server.respond(*edit->id(), json::object{{"applied", true}});
  const auto applied = server.wait_response(late);
  ASSERT_TRUE(applied && applied->result()) << (applied ? json::serialize(applied->json) : "no answer");
  EXPECT_EQ(*applied->result(), "Applied 1 fix(es) across 1 file(s)");

  // The edit was reported as applied, but the test never changes the open document. The missing
  // quote is still there, so each further run has an edit to propose.
  const auto cancelled = fix_all();
  const auto unwanted = edit_request();
  ASSERT_TRUE(unwanted);
  server.notify("$/cancelRequest", json::object{{"id", cancelled}});
  const auto answer = server.wait_response(cancelled);
  ASSERT_TRUE(answer && answer->error()) << (answer ? json::serialize(answer->json) : "no answer");
  // The protocol's code for a cancelled request.
  EXPECT_EQ(answer->error()->at("code"), -32800);
  // An answer that comes after the cancellation must do no harm; the next fix-all shows that the
  // server carries on.
  server.respond(*unwanted->id(), json::object{{"applied", true}});

  const auto unanswered = fix_all();
  ASSERT_TRUE(edit_request());
  // The edit just requested is deliberately left unanswered. Shutdown is what ends the wait, and
  // the fix-all then gets a result with a notice, not an error, since the editor may have applied
  // the edit without saying so.
  const auto shutdown = server.request("shutdown");
  const auto none = server.wait_response(unanswered);
  ASSERT_TRUE(none && none->result()) << (none ? json::serialize(none->json) : "no answer");
  EXPECT_EQ(*none->result(), "The client gave no answer to the workspace edit; check whether the fixes were applied.");
  ASSERT_TRUE(server.wait_response(shutdown));
  // In the protocol, exit after a shutdown request means exit code 0, so this test ends the server
  // that way and not by closing its input.
  server.notify_without_params("exit");
  EXPECT_EQ(server.wait_exit(), 0);
}

// getGraphData refuses while it has nothing to draw from: no rules, or an empty index.
TEST(Commands, GraphDataWithoutRulesOrIndexedEntitiesIsAFailure) {
  {
    // Rules are loaded here but the workspace has no files, so the index stays empty.
    CommandsWorkspace ws("graph-empty");
    ServerProcess server(commands_options());
    qelvok::testsupport::start_with_rules(server, ws, "described_rules");
    const auto answer = command(server, "getGraphData", {"event", 1});
    ASSERT_TRUE(answer && answer->error()) << (answer ? json::serialize(answer->json) : "no answer");
    EXPECT_EQ(answer->error()->at("message"), "getGraphData: the workspace index is empty; no entities have been indexed");
    server.close_stdin();
    ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
  }
  {
    CommandsWorkspace ws("graph-norules");
    std::filesystem::create_directories(ws.root / "events");
    { std::ofstream(ws.root / "events/a.txt") << "ev_a = { }\n"; }
    ServerProcess server(commands_options());
    // Initialised by hand, without a rules folder, since start_with_rules would supply one. The
    // workspace does hold an event file, so the refusal comes from the missing rules and not from
    // a lack of files.
    ASSERT_TRUE(server.initialize_with_params(json::object{
        {"processId", nullptr},
        {"rootUri", ws.folder()},
        {"capabilities", json::object{}}}));
    // The command waits for the start's scan to finish, so that the refusal cannot be put down to
    // a scan still under way.
    ASSERT_TRUE(qelvok::testsupport::wait_scan_summary(server));
    const auto answer = command(server, "getGraphData", {"event", 1});
    ASSERT_TRUE(answer && answer->error()) << (answer ? json::serialize(answer->json) : "no answer");
    EXPECT_EQ(answer->error()->at("message"), "getGraphData: no rules config is loaded, so no entity types are known");
    server.close_stdin();
    ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
  }
}

}  // namespace
