// Code actions through the binary: the quick fix of a published finding clears it when applied,
// the ignore-code action, the `only` filter, fix-all in a document, and the workspace fix-all with
// a client that answers workspace/applyEdit, over open documents and the closed files a scan
// published; both fix-alls leave "Did you mean" guesses to their own quick fixes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "mod_session.hpp"
#include "server_process.hpp"

namespace {

namespace json = boost::json;
using qelvok::testsupport::codes;
using qelvok::testsupport::Message;
using qelvok::testsupport::published;
using qelvok::testsupport::ServerOptions;
using qelvok::testsupport::ServerProcess;

struct Workspace : qelvok::testsupport::ModWorkspace {
  explicit Workspace(const std::string& name) : ModWorkspace("qelvok-act-", name) {}
};

ServerOptions options() {
  ServerOptions o;
  o.unset_env = {"QELVOK_PROFILE", "QELVOK_REQUEST_PANIC_ONCE", "QELVOK_VALIDATE_PANIC_ONCE"};
  return o;
}

json::value code_actions(ServerProcess& server, const std::string& uri, const json::array& diagnostics,
                         std::optional<json::array> only = std::nullopt) {
  json::object context{{"diagnostics", diagnostics}};
  if (only) context["only"] = *only;
  const auto id = server.request(
      "textDocument/codeAction",
      json::object{{"textDocument", json::object{{"uri", uri}}},
                   {"range", json::object{{"start", json::object{{"line", 0}, {"character", 0}}},
                                          {"end", json::object{{"line", 0}, {"character", 0}}}}},
                   {"context", context}});
  const auto answer = server.wait_response(id);
  if (!answer || answer->result() == nullptr) return json::value("no answer");
  return *answer->result();
}

const json::object* find_action(const json::value& actions, std::string_view kind, std::string_view title_prefix) {
  if (!actions.is_array()) return nullptr;
  for (const auto& a : actions.as_array()) {
    const auto& o = a.as_object();
    if (o.at("kind").as_string() == kind && std::string_view(o.at("title").as_string()).starts_with(title_prefix)) return &o;
  }
  return nullptr;
}

TEST(CodeActions, AQuickFixFromThePayloadClearsItsFindingWhenApplied) {
  Workspace ws("quickfix");
  ServerProcess server(options());
  qelvok::testsupport::start_with_rules(server, ws, "described_rules");
  const std::string uri = ws.uri("localisation/english/a_l_english.yml");
  const std::string text = "l_english:\n key_a:0 \"fine\"\n key_b:0 text\"\n";
  qelvok::testsupport::open_document(server, uri, 1, text, "yaml");
  const auto first = published(server, uri);
  ASSERT_TRUE(first);
  ASSERT_EQ(codes(*first), (std::vector<std::string>{"QZ268"})) << json::serialize(first->json);
  const auto diagnostics = first->params()->at("diagnostics").as_array();

  const auto actions = code_actions(server, uri, diagnostics);
  const auto* fix = find_action(actions, "quickfix", "");
  ASSERT_NE(fix, nullptr) << json::serialize(actions);
  const auto& edits = fix->at("edit").at("changes").at(uri).as_array();
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].at("newText"), "\"text\"");
  EXPECT_EQ(edits[0].at("range").at("start"), (json::object{{"character", 9}, {"line", 2}}));
  // The ignore-code action names the workspace folder and the code; fix-all counts one edit.
  const auto* ignore = find_action(actions, "quickfix", "Ignore QZ268");
  ASSERT_NE(ignore, nullptr) << json::serialize(actions);
  EXPECT_EQ(ignore->at("command").at("arguments"), (json::array{json::string(ws.folder()), "QZ268"}));
  EXPECT_NE(find_action(actions, "source.fixAll", "Fix all (1 auto-fixable)"), nullptr) << json::serialize(actions);
  // Only fix-all for "source"; nothing at all for an empty list.
  const auto source_only = code_actions(server, uri, diagnostics, json::array{"source"});
  ASSERT_TRUE(source_only.is_array());
  EXPECT_EQ(source_only.as_array().size(), 1u);
  EXPECT_EQ(code_actions(server, uri, diagnostics, json::array{}), nullptr);
  // Numbers in the payload come back as the same doubles, in their shortest form.
  {
    auto echoed = diagnostics;
    echoed[0].as_object()["data"].as_object()["extra"] = json::array{2.1e301, 0.1, 5e-324, 1.7976931348623157e308};
    const std::size_t before = server.stdout_bytes().size();
    const auto actions = code_actions(server, uri, echoed);
    ASSERT_NE(find_action(actions, "quickfix", ""), nullptr) << json::serialize(actions);
    const std::string written = server.stdout_bytes().substr(before);
    EXPECT_NE(written.find(R"("extra":[2.1E301,1E-1,5E-324,1.7976931348623157E308])"), std::string::npos) << written;
  }

  qelvok::testsupport::change_document(server, uri, 2, "l_english:\n key_a:0 \"fine\"\n key_b:0 \"text\"\n");
  const auto second = published(server, uri);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->params()->at("diagnostics"), json::array()) << json::serialize(second->json);

  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
}

