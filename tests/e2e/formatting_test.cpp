// Formatting, the workspace formatting command and code lenses as an editor sees them.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "mod_session.hpp"
#include "server_process.hpp"

// Helpers are in a namespace of this file's own: the folder is compiled in unity batches.
namespace {
namespace formatting_e2e {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using qelvok::testsupport::Message;
using qelvok::testsupport::ModWorkspace;
using qelvok::testsupport::ServerOptions;
using qelvok::testsupport::ServerProcess;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

ServerOptions options(std::vector<std::pair<std::string, std::string>> env = {}) {
  ServerOptions out;
  out.unset_env = {"QELVOK_PROFILE", "QELVOK_REQUEST_PANIC_ONCE", "QELVOK_VALIDATE_PANIC_ONCE",
                   "QELVOK_FORMAT_HOLD_FILE", "QELVOK_FORMAT_HOLD_READY_FILE", "QELVOK_FORMAT_DISCOVERY_HOLD_FILE",
                   "QELVOK_FORMAT_DISCOVERY_HOLD_READY_FILE", "QELVOK_CANCEL_ACK_FILE"};
  out.set_env = std::move(env);
  return out;
}

json::object document_changes() {
  return json::object{{"workspace", json::object{{"workspaceEdit", json::object{{"documentChanges", true}}}}}};
}

json::value format_request(ServerProcess& server, const std::string& uri, std::int64_t tab_size = 4,
                           bool insert_spaces = true) {
  const auto id = server.request(
      "textDocument/formatting",
      json::object{{"textDocument", json::object{{"uri", uri}}},
                   {"options", json::object{{"tabSize", tab_size}, {"insertSpaces", insert_spaces}}}});
  auto answer = server.wait_response(id);
  EXPECT_TRUE(answer && answer->result()) << (answer ? json::serialize(answer->json) : "no answer");
  return answer && answer->result() ? *answer->result() : json::value("no answer");
}

std::int64_t format_workspace(ServerProcess& server, std::optional<std::string> token) {
  json::object params{{"command", "formatWorkspace"}};
  if (token) params["workDoneToken"] = *token;
  return server.request("workspace/executeCommand", std::move(params));
}

std::size_t count_messages(const ServerProcess& server, std::string_view method, std::string_view text) {
  std::size_t n = 0;
  for (const auto& m : server.received()) {
    n += m.method() == method && m.params()->at("message").as_string() == text;
  }
  return n;
}

TEST(Formatting, WholeDocumentEditWithTheRequestsIndentation) {
  ModWorkspace ws("qelvok-fmt-e2e-", "whole");
  write(ws.root / "events/disk.txt", "b={c=2}");
  ServerProcess server(options());
  qelvok::testsupport::start_with_rules(server, ws, "rules");
  const auto uri = ws.uri("events/a.txt");
  qelvok::testsupport::open_document(server, uri, 1, "a={b=1}\r\n");

  // CRLF kept; the edit ends at (line count, 0) after a final line break.
  EXPECT_EQ(format_request(server, uri, 0, true),
            json::parse(R"([{"range":{"start":{"line":0,"character":0},"end":{"line":1,"character":0}},)"
                        R"("newText":"a = {\r\n b = 1\r\n}\r\n"}])"));
  EXPECT_EQ(format_request(server, uri, 40, false).at(0).at("newText"), "a = {\r\n\tb = 1\r\n}\r\n");

  // A closed document is formatted from the disk; an already formatted one answers null.
  EXPECT_EQ(format_request(server, ws.uri("events/disk.txt")).at(0).at("newText"), "b = {\n    c = 2\n}\n");
  qelvok::testsupport::change_document(server, uri, 2, "a = 1\n");
  EXPECT_TRUE(format_request(server, uri).is_null());
}

// A refused answer says why each time it is asked, for the same reason and document too.
TEST(Formatting, UnclosedQuoteIsReportedEachTimeAndParseErrorsSilently) {
  ModWorkspace ws("qelvok-fmt-e2e-", "unclosed");
  ServerProcess server(options());
  qelvok::testsupport::start_with_rules(server, ws, "rules");
  const auto uri = ws.uri("events/q.txt");
  qelvok::testsupport::open_document(server, uri, 1, "a = 1\n\"open value\n");
  const std::string warning = "Qelvok: did not format " + (ws.root / "events/q.txt").string() +
                              ": unclosed quote on line 2.";

  EXPECT_TRUE(format_request(server, uri).is_null());
  EXPECT_TRUE(format_request(server, uri).is_null());
  qelvok::testsupport::change_document(server, uri, 2, "a = 1\nb = 2\n\"open value\n");
  EXPECT_TRUE(format_request(server, uri).is_null());
  qelvok::testsupport::change_document(server, uri, 3, "a = {\n");
  EXPECT_TRUE(format_request(server, uri).is_null());

  EXPECT_EQ(count_messages(server, "window/showMessage", warning), 2u);
  EXPECT_EQ(count_messages(server, "window/logMessage", warning), 2u);
  const std::string line3 = "Qelvok: did not format " + (ws.root / "events/q.txt").string() +
                            ": unclosed quote on line 3.";
  EXPECT_EQ(count_messages(server, "window/showMessage", line3), 1u);
  for (const auto& m : server.received()) {
    if (m.method() == "window/showMessage") {
      EXPECT_NE(m.params()->at("message").as_string().find("unclosed quote"), json::string::npos);
    }
  }
}

TEST(Formatting, RangeFormattingRewritesTheCoveredStatement) {
  ModWorkspace ws("qelvok-fmt-e2e-", "range");
  ServerProcess server(options());
  qelvok::testsupport::start_with_rules(server, ws, "rules");
  const auto uri = ws.uri("events/r.txt");
  qelvok::testsupport::open_document(server, uri, 1, "a = 1\nb={c=2}\nd = 3\n");
  const auto id = server.request(
      "textDocument/rangeFormatting",
      json::object{{"textDocument", json::object{{"uri", uri}}},
                   {"range", json::object{{"start", json::object{{"line", 1}, {"character", 0}}},
                                          {"end", json::object{{"line", 1}, {"character", 3}}}}},
                   {"options", json::object{{"tabSize", 2}, {"insertSpaces", true}}}});
  const auto answer = server.wait_response(id);
  ASSERT_TRUE(answer && answer->result());
  const auto& edits = answer->result()->as_array();
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].at("range").at("start").at("line"), 1);
  EXPECT_NE(edits[0].at("newText").as_string().find("b = {\n  c = 2\n}"), json::string::npos);
}

