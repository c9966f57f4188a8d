// Keys defined more than once for types whose rules mark them unique.
#include <algorithm>

#include "validation/game_checks/common.hpp"

namespace qelvok::validation::per_game::common {

namespace {
constexpr CodeRecord kQz261{"QZ261", "Key {} of type {} is defined multiple times"};
}

void check_unique_keys(const rules::RuleSet& rules, const index::type_index::TypeIndex& index,
                       const SharedPath& path, Diagnostics& out) {
  // With no type marked unique, the scan of the rules ends the check before the index is asked for
  // the file's instances. A null path ends it too, as it is dereferenced below.
  const bool any_unique =
      std::any_of(rules.types.begin(), rules.types.end(), [](const rules::TypeDefinition& t) { return t.unique; });
  if (!any_unique || path == nullptr) return;
  for (const index::type_index::FileInstance& pair : index.instances_in_file(*path)) {
    const auto found = rules.type_indices.find(pair.type_key);
    // A type key the rules do not list, or an index past the end of `types`, is skipped here,
    // before the next line indexes with it.
    if (found == rules.type_indices.end() || found->second >= rules.types.size()) continue;
    if (!rules.types[found->second].unique) continue;
    const index::type_index::TypeInstance& instance = *pair.instance;
    // The count is asked by type and name, without a path. A name counted twice gives a finding at
    // each of its instances in this file, not one for the pair.
    if (index.count_instances_named(pair.type_key, instance.name) < 2) continue;
    out.push_back(ctx::make_diagnostic(path, kQz261.code, Severity::Error,
                             error_codes::code_message(kQz261, {instance.name, pair.type_key}),
                             Position{instance.line, instance.column},
                             Position{instance.end_line, instance.end_column}));
  }
}

}  // namespace qelvok::validation::per_game::common
