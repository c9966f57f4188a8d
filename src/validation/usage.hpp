#pragma once
// Usage tracking and unused definitions.
//
// The rules may mark a type as expected to be used (`should_be_used`): every instance of such a
// type should be referenced somewhere in the workspace. While a file is validated, the names it
// references for those types are collected into a `UsageMap`; the callers keep one map per file,
// merge them into a workspace map and ask for the definitions of a file that nothing uses
// (QZ239). On Stellaris technologies are always tracked and reported with their own message
// (QZ231).
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "index/type_index.hpp"
#include "rules/model.hpp"
#include "rules/rule_set.hpp"
#include "support/text_map.hpp"
#include "validation/diagnostic.hpp"

namespace qelvok::validation {

struct ValidationContext;

// Type name (as the rules write it) → the names used for it, ASCII-lower-cased. A type has an
// entry only once something was recorded for it, so a recorded set is never empty.
using UsageMap = support::TextMap<support::TextSet>;

namespace references {

// Whether instances of the type are tracked: the type is marked `should_be_used`, or the game
// is Stellaris and the type is "technology".
bool is_tracked_type(const rules::RuleSet& rules, std::uint8_t game, std::string_view type_name);

// Records that `text` names an instance of the referenced type, when the run collects usages
// and the type is tracked. A complex reference records the text without its affixes, the text,
// and the text with its affixes.
void record_usage(ValidationContext& context, const rules::TypeRef& type, std::string_view text);

// Adds one name: blanks, then double quotes, then blanks trimmed from both ends, ASCII
// lower-cased; an empty result is not recorded.
void insert_usage(UsageMap& map, std::string_view type_name, std::string_view name);

// Adds every name of `source` to `target`; nothing is removed.
void merge_usages(UsageMap& target, const UsageMap& source);

// The names recorded in one map and not the other, for the same type, in either direction.
support::TextSet changed_usage_names(const UsageMap& a, const UsageMap& b);

// QZ239 (QZ231 for Stellaris technologies) for every tracked definition of the file whose name
// the workspace map does not hold, in the order of `definitions`.
std::vector<ValidationDiagnostic> unused_definition_diagnostics(
    const rules::RuleSet& rules, std::uint8_t game, std::span<const index::type_index::FileInstance> definitions,
    const UsageMap& usage, std::string_view path);

// After a run stopped early at the alias branch limit: every instance of every tracked type in
// the index counts as used, so that a partial walk reports no definition as unused. Nothing
// happens without a collector or a type index.
void mark_tracked_instances_used(ValidationContext& context);

}  // namespace references
}  // namespace qelvok::validation
