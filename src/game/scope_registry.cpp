/*
 * Turns the declared scopes and links into id-based tables and answers questions about them.
 * Building runs in passes that depend on each other: all names get ids first, so that a scope can
 * name a parent declared after it; then parents and links are resolved through the same name
 * lookup that callers use; iterator links come last and fill only free keys. The queries read the
 * finished tables without changing them, translating names to ids, ids to display names, and
 * walking the parent lists to decide whether one scope counts as another.
 */
#include "game/scope_registry.hpp"

#include <algorithm>
#include <charconv>

#include <boost/container/small_vector.hpp>

#include "support/text.hpp"
#include "profiling/log.hpp"

namespace qelvok::game {

namespace scope_registry {

namespace {

constexpr std::string_view kIteratorPrefixes[] = {"every_", "random_", "any_", "all_"};

// Letters, digits and '_' only: the names from which iterator links are generated.
bool is_iterator_base(std::string_view text) {
  // A name with a blank or a hyphen yields no iterator links, but an alias of the same scope still
  // can.
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_';
  });
}

// Whether `text` is "scope_" followed by the decimal form of `id` (an optional leading '+').
bool is_numbered_placeholder(std::string_view text, ScopeId id) {
  constexpr std::string_view kPrefix = "scope_";
  if (!text.starts_with(kPrefix)) return false;
  text.remove_prefix(kPrefix.size());
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Digits only, so for id 101 "scope_101" matches while "scope_102" and "scope_101a" do not.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  ScopeId value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value == id;
}

// The counter moves only for numbered scopes: declarations country, any, state get 100, 0 and 101.
// A match on an alias counts like one on the name, and "invalid" wins if both words occur.
ScopeId special_or_counter(const rules::ScopeDef& def, ScopeId& counter) {
  auto any_equals = [&](std::string_view word) {
    if (support::ascii_iequals(def.name, word)) return true;
    return std::any_of(def.aliases.begin(), def.aliases.end(),
                       [&](const std::string& alias) { return support::ascii_iequals(alias, word); });
  };
  if (any_equals("invalid")) return kInvalidScope;
  if (any_equals("any")) return kAnyScope;
  return counter++;
}

}  // namespace

ScopeRegistry build(std::span<const rules::ScopeDef> scopes, std::span<const rules::LinkDef> links) {
  ScopeRegistry registry;
  if (scopes.empty()) {
    if (!links.empty()) {
      QELVOK_WARN(kLogTarget, "config declares " + std::to_string(links.size()) +
                                  " link(s) but no scopes; dropping the links and disabling scope checks");
    }
    return registry;
  }

  // Numbering: later declarations replace earlier entries of the same name.
  ScopeId counter = kFirstDeclaredScope;
  for (const rules::ScopeDef& def : scopes) {
    const ScopeId id = special_or_counter(def, counter);
    registry.ids_by_name.insert_or_assign(support::ascii_lower(def.name), id);
    for (const std::string& alias : def.aliases) {
      registry.ids_by_name.insert_or_assign(support::ascii_lower(alias), id);
    }
    // The special ids stay in the name table but get no ScopeInfo, hence no parents and no
    // generated iterators.
    if (id == kAnyScope || id == kInvalidScope) continue;
    registry.scopes_by_id.insert_or_assign(id, ScopeInfo{def.name, def.aliases, {}});
  }

  // Subscope relation: entries that resolve to nothing are dropped.
  for (const rules::ScopeDef& def : scopes) {
    const auto id = scope_id(registry, def.name);
    if (!id) continue;
    std::vector<ScopeId> parents;
    for (const std::string& parent : def.is_subscope_of) {
      if (auto parent_id = scope_id(registry, parent)) parents.push_back(*parent_id);
    }
    if (auto it = registry.scopes_by_id.find(*id); it != registry.scopes_by_id.end()) {
      it->second.parents = std::move(parents);
    }
  }

  // Declared links.
  for (const rules::LinkDef& def : links) {
    ScopeLink link;
    // An output name that does not resolve leaves this empty, the same as a link that declares
    // none, while "any" resolves to 0 and is a real change of scope.
    if (def.output_scope) link.output_scope = scope_id(registry, *def.output_scope);
    link.input_scopes.reserve(def.input_scopes.size());
    for (const std::string& input : def.input_scopes) {
      if (auto id = scope_id(registry, input)) {
        link.input_scopes.push_back(*id);
      } else {
        QELVOK_WARN(kLogTarget, "links.qzt: link `" + def.name + "` lists unknown input scope `" +
                                    input + "`; treating as any");
        // A single 0 in the list makes the link usable from every scope, whatever the other inputs
        // are.
        link.input_scopes.push_back(kAnyScope);
      }
    }
    // Prefixed links go only to the list, where duplicates are kept, so a lookup in the link table
    // does not find them. Of unprefixed links with the same name, the last one stays.
    if (def.prefix) {
      registry.prefixed_links.push_back(PrefixedScopeLink{support::ascii_lower(*def.prefix), std::move(link)});
    } else {
      registry.links.insert_or_assign(support::ascii_lower(def.name), std::move(link));
    }
  }

  // Generated iterator links, in ascending scope id; declared links keep their key.
  std::vector<ScopeId> ids;
  ids.reserve(registry.scopes_by_id.size());
  for (const auto& entry : registry.scopes_by_id) ids.push_back(entry.first);
  // The hash map has no useful iteration order, and the first scope to claim a key below keeps it.
  std::sort(ids.begin(), ids.end());
  std::string key;
  for (const ScopeId id : ids) {
    const ScopeInfo& info = registry.scopes_by_id.at(id);
    auto generate = [&](std::string_view base) {
      if (!is_iterator_base(base)) return;
      for (std::string_view prefix : kIteratorPrefixes) {
        key.assign(prefix);
        key += base;
        support::ascii_lower_in_place(key);
        // If scopes 100 and 101 share the alias "land", every_land leads to 100. The empty input
        // list makes the generated link usable from any scope.
        if (!registry.links.contains(key)) registry.links.emplace(key, ScopeLink{{}, id});
      }
    };
    generate(info.name);
    for (const std::string& alias : info.aliases) generate(alias);
  }
  return registry;
}

