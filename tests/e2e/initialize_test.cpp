// initialize and workspace/didChangeConfiguration seen from an editor: the answer the server
// gives, the position encoding it accepts, and what a configuration change reports.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "server_process.hpp"

// Helpers are in a namespace of this file's own: the folder is compiled in unity batches.
namespace {
namespace initialize_e2e {

namespace fs = std::filesystem;
namespace json = boost::json;
using qelvok::testsupport::Message;
using qelvok::testsupport::ServerOptions;
using qelvok::testsupport::ServerProcess;

// Every test starts the server with these options. The unset variables keep profiling or panic
// switches in the developer's own environment from reaching the child process, and QELVOK_LOG
// turns on the log output that the ConfigurationChange test searches on stderr.
ServerOptions logging_options() {
  ServerOptions options;
  options.unset_env = {"QELVOK_PROFILE", "QELVOK_REQUEST_PANIC_ONCE", "QELVOK_VALIDATE_PANIC_ONCE"};
  options.set_env = {{"QELVOK_LOG", "qelvok_lsp=debug,info"}};
  return options;
}

// The whole result of initialize. It is compared as parsed JSON, so whitespace and the order of
// object keys don't matter, while the order inside arrays such as commands and tokenTypes does. A
// capability added to or dropped from the server has to be changed here too. There is no
// positionEncoding key, because the server names one only when utf-32 was offered. The version
// also appears in the first log line expected further down.
constexpr const char* kExpectedAnswer = R"({
  "capabilities": {
    "textDocumentSync": {"openClose": true, "change": 1, "save": {"includeText": false}},
    "selectionRangeProvider": true,
    "hoverProvider": true,
    "completionProvider": {"triggerCharacters": ["=", "<", "[", "$", "#"], "resolveProvider": true},
    "definitionProvider": true,
    "referencesProvider": true,
    "documentHighlightProvider": true,
    "documentSymbolProvider": true,
    "workspaceSymbolProvider": true,
    "codeActionProvider": {"codeActionKinds": ["quickfix", "source.fixAll"], "resolveProvider": false},
    "codeLensProvider": {"resolveProvider": true},
    "documentFormattingProvider": true,
    "documentRangeFormattingProvider": true,
    "renameProvider": {"prepareProvider": true},
    "documentLinkProvider": {"resolveProvider": false},
    "colorProvider": true,
    "foldingRangeProvider": true,
    "executeCommandProvider": {
      "commands": ["getFileTypes", "exportProfilingLog", "cacheVanilla", "clearAllCaches",
                   "reloadrulesconfig", "genlocall", "fixAllWorkspace", "formatWorkspace",
                   "reindexWorkspace", "validateWorkspace", "writeDiagnosticsBaseline",
                   "getGraphData", "getGraphEntityAtPosition", "getSetupReport"],
      "workDoneProgress": true
    },
    "workspace": {
      "workspaceFolders": {"supported": true, "changeNotifications": true},
      "fileOperations": {
        "didCreate": {"filters": [{"scheme": "file", "pattern": {"glob": "**/*.{txt,gui,gfx,asset,yml,qzt}"}}]},
        "didRename": {"filters": [{"scheme": "file", "pattern": {"glob": "**/*.{txt,gui,gfx,asset,yml,qzt}"}}]},
        "didDelete": {"filters": [{"scheme": "file", "pattern": {"glob": "**/*.{txt,gui,gfx,asset,yml,qzt}"}}]}
      }
    },
    "callHierarchyProvider": true,
    "semanticTokensProvider": {
      "legend": {
        "tokenTypes": ["comment", "property", "operator", "number", "string", "keyword", "type",
                       "enumMember", "variable", "namespace", "function"],
        "tokenModifiers": ["declaration"]
      },
      "range": true,
      "full": {"delta": true}
    },
    "inlayHintProvider": true
  },
  "serverInfo": {"name": "qelvok-server", "version": "3.4.0"}
})";

