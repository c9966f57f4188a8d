// The closed files' kept findings seen from an editor: turning workspace-wide diagnostics off and
// on again gives the closed files the findings a fresh start gives, whatever changed meanwhile (a
// defining file changed on disk, a document closed), and a list published again never follows a
// newer one that a scan or a watched batch published meanwhile.
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "mod_session.hpp"
#include "server_process.hpp"

namespace qelvok::testsupport {
namespace kept_lists_e2e {

namespace fs = std::filesystem;
namespace json = boost::json;

// A scripted effect file and its callers: a.txt calls only the effect, b.txt also has a finding of
// its own, and c.txt, the one the editor holds open, calls it too.
const std::string kRules = "../key_uses/scope_rules";
const std::string kEffects = "common/scripted_effects/fx.txt";
const std::string kClean = "events/a.txt";
const std::string kFaulty = "events/b.txt";
const std::string kOpen = "events/c.txt";
const std::string kEffectsText = "only_fx = {\n    add_gold = yes\n}\n";
const std::string kRenamedText = "other_fx = {\n    add_gold = yes\n}\n";

// A caller that says nothing while the effect exists, unless faulty.
std::string caller(int id, bool faulty) {
  return "country_event = {\n    id = ns." + std::to_string(id) +
         "\n    trigger = {\n        always = no\n    }\n    immediate = {\n        only_fx = yes\n" +
         (faulty ? "        add_gold = yes\n" : "") + "    }\n}\n";
}

void write_mod(const ModWorkspace& ws) {
  write_text_file(ws.root / kEffects, kEffectsText);
  write_text_file(ws.root / kClean, caller(1, false));
  write_text_file(ws.root / kFaulty, caller(2, true));
  write_text_file(ws.root / kOpen, caller(3, false));
}

ServerOptions options(std::vector<std::pair<std::string, std::string>> env = {}) {
  ServerOptions o;
  o.unset_env = {"QELVOK_PROFILE", "QELVOK_REQUEST_PANIC_ONCE", "QELVOK_VALIDATE_PANIC_ONCE",
                 "QELVOK_WATCHED_DEBOUNCE_MS", "QELVOK_REINDEX_INTERVAL_SECS", "QELVOK_REINDEX_IDLE_SECS"};
  for (auto& e : env) o.set_env.push_back(std::move(e));
  return o;
}

bool is_publication(const Message& m, const std::string& uri) {
  return m.method() == "textDocument/publishDiagnostics" && m.params()->at("uri").as_string() == uri;
}

// What a list says of its file: each finding's code and message.
std::multiset<std::string> findings(const Message& m) {
  std::multiset<std::string> out;
  for (const auto& d : m.params()->at("diagnostics").as_array()) {
    const auto* code = d.as_object().if_contains("code");
    out.insert((code != nullptr ? std::string(code->as_string()) : "-") + " " + std::string(d.at("message").as_string()));
  }
  return out;
}

// The findings of the last publication for the URI received so far; none when there was none.
std::optional<std::multiset<std::string>> last_findings(const ServerProcess& server, const std::string& uri) {
  std::optional<std::multiset<std::string>> out;
  for (const auto& m : server.received()) {
    if (is_publication(m, uri)) out = findings(m);
  }
  return out;
}

// Answered only once every notification sent before it has been applied.
void barrier(ServerProcess& server) {
  ASSERT_FALSE(request_answer(server, "workspace/executeCommand", json::object{{"command", "getSetupReport"}}).is_null());
}

void change_settings(ServerProcess& server, json::object settings) {
  server.notify("workspace/didChangeConfiguration", json::object{{"settings", std::move(settings)}});
  barrier(server);
}

void notify_watched(ServerProcess& server, const std::string& uri, int type) {
  server.notify("workspace/didChangeWatchedFiles",
                json::object{{"changes", json::array{json::object{{"uri", uri}, {"type", type}}}}});
}

// The closed files' findings a server started afresh on the files as they are now publishes.
std::vector<std::multiset<std::string>> restart_findings(const ModWorkspace& ws, const std::vector<std::string>& uris) {
  ServerProcess server(options());
  start_with_rules(server, ws, kRules);
  std::vector<std::multiset<std::string>> out;
  for (const auto& uri : uris) out.push_back(last_findings(server, uri).value_or(std::multiset<std::string>{}));
  return out;
}

const std::string kUnexpected = "Unexpected field 'only_fx'";

bool holds_unexpected(const Message& m) {
  for (const auto& finding : findings(m)) {
    if (finding.ends_with(kUnexpected)) return true;
  }
  return false;
}

// Workspace-wide diagnostics turned off and on again, with a change while off (the defining file
// changed on disk, the faulty defining file opened and closed) or after (the defining file changed
// on disk once the lists are back): each closed file ends with the findings of a fresh start, and
// while the setting is off no closed script's findings are shown.
TEST(KeptListsE2E, WorkspaceWideDiagnosticsBackOnGiveTheFindingsOfAFreshStart) {
  enum class Step { ChangedWhileOff, ClosedWhileOff, ChangedAfterwards };
  for (const Step step : {Step::ChangedWhileOff, Step::ClosedWhileOff, Step::ChangedAfterwards}) {
    const std::string name = step == Step::ChangedWhileOff   ? "changed-off"
                             : step == Step::ClosedWhileOff ? "closed-off"
                                                            : "changed-after";
    SCOPED_TRACE(name);
    ModWorkspace ws("qelvok-kept-", name);
    write_mod(ws);
    ServerProcess server(options());
    start_with_rules(server, ws, kRules);
    ASSERT_TRUE(wait_scan_idle(server));
    open_document(server, ws.uri(kOpen), 1, caller(3, false));
    ASSERT_TRUE(published(server, ws.uri(kOpen)));
    const std::vector<std::string> closed{ws.uri(kEffects), ws.uri(kClean), ws.uri(kFaulty)};

    // The defining file renamed its effect on disk: the open caller's finding tells the batch has
    // reached the callers.
    const auto rename_effect = [&] {
      write_text_file(ws.root / kEffects, kRenamedText);
      notify_watched(server, ws.uri(kEffects), 2);
      ASSERT_TRUE(server.wait_for([&](const Message& m) { return is_publication(m, ws.uri(kOpen)) && holds_unexpected(m); }));
    };

    change_settings(server, json::object{{"workspaceWideDiagnostics", false}});
    const std::size_t off = server.received().size();
    if (step == Step::ChangedWhileOff) rename_effect();
    if (step == Step::ClosedWhileOff) {
      open_document(server, ws.uri(kEffects), 1, kEffectsText);
      ASSERT_TRUE(published(server, ws.uri(kEffects)));
      server.notify("textDocument/didClose", json::object{{"textDocument", json::object{{"uri", ws.uri(kEffects)}}}});
      barrier(server);
    }
    const auto received = server.received();
    for (std::size_t i = off; i < received.size(); ++i) {
      const Message& m = received[i];
      if (m.method() != "textDocument/publishDiagnostics" || m.params()->as_object().contains("version")) continue;
      EXPECT_TRUE(m.params()->at("diagnostics").as_array().empty()) << "shown while off: " << json::serialize(m.json);
    }
    change_settings(server, json::object{{"workspaceWideDiagnostics", true}});
    if (step == Step::ChangedAfterwards) {
      rename_effect();
      // The closed callers are revalidated in their URIs' order: the faulty one last.
      ASSERT_TRUE(server.wait_for([&](const Message& m) { return is_publication(m, ws.uri(kFaulty)) && holds_unexpected(m); }));
    }

    std::vector<std::multiset<std::string>> live;
    for (const auto& uri : closed) live.push_back(last_findings(server, uri).value_or(std::multiset<std::string>{}));
    server.close_stdin();
    ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
    const auto fresh = restart_findings(ws, closed);
    for (std::size_t i = 0; i < closed.size(); ++i) EXPECT_EQ(live[i], fresh[i]) << closed[i];

  }
}

// Waits for the file a test hook writes when it holds, and removes it.
void wait_held(const fs::path& ready) {
  ASSERT_TRUE(wait_for_file(ready));
  fs::remove(ready);
}

// The kept lists are copied to be published again for an ignored-codes change and held there; a
// newer list of a closed file goes out meanwhile, from a scan (the background re-index) or from a
// watched batch; once the copies go on, the newer list stays the file's last.
TEST(KeptListsE2E, AListPublishedAgainNeverFollowsANewerOne) {
  for (const bool scan : {true, false}) {
    SCOPED_TRACE(scan ? "a scan" : "a watched batch");
    ModWorkspace ws("qelvok-kept-", scan ? "order-scan" : "order-batch");
    write_mod(ws);
    write_text_file(ws.root / "localisation/english/a_l_english.yml", "l_english:\n key_a:0 \"A\"\n");
    const fs::path hold = ws.root / "republish.hold";
    const fs::path ready = ws.root / "republish.ready";
    const fs::path loc_hold = ws.root / "loc.hold";
    const fs::path loc_ready = ws.root / "loc.ready";
    std::vector<std::pair<std::string, std::string>> env{{"QELVOK_REPUBLISH_HOLD_FILE", hold.string()},
                                                         {"QELVOK_REPUBLISH_HOLD_READY_FILE", ready.string()},
                                                         {"QELVOK_LOC_VALIDATION_HOLD_FILE", loc_hold.string()},
                                                         {"QELVOK_LOC_VALIDATION_HOLD_READY_FILE", loc_ready.string()}};
    // The background re-index checks every second once the server has been idle long enough: never
    // before the change below lowers that to nothing.
    if (scan) env.emplace_back("QELVOK_REINDEX_INTERVAL_SECS", "1");
    ServerProcess server(options(std::move(env)));
    start_with_rules(server, ws, kRules, json::object{{"backgroundReindexIdleSeconds", 1000000}});
    ASSERT_TRUE(wait_scan_idle(server));
    const std::string faulty = ws.uri(kFaulty);
    // Fixed, the faulty caller says what the clean one says.
    const auto kept = last_findings(server, faulty);
    const auto fixed = last_findings(server, ws.uri(kClean));
    ASSERT_TRUE(kept && fixed && *kept != *fixed) << "the faulty caller's kept list";

    const bool batch = !scan;
    if (batch) {
      // The batch is held on the localisation file it validates before the scripts.
      write_text_file(ws.root / "localisation/english/a_l_english.yml", "l_english:\n key_a:0 \"B\"\n");
      write_text_file(ws.root / kFaulty, caller(2, false));
      write_text_file(loc_hold, "");
      server.notify("workspace/didChangeWatchedFiles",
                    json::object{{"changes", json::array{json::object{{"uri", ws.uri("localisation/english/a_l_english.yml")},
                                                                      {"type", 2}},
                                                         json::object{{"uri", faulty}, {"type", 2}}}}});
      wait_held(loc_ready);
    }
    write_text_file(hold, "");
    server.notify("workspace/didChangeConfiguration",
                  json::object{{"settings", json::object{{"ignoredErrorCodes", json::array{"QZ999"}},
                                                         {"backgroundReindexIdleSeconds", 0}}}});
    wait_held(ready);
    if (scan) {
      // Changed after the copies were taken: the next re-index reads it again.
      write_text_file(ws.root / kFaulty, caller(2, false));
    } else {
      fs::remove(loc_hold);
    }
    ASSERT_TRUE(server.wait_for([&](const Message& m) { return is_publication(m, faulty) && findings(m) == *fixed; }));
    fs::remove(hold);
    barrier(server);
    EXPECT_EQ(last_findings(server, faulty), fixed);

    server.close_stdin();
    ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
  }
}

}  // namespace kept_lists_e2e
}  // namespace qelvok::testsupport
