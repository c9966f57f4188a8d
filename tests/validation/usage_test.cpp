// Usage tracking and unused definitions: recording, merging and comparing usage maps, the
// QZ239/QZ231 report, and a whole run that collects usages (golden usage_*.txt).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "game/game_id.hpp"
#include "golden_runner.hpp"
#include "index/type_index.hpp"
#include "parser/parser.hpp"
#include "validation/entry.hpp"
#include "validation/inline_scripts.hpp"
#include "validation/usage.hpp"

namespace {

namespace v = qelvok::validation;
namespace refs = qelvok::validation::references;
namespace ti = qelvok::index::type_index;
namespace r = qelvok::rules;
using v::testing::GoldenCase;

// Follows the names of used definitions from recording to the report on unused ones. Names enter a
// usage map, grouped by type, through insert_usage, or through record_usage, which first decides
// by type and game whether to track them. unused_definition_diagnostics then compares the
// instances held in a type index with that map. Collecting supplies the context the recording
// functions need, and the golden test runs the whole path, where validation has to finish before
// the report reads the map.
constexpr const char* kUsageRules = "tests/fixtures/validation/inline/rules";
// Two games are needed because tracking depends on the game: technologies are tracked for
// Stellaris and not for Hoi4, while jobs are tracked for both.
constexpr auto kStellaris = static_cast<std::uint8_t>(qelvok::game::GameId::Stellaris);
constexpr auto kHoi4 = static_cast<std::uint8_t>(qelvok::game::GameId::Hoi4);

// Goes through insert_usage, so names are normalised as in a real run: "FARMER" is stored as
// "farmer". A type listed without names gets no entry.
v::UsageMap map_of(std::vector<std::pair<std::string, std::vector<std::string>>> entries) {
  v::UsageMap map;
  for (auto& [type, names] : entries)
    for (auto& name : names) refs::insert_usage(map, type, name);
  return map;
}

// Puts the set in a fixed order so that it can be compared with a written list.
std::vector<std::string> sorted(const qelvok::support::TextSet& set) {
  std::vector<std::string> out(set.begin(), set.end());
  std::sort(out.begin(), out.end());
  return out;
}

ti::FoundInstance found(std::string name, std::uint32_t line, std::uint16_t column, std::uint32_t end_line,
                        std::uint16_t end_column) {
  ti::FoundInstance instance;
  instance.name = std::move(name);
  instance.line = line;
  instance.column = column;
  instance.end_line = end_line;
  instance.end_column = end_column;
  return instance;
}

// A context that collects usages, with the fixture's rules.
struct Collecting {
  std::shared_ptr<const r::RuleSet> rules = v::testing::fixture_rules(kUsageRules);
  v::UsageMap usages;
  v::AliasBudget budget;
  v::InlineScriptState state;
  std::vector<std::string> stack;
  v::ValidationContext context;
  explicit Collecting(std::uint8_t game, bool collect = true) {
    context.rules = rules.get();
    context.strings = &v::testing::runner_strings();
    context.game = game;
    // A null map turns collecting off.
    context.usages = collect ? &usages : nullptr;
    context.budget = &budget;
    context.inline_state = &state;
    context.inline_stack = &stack;
  }
};

// Surrounding blanks and quotes go, including doubled quotes and blanks inside the quotes, and
// ASCII letters become lower case. Blanks between words stay, and so does the capital in "ÄbC",
// which gives "Äbc".
TEST(UsageMaps, InsertNormalisesNames) {
  const struct {
    const char* name;
    std::vector<std::string> recorded;
  } cases[] = {
      {"  \"Miner\" ", {"miner"}}, {"\"\"x\"\"", {"x"}},   {"\" \"", {}},
      {"", {}},                  {"ÄbC", {"Äbc"}},        {"\t\"a b\"\n", {"a b"}},
  };
  for (const auto& c : cases) {
    v::UsageMap map;
    refs::insert_usage(map, "job", c.name);
    // A name with nothing left after trimming must not leave an empty entry for its type either.
    if (c.recorded.empty()) {
      EXPECT_TRUE(map.empty()) << c.name;
    } else {
      ASSERT_TRUE(map.contains("job")) << c.name;
      EXPECT_EQ(sorted(map.at("job")), c.recorded) << c.name;
    }
  }
}

TEST(UsageMaps, MergeAndChangedNames) {
  v::UsageMap target = map_of({{"job", {"a"}}});
  const v::UsageMap source = map_of({{"job", {"b"}}, {"trait", {"c"}}});
  refs::merge_usages(target, source);
  // A snapshot after the first merge; repeating the merge must leave the map equal to it.
  const v::UsageMap once = target;
  refs::merge_usages(target, source);
  EXPECT_EQ(target, once);
  EXPECT_EQ(sorted(target.at("job")), (std::vector<std::string>{"a", "b"}));

  EXPECT_TRUE(refs::changed_usage_names(once, target).empty());
  EXPECT_EQ(sorted(refs::changed_usage_names({}, map_of({{"t", {"a", "b"}}}))), (std::vector<std::string>{"a", "b"}));
  // The name is the same but moved from one type to another, which counts as a change. The result
  // holds names without types, so it appears once.
  EXPECT_EQ(sorted(refs::changed_usage_names(map_of({{"t", {"a"}}}), map_of({{"u", {"a"}}}))),
            (std::vector<std::string>{"a"}));
  // Names found on one side only are reported: "a" went and "c" came, while "b" is in both.
  EXPECT_EQ(sorted(refs::changed_usage_names(map_of({{"t", {"a", "b"}}}), map_of({{"t", {"b", "c"}}}))),
            (std::vector<std::string>{"a", "c"}));
}

TEST(UsageRecording, TrackedTypesOnly) {
  {
    Collecting run(kHoi4, false);
    refs::record_usage(run.context, r::type_ref::Simple{"job"}, "miner");
    EXPECT_TRUE(run.usages.empty());
  }
  Collecting run(kHoi4);
  // The part after the dot is dropped, so a use of "job.special" is recorded under "job".
  refs::record_usage(run.context, r::type_ref::Simple{"job.special"}, "Miner");
  refs::record_usage(run.context, r::type_ref::Simple{"trait"}, "strong");
  refs::record_usage(run.context, r::type_ref::Simple{"technology"}, "lasers");
  // A reference with a prefix and suffix records several spellings. "job_Farmer_title" gives the
  // stripped "farmer", the text itself in lower case, and the text wrapped once more,
  // "job_job_farmer_title_title". "clerk" lacks the prefix, so it gives itself and
  // "job_clerk_title". With "miner" that makes 6 names.
  refs::record_usage(run.context, r::type_ref::Complex{"job_", "job", "_title"}, "job_Farmer_title");
  refs::record_usage(run.context, r::type_ref::Complex{"job_", "job", "_title"}, "clerk");
  // One entry shows that neither the trait nor, for this game, the technology was recorded.
  EXPECT_EQ(run.usages.size(), 1u);
  EXPECT_EQ(sorted(run.usages.at("job")),
            (std::vector<std::string>{"clerk", "farmer", "job_clerk_title", "job_farmer_title",
                                      "job_job_farmer_title_title", "miner"}));

  Collecting stellaris(kStellaris);
  refs::record_usage(stellaris.context, r::type_ref::Simple{"technology"}, "Lasers");
  EXPECT_EQ(sorted(stellaris.usages.at("technology")), (std::vector<std::string>{"lasers"}));
}

TEST(UnusedDefinitions, ReportsTrackedUnusedInstances) {
  const auto rules = v::testing::fixture_rules(kUsageRules);
  ti::TypeIndex index;
  ti::TypeCollection collection;
  // Instances keep their capitals, which the messages repeat, while usage names are in lower case;
  // the lookup has to bridge the two.
  collection["job"] = {found("Miner", 10, 0, 12, 1), found("farmer", 14, 0, 15, 1)};
  collection["trait"] = {found("strong", 20, 0, 20, 12)};
  collection["technology"] = {found("Lasers", 30, 2, 31, 3)};
  index.merge("common/jobs/jobs.txt", std::move(collection));
  const std::vector<ti::FileInstance> definitions = index.instances_in_file("common/jobs/jobs.txt");
  const v::UsageMap usage = map_of({{"job", {"FARMER"}}, {"technology", {}}});

  // Miner alone is reported: farmer is used, traits are not tracked, and technologies do not count
  // for this game.
  const auto other = refs::unused_definition_diagnostics(*rules, kHoi4, definitions, usage, "common/jobs/jobs.txt");
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0].code, "QZ239");
  EXPECT_EQ(other[0].message, "Miner of type job is not used anywhere, but is expected to be");
  EXPECT_EQ(other[0].severity, v::Severity::Warning);
  EXPECT_EQ(other[0].start, (v::Position{10, 0}));
  EXPECT_EQ(other[0].end, (v::Position{12, 1}));
  // Fatal, because the next line dereferences the pointer.
  ASSERT_NE(other[0].file, nullptr);
  EXPECT_EQ(*other[0].file, "common/jobs/jobs.txt");

  // The same definitions and usages under Stellaris add the technology, which has its own code and
  // wording.
  const auto stellaris = refs::unused_definition_diagnostics(*rules, kStellaris, definitions, usage, "x.txt");
  std::vector<std::string> messages;
  for (const auto& d : stellaris) messages.push_back(std::string(*d.code) + " " + d.message);
  std::sort(messages.begin(), messages.end());
  EXPECT_EQ(messages, (std::vector<std::string>{"QZ231 Technology Lasers is not used",
                                                "QZ239 Miner of type job is not used anywhere, but is expected to be"}));
}

