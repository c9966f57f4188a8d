#pragma once
// The completion builders: what may stand at a key (from the rules of the enclosing clause),
// what may stand as a value (from the rules of the field), the keys of alias categories, the
// instances of types and the top-level snippets of a typed file.
//
// Every builder call has one budget of 4000 accepted candidates for the families that grow with
// the workspace (enum values, instances, variables, files, template values, modifiers); families
// bounded by the rules (literal keys, booleans, scope names) pass no budget.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "analysis/completion/context.hpp"
#include "analysis/completion/items.hpp"
#include "index/type_index.hpp"
#include "info/workspace_info.hpp"
#include "rules/rule_set.hpp"

namespace qelvok::analysis::completion::builders {

// The keys (and bare values) the clause's rules allow at the cursor.
CompletionBatch completions_from_rules(std::span<const rules::RuleEntry> rules, const CompletionContext& context);

// The values the rules of a field allow on its value side.
CompletionBatch value_completions(std::span<const rules::RuleEntry> rules, const CompletionContext& context);

// One snippet per root key of every type whose path options match the file's path.
Items root_type_snippets(const rules::RuleSet& rules, std::string_view logical_path);

enum class TypeInstanceMode : std::uint8_t { BlockKey = 0, LeafKey = 1, Value = 2 };

// The instances of a type, each through the budget.
void push_type_instances(Items& items, const info::WorkspaceInfo& info, std::string_view type_name,
                         TypeInstanceMode mode, CompletionBudget& budget);

// The values of an enum (the rules' values, then the complex-enum values collected from files)
// that match the typed text, sorted and distinct; cached for the rest of the call.
const std::vector<std::string>& enum_values(EnumValueCache& cache, const rules::RuleSet& rules,
                                            const info::WorkspaceInfo& info, std::string_view enum_name,
                                            CompletionBudget& budget);

// The keys of an alias category (literal keys ranked by scope, key-template values, and the
// modifier names for the category "modifier"). `registry` only when the scope at the cursor is
// known and not "any".
void push_alias_items(Items& items, const rules::RuleSet& rules, const info::WorkspaceInfo& info,
                      const ModifierNames* modifier_names, const ModifierScopes* modifier_scopes,
                      std::string_view category, game::ScopeId scope, const game::ScopeRegistry* registry,
                      CompletionBudget& budget, EnumValueCache& enum_cache);

// Label details from each item's resolve key.
void add_label_details(Items& items);

// '\' to '/', leading '/' dropped, ASCII lower case.
std::string normalize_folder(std::string_view text);

// The remainders of known paths under `folder` that end with `suffix`, matching the typed text
// (a refused one counts in the budget's omitted).
void matching_file_names(const index::type_index::KnownFiles& files, std::string_view folder, std::string_view suffix,
                         CompletionBudget& budget, const std::function<void(std::string_view)>& yield);

// The image names (".dds", ".tga", ".png") under `folder`, without folder and extension.
void icon_file_stems(const index::type_index::KnownFiles& files, std::string_view folder, CompletionBudget& budget,
                     const std::function<void(std::string_view)>& yield);

}  // namespace qelvok::analysis::completion::builders
