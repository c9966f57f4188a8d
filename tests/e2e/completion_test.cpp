// Completion as an editor sees it, through the real binary: the answer is null or a completion
// list, never a bare array.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "edits.hpp"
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

// The editor's completion item capabilities.
json::object item_support(json::object completion_item) {
  return json::object{
      {"textDocument", json::object{{"completion", json::object{{"completionItem", std::move(completion_item)}}}}}};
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
  start(server, ws, item_support(json::object{{"labelDetailsSupport", true}, {"snippetSupport", true}}));
  const std::string uri = ws.uri("common/armies/a.txt");
  qelvok::testsupport::open_document(server, uri, 1, "a = {\n    \n}\n");

  // Key side: the literal keys of the entity, complete.
  const json::value keys = complete(server, uri, 1, 4);
  ASSERT_TRUE(keys.is_object()) << json::serialize(keys);
  EXPECT_EQ(keys.at("isIncomplete"), false);
  EXPECT_EQ(labels(keys), (std::vector<std::string>{"name", "day", "small", "large", "leader", "effect"}));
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

// Microseconds of a span's busy text ("789ns", "45.6µs", "1.23ms", "2.00s").
double busy_micros(const std::string& text) {
  std::size_t used = 0;
  const double value = std::stod(text, &used);
  const std::string unit = text.substr(used);
  if (unit == "ns") return value / 1000;
  if (unit == "ms") return value * 1000;
  if (unit == "s") return value * 1000000;
  return value;
}

// A field's number in a log line ("name=123"), or -1.
double field_number(const std::string& line, const std::string& name) {
  const std::size_t at = line.find(" " + name + "=");
  return at == std::string::npos ? -1 : std::stod(line.substr(at + name.size() + 2));
}

TEST(Completion, AList750LongIsCompleteAndOneMoreIsFiltered) {
  Workspace ws("limit");
  std::string small, large;
  for (int i = 0; i < 750; ++i) small += "s" + std::to_string(i) + " = { }\n";
  for (int i = 0; i < 751; ++i) large += "l" + std::to_string(i) + " = { }\n";
  ws.write("common/small_units/s.txt", small);
  ws.write("common/large_units/l.txt", large);
  ServerOptions spans = options();
  spans.set_env = {{"QELVOK_LOG", "qelvok_completion=info,qelvok_lsp::completion=info,warn"}};
  ServerProcess server(spans);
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
  const std::string log = server.stderr_text();
  EXPECT_NE(log.find("strategy=filtered path=context"), std::string::npos);

  // The request's span is entered while its work runs: the outcome event and the builder spans
  // are its children, and its busy time covers the rules look-up and the build.
  std::vector<std::string> events, closes;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(": qelvok_completion: ") != std::string::npos) events.push_back(line);
    if (line.find(":completion_impl{") == std::string::npos && line.find(" completion_impl{") == std::string::npos)
      continue;
    if (line.find(": qelvok_lsp::completion::request: close time.busy=") != std::string::npos) closes.push_back(line);
    if (line.find("}:push_type_instances{") != std::string::npos) {
      EXPECT_NE(line.find("completion_impl{uri=" + uri), std::string::npos) << line;
    }
  }
  ASSERT_EQ(events.size(), 2u) << log;
  ASSERT_EQ(closes.size(), 2u) << log;
  EXPECT_NE(log.find("}:push_type_instances{type_name=small_unit}: qelvok_lsp::completion::builders: close"),
            std::string::npos)
      << log;
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_NE(events[i].find("completion_impl{uri=" + uri), std::string::npos) << events[i];
    const std::string busy_at = "close time.busy=";
    const std::size_t at = closes[i].find(busy_at) + busy_at.size();
    const double busy = busy_micros(closes[i].substr(at, closes[i].find(' ', at) - at));
    const double work = field_number(events[i], "rules_us") + field_number(events[i], "build_us");
    EXPECT_GT(work, 0) << events[i];
    EXPECT_GE(busy, work) << closes[i] << "\n" << events[i];
  }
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