// A run stopped at the alias branch limit counts every tracked instance as used.
TEST(UnusedDefinitions, StoppedRunMarksTrackedInstancesUsed) {
  auto index = std::make_shared<ti::TypeIndex>();
  ti::TypeCollection collection;
  collection["job"] = {found("Miner", 1, 0, 1, 5)};
  collection["trait"] = {found("strong", 2, 0, 2, 5)};
  collection["technology"] = {found("Lasers", 3, 0, 3, 5)};
  index->merge("common/jobs/jobs.txt", std::move(collection));
  Collecting run(kStellaris);
  run.context.type_index = index.get();
  // Set after construction, which works because the context holds a pointer to this budget. With
  // nothing remaining, a charge of one branch fails at once.
  run.budget.remaining = 0;
  EXPECT_FALSE(v::ctx::charge_alias_branches(run.context, 1, 1, 0, std::nullopt));
  // A stopped run has not seen the uses that come later, so without this marking they would be
  // missing and their definitions reported as unused. The names come from the type index, and the
  // untracked trait is left out.
  EXPECT_EQ(sorted(run.usages.at("job")), (std::vector<std::string>{"miner"}));
  EXPECT_EQ(sorted(run.usages.at("technology")), (std::vector<std::string>{"lasers"}));
  EXPECT_FALSE(run.usages.contains("trait"));
}

