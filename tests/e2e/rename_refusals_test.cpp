// Renames an entity's places cannot make whole, through the built server: a value the rules cannot
// place refuses the rename and prepareRename alike, naming the first places and their count; a key
// the rules never type to the entity's type refuses nothing; a block read with uncertain uses
// refuses only a name it holds as a word. Each file closed and then open; the renames that go on
// are applied, and the findings after them equal those of before, in the running server and in a
// restarted one.
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "edits.hpp"
#include "mod_session.hpp"
#include "server_process.hpp"

namespace qelvok::testsupport {
namespace rename_refusals_e2e {

namespace json = boost::json;

using Files = std::map<std::string, std::string>;

struct Session {
  const ModWorkspace& ws;
  ServerProcess server;
  Session(const ModWorkspace& ws, const std::string& rules) : ws(ws) { start_with_rules(server, ws, rules); }
  json::value ask(std::string_view method, json::object params) {
    return request_answer(server, method, std::move(params));
  }
  json::value prepare(const std::string& path, std::uint32_t line, std::uint32_t character) {
    return ask("textDocument/prepareRename", position_params(ws.uri(path), line, character));
  }
  json::value rename(const std::string& path, std::uint32_t line, std::uint32_t character, std::string_view name) {
    return ask("textDocument/rename", rename_params(ws.uri(path), line, character, name));
  }
  json::value references(const std::string& path, std::uint32_t line, std::uint32_t character) {
    return ask("textDocument/references", references_params(ws.uri(path), line, character, true));
  }
};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Every file's findings (their codes), each file opened in the session.
std::map<std::string, std::multiset<std::string>> findings(Session& s, const Files& files, std::int64_t version) {
  std::map<std::string, std::multiset<std::string>> out;
  for (const auto& [path, text] : files) {
    open_document(s.server, s.ws.uri(path), version, read_file(s.ws.root / path));
    const auto first = published(s.server, s.ws.uri(path));
    EXPECT_TRUE(first) << path;
    if (!first) continue;
    const auto list = codes(*first);
    out[path] = {list.begin(), list.end()};
  }
  return out;
}

std::string refusal_of(const json::value& answer) {
  if (!answer.is_object() || !answer.as_object().contains("message")) return "no refusal: " + json::serialize(answer);
  EXPECT_EQ(answer.at("code"), -32803);
  return std::string(answer.at("message").as_string());
}

// The edits of a rename answer by URI.
std::map<std::string, json::array> edits_of(const json::value& answer) {
  std::map<std::string, json::array> out;
  if (!answer.is_object() || !answer.as_object().contains("changes")) return out;
  for (const auto& [uri, edits] : answer.at("changes").as_object()) out[std::string(uri)] = edits.as_array();
  return out;
}

// Each place a rename answer edits.
std::vector<Place> edited_places(const json::value& answer) {
  std::vector<Place> out;
  for (const auto& [uri, edits] : edits_of(answer))
    for (const auto& edit : edits) out.push_back(place_of(uri, edit.at("range")));
  return out;
}

// Applies each rename's edits to the files on disk and to the session's open documents (version
// `version`); the files' findings in the running server, and then in a restarted one, are `before`.
void apply_and_restart(Session& s, const std::string& rules, const std::map<std::string, json::array>& edits,
                       const std::map<std::string, std::multiset<std::string>>& before) {
  std::map<std::string, std::string> texts;
  for (const auto& [uri, list] : edits) {
    const std::string path = uri.substr(s.ws.folder().size() + 1);
    const std::string text = apply_edits(read_file(s.ws.root / path), list);
    write_text_file(s.ws.root / path, text);
    change_document(s.server, uri, 2, text);
  }
  Files all;
  for (const auto& [path, codes] : before) all[path];
  for (const auto& [path, text] : all) {
    change_document(s.server, s.ws.uri(path), 3, read_file(s.ws.root / path));
    const auto after = published(s.server, s.ws.uri(path));
    ASSERT_TRUE(after) << path;
    const auto list = codes(*after);
    EXPECT_EQ((std::multiset<std::string>{list.begin(), list.end()}), before.at(path)) << path;
  }
  Session restarted(s.ws, rules);
  EXPECT_EQ(findings(restarted, all, 1), before);
}

const std::string kRules = "../rename_refusals/unplaced";
const std::string kModifiers = "common/event_modifiers/m.txt";
const std::string kEvents = "events/e.txt";
const std::string kPlans = "common/plans/p.txt";  // a folder of no type

const Files kUnplaced = {
    {kModifiers, "mod_a = {\n    tax = 1\n}\nmod_b = {\n    tax = 2\n}\nmod_c = {\n    tax = 3\n}\n"},
    {kEvents,
     "country_event = {\n"
     "    id = ns.1\n"
     "    immediate = {\n"
     "        add_country_modifier = { name = mod_a }\n"               // 3: a use
     "        add_ruler_modifier = { name = mod_a }\n"                 // 4: undescribed, `name` typed
     "        add_ruler_modifier = { name = \"mod_c\" title = mod_b }\n"  // 5: `title` never typed
     "        add_country_modifier = { name = mod_b }\n"               // 6: a use
     "    }\n"
     "    option = { name = mod_c effects = { name = mod_a } }\n"       // 8: described; ignored
     "}\n"},
    {kPlans, "plan = {\n    modifiers = { mod_c }\n    title = mod_b\n}\n"},  // 1: bare in a list
};

// A modifier's name under a block the rules do not describe (an unknown effect, a block they read
// as ignored, a file of no type) keyed by `name`, which the rules type to modifiers elsewhere, or
// bare in a list, may name it: the rename and prepareRename refuse alike, from the definition and
// from a use, naming the first places and the count. References list only the uses. A `title` of
// the name, a key the rules never type so, refuses nothing: that rename goes on and is applied.
TEST(RenameRefusalsE2E, AValueTheRulesCannotPlaceRefusesTheRename) {
  ModWorkspace ws("qelvok-rename-refusals-", "unplaced");
  for (const auto& [path, text] : kUnplaced) write_text_file(ws.root / path, text);
  std::map<std::string, std::multiset<std::string>> before;
  {
    Session first(ws, kRules);
    before = findings(first, kUnplaced, 1);
  }
  Session s(ws, kRules);
  open_document(s.server, ws.uri(kModifiers), 1, kUnplaced.at(kModifiers));
  const std::string events = ws.uri(kEvents);
  const std::string plans = ws.uri(kPlans);
  const std::string refused_a = "Rename cancelled: 'mod_a' stands where the rules do not describe whether it names the "
                                "event_modifier: as the value of 'name' in " + events + " at line 4; as the value of "
                                "'name' in " + events + " at line 8 (2 such values in all); rename is limited to "
                                "indexed references.";
  const std::string refused_c = "Rename cancelled: 'mod_c' stands where the rules do not describe whether it names the "
                                "event_modifier: bare in a block in " + plans + " at line 1; as the value of 'name' in " +
                                events + " at line 5 (2 such values in all); rename is limited to indexed references.";
  std::map<std::string, json::array> renamed_b;
  for (const bool open : {false, true}) {
    SCOPED_TRACE(open ? "open" : "closed");
    if (open) {
      open_document(s.server, events, 1, kUnplaced.at(kEvents));
      open_document(s.server, plans, 1, kUnplaced.at(kPlans));
    }
    struct Case {
      std::string path;
      std::uint32_t line;
      std::uint32_t character;
      std::string expected;
    };
    for (const Case& c : {Case{kModifiers, 0, 1, refused_a}, Case{kEvents, 3, 42, refused_a},
                          Case{kModifiers, 6, 1, refused_c}}) {
      SCOPED_TRACE(c.path + ":" + std::to_string(c.line));
      EXPECT_EQ(refusal_of(s.rename(c.path, c.line, c.character, "mod_x")), c.expected);
      EXPECT_EQ(refusal_of(s.prepare(c.path, c.line, c.character)), c.expected);
    }
    const std::vector<Place> uses_a{{ws.uri(kModifiers), 0, 0, 5}, {events, 3, 40, 45}};
    EXPECT_EQ(as_set(places(s.references(kModifiers, 0, 1))), as_set(uses_a));
    EXPECT_EQ(as_set(places(s.references(kEvents, 3, 42))), as_set(uses_a));

    EXPECT_EQ(s.prepare(kModifiers, 3, 1), line_range(3, 0, 5));
    const auto answer = s.rename(kModifiers, 3, 1, "mod_x");
    const std::vector<Place> uses_b{{ws.uri(kModifiers), 3, 0, 5}, {events, 6, 40, 45}};
    EXPECT_EQ(as_set(edited_places(answer)), as_set(uses_b)) << answer;
    renamed_b = edits_of(answer);
  }
  apply_and_restart(s, kRules, renamed_b, before);
}

// A block read past the limit of combined templates refuses a rename of a name it holds as a
// word, prepareRename as the rename, and no rename of a name only inside a longer word of it
// (`fo` inside `foo`): that one is applied.
TEST(RenameRefusalsE2E, AnUncertainBlockRefusesOnlyTheNamesItHoldsAsWords) {
  const std::string rules = "../key_uses/combined_templates";
  const std::string definitions = "common/t1/a.txt";
  const std::string events_path = "events/a.txt";
  const Files files = {
      {definitions, "foo = { }\nfo = { }\n"},
      {events_path,
       "country_event = {\n    id = ns.1\n    immediate = {\n        foo = { bar = yes }\n        fo = yes\n    }\n}\n"},
  };
  ModWorkspace ws("qelvok-rename-refusals-", "uncertain");
  for (const auto& [path, text] : files) write_text_file(ws.root / path, text);
  std::map<std::string, std::multiset<std::string>> before;
  {
    Session first(ws, rules);
    before = findings(first, files, 1);
  }
  Session s(ws, rules);
  open_document(s.server, ws.uri(definitions), 1, files.at(definitions));
  const std::string refused = "Rename cancelled: the rules give the statements of 'foo' in " + ws.uri(events_path) +
                              " more name templates than their combinations are read for; its uses of 'foo' there "
                              "are uncertain.";
  std::map<std::string, json::array> renamed;
  for (const bool open : {false, true}) {
    SCOPED_TRACE(open ? "open" : "closed");
    if (open) open_document(s.server, ws.uri(events_path), 1, files.at(events_path));
    EXPECT_EQ(refusal_of(s.rename(definitions, 0, 1, "foo_x")), refused);
    EXPECT_EQ(refusal_of(s.prepare(definitions, 0, 1)), refused);
    EXPECT_EQ(s.prepare(definitions, 1, 1), line_range(1, 0, 2));
    const auto answer = s.rename(definitions, 1, 1, "fo_x");
    const std::vector<Place> edited{{ws.uri(definitions), 1, 0, 2}, {ws.uri(events_path), 4, 8, 10}};
    EXPECT_EQ(as_set(edited_places(answer)), as_set(edited)) << answer;
    renamed = edits_of(answer);
  }
  apply_and_restart(s, rules, renamed, before);
}

}  // namespace rename_refusals_e2e
}  // namespace qelvok::testsupport