TEST(Completion, AnOlderRequestOfADocumentAnswersNull) {
  Workspace ws("superseded");
  const fs::path hold = ws.root / ".hold";
  const fs::path ready = ws.root / ".ready";
  ServerOptions held = options();
  held.set_env.emplace_back("QELVOK_COMPLETION_HOLD_FILE", hold.string());
  held.set_env.emplace_back("QELVOK_COMPLETION_HOLD_READY_FILE", ready.string());
  ServerProcess server(held);
  start(server, ws);
  const std::string script = ws.uri("common/armies/a.txt");
  qelvok::testsupport::open_document(server, script, 1, "a = {\n    \n}\n");
  const std::string defs = ws.uri("localisation/english/defs_l_english.yml");
  qelvok::testsupport::open_document(server, defs, 1, "l_english:\n army_title:0 \"Army\"\n", "yaml");
  ASSERT_TRUE(qelvok::testsupport::published(server, defs));
  const std::string user = ws.uri("localisation/english/user_l_english.yml");
  qelvok::testsupport::open_document(server, user, 1, "l_english:\n x:0 \"$army_t\"\n", "yaml");

  struct Case {
    const char* stage;  // where the first request waits until the second has registered
    std::string uri;
    std::uint32_t line, character;
  };
  const std::vector<Case> cases = {
      {"registered", script, 1, 4}, {"rules", user, 1, 13}, {"tree", script, 1, 4}};
  auto send = [&server](const Case& c) {
    return server.request("textDocument/completion",
                          json::object{{"textDocument", json::object{{"uri", c.uri}}},
                                       {"position", json::object{{"line", c.line}, {"character", c.character}}}});
  };
  for (const Case& c : cases) {
    qelvok::testsupport::write_text_file(hold, c.stage);
    const auto first = send(c);
    ASSERT_TRUE(qelvok::testsupport::wait_for_file(ready)) << c.stage;
    fs::remove(ready);
    const auto second = send(c);
    ASSERT_TRUE(qelvok::testsupport::wait_for_file(ready)) << c.stage;
    fs::remove(ready);
    fs::remove(hold);
    const auto older = server.wait_response(first);
    const auto newer = server.wait_response(second);
    ASSERT_TRUE(older && older->result() && newer && newer->result()) << c.stage;
    EXPECT_TRUE(older->result()->is_null()) << c.stage << ": " << json::serialize(*older->result());
    EXPECT_TRUE(newer->result()->is_object()) << c.stage << ": " << json::serialize(*newer->result());
  }
  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0);
  const std::string log = server.stderr_text();
  EXPECT_NE(log.find("strategy=none path=none ast_source=none"), std::string::npos) << log;
  EXPECT_NE(log.find("strategy=none path=none ast_source=stored_current"), std::string::npos) << log;
}

