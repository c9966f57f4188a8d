// One document from an edit to its diagnostics, seen from an editor: a small mod with a rules
// directory, opened and edited through the real binary.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "edits.hpp"
#include "mod_session.hpp"
#include "server_process.hpp"

// Helpers are in a namespace of this file's own: the folder is compiled in unity batches.
namespace {
namespace pipeline_e2e {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using qelvok::testsupport::Message;
using qelvok::testsupport::ServerOptions;
using qelvok::testsupport::ServerProcess;
using qelvok::testsupport::codes;
using qelvok::testsupport::publications;
using qelvok::testsupport::published;

// A workspace folder in a fresh temporary directory, removed at the end.
struct Workspace : qelvok::testsupport::ModWorkspace {
  explicit Workspace(const std::string& name) : ModWorkspace("qelvok-pipeline-", name) {}
};

ServerOptions options(std::vector<std::pair<std::string, std::string>> env = {}) {
  ServerOptions o;
  o.unset_env = {"QELVOK_PROFILE", "QELVOK_REQUEST_PANIC_ONCE", "QELVOK_VALIDATE_PANIC_ONCE"};
  o.set_env = {{"QELVOK_LOG", "qelvok_lsp=debug,qelvok::profile=info,info"}};
  for (auto& e : env) o.set_env.push_back(std::move(e));
  return o;
}

void start(ServerProcess& server, const Workspace& ws, const std::string& rules, json::object extra_options = {},
           json::object capabilities = {}) {
  qelvok::testsupport::start_with_rules(server, ws, rules, std::move(extra_options), std::move(capabilities));
}

void open(ServerProcess& server, const std::string& uri, std::int64_t version, std::string text) {
  qelvok::testsupport::open_document(server, uri, version, std::move(text));
}

void change(ServerProcess& server, const std::string& uri, std::int64_t version, std::string text) {
  qelvok::testsupport::change_document(server, uri, version, std::move(text));
}

// The refresh request a validation sends after its dependents sweep: once it is here, every
// publication of the sweep is too. Answers it and the others that follow soon after.
void settle_sweep(ServerProcess& server) {
  const auto first = server.wait_for([](const Message& m) { return m.method() == "workspace/codeLens/refresh"; });
  ASSERT_TRUE(first);
  server.respond(*first->id(), nullptr);
  while (auto more = server.wait_for([](const Message& m) { return m.method() == "workspace/codeLens/refresh"; },
                                     500ms)) {
    server.respond(*more->id(), nullptr);
  }
}

TEST(Pipeline, OpenPublishesParseErrorsThenRuleFindingsThenUnusedDefinitions) {
  Workspace ws("open");
  ServerProcess server(options());
  start(server, ws, "rules");
  const std::string a = ws.uri("events/a.txt");
  open(server, a, 1,
       "ev_a = {\n"
       "    count = 30\n"
       "}\n"
       "ev_b = {\n"
       "    fire = ev_a\n"
       "}\n"
       "# qelvok-ignore QZ239\n"
       "ev_quiet = { hide = }\n");
  const auto first = published(server, a);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->params()->at("version"), 1);
  const auto list = codes(*first);
  // The parse error, the two rule findings (the value out of range, the missing value), then the
  // unused definition; the ignored one is gone.
  EXPECT_EQ(list, (std::vector<std::string>{"-", "QZ240", "QZ240", "QZ239"})) << json::serialize(first->json);
  ASSERT_EQ(list.size(), 4u);
  const auto& unused = first->params()->at("diagnostics").as_array()[3].as_object();
  EXPECT_EQ(unused.at("message"), "ev_b of type event is not used anywhere, but is expected to be");
  EXPECT_EQ(unused.at("severity"), 2);
  EXPECT_EQ(unused.at("source"), "qelvok");

  // More than 100 parse errors: 100 and one summary.
  // A file of no type, so only its parse errors are listed: a key without a value on each line.
  const std::string many = ws.uri("common/many.txt");
  std::string valueless;
  for (int i = 0; i < 150; ++i) valueless += "x = }\n";
  open(server, many, 1, valueless);
  const auto capped = published(server, many);
  ASSERT_TRUE(capped);
  const auto& diagnostics = capped->params()->at("diagnostics").as_array();
  ASSERT_EQ(diagnostics.size(), 101u);
  EXPECT_EQ(diagnostics[100].at("message"), "... 50 additional errors truncated");
  EXPECT_EQ(diagnostics[100].at("severity"), 3);

  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0);
  const std::string log = server.stderr_text();
  EXPECT_NE(log.find("[validate] (didOpen) 4 errors in "), std::string::npos) << log;
  EXPECT_NE(log.find("(3 types, 0 enums, 0 aliases)"), std::string::npos) << log;
}

