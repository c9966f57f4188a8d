/*
 * Gathers the names a validated file references, keyed by type, and turns definitions whose name
 * is in no set into warnings. Names enter through insert_usage, whether they come from a reference
 * or from marking a whole type as used, so the sets can be merged, compared and searched as plain
 * lower-case text. Reporting reads the map it is given and changes nothing, so the maps of all
 * files have to be merged before it is called, or names used elsewhere look unused.
 */
#include "validation/usage.hpp"

#include <variant>

#include "game/game_id.hpp"
#include "index/known_files.hpp"
#include "validation/entry.hpp"
#include "support/text.hpp"

namespace qelvok::validation::references {
namespace {

constexpr std::uint8_t kStellaris = static_cast<std::uint8_t>(game::GameId::Stellaris);

// A filled type_indices map decides alone: a name it lacks, or an index past the end of types,
// gives null without a scan. The loop serves rule sets with no such map. The result points into
// rules.types and is valid only while that vector is unchanged.
const rules::TypeDefinition* find_type(const rules::RuleSet& rules, std::string_view name) {
  if (!rules.type_indices.empty()) {
    const auto found = rules.type_indices.find(name);
    if (found == rules.type_indices.end() || found->second >= rules.types.size()) return nullptr;
    return &rules.types[found->second];
  }
  for (const rules::TypeDefinition& type : rules.types)
    if (type.name == name) return &type;
  return nullptr;
}


// One direction only. A type absent from other contributes all its names, and names of different
// types fall into one set, so the result does not tell which type a name came from.
void add_missing(const UsageMap& from, const UsageMap& other, support::TextSet& result) {
  for (const auto& [type, names] : from) {
    const auto theirs = other.find(type);
    for (const std::string& name : names)
      if (theirs == other.end() || !theirs->second.contains(name)) result.insert(name);
  }
}

}  // namespace

bool is_tracked_type(const rules::RuleSet& rules, std::uint8_t game, std::string_view type_name) {
  // Answered before the lookup, so technologies count even when the rules do not define or mark
  // the type.
  if (game == kStellaris && type_name == "technology") return true;
  const rules::TypeDefinition* type = find_type(rules, type_name);
  return type != nullptr && type->should_be_used;
}

void record_usage(ValidationContext& context, const rules::TypeRef& type, std::string_view text) {
  if (context.usages == nullptr || context.rules == nullptr) return;
  const std::string type_name = rules::type_ref_base(type);
  if (!is_tracked_type(*context.rules, context.game, type_name)) return;
  UsageMap& usages = *context.usages;
  const auto* complex = std::get_if<rules::type_ref::Complex>(&type);
  if (complex == nullptr) {
    insert_usage(usages, type_name, text);
    return;
  }
  // The suffix is tested on what the prefix left, so the two never take the same characters. With
  // prefix "pre_" and suffix "_x", "pre_foo_x" gives bare "foo".
  std::string_view bare = text;
  if (!complex->prefix.empty() && complex->prefix.size() <= bare.size() && bare.starts_with(complex->prefix))
    bare.remove_prefix(complex->prefix.size());
  if (!complex->suffix.empty() && complex->suffix.size() <= bare.size() && bare.ends_with(complex->suffix))
    bare.remove_suffix(complex->suffix.size());
  // Recording several forms can only silence a warning, never cause one; forms that come out equal
  // collapse in the set.
  insert_usage(usages, type_name, bare);
  insert_usage(usages, type_name, text);
  std::string affixed = complex->prefix;
  affixed += text;
  affixed += complex->suffix;
  insert_usage(usages, type_name, affixed);
}

void insert_usage(UsageMap& map, std::string_view type_name, std::string_view name) {
  // The second trim handles blanks inside the quotes: `" Foo "` loses its quotes, then its blanks,
  // and is stored as "foo".
  std::string_view n = support::trim_white_space(name);
  while (!n.empty() && n.front() == '"') n.remove_prefix(1);
  while (!n.empty() && n.back() == '"') n.remove_suffix(1);
  n = support::trim_white_space(n);
  // Returning before the map is touched keeps a type without names from getting an empty entry.
  if (n.empty()) return;
  std::string lowered(n);
  support::ascii_lower_in_place(lowered);
  auto found = map.find(type_name);
  if (found == map.end()) found = map.emplace(std::string(type_name), support::TextSet()).first;
  found->second.insert(std::move(lowered));
}

void merge_usages(UsageMap& target, const UsageMap& source) {
  for (const auto& [type, names] : source) {
    support::TextSet& into = target[type];
    for (const std::string& name : names) into.insert(name);
  }
}

support::TextSet changed_usage_names(const UsageMap& a, const UsageMap& b) {
  support::TextSet result;
  add_missing(a, b, result);
  add_missing(b, a, result);
  return result;
}

std::vector<ValidationDiagnostic> unused_definition_diagnostics(
    const rules::RuleSet& rules, std::uint8_t game, std::span<const index::type_index::FileInstance> definitions,
    const UsageMap& usage, std::string_view path) {
  std::vector<ValidationDiagnostic> out;
  std::shared_ptr<const std::string> file;
  for (const index::type_index::FileInstance& definition : definitions) {
    if (definition.instance == nullptr) continue;
    const bool technology = game == kStellaris && definition.type_key == "technology";
    if (!technology) {
      // This repeats the test of is_tracked_type, so a change to what is tracked has to be made in
      // both places.
      const rules::TypeDefinition* type = find_type(rules, definition.type_key);
      if (type == nullptr || !type->should_be_used) continue;
    }
    const index::type_index::TypeInstance& instance = *definition.instance;
    // Lower-cased for the lookup only, because the sets hold lower-case names; the message keeps
    // the spelling of the definition.
    std::string lowered = instance.name;
    support::ascii_lower_in_place(lowered);
    const auto used = usage.find(definition.type_key);
    if (used != usage.end() && used->second.contains(lowered)) continue;

    // Created at the first finding and shared by the later ones, so a file without findings
    // allocates no path.
    if (!file) file = std::make_shared<const std::string>(path);
    ValidationDiagnostic diagnostic;
    if (technology) {
      diagnostic.code = "QZ231";
      diagnostic.message =
          error_codes::code_message(CodeRecord{"QZ231", "Technology {} is not used"}, {instance.name});
    } else {
      diagnostic.code = "QZ239";
      diagnostic.message = error_codes::code_message(
          CodeRecord{"QZ239", "{} of type {} is not used anywhere, but is expected to be"},
          {instance.name, std::string(definition.type_key)});
    }
    diagnostic.severity = Severity::Warning;
    diagnostic.start = Position{instance.line, instance.column};
    diagnostic.end = Position{instance.end_line, instance.end_column};
    diagnostic.file = file;
    out.push_back(std::move(diagnostic));
  }
  return out;
}

void mark_tracked_instances_used(ValidationContext& context) {
  if (context.usages == nullptr || context.type_index == nullptr || context.rules == nullptr) return;
  const auto mark = [&](const std::string& type_name) {
    const auto instances = context.type_index->instances.find(type_name);
    if (instances == context.type_index->instances.end()) return;
    for (const index::type_index::TypeInstance& instance : instances->second)
      insert_usage(*context.usages, type_name, instance.name);
  };
  for (const rules::TypeDefinition& type : context.rules->types)
    if (type.should_be_used) mark(type.name);
  // Needed when the rules leave technology unmarked; if the loop already did it, the same names
  // are inserted again without effect.
  if (context.game == kStellaris) mark("technology");
}

}  // namespace qelvok::validation::references
