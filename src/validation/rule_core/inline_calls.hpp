#pragma once
// An inline_script call met while the children of a block are walked: the named script's
// top-level children are copied into the calling file with the call's parameters filled in,
// and walked against the same rule list, cardinality table and scope stack as the call's
// siblings, so their keys count toward the enclosing block. Findings inside the script are
// reported at the call, their message naming the script file and line.
//
// A run expands at most 4096 calls (nested ones included) and nests at most 5 scripts deep;
// a call that cannot be expanded is reported as QZ274.
#include "game/scope_engine/engine.hpp"
#include "parser/tree.hpp"
#include "rules/model.hpp"
#include "validation/entry.hpp"
#include "validation/rule_core/children.hpp"

namespace qelvok::validation::rule_core::inline_calls {

// Expands one call entry in place: appends the (re-anchored) findings to `out` and adds the
// value counters of the script's children to `counts`. Without a registry the call is skipped.
void expand_call(ValidationContext& context, const parser::Entry& call, const rules::RuleList& rules,
                 CardinalityTable& table, game::ScopeStack* scope, ChildCounts& counts, Diagnostics& out);

}  // namespace qelvok::validation::rule_core::inline_calls