TEST(Pipeline, AnEditFindsTheDefinitionsThatOnlyOtherFilesUse) {
  Workspace ws("used_elsewhere");
  ServerProcess server(options());
  start(server, ws, "rules");
  const std::string a = ws.uri("events/a.txt");
  const std::string b = ws.uri("events/b.txt");
  open(server, b, 1, "# qelvok-ignore QZ239\nev_b = { fire = ev_a }\n");
  ASSERT_TRUE(published(server, b));
  open(server, a, 1, "ev_a = { }\nev_c = { }\n");
  ASSERT_TRUE(published(server, a));
  // The edit's check sees B's use of ev_a (with a capital in A, names compare case-blind) and
  // still flags ev_c, which nothing uses.
  change(server, a, 2, "Ev_A = { }\nev_c = { }\n");
  const auto edited = server.wait_for([&](const Message& m) {
    return m.method() == "textDocument/publishDiagnostics" && m.params()->at("uri").as_string() == a &&
           m.params()->at("version") == 2;
  });
  ASSERT_TRUE(edited);
  EXPECT_EQ(codes(*edited), (std::vector<std::string>{"QZ239"})) << json::serialize(edited->json);
  EXPECT_EQ(edited->params()->at("diagnostics").as_array()[0].at("message"),
            "ev_c of type event is not used anywhere, but is expected to be");
  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0);
}

TEST(Pipeline, EachKindOfDocumentTakesItsOwnRoad) {
  Workspace ws("kinds");
  ServerProcess server(options());
  start(server, ws, "rules", json::object{{"ignoreFilePatterns", json::array{"*_skip.txt"}}});
  const std::string loc = ws.uri("localisation/english/foo_l_english.yml");
  const std::string yml = ws.uri("common/foo.yml");
  const std::string rules = ws.uri("rules/x.QZT");
  const std::string skipped = ws.uri("events/a_skip.txt");
  open(server, loc, 1, "l_english:\n key:0 \"x\"\n");
  open(server, yml, 1, "}}}\n");
  open(server, rules, 1, "thing = {\n    ref = <nowhere>\n");
  open(server, skipped, 1, "}}}\n");
  for (const auto& uri : {loc, yml, skipped}) {
    const auto m = published(server, uri);
    ASSERT_TRUE(m) << uri;
    EXPECT_EQ(m->params()->at("diagnostics"), json::array()) << uri;
  }
  const auto r = published(server, rules);
  ASSERT_TRUE(r);
  EXPECT_EQ(codes(*r), (std::vector<std::string>{"QZ604", "QZ601"})) << json::serialize(r->json);
  for (const auto& d : r->params()->at("diagnostics").as_array()) EXPECT_EQ(d.at("source"), "qelvok-rules");
  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0);
}

