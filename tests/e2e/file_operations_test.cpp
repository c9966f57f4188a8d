// File operations and exclusions that drop a defining file, through the built server on a small
// mod: a scripted effect named capital_scope makes the capital_scope block of a closed events file
// its call, so the call of my_effect inside it is a parameter. Moving the defining file out of the
// workspace or into a folder of no type in the editor's order (workspace/didRenameFiles, then the
// watched deletion and creation), or excluding its open buffer with ignoreFilePatterns, gives the
// call back: references and rename list both calls of my_effect, and the events file gets the
// finding on its undescribed block, as a server started afresh on the same files gives them.
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "edits.hpp"
#include "mod_session.hpp"
#include "server_process.hpp"

namespace qelvok::testsupport {
namespace file_operations_e2e {

namespace fs = std::filesystem;
namespace json = boost::json;

const std::string kRules = "../key_uses/scope_rules";
const std::string kEffects = "common/scripted_effects/e.txt";
const std::string kScope = "common/scripted_effects/scope.txt";
const std::string kEvents = "events/a.txt";
const std::string kEffectsText = "my_effect = {\n    add_gold = 1\n}\n";
const std::string kScopeText = "capital_scope = {\n    add_gold = 4\n}\n";
const std::string kEventsText =
    "country_event = {\n"        // 0
    "    id = ns.1\n"            // 1
    "    immediate = {\n"        // 2
    "        capital_scope = {\n"  // 3
    "            my_effect = yes\n"  // 4: a call only while no effect is named capital_scope
    "        }\n"                // 5
    "        my_effect = yes\n"  // 6
    "    }\n"
    "}\n";
const std::string kUnexpected = "Unexpected block 'capital_scope'";

void write_mod(const ModWorkspace& ws) {
  write_text_file(ws.root / kEffects, kEffectsText);
  write_text_file(ws.root / kScope, kScopeText);
  write_text_file(ws.root / kEvents, kEventsText);
}

std::multiset<std::string> messages(const Message& m) {
  std::multiset<std::string> out;
  for (const auto& d : m.params()->at("diagnostics").as_array()) out.emplace(d.at("message").as_string());
  return out;
}

// What the server says of the mod: the findings of the events file and the calls of my_effect.
struct View {
  std::multiset<std::string> findings;
  std::multiset<Place> calls;
  friend bool operator==(const View&, const View&) = default;
};

std::ostream& operator<<(std::ostream& out, const View& view) {
  out << "findings:";
  for (const auto& f : view.findings) out << " [" << f << "]";
  out << " calls:";
  for (const auto& [uri, line, start, end] : view.calls) out << " " << line << ":" << start;
  return out;
}

std::multiset<Place> calls(ServerProcess& server, const ModWorkspace& ws) {
  return as_set(places(request_answer(server, "textDocument/references",
                                      references_params(ws.uri(kEffects), 0, 1, false))));
}

// A session on the mod with the effects file open (references and rename are asked from it).
struct Session {
  const ModWorkspace& ws;
  ServerProcess server;
  std::multiset<std::string> scanned;  // the scan's findings of the events file
  explicit Session(const ModWorkspace& workspace, json::object options = {}) : ws(workspace) {
    start_with_rules(server, ws, kRules, std::move(options));
    const auto first = published(server, ws.uri(kEvents));
    EXPECT_TRUE(first);
    if (first) scanned = messages(*first);
    open_document(server, ws.uri(kEffects), 1, kEffectsText);
  }
  // Waits for a publication of the events file that holds (or lacks) the finding on its block.
  std::optional<std::multiset<std::string>> findings_when(bool unexpected) {
    const auto m = server.wait_for([&](const Message& m) {
      return m.method() == "textDocument/publishDiagnostics" && m.params()->at("uri").as_string() == ws.uri(kEvents) &&
             messages(m).contains(kUnexpected) == unexpected;
    });
    if (!m) return std::nullopt;
    return messages(*m);
  }
  // The rename of my_effect: the places it edits.
  std::multiset<Place> renamed() {
    const auto answer = request_answer(server, "textDocument/rename", rename_params(ws.uri(kEffects), 0, 1, "my_x"));
    std::vector<Place> edited;
    if (!answer.is_object() || !answer.as_object().contains("changes")) return {};
    for (const auto& [uri, edits] : answer.at("changes").as_object())
      for (const auto& edit : edits.as_array()) edited.push_back(place_of(std::string(uri), edit.at("range")));
    return as_set(edited);
  }
};

// What a server started afresh on the files as they are now says.
View restart_view(const ModWorkspace& ws, json::object options = {}) {
  Session s(ws, std::move(options));
  return View{s.scanned, calls(s.server, ws)};
}

std::multiset<Place> both_calls(const ModWorkspace& ws) {
  return {{ws.uri(kEvents), 4, 12, 21}, {ws.uri(kEvents), 6, 8, 17}};
}

// Checks the live session against the expected calls and a restart, and the rename against the calls.
void expect_as_restart(Session& s, bool unexpected, const std::multiset<Place>& expected_calls,
                       json::object options = {}) {
  const auto findings = s.findings_when(unexpected);
  ASSERT_TRUE(findings) << "no publication of the events file " << (unexpected ? "with" : "without") << " the finding";
  const View live{*findings, calls(s.server, s.ws)};
  EXPECT_EQ(live.calls, expected_calls);
  auto edited = expected_calls;
  edited.insert({s.ws.uri(kEffects), 0, 0, 9});
  EXPECT_EQ(s.renamed(), edited);
  EXPECT_EQ(live, restart_view(s.ws, std::move(options)));
}

void notify_rename(ServerProcess& server, const std::string& old_uri, const std::string& new_uri) {
  server.notify("workspace/didRenameFiles",
                json::object{{"files", json::array{json::object{{"oldUri", old_uri}, {"newUri", new_uri}}}}});
}

void notify_watched(ServerProcess& server, json::array changes) {
  server.notify("workspace/didChangeWatchedFiles", json::object{{"changes", std::move(changes)}});
}

json::object watched_event(const std::string& uri, int type) { return json::object{{"uri", uri}, {"type", type}}; }

// Moved out of the workspace in the editor's explorer: the rename, then the watched deletion of the
// old path. The effect is gone: both calls are found, and the events file, closed or open, gets the
// finding on its block.
TEST(FileOperationsE2E, MovingADefiningFileOutOfTheWorkspaceGivesBackTheCallsItHid) {
  for (const bool open : {false, true}) {
    SCOPED_TRACE(open ? "events file open" : "events file closed");
    ModWorkspace ws("qelvok-fileops-", open ? "out-open" : "out-closed");
    ModWorkspace outside("qelvok-fileops-", open ? "away-open" : "away-closed");
    write_mod(ws);
    Session s(ws);
    EXPECT_FALSE(s.scanned.contains(kUnexpected));
    if (open) {
      open_document(s.server, ws.uri(kEvents), 1, kEventsText);
      ASSERT_TRUE(s.findings_when(false));
    }
    EXPECT_EQ(calls(s.server, ws), (std::multiset<Place>{{ws.uri(kEvents), 6, 8, 17}}));

    fs::rename(ws.root / kScope, outside.root / "scope.txt");
    notify_rename(s.server, ws.uri(kScope), outside.uri("scope.txt"));
    notify_watched(s.server, json::array{watched_event(ws.uri(kScope), 3)});
    expect_as_restart(s, true, both_calls(ws));
  }
}

// Moved between folders in the editor's order (rename, watched deletion and creation): into a folder
// of no type the effect is gone, and back it hides the call again, each step as a restart gives it.
TEST(FileOperationsE2E, MovingADefiningFileBetweenFoldersRefreshesItsClosedUsers) {
  ModWorkspace ws("qelvok-fileops-", "folders");
  write_mod(ws);
  Session s(ws);
  const std::string notes = "common/notes/scope.txt";
  const auto move = [&](const std::string& from, const std::string& to) {
    fs::create_directories((ws.root / to).parent_path());
    fs::rename(ws.root / from, ws.root / to);
    notify_rename(s.server, ws.uri(from), ws.uri(to));
    notify_watched(s.server, json::array{watched_event(ws.uri(from), 3), watched_event(ws.uri(to), 1)});
  };
  move(kScope, notes);
  expect_as_restart(s, true, both_calls(ws));
  move(notes, kScope);
  expect_as_restart(s, false, {{ws.uri(kEvents), 6, 8, 17}});
}

// The open defining buffer excluded with ignoreFilePatterns: the effect is gone for the closed events
// file as for a server started with that setting.
TEST(FileOperationsE2E, ExcludingAnOpenDefiningBufferGivesBackTheCallsItHid) {
  ModWorkspace ws("qelvok-fileops-", "excluded");
  write_mod(ws);
  Session s(ws);
  open_document(s.server, ws.uri(kScope), 1, kScopeText);
  ASSERT_TRUE(published(s.server, ws.uri(kScope)));
  EXPECT_EQ(calls(s.server, ws), (std::multiset<Place>{{ws.uri(kEvents), 6, 8, 17}}));
  const json::object excluded{{"ignoreFilePatterns", json::array{"scope.txt"}}};
  s.server.notify("workspace/didChangeConfiguration", json::object{{"settings", excluded}});
  expect_as_restart(s, true, both_calls(ws), excluded);
}

void close_document(ServerProcess& server, const std::string& uri) {
  server.notify("textDocument/didClose", json::object{{"textDocument", json::object{{"uri", uri}}}});
}

std::multiset<Place> one_call(const ModWorkspace& ws) { return {{ws.uri(kEvents), 6, 8, 17}}; }

// An exclusion undone, by either ignore setting, with the defining file open or closed: the file is
// filed again and the closed events file loses the finding on its block, as a restart gives it.
TEST(FileOperationsE2E, AnExclusionUndoneGivesTheDefiningFileBack) {
  const std::string nested = "common/scripted_effects/extra/scope.txt";
  for (const std::string setting : {"ignoreFilePatterns", "ignoreDirectories"}) {
    for (const bool open : {false, true}) {
      SCOPED_TRACE(setting + (open ? ", defining file open" : ", defining file closed"));
      ModWorkspace ws("qelvok-fileops-", "undone-" + setting + (open ? "-open" : "-closed"));
      write_text_file(ws.root / kEffects, kEffectsText);
      write_text_file(ws.root / nested, kScopeText);
      write_text_file(ws.root / kEvents, kEventsText);
      Session s(ws);
      EXPECT_FALSE(s.scanned.contains(kUnexpected));
      if (open) {
        open_document(s.server, ws.uri(nested), 1, kScopeText);
        ASSERT_TRUE(published(s.server, ws.uri(nested)));
      }
      const json::object excluded{{setting, json::array{setting == "ignoreFilePatterns" ? "scope.txt" : "extra"}}};
      s.server.notify("workspace/didChangeConfiguration", json::object{{"settings", excluded}});
      expect_as_restart(s, true, both_calls(ws), excluded);
      s.server.notify("workspace/didChangeConfiguration",
                      json::object{{"settings", json::object{{setting, json::array{}}}}});
      expect_as_restart(s, false, one_call(ws));
    }
  }
}

// The open defining file moved in the editor to a folder of no type or out of the workspace, and
// back: the rename and the close and open in either order, then the watched events. Its closed user
// gets the finding on its block when the effect is gone and loses it when it is back, references
// and the rename follow, each step as a restart gives it.
TEST(FileOperationsE2E, MovingAnOpenDefiningFileAwayAndBackReachesItsClosedUsers) {
  for (const bool outside : {false, true}) {
    for (const bool rename_first : {true, false}) {
      SCOPED_TRACE(std::string(outside ? "out of the workspace" : "to backup/") +
                   (rename_first ? ", rename first" : ", close and open first"));
      const std::string name = std::string(outside ? "away" : "backup") + (rename_first ? "-rename" : "-close");
      ModWorkspace ws("qelvok-fileops-", "open-" + name);
      ModWorkspace away("qelvok-fileops-", "elsewhere-" + name);
      write_mod(ws);
      Session s(ws);
      open_document(s.server, ws.uri(kScope), 1, kScopeText);
      ASSERT_TRUE(published(s.server, ws.uri(kScope)));
      const fs::path moved = outside ? away.root / "scope.txt" : ws.root / "backup/scope.txt";
      const std::string moved_uri = outside ? away.uri("scope.txt") : ws.uri("backup/scope.txt");
      int version = 1;
      // The editor's notifications of one move of the open file; the watched events of the paths
      // inside the workspace.
      const auto move = [&](const fs::path& from, const std::string& from_uri, const fs::path& to,
                            const std::string& to_uri) {
        fs::create_directories(to.parent_path());
        fs::rename(from, to);
        if (rename_first) notify_rename(s.server, from_uri, to_uri);
        close_document(s.server, from_uri);
        open_document(s.server, to_uri, ++version, kScopeText);
        if (!rename_first) notify_rename(s.server, from_uri, to_uri);
        json::array events;
        if (from_uri.starts_with(ws.folder() + "/")) events.push_back(watched_event(from_uri, 3));
        if (to_uri.starts_with(ws.folder() + "/")) events.push_back(watched_event(to_uri, 1));
        notify_watched(s.server, std::move(events));
      };
      move(ws.root / kScope, ws.uri(kScope), moved, moved_uri);
      expect_as_restart(s, true, both_calls(ws));
      move(moved, moved_uri, ws.root / kScope, ws.uri(kScope));
      expect_as_restart(s, false, one_call(ws));
    }
  }
}

// A closed defining file moved out of the workspace and back in (the rename, then the watched
// events): the effect is gone, then back, for its closed user, as a restart gives it.
TEST(FileOperationsE2E, MovingAClosedDefiningFileBackIntoTheWorkspaceHidesTheCallAgain) {
  ModWorkspace ws("qelvok-fileops-", "back-in");
  ModWorkspace outside("qelvok-fileops-", "back-out");
  write_mod(ws);
  Session s(ws);
  fs::rename(ws.root / kScope, outside.root / "scope.txt");
  notify_rename(s.server, ws.uri(kScope), outside.uri("scope.txt"));
  notify_watched(s.server, json::array{watched_event(ws.uri(kScope), 3)});
  expect_as_restart(s, true, both_calls(ws));
  fs::rename(outside.root / "scope.txt", ws.root / kScope);
  notify_rename(s.server, outside.uri("scope.txt"), ws.uri(kScope));
  notify_watched(s.server, json::array{watched_event(ws.uri(kScope), 1)});
  expect_as_restart(s, false, one_call(ws));
}

// The open defining file deleted on disk, with no rename (the watched deletion alone): its buffer
// still defines the effect, as it does for a server started afresh with the buffer open, so the
// call stays hidden and the events file gets no finding; once the buffer closes the effect is gone,
// as a restart gives it.
TEST(FileOperationsE2E, AnOpenDefiningFileDeletedOnDiskKeepsWhatItsBufferDefinesUntilItCloses) {
  ModWorkspace ws("qelvok-fileops-", "deleted-open");
  write_mod(ws);
  Session s(ws);
  open_document(s.server, ws.uri(kScope), 1, kScopeText);
  ASSERT_TRUE(published(s.server, ws.uri(kScope)));
  fs::remove(ws.root / kScope);
  // A file created in the same batch tells when the batch is done.
  const std::string other = "events/b.txt";
  write_text_file(ws.root / other, "country_event = {\n    id = ns.2\n}\n");
  notify_watched(s.server, json::array{watched_event(ws.uri(kScope), 3), watched_event(ws.uri(other), 1)});
  ASSERT_TRUE(published(s.server, ws.uri(other)));
  open_document(s.server, ws.uri(kEvents), 1, kEventsText);
  const auto events = published(s.server, ws.uri(kEvents));
  ASSERT_TRUE(events);
  EXPECT_FALSE(messages(*events).contains(kUnexpected));
  EXPECT_EQ(calls(s.server, ws), one_call(ws));
  auto edited = one_call(ws);
  edited.insert({ws.uri(kEffects), 0, 0, 9});
  EXPECT_EQ(s.renamed(), edited);

  close_document(s.server, ws.uri(kScope));
  expect_as_restart(s, true, both_calls(ws));
}

}  // namespace file_operations_e2e
}  // namespace qelvok::testsupport