TEST(CodeActions, GarbledPayloadsAndUnreadableDocumentsAreNeverErrors) {
  Workspace ws("garbled");
  ServerProcess server(options());
  qelvok::testsupport::start_with_rules(server, ws, "described_rules");
  const std::string uri = ws.uri("events/a.txt");
  qelvok::testsupport::open_document(server, uri, 1, "a = b\n");
  const json::array garbled{
      json::object{{"data", json::object{{"qelvokFix", json::object{{"title", 5}}}}}},
      json::object{{"code", 7}, {"data", "x"}},
      json::object{{"data", json::object{{"qelvokFix", json::object{{"title", "t"},
                                                                    {"edits", json::array{json::object{
                                                                                  {"startLine", 4294967297},
                                                                                  {"startCol", 0},
                                                                                  {"endLine", 1},
                                                                                  {"endCol", 0},
                                                                                  {"replacement", "x"}}}}}}}}},
      json::value(nullptr),
  };
  EXPECT_EQ(code_actions(server, uri, garbled), nullptr);
  EXPECT_EQ(code_actions(server, ws.uri("events/missing.txt"), garbled), nullptr);
  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
}

TEST(CodeActions, FixAllAcrossTheWorkspaceSendsOneEditAndReportsTheClientsAnswer) {
  Workspace ws("fixall");
  std::filesystem::create_directories(ws.root / "localisation/english");
  ServerProcess server(options());
  qelvok::testsupport::start_with_rules(server, ws, "described_rules");
  const std::string uri = ws.uri("localisation/english/a_l_english.yml");
  qelvok::testsupport::open_document(server, uri, 1, "l_english:\n key_b:0 text\"\n", "yaml");
  ASSERT_TRUE(published(server, uri));

  auto run = [&](json::value answer) {
    const auto id = server.request("workspace/executeCommand", json::object{{"command", "fixAllWorkspace"}});
    const auto request = server.wait_for([](const Message& m) { return m.method() == "workspace/applyEdit"; });
    if (!request) return json::value("no request");
    const auto changes = request->params()->at("edit").at("changes");
    EXPECT_EQ(changes.as_object().size(), 1u) << json::serialize(changes);
    server.respond(*request->id(), std::move(answer));
    const auto response = server.wait_response(id);
    return response && response->result() ? *response->result() : json::value("no answer");
  };
  EXPECT_EQ(run(json::object{{"applied", false}, {"failureReason", "busy"}}), "The client rejected the workspace edit: busy.");
  EXPECT_EQ(run(json::object{{"applied", true}}), "Applied 1 fix(es) across 1 file(s)");
  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
}