// A document is never its own dependent: an edit that renames a definition another open document
// uses revalidates that document and publishes the edited one once, whether the rules track the
// uses of definitions (the validation records usages) or not.
TEST(Pipeline, EditingADefinitionRevalidatesTheDocumentsThatUseIt) {
  for (const std::string rules : {"plain_rules", "rules"}) {
    SCOPED_TRACE(rules);
    Workspace ws("dependents_" + rules);
    ServerProcess server(options());
    start(server, ws, rules, {},
          json::object{{"workspace", json::object{{"codeLens", json::object{{"refreshSupport", true}}}}}});
    const std::string a = ws.uri("events/a.txt");
    const std::string b = ws.uri("events/b.txt");
    open(server, a, 1, "ev_a = { }\n");
    ASSERT_TRUE(published(server, a));
    settle_sweep(server);
    open(server, b, 1, "# qelvok-ignore QZ239\nev_b = { fire = ev_a }\n");
    const auto b_first = published(server, b);
    ASSERT_TRUE(b_first);
    const std::size_t b_findings = codes(*b_first).size();
    settle_sweep(server);

    // Renamed away and back: B loses its target, then finds it again.
    const std::vector<std::pair<std::string, std::size_t>> edits{{"ev_x = { }\n", b_findings + 1},
                                                                 {"ev_a = { }\n", b_findings}};
    for (std::size_t i = 0; i < edits.size(); ++i) {
      const std::int64_t version = static_cast<std::int64_t>(i) + 2;
      change(server, a, version, edits[i].first);
      const auto a_published = server.wait_for([&](const Message& m) {
        return m.method() == "textDocument/publishDiagnostics" && m.params()->at("uri").as_string() == a &&
               m.params()->at("version") == version;
      });
      ASSERT_TRUE(a_published) << version;
      const auto b_again = published(server, b);
      ASSERT_TRUE(b_again) << version;
      EXPECT_EQ(b_again->params()->at("version"), 1);
      EXPECT_EQ(codes(*b_again).size(), edits[i].second) << json::serialize(b_again->json);
      settle_sweep(server);
    }

    server.close_stdin();
    ASSERT_EQ(server.wait_exit(), 0);
    // Each edit publishes A once: the sweeps revalidate B, never A again.
    std::map<std::int64_t, std::size_t> a_by_version;
    for (const auto& m : server.received()) {
      if (m.method() == "textDocument/publishDiagnostics" && m.params()->at("uri").as_string() == a)
        ++a_by_version[m.params()->at("version").as_int64()];
    }
    EXPECT_EQ(a_by_version[2], 1u);
    EXPECT_EQ(a_by_version[3], 1u);
  }
}

// A document of 150 findings validated again as a dependent shows the truncation count that
// opening the same text shows: the findings are cut once, and the reference findings (in the rules
// that record usages) are cut with the others.
TEST(Pipeline, ADependentRevalidatedCountsWhatItsCapDropped) {
  struct Case {
    std::string rules;
    std::size_t opened;     // dropped at the opening
    std::size_t dependent;  // dropped once A no longer defines ev_a
  };
  // In the rules that record usages the unused ev_b is one finding more.
  for (const Case& c : {Case{"plain_rules", 50, 51}, Case{"rules", 51, 52}}) {
    const std::string& rules = c.rules;
    SCOPED_TRACE(rules);
    Workspace ws("dependent_cap_" + rules);
    ServerProcess server(options());
    start(server, ws, rules, {},
          json::object{{"workspace", json::object{{"codeLens", json::object{{"refreshSupport", true}}}}}});
    const auto last_message = [](const Message& m) {
      return std::string(m.params()->at("diagnostics").as_array().back().at("message").as_string());
    };
    const std::string a = ws.uri("events/a.txt");
    const std::string b = ws.uri("events/b.txt");
    std::string text = "ev_b = {\n    fire = ev_a\n";
    for (int i = 0; i < 150; ++i) text += "    fire = ev_missing_" + std::to_string(i) + "\n";
    text += "}\n";
    open(server, a, 1, "ev_a = { }\n");
    ASSERT_TRUE(published(server, a));
    settle_sweep(server);
    open(server, b, 1, text);
    const auto opened = published(server, b);
    ASSERT_TRUE(opened);
    EXPECT_EQ(last_message(*opened), "... " + std::to_string(c.opened) + " additional errors truncated");
    settle_sweep(server);

    // A loses ev_a: B, validated again as a dependent, has 151 findings.
    change(server, a, 2, "ev_x = { }\n");
    const auto dependent = published(server, b);
    ASSERT_TRUE(dependent);
    EXPECT_EQ(dependent->params()->at("version"), 1);
    EXPECT_EQ(last_message(*dependent), "... " + std::to_string(c.dependent) + " additional errors truncated");
    settle_sweep(server);
    // The same text opened again publishes the same list.
    change(server, b, 2, text);
    const auto again = server.wait_for([&](const Message& m) {
      return m.method() == "textDocument/publishDiagnostics" && m.params()->at("uri").as_string() == b &&
             m.params()->at("version") == 2;
    });
    ASSERT_TRUE(again);
    EXPECT_EQ(again->params()->at("diagnostics"), dependent->params()->at("diagnostics"));
    server.close_stdin();
    ASSERT_EQ(server.wait_exit(), 0);
  }
}

