// Renames an entity's places cannot make whole, through the built server: a word the rules do not
// describe refuses the rename and prepareRename alike, naming the first places and their count; a
// word the rules read as something else refuses nothing; a block read with uncertain uses refuses
// only a name it holds as a word. Each file closed and then open; the renames that go on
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
const std::string kDecisions = "common/decisions/d.txt";  // instances below a root key

const Files kUnplaced = {
    {kModifiers,
     "mod_a = {\n    tax = 1\n}\nmod_b = {\n    tax = 2\n}\nmod_c = {\n    tax = 3\n}\nmod_d = {\n    tax = 4\n}\n"
     "mod_e = {\n    tax = 5\n}\nmod_f = {\n    tax = 6\n}\nmod_g = {\n    tax = 7\n}\nmod_h = {\n    tax = 8\n}\n"},
    {kEvents,
     "country_event = {\n"
     "    id = ns.1\n"
     "    immediate = {\n"
     "        add_country_modifier = { name = mod_a }\n"                  // 4: a use
     "        remove_country_modifier = mod_a\n"                          // 5: a key no rule matches
     "        add_country_modifier = { name = mod_b }\n"                  // 6: a use
     "        set_province_flag = mod_d\n"                                // 7: a flag
     "        remove_country_modifier = { name = \"mod_e\" }\n"           // 8: below such a key
     "    }\n"
     "    flavour = { title = mod_b set_province_flag = mod_d }\n"        // 10: undescribed; a flag
     "    pick = { name = mod_c }\n"                                      // 11: ignored
     "    pick = { mod_c }\n"                                             // 12: ignored, bare
     "    option = { name = mod_d }\n"                                    // 13: a name
     "}\n"
     "country_event = {\n"
     "    id = ns.2\n"
     "    immediate = {\n"
     "        add_country_modifier = { name = mod_f }\n"                  // 18: a use
     "        add_country_modifier = { name = mod_g }\n"                  // 19: a use
     "    }\n"
     "    weights = { 5 mod_g }\n"                                        // 21: only numbers read there
     "    modifiers = { mod_h }\n"                                        // 22: a use
     "    flavour = { modifiers = { mod_h } }\n"                          // 23: undescribed
     "}\n"
     "stray = mod_f\n"},                                                  // 25: no instance
    {kPlans, "plan = {\n    modifiers = { mod_e }\n}\n"},  // 2: a file of no type
    {kDecisions, "cat = {\n    dec_a = {\n        flag = mod_d\n    }\n}\n"},  // 3: a flag
};