TEST(Completion, TheFallbackListAndScriptedLocalisation) {
  Workspace ws("fallback");
  ws.write("common/misc/vars.txt", "@gold_var = 5\nthing = {\n    save_event_target_as = hero\n}\n");
  ServerProcess server(options());
  start(server, ws, item_support(json::object{{"snippetSupport", true}}));

  // No rules for the file: the workspace's variables, then its event targets, incomplete.
  const std::string uri = ws.uri("common/misc/open.txt");
  qelvok::testsupport::open_document(server, uri, 1, "x = {\n    \n}\n");
  const json::value all = complete(server, uri, 1, 4);
  ASSERT_TRUE(all.is_object()) << json::serialize(all);
  EXPECT_EQ(all.at("isIncomplete"), true);
  EXPECT_EQ(labels(all), (std::vector<std::string>{"@gold_var", "event_target:hero"}));
  EXPECT_EQ(all.at("items").at(0).at("sortText"), "6_@gold_var");
  EXPECT_EQ(all.at("items").at(1).at("detail"), "Event target");

  // The typed word filters the list, and the item replaces all of it, '@' included.
  qelvok::testsupport::change_document(server, uri, 2, "x = {\n    @g\n}\n");
  const json::value typed = complete(server, uri, 1, 6);
  ASSERT_TRUE(typed.is_object()) << json::serialize(typed);
  EXPECT_EQ(labels(typed), std::vector<std::string>{"@gold_var"});
  EXPECT_EQ(typed.at("items").at(0).at("textEdit"),
            (json::object{{"range", json::object{{"start", json::object{{"line", 1}, {"character", 4}}},
                                                 {"end", json::object{{"line", 1}, {"character", 6}}}}},
                          {"newText", "@gold_var"}}));

  // A change of the workspace's files renews the cached list.
  ws.write("common/misc/more.txt", "@gilt_var = 1\n");
  server.notify("workspace/didChangeWatchedFiles",
                json::object{{"changes", json::array{json::object{{"uri", ws.uri("common/misc/more.txt")}, {"type", 1}}}}});
  std::vector<std::string> renewed;
  for (int i = 0; i < 200 && renewed.size() < 2; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const json::value list = complete(server, uri, 1, 6);
    if (list.is_object()) renewed = labels(list);
  }
  EXPECT_EQ(renewed, (std::vector<std::string>{"@gilt_var", "@gold_var"}));

  // Inside a definition of a scripted-localisation file: its fields, complete.
  const std::string scripted = ws.uri("common/Scripted_Localisation/s.txt");
  qelvok::testsupport::open_document(server, scripted, 1, "defined_text = {\n    \n}\n");
  const json::value fields = complete(server, scripted, 1, 4);
  ASSERT_TRUE(fields.is_object()) << json::serialize(fields);
  EXPECT_EQ(fields.at("isIncomplete"), false);
  EXPECT_EQ(labels(fields), (std::vector<std::string>{"name", "text"}));
  EXPECT_EQ(fields.at("items").at(1).at("textEdit").at("newText"), "text = {\n\t$0\n}");

  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0);
  const std::string log = server.stderr_text();
  EXPECT_NE(log.find("strategy=filtered path=fallback ast_source=stored_current"), std::string::npos) << log;
  EXPECT_NE(log.find("strategy=context path=scripted-loc ast_source=none"), std::string::npos) << log;
}

// Whether an item would insert snippet syntax: the snippet format, a tab stop or an escape.
bool holds_snippet(const json::object& item) {
  if (item.contains("insertTextFormat") && item.at("insertTextFormat") == 2) return true;
  const json::value* edit = item.if_contains("textEdit");
  const std::string text = edit != nullptr ? std::string(edit->at("newText").as_string())
                           : item.contains("insertText") ? std::string(item.at("insertText").as_string())
                                                         : std::string();
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '\\' && text[i + 1] == '$') return true;
    if (text[i] == '$' && (text[i + 1] == '{' || (text[i + 1] >= '0' && text[i + 1] <= '9'))) return true;
  }
  return false;
}

std::string new_text(const json::value& list, std::string_view label) {
  const json::object* item = item_named(list, label);
  EXPECT_NE(item, nullptr) << label << " in " << json::serialize(list);
  return item != nullptr ? std::string(item->at("textEdit").at("newText").as_string()) : std::string();
}