// Open documents that use each other, in rules that record usages: an edit that changes both
// what the edited document defines and what it uses revalidates and publishes the other one
// once, not once for each of the two changes.
TEST(Pipeline, AnEditPublishesEachDependentOnce) {
  Workspace ws("dependent_once");
  ServerProcess server(options());
  start(server, ws, "rules", {},
        json::object{{"workspace", json::object{{"codeLens", json::object{{"refreshSupport", true}}}}}});
  // Answers every refresh request that arrives within the window; once none comes, every
  // publication of the edit is here.
  const auto settle = [&server] {
    while (auto request = server.wait_for([](const Message& m) { return m.method() == "workspace/codeLens/refresh"; },
                                          1500ms)) {
      server.respond(*request->id(), nullptr);
    }
  };
  const std::string a = ws.uri("events/a.txt");
  const std::string b = ws.uri("events/b.txt");
  open(server, a, 1, "ev_a = { fire = ev_b }\n");
  ASSERT_TRUE(published(server, a));
  open(server, b, 1, "ev_b = { fire = ev_a }\n");
  ASSERT_TRUE(published(server, b));
  settle();

  // Each edit renames A's definition and changes what A uses; B uses the one and defines the other.
  const std::vector<std::string> edits{"ev_x = { }\n", "ev_a = { fire = ev_b }\n", "ev_y = { }\n"};
  for (std::size_t i = 0; i < edits.size(); ++i) {
    SCOPED_TRACE(edits[i]);
    const std::int64_t version = static_cast<std::int64_t>(i) + 2;
    const std::size_t before = publications(server, b);
    change(server, a, version, edits[i]);
    ASSERT_TRUE(server.wait_for([&](const Message& m) {
      return m.method() == "textDocument/publishDiagnostics" && m.params()->at("uri").as_string() == a &&
             m.params()->at("version") == version;
    }));
    settle();
    EXPECT_EQ(publications(server, b), before + 1);
  }
  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0);
}

TEST(Pipeline, CodeLensesAreRefreshedOnlyWhenTheFileChangedWhatItDefines) {
  Workspace ws("lenses");
  ServerProcess server(options());
  start(server, ws, "plain_rules", {},
        json::object{{"workspace", json::object{{"codeLens", json::object{{"refreshSupport", true}}}}}});
  // Answers every refresh request that arrives within the window; how many there were.
  const auto answer_refreshes = [&server](std::chrono::milliseconds window) {
    std::size_t n = 0;
    while (auto request = server.wait_for([](const Message& m) { return m.method() == "workspace/codeLens/refresh"; },
                                          window)) {
      server.respond(*request->id(), nullptr);
      ++n;
    }
    return n;
  };
  const std::string a = ws.uri("events/a.txt");
  // The first stored tree asks for a refresh.
  open(server, a, 1, "ev_a = { }\n");
  ASSERT_TRUE(published(server, a));
  EXPECT_GE(answer_refreshes(1500ms), 1u);
  // A comment changes neither the exports nor the references: no refresh.
  change(server, a, 2, "ev_a = { } # note\n");
  ASSERT_TRUE(published(server, a));
  EXPECT_EQ(answer_refreshes(1500ms), 0u);
  // A new definition does.
  change(server, a, 3, "ev_a = { }\nev_b = { }\n");
  ASSERT_TRUE(published(server, a));
  EXPECT_GE(answer_refreshes(1500ms), 1u);
  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0);
}

