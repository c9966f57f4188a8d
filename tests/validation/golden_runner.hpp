#pragma once
// Test-only golden runner of validation: a rules fixture, a script path and text and a game
// go in; the ordered findings come out as one JSON-like line each, compared with a golden file
// under tests/golden/validation/ (QELVOK_UPDATE_GOLDEN=1 rewrites the file instead).
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "index/type_index.hpp"
#include "rules/rule_set.hpp"
#include "string_table/string_table.hpp"
#include "validation/diagnostic.hpp"
#include "validation/entry.hpp"

namespace qelvok::validation::testing {

struct GoldenCase {
  std::string rules_dir;  // relative to the source root
  std::string path;       // the script's path as the workspace names it
  std::string text;
  std::string game = "stellaris";
  std::shared_ptr<const NameSet> rule_names;
  std::shared_ptr<const index::type_index::TypeIndex> type_index;
  const std::atomic<bool>* cancel = nullptr;
  std::shared_ptr<const InlineScriptRegistry> inline_scripts;  // absent: calls are skipped
  UsageMap* usages = nullptr;                                   // absent: no usage collection
  std::shared_ptr<const LocalisationView> localisation;         // absent: keys are not checked
  std::shared_ptr<const NameSet> loc_keys;                      // further defined keys, lower-cased
  bool variable_checks = true;
};

// The loaded rules of a fixture directory (loaded once per process), with no findings allowed.
std::shared_ptr<const rules::RuleSet> fixture_rules(const std::string& rules_dir);

// The inputs of a case: rules, string table, scope registry for a known game.
ValidationInputs inputs_for(const GoldenCase& c);

// One line per finding: code, severity, range, message and fix.
std::string format_findings(const std::vector<ValidationDiagnostic>& findings);

// Runs the case and formats its findings.
std::string run_golden(const GoldenCase& c);

// Checks a case whose expected findings are written in the script itself, as comment lines under
// the line they point at:
//
//   ev = {
//       immediate = { terraform = yes }
//   #                 ^^^^^^^^^ QZ105 terraform effect used in incorrect scope
//   }
//
// The first caret's column is the finding's start column (in characters) on the nearest line
// above that is not an annotation; the code follows the carets, then optionally a text the
// message must contain. Every finding must be annotated and every annotation found. Answers the
// differences as a failure text, empty when they agree.
std::string check_annotated(const GoldenCase& c);

// Compares with tests/golden/validation/<name>.txt (or rewrites it); returns the difference as
// a failure text, empty when equal.
std::string compare_golden(std::string_view name, const std::string& actual);

// The process-wide string table of the runner.
const string_table::StringTable& runner_strings();

// A type index holding the named instances of one type (all from "common/x.txt").
std::shared_ptr<index::type_index::TypeIndex> index_with(std::string type, std::vector<std::string> names,
                                                         bool ready = true);

// The real-mod corpus beside the checkout.
std::filesystem::path corpus_dir();
// Its script files (".txt"), sorted; empty when there is no corpus.
std::vector<std::filesystem::path> corpus_script_files();

// Runs a golden case and fails the test with the difference when its output differs from the
// golden file.
inline void expect_golden(const char* name, const GoldenCase& c) {
  const std::string failure = compare_golden(name, run_golden(c));
  EXPECT_TRUE(failure.empty()) << failure;
}

// A leaf rule, and a specific (literal) key, for rules built in code.
inline rules::RuleEntry leaf(rules::Field left, rules::Field right, rules::Options options = {}) {
  return rules::RuleEntry{rules::LeafRule{std::move(left), std::move(right)}, std::move(options)};
}
inline rules::Field specific(std::string name) { return rules::SpecificField{std::move(name)}; }

}  // namespace qelvok::validation::testing
