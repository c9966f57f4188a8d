#pragma once
// Which rules types a file's path makes candidates, how strongly, and which of them each
// top-level node of the file is an instance of (or a root key to descend through).
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rules/model.hpp"
#include "rules/rule_set.hpp"

namespace qelvok::validation {
struct ValidationInputs;
}

namespace qelvok::validation::resolve {

struct TypeMatch {
  const rules::TypeDefinition* type = nullptr;
  std::uint64_t score = 0;
};

enum class EntityTag : std::uint8_t { Instance = 0, SkipRoot = 1, Nothing = 2 };

struct EntityResolution {
  EntityTag tag = EntityTag::Nothing;
  const rules::TypeDefinition* type = nullptr;
  rules::RuleList rules;                                // the type's root-rule body; may be empty
  std::span<const rules::SkipRootKey> remaining_levels;  // SkipRoot: the levels after the matched one
};

struct ResolutionContext {
  const rules::RuleSet* rules = nullptr;
  std::string_view path;
  std::span<const TypeMatch> candidates;
  bool widening = false;
};

// The candidates of a path, in the order of the definitions; only scores above 0.
std::vector<TypeMatch> types_for_path(std::string_view path, std::span<const rules::TypeDefinition> types);

// The candidate with the highest score, the first on ties; none when there is no candidate.
const TypeMatch* best_type(std::span<const TypeMatch> candidates);

// The body of the type's root rule (a clause of the plain root kind), or an empty list.
rules::RuleList root_rule_body(const rules::RuleSet& rules, std::string_view type_name);

EntityResolution resolve_entity_type(const ResolutionContext& context, std::string_view key);

std::vector<const rules::TypeDefinition*> types_skipping_key(std::span<const TypeMatch> candidates,
                                                             std::string_view key);

std::optional<std::pair<const rules::TypeDefinition*, rules::RuleList>> pick_type_for_key(
    std::span<const rules::TypeDefinition* const> types, std::string_view key, const rules::TypeDefinition* fallback,
    const rules::RuleList& fallback_rules, const rules::RuleSet& rules);

// A file's path and candidates, for the features that ask for rules at a position; they fill
// the cache of merged rule lists.
struct ResolvedFile {
  std::string path;
  std::vector<TypeMatch> candidates;
  std::shared_ptr<std::mutex> cache_lock = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::pair<std::string, rules::RuleList>>> merged_cache =
      std::make_shared<std::vector<std::pair<std::string, rules::RuleList>>>();
};

ResolvedFile resolve_file(std::string_view path, const ValidationInputs& inputs);

}  // namespace qelvok::validation::resolve