// A "Did you mean" guess is the quick fix of its own finding and never part of fix-all: in an
// event whose rules take `count = int`, `cont = 3` is offered 'count' on its own, the block
// `cnt = { ... }` is offered nothing (a block cannot stand where the rule takes a number), and
// fix-all applies and counts only the certain fix, the removal of the empty `limit`.
TEST(CodeActions, FixAllInADocumentAppliesOnlyCertainFixesAndGuessesStayQuickFixes) {
  Workspace ws("guess");
  ServerProcess server(options());
  qelvok::testsupport::start_with_rules(server, ws, "plain_rules");
  const std::string uri = ws.uri("events/a.txt");
  qelvok::testsupport::open_document(server, uri, 1, "ev_a = {\n  cont = 3\n  cnt = { fire = ev_a }\n  limit = { }\n}\n");
  const auto first = published(server, uri);
  ASSERT_TRUE(first);
  const auto diagnostics = first->params()->at("diagnostics").as_array();
  const auto index_of = [&](std::string_view code, std::uint32_t line) -> std::size_t {
    for (std::size_t i = 0; i < diagnostics.size(); ++i) {
      if (diagnostics[i].at("code").as_string() == code && diagnostics[i].at("range").at("start").at("line") == line)
        return i;
    }
    return diagnostics.size();
  };
  const auto guess = index_of("QZ263", 1);
  const auto block = index_of("QZ262", 2);
  const auto empty_limit = index_of("QZ281", 3);
  ASSERT_LT(std::max({guess, block, empty_limit}), diagnostics.size()) << json::serialize(first->json);
  EXPECT_FALSE(diagnostics[block].as_object().contains("data")) << json::serialize(diagnostics[block]);

  const auto actions = code_actions(server, uri, diagnostics);
  const auto* quick = find_action(actions, "quickfix", "Did you mean 'count'?");
  ASSERT_NE(quick, nullptr) << json::serialize(actions);
  EXPECT_EQ(quick->at("edit").at("changes").at(uri), json::array{qelvok::testsupport::line_edit(1, 2, 6, "count")});
  const auto* all = find_action(actions, "source.fixAll", "");
  ASSERT_NE(all, nullptr) << json::serialize(actions);
  EXPECT_EQ(all->at("title"), "Fix all (1 auto-fixable)");
  EXPECT_EQ(all->at("diagnostics"), json::array{diagnostics[empty_limit]});
  const auto& edits = all->at("edit").at("changes").at(uri).as_array();
  ASSERT_EQ(edits.size(), 1u) << json::serialize(edits);
  EXPECT_EQ(edits[0].at("newText"), "");
  EXPECT_EQ(edits[0].at("range").at("start"), (json::object{{"character", 0}, {"line", 3}}));  // its whole line
  // With only the guess in the context there is nothing for fix-all to do.
  const auto alone = code_actions(server, uri, json::array{diagnostics[guess]});
  EXPECT_NE(find_action(alone, "quickfix", "Did you mean 'count'?"), nullptr) << json::serialize(alone);
  EXPECT_EQ(find_action(alone, "source.fixAll", ""), nullptr) << json::serialize(alone);
  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
}

// The closed files of a workspace scan are published with their text hash, so their fixes are
// registered and one fix-all edit fixes both; their ranges are converted on their lines as an
// open document's are (a character above U+FFFF counts two UTF-16 units before the finding), so
// nothing moves when the file is opened. The guesses of the same files ('count' for `cont`) are
// neither sent nor counted.
TEST(CodeActions, ClosedFilesArePublishedAsOpenOnesAndFixedAcrossTheWorkspace) {
  Workspace ws("closed");
  const std::string a_text = "ev_\xF0\x9F\x98\x80 = { } ev_a = { cont = 3 limit = { } }\n";
  qelvok::testsupport::write_text_file(ws.root / "events/a.txt", a_text);
  qelvok::testsupport::write_text_file(ws.root / "events/b.txt", "ev_b = {\n  limit = { }\n  cont = 4\n}\n");
  ServerProcess server(options());
  qelvok::testsupport::start_with_rules(server, ws, "plain_rules");
  const std::string a = ws.uri("events/a.txt");
  const std::string b = ws.uri("events/b.txt");
  const auto closed = published(server, a);
  ASSERT_TRUE(closed);
  ASSERT_TRUE(published(server, b));
  const auto closed_diagnostics = closed->params()->at("diagnostics");
  ASSERT_EQ(codes(*closed), (std::vector<std::string>{"QZ263", "QZ262", "QZ281"})) << json::serialize(closed->json);
  EXPECT_EQ(closed_diagnostics.at(0).at("range"), qelvok::testsupport::line_range(0, 21, 29));

  const auto id = server.request("workspace/executeCommand", json::object{{"command", "fixAllWorkspace"}});
  const auto request = server.wait_for([](const Message& m) { return m.method() == "workspace/applyEdit"; });
  ASSERT_TRUE(request);
  const auto& changes = request->params()->at("edit").at("changes");
  // A removal of an empty `limit` runs to the next token, or takes the lines it stands on whole.
  const json::value to_next_line = json::object{
      {"range", json::object{{"start", json::object{{"line", 1}, {"character", 0}}},
                             {"end", json::object{{"line", 2}, {"character", 0}}}}},
      {"newText", ""}};
  EXPECT_EQ(changes, (json::object{{a, json::array{qelvok::testsupport::line_edit(0, 30, 42, "")}},
                                   {b, json::array{to_next_line}}}))
      << json::serialize(changes);
  server.respond(*request->id(), json::object{{"applied", true}});
  const auto answer = server.wait_response(id);
  ASSERT_TRUE(answer && answer->result());
  EXPECT_EQ(*answer->result(), "Applied 2 fix(es) across 2 file(s)");

  qelvok::testsupport::open_document(server, a, 1, a_text);
  const auto opened = published(server, a);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->params()->at("diagnostics"), closed_diagnostics) << json::serialize(opened->json);
  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
}

