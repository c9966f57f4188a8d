// The uses of an entity the rules type anywhere below a type's own block, through the built server.
// Nested: in a nested block, a list below one, a subtype's field, a single alias's block and the
// block of a call a name template makes. Pattern keys: under a key that is no one word (`scalar`,
// an enum, a type, a value set and an alias name's pattern), in a block, two blocks down and as a
// list. Definition resolves each; references from the definition and from each use list every one
// of them and nothing else, and the rename edits exactly those places, with the using file closed
// and open. Each rename is applied as an editor applies it and saved: the documents re-validate
// with the findings they had, and a restarted server finds the same and lists the renamed uses.
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "edits.hpp"
#include "mod_session.hpp"
#include "server_process.hpp"

namespace qelvok::testsupport {
namespace nested_uses_e2e {

namespace json = boost::json;

const std::string kDefinitions = "common/t1/t.txt";
const std::string kEvents = "events/e.txt";

// A mod whose events file uses foo, defined in `kDefinitions`, at `uses`: (line, first character).
struct Scenario {
  std::string rules;
  std::map<std::string, std::string> files;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> uses;
};

// The uses of foo in the events file: (line, first character), read from the text.
std::vector<std::pair<std::uint32_t, std::uint32_t>> uses_in(const std::string& text, std::string_view name) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  std::uint32_t line = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string_view row = std::string_view(text).substr(start, end - start);
    for (const std::string_view before : {std::string_view("= "), std::string_view("{ ")}) {
      const std::size_t at = row.find(std::string(before) + std::string(name) + " ");
      if (at != std::string_view::npos) out.emplace_back(line, static_cast<std::uint32_t>(at + 2));
    }
    ++line;
    start = end + 1;
  }
  return out;
}

Scenario nested() {
  Scenario s;
  s.rules = "../key_uses/nested_values";
  s.files = {
    {kDefinitions, "foo = {\n    value = 1\n}\n"},
    {"common/t2/x.txt", "my_call = {\n    add_gold = 1\n}\n"},
    {kEvents,
     "my_event = {\n"                                  // 0
     "    id = ev.1\n"                                 // 1
     "    tgt = foo\n"                                 // 2: the type's own field
     "    title = foo\n"                               // 3: a field word
     "    inner = bar\n"                               // 4: no such field at this level
     "    blk = {\n"                                   // 5
     "        inner = foo\n"                           // 6: a nested block
     "        deeper = { innermost = foo }\n"          // 7: two blocks down
     "        targets = { foo }\n"                     // 8: a list in a nested block
     "    }\n"                                         // 9
     "    notes = { inner = foo }\n"                   // 10: a plain value
     "    group = { lead = { member = foo } }\n"       // 11: a single alias's block
     "    special = yes\n"                             // 12
     "    sub_tgt = foo\n"                             // 13: a subtype's field
     "    immediate = {\n"                             // 14
     "        my_call = { opts = { pick = foo } }\n"   // 15: the block of a call
     "    }\n"                                         // 16
     "}\n"},
  };
  s.uses = {{2, 10}, {6, 16}, {7, 31}, {8, 20}, {11, 32}, {13, 14}, {15, 36}};
  return s;
}

Scenario pattern_keys() {
  Scenario s;
  s.rules = "../key_uses/pattern_keys";
  s.files = {
    {kDefinitions, "foo = {\n    value = 1\n}\n"},
    {"common/t2/t.txt", "bar = {\n    value = 2\n}\n"},
    {kEvents,
     "my_event = {\n"                        // 0
     "    id = ev.1\n"                       // 1
     "    blk = { whatever = foo }\n"        // 2: scalar = <t1>
     "    eblk = { north = foo }\n"          // 3: enum[dirs] = <t1>
     "    tblk = { bar = foo }\n"            // 4: <t2> = <t1>
     "    deep = { inner = { any = foo } }\n"// 5: scalar = <t1>, two blocks down
     "    vblk = { mark = foo }\n"           // 6: value_set[marks] = <t1>
     "    ablk = { south = foo }\n"          // 7: alias[picker:enum[dirs]] = <t1>
     "    lblk = { group = { foo } }\n"      // 8: scalar = { <t1> }
     "}\n"},
  };
  s.uses = uses_in(s.files.at(kEvents), "foo");
  return s;
}