// A scripted effect's parameters ($name$) are filled in at each call: a value holding one is not
// judged as a wrong value, an unknown event id, a scope target or a bare value; the same fields
// with plain values still are.
TEST(Pipeline, ParameterValuesOfAScriptedEffectAreNotJudged) {
  Workspace ws("params");
  fs::create_directories(ws.root / "events");
  std::ofstream(ws.root / "events/a.txt") << "ev_a = { }\n";
  ServerProcess server(options());
  start(server, ws, "params_rules");
  const std::string e = ws.uri("common/scripted_effects/e.txt");
  open(server, e, 1,
       "my_effect = {\n"
       "    when = { limit = { always = $cont$ } }\n"
       "    fire_event = { id = $id$ }\n"
       "    fire_event = { id = \"$id|ev_a$\" }\n"
       "    set_target = $who$\n"
       "    pick_colours = { red $colour$ }\n"
       "}\n");
  const auto clean = published(server, e);
  ASSERT_TRUE(clean);
  EXPECT_EQ(codes(*clean), std::vector<std::string>{}) << json::serialize(clean->json);

  change(server, e, 2,
         "my_effect = {\n"
         "    when = { limit = { always = maybe } }\n"
         "    fire_event = { id = ev_b }\n"
         "    fire_event = { id = ev_a }\n"
         "    set_target = who\n"
         "    pick_colours = { red $colour$ purple }\n"
         "}\n");
  const auto judged = server.wait_for([&](const Message& m) {
    return m.method() == "textDocument/publishDiagnostics" && m.params()->at("uri").as_string() == e &&
           m.params()->at("version") == 2;
  });
  ASSERT_TRUE(judged);
  EXPECT_EQ(codes(*judged), (std::vector<std::string>{"QZ240", "QZ222", "QZ244", "QZ264"}))
      << json::serialize(judged->json);
  const auto& findings = judged->params()->at("diagnostics").as_array();
  if (findings.size() == 4) {
    EXPECT_EQ(findings[3].at("message"), "Unexpected bare value 'purple'");
  }
  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0);
}

// Conditional parameter blocks: `[[name] ... ]` (used when the parameter is given) and
// `[[!name] ... ]` (when it is not) bound script that is validated as any other, so an unknown key
// inside one keeps its finding; the markers themselves get none. A `]` that closes nothing is
// still a stray bare value.
TEST(Pipeline, ConditionalParameterBlocksOfAScriptedEffectAreScript) {
  Workspace ws("conditional");
  fs::create_directories(ws.root / "events");
  std::ofstream(ws.root / "events/a.txt") << "ev_a = { }\n";
  ServerProcess server(options());
  start(server, ws, "params_rules");
  const std::string e = ws.uri("common/scripted_effects/e.txt");
  open(server, e, 1,
       "my_effect = {\n"
       "    [[who]\n"
       "        set_target = $who$\n"
       "        when = { limit = { [[!who] always = yes ] alwyas = yes } }\n"
       "    ]\n"
       "    [[!who] fire_event = { id = ev_a } ]\n"
       "    ]\n"
       "}\n");
  const auto judged = published(server, e);
  ASSERT_TRUE(judged);
  EXPECT_EQ(codes(*judged), (std::vector<std::string>{"QZ263", "QZ264"})) << json::serialize(judged->json);
  const auto& findings = judged->params()->at("diagnostics").as_array();
  if (findings.size() == 2) {
    EXPECT_EQ(findings[0].at("message"), "Unexpected field 'alwyas'");
    EXPECT_EQ(findings[0].at("range").at("start"), (json::object{{"line", 3}, {"character", 50}}));
    EXPECT_EQ(findings[1].at("message"), "Unexpected bare value ']'");
    EXPECT_EQ(findings[1].at("range").at("start"), (json::object{{"line", 6}, {"character", 4}}));
  }
  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0);
}

TEST(Pipeline, ABurstOfChangesPublishesOnceAfterTheDebounce) {
  Workspace ws("burst");
  ServerProcess server(options());
  start(server, ws, "plain_rules");
  const std::string a = ws.uri("events/a.txt");
  open(server, a, 1, "ev_a = { }\n");
  ASSERT_TRUE(published(server, a));
  std::chrono::steady_clock::time_point last;
  for (int version = 2; version <= 6; ++version) {
    // Stamped before the change is sent: the server cannot receive it earlier, so the debounce
    // runs from a later instant even when this thread is held up after the write.
    last = std::chrono::steady_clock::now();
    change(server, a, version, "ev_a = { count = " + std::to_string(version) + " }\n");
    std::this_thread::sleep_for(50ms);
  }
  const auto m = published(server, a);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->params()->at("version"), 6);
  EXPECT_GE(std::chrono::steady_clock::now() - last, 200ms);
  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0);
  EXPECT_EQ(publications(server, a), 2u);
}