// The editor's side of one formatWorkspace run: answers the apply-edit request with `answer`.
json::value apply_request(ServerProcess& server, json::value answer) {
  auto request = server.wait_for([](const Message& m) { return m.method() == "workspace/applyEdit"; });
  EXPECT_TRUE(request);
  if (!request) return nullptr;
  server.respond(*request->id(), std::move(answer));
  return request->params()->at("edit");
}

TEST(FormatWorkspace, OneWorkspaceEditWithProgressAndVersions) {
  ModWorkspace ws("qelvok-fmt-e2e-", "workspace");
  write(ws.root / "events/open.txt", "x = 1\n");
  write(ws.root / "events/disk.txt", "y={z=1}");
  write(ws.root / "events/broken.txt", "w = {");
  write(ws.root / "events/clean.txt", "v = 1\n");
  ServerProcess server(options());
  qelvok::testsupport::start_with_rules(server, ws, "rules", {}, document_changes());
  const auto open_uri = ws.uri("events/open.txt");
  qelvok::testsupport::open_document(server, open_uri, 7, "x={u=1}");  // unsaved editor text

  const auto id = format_workspace(server, "fmt-1");
  const auto edit = apply_request(server, json::object{{"applied", true}});
  const auto answer = server.wait_response(id);
  ASSERT_TRUE(answer && answer->result());
  EXPECT_EQ(*answer->result(), "Formatted 2 file(s); skipped 1 (parse errors)");

  ASSERT_TRUE(edit.is_object());
  EXPECT_FALSE(edit.as_object().contains("changes"));
  const auto& changes = edit.at("documentChanges").as_array();
  ASSERT_EQ(changes.size(), 2u);
  for (const auto& change : changes) {
    const auto& document = change.at("textDocument");
    const auto& text = change.at("edits").at(0).at("newText");
    if (document.at("uri").as_string() == open_uri) {
      EXPECT_EQ(document.at("version"), 7);
      EXPECT_EQ(text, "x = {\n    u = 1\n}\n");
    } else {
      EXPECT_EQ(document.at("uri").as_string(), ws.uri("events/disk.txt"));
      EXPECT_TRUE(document.at("version").is_null());
      EXPECT_EQ(text, "y = {\n    z = 1\n}\n");
    }
  }
  EXPECT_EQ(read(ws.root / "events/disk.txt"), "y={z=1}");  // the server writes nothing itself

  std::vector<json::value> progress;
  for (const auto& m : server.received()) {
    if (m.method() == "$/progress" && m.params()->at("token") == "fmt-1") progress.push_back(m.params()->at("value"));
  }
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[0].at("kind"), "begin");
  EXPECT_EQ(progress[0].at("title"), "Qelvok: Format workspace");
  EXPECT_EQ(progress[0].at("cancellable"), true);
  EXPECT_EQ(progress[1].at("kind"), "end");
  EXPECT_EQ(progress[1].at("message"), "Formatted 2 file(s); skipped 1 (parse errors)");
}

// A mod root that holds text files beside its script folders: only the scripts are formatted, the
// changelog and the tab-separated manifest get no edit.
TEST(FormatWorkspace, TextFilesBesideTheScriptFoldersAreNotFormatted) {
  ModWorkspace ws("qelvok-fmt-e2e-", "beside");
  write(ws.root / "events/a.txt", "a={b=1}");
  write(ws.root / "changelog.txt", "Fixed the event chain\nAdded two decisions\n");
  write(ws.root / "MANIFEST.txt", "events/a.txt\t1.0\n");
  ServerProcess server(options());
  qelvok::testsupport::start_with_rules(server, ws, "rules");

  const auto id = format_workspace(server, std::nullopt);
  const auto edit = apply_request(server, json::object{{"applied", true}});
  const auto answer = server.wait_response(id);
  ASSERT_TRUE(answer && answer->result());
  EXPECT_EQ(*answer->result(), "Formatted 1 file(s)");
  ASSERT_TRUE(edit.is_object() && edit.as_object().contains("changes")) << edit;
  const auto& changes = edit.at("changes").as_object();
  EXPECT_EQ(changes.size(), 1u) << edit;
  EXPECT_TRUE(changes.contains(ws.uri("events/a.txt"))) << edit;
  EXPECT_FALSE(changes.contains(ws.uri("changelog.txt"))) << edit;
  EXPECT_FALSE(changes.contains(ws.uri("MANIFEST.txt"))) << edit;
}

// Prose is no game script: notes and a readme in script folders whose top level holds bare words
// keep their text, and so do the text files of a translation mod that has no script folder,
// however script-like; all of them count as skipped.
TEST(FormatWorkspace, ProseAndTheTextFilesOfARootWithoutScriptFoldersAreNotFormatted) {
  const std::string prose = "just some notes about = the icons\n";
  {
    ModWorkspace ws("qelvok-fmt-e2e-", "prose");
    write(ws.root / "events/a.txt", "a={b=1}");
    write(ws.root / "gfx/interface/notes.txt", prose);
    write(ws.root / "common/readme.txt", "Credits:\n\"Some One\"\nother_one\n");
    write(ws.root / "changelog.txt", prose);
    ServerProcess server(options());
    qelvok::testsupport::start_with_rules(server, ws, "rules");

    const auto id = format_workspace(server, std::nullopt);
    const auto edit = apply_request(server, json::object{{"applied", true}});
    const auto answer = server.wait_response(id);
    ASSERT_TRUE(answer && answer->result());
    EXPECT_EQ(*answer->result(), "Formatted 1 file(s); skipped 2 (not game scripts)");
    ASSERT_TRUE(edit.is_object() && edit.as_object().contains("changes")) << edit;
    const auto& changes = edit.at("changes").as_object();
    EXPECT_EQ(changes.size(), 1u) << edit;
    EXPECT_TRUE(changes.contains(ws.uri("events/a.txt"))) << edit;
  }
  {
    ModWorkspace ws("qelvok-fmt-e2e-", "translation");
    write(ws.root / "localisation/english/mod_l_english.yml", "\xEF\xBB\xBFl_english:\n key:0 \"Text\"\n");
    write(ws.root / "changelog.txt", "fixed={typos=yes}");
    write(ws.root / "notes/ideas.txt", prose);
    ServerProcess server(options());
    qelvok::testsupport::start_with_rules(server, ws, "rules");

    const auto id = format_workspace(server, std::nullopt);
    const auto answer = server.wait_response(id);
    ASSERT_TRUE(answer && answer->result());
    EXPECT_EQ(*answer->result(), "No files needed formatting; skipped 2 (not game scripts).");
    for (const auto& m : server.received()) EXPECT_NE(m.method(), "workspace/applyEdit");
  }
}