std::optional<Message> published_version(ServerProcess& server, const std::string& uri, std::int64_t version) {
  return server.wait_for([&](const Message& m) {
    if (m.method() != "textDocument/publishDiagnostics" || m.params()->at("uri").as_string() != uri) return false;
    const auto* published = m.params()->as_object().if_contains("version");
    return published != nullptr && *published == version;
  });
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

using Findings = std::map<std::string, std::multiset<std::string>>;

// Each file's finding codes as a fresh server publishes them for the file opened from disk; and
// the places references list from foo's definition, under its name `name`.
std::pair<Findings, std::multiset<Place>> fresh_findings(const Scenario& sc, ModWorkspace& ws, std::string_view name) {
  ServerProcess server;
  start_with_rules(server, ws, sc.rules);
  Findings out;
  for (const auto& [path, text] : sc.files) {
    open_document(server, ws.uri(path), 1, read_file(ws.root / path));
    const auto first = published_version(server, ws.uri(path), 1);
    EXPECT_TRUE(first) << path;
    if (!first) continue;
    const auto list = codes(*first);
    out[path] = {list.begin(), list.end()};
  }
  EXPECT_EQ(read_file(ws.root / kDefinitions).substr(0, name.size()), name);
  auto listed = as_set(places(request_answer(server, "textDocument/references",
                                             references_params(ws.uri(kDefinitions), 0, 1, true))));
  return {std::move(out), std::move(listed)};
}

void check_listed_and_renamed(const Scenario& sc) {
  for (const bool open : {false, true}) {
    SCOPED_TRACE(open ? "events open" : "events closed");
    ModWorkspace ws("qelvok-typed-uses-", open ? "open" : "closed");
    for (const auto& [path, text] : sc.files) write_text_file(ws.root / path, text);
    const auto [before, listed_before] = fresh_findings(sc, ws, "foo");
    // Every use names a known instance: one the rename left would be reported afterwards.
    for (const auto& [path, found] : before) EXPECT_FALSE(found.contains("QZ500")) << path;

    const std::string events = ws.uri(kEvents);
    const std::string definitions = ws.uri(kDefinitions);
    std::vector<Place> expected{{definitions, 0, 0, 3}};
    for (const auto& [line, start] : sc.uses) expected.push_back({events, line, start, start + 3});
    EXPECT_EQ(listed_before, as_set(expected));

    ServerProcess server;
    start_with_rules(server, ws, sc.rules);
    std::map<std::string, std::int64_t> versions;
    for (const auto& [path, text] : sc.files) {
      if (path == kEvents && !open) continue;
      open_document(server, ws.uri(path), 1, text);
      ASSERT_TRUE(published_version(server, ws.uri(path), 1)) << path;
      versions[ws.uri(path)] = 1;
    }
    const auto references = [&](const std::string& uri, std::uint32_t line, std::uint32_t character) {
      return as_set(places(request_answer(server, "textDocument/references", references_params(uri, line, character, true))));
    };
    EXPECT_EQ(references(definitions, 0, 1), as_set(expected));
    if (open) {
      // The sanity of the check on findings: a use of a name nothing defines is one.
      change_document(server, definitions, 2, "other = {\n    value = 1\n}\n");
      ASSERT_TRUE(published_version(server, definitions, 2));
      change_document(server, events, 2, sc.files.at(kEvents));
      const auto broken = published_version(server, events, 2);
      ASSERT_TRUE(broken);
      EXPECT_GT(codes(*broken).size(), before.at(kEvents).size());
      change_document(server, definitions, 3, sc.files.at(kDefinitions));
      ASSERT_TRUE(published_version(server, definitions, 3));
      versions[definitions] = versions[events] = 3;
      change_document(server, events, 3, sc.files.at(kEvents));
      ASSERT_TRUE(published_version(server, events, 3));
      for (const auto& [line, start] : sc.uses) {
        SCOPED_TRACE("use on line " + std::to_string(line));
        EXPECT_EQ(places(request_answer(server, "textDocument/definition", position_params(events, line, start + 1))),
                  (std::vector<Place>{{definitions, 0, 0, 3}}));
        EXPECT_EQ(references(events, line, start + 1), as_set(expected));
      }
    }

    const auto answer = request_answer(server, "textDocument/rename", rename_params(definitions, 0, 1, "foo_renamed"));
    ASSERT_TRUE(answer.is_object() && answer.as_object().contains("changes")) << answer;
    std::vector<Place> edited;
    std::map<std::string, std::string> texts;
    for (const auto& [path, text] : sc.files) texts[ws.uri(path)] = text;
    // The definition's file first, so that its uses find the new name when they are validated.
    std::vector<std::string> order{definitions};
    for (const auto& [uri, edits] : answer.at("changes").as_object()) {
      for (const auto& edit : edits.as_array()) edited.push_back(place_of(std::string(uri), edit.at("range")));
      if (uri != definitions) order.emplace_back(uri);
    }
    EXPECT_EQ(as_set(edited), as_set(expected)) << answer;
    // Applied as an editor applies it: a closed document is opened, edited and saved.
    for (const std::string& uri : order) {
      const auto edits = answer.at("changes").as_object().find(uri);
      ASSERT_NE(edits, answer.at("changes").as_object().end()) << uri;
      if (!versions.contains(uri)) {
        open_document(server, uri, 1, texts[uri]);
        versions[uri] = 1;
      }
      texts[uri] = apply_edits(texts[uri], edits->value().as_array());
      write_text_file(ws.root / uri.substr(ws.folder().size() + 1), texts[uri]);
      change_document(server, uri, ++versions[uri], texts[uri]);
      server.notify("textDocument/didSave", json::object{{"textDocument", json::object{{"uri", uri}}}});
    }
    // Each document once more, now that every edit is in: it has the findings it had.
    for (const auto& [path, text] : sc.files) {
      const std::string uri = ws.uri(path);
      change_document(server, uri, ++versions[uri], texts[uri]);
      const auto after = published_version(server, uri, versions[uri]);
      ASSERT_TRUE(after) << uri;
      const auto list = codes(*after);
      EXPECT_EQ((std::multiset<std::string>{list.begin(), list.end()}), before.at(path)) << json::serialize(after->json);
    }
    server.close_stdin();
    EXPECT_EQ(server.wait_exit(), 0);

    const auto [restarted, listed_after] = fresh_findings(sc, ws, "foo_renamed");
    EXPECT_EQ(restarted, before);
    std::vector<Place> renamed{{definitions, 0, 0, 11}};
    for (const auto& [line, start] : sc.uses) renamed.push_back({events, line, start, start + 11});
    EXPECT_EQ(listed_after, as_set(renamed));
  }
}

TEST(NestedUsesE2E, ATypedValueAtAnyDepthOfTheRulesIsListedAndRenamed) { check_listed_and_renamed(nested()); }

TEST(PatternKeyUsesE2E, AValueTypedUnderAPatternKeyIsListedAndRenamed) {
  const Scenario sc = pattern_keys();
  ASSERT_EQ(sc.uses.size(), 7u);
  check_listed_and_renamed(sc);
}

}  // namespace nested_uses_e2e
}  // namespace qelvok::testsupport