// A whole run: keys, bare values, complex references and calls into inline scripts record the
// jobs a building file uses; the jobs file then reports the one nobody uses.
TEST(UsageGolden, UnusedJobsAfterRun) {
  GoldenCase c;
  c.rules_dir = kUsageRules;
  c.path = "common/buildings/00_buildings.txt";
  // One job per way of using it: Miner as a key, clerk as a quoted bare value, Farmer inside a
  // prefixed and suffixed name, and smith as an argument to an inline script.
  c.text = R"(hall = {
    Miner = 2
    jobs = { "clerk" }
    titles = { job_Farmer_title }
    inline_script = { script = jobs JOB = smith }
}
)";
  auto registry = std::make_shared<v::InlineScriptRegistry>();
  // The script's key is a parameter, so the call with JOB = smith expands to "smith = 1" and smith
  // is recorded as a key.
  v::inline_script::register_script(
      *registry, "common/inline_scripts/jobs.txt",
      std::make_shared<const qelvok::parser::ParsedFile>(
          qelvok::parser::parse_string_without_comments("$JOB$ = 1\n", v::testing::runner_strings())));
  c.inline_scripts = registry;
  v::UsageMap usages;
  c.usages = &usages;
  std::string actual = v::testing::run_golden(c);

  ti::TypeIndex index;
  ti::TypeCollection collection;
  // Four of these names are used by the building file in one of its ways, which leaves baker for
  // the report.
  for (const char* name : {"miner", "clerk", "farmer", "smith", "baker"})
    collection["job"].push_back(found(name, 1, 0, 3, 1));
  index.merge("common/jobs/jobs.txt", std::move(collection));
  const auto rules = v::testing::fixture_rules(kUsageRules);
  // The report is appended to the output of the run, so one golden file covers both.
  actual += v::testing::format_findings(refs::unused_definition_diagnostics(
      *rules, kHoi4, index.instances_in_file("common/jobs/jobs.txt"), usages, "common/jobs/jobs.txt"));
  const std::string failure = v::testing::compare_golden("usage_unused_jobs", actual);
  EXPECT_TRUE(failure.empty()) << failure;
}

// Both calls get the same file and inputs and differ in the cancel flag alone. A cancelled run
// returns nothing rather than a partial map, which could make used definitions look unused.
TEST(UsageEntry, CancelledRunWithUsagesGivesNothing) {
  GoldenCase c;
  c.rules_dir = kUsageRules;
  c.path = "common/buildings/00_buildings.txt";
  const v::ValidationInputs inputs = v::testing::inputs_for(c);
  const auto file = qelvok::parser::parse_string("hall = { miner = 1 }\n", v::testing::runner_strings());
  std::atomic<bool> cancel{false};
  const auto done = v::validate_prepared_with_usages(file, c.path, inputs, cancel);
  ASSERT_TRUE(done.has_value());
  EXPECT_TRUE(done->second.contains("job"));
  cancel = true;
  EXPECT_FALSE(v::validate_prepared_with_usages(file, c.path, inputs, cancel).has_value());
}

}  // namespace