// A closed script saved with a byte-order mark: the whole-document edit replaces the text the
// editor shows (without the mark) and brings no mark of its own, which the editor would keep as a
// character in front of the one it writes back when it saves.
TEST(FormatWorkspace, AClosedScriptWithAByteOrderMarkGetsAnEditWithoutTheMark) {
  ModWorkspace ws("qelvok-fmt-e2e-", "bom");
  write(ws.root / "events/a.txt", "\xEF\xBB\xBF" "a={b=1}");
  ServerProcess server(options());
  qelvok::testsupport::start_with_rules(server, ws, "rules");

  const auto id = format_workspace(server, std::nullopt);
  const auto edit = apply_request(server, json::object{{"applied", true}});
  ASSERT_TRUE(server.wait_response(id));
  ASSERT_TRUE(edit.is_object() && edit.as_object().contains("changes")) << edit;
  const auto& edits = edit.at("changes").at(ws.uri("events/a.txt")).as_array();
  ASSERT_EQ(edits.size(), 1u) << edit;
  EXPECT_EQ(edits[0].at("newText"), "a = {\n    b = 1\n}\n");
  EXPECT_EQ(edits[0].at("range"), json::value(json::object{{"start", json::object{{"line", 0}, {"character", 0}}},
                                                           {"end", json::object{{"line", 0}, {"character", 7}}}}));
}

// The scan reads no script file over 2 MiB: formatting never pushes a file past that. A
// tab-indented file that 4-space indentation would make larger is left as it is, counted and
// named in the log; the scan names the file that is already too large when it leaves it out.
TEST(FormatWorkspace, AFileFormattingWouldPushPastTheScanLimitIsLeftAsItIs) {
  constexpr std::size_t kLimit = 2 * 1024 * 1024;
  ModWorkspace ws("qelvok-fmt-e2e-", "limit");
  // Lines four blocks deep: 10 bytes with tabs, 22 with 4 spaces each.
  std::string tabs = "a = {\n\tb = {\n\t\tc = {\n\t\t\td = {\n";
  const std::string line = "\t\t\t\tx = 1\n";
  std::size_t lines = 0;
  for (; lines * 22 <= kLimit; ++lines) tabs += line;
  tabs += "\t\t\t}\n\t\t}\n\t}\n}\n";
  ASSERT_LT(tabs.size(), kLimit);
  write(ws.root / "events/tabs.txt", tabs);
  write(ws.root / "events/small.txt", "a={b=1}");
  std::string huge = "e = {}\n";
  huge += "#" + std::string(kLimit + 1 - huge.size() - 2, 'y') + "\n";
  write(ws.root / "events/huge.txt", huge);
  ServerProcess server(options());
  qelvok::testsupport::start_with_rules(server, ws, "rules");
  EXPECT_EQ(count_messages(server, "window/logMessage",
                           "\twarning: script file left out for its size (over 2097152 bytes, read only while open): " +
                               (ws.root / "events/huge.txt").string()),
            1u);

  const auto id = format_workspace(server, std::nullopt);
  const auto edit = apply_request(server, json::object{{"applied", true}});
  const auto answer = server.wait_response(id);
  ASSERT_TRUE(answer && answer->result());
  EXPECT_EQ(*answer->result(), "Formatted 1 file(s); skipped 1 (over the size limit once formatted, listed in the output)");
  ASSERT_TRUE(edit.is_object() && edit.as_object().contains("changes")) << edit;
  const auto& changes = edit.at("changes").as_object();
  EXPECT_EQ(changes.size(), 1u);
  EXPECT_TRUE(changes.contains(ws.uri("events/small.txt")));
  // Each "x" line grows by 12 bytes; the lines that open and close b, c and d by 3, 6 and 9.
  const std::size_t formatted = tabs.size() + lines * 12 + 2 * (3 + 6 + 9);
  EXPECT_EQ(count_messages(server, "window/logMessage",
                           "Qelvok: did not format " + (ws.root / "events/tabs.txt").string() +
                               ": formatted it would be " + std::to_string(formatted) +
                               " bytes, over the 2097152-byte limit of a listed script file"),
            1u);
}

