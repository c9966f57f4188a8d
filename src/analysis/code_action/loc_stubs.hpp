#pragma once
// The missing-localisation stubs: the keys that the rules require of the indexed entities and no
// localisation file defines, as one ready-made file text per language.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "index/type_index.hpp"
#include "rules/rule_set.hpp"

namespace qelvok::analysis::code_action {

struct LocStub {
  std::string language;
  std::string content;              // "l_{language}:\n" then " {key}:0 \"TODO\"\n" per key
  std::string filename_suggestion;  // "generated_l_{language}.yml"
};

// For every type with localisation bindings, every instance and every binding that is required,
// not optional and without an explicit field (subtype bindings are not used): the expanded key,
// unless `known` holds its ASCII-lower-cased form. Distinct keys in ascending byte order.
std::vector<std::string> missing_loc_keys(const rules::RuleSet& rules, const index::type_index::TypeIndex& index,
                                          const std::function<bool(std::string_view lower_key)>& known);

// One stub per language, in order; none when there is no key.
std::vector<LocStub> loc_stubs(const std::vector<std::string>& languages, const std::vector<std::string>& keys);

}  // namespace qelvok::analysis::code_action
