#pragma once
// The scope engine: the current scope of a script position kept on a `ScopeStack`, moved by
// scope keywords (this, root, prev, from and their chains), by links of the scope registry and
// by dotted paths of both.
//
// A stack belongs to one validation run or one request and is changed only by the thread that
// runs it. No operation fails: a step that cannot be taken says why in its `ScopeResolution`
// and leaves in place whatever earlier steps pushed; callers that must not keep those changes
// take a snapshot first and restore it afterwards.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "game/scope_registry.hpp"
#include "rules/model.hpp"

namespace qelvok::game {

struct ScopeStack {
  // The last entry is the current scope; the entries below it are what `prev` returns to.
  boost::container::small_vector<ScopeId, 8> stack;
  // Entry 0 is "from", entry 1 "fromfrom", and so on.
  boost::container::small_vector<ScopeId, 4> from_chain;
  std::shared_ptr<const ScopeRegistry> registry;
  ScopeId root = kAnyScope;

  // The last entry of `stack`, or `root` when it is empty.
  ScopeId current() const noexcept { return stack.empty() ? root : stack.back(); }
  // from(n) for n from 1: entry n of the chain counting from 1, or 0 (any) past its end.
  ScopeId from(std::size_t n) const noexcept {
    return n >= 1 && n <= from_chain.size() ? from_chain[n - 1] : kAnyScope;
  }
};

// A saved copy of a stack's scopes (the registry reference is not part of it).
struct ScopeSnapshot {
  boost::container::small_vector<ScopeId, 8> stack;
  boost::container::small_vector<ScopeId, 4> from_chain;
  ScopeId root = kAnyScope;
};

namespace scope_resolution {
// A scope was reached and is now current (transparent keywords report the current scope).
struct Scope {
  ScopeId scope = kAnyScope;
  friend bool operator==(const Scope&, const Scope&) = default;
};
// A link that may not be used from the current scope; nothing was pushed.
struct WrongScope {
  std::string link;  // the segment as written
  std::vector<ScopeId> expected;
  ScopeId current = kAnyScope;
  friend bool operator==(const WrongScope&, const WrongScope&) = default;
};
// A value beginning with '@'; 0 (any) was pushed.
struct Any {
  friend bool operator==(const Any&, const Any&) = default;
};
// A link without output scope; nothing was pushed.
struct NoScopeChange {
  friend bool operator==(const NoScopeChange&, const NoScopeChange&) = default;
};
// Neither a keyword nor a link of the registry; nothing was pushed.
struct NotFound {
  friend bool operator==(const NotFound&, const NotFound&) = default;
};
// A dynamic target resolved by validation's scope-chain resolution; 0 (any) was pushed. The
// engine itself never produces it.
struct DynamicTarget {
  friend bool operator==(const DynamicTarget&, const DynamicTarget&) = default;
};
}  // namespace scope_resolution

struct ScopeResolution
    : std::variant<scope_resolution::Scope, scope_resolution::WrongScope, scope_resolution::Any,
                   scope_resolution::NoScopeChange, scope_resolution::NotFound,
                   scope_resolution::DynamicTarget> {
  using variant::variant;

  // Whether a path may go on after this step (`Scope` or `DynamicTarget`).
  bool continues_path() const noexcept {
    return std::holds_alternative<scope_resolution::Scope>(*this) ||
           std::holds_alternative<scope_resolution::DynamicTarget>(*this);
  }
};

namespace scope_engine {

// Applies a scope keyword (compared byte for byte: callers lower-case first). Nothing when the
// word is no keyword (the stack is unchanged); otherwise `Scope` with the resulting scope.
std::optional<ScopeResolution> apply_keyword(ScopeStack& stack, std::string_view word);

// Pushes from(n) and answers `Scope` with it.
ScopeResolution push_from(ScopeStack& stack, std::size_t n);

// One segment of a path: an '@' value, a keyword, or a link of the registry.
ScopeResolution resolve_segment(ScopeStack& stack, std::string_view segment,
                                std::string_view lowered_segment);

// A dotted path, segment by segment; the first step that is neither `Scope` nor
// `DynamicTarget` ends it and is returned.
ScopeResolution resolve_path(ScopeStack& stack, std::string_view text);

// A rule's replace_scopes option. Texts resolve through the registry, else as an unsigned
// 32-bit decimal number; a root or this that resolves to nothing is ignored, a from or prev
// entry that resolves to nothing becomes 0 (any).
void apply_replace_scopes(ScopeStack& stack, const std::optional<std::string>& root,
                          const std::optional<std::string>& this_,
                          std::span<const std::string> froms, std::span<const std::string> prevs);
void apply_replace_scopes(ScopeStack& stack, const rules::ReplaceScopes& replace);

// A stack that holds only `scope` (also its root), with an empty from chain and a new empty
// registry: only keywords and '@' values resolve on it.
ScopeStack standalone_stack(ScopeId scope);

ScopeSnapshot snapshot(const ScopeStack& stack);
void restore(ScopeStack& stack, ScopeSnapshot snapshot);

}  // namespace scope_engine

}  // namespace qelvok::game