TEST(Initialize, AnswersExactlyItsCapabilitiesAndIdentity) {
  ServerProcess server(logging_options());
  const auto response = server.initialize();
  ASSERT_TRUE(response);
  // An error answer has no result, so the whole message is printed to show what came back instead.
  ASSERT_TRUE(response->result()) << json::serialize(response->json);
  EXPECT_EQ(*response->result(), json::parse(kExpectedAnswer)) << json::serialize(*response->result());
  // The test sends no shutdown request of its own: the end of input has to be enough for the
  // server to exit with status 0.
  server.close_stdin();
  EXPECT_EQ(server.wait_exit(), 0);
}

TEST(Initialize, AcceptsUtf32OnlyWhenOfferedExactly) {
  struct Case {
    json::value offered;  // null: no general.positionEncodings
    // False means that the answer must leave positionEncoding out, not that it names some other
    // encoding.
    bool utf32;
  };
  // The upper-case entry shows that the match is case-sensitive, and the pair of utf-8 and utf-32
  // that utf-32 need not come first to be chosen.
  const std::vector<Case> cases{
      {nullptr, false},
      {json::array{"utf-8", "utf-16"}, false},
      {json::array{"utf-8"}, false},
      {json::array{"UTF-32"}, false},
      {json::array{"utf-8", "utf-32"}, true},
      {json::array{"utf-32"}, true},
  };
  for (const auto& c : cases) {
    // All cases run through the same assertions, so the trace tells which offer a failure belongs
    // to.
    SCOPED_TRACE(json::serialize(c.offered));
    // A new process for each case, since a client may send initialize only once in a session.
    ServerProcess server(logging_options());
    json::object capabilities;
    // For the null case the general object is left out altogether; sending a null
    // positionEncodings would be a different input.
    if (!c.offered.is_null()) capabilities["general"] = json::object{{"positionEncodings", c.offered}};
    const auto response = server.initialize(capabilities);
    ASSERT_TRUE(response && response->result());
    const auto& caps = response->result()->at("capabilities").as_object();
    if (c.utf32) {
      // This has to stop the test when the key is absent, because at() throws for a missing key.
      ASSERT_TRUE(caps.contains("positionEncoding"));
      EXPECT_EQ(caps.at("positionEncoding"), "utf-32");
    } else {
      EXPECT_FALSE(caps.contains("positionEncoding"));
    }
    server.close_stdin();
    EXPECT_EQ(server.wait_exit(), 0);
  }
}

