// A rename's searches end a word where the parser ends a token: a value after U+00A0 or U+3000
// stands as whole as one after a space, so a name written so refuses the rename wherever a name
// written with a space refuses it, in a file the rules read with the file closed or open and in a
// file the scan left unread.
#include <map>
#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "mod_session.hpp"
#include "server_process.hpp"

namespace qelvok::testsupport {
namespace rename_word_ends_e2e {

namespace json = boost::json;

const std::string kRules = "../rename_refusals/unplaced";
const std::string kModifiers = "common/event_modifiers/m.txt";
const std::string kPlans = "common/plans/p.txt";  // a folder of no type
const std::string kEvents = "events/e.txt";

json::value ask(ServerProcess& server, std::string_view method, json::object params) {
  return request_answer(server, method, std::move(params));
}

std::string refusal_of(const json::value& answer) {
  if (!answer.is_object() || !answer.as_object().contains("message")) return "no refusal: " + json::serialize(answer);
  return std::string(answer.at("message").as_string());
}

// `name = X` under a block the rules do not describe, X after a space, a no-break space or an
// ideographic space, each a modifier the events use: each rename and prepareRename refuse alike,
// naming the file. The events' own use renames when nothing else holds the name.
TEST(RenameWordEndsE2E, ANameAfterUnicodeWhiteSpaceRefusesAsAfterASpace) {
  ModWorkspace ws("qelvok-rename-word-ends-", "unplaced");
  const std::map<std::string, std::string> files = {
      {kModifiers, "mod_s = {\n    tax = 1\n}\nmod_n = {\n    tax = 2\n}\nmod_i = {\n    tax = 3\n}\nmod_f = {\n}\n"},
      {kPlans,
       "other_thing = { name = mod_s }\n"
       "other_thing = { name =\u00A0mod_n }\n"
       "other_thing = {\u3000name\u3000=\u3000mod_i\u3000}\n"
       "other_thing = { name = mod_f\u00E9 }\n"},  // a longer word
      {kEvents,
       "country_event = {\n"
       "    id = ns.1\n"
       "    immediate = {\n"
       "        add_country_modifier = { name = mod_s }\n"
       "        add_country_modifier = { name = mod_n }\n"
       "        add_country_modifier = { name = mod_i }\n"
       "        add_country_modifier = { name = mod_f }\n"
       "    }\n"
       "}\n"},
  };
  for (const auto& [path, text] : files) write_text_file(ws.root / path, text);
  ServerProcess server;
  start_with_rules(server, ws, kRules);
  const std::string modifiers = ws.uri(kModifiers);
  open_document(server, modifiers, 1, files.at(kModifiers));
  for (const bool open : {false, true}) {
    SCOPED_TRACE(open ? "open" : "closed");
    if (open) open_document(server, ws.uri(kPlans), 1, files.at(kPlans));
    struct Case {
      const char* what;
      std::uint32_t line;
    };
    for (const Case& c : {Case{"a space", 0}, Case{"a no-break space", 3}, Case{"an ideographic space", 6}}) {
      SCOPED_TRACE(c.what);
      const std::string refused =
          refusal_of(ask(server, "textDocument/rename", rename_params(modifiers, c.line, 1, "mod_x")));
      EXPECT_TRUE(refused.starts_with("Rename cancelled: ")) << refused;
      EXPECT_NE(refused.find(ws.uri(kPlans)), std::string::npos) << refused;
      EXPECT_EQ(refusal_of(ask(server, "textDocument/prepareRename", position_params(modifiers, c.line, 1))), refused);
    }
    const auto renamed = ask(server, "textDocument/rename", rename_params(modifiers, 9, 1, "mod_x"));
    ASSERT_TRUE(renamed.is_object() && renamed.as_object().contains("changes")) << renamed;
    EXPECT_FALSE(renamed.at("changes").as_object().contains(ws.uri(kPlans))) << renamed;
  }
}

// A script file over the scan's 2 MiB cap is not read: a name in it after a no-break space and
// before an ideographic space refuses the rename and prepareRename, naming the file.
TEST(RenameWordEndsE2E, AnUnreadFileHoldsANameBetweenUnicodeWhiteSpace) {
  ModWorkspace ws("qelvok-rename-word-ends-", "unread");
  constexpr std::size_t kCap = 2 * 1024 * 1024;
  std::string big = "big_event = {\n    id = ns.2\n    flag =\u00A0mod_u\u3000\n}\n";
  while (big.size() <= kCap) big += "# " + std::string(77, 'x') + "\n";
  write_text_file(ws.root / kModifiers, "mod_u = {\n    tax = 1\n}\n");
  write_text_file(ws.root / "events/big.txt", big);
  ServerProcess server;
  start_with_rules(server, ws, kRules);
  const std::string modifiers = ws.uri(kModifiers);
  open_document(server, modifiers, 1, "mod_u = {\n    tax = 1\n}\n");
  const std::string expected = "Rename cancelled: 1 script file(s) the scan left unread (over 2 MiB) may use 'mod_u', "
                               "the first " + ws.uri("events/big.txt") + "; open them to include them in the rename.";
  EXPECT_EQ(refusal_of(ask(server, "textDocument/rename", rename_params(modifiers, 0, 1, "mod_x"))), expected);
  EXPECT_EQ(refusal_of(ask(server, "textDocument/prepareRename", position_params(modifiers, 0, 1))), expected);
}

}  // namespace rename_word_ends_e2e
}  // namespace qelvok::testsupport