// A modifier's name where the rules do not describe it (the value of a key no rule matches, any
// word below such a key, a block the rules leave undescribed or read as ignored, a file of no type,
// a statement at the top level that is no instance, a bare word where the rules read only numbers,
// the values of a list key in a block that does not describe the key) may name it: the rename and
// prepareRename refuse alike, from the definition and from a use, naming the first places (1-based
// lines, as an editor shows them) and the count. References list only the uses. A name the rules
// read as something else (a flag's value, `set_province_flag` read as its alias in an undescribed
// block too, an option's name, a flag of an instance below a root key) refuses nothing: that rename
// goes on and is applied.
TEST(RenameRefusalsE2E, AWordTheRulesDoNotDescribeRefusesTheRename) {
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
  const auto refused = [](std::string_view name, const std::string& places) {
    return "Rename cancelled: '" + std::string(name) +
           "' stands where the rules do not describe whether it names the event_modifier: " + places +
           "; rename is limited to indexed references.";
  };
  const std::string refused_a =
      refused("mod_a", "as the value of 'remove_country_modifier' in " + events + " at line 5 (a key no rule matches there)");
  const std::string refused_b =
      refused("mod_b", "as the value of 'title' in " + events + " at line 10 (a block the rules do not describe)");
  const std::string refused_c =
      refused("mod_c", "as the value of 'name' in " + events + " at line 11 (a block the rules read as ignored); bare in "
                       "a block in " + events + " at line 12 (a block the rules read as ignored) (2 such words in all)");
  const std::string refused_e =
      refused("mod_e", "bare in a block in " + plans + " at line 2 (a file no type's path covers); as the value of "
                       "'name' in " + events + " at line 8 (a key no rule matches there) (2 such words in all)");
  const std::string refused_f =
      refused("mod_f", "as the value of 'stray' in " + events + " at line 25 (a key no rule matches there)");
  const std::string refused_g =
      refused("mod_g", "bare in a block in " + events + " at line 21 (a block the rules do not describe)");
  const std::string refused_h =
      refused("mod_h", "bare in a block in " + events + " at line 23 (a block the rules do not describe)");
  std::map<std::string, json::array> renamed_d;
  for (const bool open : {false, true}) {
    SCOPED_TRACE(open ? "open" : "closed");
    if (open) {
      open_document(s.server, events, 1, kUnplaced.at(kEvents));
      open_document(s.server, plans, 1, kUnplaced.at(kPlans));
      open_document(s.server, ws.uri(kDecisions), 1, kUnplaced.at(kDecisions));
    }
    struct Case {
      std::string path;
      std::uint32_t line;
      std::uint32_t character;
      std::string expected;
    };
    for (const Case& c : {Case{kModifiers, 0, 1, refused_a}, Case{kEvents, 3, 42, refused_a},
                          Case{kModifiers, 3, 1, refused_b}, Case{kEvents, 5, 42, refused_b},
                          Case{kModifiers, 6, 1, refused_c}, Case{kModifiers, 12, 1, refused_e},
                          Case{kModifiers, 15, 1, refused_f}, Case{kEvents, 17, 42, refused_f},
                          Case{kModifiers, 18, 1, refused_g}, Case{kEvents, 18, 42, refused_g},
                          Case{kModifiers, 21, 1, refused_h}, Case{kEvents, 21, 19, refused_h}}) {
      SCOPED_TRACE(c.path + ":" + std::to_string(c.line));
      EXPECT_EQ(refusal_of(s.rename(c.path, c.line, c.character, "mod_x")), c.expected);
      EXPECT_EQ(refusal_of(s.prepare(c.path, c.line, c.character)), c.expected);
    }
    const std::vector<Place> uses_a{{ws.uri(kModifiers), 0, 0, 5}, {events, 3, 40, 45}};
    EXPECT_EQ(as_set(places(s.references(kModifiers, 0, 1))), as_set(uses_a));
    EXPECT_EQ(as_set(places(s.references(kEvents, 3, 42))), as_set(uses_a));
    const std::vector<Place> uses_b{{ws.uri(kModifiers), 3, 0, 5}, {events, 5, 40, 45}};
    EXPECT_EQ(as_set(places(s.references(kModifiers, 3, 1))), as_set(uses_b));
    const std::vector<Place> uses_h{{ws.uri(kModifiers), 21, 0, 5}, {events, 21, 18, 23}};
    EXPECT_EQ(as_set(places(s.references(kModifiers, 21, 1))), as_set(uses_h));

    EXPECT_EQ(s.prepare(kModifiers, 9, 1), line_range(9, 0, 5));
    const auto answer = s.rename(kModifiers, 9, 1, "mod_x");
    const std::vector<Place> uses_d{{ws.uri(kModifiers), 9, 0, 5}};
    EXPECT_EQ(as_set(edited_places(answer)), as_set(uses_d)) << answer;
    renamed_d = edits_of(answer);
  }
  apply_and_restart(s, kRules, renamed_d, before);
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

// A key that names only aliases taking a block (`add_country_modifier = { name = … }`) says nothing
// of a value written after it where the rules do not describe the statement: that value refuses
// the rename, in an undescribed block as in a file of no type, prepareRename as the rename.
TEST(RenameRefusalsE2E, AValueUnderAKeyWhoseAliasesTakeOnlyBlocksRefusesTheRename) {
  const Files files = {
      {kModifiers, "mod_f = {\n    tax = 1\n}\n"},
      {kEvents, "country_event = {\n    id = ns.1\n    flavour = { add_country_modifier = mod_f }\n}\n"},
      {kPlans, "plan = {\n    add_country_modifier = mod_f\n}\n"},
  };
  ModWorkspace ws("qelvok-rename-refusals-", "block-aliases");
  for (const auto& [path, text] : files) write_text_file(ws.root / path, text);
  Session s(ws, kRules);
  const std::string refused =
      "Rename cancelled: 'mod_f' stands where the rules do not describe whether it names the event_modifier: as the "
      "value of 'add_country_modifier' in " + ws.uri(kPlans) + " at line 2 (a file no type's path covers); as the "
      "value of 'add_country_modifier' in " + ws.uri(kEvents) + " at line 3 (a block the rules do not describe) (2 "
      "such words in all); rename is limited to indexed references.";
  for (const bool open : {false, true}) {
    SCOPED_TRACE(open ? "open" : "closed");
    if (open)
      for (const auto& [path, text] : files) open_document(s.server, ws.uri(path), 1, text);
    EXPECT_EQ(refusal_of(s.rename(kModifiers, 0, 1, "mod_x")), refused);
    EXPECT_EQ(refusal_of(s.prepare(kModifiers, 0, 1)), refused);
  }
}

// The body of a scripted effect or trigger is no call of it: a word there under a key no rule
// matches (a key that would be a call only if it named a scripted effect or trigger) refuses the
// rename as it does in an event, prepareRename as the rename, the files closed and open.
TEST(RenameRefusalsE2E, AWordUnderAnUnmatchedKeyInAScriptedBodyRefusesTheRename) {
  const std::string rules = "../key_uses/nested_scopes";
  const std::string events_path = "events/a.txt";
  struct Case {
    std::string path;
    std::string text;
    std::string key;
  };
  for (const Case& c : {Case{"common/scripted_effects/e.txt", "my_effect = {\n    country_event = ns.2\n}\n",
                             "country_event"},
                        Case{"common/scripted_triggers/t.txt", "my_trigger = {\n    has_event_fired = ns.2\n}\n",
                             "has_event_fired"}}) {
    SCOPED_TRACE(c.path);
    ModWorkspace ws("qelvok-rename-refusals-", "scripted-body");
    write_text_file(ws.root / events_path, "country_event = {\n    id = ns.2\n}\n");
    write_text_file(ws.root / c.path, c.text);
    Session s(ws, rules);
    const std::string refused = "Rename cancelled: 'ns.2' stands where the rules do not describe whether it names the "
                                "event: as the value of '" + c.key + "' in " + ws.uri(c.path) +
                                " at line 2 (a key no rule matches there); rename is limited to indexed references.";
    for (const bool open : {false, true}) {
      SCOPED_TRACE(open ? "open" : "closed");
      if (open) open_document(s.server, ws.uri(c.path), 1, c.text);
      EXPECT_EQ(refusal_of(s.rename(events_path, 1, 10, "ns.3")), refused);
      EXPECT_EQ(refusal_of(s.prepare(events_path, 1, 10)), refused);
    }
  }
}

// A plain value is not matched by rules that take only a block: under a key whose aliases all take
// blocks, in a scripted effect whose body also reads any other statement as ignored, the ignore
// rule decides it, and the value refuses the rename, prepareRename as the rename, the files closed
// and open. The same key with a block is the alias: its name is a use, renamed with the definition.
TEST(RenameRefusalsE2E, APlainValueUnderAKeyOfBlockAliasesInAnIgnoringBodyRefusesTheRename) {
  const std::string rules = "../rename_refusals/ignored_body";
  const std::string events_path = "events/e.txt";
  const std::string effects = "common/scripted_effects/e.txt";
  struct Case {
    std::string text;
    bool refused;
  };
  for (const Case& c : {Case{"my_effect = {\n    country_event = ev.1\n}\n", true},
                        Case{"my_effect = {\n    country_event = { id = ev.1 }\n}\n", false}}) {
    SCOPED_TRACE(c.text);
    ModWorkspace ws("qelvok-rename-refusals-", "ignored-body");
    write_text_file(ws.root / events_path, "country_event = {\n    id = ev.1\n}\n");
    write_text_file(ws.root / effects, c.text);
    Session s(ws, rules);
    const std::string refused = "Rename cancelled: 'ev.1' stands where the rules do not describe whether it names the "
                                "event: as the value of 'country_event' in " + ws.uri(effects) +
                                " at line 2 (a block the rules read as ignored); rename is limited to indexed "
                                "references.";
    for (const bool open : {false, true}) {
      SCOPED_TRACE(open ? "open" : "closed");
      if (open) open_document(s.server, ws.uri(effects), 1, c.text);
      if (c.refused) {
        EXPECT_EQ(refusal_of(s.rename(events_path, 1, 10, "ev.2")), refused);
        EXPECT_EQ(refusal_of(s.prepare(events_path, 1, 10)), refused);
        continue;
      }
      EXPECT_EQ(s.prepare(events_path, 1, 10), line_range(1, 9, 13));
      const auto answer = s.rename(events_path, 1, 10, "ev.2");
      const std::vector<Place> edited{{ws.uri(events_path), 1, 9, 13}, {ws.uri(effects), 1, 27, 31}};
      EXPECT_EQ(as_set(edited_places(answer)), as_set(edited)) << answer;
    }
  }
}

// The text files beside a mod's script folders are prose, not game scripts: a word of its
// description that spells a name refuses nothing, while the same word in a script file no type's
// path covers still refuses the rename, prepareRename as the rename, the files closed and open.
TEST(RenameRefusalsE2E, AWordOfTheModsDescriptionRefusesNothing) {
  const std::string description = "description.txt";
  const Files files = {
      {kModifiers, "mod_a = {\n    tax = 1\n}\nmod_b = {\n    tax = 2\n}\n"},
      {description, "A mod of mod_a\nand mod_b\n"},
      {kPlans, "plan = {\n    modifiers = { mod_b }\n}\n"},
  };
  ModWorkspace ws("qelvok-rename-refusals-", "description");
  for (const auto& [path, text] : files) write_text_file(ws.root / path, text);
  Session s(ws, kRules);
  const std::string refused =
      "Rename cancelled: 'mod_b' stands where the rules do not describe whether it names the event_modifier: bare in "
      "a block in " + ws.uri(kPlans) + " at line 2 (a file no type's path covers); rename is limited to indexed "
      "references.";
  for (const bool open : {false, true}) {
    SCOPED_TRACE(open ? "open" : "closed");
    if (open)
      for (const auto& [path, text] : files) open_document(s.server, ws.uri(path), 1, text);
    EXPECT_EQ(refusal_of(s.rename(kModifiers, 3, 1, "mod_x")), refused);
    EXPECT_EQ(refusal_of(s.prepare(kModifiers, 3, 1)), refused);
    EXPECT_EQ(s.prepare(kModifiers, 0, 1), line_range(0, 0, 5));
    const auto answer = s.rename(kModifiers, 0, 1, "mod_x");
    const std::vector<Place> edited{{ws.uri(kModifiers), 0, 0, 5}};
    EXPECT_EQ(as_set(edited_places(answer)), as_set(edited)) << answer;
  }
}

}  // namespace rename_refusals_e2e
}  // namespace qelvok::testsupport