TEST(Pipeline, AnInjectedPanicFailsOneValidationAndTheServerGoesOn) {
  Workspace ws("panic");
  ServerProcess server(options({{"QELVOK_VALIDATE_PANIC_ONCE", "1"}}));
  start(server, ws, "plain_rules");
  const std::string a = ws.uri("events/a.txt");
  const std::string b = ws.uri("events/b.txt");
  open(server, a, 1, "ev_a = { count = 30 }\n");
  ASSERT_TRUE(server.wait_stderr_contains("document validation task panicked"));
  open(server, b, 1, "ev_b = { count = 30 }\n");
  const auto m = published(server, b);
  ASSERT_TRUE(m);
  EXPECT_EQ(codes(*m).size(), 1u);
  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0);
}

// The closed users of effects an open document defines, validated again once its typing settles.
// Each helper's lists are of closed files (publications without a version).
bool closed_publication_of(const Message& m, const std::string& uri) {
  return m.method() == "textDocument/publishDiagnostics" && m.params()->at("uri").as_string() == uri &&
         !m.params()->as_object().contains("version");
}

// The messages of a publication.
std::multiset<std::string> messages_of(const Message& m) {
  std::multiset<std::string> out;
  for (const auto& d : m.params()->at("diagnostics").as_array()) out.emplace(d.at("message").as_string());
  return out;
}

// The next closed publication of the URI whose messages do or do not hold `message`.
std::optional<Message> closed_list(ServerProcess& server, const std::string& uri, const std::string& message,
                                   bool holds) {
  return server.wait_for(
      [&](const Message& m) { return closed_publication_of(m, uri) && messages_of(m).contains(message) == holds; });
}

// The last closed list published for each URI so far (null where none was).
std::vector<json::value> last_closed_lists(const ServerProcess& server, const std::vector<std::string>& uris) {
  std::vector<json::value> out(uris.size());
  for (const auto& m : server.received()) {
    for (std::size_t i = 0; i < uris.size(); ++i) {
      if (closed_publication_of(m, uris[i])) out[i] = m.params()->at("diagnostics");
    }
  }
  return out;
}

// The closed lists a server started afresh on the workspace as it now is publishes.
std::vector<json::value> fresh_start_lists(const Workspace& ws, const std::string& rules,
                                           const std::vector<std::string>& uris) {
  ServerProcess server(options());
  start(server, ws, rules);
  auto out = last_closed_lists(server, uris);
  server.close_stdin();
  EXPECT_EQ(server.wait_exit(), 0);
  return out;
}

// Saves an open document as an editor does: the file written, didSave, then the watched change,
// in one batch with a new file no other file names, whose publication tells the batch is done.
void save_and_settle(ServerProcess& server, const Workspace& ws, const std::string& relative, const std::string& text,
                     const std::string& marker) {
  qelvok::testsupport::write_text_file(ws.root / relative, text);
  const std::string uri = ws.uri(relative);
  server.notify("textDocument/didSave", json::object{{"textDocument", json::object{{"uri", uri}}}});
  qelvok::testsupport::write_text_file(ws.root / marker, "unrelated_fx = {\n    add_gold = 1\n}\n");
  server.notify("workspace/didChangeWatchedFiles",
                json::object{{"changes", json::array{json::object{{"uri", uri}, {"type", 2}},
                                                     json::object{{"uri", ws.uri(marker)}, {"type", 1}}}}});
  ASSERT_TRUE(server.wait_for([&](const Message& m) { return closed_publication_of(m, ws.uri(marker)); }));
}

std::string event_calling(const std::string& id, const std::string& call) {
  return "country_event = {\n    id = " + id + "\n    immediate = {\n        " + call + "\n    }\n}\n";
}

const std::string kScopeRules = "../key_uses/scope_rules";

