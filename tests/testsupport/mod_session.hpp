#pragma once
// An editor session on a small temporary mod, for end-to-end tests: the workspace folder, a start
// with a rules directory of tests/fixtures/pipeline that waits until the rules are loaded and the
// initial workspace scan has ended, and the document notifications and publications tests use.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "server_process.hpp"

namespace qelvok::testsupport {

// A workspace folder in a fresh temporary directory, removed at the end.
struct ModWorkspace {
  std::filesystem::path root;
  ModWorkspace(std::string_view prefix, const std::string& name) {
    root = std::filesystem::canonical(std::filesystem::temp_directory_path()) /
           (std::string(prefix) + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
  }
  ModWorkspace(const ModWorkspace&) = delete;
  ModWorkspace& operator=(const ModWorkspace&) = delete;
  ~ModWorkspace() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  std::string folder() const { return "file://" + root.string(); }
  std::string uri(const std::string& relative) const { return folder() + "/" + relative; }
};

// Whether the server logged (window/logMessage) a line starting with `prefix`.
inline bool wait_logged(ServerProcess& server, std::string_view prefix) {
  return server
      .wait_for([prefix](const Message& m) {
        return m.method() == "window/logMessage" &&
               std::string_view(m.params()->at("message").as_string()).starts_with(prefix);
      })
      .has_value();
}

// Waits until the running workspace scan has ended: its summary, stored only after the scan has
// revalidated the open documents, shows in the setup report. "Workspace validation complete" is
// logged before that revalidation, so a document opened right after the log may still be taken
// into it and published a second time.
inline bool wait_scan_summary(ServerProcess& server, std::chrono::milliseconds timeout = kDefaultTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto id = server.request("workspace/executeCommand", boost::json::object{{"command", "getSetupReport"}});
    const auto answer = server.wait_response(id, timeout);
    if (!answer || answer->result() == nullptr || !answer->result()->is_object()) return false;
    const auto* last = answer->result()->as_object().if_contains("lastScan");
    if (last != nullptr && !last->is_null()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Waits until a scan has finished and none is under way (the setup report's "lastScan" is set and
// its "scanInProgress" is false): the scan has ended to its last step.
inline bool wait_scan_idle(ServerProcess& server, std::chrono::milliseconds timeout = kDefaultTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto id = server.request("workspace/executeCommand", boost::json::object{{"command", "getSetupReport"}});
    const auto answer = server.wait_response(id, timeout);
    if (!answer || answer->result() == nullptr || !answer->result()->is_object()) return false;
    const auto& report = answer->result()->as_object();
    const auto* last = report.if_contains("lastScan");
    const auto* status = report.if_contains("status");
    const bool running = status == nullptr || !status->is_object() ||
                         status->as_object().if_contains("scanInProgress") == nullptr ||
                         status->as_object().at("scanInProgress") != false;
    if (last != nullptr && !last->is_null() && !running) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Initialises with the workspace folder and the rules directory tests/fixtures/pipeline/<rules>
// (game "custom"), then waits for the rules and the end of the initial workspace scan, which
// revalidates the open documents: it ends before the test opens any.
inline void start_with_rules(ServerProcess& server, const ModWorkspace& ws, const std::string& rules,
                             boost::json::object extra_options = {}, boost::json::object capabilities = {}) {
  const std::filesystem::path dir = std::filesystem::current_path() / "tests/fixtures/pipeline" / rules;
  boost::json::object init_options{{"rulesCache", dir.string()}, {"language", "custom"}};
  for (auto& [key, value] : extra_options) init_options[key] = value;
  if (!capabilities.contains("workspace")) capabilities["workspace"] = boost::json::object{};
  capabilities["workspace"].as_object()["workspaceFolders"] = true;
  ASSERT_TRUE(server.initialize_with_params(boost::json::object{
      {"processId", nullptr},
      {"rootUri", nullptr},
      {"workspaceFolders", boost::json::array{boost::json::object{{"uri", ws.folder()}, {"name", "mod"}}}},
      {"initializationOptions", std::move(init_options)},
      {"capabilities", std::move(capabilities)}}));
  ASSERT_TRUE(wait_logged(server, "Loaded rules from"));
  ASSERT_TRUE(wait_logged(server, "Workspace validation complete"));
  ASSERT_TRUE(wait_scan_summary(server));
}

inline void open_document(ServerProcess& server, const std::string& uri, std::int64_t version, std::string text,
                          std::string_view language_id = "paradox") {
  server.notify("textDocument/didOpen", boost::json::object{{"textDocument", boost::json::object{
                                                                                  {"uri", uri},
                                                                                  {"languageId", language_id},
                                                                                  {"version", version},
                                                                                  {"text", std::move(text)}}}});
}

inline void change_document(ServerProcess& server, const std::string& uri, std::int64_t version, std::string text) {
  server.notify("textDocument/didChange",
                boost::json::object{
                    {"textDocument", boost::json::object{{"uri", uri}, {"version", version}}},
                    {"contentChanges", boost::json::array{boost::json::object{{"text", std::move(text)}}}}});
}

// The next publication for the URI.
inline std::optional<Message> published(ServerProcess& server, const std::string& uri,
                                        std::chrono::milliseconds timeout = kDefaultTimeout) {
  return server.wait_for(
      [&](const Message& m) {
        return m.method() == "textDocument/publishDiagnostics" && m.params()->at("uri").as_string() == uri;
      },
      timeout);
}

// The codes of a publication's diagnostics, "-" for a diagnostic without one.
inline std::vector<std::string> codes(const Message& m) {
  std::vector<std::string> out;
  for (const auto& d : m.params()->at("diagnostics").as_array()) {
    const auto* code = d.as_object().if_contains("code");
    out.push_back(code ? std::string(code->as_string()) : "-");
  }
  return out;
}

// How many publications the URI received so far.
inline std::size_t publications(const ServerProcess& server, const std::string& uri) {
  std::size_t n = 0;
  for (const auto& m : server.received()) {
    n += m.method() == "textDocument/publishDiagnostics" && m.params()->at("uri").as_string() == uri;
  }
  return n;
}

// Writes `text` to `path` byte for byte, creating its folders.
inline void write_text_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Waits up to 10 s for a file to appear (a test hook's "ready" file); whether it did.
inline bool wait_for_file(const std::filesystem::path& path) {
  for (int i = 0; i < 2000 && !std::filesystem::exists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::filesystem::exists(path);
}

// The answer to one request: its result, its error object, or null when no answer came (which
// fails the test).
inline boost::json::value request_answer(ServerProcess& server, std::string_view method, boost::json::object params) {
  const auto id = server.request(method, std::move(params));
  const auto answer = server.wait_response(id);
  EXPECT_TRUE(answer) << method;
  if (!answer) return nullptr;
  if (answer->error()) return *answer->error();
  return answer->result() ? *answer->result() : boost::json::value(nullptr);
}

// The parameters of a request at one position of a document.
inline boost::json::object position_params(const std::string& uri, std::uint32_t line, std::uint32_t character) {
  return boost::json::object{{"textDocument", boost::json::object{{"uri", uri}}},
                             {"position", boost::json::object{{"line", line}, {"character", character}}}};
}

// The parameters of textDocument/references and textDocument/rename at one position.
inline boost::json::object references_params(const std::string& uri, std::uint32_t line, std::uint32_t character,
                                             bool declarations) {
  auto params = position_params(uri, line, character);
  params["context"] = boost::json::object{{"includeDeclaration", declarations}};
  return params;
}
inline boost::json::object rename_params(const std::string& uri, std::uint32_t line, std::uint32_t character,
                                         std::string_view new_name) {
  auto params = position_params(uri, line, character);
  params["newName"] = new_name;
  return params;
}

// A range within one line, and a text edit of it.
inline boost::json::value line_range(std::uint32_t line, std::uint32_t start, std::uint32_t end) {
  return boost::json::object{{"start", boost::json::object{{"line", line}, {"character", start}}},
                             {"end", boost::json::object{{"line", line}, {"character", end}}}};
}
inline boost::json::value line_edit(std::uint32_t line, std::uint32_t start, std::uint32_t end, std::string_view text) {
  return boost::json::object{{"range", line_range(line, start, end)}, {"newText", text}};
}

}  // namespace qelvok::testsupport
