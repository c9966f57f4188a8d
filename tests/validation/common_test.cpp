/*
 * Checks the validation helpers on two levels: functions that take plain text, and token functions
 * that take a string id and look its text up in a string table. The `Tokens` fixture owns that
 * table, and an id has a meaning only together with the table that interned it. Most token
 * functions also get `kUnresolvable`, which fixes their answer when the lookup fails. The later
 * tests go on to whole values, parsed entries and the shared math-expression rules.
 */
#include "validation/common.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "parser/parser.hpp"
#include "validation/ctx.hpp"

namespace {

namespace common = qelvok::validation::common;
namespace st = qelvok::string_table;
using common::TokenAnswer;

// A shard id whose index lies past the end of its shard: never resolvable.
constexpr st::StringId kUnresolvable = (3u << 26) | 0x1FFFFF0u;

// GoogleTest constructs a new fixture for each test, so the table starts fresh and no id carries
// over from one test to another.
class Tokens : public ::testing::Test {
 protected:
  // Interns on demand and returns the `exact` id, whose text keeps its quotes and case as written;
  // the token functions under test do their own quote stripping.
  st::StringId id(std::string_view text) { return st::intern(table_, text).exact; }
  st::StringTable table_ = st::new_table();
};

// One pair of quotes comes off, and only when both ends have one: four quotes leave two. A lone
// quote stays, since one character cannot both open and close.
TEST(Common, StripQuotes) {
  EXPECT_EQ(common::strip_quotes("\"abc\""), "abc");
  EXPECT_EQ(common::strip_quotes("\"\""), "");
  EXPECT_EQ(common::strip_quotes("\"\"\"\""), "\"\"");
  EXPECT_EQ(common::strip_quotes("\""), "\"");
  EXPECT_EQ(common::strip_quotes("\"abc"), "\"abc");
  EXPECT_EQ(common::strip_quotes("abc"), "abc");
}

TEST(Common, IntRange) {
  // Both bounds are inclusive, so -5 and 10 pass. The quoted 3 passes because a surrounding pair
  // of quotes is dropped first.
  for (const char* text : {"7", "+7", "-5", "10", "007", "\"3\""}) {
    EXPECT_TRUE(common::parse_int_in_range(text, -5, 10)) << text;
  }
  // The whole text must be an integer: 1e1 would be 10 and in range, yet it fails for its form.
  // 9223372036854775808 is one above the 64-bit maximum and must fail, not wrap to a negative
  // number.
  for (const char* text : {"11", "-6", "3.0", "1e1", " 3", "3 ", "+", "-", "+-3", "", "9223372036854775808",
                           "\"\"", "0x3"}) {
    EXPECT_FALSE(common::parse_int_in_range(text, -5, 10)) << text;
  }
  // The minimum has a magnitude one larger than the maximum, so reading the digits as a positive
  // 64-bit value and negating afterwards would overflow here.
  EXPECT_EQ(common::parse_integer_text("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(common::parse_integer_text("+9223372036854775807"), std::numeric_limits<std::int64_t>::max());
}

TEST(Common, FloatTexts) {
  // Results too large for a double become infinity and results too small become zero, so neither
  // counts as a failed parse. Zero digits stay zero whatever the exponent.
  const struct {
    const char* text;
    double value;
  } good[] = {
      {"1e5", 1e5},   {".5", 0.5},   {"5.", 5.0},          {"+5", 5.0},        {"-0", -0.0},
      {"2.5E-3", 2.5e-3}, {"Infinity", INFINITY}, {"-inf", -INFINITY}, {"1e400", INFINITY},
      {"-1e400", -INFINITY}, {"1e-400", 0.0}, {"0.000e999999999999999999", 0.0},
      {"100e-99999999999999999999", 0.0}, {"5e-324", 5e-324},
  };
  for (const auto& c : good) {
    const auto value = common::parse_float_text(c.text);
    // Must be an assertion that ends the test, because the next lines dereference the optional.
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(*value, c.value) << c.text;
    // -0.0 equals 0.0 under the comparison above, so only the sign bit tells the two apart.
    EXPECT_EQ(std::signbit(*value), std::signbit(c.value)) << c.text;
  }
  // NaN is unequal even to itself and needs `isnan`. The fallback 0 makes a rejected text fail the
  // check.
  EXPECT_TRUE(std::isnan(common::parse_float_text("NaN").value_or(0)));
  EXPECT_TRUE(std::isnan(common::parse_float_text("-nan").value_or(0)));
  for (const char* text : {".", "e5", "1e", "1e+", "1.2.3", " 1", "1_000", "0x10", "", "+", "nan(1)", "infin",
                           "1,5", "+-1", "1e5.0", "1 "}) {
    EXPECT_FALSE(common::parse_float_text(text)) << text;
  }
}

TEST(Common, Dates) {
  // Only the shape and the number ranges count, not the calendar: 1444.13.40 and 0.0.0 pass. The
  // first part may be negative, the later ones may not.
  for (const char* text : {"1444.11.11", "-50.1.1", "+1444.+1.+1", "1444.13.40", "0.0.0", "1444.0.0"}) {
    EXPECT_TRUE(common::is_date(text)) << text;
    EXPECT_TRUE(common::is_datetime(text)) << text;
  }
  // 2147483648 is one above the signed 32-bit maximum and 4294967296 one above the unsigned one.
  // Quotes are not stripped at this level; `token_is_date` below accepts the quoted form.
  for (const char* text : {"1444.1", "1444.1.1.1", "1444..1", ".1.1", "1444.-1.1", "1444.1.1 ", "2147483648.1.1",
                           "1.1.4294967296", "", "\"1444.1.1\""}) {
    EXPECT_FALSE(common::is_date(text)) << text;
  }
  // A datetime is a date with an optional fourth part, so the three-part texts above pass both
  // functions.
  EXPECT_TRUE(common::is_datetime("1444.11.11.12"));
  for (const char* text : {"1444.11", "1444.11.11.12.30", "1444.11.11.", "1444.11.11.-1"}) {
    EXPECT_FALSE(common::is_datetime(text)) << text;
  }
}

TEST(Common, NumberForm) {
  // Counts the decimal places that remain after the exponent is applied and trailing zeros are
  // dropped: 1.5e-3 is 0.0015, hence 4, and 1.5e2 is 150, hence 0. Text that is no number can also
  // give 0, so a 0 does not prove that the text is numeric.
  const struct {
    const char* text;
    std::uint64_t places;
  } cases[] = {
      {"1", 0},      {"1.5", 1},     {"1.500", 1},  {"0.001", 3}, {"0.0015", 4},
      {"1.5e-3", 4}, {"15E-4", 4},   {"1500", 0},   {"1.5e2", 0}, {"-0.25", 2},
      {"0.0", 0},    {"1e", 0},      {"1e-", 9223372036854775808ull},
      {"", 0},       {"abc", 0},     {"1.2x", 2},  // every byte after the point counts
  };
  for (const auto& c : cases) EXPECT_EQ(common::number_form(c.text), c.places) << c.text;
}

TEST(Common, DynamicValues) {
  // Dynamic means a leading `@` or `[`, or `$$` anywhere, judged after a full pair of quotes is
  // removed. `$x$` fails because its dollar signs are not adjacent, and `"@x` because its unpaired
  // quote stays in front.
  for (const char* text : {"@var", "\"@var\"", "a$$b", "$$", "[x", "\"[x\"", "\"a$$\""}) {
    EXPECT_TRUE(common::is_dynamic_value(text)) << text;
  }
  for (const char* text : {"$x$", "$x", "x", "\"\"", "", "\"@x"}) {
    EXPECT_FALSE(common::is_dynamic_value(text)) << text;
  }
}

TEST(Common, EnumMembership) {
  qelvok::rules::RuleSet rules;
  rules.enums.push_back({"greek", "greek", {"alpha", "Beta"}});
  rules.enums.push_back({"with_at", "with_at", {"alpha", "@x"}});
  rules.enums.push_back({"empty", "empty", {}});
  qelvok::rules::build(rules);
  // An enum that is undeclared or has no members accepts anything, so a gap in the rules does not
  // turn into findings about values.
  EXPECT_TRUE(common::value_in_named_enum(rules, "undeclared", "anything"));
  EXPECT_TRUE(common::value_in_named_enum(rules, "empty", "anything"));
  // Members match without regard to case, unlike the enum names below.
  EXPECT_TRUE(common::value_in_named_enum(rules, "greek", "ALPHA"));
  EXPECT_TRUE(common::value_in_named_enum(rules, "greek", "beta"));
  EXPECT_FALSE(common::value_in_named_enum(rules, "greek", "gamma"));
  EXPECT_TRUE(common::value_in_named_enum(rules, "GREEK", "gamma"));  // names are exact: undeclared
  // The `@x` member opens the enum to values it does not list; `greek`, which has no such member,
  // rejects the same text.
  EXPECT_TRUE(common::value_in_named_enum(rules, "with_at", "gamma"));
}

TEST_F(Tokens, Predicates) {
  using Test = bool (*)(const st::StringTable&, st::StringId);
  // Percent also takes plain numbers and anything that ends in `%`. The dna texts need exactly 32
  // hex digits, and the property form takes 32 or 8.
  const struct {
    const char* name;
    Test test;
    std::vector<const char*> pass;
    std::vector<const char*> fail;
  } cases[] = {
      {"percent", common::token_is_percent,
       {"50%", "%", "abc%", "50 %", "\"50%\"", "50", "0.5", "1e2", "-3"},
       {"", "\"\"", "fifty", "%50"}},
      {"bool", common::token_is_bool, {"yes", "no", "YES", "No", "\"yes\""}, {"y", "true", "1", "yes ", ""}},
      {"date", common::token_is_date, {"1444.11.11", "\"1444.11.11\""}, {"1444.11", "1444.11.11.1"}},
      {"datetime", common::token_is_datetime, {"1444.11.11.1", "\"1444.1.1\""}, {"1444.11.11.1.1"}},
      {"dna", common::token_is_ck2_dna,
       {"0123456789abcdefABCDEF0123456789", "\"0123456789abcdefABCDEF0123456789\""},
       {"0123456789abcdef", "0123456789abcdefABCDEF012345678", "0123456789abcdefABCDEF01234567890",
        "0123456789abcdefgBCDEF0123456789"}},
      {"dna property", common::token_is_ck2_dna_property,
       {"0123456789abcdefABCDEF0123456789", "deadBEEF", "\"deadbeef\""},
       {"deadbee", "deadbeef0", "0123456789abcdefABCDEF012345678", "0123456789abcdefgBCDEF0123456789"}},
      {"dynamic", common::token_is_dynamic_value, {"@v", "\"[x\""}, {"x", "$x"}},
  };
  for (const auto& c : cases) {
    for (const char* text : c.pass) EXPECT_TRUE(c.test(table_, id(text))) << c.name << ": " << text;
    for (const char* text : c.fail) EXPECT_FALSE(c.test(table_, id(text))) << c.name << ": " << text;
    // A failed lookup answers false for every predicate in the table.
    EXPECT_FALSE(c.test(table_, kUnresolvable)) << c.name;
  }
}

TEST_F(Tokens, Ranges) {
  // Both ends of the range are included, and -0 passes because it compares equal to 0.
  for (const char* text : {"0.5", ".5", "1.", "+1", "1e0", "5e-1", "1E-1", "\"0.25\"", "0", "-0"}) {
    EXPECT_TRUE(common::token_float_in_range(table_, id(text), 0.0, 1.0)) << text;
  }
  // NaN compares false with both bounds, so a test for "below minimum or above maximum" would let
  // it through.
  for (const char* text : {"inf", "nan", "NaN", "2", "-0.1", "1,5", "0x1", " 1", "abc"}) {
    EXPECT_FALSE(common::token_float_in_range(table_, id(text), 0.0, 1.0)) << text;
  }
  EXPECT_TRUE(common::token_int_in_range(table_, id("\"-5\""), -5, 10));
  EXPECT_FALSE(common::token_int_in_range(table_, id("1.0"), -5, 10));
  EXPECT_FALSE(common::token_int_in_range(table_, kUnresolvable, -5, 10));
  // Not a number at all passes; a number must lie within the range.
  EXPECT_TRUE(common::token_number_within(table_, id("var_name"), 0.0, 1.0));
  EXPECT_TRUE(common::token_number_within(table_, id("\"0.5\""), 0.0, 1.0));
  EXPECT_FALSE(common::token_number_within(table_, id("2"), 0.0, 1.0));
  // `nan` reads as a number and is held to the range, unlike `var_name`.
  EXPECT_FALSE(common::token_number_within(table_, id("nan"), 0.0, 1.0));
  // A failed lookup is not treated like text that is no number: it fails.
  EXPECT_FALSE(common::token_number_within(table_, kUnresolvable, 0.0, 1.0));
}

TEST_F(Tokens, TextAnswers) {
  // Case is ignored, and quotes are stripped from the token only. Quotes in the expected text are
  // compared literally, so the next line answers No.
  EXPECT_EQ(common::token_equals_unquoted(table_, id("\"Trait\""), "TRAIT"), TokenAnswer::Yes);
  EXPECT_EQ(common::token_equals_unquoted(table_, id("trait"), "\"trait\""), TokenAnswer::No);
  EXPECT_EQ(common::token_equals_unquoted(table_, id("traits"), "trait"), TokenAnswer::No);
  EXPECT_EQ(common::token_equals_unquoted(table_, kUnresolvable, "trait"), TokenAnswer::Unresolvable);
  // Emptiness is judged with the quotes included: a quoted empty text still has two characters.
  EXPECT_EQ(common::token_is_nonempty(table_, id("\"\"")), TokenAnswer::Yes);
  EXPECT_EQ(common::token_is_nonempty(table_, 0), TokenAnswer::No);
  EXPECT_EQ(common::token_is_nonempty(table_, kUnresolvable), TokenAnswer::Unresolvable);
  EXPECT_EQ(common::token_text(table_, id("\"q\"")), "\"q\"");
  EXPECT_FALSE(common::token_text(table_, kUnresolvable));

  qelvok::rules::RuleSet rules;
  rules.enums.push_back({"greek", "greek", {"alpha"}});
  qelvok::rules::build(rules);
  EXPECT_TRUE(common::token_in_enum(table_, id("\"ALPHA\""), rules, "greek"));
  EXPECT_FALSE(common::token_in_enum(table_, id("beta"), rules, "greek"));
  // An undeclared enum accepts any text, so this false can come only from the failed lookup.
  EXPECT_FALSE(common::token_in_enum(table_, kUnresolvable, rules, "undeclared"));
}

TEST_F(Tokens, ValueTexts) {
  namespace p = qelvok::parser;
  const st::InternedText quoted = st::intern(table_, "\"a b\"");
  // Floats are written out in full, with no exponent and no needless `.0`, and negative zero keeps
  // its sign. A block shrinks to a fixed marker, and a token that cannot be resolved gives empty
  // text.
  const struct {
    p::Value value;
    const char* text;
  } cases[] = {
      {p::Float{1.0}, "1"},
      {p::Float{1.5}, "1.5"},
      {p::Float{-0.0}, "-0"},
      {p::Float{1e21}, "1000000000000000000000"},
      {p::Float{1e-7}, "0.0000001"},
      {p::Int{-3}, "-3"},
      {p::Int{std::numeric_limits<std::int64_t>::min()}, "-9223372036854775808"},
      {p::Bool{true}, "yes"},
      {p::Bool{false}, "no"},
      {p::Block{0, 3}, "{...}"},
      {p::Quoted{quoted}, "\"a b\""},
      {p::Token{{kUnresolvable, kUnresolvable}}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(common::value_to_string(c.value, table_), c.text);
    // The callback copies the view into a string, so nothing refers to the viewed text after the
    // call returns.
    EXPECT_EQ(common::with_value_text_variable(c.value, table_, [](std::string_view t) { return std::string(t); }),
              c.text);
  }
  // Longer than the inline buffer.
  const std::string long_text(200, 'x');
  const p::Value long_token = p::Token{st::intern(table_, long_text)};
  EXPECT_EQ(common::with_value_text_filepath(long_token, table_, [](std::string_view t) { return t.size(); }), 200u);
}

TEST_F(Tokens, KeysOfParsedEntries) {
  const auto file = qelvok::parser::parse_string("\"Trait\" = yes\nabc = 1\n\xc3\xa9 = 2\nbare\n# note\n", table_);
  // Three statements, a bare value and a comment make five children; the indexing below relies on
  // this.
  ASSERT_EQ(file.children.size(), 5u);
  const std::span<const qelvok::parser::Entry> entries(file.entries);
  EXPECT_TRUE(common::node_key_equals(file.children[0], entries, table_, "trait"));
  // Here quotes are dropped from the expected key as well, unlike in `token_equals_unquoted`.
  EXPECT_TRUE(common::node_key_equals(file.children[0], entries, table_, "\"TRAIT\""));
  EXPECT_FALSE(common::node_key_equals(file.children[0], entries, table_, "traits"));
  // A bare value and a comment have no key, so they do not match even their own text.
  EXPECT_FALSE(common::node_key_equals(file.children[3], entries, table_, "bare"));
  EXPECT_FALSE(common::node_key_equals(file.children[4], entries, table_, "# note"));

  namespace ctx = qelvok::validation::ctx;
  const auto& abc = file.entry(file.children[1]);
  // Lines count from 1 and columns from 0: the key starts at column 0 and is three characters
  // long.
  EXPECT_EQ(ctx::key_end(abc, "abc", table_), (qelvok::parser::Position{2, 3}));
  const auto& accented = file.entry(file.children[2]);
  // The accented letter takes two bytes but one column.
  EXPECT_EQ(ctx::key_end(accented, "\xc3\xa9", table_), (qelvok::parser::Position{3, 1}));

  qelvok::parser::Entry far = abc;
  far.start = {3, 65530};
  far.key = st::intern(table_, "abcdefghij");
  // 65530 + 10 is 65540, past the 16-bit maximum, so the column stops at 65535; wrapping would
  // give 4. The length comes from the key's own text, as the text passed in is empty.
  EXPECT_EQ(ctx::key_end(far, "", table_), (qelvok::parser::Position{3, 65535}));
  far.start = {4, 4};
  far.key = {kUnresolvable, kUnresolvable};
  // With an unresolvable key the text passed in supplies the length: 4 + 3 = 7.
  EXPECT_EQ(ctx::key_end(far, "abc", table_), (qelvok::parser::Position{4, 7}));
}

TEST(Common, MathExprRules) {
  namespace r = qelvok::rules;
  const r::RuleList& list = common::math_expr_rules();
  // Equal addresses show that the calls share one list instead of building a new one each time.
  EXPECT_EQ(&list, &common::math_expr_rules());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].rule, r::Rule(r::LeafRule{r::SpecificField{"value"}, r::ValueField{r::vt::MathExpr{}}}));
  EXPECT_EQ(list[1].rule, r::Rule(r::LeafRule{r::SpecificField{"tooltip"}, r::ScalarField{}}));
  EXPECT_EQ(list[2].rule, r::Rule(r::LeafRule{r::AliasField{"mathexpr"}, r::AliasField{"mathexpr"}}));
  r::Options options;
  options.min = 0;
  options.max = 2147483647;
  // Comparing whole option sets also catches a change to an option that this test does not set,
  // since those must keep their defaults.
  for (const auto& entry : list) EXPECT_EQ(entry.options, options);
}

}  // namespace
