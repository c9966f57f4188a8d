// Localisation keys that change outside the document that uses them, through the real binary: a
// key removed from a closed file on disk (or with its file, or by typing in its open document)
// reaches the open event that uses it at once, and a key renamed from its open document, with the
// edits saved, leaves no finding on the closed script that uses it, in either order of arrival.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "edits.hpp"
#include "mod_session.hpp"
#include "server_process.hpp"

// Helpers are in a namespace of this file's own: the folder is compiled in unity batches.
namespace {
namespace loc_keys_e2e {

namespace fs = std::filesystem;
namespace json = boost::json;
using qelvok::testsupport::Message;
using qelvok::testsupport::ModWorkspace;
using qelvok::testsupport::ServerOptions;
using qelvok::testsupport::ServerProcess;
using qelvok::testsupport::codes;
using qelvok::testsupport::published;
using qelvok::testsupport::write_text_file;

ServerOptions options() {
  ServerOptions o;
  o.unset_env = {"QELVOK_PROFILE", "QELVOK_REQUEST_PANIC_ONCE", "QELVOK_VALIDATE_PANIC_ONCE",
                 "QELVOK_WATCHED_BATCH_PANIC_ONCE", "QELVOK_SCAN_HOLD_FILE"};
  o.set_env = {{"QELVOK_LOG", "qelvok_lsp=debug,info"}, {"QELVOK_WATCHED_DEBOUNCE_MS", "0"}};
  return o;
}

// Events whose "desc" is a localisation key.
void start(ServerProcess& server, const ModWorkspace& ws) {
  qelvok::testsupport::start_with_rules(server, ws, "loc_field_rules");
}

void watched(ServerProcess& server, const std::string& uri, int type) {
  server.notify("workspace/didChangeWatchedFiles",
                json::object{{"changes", json::array{json::object{{"uri", uri}, {"type", type}}}}});
}

std::vector<std::string> messages(const Message& m) {
  std::vector<std::string> out;
  for (const auto& d : m.params()->at("diagnostics").as_array()) out.emplace_back(d.at("message").as_string());
  return out;
}

// Takes the URI's publications until one shows `expected`; none when none does in time.
std::optional<Message> published_until(ServerProcess& server, const std::string& uri,
                                       const std::vector<std::string>& expected) {
  while (auto shown = published(server, uri)) {
    if (messages(*shown) == expected) return shown;
  }
  return std::nullopt;
}

constexpr std::string_view kWithKey = "l_english:\n staid_pk.2.desc:0 \"Staid\"\n other_key:0 \"Other\"\n";
constexpr std::string_view kWithoutKey = "l_english:\n other_key:0 \"Other\"\n";
// A key of a file the tests leave alone: the workspace keeps some localisation, without which no
// key is checked at all.
constexpr std::string_view kKept = "l_english:\n kept_elsewhere:0 \"Kept\"\n";
const std::vector<std::string> kUndefined{"Localisation key staid_pk.2.desc is not defined for any language"};

// However the key goes (removed from its closed file on disk, the file deleted, typed away in the
// open file) the open event that uses it is told in the publication that follows, and told no
// more once the key is back.
TEST(LocalisationKeysElsewhere, AKeyThatWentReachesTheOpenEventAtOnce) {
  ModWorkspace ws("qelvok-loc-keys-", "went");
  write_text_file(ws.root / "localisation/english/staid_l_english.yml", kWithKey);
  write_text_file(ws.root / "localisation/english/kept_l_english.yml", kKept);
  write_text_file(ws.root / "events/staid.txt", "ev_staid = {\n    desc = staid_pk.2.desc\n}\n");
  ServerProcess server(options());
  start(server, ws);
  const std::string event = ws.uri("events/staid.txt");
  const std::string yml = ws.uri("localisation/english/staid_l_english.yml");
  ASSERT_TRUE(published(server, event));
  qelvok::testsupport::open_document(server, event, 1, "ev_staid = {\n    desc = staid_pk.2.desc\n}\n");
  const auto opened = published(server, event);
  ASSERT_TRUE(opened);
  ASSERT_EQ(messages(*opened), std::vector<std::string>{}) << json::serialize(opened->json);

  struct Step {
    const char* what;
    const std::string_view* text;  // null: the file is deleted
    int type;
    std::vector<std::string> expected;
  };
  const std::vector<Step> steps{
      {"removed on disk", &kWithoutKey, 2, kUndefined},
      {"restored on disk", &kWithKey, 2, {}},
      {"file deleted", nullptr, 3, kUndefined},
      {"file created again", &kWithKey, 1, {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.text != nullptr) {
      write_text_file(ws.root / "localisation/english/staid_l_english.yml", *step.text);
    } else {
      fs::remove(ws.root / "localisation/english/staid_l_english.yml");
    }
    watched(server, yml, step.type);
    const auto shown = published(server, event);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->params()->at("version"), 1);
    EXPECT_EQ(messages(*shown), step.expected) << json::serialize(shown->json);
  }

  // Typed away in the open localisation file, then typed back. The event may be published more
  // than once around an edit (its dependents' sweep runs beside the document's own publication):
  // publications are taken until the expected one.
  qelvok::testsupport::open_document(server, yml, 1, std::string(kWithKey), "yaml");
  ASSERT_TRUE(published(server, yml));
  struct Typed {
    const char* what;
    std::string_view text;
    std::vector<std::string> expected;
  };
  std::int64_t version = 1;
  for (const Typed& typed : {Typed{"typed away", kWithoutKey, kUndefined}, Typed{"typed back", kWithKey, {}}}) {
    SCOPED_TRACE(typed.what);
    qelvok::testsupport::change_document(server, yml, ++version, std::string(typed.text));
    EXPECT_TRUE(published_until(server, event, typed.expected));
  }

  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
}

// A key renamed from its open localisation file: the editor applies the edit to that file's buffer
// and writes the closed script that uses the key to disk, reporting it as a watched change. In
// whichever order the two arrive, the closed script ends with no finding.
TEST(LocalisationKeysElsewhere, ARenameFromTheOpenFileSavedLeavesTheClosedUserClean) {
  for (const bool disk_first : {true, false}) {
    SCOPED_TRACE(disk_first ? "script written first" : "buffer changed first");
    ModWorkspace ws("qelvok-loc-keys-", disk_first ? "rename_disk_first" : "rename_buffer_first");
    const std::string loc_text = "l_english:\n old_key:0 \"Text\"\n";
    const std::string script_text = "ev_a = {\n    desc = old_key\n}\n";
    write_text_file(ws.root / "localisation/english/mod_l_english.yml", loc_text);
    write_text_file(ws.root / "localisation/english/kept_l_english.yml", kKept);
    write_text_file(ws.root / "events/a.txt", script_text);
    ServerProcess server(options());
    start(server, ws);
    const std::string script = ws.uri("events/a.txt");
    const std::string yml = ws.uri("localisation/english/mod_l_english.yml");
    const auto scanned = published(server, script);
    ASSERT_TRUE(scanned);
    ASSERT_EQ(codes(*scanned), std::vector<std::string>{}) << json::serialize(scanned->json);
    qelvok::testsupport::open_document(server, yml, 1, loc_text, "yaml");
    ASSERT_TRUE(published(server, yml));

    json::object params = qelvok::testsupport::position_params(yml, 1, 3);
    params["newName"] = "new_key";
    const json::value answer = qelvok::testsupport::request_answer(server, "textDocument/rename", std::move(params));
    ASSERT_TRUE(answer.is_object() && answer.as_object().contains("changes")) << answer;
    const auto& changes = answer.at("changes").as_object();
    ASSERT_TRUE(changes.contains(yml) && changes.contains(script)) << answer;
    const std::string new_loc = qelvok::testsupport::apply_edits(loc_text, changes.at(yml).as_array());
    const std::string new_script = qelvok::testsupport::apply_edits(script_text, changes.at(script).as_array());
    ASSERT_EQ(new_loc, "l_english:\n new_key:0 \"Text\"\n");
    ASSERT_EQ(new_script, "ev_a = {\n    desc = new_key\n}\n");

    const auto write_script = [&] {
      write_text_file(ws.root / "events/a.txt", new_script);
      watched(server, script, 2);
    };
    const auto change_buffer = [&] {
      qelvok::testsupport::change_document(server, yml, 2, new_loc);
      ASSERT_TRUE(published(server, yml));
    };
    if (disk_first) {
      write_script();
      // Checked before the buffer names the new key: told so, for now.
      const auto early = published(server, script);
      ASSERT_TRUE(early);
      EXPECT_EQ(codes(*early), std::vector<std::string>{"QZ100"}) << json::serialize(early->json);
      change_buffer();
    } else {
      change_buffer();
      // The script on disk still names the old key, which the buffer no longer defines.
      const auto early = published(server, script);
      ASSERT_TRUE(early);
      EXPECT_EQ(codes(*early), std::vector<std::string>{"QZ100"}) << json::serialize(early->json);
      write_script();
    }
    const auto settled = published(server, script);
    ASSERT_TRUE(settled);
    EXPECT_EQ(codes(*settled), std::vector<std::string>{}) << json::serialize(settled->json);

    server.close_stdin();
    ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
  }
}

// Typing a key away in the open localisation file, and back, checks again only the closed scripts
// whose validation asked about that key: the script that uses it (which begins with a byte-order
// mark, shown without it, so its first-line finding stands one unit left of the parser's column),
// not one that merely mentions the key in a comment.
TEST(LocalisationKeysElsewhere, TypingAKeyAwayChecksOnlyTheClosedScriptsThatUseIt) {
  ModWorkspace ws("qelvok-loc-keys-", "users");
  write_text_file(ws.root / "localisation/english/staid_l_english.yml", kWithKey);
  write_text_file(ws.root / "events/staid.txt", "\xEF\xBB\xBF" "ev_staid = { desc = staid_pk.2.desc }\n");
  write_text_file(ws.root / "events/mention.txt", "ev_mention = { }\n# staid_pk.2.desc is for later\n");
  ServerProcess server(options());
  start(server, ws);
  const std::string staid = ws.uri("events/staid.txt");
  const std::string mention = ws.uri("events/mention.txt");
  const std::string yml = ws.uri("localisation/english/staid_l_english.yml");
  ASSERT_TRUE(published(server, staid));
  ASSERT_TRUE(published(server, mention));
  qelvok::testsupport::open_document(server, yml, 1, std::string(kWithKey), "yaml");
  ASSERT_TRUE(published(server, yml));

  qelvok::testsupport::change_document(server, yml, 2, std::string(kWithoutKey));
  const auto went = published(server, staid);
  ASSERT_TRUE(went);
  ASSERT_EQ(messages(*went), kUndefined) << json::serialize(went->json);
  const auto& start = went->params()->at("diagnostics").at(0).at("range").at("start");
  EXPECT_EQ(start.at("line"), 0);
  EXPECT_EQ(start.at("character"), 13);  // `desc`, after the hidden mark
  EXPECT_TRUE(server.wait_stderr_contains("revalidating closed users of localisation keys count=1"));

  qelvok::testsupport::change_document(server, yml, 3, std::string(kWithKey));
  const auto back = published(server, staid);
  ASSERT_TRUE(back);
  EXPECT_EQ(messages(*back), std::vector<std::string>{}) << json::serialize(back->json);
  EXPECT_EQ(qelvok::testsupport::publications(server, mention), 1u);

  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
}

// Deleting a localisation file: a key it shared with another file stays defined, a key only it
// defined becomes undefined in the closed script that uses it, and the closed users are found by
// the keys their validation asked about (among the many the file took): not the script that uses
// only the kept key.
TEST(LocalisationKeysElsewhere, ADeletedFileTakesOnlyTheKeysNoOtherFileDefines) {
  ModWorkspace ws("qelvok-loc-keys-", "deleted");
  std::string deleted = "l_english:\n kept_key:0 \"A\"\n gone_key:0 \"A\"\n";
  for (int i = 0; i < 100; ++i) deleted += " filler_" + std::to_string(i) + ":0 \"A\"\n";
  write_text_file(ws.root / "localisation/english/a_l_english.yml", deleted);
  write_text_file(ws.root / "localisation/english/b_l_english.yml", "l_english:\n kept_key:0 \"B\"\n");
  write_text_file(ws.root / "events/users.txt", "ev_kept = { desc = kept_key }\nev_gone = { desc = gone_key }\n");
  write_text_file(ws.root / "events/kept.txt", "ev_only_kept = { desc = kept_key }\n");
  ServerProcess server(options());
  start(server, ws);
  const std::string users = ws.uri("events/users.txt");
  const auto scanned = published(server, users);
  ASSERT_TRUE(scanned);
  ASSERT_EQ(messages(*scanned), std::vector<std::string>{}) << json::serialize(scanned->json);
  ASSERT_TRUE(published(server, ws.uri("events/kept.txt")));

  fs::remove(ws.root / "localisation/english/a_l_english.yml");
  watched(server, ws.uri("localisation/english/a_l_english.yml"), 3);
  const auto after = published_until(server, users, {"Localisation key gone_key is not defined for any language"});
  ASSERT_TRUE(after);
  EXPECT_EQ(after->params()->at("diagnostics").at(0).at("range").at("start").at("line"), 1);
  EXPECT_TRUE(server.wait_stderr_contains("revalidating closed users of localisation keys count=1"));

  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
}

// What a fresh server, started on the workspace as its disk now is, publishes for the closed
// script at its scan.
std::vector<std::string> fresh_start_findings(const ModWorkspace& ws, const std::string& script) {
  ServerProcess fresh(options());
  start(fresh, ws);
  const auto shown = published(fresh, script);
  EXPECT_TRUE(shown);
  std::vector<std::string> out = shown ? messages(*shown) : std::vector<std::string>{"no publication"};
  fresh.close_stdin();
  EXPECT_EQ(fresh.wait_exit(), 0) << fresh.stderr_text();
  return out;
}

// A localisation file opened with its disk text, written on disk without a key while open, then
// closed: its key locations are the disk's again, so the
// key that only its editor text still defined goes, and the closed script that uses it is told,
// as a fresh start tells it.
TEST(LocalisationKeysElsewhere, AKeyTheDiskDroppedWhileTheFileWasOpenGoesWhenItCloses) {
  ModWorkspace ws("qelvok-loc-keys-", "closed_after_write");
  write_text_file(ws.root / "localisation/english/staid_l_english.yml", kWithKey);
  write_text_file(ws.root / "events/staid.txt", "ev_staid = {\n    desc = staid_pk.2.desc\n}\n");
  ServerProcess server(options());
  start(server, ws);
  const std::string event = ws.uri("events/staid.txt");
  const std::string yml = ws.uri("localisation/english/staid_l_english.yml");
  const auto scanned = published(server, event);
  ASSERT_TRUE(scanned);
  ASSERT_EQ(messages(*scanned), std::vector<std::string>{}) << json::serialize(scanned->json);
  qelvok::testsupport::open_document(server, yml, 1, std::string(kWithKey), "yaml");
  ASSERT_TRUE(published(server, yml));

  write_text_file(ws.root / "localisation/english/staid_l_english.yml", kWithoutKey);
  server.notify("textDocument/didClose", json::object{{"textDocument", json::object{{"uri", yml}}}});
  EXPECT_TRUE(published_until(server, event, kUndefined)) << server.stderr_text();

  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
  EXPECT_EQ(fresh_start_findings(ws, event), kUndefined);
}

// When the workspace's last localisation keys go, no use is checked any more, as at a start from
// a workspace that defines no key: not the key that went, nor one that was never defined.
TEST(LocalisationKeysElsewhere, WhenTheLastKeysGoNoUseIsChecked) {
  ModWorkspace ws("qelvok-loc-keys-", "last_keys");
  write_text_file(ws.root / "localisation/english/staid_l_english.yml", "l_english:\n staid_pk.2.desc:0 \"Staid\"\n");
  write_text_file(ws.root / "events/staid.txt", "ev_staid = { desc = staid_pk.2.desc }\nev_never = { desc = never_key }\n");
  ServerProcess server(options());
  start(server, ws);
  const std::string event = ws.uri("events/staid.txt");
  const auto scanned = published(server, event);
  ASSERT_TRUE(scanned);
  ASSERT_EQ(messages(*scanned), std::vector<std::string>{"Localisation key never_key is not defined for any language"})
      << json::serialize(scanned->json);

  fs::remove(ws.root / "localisation/english/staid_l_english.yml");
  watched(server, ws.uri("localisation/english/staid_l_english.yml"), 3);
  EXPECT_TRUE(published_until(server, event, {}));

  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
  EXPECT_EQ(fresh_start_findings(ws, event), std::vector<std::string>{});
}

// A localisation file deleted on disk while open keeps defining what its editor text defines, as
// an open document with no file does at a fresh start. Once the batch is through (a script file
// changed after the deletion is published from it), the event that uses the key, opened, has no
// finding.
TEST(LocalisationKeysElsewhere, AFileDeletedWhileOpenKeepsTheKeysItsTextDefines) {
  ModWorkspace ws("qelvok-loc-keys-", "deleted_open");
  write_text_file(ws.root / "localisation/english/staid_l_english.yml", kWithKey);
  const std::string event_text = "ev_staid = {\n    desc = staid_pk.2.desc\n}\n";
  write_text_file(ws.root / "events/staid.txt", event_text);
  write_text_file(ws.root / "events/later.txt", "ev_later = { desc = other_key }\n");
  ServerProcess server(options());
  start(server, ws);
  const std::string event = ws.uri("events/staid.txt");
  const std::string later = ws.uri("events/later.txt");
  const std::string yml = ws.uri("localisation/english/staid_l_english.yml");
  ASSERT_TRUE(published(server, event));
  ASSERT_TRUE(published(server, later));
  qelvok::testsupport::open_document(server, yml, 1, std::string(kWithKey), "yaml");
  ASSERT_TRUE(published(server, yml));

  fs::remove(ws.root / "localisation/english/staid_l_english.yml");
  watched(server, yml, 3);
  write_text_file(ws.root / "events/later.txt", "ev_later = { desc = staid_pk.2.desc }\n");
  watched(server, later, 2);
  const auto changed = published(server, later);
  ASSERT_TRUE(changed);
  EXPECT_EQ(messages(*changed), std::vector<std::string>{}) << json::serialize(changed->json);
  qelvok::testsupport::open_document(server, event, 1, event_text);
  // A publication of the closed file may still be on its way: the open document's carries its version.
  std::optional<Message> opened;
  while ((opened = published(server, event)) && !opened->params()->as_object().if_contains("version")) {
  }
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->params()->at("version"), 1);
  EXPECT_EQ(messages(*opened), std::vector<std::string>{}) << json::serialize(opened->json);

  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
}

}  // namespace loc_keys_e2e
}  // namespace
