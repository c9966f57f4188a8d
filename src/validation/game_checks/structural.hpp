#pragma once
// Structural checks, for every game: the shape of the script, whatever the rules say (they only
// decide which fixes a fix-all may apply). An else/else_if without a preceding if (QZ238), a NOT
// with several children (QZ223), an if with nothing but limits (QZ121), an empty limit (QZ281), an
// AND inside AND or an OR inside OR/NOR (QZ251), and events under an events folder that nothing
// keeps from firing every tick (QZ107).
//
// Keys are compared by folded id against the interned keywords, so case is ignored.
#include "game/game_id.hpp"
#include "index/type_index.hpp"
#include "rules/rule_set.hpp"
#include "validation/game_checks/common.hpp"

namespace qelvok::validation::per_game::structural {

// Folded ids of the keywords, in this order.
struct StructuralKeywords {
  string_table::StringId not_ = 0;
  string_table::StringId if_ = 0;
  string_table::StringId else_if = 0;
  string_table::StringId else_ = 0;
  string_table::StringId and_ = 0;
  string_table::StringId or_ = 0;
  string_table::StringId nor = 0;
  string_table::StringId limit = 0;
  string_table::StringId modifier = 0;
  string_table::StringId count_triggers = 0;
  string_table::StringId value = 0;
  string_table::StringId mean_time_to_happen = 0;
  string_table::StringId is_triggered_only = 0;
  string_table::StringId fire_only_once = 0;
  string_table::StringId base = 0;
  string_table::StringId trigger = 0;
};

StructuralKeywords intern_keywords(const string_table::StringTable& strings);

// How the enclosing block combines its children.
enum class LogicContext : std::uint8_t { And = 0, Or = 1, Other = 2 };

// The whole structural check of one file; findings are appended to `out`: the walk's findings
// in pre-order, then the events, then every else-chain finding.
//
// The removals QZ121 and QZ281 offer are applied by a fix-all only where nothing that may act
// goes with them and the block around them does not become such a finding in turn; otherwise
// they are the quick fix at the cursor (`cursor_only`). The rules, where loaded, tell which
// statements in a removed `limit` only test (see trigger_only). An `if` and the `else_if`s after
// it are one chain: the QZ121 removal of a branch takes every branch after it along, and the
// branches at the chain's end that do nothing are one removal, so that one fix-all removes them
// all or none.
void check_file(const parser::ParsedFile& file, const string_table::StringTable& strings, const SharedPath& path,
                game::GameId game, const rules::RuleSet* rules, const index::type_index::TypeIndex* index,
                Diagnostics& out);

}  // namespace qelvok::validation::per_game::structural
