/*
 * Turns a completion item's resolve key into text and back, and looks up the detail or
 * documentation behind a key. encode_resolve_key writes the string form, parse_resolve_key reads
 * it, and resolve_key takes a parsed key together with the item's label. It hands the key to one
 * of three lookup helpers, chosen by the variant's alternative. A lookup that finds nothing gives
 * an empty optional rather than an error, and no state is kept between calls.
 */
#include "analysis/completion/resolve.hpp"

#include "analysis/completion/type_index_view.hpp"

namespace qelvok::analysis::completion::resolve {

// parse_resolve_key must be able to read what is written here, so the prefixes and the field order
// have to match on both sides. An alias survives the round trip as long as its category holds no
// ':'.
std::string encode_resolve_key(const CompletionResolveKey& key) {
  if (const auto* t = std::get_if<key::Type>(&key)) return "type:" + t->name;
  if (const auto* e = std::get_if<key::Enum>(&key)) return "enum:" + e->name;
  const auto& a = std::get<key::Alias>(key);
  return "alias:" + a.category + ":" + a.key;
}

std::optional<CompletionResolveKey> parse_resolve_key(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view kind = text.substr(0, colon);
  // The rest is taken whole for types and enums, so "type:a:b" names the type "a:b", and "type:"
  // gives an empty name rather than a failure.
  const std::string_view rest = text.substr(colon + 1);
  if (kind == "type") return key::Type{std::string(rest)};
  if (kind == "enum") return key::Enum{std::string(rest)};
  if (kind == "alias") {
    // Splitting at the first ':' of the rest lets an alias key hold colons of its own:
    // "alias:x:a:b" gives category "x" and key "a:b".
    const std::size_t second = rest.find(':');
    if (second == std::string_view::npos) return std::nullopt;
    return key::Alias{std::string(rest.substr(0, second)), std::string(rest.substr(second + 1))};
  }
  return std::nullopt;
}

namespace {

std::optional<std::string> type_detail(const std::string& name, std::string_view label, const rules::RuleSet* rules,
                                       const index::type_index::TypeIndex& index) {
  // The lookup uses the full name, subtype part included; the name is split only afterwards, to
  // word the detail.
  const auto* list = instances_of(index, name);
  if (list == nullptr) return std::nullopt;
  bool found = false;
  for (const auto& instance : *list) {
    if (instance.name == label) {
      found = true;
      break;
    }
  }
  if (!found) return std::nullopt;
  const std::size_t dot = name.find('.');
  // For "unit.land" the base is "unit" and the subtype "land"; if that subtype has the display
  // name "Land", the result is "unit.Land instance". Without rules, a known base or a display
  // name, the raw name is used.
  if (dot != std::string::npos && rules != nullptr) {
    const std::string_view base = std::string_view(name).substr(0, dot);
    const std::string_view subtype = std::string_view(name).substr(dot + 1);
    if (auto it = rules->type_indices.find(base); it != rules->type_indices.end()) {
      for (const rules::SubtypeDefinition& sub : rules->types[it->second].subtypes) {
        if (sub.name == subtype && sub.display_name) return std::string(base) + "." + *sub.display_name + " instance";
      }
    }
  }
  return name + " instance";
}

std::optional<std::string> enum_detail(const std::string& name, std::string_view label, const rules::RuleSet& rules,
                                       const index::type_index::TypeIndex& index) {
  bool found = false;
  if (auto it = rules.enum_indices.find(name); it != rules.enum_indices.end()) {
    for (const std::string& value : rules.enums[it->second].values) {
      if (value == label) {
        found = true;
        break;
      }
    }
  }
  // The values listed in the rules are tried first; the index is asked only when they lack the
  // label, so an enum absent from the rules can still match.
  if (!found) found = complex_enum_has(index, name, label);
  if (!found) return std::nullopt;
  return "enum " + name;
}

std::optional<std::string> alias_documentation(const key::Alias& alias, const rules::RuleSet& rules) {
  auto category = rules.alias_name_index.find(alias.category);
  if (category == rules.alias_name_index.end()) return std::nullopt;
  auto keyed = category->second.find(alias.key);
  if (keyed == category->second.end()) return std::nullopt;
  // Several aliases can share a category and key. The first one with a description wins, and an
  // index past the end of the alias list is skipped.
  for (const std::size_t i : keyed->second) {
    if (i >= rules.aliases.size()) continue;
    const auto& description = rules.aliases[i].entry.options.description;
    if (description) return std::string(*description);
  }
  return std::nullopt;
}

}  // namespace

Resolved resolve_key(const CompletionResolveKey& key, std::string_view label, const rules::RuleSet* rules,
                     const index::type_index::TypeIndex& index) {
  Resolved out;
  if (const auto* t = std::get_if<key::Type>(&key)) {
    // Types resolve even without rules, since the index alone can confirm the instance; enums and
    // aliases need the rules and otherwise leave the result empty.
    out.detail = type_detail(t->name, label, rules, index);
  } else if (const auto* e = std::get_if<key::Enum>(&key)) {
    if (rules != nullptr) out.detail = enum_detail(e->name, label, *rules, index);
  } else if (rules != nullptr) {
    out.documentation = alias_documentation(std::get<key::Alias>(key), *rules);
  }
  return out;
}

}  // namespace qelvok::analysis::completion::resolve