// Document formatting and a whole-document range formatting keep to the same limit: no edit,
// and a message naming it, once for each size.
TEST(Formatting, ADocumentFormattingWouldPushPastTheScanLimitGetsNoEditAndAMessage) {
  constexpr std::size_t kLimit = 2 * 1024 * 1024;
  ModWorkspace ws("qelvok-fmt-e2e-", "doclimit");
  std::string tabs = "a = {\n\tb = {\n\t\tc = {\n\t\t\td = {\n";
  std::size_t lines = 0;
  for (; lines * 22 <= kLimit; ++lines) tabs += "\t\t\t\tx = 1\n";
  tabs += "\t\t\t}\n\t\t}\n\t}\n}\n";
  ServerProcess server(options());
  qelvok::testsupport::start_with_rules(server, ws, "rules");
  const auto uri = ws.uri("events/tabs.txt");
  qelvok::testsupport::open_document(server, uri, 1, tabs);
  const std::size_t formatted = tabs.size() + lines * 12 + 2 * (3 + 6 + 9);
  const std::string warning = "Qelvok: did not format " + (ws.root / "events/tabs.txt").string() +
                              ": formatted it would be " + std::to_string(formatted) +
                              " bytes, over the 2097152-byte limit of a listed script file.";

  EXPECT_TRUE(format_request(server, uri).is_null());
  const auto id = server.request(
      "textDocument/rangeFormatting",
      json::object{{"textDocument", json::object{{"uri", uri}}},
                   {"range", json::object{{"start", json::object{{"line", 0}, {"character", 0}}},
                                          {"end", json::object{{"line", lines + 8}, {"character", 0}}}}},
                   {"options", json::object{{"tabSize", 4}, {"insertSpaces", true}}}});
  const auto answer = server.wait_response(id);
  ASSERT_TRUE(answer && answer->result());
  EXPECT_TRUE(answer->result()->is_null());
  // Each request that is refused says why: the document and the range request alike.
  EXPECT_EQ(count_messages(server, "window/showMessage", warning), 2u);
  EXPECT_EQ(count_messages(server, "window/logMessage", warning), 2u);
  EXPECT_TRUE(format_request(server, uri).is_null());
  EXPECT_EQ(count_messages(server, "window/showMessage", warning), 3u);

  // With tabs it stays within the limit and is formatted (nothing to change here).
  EXPECT_TRUE(format_request(server, uri, 4, false).is_null());
  qelvok::testsupport::change_document(server, uri, 2, "a={b=1}");
  EXPECT_EQ(format_request(server, uri).at(0).at("newText"), "a = {\n    b = 1\n}\n");
}

// A Windows-1252 script holding bytes the code page gives no character (0x81, 0x9D): the editor
// shows them as some character of its own, never the U+FFFD the server decodes them to, so an
// edit must not rewrite their line. The editor here reads the file as Windows-1252 with those
// bytes as the C1 controls U+0081 and U+009D (as Windows does), applies the edits and saves it in
// the same code page.
namespace cp1252 {

// UTF-16 units of Windows-1252 text: one per byte; the five undefined bytes become C1 controls.
std::u16string decode(const std::string& bytes) {
  static const char16_t high[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                    0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  std::u16string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(b >= 0x80 && b < 0xA0 ? high[b - 0x80] : static_cast<char16_t>(b));
  }
  return out;
}

// The bytes again; a character the code page cannot hold (U+FFFD) becomes '?', as editors write it.
std::string encode(const std::u16string& text) {
  const std::u16string high = decode(std::string("\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8D\x8E\x8F"
                                                 "\x90\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9A\x9B\x9C\x9D\x9E\x9F"));
  std::string out;
  for (const char16_t c : text) {
    if (c < 0x80 || (c >= 0xA0 && c < 0x100)) {
      out.push_back(static_cast<char>(c));
    } else if (const auto at = high.find(c); at != std::u16string::npos) {
      out.push_back(static_cast<char>(0x80 + at));
    } else {
      out.push_back('?');
    }
  }
  return out;
}

// UTF-8 newText as UTF-16 units (BMP only).
std::u16string utf16(std::string_view utf8) {
  std::u16string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    char32_t cp = b;
    std::size_t n = 1;
    if (b >= 0xE0) {
      cp = ((b & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F);
      n = 3;
    } else if (b >= 0xC0) {
      cp = ((b & 0x1F) << 6) | (utf8[i + 1] & 0x3F);
      n = 2;
    }
    out.push_back(static_cast<char16_t>(cp));
    i += n;
  }
  return out;
}

// The text edits (UTF-16 positions) applied to the text, from the last to the first.
std::u16string apply(std::u16string text, const json::array& edits) {
  const auto offset = [&](const json::value& at) {
    std::size_t line = 0;
    std::size_t i = 0;
    for (; i < text.size() && line < static_cast<std::size_t>(at.at("line").as_int64()); ++i) {
      if (text[i] == u'\n') ++line;
    }
    return std::min(text.size(), i + static_cast<std::size_t>(at.at("character").as_int64()));
  };
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  for (const auto& edit : edits) {
    ranges.emplace_back(offset(edit.at("range").at("start")), offset(edit.at("range").at("end")));
  }
  for (std::size_t k = edits.size(); k-- > 0;) {
    text.replace(ranges[k].first, ranges[k].second - ranges[k].first, utf16(edits[k].at("newText").as_string()));
  }
  return text;
}

}  // namespace cp1252

TEST(FormatWorkspace, AWindows1252FileKeepsTheBytesItsCodePageGivesNoCharacter) {
  ModWorkspace ws("qelvok-fmt-e2e-", "cp1252");
  // (E9 81 9D alone would be valid UTF-8: a space keeps the text Windows-1252.)
  const std::string kept = "\t# caf\xE9 \x81\x9D\n";
  write(ws.root / "events/a.txt", "a={b=1}\nc = {\n" + kept + "\tadd_gold   = 1\n}\n");
  // The line with the bytes would move after other text: the file is left as it is.
  write(ws.root / "events/b.txt", "d = { e = \"caf\xE9 \x81\" }\n");
  ServerProcess server(options());
  qelvok::testsupport::start_with_rules(server, ws, "rules");

  const auto id = format_workspace(server, std::nullopt);
  const auto edit = apply_request(server, json::object{{"applied", true}});
  const auto answer = server.wait_response(id);
  ASSERT_TRUE(answer && answer->result());
  EXPECT_EQ(*answer->result(),
            "Formatted 1 file(s); skipped 1 (bytes without a character in their code page, listed in the output)");
  EXPECT_EQ(count_messages(server, "window/logMessage",
                           "Qelvok: did not format " + (ws.root / "events/b.txt").string() +
                               ": line 1 holds bytes that its code page gives no character, which an edit cannot "
                               "write back"),
            1u);
  ASSERT_TRUE(edit.is_object() && edit.as_object().contains("changes")) << edit;
  const auto& changes = edit.at("changes").as_object();
  ASSERT_EQ(changes.size(), 1u) << edit;
  const auto& edits = changes.at(ws.uri("events/a.txt")).as_array();
  for (const auto& e : edits) EXPECT_EQ(e.at("newText").as_string().find("\xEF\xBF\xBD"), json::string::npos) << edit;
  const auto saved = cp1252::encode(cp1252::apply(cp1252::decode(read(ws.root / "events/a.txt")), edits));
  EXPECT_EQ(saved, "a = {\n    b = 1\n}\nc = {\n    # caf\xE9 \x81\x9D\n    add_gold = 1\n}\n");
}