TEST(Completion, PlainTextForAClientWithoutSnippets) {
  Workspace ws("plain");
  ws.write("common/small_units/u.txt", "elite_$TAG$_guard = { }\narcher = { }\n");
  const std::string script = "a = {\n    small = {\n        \n    }\n    \n}\n";
  struct Case {
    const char* name;
    json::object capabilities;
    bool snippets;
  };
  const std::vector<Case> cases = {
      {"no completion capability", json::object{}, false},
      {"snippets refused", item_support(json::object{{"snippetSupport", false}}), false},
      {"snippets offered", item_support(json::object{{"snippetSupport", true}}), true},
  };
  for (const Case& c : cases) {
    ServerProcess server(options());
    start(server, ws, c.capabilities);
    const std::string uri = ws.uri("common/armies/a.txt");
    qelvok::testsupport::open_document(server, uri, 1, script);
    const std::string rules = ws.uri("notes.qzt");
    qelvok::testsupport::open_document(server, rules, 1, "mod\n", "qzt");
    const std::string alias_rules = ws.uri("aliases.qzt");
    qelvok::testsupport::open_document(server, alias_rules, 1, "al\n", "qzt");
    const std::string scripted = ws.uri("common/scripted_localisation/s.txt");
    qelvok::testsupport::open_document(server, scripted, 1, "defined_text = {\n    \n}\n");
    const json::value instances = complete(server, uri, 2, 8);
    const json::value keys = complete(server, uri, 4, 4);
    const json::value constructs = complete(server, rules, 0, 3);
    const json::value fields = complete(server, scripted, 1, 4);
    const json::value alias_constructs = complete(server, alias_rules, 0, 2);
    for (const json::value* list : {&instances, &keys, &constructs, &fields, &alias_constructs}) {
      ASSERT_TRUE(list->is_object()) << c.name << ": " << json::serialize(*list);
      bool any = false;
      for (const auto& item : list->at("items").as_array()) any = any || holds_snippet(item.as_object());
      EXPECT_EQ(any, c.snippets) << c.name << ": " << json::serialize(*list);
    }
    if (c.snippets) {
      EXPECT_EQ(new_text(instances, "elite_$TAG$_guard"), "elite_\\$TAG\\$_guard = ${1}");
      EXPECT_EQ(item_named(instances, "archer")->at("insertTextFormat"), 2);
      EXPECT_EQ(new_text(keys, "name"), "name = ${1|yes,no|}");
      EXPECT_EQ(new_text(fields, "text"), "text = {\n\t$0\n}");
      EXPECT_EQ(new_text(alias_constructs, "alias"), "alias[${1:category}:${2:name}] = $0");
    } else {
      // The key and " = " where the snippet adds them; no tab stop, no escape.
      EXPECT_EQ(new_text(instances, "elite_$TAG$_guard"), "elite_$TAG$_guard = ") << c.name;
      EXPECT_EQ(new_text(keys, "name"), "name = ") << c.name;
      EXPECT_EQ(new_text(keys, "small"), "small = ") << c.name;
      EXPECT_EQ(new_text(constructs, "modifiers"), "modifiers = ") << c.name;
      EXPECT_EQ(new_text(fields, "text"), "text = ") << c.name;
      // A key's placeholders are written as their default text: no dangling bracket.
      EXPECT_EQ(new_text(alias_constructs, "alias"), "alias[category:name] = ") << c.name;
    }
    server.close_stdin();
    ASSERT_EQ(server.wait_exit(), 0);
  }
}

TEST(Completion, AScopeChainKeepsItsPrefix) {
  Workspace ws("chain");
  ServerProcess server(options());
  start(server, ws);
  // Each text in a document of its own, so that no request reads an older tree of it.
  auto owner_edit = [&](const std::string& name, const std::string& text, std::uint32_t character, bool incomplete) {
    const std::string uri = ws.uri("common/armies/" + name);
    qelvok::testsupport::open_document(server, uri, 1, text);
    const json::value list = complete(server, uri, 1, character);
    EXPECT_TRUE(list.is_object()) << text;
    if (!list.is_object()) return json::value();
    EXPECT_EQ(list.at("isIncomplete"), incomplete) << text;
    const json::object* owner = item_named(list, "owner");
    EXPECT_NE(owner, nullptr) << json::serialize(list);
    return owner != nullptr ? owner->at("textEdit") : json::value();
  };
  auto edit = [](std::uint32_t start, std::uint32_t end) {
    return json::value(json::object{{"range", json::object{{"start", json::object{{"line", 1}, {"character", start}}},
                                                           {"end", json::object{{"line", 1}, {"character", end}}}}},
                                    {"newText", "owner"}});
  };
  // "leader = root." and "leader = root.ow" become "leader = root.owner": only the last link is
  // replaced, also when a parse error elsewhere makes the list filtered by the typed word.
  EXPECT_EQ(owner_edit("a.txt", "a = {\n    leader = root.\n}\n", 18, false), edit(18, 18));
  EXPECT_EQ(owner_edit("b.txt", "a = {\n    leader = root.ow\n}\n", 20, false), edit(18, 20));
  EXPECT_EQ(owner_edit("c.txt", "a = {\n    leader = root.ow\n}\nb =\n", 20, true), edit(18, 20));
  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0);
}

