#pragma once
// The small mod the pipeline tests share: the rules under tests/fixtures/pipeline/rules, a string
// table, a workspace info into which scripts are indexed, and the inputs of a validation run.
#include <memory>
#include <string>
#include <string_view>

#include "analysis/index_update.hpp"
#include "info/workspace_info.hpp"
#include "parser/parser.hpp"
#include "rules/load.hpp"
#include "string_table/string_table.hpp"
#include "validation/entry.hpp"

namespace qelvok::analysis::testing {

struct PipelineFixture {
  string_table::StringTable strings = string_table::new_table();
  std::shared_ptr<const rules::RuleSet> rules;
  info::WorkspaceInfo info = info::new_info();

  explicit PipelineFixture(const char* rules_dir = "tests/fixtures/pipeline/rules") {
    auto loaded = rules::load_rules(rules_dir, strings, rules::kRulesScanBudget);
    rules = std::make_shared<const rules::RuleSet>(std::move(loaded.rules));
    info.type_index.make_mut().ready = true;
  }

  std::shared_ptr<const parser::ParsedFile> parse(std::string_view text) const {
    return std::make_shared<const parser::ParsedFile>(parser::parse_string(text, strings));
  }

  // Indexes a script under its path (used as its URI too), replacing what it gave before.
  std::shared_ptr<const parser::ParsedFile> index(std::string_view path, std::string_view text) {
    auto tree = parse(text);
    info::remove_file(info, path);
    integrate_file(info, path, *tree, path, *rules, strings, collect_file(*rules, *tree, path, strings), false);
    return tree;
  }

  validation::ValidationInputs inputs() const {
    validation::ValidationInputs in;
    in.type_index = std::shared_ptr<const index::type_index::TypeIndex>(std::shared_ptr<const void>(),
                                                                         &info.type_index.get());
    in.rules = rules;
    in.strings = strings;
    in.game = 255;
    return in;
  }
};

}  // namespace qelvok::analysis::testing
