// Files changed outside the editor, reported through workspace/didChangeWatchedFiles, on small
// temporary mods: changed files re-validated after the debounce, unchanged content skipped and a
// change that keeps the size and modification time applied, open
// documents left to the editor, deleted files and folders cleared with their dependents
// re-validated, the 200-path cap, and files changed and deleted within one debounce window.

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mod_session.hpp"
#include "server_process.hpp"

// Helpers are in a namespace of this file's own: the folder is compiled in unity batches.
namespace {
namespace watched_batch_e2e {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using qelvok::testsupport::Message;
using qelvok::testsupport::ServerOptions;
using qelvok::testsupport::ServerProcess;
using qelvok::testsupport::codes;
using qelvok::testsupport::publications;
using qelvok::testsupport::published;

struct Workspace : qelvok::testsupport::ModWorkspace {
  explicit Workspace(const std::string& name) : ModWorkspace("qelvok-watched-", name) {}
  void write(const std::string& relative, const std::string& text) const {
    const auto path = root / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
};

ServerOptions options(std::vector<std::pair<std::string, std::string>> env = {}) {
  ServerOptions o;
  o.unset_env = {"QELVOK_PROFILE", "QELVOK_REQUEST_PANIC_ONCE", "QELVOK_VALIDATE_PANIC_ONCE",
                 "QELVOK_WATCHED_DEBOUNCE_MS", "QELVOK_WATCHED_BATCH_PANIC_ONCE", "QELVOK_SCAN_HOLD_FILE"};
  o.set_env = {{"QELVOK_LOG", "qelvok_lsp::scan::watched=debug,info"}};
  for (auto& e : env) o.set_env.push_back(std::move(e));
  return o;
}

json::object event(const std::string& uri, int type) { return json::object{{"uri", uri}, {"type", type}}; }

void watched(ServerProcess& server, json::array events) {
  server.notify("workspace/didChangeWatchedFiles", json::object{{"changes", std::move(events)}});
}

// Starts on the mod and takes the initial scan's publication of each given file.
void start(ServerProcess& server, const Workspace& ws, const std::vector<std::string>& scanned) {
  qelvok::testsupport::start_with_rules(server, ws, "plain_rules");
  for (const auto& relative : scanned) ASSERT_TRUE(published(server, ws.uri(relative))) << relative;
}

bool empty_list(const Message& m) { return m.params()->at("diagnostics").as_array().empty(); }

TEST(WatchedBatch, AChangedClosedScriptIsRevalidatedAndAnUnchangedOneSkipped) {
  Workspace ws("changed");
  ws.write("events/a.txt", "ev_a = { count = 50 }\n");
  ServerProcess server(options());
  start(server, ws, {"events/a.txt"});
  const std::string a = ws.uri("events/a.txt");

  ws.write("events/a.txt", "ev_a = { count = 5 }\n");
  const auto sent = std::chrono::steady_clock::now();
  watched(server, json::array{event(a, 2)});
  const auto fixed = published(server, a);
  ASSERT_TRUE(fixed);
  EXPECT_TRUE(empty_list(*fixed)) << json::serialize(fixed->json);
  EXPECT_FALSE(fixed->params()->as_object().contains("version"));
  // Not before the 500 ms debounce (a wide margin for a loaded machine).
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 400ms);

