/*
 * Finds the localisation keys that indexed instances require but `known` rejects, then turns a key
 * list into one stub text per language. The two steps share no state: the sorted, distinct result
 * of the first can be passed to the second, which keeps whatever order and duplicates it is given.
 */
#include "analysis/code_action/loc_stubs.hpp"

#include <algorithm>

#include "analysis/code_action/loc_key_text.hpp"
#include "support/text.hpp"

namespace qelvok::analysis::code_action {

std::vector<std::string> missing_loc_keys(const rules::RuleSet& rules, const index::type_index::TypeIndex& index,
                                          const std::function<bool(std::string_view lower_key)>& known) {
  std::vector<std::string> missing;
  for (const auto& type : rules.types) {
    if (type.localisation.empty()) continue;
    const auto found = index.instances.find(type.name);
    if (found == index.instances.end()) continue;
    const auto& instances = found->second;
    for (std::size_t i = 0; i < instances.size(); ++i) {
      const auto& instance = instances[i];
      for (const auto& binding : type.localisation) {
        if (!binding.required || binding.optional || binding.explicit_key) continue;
        auto key = rules::expand_name_template(binding, instance.name);
        // Only the lookup uses the lower-cased copy; the key keeps its own case in the result, so
        // unknown "Foo" and "foo" are both listed.
        std::string lower = key;
        support::ascii_lower_in_place(lower);
        if (known(lower)) continue;
        missing.push_back(std::move(key));
      }
    }
  }
  // `std::unique` drops only neighbouring duplicates, so the sort has to come first.
  std::sort(missing.begin(), missing.end());
  missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
  return missing;
}

std::vector<LocStub> loc_stubs(const std::vector<std::string>& languages, const std::vector<std::string>& keys) {
  std::vector<LocStub> stubs;
  if (keys.empty()) return stubs;
  std::string entries;
  // The entries do not depend on the language, so they are built once and reused under each
  // header.
  for (const auto& key : keys) entries += loc_entry(key) + "\n";
  for (const auto& language : languages) {
    stubs.push_back(LocStub{language, loc_stub_header(language) + entries, "generated_l_" + language + ".yml"});
  }
  return stubs;
}

}  // namespace qelvok::analysis::code_action