TEST(Initialize, LogLinesReachTheEditorInOrderBeforeTheAnswer) {
  // The process id keeps test runs going on at the same time out of each other's folders.
  const fs::path folder = fs::temp_directory_path() / ("qelvok-init-log-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  ServerProcess server(logging_options());
  json::object params{
      {"processId", nullptr},
      {"locale", "de-CH"},
      {"capabilities", json::object{}},
      {"initializationOptions", json::object{{"language", "hoi4"}}},
      {"workspaceFolders", json::array{json::object{{"uri", "file://" + folder.string()}, {"name", "mod"}}}},
  };
  const auto response = server.initialize_with_params(std::move(params));
  ASSERT_TRUE(response && response->result());
  std::vector<std::string> lines;
  // Messages are walked in the order they arrived, up to the first one with an id. Notifications
  // carry no id, so the log lines before the answer are collected and one sent after it would be
  // missing from the list.
  for (const Message& m : server.received()) {
    if (m.json.as_object().contains("id")) break;  // the initialize answer
    if (m.method() == "window/logMessage")
      lines.push_back(std::to_string(m.params()->at("type").as_int64()) + ": " +
                      std::string(m.params()->at("message").as_string()));
  }
  // Guards the indexing of lines[0] to lines[3] below. More lines may follow, and they are not
  // checked.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "3: \u2605 Qelvok Community LSP server v3.4.0");
  // The region is dropped from the locale: de-CH in the parameters is logged as de.
  EXPECT_EQ(lines[1], "3: locale: de (from de-CH)");
  EXPECT_EQ(lines[2], "3: language: hoi4");
  // rfind with position 0 can match only at the start, so this is a prefix test; the text of the
  // options after the prefix is left open.
  EXPECT_EQ(lines[3].rfind("3: init options: ", 0), 0u) << lines[3];
  server.close_stdin();
  EXPECT_EQ(server.wait_exit(), 0);
  fs::remove_all(folder);
}

// The JSON block after the "initialize-example" marker of README.md, with its placeholder paths
// replaced; empty when the marker or the block is missing.
std::string readme_initialize_example(const std::vector<std::pair<std::string, std::string>>& paths) {
  // The path is relative to the working directory, so the tests have to run from the folder that
  // holds README.md. If the file can't be opened the text stays empty, the marker is not found and
  // the result is empty.
  std::ifstream in(fs::current_path() / "README.md", std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string readme = buffer.str();
  const auto marker = readme.find("<!-- initialize-example -->");
  if (marker == std::string::npos) return {};
  const auto open = readme.find("```json\n", marker);
  if (open == std::string::npos) return {};
  // 8 is the length of the opening fence: three backticks, the four letters of json and the
  // newline. The body starts right after it.
  const auto body = open + 8;
  const auto close = readme.find("```", body);
  if (close == std::string::npos) return {};
  std::string text = readme.substr(body, close - body);
  for (const auto& [placeholder, path] : paths) {
    // Only the first occurrence of a placeholder is replaced, in the text as the earlier pairs
    // left it. A placeholder that is gone from the README makes the whole result empty, so an
    // edited example fails the test instead of running with a made-up path.
    const auto at = text.find(placeholder);
    if (at == std::string::npos) return {};
    text.replace(at, placeholder.size(), path);
  }
  return text;
}

TEST(Initialize, TheReadmeExampleLoadsTheRules) {
  const fs::path root = fs::temp_directory_path() / ("qelvok-readme-" + std::to_string(::getpid()));
  // Process ids are reused, so a folder left by an earlier run could otherwise bring old files
  // into this one.
  fs::remove_all(root);
  fs::create_directories(root / "mod/common");
  fs::create_directories(root / "game/common");
  // The temporary stream is closed at the end of the statement, so the file is completely written
  // before the server starts.
  std::ofstream(root / "mod/common/a.txt") << "a = { b = c }\n";
  const fs::path rules = fs::current_path() / "tests/fixtures/scan/rules";
  // The first placeholder is replaced as a whole file URI, the other three as plain paths. The
  // rules come from the fixtures in the source tree; the other folders lie under root and go away
  // with it.
  const std::string text = readme_initialize_example({
      {"file:///home/me/mods/my_mod", "file://" + (root / "mod").string()},
      {"/home/me/qelvok-rules/stellaris", rules.string()},
      {"/home/me/.steam/steam/steamapps/common/Stellaris", (root / "game").string()},
      {"/home/me/.cache/qelvok", (root / "cache").string()},
  });
  ASSERT_FALSE(text.empty()) << "README.md's initialize example or one of its placeholder paths is missing";
  boost::system::error_code ec;
  // With an error code the parse reports bad JSON without throwing, so the assertion below can
  // print the text that failed.
  json::value params = json::parse(text, ec);
  ASSERT_FALSE(ec) << ec.message() << "\n" << text;
  ASSERT_TRUE(params.is_object());

  ServerProcess server(logging_options());
  const auto response = server.initialize_with_params(params.as_object());
  ASSERT_TRUE(response && response->result());
  // The method is checked first, so params are read only from log messages, which have a message
  // string.
  const auto is_log = [](const Message& m, std::string_view prefix) {
    return m.method() == "window/logMessage" &&
           std::string_view(m.params()->at("message").as_string()).starts_with(prefix);
  };
  // The answer to initialize doesn't tell that the rules are loaded, so the test waits for the log
  // line that does. The loop below then looks at what has been received by that time.
  const auto loaded = server.wait_for([&](const Message& m) { return is_log(m, "Loaded rules from "); });
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->params()->at("type"), 3);
  EXPECT_NE(std::string_view(loaded->params()->at("message").as_string()).find(rules.string()), std::string::npos)
      << json::serialize(loaded->json);
  bool base_game_set = false;
  for (const Message& m : server.received()) {
    if (is_log(m, "Base-game dir set: " + (root / "game").string())) base_game_set = true;
    if (m.method() == "window/logMessage") {
      // In LSP 1 is an error and 2 a warning, so the README's example has to load with nothing
      // worse than an info line.
      EXPECT_GT(m.params()->at("type").as_int64(), 2) << json::serialize(m.json);
    }
    EXPECT_NE(m.method(), "window/showMessage") << json::serialize(m.json);
  }
  EXPECT_TRUE(base_game_set);
  server.close_stdin();
  EXPECT_EQ(server.wait_exit(), 0);
  fs::remove_all(root);
}

// Waits until the notifications sent before have been applied: a request waits for them.
void sync(ServerProcess& server) {
  // The content of the hover answer is of no interest and its document was never opened by the
  // test; the answer's arrival is what counts.
  const auto id = server.request("textDocument/hover",
                                 json::object{{"textDocument", json::object{{"uri", "file:///tmp/x.txt"}}},
                                              {"position", json::object{{"line", 0}, {"character", 0}}}});
  // A failed ASSERT leaves only this helper, not the test that called it: the failure is recorded
  // and the caller goes on.
  ASSERT_TRUE(server.wait_response(id));
}

TEST(ConfigurationChange, BadValuesWarnAndMissingRulesDirectoryIsReported) {
  // The path is only put together and never created, which is what makes the rules directory a
  // missing one.
  const fs::path missing = fs::temp_directory_path() / ("qelvok-no-rules-" + std::to_string(::getpid()));
  ServerProcess server(logging_options());
  ASSERT_TRUE(server.initialize());

  // A wrong kind is a warning in the log and leaves the setting; formatting alone is not relevant.
  server.notify("workspace/didChangeConfiguration",
                json::object{{"settings", json::object{{"formattingIndentSize", "4"}}}});
  sync(server);
  ASSERT_TRUE(server.wait_stderr_contains("ignoring setting: expected a non-negative integer"));
  ASSERT_TRUE(server.wait_stderr_contains("didChangeConfiguration: no relevant change; skipping revalidate"));

  // A rules directory that does not exist is reported to the editor and not taken.
  server.notify("workspace/didChangeConfiguration",
                json::object{{"settings", json::object{{"rulesCache", missing.string()}}}});
  // Type 2 is a warning in LSP. The prefix picks out the message about this setting, and its full
  // text is compared afterwards.
  const auto warning = server.wait_for([](const Message& m) {
    return m.method() == "window/logMessage" && m.params()->at("type") == 2 &&
           std::string_view(m.params()->at("message").as_string()).starts_with("`rulesCache`");
  });
  ASSERT_TRUE(warning);
  EXPECT_EQ(warning->params()->at("message").as_string(), "`rulesCache` dir does not exist: " + missing.string());

  // A new re-index interval alone is relevant.
  server.notify("workspace/didChangeConfiguration",
                json::object{{"settings", json::object{{"backgroundReindexIntervalMinutes", 5}}}});
  // The change has to be applied and logged before the input is closed.
  sync(server);
  server.close_stdin();
  // The log is read only after the process has ended, so that lines still on their way are not
  // missed.
  ASSERT_EQ(server.wait_exit(), 0);
  const std::string log = server.stderr_text();
  EXPECT_NE(log.find("key=formattingIndentSize"), std::string::npos) << log;
  // The searches below start at this offset, so a reindex_minutes or file_globs text logged before
  // the update can't satisfy them.
  const auto updated = log.find("config updated via didChangeConfiguration");
  ASSERT_NE(updated, std::string::npos) << log;
  EXPECT_NE(log.find("reindex_minutes=Some(5)", updated), std::string::npos) << log;
  // A setting that the notification didn't mention stays unset: only the interval, sent as 5,
  // shows a value.
  EXPECT_NE(log.find("file_globs=None", updated), std::string::npos) << log;
}

}  // namespace initialize_e2e
}  // namespace