// Fix-all removes only what its title names. Of four `if`s holding only a `limit`, the one with a
// commented-out effect and the one whose `limit` holds an effect (a finding of its own) stay quick
// fixes at the cursor; the `if` around an empty `limit` and the plain one are removed, in the
// document and across the workspace, and only they are counted. The empty `limit` between a lone
// `x` and a stray `>` is offered no removal at all: it would leave `x >`, a key without a value.
TEST(CodeActions, FixAllLeavesCommentsOtherFindingsAndJoinedTextToTheCursor) {
  Workspace ws("unattended");
  ServerProcess server(options());
  qelvok::testsupport::start_with_rules(server, ws, "fix_all_rules");
  const std::string uri = ws.uri("events/a.txt");
  const std::string join_uri = ws.uri("common/join.txt");
  qelvok::testsupport::open_document(server, uri, 1,
                                     "ev_a = {\n"
                                     "  immediate = {\n"
                                     "    if = {\n"
                                     "      limit = { has_flag = a }\n"
                                     "      # set_flag = b\n"
                                     "    }\n"
                                     "    if = {\n"
                                     "      limit = {\n"
                                     "        has_flag = c\n"
                                     "        set_flag = d\n"
                                     "      }\n"
                                     "    }\n"
                                     "    if = {\n"
                                     "      limit = { }\n"
                                     "    }\n"
                                     "    if = { limit = { has_flag = e } }\n"
                                     "  }\n"
                                     "}\n");
  const auto first = published(server, uri);
  ASSERT_TRUE(first);
  const auto diagnostics = first->params()->at("diagnostics").as_array();
  const auto at_line = [&](std::string_view code, std::uint32_t line) -> std::size_t {
    for (std::size_t i = 0; i < diagnostics.size(); ++i) {
      if (diagnostics[i].at("code").as_string() == code && diagnostics[i].at("range").at("start").at("line") == line)
        return i;
    }
    return diagnostics.size();
  };
  const std::size_t commented = at_line("QZ121", 2);
  const std::size_t holding = at_line("QZ121", 6);
  const std::size_t around_empty = at_line("QZ121", 12);
  const std::size_t plain = at_line("QZ121", 15);
  ASSERT_LT(std::max({commented, holding, around_empty, plain, at_line("QZ281", 13)}), diagnostics.size())
      << json::serialize(first->json);
  // The effect inside the limit has a finding of its own.
  ASSERT_TRUE(std::any_of(diagnostics.begin(), diagnostics.end(), [](const json::value& d) {
    return d.at("range").at("start").at("line") == 9;
  })) << json::serialize(first->json);

  const auto actions = code_actions(server, uri, diagnostics);
  const auto* all = find_action(actions, "source.fixAll", "");
  ASSERT_NE(all, nullptr) << json::serialize(actions);
  EXPECT_EQ(all->at("title"), "Fix all (2 auto-fixable)");
  EXPECT_EQ(all->at("diagnostics"), (json::array{diagnostics[around_empty], diagnostics[plain]}));
  const auto& edits = all->at("edit").at("changes").at(uri).as_array();
  ASSERT_EQ(edits.size(), 2u) << json::serialize(edits);
  EXPECT_EQ(edits[0].at("range").at("start"), (json::object{{"character", 0}, {"line", 12}}));  // whole lines
  EXPECT_EQ(edits[1].at("range").at("start"), (json::object{{"character", 0}, {"line", 15}}));
  // The two left out are still the quick fixes of their own findings.
  for (const std::size_t kept : {commented, holding}) {
    const auto alone = code_actions(server, uri, json::array{diagnostics[kept]});
    EXPECT_NE(find_action(alone, "quickfix", "Remove empty if"), nullptr) << json::serialize(alone);
    EXPECT_EQ(find_action(alone, "source.fixAll", ""), nullptr) << json::serialize(alone);
  }

  qelvok::testsupport::open_document(server, join_uri, 1, "x\nlimit = { }\n>\n");
  const auto joined = published(server, join_uri);
  ASSERT_TRUE(joined);
  ASSERT_EQ(codes(*joined), (std::vector<std::string>{"QZ281"})) << json::serialize(joined->json);
  const auto join_actions = code_actions(server, join_uri, joined->params()->at("diagnostics").as_array());
  EXPECT_EQ(find_action(join_actions, "quickfix", "Remove empty limit"), nullptr) << json::serialize(join_actions);
  EXPECT_EQ(find_action(join_actions, "source.fixAll", ""), nullptr) << json::serialize(join_actions);

  const auto id = server.request("workspace/executeCommand", json::object{{"command", "fixAllWorkspace"}});
  const auto request = server.wait_for([](const Message& m) { return m.method() == "workspace/applyEdit"; });
  ASSERT_TRUE(request);
  const auto& changes = request->params()->at("edit").at("changes");
  EXPECT_EQ(changes, (json::object{{uri, edits}})) << json::serialize(changes);
  server.respond(*request->id(), json::object{{"applied", true}});
  const auto answer = server.wait_response(id);
  ASSERT_TRUE(answer && answer->result());
  // The empty limit's own removal lies inside the removal of its `if`.
  EXPECT_EQ(*answer->result(), "Applied 2 fix(es) across 1 file(s); 1 skipped (overlapping)");
  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
}