// An open effects file starts defining an effect a closed event calls, then one a second closed
// event calls, then stops defining the first: each closed caller is validated again as the typing
// settles, and only those callers (the unrelated closed file is never published again, nor is a
// caller by an edit that changed no defined name). A caller spelling the effect in another case
// calls it as the index reads names (ASCII case ignored) and follows it too. Saved, the lists
// equal a fresh start's.
TEST(Pipeline, ClosedCallersFollowTheEffectsAnOpenDocumentDefines) {
  Workspace ws("closed_callers");
  const std::string base = "only_fx = {\n    add_gold = 1\n}\n";
  const std::string new_fx = "md_new_fx = {\n    add_gold = 1\n}\n";
  const std::string other_fx = "md_other_fx = {\n    add_gold = 1\n}\n";
  qelvok::testsupport::write_text_file(ws.root / "common/scripted_effects/fx.txt", base);
  qelvok::testsupport::write_text_file(ws.root / "events/c.txt", event_calling("ns.3", "md_new_fx = yes"));
  qelvok::testsupport::write_text_file(ws.root / "events/d.txt", event_calling("ns.4", "md_other_fx = yes"));
  qelvok::testsupport::write_text_file(ws.root / "events/u.txt", event_calling("ns.5", "unknown_fx = yes"));
  qelvok::testsupport::write_text_file(ws.root / "events/e.txt", event_calling("ns.6", "MD_New_FX = yes"));
  const std::string fx = ws.uri("common/scripted_effects/fx.txt");
  const std::string c = ws.uri("events/c.txt");
  const std::string d = ws.uri("events/d.txt");
  const std::string u = ws.uri("events/u.txt");
  const std::string e = ws.uri("events/e.txt");
  const std::string c_unknown = "Unexpected field 'md_new_fx'";
  const std::string d_unknown = "Unexpected field 'md_other_fx'";
  const std::string e_unknown = "Unexpected field 'MD_New_FX'";

  ServerProcess server(options());
  start(server, ws, kScopeRules);
  ASSERT_TRUE(closed_list(server, c, c_unknown, true)) << "the scan's list";
  ASSERT_TRUE(closed_list(server, e, e_unknown, true)) << "the scan's list";
  const std::size_t u_at_start = publications(server, u);
  open(server, fx, 1, base);
  ASSERT_TRUE(published(server, fx));

  change(server, fx, 2, base + new_fx);
  ASSERT_TRUE(closed_list(server, c, c_unknown, false)) << "the caller of the effect now defined";
  ASSERT_TRUE(closed_list(server, e, e_unknown, false)) << "the caller in another case";
  const std::size_t c_defined = publications(server, c);
  // An edit that moves the definitions but keeps their names sends no closed file again; the next
  // name does.
  change(server, fx, 3, "# effects\n" + base + new_fx);
  ASSERT_TRUE(server.wait_for([&](const Message& m) {
    return m.method() == "textDocument/publishDiagnostics" && m.params()->at("uri").as_string() == fx &&
           m.params()->at("version") == 3;
  }));
  change(server, fx, 4, "# effects\n" + base + new_fx + other_fx);
  ASSERT_TRUE(closed_list(server, d, d_unknown, false)) << "the caller of the second effect";
  EXPECT_EQ(publications(server, c), c_defined);
  const std::string last = base + other_fx;
  change(server, fx, 5, last);
  ASSERT_TRUE(closed_list(server, c, c_unknown, true)) << "the caller of the effect no longer defined";
  ASSERT_TRUE(closed_list(server, e, e_unknown, true)) << "the caller in another case";
  EXPECT_EQ(publications(server, u), u_at_start);

  save_and_settle(server, ws, "common/scripted_effects/fx.txt", last, "common/scripted_effects/marker.txt");
  const std::vector<std::string> closed{c, d, u, e};
  const auto before_restart = last_closed_lists(server, closed);
  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
  EXPECT_EQ(before_restart, fresh_start_lists(ws, kScopeRules, closed));
}