TEST(FormatWorkspace, FinalMessagesOfRejectionAndNothingToDo) {
  ModWorkspace ws("qelvok-fmt-e2e-", "reject");
  write(ws.root / "events/a.txt", "a={b=1}");
  write(ws.root / "events/q.txt", "a = 1\n\"open value\n");
  ServerProcess server(options());
  qelvok::testsupport::start_with_rules(server, ws, "rules");

  auto id = format_workspace(server, std::nullopt);
  const auto edit = apply_request(server, json::object{{"applied", false}, {"failureReason", "busy"}});
  auto answer = server.wait_response(id);
  ASSERT_TRUE(answer && answer->result());
  EXPECT_EQ(*answer->result(), "The client rejected the workspace edit: busy.");
  EXPECT_TRUE(edit.as_object().contains("changes"));  // no documentChanges support announced
  EXPECT_EQ(count_messages(server, "window/logMessage",
                           "Qelvok: did not format " + (ws.root / "events/q.txt").string() +
                               ": unclosed quote on line 2"),
            1u);

  id = format_workspace(server, std::nullopt);
  apply_request(server, json::object{{"applied", false}});
  answer = server.wait_response(id);
  EXPECT_EQ(*answer->result(), "The client rejected the workspace edit.");

  write(ws.root / "events/a.txt", "a = {\n    b = 1\n}\n");
  id = format_workspace(server, std::nullopt);
  answer = server.wait_response(id);
  EXPECT_EQ(*answer->result(), "No files needed formatting; skipped 1 (unclosed quotes, listed in the output).");
  for (const auto& m : server.received()) EXPECT_NE(m.method(), "$/progress");  // no token, no progress
}

// The editor may take longer over a large workspace edit than a request to it is otherwise given:
// its answer is awaited however late it comes (here after a request sent later has timed out). An
// edit that gets no answer, the server being asked to shut down meanwhile, is said to have none.
TEST(FormatWorkspace, TheEditorsLateAnswerIsAwaitedAndNoAnswerIsSaidSo) {
  ModWorkspace ws("qelvok-fmt-e2e-", "late");
  write(ws.root / "events/a.txt", "a={b=1}");
  ServerProcess server(options({{"QELVOK_CLIENT_REQUEST_TIMEOUT_MS", "1"}, {"QELVOK_LOG", "qelvok_jsonrpc=warn"}}));
  qelvok::testsupport::start_with_rules(
      server, ws, "rules", {},
      json::object{{"workspace", json::object{{"semanticTokens", json::object{{"refreshSupport", true}}}}}});
  const auto refreshed = [&server] {
    return server.wait_for([](const Message& m) { return m.method() == "workspace/semanticTokens/refresh"; });
  };
  ASSERT_TRUE(refreshed());  // the start's scan

  const auto id = format_workspace(server, std::nullopt);
  const auto edit = server.wait_for([](const Message& m) { return m.method() == "workspace/applyEdit"; });
  ASSERT_TRUE(edit);
  // A scan started now asks the editor to refresh its tokens; that request times out unanswered.
  const auto scan = server.request("workspace/executeCommand", json::object{{"command", "reindexWorkspace"}});
  ASSERT_TRUE(server.wait_response(scan));
  const auto later = refreshed();
  ASSERT_TRUE(later);
  ASSERT_TRUE(server.wait_stderr_contains("request to the editor timed out method=workspace/semanticTokens/refresh id=" +
                                          json::serialize(*later->id()) + "\n"));
  server.respond(*edit->id(), json::object{{"applied", true}});
  const auto answer = server.wait_response(id);
  ASSERT_TRUE(answer && answer->result());
  EXPECT_EQ(*answer->result(), "Formatted 1 file(s)");

  const auto unanswered = format_workspace(server, std::nullopt);
  ASSERT_TRUE(server.wait_for([](const Message& m) { return m.method() == "workspace/applyEdit"; }));
  const auto shutdown = server.request("shutdown");
  const auto none = server.wait_response(unanswered);
  ASSERT_TRUE(none && none->result());
  EXPECT_EQ(*none->result(), "The client gave no answer to the workspace edit; check whether the files were formatted.");
  ASSERT_TRUE(server.wait_response(shutdown));
  server.notify_without_params("exit");
  EXPECT_EQ(server.wait_exit(), 0);
}

TEST(FormatWorkspace, CancelWhileHeldChangesNothing) {
  ModWorkspace ws("qelvok-fmt-e2e-", "cancel");
  write(ws.root / "events/a.txt", "a={b=1}");
  const auto hold = ws.root / "hold";
  const auto ready = ws.root / "ready";
  ServerProcess server(options({{"QELVOK_FORMAT_HOLD_FILE", hold.string()},
                                {"QELVOK_FORMAT_HOLD_READY_FILE", ready.string()}}));
  qelvok::testsupport::start_with_rules(server, ws, "rules");
  write(hold, "");

  const auto id = format_workspace(server, "fmt-cancel");
  for (int i = 0; i < 3000 && !fs::exists(ready); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(ready));
  server.notify("window/workDoneProgress/cancel", json::object{{"token", "fmt-cancel"}});
  const auto answer = server.wait_response(id);
  ASSERT_TRUE(answer && answer->result());
  EXPECT_EQ(*answer->result(), "Cancelled; no files were changed.");
  for (const auto& m : server.received()) EXPECT_NE(m.method(), "workspace/applyEdit");

  // Without the hold file the command goes on.
  fs::remove(hold);
  const auto again = format_workspace(server, "fmt-2");
  apply_request(server, json::object{{"applied", true}});
  EXPECT_EQ(*server.wait_response(again)->result(), "Formatted 1 file(s)");
}

// The end value of the progress under `token`.
std::optional<json::value> progress_end(ServerProcess& server, const std::string& token) {
  const auto end = server.wait_for([&token](const Message& m) {
    return m.method() == "$/progress" && m.params()->at("token") == json::value(token) &&
           m.params()->at("value").at("kind") == "end";
  });
  if (!end) return std::nullopt;
  return end->params()->at("value");
}

// Waits for the file the server writes when a hook is reached.
bool wait_for_file(const fs::path& path) {
  for (int i = 0; i < 3000 && !fs::exists(path); ++i) std::this_thread::sleep_for(10ms);
  return fs::exists(path);
}