  // The same content reported again: skipped, nothing published (it was written moments ago, so
  // its stat is confirmed by its text).
  watched(server, json::array{event(a, 2)});
  ASSERT_TRUE(server.wait_stderr_contains("watched file unchanged ("));
  EXPECT_EQ(publications(server, a), 2u);

  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
}

// A tool writes a file with text of the same size and sets its modification time back to what
// it was: the change is still applied, so references and findings follow the disk's text.
TEST(WatchedBatch, AChangeThatKeepsTheSizeAndModificationTimeIsApplied) {
  Workspace ws("kept_time");
  ws.write("events/a.txt", "ev_a = { count = 50 }\n");
  ws.write("events/b.txt", "ev_b = { }\n");
  ServerProcess server(options());
  start(server, ws, {"events/a.txt", "events/b.txt"});
  const std::string a = ws.uri("events/a.txt");
  const std::string b = ws.uri("events/b.txt");
  const auto referrers_of_b = [&] {
    std::vector<std::string> out;
    const json::value answer = qelvok::testsupport::request_answer(
        server, "textDocument/references", qelvok::testsupport::references_params(b, 0, 1, false));
    if (answer.is_array()) {
      for (const auto& location : answer.as_array()) out.emplace_back(location.at("uri").as_string());
    }
    return out;
  };

  // Applied once by a watched batch, which records its stat.
  ws.write("events/a.txt", "ev_a = { fire = ev_b }\n");
  watched(server, json::array{event(a, 2)});
  const auto first = published(server, a);
  ASSERT_TRUE(first);
  EXPECT_TRUE(empty_list(*first)) << json::serialize(first->json);
  EXPECT_EQ(referrers_of_b(), std::vector<std::string>{a});

  const fs::path path = ws.root / "events/a.txt";
  struct ::stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  ws.write("events/a.txt", "ev_a = { fire = ev_x }\n");
  const struct ::timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  struct ::stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  watched(server, json::array{event(a, 2)});
  const auto second = published(server, a);
  ASSERT_TRUE(second) << "the change is applied, not skipped on its size and time";
  EXPECT_EQ(codes(*second).size(), 1u) << json::serialize(second->json);
  EXPECT_TRUE(referrers_of_b().empty()) << "the index holds the disk's text";

  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
}

// The disk text of an open document (with a finding) changes: what the server publishes for it
// still comes from the editor's text, with its version and no finding. The batch may validate
// the open document again (b defines a new name), which publishes that same text once more.
TEST(WatchedBatch, OpenDocumentsAreLeftToTheEditor) {
  Workspace ws("open");
  ws.write("events/a.txt", "ev_a = { }\n");
  ServerProcess server(options());
  start(server, ws, {"events/a.txt"});
  const std::string a = ws.uri("events/a.txt");
  const std::size_t opened_at = server.received().size();
  qelvok::testsupport::open_document(server, a, 1, "ev_a = { }\n");
  ASSERT_TRUE(published(server, a));

  ws.write("events/a.txt", "ev_a = { count = 50 }\n");
  watched(server, json::array{event(a, 2)});
  // A later change of a closed file shows that the batch ran.
  const std::string b = ws.uri("events/b.txt");
  ws.write("events/b.txt", "ev_b = { }\n");
  watched(server, json::array{event(b, 1)});
  ASSERT_TRUE(published(server, b));
  const std::vector<Message> received = server.received();
  for (std::size_t i = opened_at; i < received.size(); ++i) {
    const Message& m = received[i];
    if (m.method() != "textDocument/publishDiagnostics" || m.params()->at("uri").as_string() != a) continue;
    const auto* version = m.params()->as_object().if_contains("version");
    EXPECT_TRUE(version != nullptr && *version == 1) << json::serialize(m.json);
    EXPECT_TRUE(empty_list(m)) << json::serialize(m.json);
  }

  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
}

TEST(WatchedBatch, ADeletedFileIsClearedAndItsOpenDependentsRevalidated) {
  Workspace ws("deleted");
  ws.write("events/a.txt", "ev_a = { count = 50 }\n");
  ServerProcess server(options());
  start(server, ws, {"events/a.txt"});
  const std::string a = ws.uri("events/a.txt");
  const std::string b = ws.uri("events/b.txt");
  qelvok::testsupport::open_document(server, b, 1, "ev_b = { fire = ev_a }\n");
  const auto first = published(server, b);
  ASSERT_TRUE(first);
  ASSERT_TRUE(empty_list(*first)) << json::serialize(first->json);

  fs::remove(ws.root / "events/a.txt");
  watched(server, json::array{event(a, 3)});
  const auto cleared = published(server, a);
  ASSERT_TRUE(cleared);
  EXPECT_TRUE(empty_list(*cleared));
  const auto dependent = published(server, b);
  ASSERT_TRUE(dependent);
  EXPECT_EQ(codes(*dependent).size(), 1u) << json::serialize(dependent->json);

  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
}

// Without a base game the known-file set stays empty, yet a file created or restored on disk with
// a definition an open document uses clears that document's finding, as a deletion raises it.
TEST(WatchedBatch, AFileCreatedOnDiskRevalidatesTheOpenDocumentsUsingWhatItDefines) {
  Workspace ws("created_definition");
  ws.write("events/c.txt", "ev_c = { }\n");
  ServerProcess server(options());
  start(server, ws, {"events/c.txt"});
  const std::string a = ws.uri("events/a.txt");
  const std::string b = ws.uri("events/b.txt");
  qelvok::testsupport::open_document(server, b, 1, "ev_b = { fire = ev_a }\n");
  const auto first = published(server, b);
  ASSERT_TRUE(first);
  ASSERT_EQ(codes(*first).size(), 1u) << json::serialize(first->json);

  struct Step {
    const char* what;
    bool exists;
    int type;
    std::size_t findings;
  };
  for (const Step step : {Step{"created", true, 1, 0}, Step{"deleted", false, 3, 1}, Step{"restored", true, 1, 0}}) {
    SCOPED_TRACE(step.what);
    if (step.exists) {
      ws.write("events/a.txt", "ev_a = { }\n");
    } else {
      fs::remove(ws.root / "events/a.txt");
    }
    watched(server, json::array{event(a, step.type)});
    const auto dependent = published(server, b);
    ASSERT_TRUE(dependent);
    EXPECT_EQ(dependent->params()->at("version"), 1);
    EXPECT_EQ(codes(*dependent).size(), step.findings) << json::serialize(dependent->json);
  }

  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
}

// Definitions and new uses of them written to disk together (a rename or a generator writing
// several files) and reported in one notification: every file of the batch is read before any is
// validated, so no use is checked before the file that defines it is indexed, in whichever order
// the batch takes them.
TEST(WatchedBatch, DefinitionsAndUsesWrittenInOneBatchLeaveNoFinding) {
  Workspace ws("one_batch");
  ws.write("events/base.txt", "ev_base = { }\n");
  ServerProcess server(options());
  start(server, ws, {"events/base.txt"});
  json::array events;
  std::vector<std::string> uses;
  for (int i = 0; i < 6; ++i) {
    const std::string n = std::to_string(i);
    ws.write("events/use" + n + ".txt", "ev_use" + n + " = { fire = ev_new" + n + " }\n");
    ws.write("events/def" + n + ".txt", "ev_new" + n + " = { }\n");
    uses.push_back(ws.uri("events/use" + n + ".txt"));
    events.push_back(event(uses.back(), 1));
    events.push_back(event(ws.uri("events/def" + n + ".txt"), 1));
  }
  watched(server, std::move(events));
  for (const auto& use : uses) {
    const auto checked = published(server, use);
    ASSERT_TRUE(checked) << use;
    EXPECT_TRUE(empty_list(*checked)) << json::serialize(checked->json);
  }

  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
}

// A closed file outside the batch that uses a name the batch defines, or no longer defines, is
// validated again: its finding goes when the defining file appears on disk and comes back when
// that file goes.
TEST(WatchedBatch, AClosedFileUsingANameTheBatchDefinesIsRevalidated) {
  Workspace ws("closed_dependent");
  ws.write("events/c.txt", "ev_c = { fire = ev_x }\n");
  ws.write("events/d.txt", "ev_d = { fire = ev_c }\n");
  ServerProcess server(options());
  start(server, ws, {});
  const std::string c = ws.uri("events/c.txt");
  const std::string d = ws.uri("events/d.txt");
  const std::string x = ws.uri("events/x.txt");
  ASSERT_EQ(publications(server, c), 1u);
  const auto scanned = server.received();
  for (const auto& m : scanned) {
    if (m.method() == "textDocument/publishDiagnostics" && m.params()->at("uri").as_string() == c) {
      ASSERT_EQ(codes(m).size(), 1u) << json::serialize(m.json);
    }
  }

  ws.write("events/x.txt", "ev_x = { }\n");
  watched(server, json::array{event(x, 1)});
  ASSERT_TRUE(published(server, x));
  // Taken in order: the scan's publication of c first.
  ASSERT_TRUE(published(server, c));
  const auto cleared = published(server, c);
  ASSERT_TRUE(cleared);
  EXPECT_TRUE(empty_list(*cleared)) << json::serialize(cleared->json);

  fs::remove(ws.root / "events/x.txt");
  watched(server, json::array{event(x, 3)});
  const auto again = published(server, c);
  ASSERT_TRUE(again);
  EXPECT_EQ(codes(*again).size(), 1u) << json::serialize(again->json);
  // d names nothing the batches changed: published by the scan only.
  EXPECT_EQ(publications(server, d), 1u);

  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
}

// A closed file that uses a building only through a template that affixes its name
// (`add_<building>_level`) loses its finding when a file defining the building appears on disk,
// and gets it back when that file is deleted.
TEST(WatchedBatch, AClosedFileUsingANameThroughAnAffixedTemplateIsRevalidated) {
  Workspace ws("closed_affixed");
  ws.write("events/a.txt", "ev_a = {\n    immediate = {\n        add_castle_level = 1\n        add_gold = 1\n    }\n}\n");
  ServerProcess server(options());
  qelvok::testsupport::start_with_rules(server, ws, "affixed_rules");
  const std::string a = ws.uri("events/a.txt");
  const std::string b2 = ws.uri("common/buildings/b2.txt");
  const auto unexpected = [](const Message& m) {
    const auto& list = m.params()->at("diagnostics").as_array();
    return list.size() == 1 &&
           std::string_view(list[0].at("message").as_string()).find("add_castle_level") != std::string_view::npos;
  };
  const auto scanned = published(server, a);
  ASSERT_TRUE(scanned);
  ASSERT_TRUE(unexpected(*scanned)) << json::serialize(scanned->json);

  ws.write("common/buildings/b2.txt", "castle = {\n    cost = 5\n}\n");
  watched(server, json::array{event(b2, 1)});
  const auto cleared = published(server, a);
  ASSERT_TRUE(cleared);
  EXPECT_TRUE(empty_list(*cleared)) << json::serialize(cleared->json);

  fs::remove(ws.root / "common/buildings/b2.txt");
  watched(server, json::array{event(b2, 3)});
  const auto again = published(server, a);
  ASSERT_TRUE(again);
  EXPECT_TRUE(unexpected(*again)) << json::serialize(again->json);

  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
}

// The start of the finding about the field `field` in a publication, as "line:character"; empty
// when the publication has none.
std::string field_finding_start(const Message& m, std::string_view field) {
  for (const auto& d : m.params()->at("diagnostics").as_array()) {
    if (std::string_view(d.at("message").as_string()).find(field) == std::string_view::npos) continue;
    const auto& start = d.at("range").at("start");
    return std::to_string(start.at("line").as_int64()) + ":" + std::to_string(start.at("character").as_int64());
  }
  return {};
}

// A closed file that begins with a byte-order mark is shown without it, so a finding on its first
// line stands where the scan put it, one unit left of the parser's column, whichever road reads
// the file again: its own change on disk, or another file's change it depends on.
TEST(WatchedBatch, AClosedMarkedFileKeepsItsFirstLineColumnsWhenReadAgain) {
  Workspace ws("marked");
  const std::string mark = "\xEF\xBB\xBF";
  ws.write("events/a.txt", mark + "ev_a = { count = 5 zzz = 1 }\n");
  ws.write("events/c.txt", mark + "ev_c = { fire = ev_x zzz = 1 }\n");
  ServerProcess server(options());
  start(server, ws, {});
  const std::string a = ws.uri("events/a.txt");
  const std::string c = ws.uri("events/c.txt");
  const std::string x = ws.uri("events/x.txt");
  const auto scanned_a = published(server, a);
  const auto scanned_c = published(server, c);
  ASSERT_TRUE(scanned_a && scanned_c);
  ASSERT_EQ(field_finding_start(*scanned_a, "zzz"), "0:19") << json::serialize(scanned_a->json);
  ASSERT_EQ(field_finding_start(*scanned_c, "zzz"), "0:21") << json::serialize(scanned_c->json);
  ASSERT_EQ(codes(*scanned_c).size(), 2u) << json::serialize(scanned_c->json);

  // a changes; x comes and defines the event c fires, which makes c a closed dependent.
  ws.write("events/a.txt", mark + "ev_a = { count = 6 zzz = 1 }\n");
  ws.write("events/x.txt", "ev_x = { }\n");
  watched(server, json::array{event(a, 2), event(x, 1)});
  const auto changed = published(server, a);
  ASSERT_TRUE(changed);
  EXPECT_EQ(field_finding_start(*changed, "zzz"), "0:19") << json::serialize(changed->json);
  const auto dependent = published(server, c);
  ASSERT_TRUE(dependent);
  EXPECT_EQ(codes(*dependent).size(), 1u) << json::serialize(dependent->json);
  EXPECT_EQ(field_finding_start(*dependent, "zzz"), "0:21") << json::serialize(dependent->json);

  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
}

// A localisation key renamed in its .yml and in the script that uses it, both written to disk in
// one batch: the script is checked once the new key is recorded, and a closed file outside the
// batch that already used the new key loses its finding.
TEST(WatchedBatch, ALocalisationKeyRenamedOnDiskLeavesNoUndefinedKeyFinding) {
  Workspace ws("loc_rename");
  ws.write("events/a.txt", "ev_a = {\n    desc = old_key\n}\n");
  ws.write("events/b.txt", "ev_b = {\n    desc = new_key\n}\n");
  ws.write("localisation/english/mod_l_english.yml", "l_english:\n old_key:0 \"Text\"\n");
  ServerProcess server(options());
  qelvok::testsupport::start_with_rules(server, ws, "loc_field_rules");
  const std::string a = ws.uri("events/a.txt");
  const std::string b = ws.uri("events/b.txt");
  const std::string yml = ws.uri("localisation/english/mod_l_english.yml");
  const auto scanned_b = published(server, b);
  ASSERT_TRUE(scanned_b);
  ASSERT_EQ(codes(*scanned_b), std::vector<std::string>{"QZ100"}) << json::serialize(scanned_b->json);
  ASSERT_TRUE(published(server, a));

  ws.write("events/a.txt", "ev_a = {\n    desc = new_key\n}\n");
  ws.write("localisation/english/mod_l_english.yml", "l_english:\n new_key:0 \"Text\"\n");
  watched(server, json::array{event(a, 2), event(yml, 2)});
  const auto renamed = published(server, a);
  ASSERT_TRUE(renamed);
  EXPECT_TRUE(empty_list(*renamed)) << json::serialize(renamed->json);
  const auto other = published(server, b);
  ASSERT_TRUE(other);
  EXPECT_TRUE(empty_list(*other)) << json::serialize(other->json);

  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
}

// A UTF-16 script is not read, and the log says so: at the scan, and when one changes on disk.
TEST(WatchedBatch, AUtf16ScriptIsReportedAsUnreadable) {
  Workspace ws("utf16");
  const std::string utf16("\xFF\xFE" "e\0v\0_\0u\0 \0=\0 \0{\0 \0}\0\n\0", 24);
  ws.write("events/u.txt", utf16);
  ws.write("events/a.txt", "ev_a = { }\n");
  ServerProcess server(options());
  start(server, ws, {"events/a.txt"});
  EXPECT_TRUE(server.wait_stderr_contains("UTF-16 text is not read")) << server.stderr_text();
  const std::string log = server.stderr_text();
  const auto line_start = log.rfind('\n', log.find("UTF-16 text is not read")) + 1;
  const std::string line = log.substr(line_start, log.find('\n', line_start) - line_start);
  EXPECT_NE(line.find("scan: skipping unreadable file"), std::string::npos) << line;
  EXPECT_NE(line.find("events/u.txt"), std::string::npos) << line;

  // The UTF-8 file rewritten as UTF-16 on disk.
  ws.write("events/a.txt", utf16);
  watched(server, json::array{event(ws.uri("events/a.txt"), 2)});
  EXPECT_TRUE(server.wait_stderr_contains("could not read watched file " + (ws.root / "events/a.txt").string() +
                                          ": UTF-16 text is not read"))
      << server.stderr_text();

  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
}

// A folder deleted with one event: the files below it (nested, localisation among them) are
// cleared; a sibling whose name only starts like the folder is not.
TEST(WatchedBatch, ADeletedFolderClearsTheFilesBelowIt) {
  Workspace ws("folder");
  ws.write("events/sub/a.txt", "ev_a = { count = 50 }\n");
  ws.write("events/sub/deeper/b.txt", "ev_b = { count = 60 }\n");
  ws.write("events/subway.txt", "ev_c = { count = 70 }\n");
  ServerProcess server(options());
  start(server, ws, {"events/sub/a.txt", "events/sub/deeper/b.txt", "events/subway.txt"});
  const std::string a = ws.uri("events/sub/a.txt");
  const std::string b = ws.uri("events/sub/deeper/b.txt");
  const std::string c = ws.uri("events/subway.txt");

  fs::remove_all(ws.root / "events/sub");
  watched(server, json::array{event(ws.uri("events/sub"), 3)});
  for (const auto& u : {a, b}) {
    const auto cleared = published(server, u);
    ASSERT_TRUE(cleared) << u;
    EXPECT_TRUE(empty_list(*cleared)) << u;
  }
  EXPECT_EQ(publications(server, c), 1u);

  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
}

// `rm -rf events/sub && mkdir events/sub` within one window: the folder is both deleted and
// created, and the files it held are cleared all the same.
TEST(WatchedBatch, AFolderDeletedAndMadeAgainInOneWindowLosesItsOldFiles) {
  Workspace ws("remade");
  ws.write("events/sub/a.txt", "ev_a = { count = 50 }\n");
  ServerProcess server(options());
  start(server, ws, {"events/sub/a.txt"});
  const std::string a = ws.uri("events/sub/a.txt");

  fs::remove_all(ws.root / "events/sub");
  fs::create_directories(ws.root / "events/sub");
  watched(server, json::array{event(ws.uri("events/sub"), 3), event(ws.uri("events/sub"), 1)});
  const auto cleared = published(server, a);
  ASSERT_TRUE(cleared);
  EXPECT_TRUE(empty_list(*cleared)) << json::serialize(cleared->json);

  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
}

// A file changed and deleted within one debounce window is removed, not left with its old
// diagnostics; a link and a texture change nothing that is published.
TEST(WatchedBatch, AFileChangedThenDeletedInOneWindowIsRemoved) {
  Workspace ws("vanished");
  ws.write("events/a.txt", "ev_a = { count = 50 }\n");
  ws.write("gfx/icon.dds", "DDS ");
  ServerProcess server(options());
  start(server, ws, {"events/a.txt"});
  const std::string a = ws.uri("events/a.txt");
  fs::create_symlink(ws.root / "events/a.txt", ws.root / "events/link.txt");
  const std::string link = ws.uri("events/link.txt");

  ws.write("events/a.txt", "ev_a = { count = 60 }\n");
  watched(server, json::array{event(a, 2), event(link, 1), event(ws.uri("gfx/icon.dds"), 2)});
  fs::remove(ws.root / "events/a.txt");
  watched(server, json::array{event(a, 3)});
  const auto cleared = published(server, a);
  ASSERT_TRUE(cleared);
  EXPECT_TRUE(empty_list(*cleared)) << json::serialize(cleared->json);
  EXPECT_EQ(publications(server, link), 0u);

  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
  EXPECT_EQ(publications(server, link), 0u);
}

// 200 relevant paths are applied one by one; 150 changes and 51 deletions go to a quiet full
// rescan.
TEST(WatchedBatch, TwoHundredPathsAreAppliedIncrementallyAndMoreRescanned) {
  Workspace ws("cap");
  ServerProcess server(options());
  start(server, ws, {});
  json::array events;
  for (int i = 0; i < 200; ++i) {
    const std::string name = "events/e" + std::to_string(i) + ".txt";
    ws.write(name, "ev_" + std::to_string(i) + " = { count = 50 }\n");
    events.push_back(event(ws.uri(name), 1));
  }
  watched(server, std::move(events));
  for (int i = 0; i < 200; ++i) {
    const auto one = published(server, ws.uri("events/e" + std::to_string(i) + ".txt"));
    ASSERT_TRUE(one) << i;
    EXPECT_EQ(codes(*one).size(), 1u) << i;
  }
  EXPECT_EQ(server.stderr_text().find("watched batch over cap"), std::string::npos);

  json::array over;
  for (int i = 0; i < 150; ++i) {
    const std::string name = "events/f" + std::to_string(i) + ".txt";
    ws.write(name, "ev_f" + std::to_string(i) + " = { }\n");
    over.push_back(event(ws.uri(name), 2));
  }
  for (int i = 0; i < 51; ++i) {
    const std::string name = "events/e" + std::to_string(i) + ".txt";
    fs::remove(ws.root / name);
    over.push_back(event(ws.uri(name), 3));
  }
  watched(server, std::move(over));
  ASSERT_TRUE(server.wait_stderr_contains("watched batch over cap; full rescan"));
  const auto stderr_text = server.stderr_text();
  const auto line = stderr_text.substr(stderr_text.find("watched batch over cap"));
  EXPECT_NE(line.substr(0, line.find('\n')).find("changes=150"), std::string::npos) << line;
  EXPECT_NE(line.substr(0, line.find('\n')).find("deletes=51"), std::string::npos) << line;

  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
}

}  // namespace watched_batch_e2e
}  // namespace
