// Comment directives: the line grammar, options, replace scopes and the directive check.
#include <gtest/gtest.h>

#include "rules/directives.hpp"
#include "rules/text_form.hpp"

namespace qelvok::rules {
namespace {

// Lets a test pass a braced list of comment lines straight to the parser. `comparison` does not
// come from the comments; it is handed through to the resulting options.
Options opts(CommentLines lines, bool comparison = false) {
  return parse_options(lines, comparison);
}

TEST(Directives, LastLineWinsAndSpacingDoesNotMatter) {
  // The later line replaces the earlier one as a whole, so both bounds come from `2..3`.
  const Options o = opts({"## cardinality = 0..1", "## cardinality = 2..3"});
  EXPECT_EQ(o.min, 2);
  EXPECT_EQ(o.max, 3);
  const Options tight = opts({"##cardinality=0..2"});
  EXPECT_EQ(tight.min, 0);
  EXPECT_EQ(tight.max, 2);
  // Looks up the last line with a matching name, so `a` yields 3. An empty value is still a found
  // directive and returns "". A line without `=` or with three hashes does not count and returns
  // nullopt.
  EXPECT_EQ(find_directive({"## a = 1", "## b = 2", "## a = 3"}, "a"), "3");
  EXPECT_EQ(find_directive({"## a ="}, "a"), "");
  EXPECT_EQ(find_directive({"### a = 1", "## a"}, "a"), std::nullopt);
}

TEST(Directives, Cardinality) {
  struct Case {
    const char* value;
    int min, max;
    bool strict;
  };
  // Each bound falls back to 1 by itself: `0..x` keeps 0 and takes 1 as its maximum, while in
  // `2147483648..3` the minimum is one past the int32 limit, so it becomes 1 and the 3 survives. A
  // value without `..`, such as `5`, leaves both at 1. The leading `~` clears strict_min even when
  // the minimum after it is missing, as in `~..2`.
  const Case cases[] = {
      {"0..1", 0, 1, true},
      {"~1..inf", 1, 2147483647, false},
      {"~0..inf", 0, 2147483647, false},
      {"~..2", 1, 2, false},
      {"0..x", 0, 1, true},
      {"5", 1, 1, true},
      {"2147483648..3", 1, 3, true},
      {"-2..+4", -2, 4, true},
      {"0..1 # optional", 0, 1, true},
  };
  for (const Case& c : cases) {
    const Options o = opts({std::string("## cardinality = ") + c.value});
    EXPECT_EQ(o.min, c.min) << c.value;
    EXPECT_EQ(o.max, c.max) << c.value;
    EXPECT_EQ(o.strict_min, c.strict) << c.value;
  }
}

TEST(Directives, ValueBeforeComment) {
  EXPECT_EQ(value_before_comment("0..1 # optional"), "0..1");
  // A `#` starts a comment when whitespace stands before it, so one inside a word or at the very
  // start belongs to the value.
  EXPECT_EQ(value_before_comment("a#b"), "a#b");
  EXPECT_EQ(value_before_comment("#x"), "#x");
  EXPECT_EQ(value_before_comment("\"a #b\" #c"), "\"a #b\"");
  // The escaped quote does not close the quoted text, so the first `#` is still inside it and the
  // second one begins the comment.
  EXPECT_EQ(value_before_comment("\"a \\\" #b\" #c"), "\"a \\\" #b\"");
  // Outside quotes a backslash escapes nothing: the space after it still lets `#` open a comment.
  EXPECT_EQ(value_before_comment("a\\ #b"), "a\\");
  EXPECT_EQ(value_before_comment("x\xe3\x80\x80#y"), "x");  // ideographic space before '#'
  // The comment is cut before the quotes come off; in the other order the `#1` would be lost.
  const Options o = opts({"## push_scope = \"my scope #1\""});
  EXPECT_EQ(o.push_scope, "my scope #1");
  EXPECT_EQ(opts({"## push_scope = a#b"}).push_scope, "a#b");
}

TEST(Directives, SeverityScopesLabelsAndFlags) {
  // Severity names are matched by exact case, and an unknown one leaves the option unset.
  EXPECT_EQ(opts({"## severity = Warning"}).severity, std::nullopt);
  EXPECT_EQ(opts({"## severity = information"}).severity, RuleSeverity::Information);
  EXPECT_EQ(opts({"## severity = info"}).severity, RuleSeverity::Information);
  EXPECT_EQ(opts({"## severity = hint"}).severity, RuleSeverity::Hint);

  EXPECT_EQ(opts({"## scope = { country \"planet\" }"}).required_scopes,
            (std::vector<std::string>{"country", "planet"}));
  EXPECT_EQ(opts({"## scope = country"}).required_scopes, (std::vector<std::string>{"country"}));
  // Without the closing brace the value is not read as a list, so the whole text becomes one scope
  // name.
  EXPECT_EQ(opts({"## scope = {country"}).required_scopes,
            (std::vector<std::string>{"{country"}));
  EXPECT_TRUE(opts({"## scope = { }"}).required_scopes.empty());
  EXPECT_TRUE(opts({"## scope ="}).required_scopes.empty());

  // The outgoing label is kept although the incoming one comes later: last-line-wins does not
  // apply across two different directive names.
  const Options both = opts({"## outgoingReferenceLabel = uses", "## incomingReferenceLabel = x"});
  EXPECT_EQ(text_form(both.reference_details), "Some(Outgoing(\"uses\"))");
  // An empty label still counts as set, unlike the empty push_scope further down, which becomes
  // nullopt.
  EXPECT_EQ(text_form(opts({"## incomingReferenceLabel ="}).reference_details),
            "Some(Incoming(\"\"))");

  EXPECT_EQ(opts({"## default_bool = YES"}).default_bool, true);
  EXPECT_EQ(opts({"## default_bool = false"}).default_bool, false);
  EXPECT_EQ(opts({"## default_bool = maybe"}).default_bool, std::nullopt);

  EXPECT_EQ(opts({"## push_scope ="}).push_scope, std::nullopt);
  EXPECT_EQ(opts({"## error_if_only_match = \"\""}).error_if_only_match, std::nullopt);
  EXPECT_EQ(opts({"## error_if_only_match = \"bad\""}).error_if_only_match, "bad");
  EXPECT_TRUE(opts({}, true).comparison);

  EXPECT_TRUE(has_flag_directive({"## explicit"}, "explicit"));
  // A flag is set by its name alone; whatever follows, even `= no`, is ignored. The name must end
  // at a word boundary, so `requiredness` does not set `required`.
  EXPECT_TRUE(has_flag_directive({"## explicit = no"}, "explicit"));
  EXPECT_TRUE(has_flag_directive({"## required\tx"}, "required"));
  EXPECT_FALSE(has_flag_directive({"### explicit"}, "explicit"));
  EXPECT_FALSE(has_flag_directive({"## requiredness"}, "required"));
}

TEST(Directives, Documentation) {
  EXPECT_EQ(opts({"### first", "## cardinality = 0..1", "#### second"}).description,
            "first\nsecond");
  // A bare `###` adds an empty line, which is why the text starts with a newline.
  EXPECT_EQ(documentation_text({"###", "### x"}), "\nx");
  EXPECT_EQ(documentation_text({"## a = b", "# plain"}), std::nullopt);
}

TEST(Directives, ReplaceScopes) {
  // The number of repeated `from` words picks the slot: one fills slot 0, three fill slot 2, and
  // the skipped slot 1 is padded with an empty text to keep positions right.
  EXPECT_EQ(text_form(parse_replace_scopes(
                {"## replace_scopes = { this = planet from = country fromfromfrom = ship }"})),
            "Some(ReplaceScopes { root: None, this: Some(\"planet\"), froms: [\"country\", "
            "\"\", \"ship\"], prevs: [] })");
  EXPECT_EQ(text_form(parse_replace_scopes({"## replace_scope = { this = root root = this }"})),
            "Some(ReplaceScopes { root: Some(\"this\"), this: Some(\"root\"), froms: [], "
            "prevs: [] })");
  // replace_scopes wins even when it assigns nothing.
  EXPECT_EQ(parse_replace_scopes({"## replace_scope = { this = root }",
                                  "## replace_scopes = { this=root }"}),
            std::nullopt);
  // Braces are optional here, the key's case does not matter, and quotes are dropped. Five `from`
  // words go beyond the accepted depth and add nothing, and the dangling `x =` is ignored.
  EXPECT_EQ(text_form(parse_replace_scopes(
                {"## replace_scopes = PREV = \"a\" prevprev = b fromfromfromfromfrom = c x ="})),
            "Some(ReplaceScopes { root: None, this: None, froms: [], prevs: [\"a\", \"b\"] })");
  EXPECT_EQ(parse_replace_scopes({"## replace_scopes = { this = planet"}), std::nullopt);
  // Reading stops at the closing brace, so the second `this` cannot overwrite the first.
  EXPECT_EQ(text_form(parse_replace_scopes({"## replace_scopes = {this = a} this = b"})),
            "Some(ReplaceScopes { root: None, this: Some(\"a\"), froms: [], prevs: [] })");
}

TEST(Directives, DirectiveCheck) {
  // A nullopt means there is nothing to report. Messages quote the value after its comment and
  // quotes are removed, so `fatal # note` is shown as `fatal`. For cardinality a bound that is
  // present but unreadable is reported, while a missing one (`~..`) or a value without `..`
  // passes, even though parse_options then uses defaults.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"## severity = Warning", "unrecognized `severity` value `Warning`"},
      {"## severity = fatal # note", "unrecognized `severity` value `fatal`"},
      {"## severity =", "unrecognized `severity` value ``"},
      {"## severity = information", std::nullopt},
      {"## cardinality = 2147483648..3", "malformed `cardinality` bound `2147483648..3`"},
      {"## cardinality = \"0..x\"", "malformed `cardinality` bound `0..x`"},
      {"## cardinality = ~..", std::nullopt},
      {"## cardinality = ~1..inf", std::nullopt},
      {"## cardinality = 5", std::nullopt},
      {"### severity = fatal", std::nullopt},
      {"  ## other = x  ", std::nullopt},
      {"## severity", std::nullopt},
  };
  for (const auto& [line, message] : cases) {
    EXPECT_EQ(check_directive_line(line), message) << line;
  }
}

}  // namespace
}  // namespace qelvok::rules
