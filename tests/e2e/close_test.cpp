// Closing documents seen from an editor: what stays published for a closed file and what a
// closed file contributes to the indexes (a buffer never saved contributes nothing once closed).

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "edits.hpp"
#include "mod_session.hpp"
#include "server_process.hpp"

// Helpers are in a namespace of this file's own: the folder is compiled in unity batches.
namespace {
namespace close_e2e {

namespace json = boost::json;
using qelvok::testsupport::Message;
using qelvok::testsupport::ModWorkspace;
using qelvok::testsupport::ServerOptions;
using qelvok::testsupport::ServerProcess;
using qelvok::testsupport::codes;
using qelvok::testsupport::write_text_file;

ServerOptions options() {
  ServerOptions o;
  o.unset_env = {"QELVOK_PROFILE", "QELVOK_REQUEST_PANIC_ONCE", "QELVOK_VALIDATE_PANIC_ONCE"};
  return o;
}

const json::value& diagnostics(const Message& m) { return m.params()->at("diagnostics"); }

// The next publication for the URI of an open document's validation (with a version) or of a
// closed file (without); other publications for it are passed over.
std::optional<Message> published_as(ServerProcess& server, const std::string& uri, bool open,
                                    std::chrono::milliseconds timeout = qelvok::testsupport::kDefaultTimeout) {
  return server.wait_for(
      [&](const Message& m) {
        return m.method() == "textDocument/publishDiagnostics" && m.params()->at("uri").as_string() == uri &&
               m.params()->as_object().contains("version") == open;
      },
      timeout);
}

void close_document(ServerProcess& server, const std::string& uri) {
  server.notify("textDocument/didClose", json::object{{"textDocument", json::object{{"uri", uri}}}});
}

// A localisation file's findings are published with the same ranges whether it is closed (from
// the scan or after a close) or open, in either position encoding: a character above U+FFFF
// before a finding takes two UTF-16 units and one UTF-32 unit.
TEST(CloseE2E, AClosedLocalisationFileHasTheRangesAnOpenGives) {
  const std::string body =
      "l_english:\n self_ref:0 \"See $self_ref$\"\n emoji:0 \"\xF0\x9F\x98\x80 $missing_ref$ and more\"\n";
  for (const std::string encoding : {"utf-16", "utf-32"}) {
    ModWorkspace ws("qelvok-close-loc-", encoding);
    // Written with a byte-order mark, which the editor's text does not carry.
    write_text_file(ws.root / "localisation/english/refs_l_english.yml", "\xEF\xBB\xBF" + body);
    const std::string uri = ws.uri("localisation/english/refs_l_english.yml");
    ServerProcess server(options());
    qelvok::testsupport::start_with_rules(
        server, ws, "plain_rules", {},
        json::object{{"general", json::object{{"positionEncodings", json::array{json::string(encoding)}}}}});

    const auto scanned = published_as(server, uri, false);
    ASSERT_TRUE(scanned) << encoding << server.stderr_text();
    // The self reference spans its entry's line, not one unit.
    const auto found = codes(*scanned);
    const auto self_ref = std::find(found.begin(), found.end(), "QZ259");
    ASSERT_NE(self_ref, found.end()) << json::serialize(scanned->json);
    EXPECT_EQ(diagnostics(*scanned).at(static_cast<std::size_t>(self_ref - found.begin())).at("range"),
              qelvok::testsupport::line_range(1, 0, 28));

    qelvok::testsupport::open_document(server, uri, 1, body, "yaml");
    const auto opened = published_as(server, uri, true);
    ASSERT_TRUE(opened) << encoding;
    EXPECT_EQ(diagnostics(*opened), diagnostics(*scanned)) << encoding << "\nopen: " << json::serialize(opened->json)
                                                           << "\nscan: " << json::serialize(scanned->json);

    // Closed again: an empty list, then the disk text's findings, as the scan gave them.
    close_document(server, uri);
    const auto cleared = published_as(server, uri, false);
    ASSERT_TRUE(cleared) << encoding;
    const auto closed = published_as(server, uri, false);
    ASSERT_TRUE(closed) << encoding;
    EXPECT_EQ(diagnostics(*closed), diagnostics(*scanned)) << encoding << json::serialize(closed->json);

    server.close_stdin();
    ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
  }
}

// With workspace-wide diagnostics on (the default), a closed script keeps the findings of its disk
// text, also when the editor held other text; with the setting off, closing clears them.
TEST(CloseE2E, ClosingAScriptKeepsItsDiskFindingsWithWorkspaceWideDiagnostics) {
  const std::string event_text = "ev_a = {\n    desc = undefined_key\n}\n";
  const std::string edited = "ev_a = {\n    desc = defined_key\n}\n";
  for (const bool workspace_wide : {true, false}) {
    ModWorkspace ws("qelvok-close-script-", workspace_wide ? "on" : "off");
    write_text_file(ws.root / "events/a.txt", event_text);
    write_text_file(ws.root / "localisation/english/mod_l_english.yml", "l_english:\n defined_key:0 \"Text\"\n");
    const std::string uri = ws.uri("events/a.txt");
    ServerProcess server(options());
    qelvok::testsupport::start_with_rules(server, ws, "loc_field_rules",
                                          json::object{{"workspaceWideDiagnostics", workspace_wide}});

    qelvok::testsupport::open_document(server, uri, 1, event_text);
    const auto opened = published_as(server, uri, true);
    ASSERT_TRUE(opened);
    ASSERT_EQ(codes(*opened), (std::vector<std::string>{"QZ100"})) << json::serialize(opened->json);

    close_document(server, uri);
    const auto closed = published_as(server, uri, false);
    ASSERT_TRUE(closed);
    if (workspace_wide) {
      EXPECT_EQ(diagnostics(*closed), diagnostics(*opened)) << json::serialize(closed->json);
    } else {
      EXPECT_EQ(diagnostics(*closed), json::array()) << json::serialize(closed->json);
    }

    if (workspace_wide) {
      // Unsaved text without the finding: once closed, the disk text's finding is back.
      qelvok::testsupport::open_document(server, uri, 2, edited);
      const auto clean = published_as(server, uri, true);
      ASSERT_TRUE(clean);
      EXPECT_EQ(diagnostics(*clean), json::array()) << json::serialize(clean->json);
      close_document(server, uri);
      const auto back = published_as(server, uri, false);
      ASSERT_TRUE(back);
      EXPECT_EQ(diagnostics(*back), diagnostics(*opened)) << json::serialize(back->json);
    }

    server.close_stdin();
    ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
  }
}

// A script file of 2 MiB and one byte is not listed by the scan: while open it is read, and once
// closed it contributes nothing again, so references are the same before the open and after the
// close.
TEST(CloseE2E, AClosedScriptOverTheSizeCapContributesNothing) {
  ModWorkspace ws("qelvok-close-cap-", "big");
  const std::string event = "my_event = {\n    call = do_thing\n}\n";
  write_text_file(ws.root / "events/a.txt", event);
  write_text_file(ws.root / "common/scripted_effects/e.txt", "do_thing = {\n}\n");
  std::string big;
  for (int i = 0; i < 100; ++i) big += "big_" + std::to_string(i) + " = {\n    call = do_thing\n}\n";
  big += "#";
  big.append(2 * 1024 * 1024 + 1 - big.size() - 1, 'x');
  big += "\n";
  ASSERT_EQ(big.size(), 2u * 1024 * 1024 + 1);
  write_text_file(ws.root / "events/big.txt", big);
  const std::string a = ws.uri("events/a.txt");
  const std::string big_uri = ws.uri("events/big.txt");

  ServerProcess server(options());
  qelvok::testsupport::start_with_rules(server, ws, "../navigation/rules");
  qelvok::testsupport::open_document(server, a, 1, event);
  ASSERT_TRUE(published_as(server, a, true));
  auto params = qelvok::testsupport::position_params(a, 1, 13);
  params["context"] = json::object{{"includeDeclaration", true}};
  const auto uris_in = [&](const json::value& answer) {
    std::vector<std::string> out;
    if (answer.is_array()) {
      for (const auto& location : answer.as_array()) out.emplace_back(location.at("uri").as_string());
    }
    return out;
  };
  const json::value before = qelvok::testsupport::request_answer(server, "textDocument/references", params);
  ASSERT_TRUE(before.is_array()) << json::serialize(before);
  for (const auto& uri : uris_in(before)) EXPECT_NE(uri, big_uri);

  qelvok::testsupport::open_document(server, big_uri, 1, big);
  ASSERT_TRUE(published_as(server, big_uri, true, std::chrono::seconds(60)));
  const json::value while_open = qelvok::testsupport::request_answer(server, "textDocument/references", params);
  const auto open_uris = uris_in(while_open);
  EXPECT_NE(std::find(open_uris.begin(), open_uris.end(), big_uri), open_uris.end());

  close_document(server, big_uri);
  const json::value after = qelvok::testsupport::request_answer(server, "textDocument/references", params);
  EXPECT_EQ(after, before) << json::serialize(after);

  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
}

// A scripted effect defined only in a buffer never saved makes the closed capital_scope block its
// call, and the key inside a parameter; once the buffer is closed (no file to read), the key is a
// call of grant_bonus again at once: references list it and the rename, applied, leaves no old
// name.
TEST(CloseE2E, ClosingAnUnsavedDefinitionGivesBackTheCallsItsTemplateHid) {
  ModWorkspace ws("qelvok-close-unsaved-", "scope");
  const std::string effects = "grant_bonus = {\n    add_gold = 1\n}\n";
  const std::string events =
      "country_event = {\n    id = ns.1\n    immediate = {\n        capital_scope = {\n"
      "            grant_bonus = yes\n        }\n    }\n}\n";
  write_text_file(ws.root / "common/scripted_effects/e.txt", effects);
  write_text_file(ws.root / "events/a.txt", events);
  const std::string e = ws.uri("common/scripted_effects/e.txt");
  const std::string a = ws.uri("events/a.txt");
  const std::string unsaved = ws.uri("common/scripted_effects/unsaved.txt");

  ServerProcess server(options());
  qelvok::testsupport::start_with_rules(server, ws, "../key_uses/scope_rules");
  qelvok::testsupport::open_document(server, e, 1, effects);
  ASSERT_TRUE(published_as(server, e, true));
  const auto uses = [&] {
    return qelvok::testsupport::request_answer(server, "textDocument/references",
                                               qelvok::testsupport::references_params(e, 0, 1, false));
  };
  const json::value call = json::array{json::object{{"uri", a}, {"range", qelvok::testsupport::line_range(4, 12, 23)}}};
  ASSERT_EQ(uses(), call);

  qelvok::testsupport::open_document(server, unsaved, 1, "capital_scope = {\n    add_gold = 1\n}\n");
  ASSERT_TRUE(published_as(server, unsaved, true));
  EXPECT_EQ(uses(), json::value(json::array{}));

  close_document(server, unsaved);
  EXPECT_EQ(uses(), call);
  const auto renamed = qelvok::testsupport::request_answer(
      server, "textDocument/rename", qelvok::testsupport::rename_params(e, 0, 1, "grant_reward"));
  ASSERT_TRUE(renamed.is_object() && renamed.as_object().contains("changes")) << renamed;
  const auto& changes = renamed.at("changes").as_object();
  ASSERT_TRUE(changes.contains(a)) << renamed;
  ASSERT_TRUE(changes.contains(e)) << renamed;
  const std::string applied = qelvok::testsupport::apply_edits(events, changes.at(a).as_array());
  EXPECT_EQ(applied.find("grant_bonus"), std::string::npos) << applied;
  EXPECT_NE(applied.find("            grant_reward = yes"), std::string::npos) << applied;
  EXPECT_EQ(qelvok::testsupport::apply_edits(effects, changes.at(e).as_array()),
            "grant_reward = {\n    add_gold = 1\n}\n");

  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
}

// The messages of a publication.
std::multiset<std::string> messages_of(const Message& m) {
  std::multiset<std::string> out;
  for (const auto& d : diagnostics(m).as_array()) out.emplace(d.at("message").as_string());
  return out;
}

// The messages about a field the rules do not know.
std::multiset<std::string> unexpected_fields(const std::multiset<std::string>& messages) {
  std::multiset<std::string> out;
  for (const auto& message : messages) {
    if (message.starts_with("Unexpected field")) out.insert(message);
  }
  return out;
}

// An open defining file whose buffer stops defining an effect one closed file calls and starts
// defining another that a second closed file calls, deleted on disk or saved (the watched batch
// seen to its end), then closed: each closed caller whose findings a fresh start on the files left
// tells otherwise gets those.
TEST(CloseE2E, ClosingADefiningBufferGivesItsClosedCallersTheFindingsOfAFreshStart) {
  const std::string effects = "only_fx = {\n    add_gold = 1\n}\n";
  const std::string edited = "new_fx = {\n    add_gold = 1\n}\n";
  const auto caller = [](const std::string& id, const std::string& effect) {
    return "country_event = {\n    id = " + id + "\n    immediate = {\n        " + effect + " = yes\n    }\n}\n";
  };
  for (const bool deleted : {true, false}) {
    SCOPED_TRACE(deleted ? "deleted on disk" : "saved");
    ModWorkspace ws("qelvok-close-callers-", deleted ? "deleted" : "saved");
    write_text_file(ws.root / "common/scripted_effects/fx.txt", effects);
    write_text_file(ws.root / "events/a.txt", caller("ns.1", "only_fx"));
    write_text_file(ws.root / "events/c.txt", caller("ns.3", "new_fx"));
    const std::string fx = ws.uri("common/scripted_effects/fx.txt");
    const std::vector<std::string> callers{ws.uri("events/a.txt"), ws.uri("events/c.txt")};
    // The callers' findings from a server started afresh on the files as they are.
    const auto fresh = [&] {
      ServerProcess server(options());
      qelvok::testsupport::start_with_rules(server, ws, "../key_uses/scope_rules");
      std::vector<std::multiset<std::string>> out(callers.size());
      for (const auto& m : server.received()) {
        for (std::size_t i = 0; i < callers.size(); ++i) {
          if (m.method() == "textDocument/publishDiagnostics" && m.params()->at("uri").as_string() == callers[i])
            out[i] = messages_of(m);
        }
      }
      return out;
    };
    const auto at_start = fresh();
    ASSERT_EQ(unexpected_fields(at_start[0]), std::multiset<std::string>{});
    ASSERT_EQ(unexpected_fields(at_start[1]), std::multiset<std::string>{"Unexpected field 'new_fx'"});

    ServerProcess server(options());
    qelvok::testsupport::start_with_rules(server, ws, "../key_uses/scope_rules");
    qelvok::testsupport::open_document(server, fx, 1, effects);
    ASSERT_TRUE(published_as(server, fx, true));
    qelvok::testsupport::change_document(server, fx, 2, edited);
    ASSERT_TRUE(published_as(server, fx, true));
    if (deleted) {
      std::filesystem::remove(ws.root / "common/scripted_effects/fx.txt");
    } else {
      write_text_file(ws.root / "common/scripted_effects/fx.txt", edited);
      server.notify("textDocument/didSave", json::object{{"textDocument", json::object{{"uri", fx}}}});
    }
    // A file created in the same batch, which no caller names, tells when the batch is done.
    const std::string other = ws.uri("common/scripted_effects/other.txt");
    write_text_file(ws.root / "common/scripted_effects/other.txt", "unrelated_fx = {\n    add_gold = 1\n}\n");
    server.notify("workspace/didChangeWatchedFiles",
                  json::object{{"changes", json::array{json::object{{"uri", fx}, {"type", deleted ? 3 : 2}},
                                                       json::object{{"uri", other}, {"type", 1}}}}});
    ASSERT_TRUE(published_as(server, other, false));
    close_document(server, fx);

    const auto expected = fresh();
    EXPECT_EQ(unexpected_fields(expected[0]), std::multiset<std::string>{"Unexpected field 'only_fx'"});
    EXPECT_EQ(unexpected_fields(expected[1]),
              deleted ? std::multiset<std::string>{"Unexpected field 'new_fx'"} : std::multiset<std::string>{});
    for (std::size_t i = 0; i < callers.size(); ++i) {
      if (expected[i] == at_start[i]) continue;
      const auto after = server.wait_for([&](const Message& m) {
        return m.method() == "textDocument/publishDiagnostics" && m.params()->at("uri").as_string() == callers[i] &&
               messages_of(m) == expected[i];
      });
      EXPECT_TRUE(after) << "no list of " << callers[i] << " as a fresh start gives it";
    }

    server.close_stdin();
    ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
  }
}

// A closed caller validated again (its file changed on disk) while the open defining buffer
// defines the effect it calls, which the buffer drops again before it closes and the disk never
// defined: once closed, the caller is told again that the effect is unknown, as a fresh start tells
// it.
TEST(CloseE2E, ClosingADefiningBufferReachesTheCallersValidatedAgainstAnEarlierVersion) {
  ModWorkspace ws("qelvok-close-callers-", "version");
  const std::string effects = "only_fx = {\n    add_gold = 1\n}\n";
  const std::string events = "country_event = {\n    id = ns.1\n    immediate = {\n        temp_fx = yes\n    }\n}\n";
  write_text_file(ws.root / "common/scripted_effects/fx.txt", effects);
  write_text_file(ws.root / "events/a.txt", events);
  const std::string fx = ws.uri("common/scripted_effects/fx.txt");
  const std::string a = ws.uri("events/a.txt");
  const std::string unknown = "Unexpected field 'temp_fx'";
  const auto caller_list = [&](ServerProcess& server, bool told) {
    return server.wait_for([&](const Message& m) {
      return m.method() == "textDocument/publishDiagnostics" && m.params()->at("uri").as_string() == a &&
             messages_of(m).contains(unknown) == told;
    });
  };

  ServerProcess server(options());
  qelvok::testsupport::start_with_rules(server, ws, "../key_uses/scope_rules");
  ASSERT_TRUE(caller_list(server, true)) << "the scan's list";
  qelvok::testsupport::open_document(server, fx, 1, effects);
  ASSERT_TRUE(published_as(server, fx, true));
  qelvok::testsupport::change_document(server, fx, 2, effects + "temp_fx = {\n    add_gold = 1\n}\n");
  ASSERT_TRUE(published_as(server, fx, true));
  write_text_file(ws.root / "events/a.txt", events + "\n");
  server.notify("workspace/didChangeWatchedFiles",
                json::object{{"changes", json::array{json::object{{"uri", a}, {"type", 2}}}}});
  ASSERT_TRUE(caller_list(server, false)) << "the caller validated against the buffer";
  qelvok::testsupport::change_document(server, fx, 3, effects);
  ASSERT_TRUE(published_as(server, fx, true));
  close_document(server, fx);
  EXPECT_TRUE(caller_list(server, true)) << "the caller told again once the buffer is closed";

  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
}

}  // namespace close_e2e
}  // namespace
