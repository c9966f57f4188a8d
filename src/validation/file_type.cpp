/*
 * Scores rule types against a file's path, then combines those scores with a node's key to decide
 * whether the node is an instance of a type, a root key to descend through, or neither. The path
 * candidates reach the key lookup through the context, and bonuses for the key are added to their
 * scores there. A key that equals a type's name is tried on that type first; the scored candidates
 * decide when that gives no result. Results point at type definitions inside the rule set, which
 * therefore has to outlive them.
 */
#include "validation/file_type.hpp"

#include <algorithm>
#include <variant>

#include "index/collect_keys.hpp"
#include "index/path_match.hpp"
#include "validation/entry.hpp"

namespace qelvok::validation::resolve {
namespace {

struct PathParts {
  std::string slashed;
  std::string_view directory;
  std::string_view file_name;
  std::string_view extension;
};

// "mod\common\a.txt" gives directory "mod/common", file name "a.txt" and extension "txt". A name
// without a dot is its own extension, so "readme" yields "readme". Letter case is kept.
PathParts split_path(std::string_view path) {
  PathParts parts;
  parts.slashed = std::string(path);
  std::replace(parts.slashed.begin(), parts.slashed.end(), '\\', '/');
  const std::string_view whole = parts.slashed;
  const std::size_t slash = whole.rfind('/');
  parts.file_name = slash == std::string_view::npos ? whole : whole.substr(slash + 1);
  std::string_view directory = slash == std::string_view::npos ? std::string_view() : whole.substr(0, slash);
  while (!directory.empty() && directory.back() == '/') directory.remove_suffix(1);
  parts.directory = directory;
  const std::size_t dot = parts.file_name.rfind('.');
  parts.extension = dot == std::string_view::npos ? parts.file_name : parts.file_name.substr(dot + 1);
  return parts;
}

// Rules in a single subtype are enough, so a usable type can still have an empty root-rule body.
bool usable(const rules::RuleSet& rules, const rules::TypeDefinition& type) {
  if (!root_rule_body(rules, type.name).empty()) return true;
  return std::any_of(type.subtypes.begin(), type.subtypes.end(),
                     [](const rules::SubtypeDefinition& s) { return !s.rules.empty(); });
}

bool first_level_accepts(const rules::TypeDefinition& type, std::string_view key) {
  return !type.skip_root_key.empty() && index::collect::skip_root_key_matches(type.skip_root_key.front(), key);
}

// Needs at least one level. Call it only after first_level_accepts returned true, which it never
// does for an empty list.
std::span<const rules::SkipRootKey> levels_after_first(const rules::TypeDefinition& type) {
  return std::span<const rules::SkipRootKey>(type.skip_root_key).subspan(1);
}

// The first competitor with the strictly highest entity score.
const TypeMatch* entity_winner(std::span<const TypeMatch> candidates, std::string_view key,
                               const std::vector<const TypeMatch*>* only = nullptr) {
  const TypeMatch* winner = nullptr;
  std::uint64_t best = 0;
  // A type with skip levels gains 10000 when its first level accepts the key, but stays in the
  // contest with its bare path score when it does not. A type without them drops out if the key
  // does not match, and gains 5000 if it has a key filter. Path scores 17 and 1017 can thus become
  // 10017 and 6017, and the first wins.
  const auto consider = [&](const TypeMatch& candidate) {
    const rules::TypeDefinition& type = *candidate.type;
    std::uint64_t score = candidate.score;
    if (!type.skip_root_key.empty()) {
      if (first_level_accepts(type, key)) score += 10000;
    } else {
      if (!index::collect::type_key_matches(type, key)) return;
      if (type.type_key_filter) score += 5000;
    }
    if (score > best) {
      best = score;
      winner = &candidate;
    }
  };
  if (only != nullptr) {
    for (const TypeMatch* candidate : *only) consider(*candidate);
  } else {
    for (const TypeMatch& candidate : candidates) consider(candidate);
  }
  return winner;
}

// A type with skip levels can win on its path score alone, so the key is tested again; a rejected
// key gives the default result, tagged Nothing.
EntityResolution decide(const rules::TypeDefinition& type, rules::RuleList body, std::string_view key) {
  if (!type.skip_root_key.empty()) {
    if (!first_level_accepts(type, key)) return {};
    return EntityResolution{EntityTag::SkipRoot, &type, std::move(body), levels_after_first(type)};
  }
  return EntityResolution{EntityTag::Instance, &type, std::move(body), {}};
}

}  // namespace

std::vector<TypeMatch> types_for_path(std::string_view path, std::span<const rules::TypeDefinition> types) {
  const PathParts parts = split_path(path);
  std::vector<TypeMatch> out;
  for (const rules::TypeDefinition& type : types) {
    const rules::PathOptions& options = type.path_options;
    // Both tests compare exactly and split_path does not change case, so the path must arrive in
    // the same folded form as these options.
    if (options.path_file_folded && parts.file_name != *options.path_file_folded) continue;
    if (options.path_extension_folded && parts.extension != *options.path_extension_folded) continue;
    std::uint64_t score = 0;
    for (const std::string& entry : options.normalised_paths) {
      if (!index::path_match::path_matches(parts.directory, entry, options.path_strict)) continue;
      // The longest matching entry sets the score: "common/technology" gives 17, or 1017 when the
      // type also names a file. An empty entry without a file gives 0, which keeps the type out.
      score = std::max<std::uint64_t>(score, entry.size() + (options.path_file ? 1000 : 0));
    }
    if (score > 0) out.push_back(TypeMatch{&type, score});
  }
  return out;
}

const TypeMatch* best_type(std::span<const TypeMatch> candidates) {
  const TypeMatch* best = nullptr;
  for (const TypeMatch& candidate : candidates)
    if (candidate.score > 0 && (best == nullptr || candidate.score > best->score)) best = &candidate;
  return best;
}

// An unknown name, an index past the end, a root rule of another kind and a rule that is not a
// node all give the same empty list.
rules::RuleList root_rule_body(const rules::RuleSet& rules, std::string_view type_name) {
  const auto found = rules.root_rule_first.find(type_name);
  if (found == rules.root_rule_first.end() || found->second >= rules.root_rules.size()) return {};
  const rules::RootRule& root = rules.root_rules[found->second];
  if (root.kind != rules::RootRuleKind::TypeRule) return {};
  if (const auto* node = std::get_if<rules::NodeRule>(&root.entry.rule)) return node->rules;
  return {};
}

EntityResolution resolve_entity_type(const ResolutionContext& context, std::string_view key) {
  const rules::RuleSet& rules = *context.rules;
  // A key that names a type is tried on that type even when the path did not make it a candidate.
  if (const auto direct = rules.type_indices.find(key);
      direct != rules.type_indices.end() && direct->second < rules.types.size()) {
    const rules::TypeDefinition* type = &rules.types[direct->second];
    rules::RuleList body = root_rule_body(rules, key);
    bool go_general = false;
    const auto& extension = type->path_options.path_extension_folded;
    // The named type wants another extension than the file has, so the winner among all types that
    // match the path replaces it. With no winner, the candidates below decide.
    if (extension && !extension->empty() && split_path(context.path).extension != *extension) {
      const std::vector<TypeMatch> all = types_for_path(context.path, rules.types);
      const TypeMatch* winner = entity_winner(all, key);
      if (winner == nullptr) {
        go_general = true;
      } else {
        type = winner->type;
        body = root_rule_body(rules, type->name);
      }
    }
    // A type that is unusable or rejects the key does not end the lookup; control falls through to
    // the candidates.
    if (!go_general) {
      if (!type->skip_root_key.empty()) {
        if (usable(rules, *type) && first_level_accepts(*type, key))
          return EntityResolution{EntityTag::SkipRoot, type, body, levels_after_first(*type)};
      } else if (usable(rules, *type) && index::collect::type_key_matches(*type, key)) {
        return EntityResolution{EntityTag::Instance, type, body, {}};
      }
    }
  }
  const TypeMatch* winner = entity_winner(context.candidates, key);
  if (winner == nullptr) return {};
  if (!usable(rules, *winner->type)) {
    // Without widening, an unusable winner ends the lookup. With it, the contest is rerun among
    // the usable candidates, so a lower-scoring type that has rules can take the key.
    if (!context.widening) return {};
    std::vector<const TypeMatch*> usable_ones;
    for (const TypeMatch& candidate : context.candidates)
      if (usable(rules, *candidate.type)) usable_ones.push_back(&candidate);
    winner = entity_winner(context.candidates, key, &usable_ones);
    if (winner == nullptr) return {};
  }
  return decide(*winner->type, root_rule_body(rules, winner->type->name), key);
}

// Keeps the candidates' order and ignores their scores, so several types can come back for one
// key.
std::vector<const rules::TypeDefinition*> types_skipping_key(std::span<const TypeMatch> candidates,
                                                             std::string_view key) {
  std::vector<const rules::TypeDefinition*> out;
  for (const TypeMatch& candidate : candidates)
    if (first_level_accepts(*candidate.type, key)) out.push_back(candidate.type);
  return out;
}

// The first matching type with a key filter wins, else the first match without one. The fallback
// is considered only when no type matched; a match that has no rules at all returns none instead.
std::optional<std::pair<const rules::TypeDefinition*, rules::RuleList>> pick_type_for_key(
    std::span<const rules::TypeDefinition* const> types, std::string_view key, const rules::TypeDefinition* fallback,
    const rules::RuleList& fallback_rules, const rules::RuleSet& rules) {
  const rules::TypeDefinition* chosen = nullptr;
  for (const rules::TypeDefinition* type : types) {
    if (!index::collect::type_key_matches(*type, key)) continue;
    if (type->type_key_filter) {
      chosen = type;
      break;
    }
    if (chosen == nullptr) chosen = type;
  }
  if (chosen != nullptr) {
    rules::RuleList body = root_rule_body(rules, chosen->name);
    if (!body.empty()) return std::make_pair(chosen, std::move(body));
    const bool subtype_rules = std::any_of(chosen->subtypes.begin(), chosen->subtypes.end(),
                                           [](const rules::SubtypeDefinition& s) { return !s.rules.empty(); });
    // The empty list still comes with the type, because the rules to apply sit in its subtypes.
    if (subtype_rules) return std::make_pair(chosen, rules::RuleList());
    return std::nullopt;
  }
  if (fallback != nullptr && index::collect::type_key_matches(*fallback, key))
    return std::make_pair(fallback, fallback_rules);
  return std::nullopt;
}

// Without a rule set the candidates stay empty. Each call creates its own lock and cache, which
// copies of the result then share.
ResolvedFile resolve_file(std::string_view path, const ValidationInputs& inputs) {
  ResolvedFile file;
  file.path = std::string(path);
  if (inputs.rules) file.candidates = types_for_path(path, inputs.rules->types);
  return file;
}

}  // namespace qelvok::validation::resolve
