#pragma once
// The scope registry: the scope kinds and links that the rules declare, turned into numbers and
// lookup tables once per rules load.
//
// Scope ids: 0 is "any" (also what "all" and "none" name), 1 is "invalid", every other declared
// scope kind gets the next number from 100 upward in declaration order. A registry is built once
// and never changed; it is shared by reference count and read from any thread without locks.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/container_hash/hash.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

#include "rules/model.hpp"

namespace qelvok::game {

using ScopeId = std::uint32_t;

inline constexpr ScopeId kAnyScope = 0;
inline constexpr ScopeId kInvalidScope = 1;
inline constexpr ScopeId kFirstDeclaredScope = 100;

// The declaration of one numbered scope kind.
struct ScopeInfo {
  std::string name;                // as written in the rules
  std::vector<std::string> aliases;  // as written, in declaration order
  std::vector<ScopeId> parents;      // resolved is_subscope_of entries, in declaration order
  friend bool operator==(const ScopeInfo&, const ScopeInfo&) = default;
};

struct ScopeLink {
  std::vector<ScopeId> input_scopes;  // empty: usable from any scope
  std::optional<ScopeId> output_scope;  // none: the link does not change the scope
  friend bool operator==(const ScopeLink&, const ScopeLink&) = default;
};

struct PrefixedScopeLink {
  std::string prefix;  // ASCII lower-cased
  ScopeLink link;
  friend bool operator==(const PrefixedScopeLink&, const PrefixedScopeLink&) = default;
};

// Hash and equality of texts that also accept string views (lookups never copy the key).
struct ScopeTextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return boost::hash<std::string_view>()(text);
  }
};
struct ScopeTextEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};
template <class V>
using ScopeTextMap = boost::unordered_flat_map<std::string, V, ScopeTextHash, ScopeTextEqual>;

struct ScopeRegistry {
  std::vector<PrefixedScopeLink> prefixed_links;  // in declaration order
  boost::unordered_flat_map<ScopeId, ScopeInfo> scopes_by_id;  // ids from 100 upward only
  ScopeTextMap<ScopeId> ids_by_name;  // ASCII lower-cased names and aliases
  ScopeTextMap<ScopeLink> links;      // ASCII lower-cased link names and iterator names

  // Whether the rules declared any numbered scope kind.
  bool has_scopes() const { return !scopes_by_id.empty(); }
};

namespace scope_registry {

// Logging target of the registry's warnings.
inline constexpr std::string_view kLogTarget = "qelvok_game::scope_registry";

// Builds a registry from the rules' scope and link declarations (both in rules order). Never
// fails: unresolvable input scopes of a link become "any" with a warning; unresolvable output
// scopes and subscope entries are dropped; links without any scope are dropped with a warning.
// Declared links win over the generated iterator links (every_, random_, any_, all_), which are
// generated in ascending scope id so that a collision resolves the same way on every run.
ScopeRegistry build(std::span<const rules::ScopeDef> scopes, std::span<const rules::LinkDef> links);

// The id of a scope name or alias: trimmed of white space; "invalid" is 1 and "none", "all",
// "any" are 0 (any letter case, on every registry); otherwise the registry's entry, looked up
// as written and then ASCII lower-cased.
std::optional<ScopeId> scope_id(const ScopeRegistry& registry, std::string_view name);

// The display name of an id: "invalid", "any", the first alias (else the name) of a declared
// scope, or "scope_<id>" for anything else.
std::string scope_name(const ScopeRegistry& registry, ScopeId id);

// The display name only when the registry knows one (not "any", "invalid" or "scope_<id>").
std::optional<std::string> known_scope_name(const ScopeRegistry& registry, ScopeId id);

// Whether `scope` counts as `required`: reflexive, transitive over the declared parents, and
// true whenever either side is 0. Terminates on cyclic declarations.
bool is_subscope_of(const ScopeRegistry& registry, ScopeId scope, ScopeId required);

}  // namespace scope_registry

}  // namespace qelvok::game