// The create-key action for an entity missing its "_desc" key, with English and German asked for:
// the English key goes after its sibling in the existing file, in that file's CRLF line ends;
// German has no file, so the action creates the generated one and fills it.
TEST(CodeActions, CreateLocalisationKeyInsertsAfterTheSiblingAndCreatesTheMissingLanguagesFile) {
  Workspace ws("createkey");
  std::filesystem::create_directories(ws.root / "common/edicts");
  std::filesystem::create_directories(ws.root / "localisation/english");
  std::ofstream(ws.root / "common/edicts/e.txt") << "my_edict = { cost = 1 }\n";
  std::ofstream(ws.root / "localisation/english/e_l_english.yml", std::ios::binary)
      << "\xEF\xBB\xBFl_english:\r\n my_edict:0 \"My edict\"\r\n other:0 \"Other\"\r\n";
  ServerProcess server(options());
  qelvok::testsupport::start_with_rules(
      server, ws, "create_key_rules",
      json::object{{"localisationLanguages", json::array{"english", "german"}}});
  const std::string uri = ws.uri("common/edicts/e.txt");
  qelvok::testsupport::open_document(server, uri, 1, "my_edict = { cost = 1 }\n");
  const auto first = published(server, uri);
  ASSERT_TRUE(first);
  json::array missing;
  for (const auto& d : first->params()->at("diagnostics").as_array()) {
    if (std::string_view(d.at("message").as_string()).find("my_edict_desc") != std::string_view::npos) missing.push_back(d);
  }
  ASSERT_EQ(missing.size(), 1u) << json::serialize(first->json);

  const auto actions = code_actions(server, uri, missing);
  ASSERT_TRUE(actions.is_array()) << json::serialize(actions);
  std::vector<const json::object*> created;
  for (const auto& a : actions.as_array()) {
    if (std::string_view(a.at("title").as_string()).find("my_edict_desc") != std::string_view::npos)
      created.push_back(&a.as_object());
  }
  ASSERT_EQ(created.size(), 1u) << json::serialize(actions);
  const std::string english = ws.uri("localisation/english/e_l_english.yml");
  const std::string german = ws.uri("localisation/qelvok_generated_l_german.yml");
  const json::value expected = json::array{
      json::object{{"textDocument", json::object{{"uri", english}, {"version", nullptr}}},
                   {"edits", json::array{json::object{
                                 {"range", json::object{{"start", json::object{{"line", 2}, {"character", 0}}},
                                                        {"end", json::object{{"line", 2}, {"character", 0}}}}},
                                 {"newText", " my_edict_desc:0 \"TODO\"\r\n"}}}}},
      json::object{{"kind", "create"},
                   {"uri", german},
                   {"options", json::object{{"ignoreIfExists", true}, {"overwrite", false}}}},
      json::object{{"textDocument", json::object{{"uri", german}, {"version", nullptr}}},
                   {"edits", json::array{json::object{
                                 {"range", json::object{{"start", json::object{{"line", 0}, {"character", 0}}},
                                                        {"end", json::object{{"line", 0}, {"character", 0}}}}},
                                 {"newText", "\xEF\xBB\xBFl_german:\n my_edict_desc:0 \"TODO\"\n"}}}}},
  };
  EXPECT_EQ(created[0]->at("edit").at("documentChanges"), expected) << json::serialize(created[0]->at("edit"));
  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
}

}  // namespace