// A key item replaces the whole word under the cursor, and adds " = " (a snippet's value) only
// where no operator follows the word: correcting a misspelt key keeps its one operator and value.
TEST(Completion, AKeyReplacesTheWholeWordAndAddsNoSecondOperator) {
  Workspace ws("key-in-place");
  struct Case {
    const char* line;  // '|' marks the cursor
    const char* plain;     // the line after applying add_gold, for a client without snippets
    const char* snippet;   // and for one with them
  };
  const std::vector<Case> cases = {
      {"        add_gol| = 1", "        add_gold = 1", "        add_gold = 1"},
      {"        add_g|xld = 1", "        add_gold = 1", "        add_gold = 1"},
      {"        add_gol|", "        add_gold = ", "        add_gold = ${1}$0"},
  };
  for (const bool snippets : {false, true}) {
    ServerProcess server(options());
    start(server, ws, snippets ? item_support(json::object{{"snippetSupport", true}}) : json::object{});
    int n = 0;
    for (const Case& c : cases) {
      std::string line = c.line;
      const std::size_t bar = line.find('|');
      line.erase(bar, 1);
      const std::string text = "x = {\n    effect = {\n" + line + "\n    }\n}\n";
      // Each text in a document of its own, so that no request reads an older tree of it.
      const std::string uri = ws.uri("common/armies/a" + std::to_string(n++) + ".txt");
      qelvok::testsupport::open_document(server, uri, 1, text);
      const json::value list = complete(server, uri, 2, static_cast<std::uint32_t>(bar));
      ASSERT_TRUE(list.is_object()) << c.line << ": " << json::serialize(list);
      const json::object* add_gold = item_named(list, "add_gold");
      ASSERT_NE(add_gold, nullptr) << c.line << ": " << json::serialize(list);
      const std::string applied = qelvok::testsupport::apply_edits(text, json::array{add_gold->at("textEdit")});
      const std::string expected = "x = {\n    effect = {\n" + std::string(snippets ? c.snippet : c.plain) + "\n    }\n}\n";
      EXPECT_EQ(applied, expected) << c.line << (snippets ? " (snippets)" : " (plain text)");
    }
    server.close_stdin();
    ASSERT_EQ(server.wait_exit(), 0);
  }
}

// Behind a conditional parameter block's marker written against the word, completion offers what
// it offers behind the spaced marker, at every letter, and the item replaces the word alone.
TEST(Completion, BehindAGluedMarkerAsBehindASpacedOne) {
  Workspace ws("glued-marker");
  ServerProcess server(options());
  start(server, ws);
  const std::string word = "add_gold";
  int n = 0;
  const auto list_at = [&](const std::string& line, std::size_t bar) {
    const std::string text = "x = {\n    effect = {\n" + line + "\n    }\n}\n";
    const std::string uri = ws.uri("common/armies/m" + std::to_string(n++) + ".txt");
    qelvok::testsupport::open_document(server, uri, 1, text);
    return std::pair{text, complete(server, uri, 2, static_cast<std::uint32_t>(bar))};
  };
  for (std::size_t letters = 1; letters <= word.size(); ++letters) {
    const std::string typed = word.substr(0, letters);
    const auto [spaced_text, spaced] = list_at("        [[p] " + typed, 13 + letters);
    const auto [glued_text, glued] = list_at("        [[p]" + typed, 12 + letters);
    ASSERT_TRUE(spaced.is_object() && glued.is_object()) << typed << ": " << json::serialize(glued);
    EXPECT_EQ(labels(glued), labels(spaced)) << typed;
    const json::object* add_gold = item_named(glued, "add_gold");
    ASSERT_NE(add_gold, nullptr) << typed << ": " << json::serialize(glued);
    EXPECT_EQ(qelvok::testsupport::apply_edits(glued_text, json::array{add_gold->at("textEdit")}),
              "x = {\n    effect = {\n        [[p]add_gold = \n    }\n}\n")
        << typed;
  }
  // A word corrected in place between the marker and the block's closing bracket.
  const auto [closed_text, closed] = list_at("        [[p]add_g = 1]", 17);
  ASSERT_TRUE(closed.is_object()) << json::serialize(closed);
  const json::object* add_gold = item_named(closed, "add_gold");
  ASSERT_NE(add_gold, nullptr) << json::serialize(closed);
  EXPECT_EQ(qelvok::testsupport::apply_edits(closed_text, json::array{add_gold->at("textEdit")}),
            "x = {\n    effect = {\n        [[p]add_gold = 1]\n    }\n}\n");
}