// A rename from an open definition, applied as an editor applies it: the closed callers rewritten
// and reported as watched changes first (validated while the buffer still defines the old name,
// so the new one is unknown to them), then the buffer changed and saved. The callers are validated
// again once the buffer's change settles, and their lists equal a fresh start's.
TEST(Pipeline, ClosedCallersOfARenamedOpenDefinitionEndAsAFreshStart) {
  Workspace ws("closed_rename");
  const std::string effects = "md_harvest_give = {\n    add_gold = 1\n}\n";
  const std::string block_call = event_calling("ns.1", "md_harvest_give = { amount = 1 }");
  const std::string plain_call = event_calling("ns.2", "md_harvest_give = yes");
  qelvok::testsupport::write_text_file(ws.root / "common/scripted_effects/fx.txt", effects);
  qelvok::testsupport::write_text_file(ws.root / "events/a.txt", block_call);
  qelvok::testsupport::write_text_file(ws.root / "events/b.txt", plain_call);
  const std::string fx = ws.uri("common/scripted_effects/fx.txt");
  const std::string a = ws.uri("events/a.txt");
  const std::string b = ws.uri("events/b.txt");
  const std::string a_unknown = "Unexpected block 'md_harvest_give_r0'";
  const std::string b_unknown = "Unexpected field 'md_harvest_give_r0'";

  ServerProcess server(options());
  start(server, ws, kScopeRules);
  ASSERT_TRUE(closed_list(server, a, a_unknown, false)) << "the scan's list";
  ASSERT_TRUE(closed_list(server, b, b_unknown, false)) << "the scan's list";
  open(server, fx, 1, effects);
  ASSERT_TRUE(published(server, fx));
  const json::value renamed = qelvok::testsupport::request_answer(
      server, "textDocument/rename", qelvok::testsupport::rename_params(fx, 0, 1, "md_harvest_give_r0"));
  ASSERT_TRUE(renamed.is_object() && renamed.as_object().contains("changes")) << renamed;
  const auto& changes = renamed.at("changes").as_object();
  ASSERT_TRUE(changes.contains(fx) && changes.contains(a) && changes.contains(b)) << renamed;

  qelvok::testsupport::write_text_file(ws.root / "events/a.txt",
                                       qelvok::testsupport::apply_edits(block_call, changes.at(a).as_array()));
  qelvok::testsupport::write_text_file(ws.root / "events/b.txt",
                                       qelvok::testsupport::apply_edits(plain_call, changes.at(b).as_array()));
  server.notify("workspace/didChangeWatchedFiles",
                json::object{{"changes", json::array{json::object{{"uri", a}, {"type", 2}},
                                                     json::object{{"uri", b}, {"type", 2}}}}});
  ASSERT_TRUE(closed_list(server, a, a_unknown, true)) << "validated against the buffer's old name";
  ASSERT_TRUE(closed_list(server, b, b_unknown, true)) << "validated against the buffer's old name";

  const std::string edited = qelvok::testsupport::apply_edits(effects, changes.at(fx).as_array());
  ASSERT_EQ(edited, "md_harvest_give_r0 = {\n    add_gold = 1\n}\n");
  change(server, fx, 2, edited);
  EXPECT_TRUE(closed_list(server, a, a_unknown, false)) << "validated again once the buffer defines the new name";
  EXPECT_TRUE(closed_list(server, b, b_unknown, false)) << "validated again once the buffer defines the new name";

  save_and_settle(server, ws, "common/scripted_effects/fx.txt", edited, "common/scripted_effects/marker.txt");
  const std::vector<std::string> closed{a, b};
  const auto before_restart = last_closed_lists(server, closed);
  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
  EXPECT_EQ(before_restart, fresh_start_lists(ws, kScopeRules, closed));
}

// A closed file whose value names an event (a rule-walk reference, not a key) gains the finding
// about it while the open file defining the event renames it, and loses it once the name is back.
TEST(Pipeline, AClosedFileNamingAnEventFollowsItsOpenDefinition) {
  Workspace ws("closed_reference");
  qelvok::testsupport::write_text_file(ws.root / "events/a.txt", "ev_a = { }\n");
  qelvok::testsupport::write_text_file(ws.root / "events/b.txt", "ev_b = { fire = ev_a }\n");
  const std::string a = ws.uri("events/a.txt");
  const std::string b = ws.uri("events/b.txt");
  const auto closed_b = [&](ServerProcess& server) {
    return server.wait_for([&](const Message& m) { return closed_publication_of(m, b); });
  };

  ServerProcess server(options());
  start(server, ws, "plain_rules");
  const auto scanned = closed_b(server);
  ASSERT_TRUE(scanned);
  open(server, a, 1, "ev_a = { }\n");
  ASSERT_TRUE(published(server, a));
  change(server, a, 2, "ev_x = { }\n");
  const auto lost = closed_b(server);
  ASSERT_TRUE(lost) << "the user of the event no longer defined";
  EXPECT_EQ(codes(*lost).size(), codes(*scanned).size() + 1) << json::serialize(lost->json);
  change(server, a, 3, "ev_a = { }\n");
  const auto found = closed_b(server);
  ASSERT_TRUE(found) << "the user of the event defined again";
  EXPECT_EQ(found->params()->at("diagnostics"), scanned->params()->at("diagnostics"));
  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
}

}  // namespace pipeline_e2e
}  // namespace
