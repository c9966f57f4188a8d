// Completion as an editor sees it, through the real binary: the answer is null or a completion
// list, never a bare array.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mod_session.hpp"
#include "server_process.hpp"

// Helpers are in a namespace of this file's own: the folder is compiled in unity batches.
namespace {
namespace completion_e2e {

namespace fs = std::filesystem;
namespace json = boost::json;
using qelvok::testsupport::ServerOptions;
using qelvok::testsupport::ServerProcess;

struct Workspace : qelvok::testsupport::ModWorkspace {
  explicit Workspace(const std::string& name) : ModWorkspace("qelvok-completion-", name) {}
  void write(const std::string& relative, const std::string& text) const {
    fs::create_directories((root / relative).parent_path());
    std::ofstream(root / relative, std::ios::binary) << text;
  }
};

ServerOptions options() {
  ServerOptions o;
  o.unset_env = {"QELVOK_PROFILE", "QELVOK_REQUEST_PANIC_ONCE"};
  o.set_env = {{"QELVOK_LOG", "qelvok_completion=info,warn"}};
  return o;
}

void start(ServerProcess& server, const Workspace& ws, json::object capabilities = {}) {
  qelvok::testsupport::start_with_rules(server, ws, "completion_rules", {}, std::move(capabilities));
}

json::value complete(ServerProcess& server, const std::string& uri, std::uint32_t line, std::uint32_t character) {
  const auto id = server.request("textDocument/completion",
                                 json::object{{"textDocument", json::object{{"uri", uri}}},
                                              {"position", json::object{{"line", line}, {"character", character}}}});
  const auto answer = server.wait_response(id);
  EXPECT_TRUE(answer && answer->result()) << "no answer";
  return answer && answer->result() ? *answer->result() : json::value();
}

std::vector<std::string> labels(const json::value& list) {
  std::vector<std::string> out;
  for (const auto& item : list.at("items").as_array()) out.emplace_back(item.at("label").as_string());
  return out;
}

const json::object* item_named(const json::value& list, std::string_view label) {
  for (const auto& item : list.at("items").as_array())
    if (item.at("label").as_string() == label) return &item.as_object();
  return nullptr;
}

TEST(Completion, KeysAndValuesOfAScript) {
  Workspace ws("script");
  ws.write("common/small_units/u.txt", "archer = { }\nknight = { }\n");
  ServerProcess server(options());
  start(server, ws, json::object{{"textDocument", json::object{{"completion", json::object{{"completionItem", json::object{{"labelDetailsSupport", true}}}}}}}});
  const std::string uri = ws.uri("common/armies/a.txt");
  qelvok::testsupport::open_document(server, uri, 1, "a = {\n    \n}\n");

  // Key side: the literal keys of the entity, complete.
  const json::value keys = complete(server, uri, 1, 4);
  ASSERT_TRUE(keys.is_object()) << json::serialize(keys);
  EXPECT_EQ(keys.at("isIncomplete"), false);
  EXPECT_EQ(labels(keys), (std::vector<std::string>{"name", "day", "small", "large", "effect"}));
  const json::object* name = item_named(keys, "name");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->at("insertTextFormat"), 2);
  EXPECT_EQ(name->at("textEdit"), (json::object{{"range", json::object{{"start", json::object{{"line", 1}, {"character", 4}}},
                                                                        {"end", json::object{{"line", 1}, {"character", 4}}}}},
                                                  {"newText", "name = ${1|yes,no|}"}}));

  // Value side: the enum's values matching the typed word, with label details from their keys.
  const std::string values = ws.uri("common/armies/b.txt");
  qelvok::testsupport::open_document(server, values, 1, "a = {\n    day = t\n}\n");
  const json::value days = complete(server, values, 1, 11);
  ASSERT_TRUE(days.is_object()) << json::serialize(days);
  EXPECT_EQ(days.at("isIncomplete"), true);
  EXPECT_EQ(labels(days), std::vector<std::string>{"tuesday"});
  const json::object* tuesday = item_named(days, "tuesday");
  ASSERT_NE(tuesday, nullptr);
  EXPECT_EQ(tuesday->at("data"), "enum:weekday");
  EXPECT_EQ(tuesday->at("labelDetails"), (json::object{{"description", "enum weekday"}}));

  // Instances of a type as keys, the typed word replaced.
  const std::string instances = ws.uri("common/armies/c.txt");
  qelvok::testsupport::open_document(server, instances, 1, "a = {\n    small = { k }\n}\n");
  const json::value units = complete(server, instances, 1, 15);
  ASSERT_TRUE(units.is_object()) << json::serialize(units);
  EXPECT_EQ(labels(units), std::vector<std::string>{"knight"});
  EXPECT_EQ(units.at("items").at(0).at("textEdit").at("range").at("start"),
            (json::object{{"line", 1}, {"character", 14}}));

