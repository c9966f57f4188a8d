/*
 * Grows a set of localisation keys into the full set of keys and entity names that are tied to it
 * through derived-key bindings. Each pass runs the bindings backwards, from key to possible name,
 * looks those names up in the type index, and then runs the bindings forwards to add the keys of
 * each instance that joins. New keys can tie in further instances, so passes repeat until one adds
 * no key.
 */
#include "analysis/rename/coupled_old_names.hpp"

#include <algorithm>
#include <string_view>

#include "support/text.hpp"
#include "support/text_map.hpp"

namespace qelvok::analysis::rename {

namespace {

// The bindings without an explicit key of a type's or subtype's list.
void add_derived_bindings(const std::vector<rules::TypeLocalisation>& list,
                          std::vector<const rules::TypeLocalisation*>& out) {
  for (const auto& binding : list) {
    // The pointers lead into the rule set's own lists, so the rule set must stay in place while
    // they are used.
    if (!binding.explicit_key) out.push_back(&binding);
  }
}

// Of the keys, the names (lower-cased) that one of the bindings would derive them from.
support::TextSet names_deriving(const support::TextSet& keys, const std::vector<const rules::TypeLocalisation*>& bindings) {
  support::TextSet out;
  for (const std::string& key : keys) {
    for (const auto* binding : bindings) {
      const std::size_t affixes = binding->prefix.size() + binding->suffix.size();
      // The strict length test rules out an empty name and keeps the subtraction below from
      // wrapping. With prefix "a_" and suffix "_desc", "a_x_desc" (8 characters against 7) gives
      // "x", while "a__desc" is skipped.
      if (key.size() <= affixes || !support::ascii_istarts_with(key, binding->prefix) ||
          !support::ascii_iends_with(key, binding->suffix)) {
        continue;
      }
      out.insert(key.substr(binding->prefix.size(), key.size() - affixes));
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> coupled_old_names(const rules::RuleSet& rules, const index::type_index::TypeIndex& index,
                                           const std::vector<std::string>& start) {
  support::TextSet keys;
  for (const std::string& key : start) keys.insert(support::ascii_lower(key));
  support::TextSet joined;  // "type\0lower-cased name"
  support::TextSet names;   // lower-cased names given out
  std::vector<std::string> entities;
  // Types later in a pass already see the keys added by earlier ones; the next pass lets the
  // earlier types catch up. It ends because an instance joins at most once and only a new key sets
  // the flag.
  for (bool grew = true; grew;) {
    grew = false;
    for (const rules::TypeDefinition& type : rules.types) {
      // Every binding of the type or a subtype: a name none of them derives a key from joins nothing.
      std::vector<const rules::TypeLocalisation*> any;
      add_derived_bindings(type.localisation, any);
      for (const auto& subtype : type.subtypes) add_derived_bindings(subtype.localisation, any);
      if (any.empty()) continue;
      const support::TextSet candidates = names_deriving(keys, any);
      if (candidates.empty()) continue;
      const auto found = index.instances.find(type.name);
      if (found == index.instances.end()) continue;
      for (const index::type_index::TypeInstance& instance : found->second) {
        const std::string lower = support::ascii_lower(instance.name);
        if (!candidates.contains(lower)) continue;
        // The instance's own bindings: the type's, then those of the subtypes it was found under.
        std::vector<const rules::TypeLocalisation*> bindings;
        add_derived_bindings(type.localisation, bindings);
        if (!type.subtypes.empty()) {
          const auto types = index.find_instance_types(instance.file.view(), type.name, instance.name,
                                                       {instance.line, instance.column});
          for (const auto& subtype : type.subtypes) {
            // For type "t" and subtype "s" only "t.s" matches. The length test runs first, which
            // keeps the index of the dot in range.
            const bool matched = std::any_of(types.begin(), types.end(), [&](std::string_view key) {
              return key.size() == type.name.size() + 1 + subtype.name.size() && key.starts_with(type.name) &&
                     key[type.name.size()] == '.' && key.ends_with(subtype.name);
            });
            if (matched) add_derived_bindings(subtype.localisation, bindings);
          }
        }
        std::vector<std::string> derived;
        bool involved = false;
        // A candidate may owe its place to a subtype it does not belong to, so its own bindings
        // are tested again. The loop runs on after a hit because all derived keys are needed
        // below.
        for (const auto* binding : bindings) {
          derived.push_back(support::ascii_lower(rules::expand_name_template(*binding, instance.name)));
          involved = involved || keys.contains(derived.back());
        }
        // An instance that is not involved yet is not marked as joined, so a later pass can still
        // take it. The zero byte keeps "ab" + "c" apart from "a" + "bc".
        if (!involved || !joined.insert(type.name + '\0' + lower).second) continue;
        if (names.insert(lower).second) entities.push_back(instance.name);
        // The insertion stands before the "or": the other way round, a flag already set would skip
        // it and lose the key.
        for (auto& key : derived) grew = keys.insert(std::move(key)).second || grew;
      }
    }
  }
  std::vector<std::string> out(keys.begin(), keys.end());
  std::sort(out.begin(), out.end());
  for (std::string& name : entities) {
    if (!keys.contains(support::ascii_lower(name))) out.push_back(std::move(name));
  }
  return out;
}

}  // namespace qelvok::analysis::rename