// A cancel ends the command whatever it waits for: the request is answered "Request cancelled"
// and its progress ends. Cancelled while the editor's answer to the edit is awaited, through the
// progress or the request, the editor's late answer changes nothing; a cancelled request also ends
// a command still held before discovery. The next run is served as usual.
TEST(FormatWorkspace, ACancelEndsTheCommandAndItsProgressAtEveryWait) {
  ModWorkspace ws("qelvok-fmt-e2e-", "cancel-waiting");
  write(ws.root / "events/a.txt", "a={b=1}");
  const auto hold = ws.root / "hold";
  const auto ready = ws.root / "ready";
  ServerProcess server(options({{"QELVOK_FORMAT_HOLD_FILE", hold.string()},
                                {"QELVOK_FORMAT_HOLD_READY_FILE", ready.string()}}));
  qelvok::testsupport::start_with_rules(server, ws, "rules");

  struct Case {
    std::string token;
    bool held;        // cancelled before discovery, else while the edit's answer is awaited
    bool by_request;  // $/cancelRequest, else window/workDoneProgress/cancel
    std::string end_message;
  };
  const std::vector<Case> cases{
      {"progress-waiting", false, false,
       "Cancelled while waiting for the editor to apply the edit; check whether the files were formatted."},
      {"request-waiting", false, true, "Cancelled."},
      {"request-held", true, true, "Cancelled."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    // The hook writes its ready file on every run: the one of an earlier run must not be taken for
    // this run's hold.
    fs::remove(ready);
    if (c.held) write(hold, "");
    const auto id = format_workspace(server, c.token);
    std::optional<Message> edit;
    if (c.held) {
      ASSERT_TRUE(wait_for_file(ready));
    } else {
      edit = server.wait_for([](const Message& m) { return m.method() == "workspace/applyEdit"; });
      ASSERT_TRUE(edit);
    }
    if (c.by_request) {
      server.notify("$/cancelRequest", json::object{{"id", id}});
    } else {
      server.notify("window/workDoneProgress/cancel", json::object{{"token", c.token}});
    }
    const auto answer = server.wait_response(id);
    ASSERT_TRUE(answer && answer->error()) << (answer ? json::serialize(answer->json) : "no answer");
    EXPECT_EQ(answer->error()->at("code"), -32800);
    const auto end = progress_end(server, c.token);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->at("message"), json::value(c.end_message));
    if (edit) server.respond(*edit->id(), json::object{{"applied", true}});
    fs::remove(hold);
  }
  std::size_t edits = 0;
  for (const auto& m : server.received()) edits += m.method() == "workspace/applyEdit";
  EXPECT_EQ(edits, 2u);  // none from the held run

  const auto again = format_workspace(server, "after");
  apply_request(server, json::object{{"applied", true}});
  const auto answer = server.wait_response(again);
  ASSERT_TRUE(answer && answer->result());
  EXPECT_EQ(*answer->result(), "Formatted 1 file(s)");
}

// A progress cancel ends the command whichever side made its progress: under the token the editor
// gave, or, from an editor that gave none but supports work-done progress, under the one the server
// created with window/workDoneProgress/create. Before discovery (held) or while its walk runs, the
// command ends with its message; while the editor's answer to the edit is awaited, the request is
// answered as cancelled.
TEST(FormatWorkspace, AProgressCancelEndsTheCommandWhicheverSideMadeItsProgress) {
  ModWorkspace ws("qelvok-fmt-e2e-", "cancel-created");
  write(ws.root / "events/a.txt", "a={b=1}");
  const auto hold = ws.root / "hold";
  const auto ready = ws.root / "ready";
  const auto discovery_hold = ws.root / "discovery-hold";
  const auto discovery_ready = ws.root / "discovery-ready";
  const auto acknowledged = ws.root / "cancel-ack";
  ServerProcess server(options({{"QELVOK_FORMAT_HOLD_FILE", hold.string()},
                                {"QELVOK_FORMAT_HOLD_READY_FILE", ready.string()},
                                {"QELVOK_FORMAT_DISCOVERY_HOLD_FILE", discovery_hold.string()},
                                {"QELVOK_FORMAT_DISCOVERY_HOLD_READY_FILE", discovery_ready.string()},
                                {"QELVOK_CANCEL_ACK_FILE", acknowledged.string()}}));
  // Started as by start_with_rules, the editor accepting the scan's own progress token on the way.
  const auto rules = fs::current_path() / "tests/fixtures/pipeline/rules";
  ASSERT_TRUE(server.initialize_with_params(json::object{
      {"processId", nullptr},
      {"rootUri", nullptr},
      {"workspaceFolders", json::array{json::object{{"uri", ws.folder()}, {"name", "mod"}}}},
      {"initializationOptions", json::object{{"rulesCache", rules.string()}, {"language", "custom"}}},
      {"capabilities", json::object{{"workspace", json::object{{"workspaceFolders", true}}},
                                    {"window", json::object{{"workDoneProgress", true}}}}}}));
  const auto scan = server.wait_for([](const Message& m) {
    return m.method() == "window/workDoneProgress/create" && m.params()->at("token") == "qelvok/scan";
  });
  ASSERT_TRUE(scan);
  server.respond(*scan->id(), nullptr);
  ASSERT_TRUE(qelvok::testsupport::wait_scan_idle(server));
  const auto is_begin = [](const Message& m, const json::value& token) {
    return m.method() == "$/progress" && m.params()->at("token") == token &&
           m.params()->at("value").at("kind") == "begin";
  };

  // Cancelled before discovery, while its walk runs, or while the edit's answer is awaited.
  enum class Stage { Held, Discovery, Waiting };
  for (const bool given : {true, false}) {  // the editor gives the token, else the server creates one
    for (const auto stage : {Stage::Held, Stage::Discovery, Stage::Waiting}) {
      const std::string name = std::string(given ? "given" : "created") +
                               (stage == Stage::Held ? " held" : stage == Stage::Discovery ? " discovery" : " waiting");
      SCOPED_TRACE(name);
      fs::remove(ready);
      fs::remove(discovery_ready);
      fs::remove(acknowledged);
      if (stage == Stage::Held) write(hold, "");
      if (stage == Stage::Discovery) write(discovery_hold, "");
      const auto id = format_workspace(server, given ? std::optional<std::string>("given") : std::nullopt);
      json::value token = "given";
      if (!given) {
        const auto create = server.wait_for([](const Message& m) {
          return m.method() == "window/workDoneProgress/create" && m.params()->at("token").is_string() &&
                 std::string_view(m.params()->at("token").as_string()).starts_with("qelvok/command/");
        });
        ASSERT_TRUE(create);
        token = create->params()->at("token");
        server.respond(*create->id(), nullptr);
      }
      ASSERT_TRUE(server.wait_for([&](const Message& m) { return is_begin(m, token); }));
      std::optional<Message> edit;
      if (stage == Stage::Held) {
        ASSERT_TRUE(wait_for_file(ready));
      } else if (stage == Stage::Discovery) {
        ASSERT_TRUE(wait_for_file(discovery_ready));
      } else {
        edit = server.wait_for([](const Message& m) { return m.method() == "workspace/applyEdit"; });
        ASSERT_TRUE(edit);
      }
      server.notify("window/workDoneProgress/cancel", json::object{{"token", token}});
      if (stage == Stage::Discovery) {
        // The walk goes on once the cancel has set the command's flag.
        ASSERT_TRUE(wait_for_file(acknowledged));
        fs::remove(discovery_hold);
      }
      const auto answer = server.wait_response(id);
      ASSERT_TRUE(answer);
      const auto end = progress_end(server, std::string(token.as_string()));
      ASSERT_TRUE(end);
      if (stage == Stage::Waiting) {
        ASSERT_TRUE(answer->error()) << json::serialize(answer->json);
        EXPECT_EQ(answer->error()->at("code"), -32800);
        EXPECT_EQ(end->at("message"),
                  "Cancelled while waiting for the editor to apply the edit; check whether the files were formatted.");
        server.respond(*edit->id(), json::object{{"applied", true}});
      } else {
        ASSERT_TRUE(answer->result()) << json::serialize(answer->json);
        EXPECT_EQ(*answer->result(), "Cancelled; no files were changed.");
        EXPECT_EQ(end->at("message"), "Cancelled; no files were changed.");
      }
      fs::remove(hold);
    }
  }
  std::size_t edits = 0;
  for (const auto& m : server.received()) edits += m.method() == "workspace/applyEdit";
  EXPECT_EQ(edits, 2u);  // only from the runs cancelled while their edit was awaited
}

