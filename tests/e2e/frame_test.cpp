// The server frame seen from an editor: command line, start and stop, framing errors, the
// method table's defaults and the request boundary.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mod_session.hpp"
#include "server_process.hpp"

// Helpers are in a namespace of this file's own: the folder is compiled in unity batches.
namespace {
namespace frame_e2e {

namespace json = boost::json;
using qelvok::testsupport::Message;
using qelvok::testsupport::ServerOptions;
using qelvok::testsupport::ServerProcess;

// The size check runs first and counts 41 characters after the prefix, 40 commit digits and the
// closing bracket. It keeps the indexing in the loop and the final back() inside the string. Only
// lower-case hex digits pass.
bool is_version_line(const std::string& line) {
  const std::string prefix = "qelvok-server 3.4.0 (source commit ";
  if (line.size() != prefix.size() + 41 || line.compare(0, prefix.size(), prefix) != 0) return false;
  for (std::size_t i = prefix.size(); i < prefix.size() + 40; ++i) {
    const char c = line[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return line.back() == ')';
}

// Text without a newline comes back whole, so a failed expectation still prints whatever the
// server wrote.
std::string version_line_of(const std::string& text) {
  const auto eol = text.find('\n');
  return eol == std::string::npos ? text : text.substr(0, eol);
}

// The caller passes in the version line it has just read, because the commit in it changes from
// build to build. That makes the rest an exact comparison, down to the final newline, but it
// proves nothing about the line itself, which is_version_line has to check.
std::string expected_help(const std::string& version_line) {
  return version_line +
         "\n"
         "\n"
         "Qelvok language server for Paradox game scripts.\n"
         "Communicates over stdin/stdout using the Language Server Protocol.\n"
         "\n"
         "USAGE:\n"
         "    qelvok-server              Start the LSP server (default)\n"
         "    qelvok-server --help       Show this help\n"
         "    qelvok-server --version    Show version\n";
}

ServerOptions quiet_options(std::vector<std::string> args = {}) {
  ServerOptions options;
  options.args = std::move(args);
  // A value inherited from the shell that runs the tests would otherwise switch on logging, and
  // break the checks for empty standard error, or inject a panic into an unrelated test.
  options.unset_env = {"QELVOK_LOG", "QELVOK_PROFILE", "QELVOK_REQUEST_PANIC_ONCE"};
  return options;
}

// Well-formed hover parameters on a document that is not open (answered null).
json::object hover_params() {
  return json::object{{"textDocument", json::object{{"uri", "file:///a.txt"}}},
                      {"position", json::object{{"line", 0}, {"character", 0}}}};
}

ServerOptions logging_options(std::string filter = "info") {
  ServerOptions options = quiet_options();
  // QELVOK_LOG is also in the unset_env list of quiet_options, so the tests that look for log
  // lines rely on set_env winning over unset_env. The assignment replaces the whole list: further
  // variables have to be appended after this call, as the panic and cancel tests do.
  options.set_env = {{"QELVOK_LOG", std::move(filter)}};
  return options;
}

// The message must hold an error, since error() is dereferenced here without a check. A missing
// "code" or one that is not an integer throws, which gtest reports as a failure of the test.
std::int64_t error_code(const Message& m) { return m.error()->at("code").as_int64(); }
std::string error_message(const Message& m) {
  return std::string(m.error()->at("message").as_string());
}

// --- command line ---------------------------------------------------------------------------

struct SwitchCase {
  std::vector<std::string> args;
  bool help;  // else version
};

TEST(FrameCommandLine, SwitchesPrintAndExitZero) {
  // Help wins over version in either order, and unknown arguments before or after a switch do not
  // stop it from being found.
  const std::vector<SwitchCase> cases = {
      {{"--help"}, true},
      {{"-h"}, true},
      {{"--version"}, false},
      {{"-V"}, false},
      {{"--version", "--help"}, true},
      {{"--help", "--version"}, true},
      {{"-V", "-h"}, true},
      {{"--stdio", "-V", "extra"}, false},
      {{"unknown", "--help"}, true},
  };
  for (const auto& c : cases) {
    // The first two arguments are enough to tell all the cases apart in a failure message.
    SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
    ServerProcess server(quiet_options(c.args));
    // Standard input is left open on purpose: a server that missed the switch would sit waiting
    // for frames and never give the status 0 expected here.
    ASSERT_EQ(server.wait_exit(), 0);
    if (c.help) {
      // Help belongs on standard error and the version on standard output, so both branches also
      // check that the other stream stayed empty.
      EXPECT_EQ(server.stdout_bytes(), "");
      const auto err = server.stderr_text();
      const auto line = version_line_of(err);
      EXPECT_TRUE(is_version_line(line)) << line;
      EXPECT_EQ(err, expected_help(line));
    } else {
      EXPECT_EQ(server.stderr_text(), "");
      const auto out = server.stdout_bytes();
      // This has to be an ASSERT, because back() on an empty string is undefined.
      ASSERT_FALSE(out.empty());
      EXPECT_EQ(out.back(), '\n');
      // When the first newline is also the last character, there can be no second line.
      EXPECT_EQ(out.find('\n'), out.size() - 1) << "exactly one line";
      EXPECT_TRUE(is_version_line(out.substr(0, out.size() - 1))) << out;
    }
  }
}

TEST(FrameCommandLine, NearMissesStartTheServer) {
  // No switch matches unless it is spelled exactly; the server starts and stops cleanly when
  // standard input closes.
  for (const std::string arg : {"--HELP", "-H", "-help", "---help", "-v", "--Version",
                                "---version", "-hV", "--help=1", " -h"}) {
    SCOPED_TRACE(arg);
    ServerProcess server(quiet_options({arg}));
    // With no switch matched the server waits for frames, so the end of input is what lets it
    // exit.
    server.close_stdin();
    ASSERT_EQ(server.wait_exit(), 0);
    // Status 0 alone would not tell the cases apart, since a matched switch exits with 0 too. Two
    // empty streams show that neither the help nor the version was printed.
    EXPECT_EQ(server.stdout_bytes(), "");
    EXPECT_EQ(server.stderr_text(), "");
  }
}

TEST(FrameCommandLine, FailedWriteOfTheVersionIsReported) {
  ServerOptions options = quiet_options({"--version"});
  // On Linux this device opens normally and then fails every write with "no space left", so the
  // error arises while the version is being written and not when the stream is opened.
  options.stdout_path = "/dev/full";
  ServerProcess server(options);
  const auto status = server.wait_exit();
  // An empty status means that no exit was seen. Checking that first keeps a hanging server apart
  // from one that exited with the wrong status, and makes the dereference below valid.
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  EXPECT_NE(server.stderr_text().find("stdout"), std::string::npos) << server.stderr_text();
}

TEST(FrameCommandLine, ArgumentThatIsNotUnicodeFailsBeforeSwitches) {
  // The bytes 0xff and 0xfe occur nowhere in valid UTF-8. The valid --help stands in front of
  // them, so the missing usage text shows that all arguments are checked before any switch is
  // acted on.
  ServerProcess server(quiet_options({"--help", "\xff\xfe"}));
  const auto status = server.wait_exit();
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  EXPECT_EQ(server.stderr_text().find("USAGE:"), std::string::npos);
  EXPECT_NE(server.stderr_text().find("not valid Unicode"), std::string::npos);
}

// --- start and stop -------------------------------------------------------------------------

TEST(FrameLifecycle, StdinClosedAtOnceExitsCleanly) {
  ServerProcess server(logging_options());
  server.close_stdin();
  // The streams are compared after the exit, when the server can write nothing more. An earlier
  // look could miss a late line.
  ASSERT_EQ(server.wait_exit(), 0);
  EXPECT_EQ(server.stdout_bytes(), "");
  EXPECT_NE(server.stderr_text().find("LSP server shut down (stdin closed)"), std::string::npos)
      << server.stderr_text();
}

TEST(FrameLifecycle, NothingIsLoggedWithoutTheLogSwitches) {
  ServerProcess server(quiet_options());
  // A session that got through initialize has passed points where a log line could be written,
  // which makes the empty standard error below meaningful.
  ASSERT_TRUE(server.initialize());
  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0);
  EXPECT_EQ(server.stderr_text(), "");
}

TEST(FrameLifecycle, InitializeAnswersFullTextSync) {
  ServerProcess server(quiet_options());
  const auto response = server.initialize();
  ASSERT_TRUE(response);
  ASSERT_NE(response->result(), nullptr) << json::serialize(response->json);
  const auto& sync = response->result()->at("capabilities").at("textDocumentSync");
  EXPECT_EQ(sync.at("openClose"), true);
  // In the protocol 1 is full sync: the editor sends the whole text with every change, not edits
  // to ranges.
  EXPECT_EQ(sync.at("change"), 1);
  // The server wants to hear of saves but does not need the text again, since full sync has
  // already delivered it.
  EXPECT_EQ(sync.at("save"), (json::object{{"includeText", false}}));
  EXPECT_FALSE(sync.as_object().contains("willSave"));
  // The log line is a notification of its own and may arrive after the initialize answer, so it is
  // waited for. The method is tested first because && then skips params() for other messages,
  // which may have none.
  const auto logged = server.wait_for([](const qelvok::testsupport::Message& m) {
    return m.method() == "window/logMessage" && m.params()->at("message") == "Qelvok server initialized!";
  });
  ASSERT_TRUE(logged);
  // Message type 3 is "Info" in the protocol.
  EXPECT_EQ(logged->params()->at("type"), 3);
}

TEST(FrameLifecycle, ShutdownAnswersNullAndExitEndsServing) {
  ServerProcess server(logging_options());
  ASSERT_TRUE(server.initialize());
  const auto id = server.request("shutdown");
  const auto response = server.wait_response(id);
  ASSERT_TRUE(response);
  // A null result is still a result: result() then points to a JSON null, while a null pointer
  // means that the answer has no result member. Hence the two separate checks.
  ASSERT_NE(response->result(), nullptr) << json::serialize(response->json);
  EXPECT_TRUE(response->result()->is_null());
  // Standard input stays open: "exit" alone ends serving.
  server.notify_without_params("exit");
  ASSERT_EQ(server.wait_exit(), 0);
  // The log text is the same as after a real end of input, although it was "exit" that ended
  // serving here.
  EXPECT_NE(server.stderr_text().find("LSP server shut down (stdin closed)"), std::string::npos);
}

TEST(FrameLifecycle, ShutdownDoesNotEndServing) {
  ServerProcess server(quiet_options());
  ASSERT_TRUE(server.initialize());
  ASSERT_TRUE(server.wait_response(server.request("shutdown")));
  // An empty status after 300 ms means the server is still running. A passing run always spends
  // that time, so a longer wait would slow the suite.
  EXPECT_FALSE(server.wait_exit(std::chrono::milliseconds(300)).has_value());
  server.close_stdin();
  EXPECT_EQ(server.wait_exit(), 0);
}

TEST(FrameLifecycle, RequestsBeforeInitializeAreRefusedAndNotificationsDropped) {
  ServerProcess server(quiet_options());
  server.notify("didFocusFile", json::object{});
  server.notify("textDocument/didOpen",
                json::object{{"textDocument", json::object{{"uri", "file:///a.txt"},
                                                           {"languageId", "paradox"},
                                                           {"version", 1},
                                                           {"text", "a = b"}}}});
  const auto early = server.request("textDocument/hover", hover_params());
  const auto refused = server.wait_response(early);
  ASSERT_TRUE(refused);
  ASSERT_NE(refused->error(), nullptr) << json::serialize(refused->json);
  // The protocol's code for "server not initialized". It also shows that the request was refused
  // for its timing, as the same hover succeeds further down.
  EXPECT_EQ(error_code(*refused), -32002);
  ASSERT_TRUE(server.initialize(json::object{}, false));
  const auto later = server.request("textDocument/hover", hover_params());
  const auto answered = server.wait_response(later);
  ASSERT_TRUE(answered);
  EXPECT_NE(answered->result(), nullptr) << json::serialize(answered->json);
  // The notifications before initialize produced nothing: besides the log lines of initialize
  // itself, only the three answers came (refusal, initialize answer, hover answer).
  std::size_t others = 0;
  // Log lines are left out so that their number does not matter. Counting after the hover answer
  // means that anything sent earlier in reply to the two notifications would already be included
  // and push the count past 3.
  for (const auto& m : server.received()) others += m.method() == "window/logMessage" ? 0 : 1;
  EXPECT_EQ(others, 3u);
}

// --- framing errors --------------------------------------------------------------------------

TEST(FrameFraming, FirstFramingErrorIsAnsweredOnceAndEndsServing) {
  struct Case {
    std::string name;
    std::string bytes;
    std::int64_t code;
  };
  // Broken headers and broken JSON both give -32700, while JSON that parses but is not a JSON-RPC
  // message gives -32600. The length 67108865 is 64 * 1024 * 1024 + 1, one byte more than 64 MiB,
  // and is refused from the header alone, as no such body is sent.
  const std::vector<Case> cases = {
      {"invalid length", "Content-Length: abc\r\n\r\n", -32700},
      {"missing length", "Content-Type: x\r\n\r\n", -32700},
      {"over the limit", "Content-Length: 67108865\r\n\r\n", -32700},
      {"not JSON", qelvok::testsupport::frame("{not json"), -32700},
      {"not JSON-RPC", qelvok::testsupport::frame("{\"hello\":1}"), -32600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The "error" filter is enough for the decode failure looked for below.
    ServerProcess server(logging_options("error"));
    // A valid frame after the bad one is never read.
    server.send_raw(c.bytes + qelvok::testsupport::frame(
                                  R"({"jsonrpc":"2.0","id":1,"method":"shutdown"})"));
    ASSERT_EQ(server.wait_exit(), 0);  // standard input is still open
    const auto messages = server.received();
    // Exactly one message also proves that the shutdown request behind the bad bytes got no
    // answer.
    ASSERT_EQ(messages.size(), 1u) << server.stdout_bytes();
    ASSERT_NE(messages[0].error(), nullptr);
    // JSON-RPC uses a null id when the id of the failing request could not be read.
    EXPECT_TRUE(messages[0].id()->is_null());
    EXPECT_EQ(error_code(messages[0]), c.code);
    EXPECT_EQ(error_message(messages[0]), c.code == -32700 ? "Parse error" : "Invalid request");
    EXPECT_NE(server.stderr_text().find("failed to decode message: "), std::string::npos)
        << server.stderr_text();
  }
}

TEST(FrameFraming, InputEndingInsideAFrameIsAParseError) {
  ServerProcess server(quiet_options());
  // The header promises 50 bytes and only 10 follow. Until standard input closes the server can
  // but wait for the other 40, so the close below is what turns this into an error. A close
  // between frames, by contrast, writes nothing.
  server.send_raw("Content-Length: 50\r\n\r\n{\"jsonrpc\"");
  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0);
  const auto messages = server.received();
  ASSERT_EQ(messages.size(), 1u) << server.stdout_bytes();
  EXPECT_EQ(error_code(messages[0]), -32700);
}

// --- method table and request boundary -------------------------------------------------------

TEST(FrameMethodTable, UnservedRequestsAreMethodNotFound) {
  ServerProcess server(quiet_options());
  ASSERT_TRUE(server.initialize());
  for (const std::string method :
       {"textDocument/declaration", "textDocument/typeDefinition", "textDocument/implementation",
        "textDocument/signatureHelp", "textDocument/diagnostic", "textDocument/willSaveWaitUntil",
        "codeAction/resolve", "qelvok/unknown"}) {
    SCOPED_TRACE(method);
    const auto id = server.request(method, json::object{});
    const auto response = server.wait_response(id);
    ASSERT_TRUE(response);
    ASSERT_NE(response->error(), nullptr) << json::serialize(response->json);
    // The params are empty, yet the code is "method not found" and not "invalid params" (-32602),
    // so the method is looked up before its params are judged.
    EXPECT_EQ(error_code(*response), -32601);
  }
  // An unserved notification is ignored; the server still answers afterwards.
  server.notify("textDocument/willSave", json::object{});
  server.notify("qelvok/unknownNotification", json::object{});
  EXPECT_TRUE(server.wait_response(server.request("textDocument/hover", hover_params())));
}

TEST(FrameMethodTable, ServedRequestsAnswerAfterNotifications) {
  ServerProcess server(quiet_options());
  ASSERT_TRUE(server.initialize());
  // Notifications of every kind, then requests that wait for them. The first one's warning is
  // sent before any of the requests is answered.
  const std::string long_uri = "file:///tmp/" + std::string(9000, 'a') + ".txt";
  // This URI is 12 + 9000 + 4 = 9016 characters long, which is what draws the warning checked at
  // the end.
  const json::object too_long{{"uri", long_uri}, {"languageId", "paradox"}, {"version", 1}, {"text", "a"}};
  server.notify("textDocument/didOpen", json::object{{"textDocument", too_long}});
  const json::object doc{{"uri", "file:///tmp/a.txt"}, {"languageId", "paradox"},
                         {"version", 1},            {"text", "a = b"}};
  server.notify("textDocument/didOpen", json::object{{"textDocument", doc}});
  // The params have the wrong shape here and are absent two lines below. Neither may disturb the
  // requests that follow.
  server.notify("didFocusFile", json::array{1, 2});
  server.notify("didFocusFile", json::object{{"uri", "file:///tmp/a.txt"}});
  server.notify_without_params("didFocusFile");
  server.notify("workspace/didChangeConfiguration", json::object{{"settings", json::object{}}});
  server.notify("window/workDoneProgress/cancel", json::object{{"token", 7}});
  server.notify("textDocument/didClose",
                json::object{{"textDocument", json::object{{"uri", "file:///tmp/a.txt"}}}});
  const auto hover = server.request("textDocument/hover", hover_params());
  const auto colours = server.request("textDocument/documentColor", json::object{});
  // The lens comes back unchanged from resolve, so the same object serves as params and as
  // expected result.
  const json::object lens{{"range", json::object{}}, {"data", 5}};
  const auto resolve = server.request("codeLens/resolve", lens);
  const auto hover_response = server.wait_response(hover);
  ASSERT_TRUE(hover_response);
  EXPECT_TRUE(hover_response->result()->is_null());
  const auto colour_response = server.wait_response(colours);
  ASSERT_TRUE(colour_response);
  EXPECT_EQ(*colour_response->result(), json::array());
  const auto resolve_response = server.wait_response(resolve);
  ASSERT_TRUE(resolve_response);
  EXPECT_EQ(*resolve_response->result(), lens);
  const auto received = server.received();
  std::optional<std::size_t> warning;
  std::optional<std::size_t> first_answer;
  // The position in received() stands for the order of arrival, which is what the final comparison
  // rests on.
  for (std::size_t i = 0; i < received.size(); ++i) {
    if (!warning && received[i].method() == "window/showMessage") warning = i;
    // Only responses are asked for their id, and the kind is tested before get_int64(), which must
    // not be called on another kind such as a string or null. The match is on the hover's id
    // because the initialize answer comes earlier and would be found first.
    const auto* id = received[i].is_response() ? received[i].id() : nullptr;
    if (!first_answer && id != nullptr && id->is_int64() && id->get_int64() == hover) first_answer = i;
  }
  ASSERT_TRUE(warning);
  ASSERT_TRUE(first_answer);
  EXPECT_LT(*warning, *first_answer);
}

TEST(FrameMethodTable, ExecuteCommandReportsUnknownCommandsAndBadParams) {
  ServerProcess server(quiet_options());
  ASSERT_TRUE(server.initialize());
  const auto command =
      server.request("workspace/executeCommand", json::object{{"command", "nosuchcommand"}});
  const auto response = server.wait_response(command);
  ASSERT_TRUE(response);
  ASSERT_NE(response->error(), nullptr);
  // An unknown command name counts as a bad parameter, not as an unknown method, so it shares the
  // code with the ill-typed command below.
  EXPECT_EQ(error_code(*response), -32602);
  const auto bad = server.request("workspace/executeCommand", json::object{{"command", 5}});
  const auto bad_response = server.wait_response(bad);
  ASSERT_TRUE(bad_response);
  ASSERT_NE(bad_response->error(), nullptr);
  EXPECT_EQ(error_code(*bad_response), -32602);
}

TEST(FrameRequestBoundary, PanickingHandlerIsAnsweredInternalErrorAndServingGoesOn) {
  ServerOptions options = logging_options("error");
  // Appending keeps the QELVOK_LOG entry, without which the panic line would not reach standard
  // error. The hover below is the request that meets the injected panic.
  options.set_env.emplace_back("QELVOK_REQUEST_PANIC_ONCE", "1");
  ServerProcess server(options);
  ASSERT_TRUE(server.initialize());
  const auto first = server.request("textDocument/hover", hover_params());
  const auto failed = server.wait_response(first);
  ASSERT_TRUE(failed);
  ASSERT_NE(failed->error(), nullptr) << json::serialize(failed->json);
  EXPECT_EQ(error_code(*failed), -32603);
  EXPECT_EQ(error_message(*failed), "Internal error");
  // The editor gets only the fixed message; the details of the panic go to standard error.
  EXPECT_FALSE(failed->error()->as_object().contains("data"));
  // The next requests are answered normally.
  for (int i = 0; i < 3; ++i) {
    const auto next = server.wait_response(server.request("textDocument/hover", hover_params()));
    ASSERT_TRUE(next);
    EXPECT_NE(next->result(), nullptr) << json::serialize(next->json);
  }
  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0);
  const auto err = server.stderr_text();
  const auto at = err.find("request handler panicked");
  ASSERT_NE(at, std::string::npos) << err;
  // Searching again from one character past the first hit finds only a second occurrence.
  EXPECT_EQ(err.find("request handler panicked", at + 1), std::string::npos) << "logged once";
  // Without a newline, find() gives npos and the count stays larger than what is left, so substr()
  // simply runs to the end of the text.
  const auto line = err.substr(at, err.find('\n', at) - at);
  EXPECT_NE(line.find("textDocument/hover"), std::string::npos) << line;
  EXPECT_NE(line.find("QELVOK_REQUEST_PANIC_ONCE: injected panic"), std::string::npos) << line;
}

TEST(FrameRequestBoundary, CancelRequestIsNeverHeldBackNorAnswered) {
  ServerProcess server(quiet_options());
  ASSERT_TRUE(server.initialize());
  // A cancel for an id that is not running, and one for a request that has already finished.
  server.notify("$/cancelRequest", json::object{{"id", 999}});
  const auto id = server.request("textDocument/hover", hover_params());
  ASSERT_TRUE(server.wait_response(id));
  // The answer has already been received, so this id is certain to be finished when the cancel
  // arrives.
  server.notify("$/cancelRequest", json::object{{"id", id}});
  const auto after = server.request(
      "textDocument/definition",
      json::object{{"textDocument", json::object{{"uri", "file:///nowhere/x.txt"}}},
                   {"position", json::object{{"line", 0}, {"character", 0}}}});
  const auto response = server.wait_response(after);
  ASSERT_TRUE(response);
  EXPECT_NE(response->result(), nullptr);
  // Only answers to requests came: the initialize answer, the log line and the two answers.
  for (const auto& m : server.received()) {
    if (m.is_response()) {
      // A server that wrongly answered a cancel would have no request id to use, and such an error
      // carries a null id.
      EXPECT_FALSE(m.id()->is_null()) << json::serialize(m.json);
    }
  }
}

// A number beyond the range of a double is valid JSON: the request holding it is answered, its
// echo is JSON (the number written as null) and serving goes on.
TEST(FrameRequestBoundary, NumbersBeyondTheRangeOfADoubleAreServed) {
  ServerProcess server(logging_options("error"));
  ASSERT_TRUE(server.initialize());
  struct Case {
    std::int64_t id;
    std::string number;
    std::string echoed;  // as the answer writes it
  };
  // Too large a magnitude is echoed as null, whereas 1e-400 is too small and comes back as zero,
  // written 0E0. The ids are chosen by hand and must not clash with those that request() assigns
  // in the same session.
  const std::vector<Case> cases = {
      {77, "1e400", "null"}, {78, "-1e400", "null"}, {79, "1e-400", "0E0"}, {80, "-1E+9999999999", "null"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    // The frame is put together as text because building it from JSON values would turn the number
    // into a double and lose the spelling under test.
    server.send_raw(qelvok::testsupport::frame(R"({"jsonrpc":"2.0","id":)" + std::to_string(c.id) +
                                               R"(,"method":"completionItem/resolve","params":{"label":"x","x":[)" +
                                               c.number + "]}}"));
    const auto answer = server.wait_response(c.id);
    ASSERT_TRUE(answer) << server.stdout_bytes() << server.framing_problem().value_or("");
    ASSERT_NE(answer->result(), nullptr) << json::serialize(answer->json);
    EXPECT_EQ(answer->result()->at("label").as_string(), "x");
    const std::string echo = R"({"label":"x","x":[)" + c.echoed + "]}";
    // The raw bytes are searched, since parsing the answer would hide how the number was written.
    // For 79 the text sought is "result":{"label":"x","x":[0E0]},"id":79.
    EXPECT_NE(server.stdout_bytes().find(R"("result":)" + echo + R"(,"id":)" + std::to_string(c.id)),
              std::string::npos)
        << server.stdout_bytes();
  }
  // The server goes on serving.
  const auto next = server.wait_response(server.request("textDocument/hover", hover_params()));
  ASSERT_TRUE(next);
  EXPECT_NE(next->result(), nullptr) << json::serialize(next->json);
  EXPECT_FALSE(server.framing_problem()) << *server.framing_problem();
  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0);
  // The log is on at "error" level so that a frame refused by the decoder would show up here.
  EXPECT_EQ(server.stderr_text().find("failed to decode message"), std::string::npos) << server.stderr_text();
}

// An id may be any JSON number: one that is not a 64-bit integer is answered with the id as the
// editor spelt it, and serving goes on.
TEST(FrameRequestBoundary, NumberIdsThatAreNotIntegersAreAnswered) {
  ServerProcess server(logging_options("error"));
  ASSERT_TRUE(server.initialize());
  // 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds. 1e2 has a whole
  // value but must come back as 1e2, not as 100.
  for (const std::string id : {"1e2", "1.5", "0.0", "9223372036854775808", "1e400"}) {
    SCOPED_TRACE(id);
    server.send_raw(qelvok::testsupport::frame(R"({"jsonrpc":"2.0","id":)" + id +
                                               R"(,"method":"completionItem/resolve","params":{"label":"x"}})"));
    // Requests go out one at a time, so the answer is awaited without naming its id. The id is
    // checked in the raw bytes below, where its spelling survives.
    const auto answered = server.wait_for([](const Message& m) { return m.is_response(); });
    ASSERT_TRUE(answered) << server.stdout_bytes() << server.framing_problem().value_or("");
    EXPECT_NE(server.stdout_bytes().find(R"({"jsonrpc":"2.0","result":{"label":"x"},"id":)" + id + "}"),
              std::string::npos)
        << server.stdout_bytes();
  }
  const auto later = server.wait_response(server.request("textDocument/hover", hover_params()));
  ASSERT_TRUE(later);
  EXPECT_NE(later->result(), nullptr) << json::serialize(later->json);
  EXPECT_FALSE(server.framing_problem()) << *server.framing_problem();
  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0);
  EXPECT_EQ(server.stderr_text().find("failed to decode message"), std::string::npos) << server.stderr_text();
}

// Number ids are told apart by their exact value: two pending requests whose ids one double
// cannot tell apart are two requests, and a cancel names the one it spells, wherever its params
// hold its id. The workspace formatting command waits while its hold file exists, so all stay
// pending.
TEST(FrameRequestBoundary, CancelNamesTheRequestOfItsExactNumberId) {
  qelvok::testsupport::ModWorkspace dir("qelvok-frame-", "cancel-ids");
  const std::filesystem::path hold = dir.root / "hold";
  const std::filesystem::path ready = dir.root / "ready";
  ServerOptions options = logging_options("error");
  // Both variables have to be in place before the server is constructed, since a process gets its
  // environment when it starts.
  options.set_env.emplace_back("QELVOK_FORMAT_HOLD_FILE", hold.string());
  options.set_env.emplace_back("QELVOK_FORMAT_HOLD_READY_FILE", ready.string());
  ServerProcess server(options);
  ASSERT_TRUE(server.initialize());
  // The hold file must exist before the first format request, which would otherwise run straight
  // through and leave nothing to cancel.
  qelvok::testsupport::write_text_file(hold, "");
  const auto format = [&](std::string_view id) {
    server.send_raw(qelvok::testsupport::frame(R"({"jsonrpc":"2.0","id":)" + std::string(id) +
                                               R"(,"method":"workspace/executeCommand","params":{"command":"formatWorkspace"}})"));
  };
  format("9223372036854775808");
  // The ready file shows that the first command has reached its hold, so it is surely pending when
  // the second request and the cancel arrive.
  ASSERT_TRUE(qelvok::testsupport::wait_for_file(ready));
  format("9223372036854775809");
  server.send_raw(qelvok::testsupport::frame(
      R"({"jsonrpc":"2.0","method":"$/cancelRequest","params":{"id":9223372036854775809}})"));
  // These values do not fit a signed 64-bit integer, hence the explicit unsigned type. As doubles
  // both would round to 2^63, so a server that compared ids as doubles could cancel the first
  // request instead of the second.
  const json::value first(std::uint64_t{9223372036854775808ULL});
  const json::value second(std::uint64_t{9223372036854775809ULL});
  const auto cancelled = server.wait_response(second);
  ASSERT_TRUE(cancelled) << server.stdout_bytes();
  ASSERT_NE(cancelled->error(), nullptr) << json::serialize(cancelled->json);
  // The protocol's code for a cancelled request.
  EXPECT_EQ(error_code(*cancelled), -32800);
  // The cancel's id is read at its params' own level, after an object member and never inside one.
  format("5.00000000000000000001");
  // The nested id under "y" is a decoy that names the first request. Taking it for the cancel's
  // own id would cancel that one and leave the fractional one waiting.
  server.send_raw(qelvok::testsupport::frame(
      R"({"jsonrpc":"2.0","method":"$/cancelRequest","params":{"x":{},"y":{"id":9223372036854775808},"id":5.00000000000000000001}})"));
  // Once parsed, 5.00000000000000000001 is the double 5.0, so the answer is matched by that value.
  const auto fractional = server.wait_response(json::value(5.0));
  ASSERT_TRUE(fractional) << server.stdout_bytes();
  ASSERT_NE(fractional->error(), nullptr) << json::serialize(fractional->json);
  EXPECT_EQ(error_code(*fractional), -32800);
  // Removing the file releases the first command, so it has to come after both cancels have been
  // answered.
  std::filesystem::remove(hold);
  const auto finished = server.wait_response(first);
  ASSERT_TRUE(finished) << server.stdout_bytes();
  // A result and not an error proves that neither cancel touched the first request.
  EXPECT_NE(finished->result(), nullptr) << json::serialize(finished->json);
  // The closing brace in the search makes sure that the id ends there and is not the start of a
  // longer number.
  EXPECT_NE(server.stdout_bytes().find(R"("id":9223372036854775808})"), std::string::npos) << server.stdout_bytes();
  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0);
}

TEST(FrameRequestBoundary, NullIdIsARequest) {
  ServerProcess server(quiet_options());
  ASSERT_TRUE(server.initialize());
  // A message is a notification only when it has no id member at all; an id that is present but
  // null still calls for an answer.
  server.request_with_id(nullptr, "textDocument/declaration", json::object{});
  const auto response = server.wait_response(nullptr);
  ASSERT_TRUE(response);
  ASSERT_NE(response->error(), nullptr);
  // Framing errors are answered with a null id as well, so it is the code that shows this to be
  // the reply to the request.
  EXPECT_EQ(error_code(*response), -32601);
}

}  // namespace frame_e2e
}  // namespace
