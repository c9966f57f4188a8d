/*
 * Tests the checks that run over one script file, from the single stages up to validate_script,
 * which joins them. PipelineFixture supplies the rules, the string table and the type index. A
 * test first indexes a file's text, then takes inputs() and puts a KnownKeys object into it, as
 * the localisation check reports nothing without an index. Findings go into a vector that the
 * caller owns. Most comparisons use code and message strings in order, so they pin the order of
 * findings as well as their content.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "analysis/script_validation.hpp"
#include "pipeline_fixture.hpp"

#include <unistd.h>

namespace qelvok::analysis {
namespace {

using testing::PipelineFixture;
using validation::ValidationDiagnostic;

// The summary that cap_findings adds has no code, so findings built as its input must pass one to
// stay distinguishable from it.
ValidationDiagnostic finding(std::string message, std::optional<std::string_view> code = std::nullopt) {
  ValidationDiagnostic d;
  d.message = std::move(message);
  d.code = code;
  return d;
}

// A localisation index that knows a fixed set of lower-cased keys.
class KnownKeys : public validation::LocalisationView {
 public:
  explicit KnownKeys(std::vector<std::string> keys) : keys_(std::move(keys)) {}
  bool has_key(std::string_view key) const override {
    // The comparison is exact: a mixed-case key misses even if its lower-cased form is in the
    // list, so folding has to happen before the call.
    return std::find(keys_.begin(), keys_.end(), key) != keys_.end();
  }
  std::vector<std::uint8_t> missing_languages(std::string_view) const override { return {}; }
  std::string_view language_name(std::uint8_t) const override { return "english"; }
  std::vector<validation::CommandMessage> check_commands(std::string_view, game::ScopeId,
                                                         const validation::CommandCheckContext&,
                                                         std::string_view) const override {
    return {};
  }

 private:
  std::vector<std::string> keys_;
};

std::vector<std::string> codes_and_messages(const Diagnostics& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings) out.push_back(std::string(f.code.value_or("-")) + " " + f.message);
  return out;
}

TEST(CapFindings, KeepsTheBranchLimitFindingAfterTheSummary) {
  struct Case {
    std::size_t count;
    std::optional<std::size_t> branch_limit_at;
    std::size_t kept;
    std::optional<std::string> summary;
  };
  // The cap is 100 findings, not counting the summary or the branch-limit finding. With 130
  // findings and the limit at index 119, 100 others stay, then the summary and the limit follow:
  // 102 kept, and 130 - 100 - 1 = 29 truncated. With 101 findings and the limit at index 5, the
  // 100 others just fit, so no summary appears, but the limit finding still moves to the end.
  const Case cases[] = {
      {100, std::nullopt, 100, std::nullopt},
      {150, std::nullopt, 101, "... 50 additional errors truncated"},
      {130, 119, 102, "... 29 additional errors truncated"},
      {101, 5, 101, std::nullopt},
  };
  for (const Case& c : cases) {
    Diagnostics findings;
    for (std::size_t i = 0; i < c.count; ++i) {
      findings.push_back(c.branch_limit_at == i ? finding("limit", "QZ277") : finding("f" + std::to_string(i), "QZ001"));
    }
    EXPECT_EQ(cap_findings(findings, "events/a.txt"), c.count);
    ASSERT_EQ(findings.size(), c.kept) << c.count;
    if (c.branch_limit_at) {
      EXPECT_EQ(findings.back().code, "QZ277");
    }
    // Both kinds of finding built above carry a code, so one without a code must be the summary.
    const auto summary = std::find_if(findings.begin(), findings.end(),
                                      [](const ValidationDiagnostic& d) { return !d.code; });
    if (c.summary) {
      ASSERT_NE(summary, findings.end());
      EXPECT_EQ(summary->message, *c.summary);
      EXPECT_EQ(summary->severity, validation::Severity::Information);
      EXPECT_EQ(summary->start, (validation::Position{0, 0}));
      EXPECT_EQ(summary - findings.begin(), 100);
    } else {
      EXPECT_EQ(summary, findings.end());
    }
  }
}

TEST(FormatElapsed, LargestUnitWithTrailingZerosDropped) {
  using std::chrono::nanoseconds;
  // The value is at least one in the chosen unit, and the fraction keeps its digits down to the
  // nanosecond: 12'345'678 ns gives 12.345678ms. Zero falls through to ns. The bytes C2 B5 are the
  // micro sign in UTF-8.
  EXPECT_EQ(format_elapsed(nanoseconds(1'500'000'000)), "1.5s");
  EXPECT_EQ(format_elapsed(nanoseconds(2'000'000'000)), "2s");
  EXPECT_EQ(format_elapsed(nanoseconds(12'345'678)), "12.345678ms");
  EXPECT_EQ(format_elapsed(nanoseconds(1'200)), "1.2\xC2\xB5s");
  EXPECT_EQ(format_elapsed(nanoseconds(980)), "980ns");
  EXPECT_EQ(format_elapsed(nanoseconds(0)), "0ns");
}

TEST(ProfileLine, NamesTheTriggerTheCountAndTheRuleSetSize) {
  PipelineFixture fx;
  EXPECT_EQ(profile_line("didChange", 3, std::chrono::milliseconds(2), *fx.rules),
            "[validate] (didChange) 3 errors in 2ms (3 types, 0 enums, 0 aliases)");
}

TEST(NeedsUsages, StellarisOrAShouldBeUsedType) {
  PipelineFixture fx;
  rules::RuleSet plain;
  EXPECT_TRUE(needs_usages(255, *fx.rules));
  EXPECT_FALSE(needs_usages(255, plain));
  EXPECT_TRUE(needs_usages(1, plain));
}

TEST(MissingLocalisation, RequiredTemplateAndFieldKeysThatNobodyDefines) {
  PipelineFixture fx;
  fx.index("events/a.txt", "ev_a = { title = Ev_A_Title }\n");
  fx.index("common/edicts/e.txt", "edict_one = { cost = 1 }\n");
  auto inputs = fx.inputs();
  // The index must be present but must not know the keys: a null index would switch the check off.
  inputs.localisation = std::make_shared<KnownKeys>(std::vector<std::string>{"unrelated"});

  Diagnostics out;
  check_definition_localisation("events/a.txt", "events/a.txt", inputs, out);
  // The first key is built from the name ev_a, the second is the value of the title field. The
  // message keeps the script's spelling, Ev_A_Title, although the lookup ignores case.
  ASSERT_EQ(codes_and_messages(out),
            (std::vector<std::string>{"QZ100 Localisation key ev_a_desc is not defined for ev_a",
                                      "QZ100 Localisation key Ev_A_Title is not defined for ev_a"}));
  EXPECT_EQ(out[0].severity, validation::Severity::Warning);
  // The definition opens the file's first line, so lines count from 1 and columns from 0.
  EXPECT_EQ(out[0].start, (validation::Position{1, 0}));
  ASSERT_TRUE(out[0].fix);
  EXPECT_EQ(out[0].fix->title, "Create localisation key ev_a_desc");
  EXPECT_EQ(out[0].fix->create_key, "ev_a_desc");

  // The optional entry is never checked; a file whose path no type accepts has nothing to check.
  out.clear();
  check_definition_localisation("common/edicts/e.txt", "common/edicts/e.txt", inputs, out);
  EXPECT_EQ(codes_and_messages(out), std::vector<std::string>{"QZ100 Localisation key edict_one is not defined for edict_one"});
  out.clear();
  // The first path selects the indexed definitions, the second is matched against the types' path
  // options. ev_a is still in the index under events/a.txt, yet the second path stops the check.
  check_definition_localisation("events/a.txt", "common/other/a.txt", inputs, out);
  EXPECT_TRUE(out.empty());
}

TEST(MissingLocalisation, KeysAreFoundIgnoringCaseInTheIndexAndInPerFileKeys) {
  PipelineFixture fx;
  fx.index("events/a.txt", "ev_a = { title = Ev_A_Title }\n");
  auto inputs = fx.inputs();
  // Each source holds one of the two keys, so the result is empty only if both are searched.
  inputs.localisation = std::make_shared<KnownKeys>(std::vector<std::string>{"ev_a_desc"});
  // A mixed-case key defined only by a file the editor tracks: the snapshot holds it lower-cased.
  inputs.loc_keys = std::make_shared<const validation::NameSet>(validation::NameSet{"ev_a_title"});
  Diagnostics out;
  check_definition_localisation("events/a.txt", "events/a.txt", inputs, out);
  // The text after << is evaluated only when the check fails, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(out.empty()) << codes_and_messages(out).front();

  // Without a localisation index nothing is checked.
  inputs.localisation = nullptr;
  inputs.loc_keys = nullptr;
  check_definition_localisation("events/a.txt", "events/a.txt", inputs, out);
  EXPECT_TRUE(out.empty());
}

TEST(MissingLocalisation, TypesWithoutAFolderOptionAreCheckedWhereTheirOtherPathOptionsAccept) {
  const auto dir = std::filesystem::temp_directory_path() / ("qelvok-pathless-rules-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The stream is a temporary that closes at the end of this statement, so the text is written out
  // before load_rules reads it.
  std::ofstream(dir / "types.qzt") << "types = {\n"
                                      "    type[banner] = {\n"
                                      "        path_file = \"banners.txt\"\n"
                                      "        localisation = {\n            ## required\n            name = $_name\n        }\n"
                                      "    }\n"
                                      "    type[motto] = {\n"
                                      "        localisation = {\n            ## required\n            text = $_motto\n        }\n"
                                      "    }\n"
                                      "}\n";
  PipelineFixture fx;
  fx.rules = std::make_shared<const rules::RuleSet>(rules::load_rules(dir, fx.strings, rules::kRulesScanBudget).rules);
  std::filesystem::remove_all(dir);
  fx.index("common/flags/banners.txt", "flag_a = { }\n");
  fx.index("common/flags/other.txt", "flag_b = { }\n");
  auto inputs = fx.inputs();
  inputs.localisation = std::make_shared<KnownKeys>(std::vector<std::string>{"unrelated"});

  Diagnostics out;
  check_definition_localisation("common/flags/banners.txt", "common/flags/banners.txt", inputs, out);
  // Both types accept banners.txt: banner through path_file, motto because it sets no path option.
  // For other.txt, path_file does not match, so just the motto key remains.
  EXPECT_EQ(codes_and_messages(out),
            (std::vector<std::string>{"QZ100 Localisation key flag_a_name is not defined for flag_a",
                                      "QZ100 Localisation key flag_a_motto is not defined for flag_a"}));
  out.clear();
  check_definition_localisation("common/flags/other.txt", "common/flags/other.txt", inputs, out);
  EXPECT_EQ(codes_and_messages(out),
            std::vector<std::string>{"QZ100 Localisation key flag_b_motto is not defined for flag_b"});
}

TEST(ValidateScript, RuleFindingsThenReferenceFindingsThenLocalisationFindings) {
  PipelineFixture fx;
  const auto tree = fx.index("events/a.txt", "ev_a = { title = t count = 30 }\n");
  auto inputs = fx.inputs();
  inputs.localisation = std::make_shared<KnownKeys>(std::vector<std::string>{"t"});
  ScriptRunOptions options;
  options.index_key = "events/a.txt";
  options.collect_usages = true;
  // The callback runs during validate_script and works on the usages collected by that run. It
  // borrows fx by reference, so fx must outlive the call.
  options.reference_check = [&](UsageMap& usages) {
    return unused_definitions(*fx.rules, 255, fx.info.type_index.get(), "events/a.txt", usages);
  };
  const auto run = validate_script(*tree, "events/a.txt", inputs, options);
  ASSERT_TRUE(run);
  std::vector<std::string> codes;
  for (const auto& f : run->findings) codes.emplace_back(f.code.value_or("-"));
  ASSERT_EQ(codes.size(), 3u) << ::testing::PrintToString(codes_and_messages(run->findings));
  // The first code is left open: the count of three and its place pin it, while the two later
  // stages are matched by code.
  EXPECT_EQ(codes[1], "QZ239");
  EXPECT_EQ(codes[2], "QZ100");
  EXPECT_EQ(run->total_before_cap, 3u);
  EXPECT_TRUE(run->usages);
}

TEST(ValidateScript, ACancelledRunGivesNothing) {
  PipelineFixture fx;
  const auto tree = fx.index("events/a.txt", "ev_a = { title = t }\n");
  // The flag is already set when the run starts, so the result must be empty and not a partial
  // list. The options hold a pointer to it, so it must live as long as they are used.
  std::atomic<bool> cancel{true};
  ScriptRunOptions options;
  options.index_key = "events/a.txt";
  options.cancel = &cancel;
  EXPECT_FALSE(validate_script(*tree, "events/a.txt", fx.inputs(), options));
  options.collect_usages = true;
  EXPECT_FALSE(validate_script(*tree, "events/a.txt", fx.inputs(), options));
}

}  // namespace
}  // namespace qelvok::analysis
