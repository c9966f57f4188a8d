/*
 * Checks how a localisation value is cut into tokens. A value goes through parse_value, and
 * describe turns the tokens into tagged strings so that a case can compare plain string lists.
 * Chains are written out by chain_text and arg_text, which call each other for nested arguments.
 * Single chains and arguments are also parsed directly, and long runs of unclosed brackets feed
 * the parser its most repetitive input.
 */
#include "localization/loc_string.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace qelvok::localization;
using namespace qelvok::localization::loc_string;

// A token list written compactly: "T:text", "R:key", "C:command", or a chain in its text form.
std::string chain_text(const CommandChain& chain);

std::string arg_text(const CommandArg& arg) {
  if (const auto* t = std::get_if<std::string>(&arg.value)) return "'" + *t + "'";
  return "{" + chain_text(std::get<CommandChain>(arg.value)) + "}";
}

// Parentheses are left out when a segment has no arguments, so A and A() would look the same here.
// A chain without segments gives an empty string, which is why "[ . ]" is expected as a bare "X:".
std::string chain_text(const CommandChain& chain) {
  std::string out;
  for (std::size_t i = 0; i < chain.segments.size(); ++i) {
    if (i > 0) out += ".";
    out += chain.segments[i].name;
    if (!chain.segments[i].args.empty()) {
      out += "(";
      for (std::size_t a = 0; a < chain.segments[i].args.size(); ++a) {
        if (a > 0) out += ",";
        out += arg_text(chain.segments[i].args[a]);
      }
      out += ")";
    }
  }
  return out;
}

std::vector<std::string> describe(std::string_view value) {
  std::vector<std::string> out;
  for (const LocToken& token : parse_value(value)) {
    // A variant holds one alternative at a time, so at most one of these four tests adds a string
    // for a token.
    if (const auto* t = std::get_if<TextToken>(&token)) out.push_back("T:" + std::string(t->text));
    if (const auto* r = std::get_if<RefToken>(&token)) out.push_back("R:" + std::string(r->key));
    if (const auto* c = std::get_if<CommandToken>(&token)) out.push_back("C:" + std::string(c->text));
    if (const auto* ch = std::get_if<CommandChain>(&token)) out.push_back("X:" + chain_text(*ch));
  }
  return out;
}

struct ValueCase {
  std::string value;
  std::vector<std::string> tokens;
};

TEST(LocStringTest, ValuesCutIntoTextReferencesCommandsAndChains) {
  // A bracket or dollar sign without a partner stays text: in "[a[b]" the first '[' never closes,
  // so "[a" is text and only "[b]" becomes a command. The first '|' ends the command even inside
  // quotes, hence "'a" from "['a|b'|x]".
  const std::vector<ValueCase> cases = {
      {"Hello $NAME$!", {"T:Hello ", "R:NAME", "T:!"}},
      {"$NAME|Y$", {"R:NAME"}},
      {"$NAME|Y", {"T:$NAME|Y"}},
      {"$NA ME$", {"T:$NA ME$"}},
      {"$$", {"T:$$"}},
      {"$100$", {"R:100"}},
      {"$a$$b$", {"R:a", "R:b"}},
      {"x$", {"T:x$"}},
      {"[GetName]", {"C:GetName"}},
      {"[GetName|U]", {"C:GetName"}},
      {"[]", {"C:"}},
      {"[Root.GetName]", {"X:Root.GetName"}},
      {"[Root. GetName]", {"X:Root.GetName"}},
      {"[GetDateText(Root.GetAge, 'x')]", {"X:GetDateText({Root.GetAge},'x')"}},
      {"[A(x)B]", {"X:A('x').B"}},
      {"[A(,,x,)]", {"X:A('x')"}},
      {"[(x)]", {"X:('x')"}},
      {"[A(B(x))]", {"X:A('B(x').)"}},
      {"[Foo(bar]", {"C:Foo(bar"}},
      {"[a[b]", {"T:[a", "C:b"}},
      {"x [ y", {"T:x [ y"}},
      {"['a|b'|x]", {"C:'a"}},
      {"a]b[", {"T:a]b["}},
      {"[[x]] $K$ [y", {"C:[x]", "T: ", "R:K", "T: [y"}},
      {"[ . ]", {"X:"}},
  };
  for (const ValueCase& c : cases) EXPECT_EQ(describe(c.value), c.tokens) << c.value;
}

TEST(LocStringTest, ChainAndArgumentFailures) {
  EXPECT_FALSE(parse_command_chain("Foo(bar"));
  EXPECT_FALSE(parse_command_chain("A(b.c(d)"));  // the nested chain "b.c(d" is unclosed
  ASSERT_TRUE(parse_command_arg("  'a b'  "));
  EXPECT_EQ(std::get<std::string>(parse_command_arg("  'a b'  ")->value), "a b");
  EXPECT_EQ(std::get<std::string>(parse_command_arg("   ")->value), "");
  EXPECT_EQ(std::get<std::string>(parse_command_arg(" x ")->value), "x");
  EXPECT_FALSE(parse_command_arg("a.b(c"));
}

TEST(LocStringTest, UnclosedBracketsStayLinear) {
  // 64 KiB of '[' must not scan forward from every bracket.
  const std::string value(65536, '[');
  const auto tokens = parse_value(value);
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(std::get<TextToken>(tokens[0]).text.size(), value.size());

  std::string mixed;
  // Only the last "[x" meets a ']', so the 19999 pairs before it stay together as one text token
  // and the final pair becomes the command.
  for (int i = 0; i < 20000; ++i) mixed += "[x";
  mixed += "]";
  const auto described = describe(mixed);
  ASSERT_EQ(described.size(), 2u);
  EXPECT_EQ(described[1], "C:x");
}

}  // namespace
