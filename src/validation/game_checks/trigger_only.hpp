#pragma once
// Whether statements only test: the removal of an `if` that holds nothing but `limit`s is left to
// the quick fix at the cursor unless its limits hold only statements that cannot act. The game
// runs what a limit holds, so a `set_temp_variable` there, or in an `any_other_country` inside it,
// works even though the `if` has no effects of its own.
#include <span>
#include <string_view>

#include "index/type_index.hpp"
#include "parser/tree.hpp"
#include "rules/rule_set.hpp"
#include "string_table/string_table.hpp"

namespace qelvok::validation::per_game::trigger_only {

class TriggerOnly {
 public:
  // Without rules no statement is known to only test.
  TriggerOnly(const parser::ParsedFile& file, const string_table::StringTable& strings, const rules::RuleSet* rules,
              const index::type_index::TypeIndex* index)
      : file_(file), strings_(strings), rules_(rules), index_(index) {}

  // Every child, at every depth, is a comment or an entry whose key the rules name literally as a
  // trigger (alias[trigger:NAME]) or read as a scope target, and never as an effect (a literal
  // name, a template such as a scripted effect's name); a bare value, or a key with a parameter
  // or that the rules do not know, might act.
  bool only_tests(std::span<const parser::ChildRef> children) const;

 private:
  bool tests_only(std::string_view key, bool block) const;

  const parser::ParsedFile& file_;
  const string_table::StringTable& strings_;
  const rules::RuleSet* rules_;
  const index::type_index::TypeIndex* index_;
};

}  // namespace qelvok::validation::per_game::trigger_only