// Waits until standard error holds `needle` `count` times.
bool wait_for_count(ServerProcess& server, std::string_view needle, std::size_t count) {
  for (int i = 0; i < 3000; ++i) {
    const auto text = server.stderr_text();
    std::size_t found = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++found;
    if (found >= count) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// An editor that reads a large message slowly: the server's output pipe is full while the
// workspace edit (several megabytes) of formatWorkspace or fixAllWorkspace is being written, and
// the command is cancelled then. The edit is still written whole, the cancel's answer and the
// progress end follow it as frames of their own, and later requests are answered.
TEST(FormatWorkspace, AnEditBeingWrittenWhenTheCommandIsCancelledIsWrittenWhole) {
  ModWorkspace ws("qelvok-fmt-e2e-", "cancel-writing");
  // 4 files of 250 one-line blocks holding a long text each: every block grows to three lines,
  // some 5 MB of edit in all, more than the pipe and one read of the client hold together.
  std::string text;
  const std::string value(5000, 'x');
  for (int i = 0; i < 250; ++i) text += "k" + std::to_string(i) + "={v=\"" + value + "\"}\n";
  constexpr int kFiles = 4;
  for (int f = 0; f < kFiles; ++f) write(ws.root / ("events/e" + std::to_string(f) + ".txt"), text);
  ServerProcess server(options({{"QELVOK_LOG", "qelvok_lsp::edit_request=debug,warn"}}));
  qelvok::testsupport::start_with_rules(server, ws, "rules");
  // For the fix-all: open localisation documents of 100 unquoted values each (the most findings a
  // document publishes), whose fixes quote them, some 5 MB of edit again.
  std::string unquoted = "l_english:\n";
  for (int i = 0; i < 100; ++i) unquoted += " key_" + std::to_string(i) + ":0 " + std::string(12000, 'y') + "\"\n";
  for (int f = 0; f < kFiles; ++f) {
    const auto uri = ws.uri("localisation/english/l" + std::to_string(f) + "_l_english.yml");
    qelvok::testsupport::open_document(server, uri, 1, unquoted, "yaml");
    const auto published = qelvok::testsupport::published(server, uri);
    ASSERT_TRUE(published);
    ASSERT_EQ(published->params()->at("diagnostics").as_array().size(), 100u);
  }

  struct Case {
    std::string token;
    bool fix_all;     // fixAllWorkspace (no progress), else formatWorkspace
    bool by_request;  // $/cancelRequest, else window/workDoneProgress/cancel
  };
  std::size_t stopped = 0;
  for (const auto& c : {Case{"progress-writing", false, false}, Case{"request-writing", false, true},
                        Case{"fix-all-writing", true, true}}) {
    SCOPED_TRACE(c.token);
    server.pause_reading();
    const auto id = c.fix_all
                        ? server.request("workspace/executeCommand", json::object{{"command", "fixAllWorkspace"}})
                        : format_workspace(server, c.token);
    ASSERT_TRUE(server.wait_output_full());  // the edit is cut off by the full pipe
    if (c.by_request) {
      server.notify("$/cancelRequest", json::object{{"id", id}});
    } else {
      server.notify("window/workDoneProgress/cancel", json::object{{"token", c.token}});
    }
    // The command stops waiting while its edit is still being written.
    ++stopped;
    ASSERT_TRUE(wait_for_count(server, "stopped waiting for the editor's answer to the workspace edit", stopped));
    server.resume_reading();

    const auto answer = server.wait_response(id);
    ASSERT_TRUE(answer && answer->error()) << (answer ? json::serialize(answer->json) : "no answer") << " "
                                           << server.framing_problem().value_or("");
    EXPECT_EQ(answer->error()->at("code"), -32800);
    if (!c.fix_all) {
      ASSERT_TRUE(progress_end(server, c.token));
    }
    const auto edit = server.wait_for([](const Message& m) { return m.method() == "workspace/applyEdit"; });
    ASSERT_TRUE(edit);
    const auto& changes = edit->params()->at("edit").at("changes").as_object();
    EXPECT_EQ(changes.size(), static_cast<std::size_t>(kFiles));
    EXPECT_FALSE(server.framing_problem()) << *server.framing_problem();
    server.respond(*edit->id(), json::object{{"applied", false}});
  }

  const auto shutdown = server.request("shutdown");
  ASSERT_TRUE(server.wait_response(shutdown));
  server.notify_without_params("exit");
  EXPECT_EQ(server.wait_exit(), 0);
  EXPECT_FALSE(server.framing_problem());
}

// A setting of the wrong kind is ignored and told in the editor's log, naming the key and the kind
// it takes, at initialisation and on a change; the formatting keeps the setting in force.
TEST(Formatting, ASettingOfTheWrongKindIsWarnedInTheEditorsLog) {
  ModWorkspace ws("qelvok-fmt-e2e-", "wrong-kind");
  write(ws.root / "events/a.txt", "a={b=1}");
  ServerProcess server(options());
  qelvok::testsupport::start_with_rules(server, ws, "rules", json::object{{"formattingIndentSize", "four"}});
  const auto warned = [&server](const std::string& text) {
    return server.wait_for([&text](const Message& m) {
      return m.method() == "window/logMessage" && m.params()->at("type") == 2 && m.params()->at("message") == json::value(text);
    });
  };
  EXPECT_TRUE(warned("Ignoring setting `formattingIndentSize`: expected a non-negative integer, got \"four\"."));

  server.notify("workspace/didChangeConfiguration",
                json::object{{"settings", json::object{{"formattingIndentStyle", 1}, {"formattingIndentSize", 2}}}});
  EXPECT_TRUE(warned(R"(Ignoring setting `formattingIndentStyle`: expected "space" or "tab", got 1.)"));
  const auto id = format_workspace(server, std::nullopt);
  const auto edit = apply_request(server, json::object{{"applied", true}});
  ASSERT_TRUE(server.wait_response(id));
  EXPECT_EQ(edit.at("changes").at(ws.uri("events/a.txt")).at(0).at("newText"), "a = {\n  b = 1\n}\n");
}

json::value request_result(ServerProcess& server, std::string_view method, json::value params) {
  const auto id = server.request(method, std::move(params));
  const auto answer = server.wait_response(id);
  EXPECT_TRUE(answer && answer->result()) << method;
  return answer && answer->result() ? *answer->result() : json::value("no answer");
}

TEST(CodeLens, OneLensPerDefinitionResolvedToLiveAndIndexedReferences) {
  ModWorkspace ws("qelvok-fmt-e2e-", "lens");
  write(ws.root / "events/a.txt", "first_event = {\n}\nsecond_event = {\n}\n");
  write(ws.root / "events/b.txt", "b_event = {\n    fire = first_event\n}\n");
  write(ws.root / "events/c.txt", "c_event = {\n    fire = first_event\n}\n");
  ServerProcess server(options());
  qelvok::testsupport::start_with_rules(server, ws, "rules");
  const auto a = ws.uri("events/a.txt");

  const auto lenses = request_result(server, "textDocument/codeLens",
                                     json::object{{"textDocument", json::object{{"uri", a}}}});
  ASSERT_TRUE(lenses.is_array());
  ASSERT_EQ(lenses.as_array().size(), 2u);
  json::value first;
  for (const auto& lens : lenses.as_array()) {
    EXPECT_FALSE(lens.as_object().contains("command"));
    EXPECT_EQ(lens.at("range").at("start"), lens.at("range").at("end"));
    if (lens.at("data").at("instanceName") == "first_event") first = lens;
  }
  ASSERT_TRUE(first.is_object());
  EXPECT_EQ(first.at("range").at("start"), json::parse(R"({"line":0,"character":0})"));
  EXPECT_EQ(first.at("data"), json::parse(R"({"uri":")" + a +
                                          R"(","typeName":"event","instanceName":"first_event","line":1,"column":0})"));

  auto resolved = request_result(server, "codeLens/resolve", first);
  EXPECT_EQ(resolved.at("command").at("title"), "2 references");
  EXPECT_EQ(resolved.at("command").at("command"), "qelvok.showReferences");
  EXPECT_EQ(resolved.at("command").at("arguments").at(0).as_string(), a);
  EXPECT_EQ(resolved.at("data"), first.at("data"));

  // An open referring document counts from its current text, not from what was indexed.
  const auto b = ws.uri("events/b.txt");
  const auto before = qelvok::testsupport::publications(server, b);
  qelvok::testsupport::open_document(server, b, 1,
                                     "b_event = {\n    fire = first_event\n    fire = first_event\n}\n");
  for (int i = 0; i < 3000 && qelvok::testsupport::publications(server, b) == before; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GT(qelvok::testsupport::publications(server, b), before);
  resolved = request_result(server, "codeLens/resolve", first);
  EXPECT_EQ(resolved.at("command").at("title"), "3 references");
  std::size_t in_b = 0;
  for (const auto& location : resolved.at("command").at("arguments").at(2).as_array()) {
    in_b += location.at("uri").as_string() == b;
    EXPECT_EQ(location.at("range").at("end").at("character").as_int64() -
                  location.at("range").at("start").at("character").as_int64(),
              11);
  }
  EXPECT_EQ(in_b, 2u);

  // Lens data that no longer names an instance there, or that is malformed, comes back unchanged.
  auto moved = first;
  moved.at("data").as_object()["line"] = 2;
  EXPECT_EQ(request_result(server, "codeLens/resolve", moved), moved);
  auto bad = first;
  bad.at("data").as_object()["column"] = 70000;
  EXPECT_EQ(request_result(server, "codeLens/resolve", bad), bad);

  EXPECT_TRUE(request_result(server, "textDocument/codeLens",
                             json::object{{"textDocument", json::object{{"uri", ws.uri("events/none.txt")}}}})
                  .is_null());
}

}  // namespace formatting_e2e
}  // namespace
