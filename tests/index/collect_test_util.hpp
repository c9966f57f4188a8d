/*
 * Fixtures are built on first use and kept for the rest of the run. The rules are loaded against
 * the same string table that later parses the test texts, so both take their strings from one
 * table.
 */
#pragma once
// Rules of tests/fixtures/info/rules, loaded once, and a parser for script texts with one shared
// string table.
#include <memory>
#include <string>
#include <string_view>

#include "parser/parser.hpp"
#include "rules/load.hpp"
#include "string_table/string_table.hpp"

namespace qelvok::index::testing {

inline const string_table::StringTable& test_strings() {
  static const string_table::StringTable table = string_table::new_table();
  return table;
}

// The lambda runs on the first call only; the static shared pointer then owns the set, which keeps
// the returned reference valid.
inline const rules::RuleSet& info_rules() {
  static const std::shared_ptr<const rules::RuleSet> rules = [] {
    rules::LoadedRules loaded = rules::load_rules(std::string(QELVOK_SOURCE_DIR) + "/tests/fixtures/info/rules",
                                                  test_strings(), rules::kRulesScanBudget);
    return std::make_shared<const rules::RuleSet>(std::move(loaded.rules));
  }();
  return *rules;
}

inline parser::ParsedFile parse(std::string_view text) { return parser::parse_string(text, test_strings()); }

}  // namespace qelvok::index::testing