std::optional<ScopeId> scope_id(const ScopeRegistry& registry, std::string_view name) {
  const std::string_view trimmed = support::trim_white_space(name);
  // The built-in words are tested before the table, so no declaration can give them another
  // meaning.
  if (support::ascii_iequals(trimmed, "invalid")) return kInvalidScope;
  if (support::ascii_iequals(trimmed, "none") || support::ascii_iequals(trimmed, "all") ||
      support::ascii_iequals(trimmed, "any")) {
    return kAnyScope;
  }
  if (registry.ids_by_name.empty()) return std::nullopt;
  if (auto it = registry.ids_by_name.find(trimmed); it != registry.ids_by_name.end()) return it->second;
  // The table's keys are lower case, so without an upper-case letter a second lookup would only
  // repeat the first; this also spares the copy.
  if (!support::has_ascii_upper(trimmed)) return std::nullopt;
  if (auto it = registry.ids_by_name.find(support::ascii_lower(trimmed)); it != registry.ids_by_name.end()) {
    return it->second;
  }
  return std::nullopt;
}

std::string scope_name(const ScopeRegistry& registry, ScopeId id) {
  if (id == kInvalidScope) return "invalid";
  if (id == kAnyScope) return "any";
  if (auto it = registry.scopes_by_id.find(id); it != registry.scopes_by_id.end()) {
    const ScopeInfo& info = it->second;
    return info.aliases.empty() ? info.name : info.aliases.front();
  }
  return "scope_" + std::to_string(id);
}

std::optional<std::string> known_scope_name(const ScopeRegistry& registry, ScopeId id) {
  std::string name = scope_name(registry, id);
  // An undeclared id such as 250 is displayed as "scope_250", which is recognised here as a
  // placeholder and gives nothing.
  if (name == "any" || name == "invalid" || is_numbered_placeholder(name, id)) return std::nullopt;
  return name;
}

// Walks up the parents depth first: if 102 has parent 101 and 101 has parent 100, then 102 counts
// as 100, but 100 does not count as 102.
bool is_subscope_of(const ScopeRegistry& registry, ScopeId scope, ScopeId required) {
  if (required == kAnyScope || scope == kAnyScope || scope == required) return true;
  boost::container::small_vector<ScopeId, 8> work{scope};
  boost::container::small_vector<ScopeId, 8> visited;
  while (!work.empty()) {
    const ScopeId current = work.back();
    work.pop_back();
    if (current == required) return true;
    // Expanding each id once is what ends the loop when 100 and 101 name each other as parents.
    if (std::find(visited.begin(), visited.end(), current) != visited.end()) continue;
    visited.push_back(current);
    // An id without an entry has no parents, so that branch simply ends.
    if (auto it = registry.scopes_by_id.find(current); it != registry.scopes_by_id.end()) {
      for (const ScopeId parent : it->second.parents) work.push_back(parent);
    }
  }
  return false;
}

}  // namespace scope_registry

}  // namespace qelvok::game
