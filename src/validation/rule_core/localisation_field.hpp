#pragma once
// The check of a value that names a localisation key: keys no localisation file defines
// (QZ100, per missing language for synced fields), inline keys written in quotes (QZ122), and
// the commands inside the key's own text, walked in the scope of the script position that uses
// the key (the localisation side's findings, reported at the using entry).
#include <string_view>

#include "game/scope_engine/engine.hpp"
#include "index/type_index.hpp"
#include "parser/tree.hpp"
#include "rules/rule_set.hpp"
#include "validation/diagnostic.hpp"
#include "validation/entry.hpp"

namespace qelvok::validation::rule_core::leaf {

// `text` is the value text (a quoted string keeps its quotes); `quoted` says whether the value
// is a quoted string. Silent without a localisation view.
void check_localisation(ValidationContext& context, const parser::Entry& entry, std::string_view text, bool quoted,
                        bool synced, bool is_inline, const game::ScopeStack* stack, Diagnostics& out);

// The name predicates handed to the command checks.
// A variable the rules know (by its name before "@") or the index holds.
bool loc_is_known_variable(const rules::RuleSet& rules, const index::type_index::TypeIndex& index,
                           std::string_view name);
// An instance of "scripted_loc", or a scripted localisation name of the index.
bool loc_is_scripted_loc(const index::type_index::TypeIndex& index, std::string_view name);
// A scripted GUI name of the index.
bool loc_is_scripted_gui(const index::type_index::TypeIndex& index, std::string_view name);

}  // namespace qelvok::validation::rule_core::leaf
