#pragma once
// The small mod the document-feature tests share: the rules under tests/fixtures/doc_features/rules
// (buildings with subtypes and localisation, traits, enums, aliases, scopes and a link), a string
// table, a workspace info into which scripts are indexed, and the inputs of a rules-guided walk.
#include <memory>
#include <string>
#include <string_view>

#include "analysis/index_update.hpp"
#include "game/scope_registry.hpp"
#include "info/workspace_info.hpp"
#include "parser/parser.hpp"
#include "rules/load.hpp"
#include "string_table/string_table.hpp"
#include "validation/entry.hpp"

namespace qelvok::analysis::testing {

struct DocFeaturesFixture {
  string_table::StringTable strings = string_table::new_table();
  std::shared_ptr<const rules::RuleSet> rules;
  std::shared_ptr<const game::ScopeRegistry> scopes;
  info::WorkspaceInfo info = info::new_info();

  DocFeaturesFixture() {
    auto loaded = rules::load_rules("tests/fixtures/doc_features/rules", strings, rules::kRulesScanBudget);
    rules = std::make_shared<const rules::RuleSet>(std::move(loaded.rules));
    scopes = std::make_shared<const game::ScopeRegistry>(game::scope_registry::build(rules->scopes, rules->links));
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
    in.scopes = scopes;
    in.strings = strings;
    in.game = 9;  // custom
    return in;
  }
};

}  // namespace qelvok::analysis::testing
