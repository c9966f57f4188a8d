// Script text validated against each fixture rule set, at a path of each type the set defines
// (and one path no type claims): whatever the text, validation finishes and every finding lies
// inside the text.
#include <set>

#include "fuzz_target.hpp"
#include "golden_runner.hpp"
#include "parser/parser.hpp"

namespace {

namespace validation = qelvok::validation;
namespace st = qelvok::string_table;
using qelvok::fuzz::check;

constexpr const char* kValidationRuleSets[] = {
    "tests/fixtures/validation/engine/rules",     "tests/fixtures/validation/aliases/rules",
    "tests/fixtures/validation/references/rules", "tests/fixtures/validation/inline/rules",
    "tests/fixtures/validation/positions/rules",  "tests/fixtures/validation/game_checks/rules",
};

// Up to eight file paths per rule set: one under each distinct folder its types name.
std::vector<std::string> paths_for(const qelvok::rules::RuleSet& rules) {
  std::set<std::string> out{"fuzz/unclaimed.txt"};
  for (const auto& type : rules.types) {
    for (const auto& folder : type.path_options.paths) {
      if (out.size() >= 8) break;
      out.insert(folder + "/fuzz.txt");
    }
  }
  return {out.begin(), out.end()};
}

}  // namespace

QELVOK_FUZZ_TARGET(validation) {
  const std::string_view text = qelvok::fuzz::as_text(data);
  std::uint32_t lines = 1;
  for (char c : text) lines += (c == '\n');
  for (const char* rules_dir : kValidationRuleSets) {
    validation::testing::GoldenCase c;
    c.rules_dir = rules_dir;
    validation::ValidationInputs inputs = validation::testing::inputs_for(c);
    // The tree's own texts live in an overlay that dies with this input.
    inputs.strings = st::with_overlay(validation::testing::runner_strings());
    const auto file = qelvok::parser::parse_string(text, inputs.strings);
    for (const std::string& path : paths_for(*inputs.rules)) {
      const auto result = validation::ctx::run_validation(file, path, inputs, nullptr);
      for (const auto& d : result.diagnostics) {
        // (Line 0 is taken by findings about a whole file with no entry to point at.)
        if (!(d.start.line <= lines && (!d.end || d.end->line <= lines))) {
          qelvok::fuzz::fail("a finding lies outside the text: " + std::string(d.code.value_or("")) + " line " +
                             std::to_string(d.start.line) + " at " + path + ": " + d.message);
        }
      }
    }
  }
}
