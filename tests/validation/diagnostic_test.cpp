/*
 * Checks the small parts that a finding is made of: the switches that turn whole checks off,
 * related notes, quick fixes, severities and message texts. Except for the environment test, which
 * changes variables of the whole process, the tests work on local values and do not depend on each
 * other.
 */
#include "validation/diagnostic.hpp"

#include <gtest/gtest.h>

#include <string>


namespace {

namespace v = qelvok::validation;
using v::Position;

TEST(CheckSwitches, FromValues) {
  const std::string not_utf8 = "\xff\xfe";
  // True means that the check runs. Being set at all switches it off, whatever the value says: "0"
  // and "false" do so too. Only a value that is not valid UTF-8 counts as unset.
  const struct {
    std::optional<std::string_view> scope;
    std::optional<std::string_view> var;
    v::CheckSwitches expected;
  } cases[] = {
      {std::nullopt, std::nullopt, {true, true}},
      {"", std::nullopt, {false, true}},  // the empty value switches off too
      {"0", std::nullopt, {false, true}},
      {"false", "no", {false, false}},
      {std::nullopt, "1", {true, false}},
      {not_utf8, std::nullopt, {true, true}},  // not valid Unicode: as if absent
      {"\xed\xa0\x80", "\xc3", {true, true}},  // an encoded surrogate, a truncated sequence
      {"\xc3\xa9", std::nullopt, {false, true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(v::check_switches_from_values(c.scope, c.var), c.expected)
        << c.scope.value_or("<unset>") << " / " << c.var.value_or("<unset>");
  }
}

TEST(CheckSwitches, FromEnvironment) {
  ::unsetenv(v::kNoScopeChecksVariable);
  ::setenv(v::kNoVarChecksVariable, "", 1);
  // Both variables were given a known state first, so the environment the test is started in
  // cannot affect the result.
  EXPECT_EQ(v::check_switches_from_env(), (v::CheckSwitches{true, false}));
  ::unsetenv(v::kNoVarChecksVariable);
  EXPECT_EQ(v::check_switches_from_env(), (v::CheckSwitches{true, true}));
}

TEST(Diagnostic, WithRelatedAppendsLast) {
  v::ValidationDiagnostic d;
  d.message = "m";
  // The diagnostic is moved in and handed back with the note added, so the result must be assigned
  // again before further use.
  d = v::with_related(std::move(d), "first", {1, 2}, {1, 4});
  d = v::with_related(std::move(d), "indexed as x", {3, 0}, {3, 5});
  ASSERT_EQ(d.related.size(), 2u);
  EXPECT_EQ(d.related[0], (v::RelatedNote{"first", {1, 2}, {1, 4}}));
  EXPECT_EQ(d.related[1], (v::RelatedNote{"indexed as x", {3, 0}, {3, 5}}));
}

TEST(Diagnostic, ReplaceFixHasOneEditAndNoKey) {
  const v::QuickFix fix = v::replace_fix("Remove unnecessary quotes", "abc", {4, 10}, {4, 15});
  EXPECT_EQ(fix.title, "Remove unnecessary quotes");
  EXPECT_FALSE(fix.create_key);
  ASSERT_EQ(fix.edits.size(), 1u);
  // The two positions are flattened into start line, start column, end line, end column.
  EXPECT_EQ(fix.edits[0], (v::QuickFixEdit{"abc", 4, 10, 4, 15}));
}

TEST(Diagnostic, SeverityByRule) {
  using qelvok::rules::RuleSeverity;
  EXPECT_EQ(v::severity_or(std::nullopt, v::Severity::Warning), v::Severity::Warning);
  // A severity set on the rule wins over the fallback.
  EXPECT_EQ(v::severity_or(RuleSeverity::Hint, v::Severity::Warning), v::Severity::Hint);
  // 255 stands for "no severity set" and so differs from the real levels.
  EXPECT_EQ(v::severity_byte(std::nullopt), 255);
  EXPECT_EQ(v::severity_byte(RuleSeverity::Information), 2);
}

TEST(Messages, CodeMessageFillsTheEnglishTemplate) {
  namespace ec = v::error_codes;
  const v::CodeRecord qz113{"QZ113", "File {} not found, this is case sensitive"};
  EXPECT_EQ(ec::code_message(qz113, {"gfx/a.dds"}), "File gfx/a.dds not found, this is case sensitive");
  const v::CodeRecord qz277{"QZ277", "Validation stopped after reaching the alias branch limit"};
  EXPECT_EQ(ec::code_message(qz277), "Validation stopped after reaching the alias branch limit");
  const v::CodeRecord qz264{"QZ264", "{}"};
  EXPECT_EQ(ec::code_message(qz264, {"Unexpected bare value 'x'"}), "Unexpected bare value 'x'");
  // Arguments fill the placeholders from left to right.
  const v::CodeRecord two{"QZ999", "a {} b {} c"};
  EXPECT_EQ(ec::code_message(two, {"1"}), "a 1 b {} c");  // a placeholder left over stays
}

TEST(Messages, FillPlaceholders) {
  namespace i18n = v::i18n;
  // Surplus arguments are ignored.
  EXPECT_EQ(i18n::fill_placeholders("Did you mean '{}'?", {"a", "b"}), "Did you mean 'a'?");
  EXPECT_EQ(i18n::fill_placeholders("{x}", {"a"}), "{x}");
  // Only an adjacent `{}` is a placeholder. The first brace is followed by another brace, so it is
  // copied, and the pair after it is filled.
  EXPECT_EQ(i18n::fill_placeholders("{{}", {"a"}), "{a");
  EXPECT_EQ(i18n::fill_placeholders("end {", {"a"}), "end {");
  EXPECT_EQ(i18n::fill_placeholders("\xe2\x80\xa6{}\xe2\x80\xa6", {"\xc3\xa9"}), "\xe2\x80\xa6\xc3\xa9\xe2\x80\xa6");
}

}  // namespace