  // Resolve adds the detail; an item without a key comes back unchanged.
  const auto resolved_id = server.request("completionItem/resolve", json::value(*tuesday));
  const auto resolved = server.wait_response(resolved_id);
  ASSERT_TRUE(resolved && resolved->result());
  EXPECT_EQ(resolved->result()->at("detail"), "enum weekday");
  const json::object plain{{"label", "x"}, {"kind", 1}, {"data", 7}};
  const auto unchanged_id = server.request("completionItem/resolve", plain);
  const auto unchanged = server.wait_response(unchanged_id);
  ASSERT_TRUE(unchanged && unchanged->result());
  EXPECT_EQ(*unchanged->result(), plain);

  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0);
  const std::string log = server.stderr_text();
  EXPECT_NE(log.find("strategy=complete path=context ast_source="), std::string::npos) << log;
  EXPECT_NE(log.find("hit=true"), std::string::npos) << log;
  EXPECT_NE(log.find("hit=false"), std::string::npos) << log;
}

TEST(Completion, AList750LongIsCompleteAndOneMoreIsFiltered) {
  Workspace ws("limit");
  std::string small, large;
  for (int i = 0; i < 750; ++i) small += "s" + std::to_string(i) + " = { }\n";
  for (int i = 0; i < 751; ++i) large += "l" + std::to_string(i) + " = { }\n";
  ws.write("common/small_units/s.txt", small);
  ws.write("common/large_units/l.txt", large);
  ServerProcess server(options());
  start(server, ws);
  const std::string uri = ws.uri("common/armies/a.txt");
  qelvok::testsupport::open_document(server, uri, 1, "a = {\n    small = {\n        \n    }\n    large = {\n        \n    }\n}\n");

  const json::value whole = complete(server, uri, 2, 8);
  ASSERT_TRUE(whole.is_object()) << json::serialize(whole);
  EXPECT_EQ(whole.at("isIncomplete"), false);
  EXPECT_EQ(whole.at("items").as_array().size(), 750u);

  const json::value filtered = complete(server, uri, 5, 8);
  ASSERT_TRUE(filtered.is_object()) << json::serialize(filtered);
  EXPECT_EQ(filtered.at("isIncomplete"), true);
  EXPECT_EQ(filtered.at("items").as_array().size(), 751u);

  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0);
  EXPECT_NE(server.stderr_text().find("strategy=filtered path=context"), std::string::npos);
}

TEST(Completion, LocalisationRulesFilesAndOtherDocuments) {
  Workspace ws("kinds");
  ServerProcess server(options());
  start(server, ws);

  // A localisation file: the keys of the open localisation documents inside a reference.
  const std::string defs = ws.uri("localisation/english/defs_l_english.yml");
  qelvok::testsupport::open_document(server, defs, 1, "l_english:\n army_title:0 \"Army\"\n", "yaml");
  ASSERT_TRUE(qelvok::testsupport::published(server, defs));
  const std::string user = ws.uri("localisation/english/user_l_english.yml");
  qelvok::testsupport::open_document(server, user, 1, "l_english:\n x:0 \"$army_t\"\n", "yaml");
  const json::value keys = complete(server, user, 1, 13);
  ASSERT_TRUE(keys.is_object()) << json::serialize(keys);
  EXPECT_EQ(keys.at("isIncomplete"), true);
  ASSERT_EQ(labels(keys), std::vector<std::string>{"army_title"});
  EXPECT_EQ(keys.at("items").at(0).at("kind"), 18);

  // A rules file: the rule constructs at the top level.
  const std::string rules = ws.uri("notes.QZT");
  qelvok::testsupport::open_document(server, rules, 1, "mod\n", "qzt");
  const json::value constructs = complete(server, rules, 0, 3);
  ASSERT_TRUE(constructs.is_object()) << json::serialize(constructs);
  EXPECT_EQ(labels(constructs), (std::vector<std::string>{"modifier_categories", "modifiers"}));

  // A document that is not open, and one of another kind, answer null.
  EXPECT_TRUE(complete(server, ws.uri("common/armies/closed.txt"), 0, 0).is_null());
  EXPECT_TRUE(complete(server, ws.uri("notes.json"), 0, 0).is_null());

  // A burst of requests on one document: each is answered null (a newer one registered before
  // it was done) or with a list; the one that registered last is never superseded.
  const std::string script = ws.uri("common/armies/b.txt");
  qelvok::testsupport::open_document(server, script, 1, "a = {\n    \n}\n");
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 8; ++i)
    ids.push_back(server.request("textDocument/completion",
                                 json::object{{"textDocument", json::object{{"uri", script}}},
                                              {"position", json::object{{"line", 1}, {"character", 4}}}}));
  std::size_t lists = 0;
  for (const std::int64_t id : ids) {
    const auto answer = server.wait_response(id);
    ASSERT_TRUE(answer && answer->result());
    EXPECT_TRUE(answer->result()->is_null() || answer->result()->is_object());
    lists += answer->result()->is_object();
  }
  EXPECT_GE(lists, 1u);

  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0);
  const std::string log = server.stderr_text();
  EXPECT_NE(log.find("path=loc"), std::string::npos) << log;
  EXPECT_NE(log.find("path=qzt"), std::string::npos) << log;
  EXPECT_NE(log.find("path=unsupported"), std::string::npos) << log;
}

}  // namespace completion_e2e
}  // namespace
