/*
 * Checks how bracketed commands in localisation text are resolved against game scopes and turned
 * into findings and messages. The first tests call the segment functions directly on a stack from
 * `stack_at`, which carries the small scope data of `registry`. The later ones go through `Walk`,
 * whose `run` parses a value into an entry and hands it to `check_commands` with a starting scope.
 * Findings are compared as whole vectors, so their order and number matter as much as their
 * content. The last test takes the same path through a built index and its view.
 */
#include "localization/commands.hpp"

#include <memory>

#include <gtest/gtest.h>

#include "localization/index.hpp"
#include "localization/index_view.hpp"
#include "localization/loc_string.hpp"
#include "test_files.hpp"

namespace {

using namespace qelvok;
using namespace qelvok::localization::validation;
namespace loc = qelvok::localization;
namespace sr = game::scope_resolution;
using qelvok::support::TextSet;

constexpr game::ScopeId kCountry = 100;
constexpr game::ScopeId kCharacter = 101;
constexpr game::ScopeId kRuler = 102;  // a subscope of character

// Builds a new registry on each call. Links are written as accepted input scopes followed by the
// output scope, and the tests depend on those pairs: "owner" takes a character and gives a
// country, so using it from a country must fail.
std::shared_ptr<const game::ScopeRegistry> registry() {
  auto r = std::make_shared<game::ScopeRegistry>();
  r->scopes_by_id[kCountry] = game::ScopeInfo{"country", {}, {}};
  r->scopes_by_id[kCharacter] = game::ScopeInfo{"character", {}, {}};
  // The third field names character as the parent scope, which is what lets "owner" accept a ruler
  // although the link lists only character.
  r->scopes_by_id[kRuler] = game::ScopeInfo{"ruler", {}, {kCharacter}};
  r->ids_by_name["country"] = kCountry;
  r->ids_by_name["character"] = kCharacter;
  r->ids_by_name["ruler"] = kRuler;
  r->links["owner"] = game::ScopeLink{{kCharacter}, kCountry};
  // Two accepted inputs and no output: resolving this link succeeds but leaves the current scope
  // as it was.
  r->links["flag_of"] = game::ScopeLink{{kCountry, kCharacter}, std::nullopt};
  r->links["anywhere"] = game::ScopeLink{{}, kCharacter};
  r->prefixed_links.push_back(game::PrefixedScopeLink{"var:", game::ScopeLink{{}, std::nullopt}});
  r->prefixed_links.push_back(game::PrefixedScopeLink{"country_of:", game::ScopeLink{{}, kCountry}});
  return r;
}

// The given scope becomes both root and current, so "root" on a fresh stack resolves to that same
// scope.
game::ScopeStack stack_at(game::ScopeId scope) {
  game::ScopeStack stack;
  stack.stack.push_back(scope);
  stack.root = scope;
  stack.registry = registry();
  return stack;
}

TEST(CommandScopeStepTest, Segments) {
  using loc::scope_engine::resolve_command_segment;
  auto stack = stack_at(kCharacter);
  // The "Hidden:" prefix is dropped and case ignored, so this resolves just as plain "owner" does
  // below.
  EXPECT_EQ(resolve_command_segment(stack, "Hidden:Owner"), game::ScopeResolution(sr::Scope{kCountry}));
  EXPECT_EQ(stack.current(), kCountry);
  stack = stack_at(kCharacter);
  EXPECT_EQ(resolve_command_segment(stack, "owner"), game::ScopeResolution(sr::Scope{kCountry}));
  // Without the colon "hidden" is no prefix, so the whole word is looked up and not found.
  EXPECT_EQ(resolve_command_segment(stack, "hiddenx"), game::ScopeResolution(sr::NotFound{}));
  // The two entries are the character from `stack_at` and the country pushed by "owner".
  EXPECT_EQ(stack.stack.size(), 2u);  // NotFound leaves the stack alone

  // Only "var:" comes from the registry here; the other forms are recognised without any
  // registered link. Each leaves the scope unknown, so later segments have no definite scope to be
  // checked against.
  for (std::string_view dynamic : {"var:my_var", "event_target:x", "Scope:x", "parameter:x", "@value"}) {
    // Resolving changes the stack, so each round needs a fresh one.
    stack = stack_at(kCharacter);
    EXPECT_EQ(resolve_command_segment(stack, dynamic), game::ScopeResolution(sr::DynamicTarget{})) << dynamic;
    EXPECT_EQ(stack.current(), game::kAnyScope) << dynamic;
  }
  stack = stack_at(kCharacter);
  // A prefixed link with a fixed output gives that scope instead of a dynamic target, and its
  // prefix matches in any case.
  EXPECT_EQ(resolve_command_segment(stack, "COUNTRY_OF:x"), game::ScopeResolution(sr::Scope{kCountry}));
  // Without prefixed links the data prefixes are still dynamic.
  auto bare = game::scope_engine::standalone_stack(kCharacter);
  EXPECT_EQ(resolve_command_segment(bare, "scope:x"), game::ScopeResolution(sr::DynamicTarget{}));

  stack = stack_at(kCountry);
  // The result keeps the name as written, then the accepted scopes, then the scope it was used in.
  EXPECT_EQ(resolve_command_segment(stack, "Owner"),
            game::ScopeResolution(sr::WrongScope{"Owner", {kCharacter}, kCountry}));
  stack = stack_at(kRuler);  // a subscope is accepted
  EXPECT_EQ(resolve_command_segment(stack, "owner"), game::ScopeResolution(sr::Scope{kCountry}));
  stack = stack_at(game::kAnyScope);
  // An unknown current scope satisfies the character requirement, so no WrongScope is raised.
  EXPECT_EQ(resolve_command_segment(stack, "owner"), game::ScopeResolution(sr::Scope{kCountry}));
  stack = stack_at(kCountry);
  EXPECT_EQ(resolve_command_segment(stack, "flag_of"), game::ScopeResolution(sr::NoScopeChange{}));
  EXPECT_EQ(resolve_command_segment(stack, "root"), game::ScopeResolution(sr::Scope{kCountry}));
}

TEST(CommandSegmentRulesTest, ClassifyAndAcceptance) {
  const TextSet names = {"known"};
  // One call of `classify_segment`, with the fields in argument order. A null `known` means no
  // name list at all, which is not the same as a list lacking the name.
  struct Case {
    std::string name;
    bool last, question, parameter;
    const TextSet* known;
    SegmentClass expected;
  };
  // "getname" passes with no name list, so its "get" beginning is enough, while "ge" is too short
  // for that. "known" is accepted only through the list, and `last` decides between
  // KnownFinalCommand and KnownCommand.
  const std::vector<Case> cases = {
      {"event_target:foo", false, false, false, &names, SegmentClass::Skip},
      {"event_target:", false, false, false, &names, SegmentClass::Skip},
      {"scope:", false, false, false, &names, SegmentClass::Skip},
      {"scope:bar", true, false, false, &names, SegmentClass::Skip},
      {"parameter:x", false, false, true, &names, SegmentClass::Skip},
      {"parameter:x", false, false, false, &names, SegmentClass::Unknown},
      {"?var", false, true, false, &names, SegmentClass::Skip},
      {"?var", false, false, false, &names, SegmentClass::Unknown},
      {"getname", true, false, false, nullptr, SegmentClass::KnownFinalCommand},
      {"getname", false, false, false, nullptr, SegmentClass::KnownCommand},
      {"ge", true, false, false, &names, SegmentClass::Unknown},
      {"known", true, false, false, &names, SegmentClass::KnownFinalCommand},
      {"known", false, false, false, &names, SegmentClass::KnownCommand},
      {"known", true, false, false, nullptr, SegmentClass::Unknown},
  };
  for (const Case& c : cases)
    EXPECT_EQ(classify_segment(c.name, c.last, c.question, c.parameter, c.known), c.expected) << c.name;

  // Refuses every name, so whatever is still accepted below is accepted for its form alone.
  const NamePredicate no = [](std::string_view) { return false; };
  std::string asked;
  // Records the name it was asked about, which shows what was stripped before the call, or by
  // staying empty that no call was made.
  const NamePredicate ask = [&](std::string_view name) {
    asked = std::string(name);
    return name == "yes";
  };
  for (std::string_view accepted : {"12", "-1.5e3", "NaN", "inf", "+.5", "5.", "scope:x", "$KEY$", " |U"})
    EXPECT_TRUE(name_is_acceptable(accepted, no)) << accepted;
  // Near misses of a number: no mantissa digits, no digits at all, no exponent digits, a second
  // dot, and text running on after "inf".
  for (std::string_view rejected : {"e5", ".", "1e", "1.5.2", "infinite"})
    EXPECT_FALSE(name_is_acceptable(rejected, no)) << rejected;
  // A null predicate turns down even "12", which passes above when a predicate is given.
  EXPECT_FALSE(name_is_acceptable("12", nullptr));
  EXPECT_TRUE(name_is_acceptable(" yes |U", ask));
  EXPECT_EQ(asked, "yes");

  std::vector<CommandFinding> findings;
  asked.clear();
  // The return value says the segment is a callback call, not that the callback exists. It is true
  // here although a finding is added, and the name is asked for without "!" and "|x".
  EXPECT_TRUE(check_gui_callback_segment("!my_callback|x", ask, findings));
  EXPECT_EQ(asked, "my_callback");
  EXPECT_EQ(findings, std::vector<CommandFinding>{command_finding::UnknownGuiCallback{"my_callback"}});
  asked.clear();
  EXPECT_FALSE(check_gui_callback_segment("my_callback", ask, findings));
  EXPECT_TRUE(asked.empty());
  // With no predicate the segment still counts as a callback but cannot be judged, so the one
  // earlier finding stays alone.
  EXPECT_TRUE(check_gui_callback_segment("!x", nullptr, findings));
  EXPECT_EQ(findings.size(), 1u);
}

// The context holds a pointer to this object's own `names`, so clearing `names` changes what the
// checks see. A copied Walk would still point at the names of its source.
struct Walk {
  TextSet names = {"known_command"};
  CommandCheckContext context;
  Walk() {
    context.command_names = &names;
    context.scope_registry = registry();
    context.is_scripted_loc = [](std::string_view name) { return name == "MyLoc"; };
    context.is_variable = [](std::string_view name) { return name == "my_var"; };
    context.is_scripted_gui = [](std::string_view name) { return name == "good_callback"; };
  }
  // Parses into a fresh entry each time, so findings come from this value only. The default
  // character scope is what makes "[owner]" valid.
  std::vector<CommandFinding> run(std::string_view value, game::ScopeId scope = kCharacter) const {
    loc::LocalisationEntry entry;
    loc::loc_string::collect_value(value, entry);
    return check_commands(entry, scope, context);
  }
};

using Findings = std::vector<CommandFinding>;

TEST(CommandChecksTest, SimpleCommands) {
  Walk w;
  // Each command passes by another route: the "Get" beginning, a chain from the root, the name
  // list, a scripted loc, a number and a scope link.
  EXPECT_TRUE(w.run("[GetName] [Root.GetName] [known_command] [MyLoc] [12] [owner]").empty());
  EXPECT_EQ(w.run("[Foo]"), Findings{command_finding::NotInDataType{"Foo"}});
  for (std::string_view skipped : {"[event_target:x.Foo]", "[Scope:x]", "[parameter:p]", "[?x]"})
    EXPECT_TRUE(w.run(skipped).empty()) << skipped;
  // A dotted simple command (its chain failed to parse) is walked segment by segment.
  EXPECT_EQ(w.run("[Foo(.Bar]"), Findings{command_finding::NotInDataType{"Foo(.Bar"}});
  // A simple command is reported as "Owner (in Owner)", while the chain "[Owner.GetName]" in the
  // next test reports plain "Owner".
  EXPECT_EQ(w.run("[Owner]", kCountry), (Findings{command_finding::WrongScope{"Owner (in Owner)", {kCharacter}, kCountry}}));
  EXPECT_EQ(w.run("[!bad_callback] [!good_callback]"), Findings{command_finding::UnknownGuiCallback{"bad_callback"}});

  Walk lenient;
  // Without this predicate an unknown name might be a scripted loc, so nothing is reported. An
  // empty name list silences the check in the same way.
  lenient.context.is_scripted_loc = nullptr;
  EXPECT_TRUE(lenient.run("[Foo]").empty());
  Walk no_names;
  no_names.names.clear();
  EXPECT_TRUE(no_names.run("[Foo]").empty());
}

TEST(CommandChecksTest, Chains) {
  Walk w;
  EXPECT_EQ(w.run("[Root.Foo]"), Findings{command_finding::UnknownCommand{"Foo"}});
  EXPECT_TRUE(w.run("[Root.my_var] [Root.MyLoc] [Root.GetFoo] [Root.known_command]").empty());
  // Only the wrong scope is reported; the rest of the chain adds no second finding.
  EXPECT_EQ(w.run("[Owner.GetName]", kCountry), (Findings{command_finding::WrongScope{"Owner", {kCharacter}, kCountry}}));
  // A known variable after "?" stops "Foo" from being reported, while the unknown "other" below
  // does not.
  EXPECT_TRUE(w.run("[?my_var.Foo]").empty());
  EXPECT_EQ(w.run("[?other.Foo]"), Findings{command_finding::UnknownCommand{"Foo"}});
  EXPECT_TRUE(w.run("[Unknown.Foo] [var:x.Foo] [(x).Foo]").empty());  // carried past unknown data
  // "flag_of" has no output, so the root's scope stays known and "Foo" is still checked, unlike
  // after "var:x".
  EXPECT_EQ(w.run("[Root.flag_of.Foo]"), Findings{command_finding::UnknownCommand{"Foo"}});
  EXPECT_TRUE(w.run("[Root.flag_of]").empty());
  // Order: simple commands first, then chains.
  EXPECT_EQ(w.run("[Root.Bar] [Foo]"),
            (Findings{command_finding::NotInDataType{"Foo"}, command_finding::UnknownCommand{"Bar"}}));

  Walk no_registry;
  no_registry.context.scope_registry = nullptr;
  EXPECT_TRUE(no_registry.run("[Root.Foo]").empty());
  Walk no_loc;
  no_loc.context.is_scripted_loc = nullptr;
  EXPECT_TRUE(no_loc.run("[Root.Foo]").empty());
  // A chain starting with an unknown "?" variable is still reported without the scripted loc
  // predicate, unlike "[Root.Foo]".
  EXPECT_EQ(no_loc.run("[?other.Foo]"), Findings{command_finding::UnknownCommand{"Foo"}});
}

TEST(CommandChecksTest, MessagesAndView) {
  auto reg = registry();
  EXPECT_EQ(command_message(command_finding::WrongScope{"Owner", {kCharacter, kRuler}, kCountry}, "k", reg.get()).message,
            "Loc command Owner used in wrong scope. In country but expected character, ruler");
  // With no registry the scope is printed as its number, and an empty list of expected scopes
  // leaves the sentence open after "expected ".
  EXPECT_EQ(command_message(command_finding::WrongScope{"Owner", {}, kCountry}, "k", nullptr).message,
            "Loc command Owner used in wrong scope. In 100 but expected ");
  const auto not_in = command_message(command_finding::NotInDataType{"Foo"}, "my_key", nullptr);
  EXPECT_EQ(not_in.code, "QZ266");
  EXPECT_EQ(not_in.message, "Localisation key my_key uses command Foo which does not exist in data type scope.");
  EXPECT_EQ(command_message(command_finding::UnknownCommand{"Foo"}, "my_key", nullptr).message,
            "Localisation key \"my_key\" uses command \"Foo\" which doesn't exist");
  const auto gui = command_message(command_finding::UnknownGuiCallback{"cb"}, "my_key", nullptr);
  EXPECT_EQ(gui.code, "QZ283");
  EXPECT_EQ(gui.message, "Localisation key \"my_key\" calls scripted GUI callback \"cb\" which does not exist");
  EXPECT_EQ(gui.severity, qelvok::validation::Severity::Error);

  const auto files = loc::testing::parse("loc/a_l_english.yml", "l_english:\n My_Key:0 \"[Foo] [GetName]\"\n plain:0 \"x\"\n");
  auto index = std::make_shared<const loc::LocalisationIndex>(loc::service::build_index(files, std::nullopt));
  const loc::IndexView view(index);
  EXPECT_TRUE(view.has_key("my_key"));
  // Keys are stored in lower case and the query is not folded, so callers must pass the lower-case
  // key.
  EXPECT_FALSE(view.has_key("My_Key"));
  EXPECT_TRUE(view.missing_languages("my_key").empty());
  EXPECT_EQ(view.language_name(7), "simp_chinese");
  Walk w;
  // The first argument finds the entry, the last is the spelling shown in the message. "[GetName]"
  // is accepted, which leaves one message for "[Foo]".
  const auto messages = view.check_commands("my_key", kCharacter, w.context, "My_Key");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].code, "QZ266");
  EXPECT_EQ(messages[0].message, "Localisation key My_Key uses command Foo which does not exist in data type scope.");
  EXPECT_TRUE(view.check_commands("plain", kCharacter, w.context, "plain").empty());
}

}  // namespace