TEST(Completion, APositionPastTheEndOfTheDocumentAnswersInsideIt) {
  Workspace ws("past-end");
  ServerProcess server(options());
  start(server, ws);
  const std::string uri = ws.uri("common/armies/a.txt");
  qelvok::testsupport::open_document(server, uri, 1, "a = {\n    name = yes\n}\n");
  // 50 lines past the end: the top-level items, at the document's end (the empty line after its
  // final line feed); past the end of a line: at that line's end.
  struct Case {
    std::uint32_t line, character, at_line, at_character;
  };
  for (const Case& c : std::vector<Case>{{53, 0, 3, 0}, {53, 40, 3, 0}, {1, 500, 1, 14}}) {
    const json::value list = complete(server, uri, c.line, c.character);
    ASSERT_TRUE(list.is_object()) << c.line << ":" << c.character << " " << json::serialize(list);
    ASSERT_FALSE(list.at("items").as_array().empty());
    const json::object end{{"line", c.at_line}, {"character", c.at_character}};
    for (const auto& item : list.at("items").as_array())
      EXPECT_EQ(item.at("textEdit").at("range").at("end"), end) << c.line << ":" << c.character << " " << item;
  }
  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0);
}

// Typing into an event, each key a change followed at once by a completion request, as an editor
// asks while the user types: every request reaches the server before the change it follows is
// validated, so the document's stored tree is of the text before the first key. The answer is
// for the text typed: inside the new trigger block the trigger, not the effect of the line the
// older text had there.
TEST(Completion, WhileTypingTheAnswerIsForTheTextTyped) {
  Workspace ws("typing");
  ServerProcess server(options());
  start(server, ws);
  const std::string uri = ws.uri("events/e.txt");
  auto event_text = [](const std::vector<std::string>& inserted) {
    std::string text = "country_event = {\n    id = t.1\n";
    for (const std::string& line : inserted) text += line + "\n";
    return text + "    immediate = {\n        change_variable = a\n    }\n}\n";
  };
  qelvok::testsupport::open_document(server, uri, 1, event_text({}));
  ASSERT_TRUE(qelvok::testsupport::published(server, uri));

  // A line break after the id, `trigger = {` (the editor closes the brace), a line break between
  // the braces, then `ha`: the texts after each key and the cursor there.
  struct Key {
    std::vector<std::string> inserted;
    std::uint32_t line, character;
  };
  std::vector<Key> keys{{{"    "}, 2, 4}};
  const std::string typed = "trigger = {";
  for (std::size_t n = 1; n <= typed.size(); ++n) {
    const std::string line = "    " + typed.substr(0, n) + (n == typed.size() ? "}" : "");
    keys.push_back({{line}, 2, static_cast<std::uint32_t>(4 + n)});
  }
  for (const std::string inner : {"        ", "        h", "        ha"})
    keys.push_back({{"    trigger = {", inner, "    }"}, 3, static_cast<std::uint32_t>(inner.size())});

  std::vector<std::int64_t> ids;
  std::int64_t version = 1;
  for (const Key& key : keys) {
    qelvok::testsupport::change_document(server, uri, ++version, event_text(key.inserted));
    ids.push_back(server.request("textDocument/completion",
                                 json::object{{"textDocument", json::object{{"uri", uri}}},
                                              {"position", json::object{{"line", key.line}, {"character", key.character}}}}));
  }
  json::value last;
  for (const std::int64_t id : ids) {
    const auto answer = server.wait_response(id);
    ASSERT_TRUE(answer && answer->result()) << "request " << id;
    EXPECT_TRUE(answer->result()->is_null() || answer->result()->is_object()) << json::serialize(*answer->result());
    last = *answer->result();
  }
  ASSERT_TRUE(last.is_object()) << json::serialize(last);
  const std::vector<std::string> offered = labels(last);
  EXPECT_NE(std::find(offered.begin(), offered.end(), "has_flag"), offered.end()) << json::serialize(last);
  for (const char* effect : {"change_variable", "add_gold"})
    EXPECT_EQ(std::find(offered.begin(), offered.end(), effect), offered.end()) << effect << " in " << json::serialize(last);
  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0);
}

}  // namespace completion_e2e
}  // namespace
