/*
 * Moves the current scope of a script position by changing a ScopeStack in place. A dotted path is
 * cut into segments, and each one is tried as an '@' value, then as a keyword, then as a registry
 * link; a step that yields a Scope lets the next segment start from the stack it left. Replacement
 * scopes take another route: they overwrite the root, the current scope, the from chain or the
 * prev entries directly, after turning their texts into ids through the registry or as plain
 * numbers.
 */
#include "game/scope_engine/engine.hpp"

#include <algorithm>
#include <charconv>
#include <string>

#include "support/text.hpp"

namespace qelvok::game::scope_engine {

namespace {

// Prev is the one kind that shrinks the stack; This, Root and From push one entry, RootFrom pushes
// two, and Transparent pushes none.
enum class KeywordKind : std::uint8_t { This, Root, Prev, From, RootFrom, Transparent };

struct Keyword {
  std::string_view word;
  KeywordKind kind;
  std::uint8_t n;  // pops for Prev, the from entry for From and RootFrom
};

constexpr Keyword kKeywords[] = {
    {"this", KeywordKind::This, 0},
    {"self", KeywordKind::This, 0},
    {"root", KeywordKind::Root, 0},
    {"prev", KeywordKind::Prev, 1},
    {"prevprev", KeywordKind::Prev, 2},
    {"prev_prev", KeywordKind::Prev, 2},
    {"prevprevprev", KeywordKind::Prev, 3},
    {"prev_prev_prev", KeywordKind::Prev, 3},
    {"prevprevprevprev", KeywordKind::Prev, 4},
    {"prev_prev_prev_prev", KeywordKind::Prev, 4},
    {"from", KeywordKind::From, 1},
    {"fromfrom", KeywordKind::From, 2},
    {"fromfromfrom", KeywordKind::From, 3},
    {"fromfromfromfrom", KeywordKind::From, 4},
    {"root_from", KeywordKind::RootFrom, 1},
    {"root_fromfrom", KeywordKind::RootFrom, 2},
    {"root_fromfromfrom", KeywordKind::RootFrom, 3},
    {"root_fromfromfromfrom", KeywordKind::RootFrom, 4},
    // Blocks that keep the scope they are in.
    {"or", KeywordKind::Transparent, 0},
    {"if", KeywordKind::Transparent, 0},
    {"and", KeywordKind::Transparent, 0},
    {"not", KeywordKind::Transparent, 0},
    {"nor", KeywordKind::Transparent, 0},
    {"nand", KeywordKind::Transparent, 0},
    {"else", KeywordKind::Transparent, 0},
    {"limit", KeywordKind::Transparent, 0},
    {"else_if", KeywordKind::Transparent, 0},
    {"trigger_if", KeywordKind::Transparent, 0},
    {"trigger_else", KeywordKind::Transparent, 0},
    {"trigger_else_if", KeywordKind::Transparent, 0},
    {"hidden_effect", KeywordKind::Transparent, 0},
    {"hidden_trigger", KeywordKind::Transparent, 0},
};

const Keyword* find_keyword(std::string_view word) noexcept {
  for (const Keyword& keyword : kKeywords) {
    if (keyword.word.size() == word.size() && keyword.word == word) return &keyword;
  }
  return nullptr;
}

// Removes up to `k` entries from the end, never the last remaining one.
void pop_up_to(ScopeStack& stack, std::size_t k) {
  if (stack.stack.size() < 2) return;
  // With [100, 101, 102] and k = 3, n is min(3, 2) = 2, which leaves [100].
  const std::size_t n = std::min(k, stack.stack.size() - 1);
  stack.stack.erase(stack.stack.end() - static_cast<std::ptrdiff_t>(n), stack.stack.end());
}

// An empty input list or an unknown current scope (0) accepts the link. Otherwise one match is
// enough, and the current scope may be a subscope of an input but not the other way round.
bool link_usable_from(const ScopeRegistry& registry, const ScopeLink& link, ScopeId current) {
  if (current == kAnyScope || link.input_scopes.empty()) return true;
  return std::any_of(link.input_scopes.begin(), link.input_scopes.end(), [&](ScopeId input) {
    return input == kAnyScope || input == current || scope_registry::is_subscope_of(registry, current, input);
  });
}

// An unsigned 32-bit decimal: an optional '+', then at least one digit, nothing else.
std::optional<ScopeId> parse_scope_number(std::string_view text) {
  // std::from_chars does not accept a leading '+', so it is removed by hand; the digit check below
  // then rejects a second sign.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  ScopeId value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Catches overflow: 4294967296 is all digits but does not fit in 32 bits, so it gives nothing
  // instead of a wrapped id.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Names go before numbers, so a declared scope whose name is made of digits wins over the number.
// Without a registry the empty one still resolves built-in words such as "any".
std::optional<ScopeId> resolve_scope_text(const ScopeStack& stack, std::string_view text) {
  static const ScopeRegistry kEmpty;
  const ScopeRegistry& registry = stack.registry ? *stack.registry : kEmpty;
  if (auto id = scope_registry::scope_id(registry, text)) return id;
  return parse_scope_number(support::trim_white_space(text));
}

}  // namespace

std::optional<ScopeResolution> apply_keyword(ScopeStack& stack, std::string_view word) {
  const Keyword* keyword = find_keyword(word);
  if (keyword == nullptr) return std::nullopt;
  using scope_resolution::Scope;
  switch (keyword->kind) {
    case KeywordKind::This: {
      const ScopeId current = stack.current();
      // Pushes a duplicate so that a later prev undoes this step: [100] becomes [100, 100], and
      // prev leads back to [100]. On an empty stack the root is pushed.
      stack.stack.push_back(current);
      return Scope{current};
    }
    case KeywordKind::Root:
      stack.stack.push_back(stack.root);
      return Scope{stack.root};
    case KeywordKind::Prev:
      // Goes back by popping, not by pushing the earlier scope, so prev.prev on [100, 101, 102]
      // reaches 100 just as prevprev does. The bottom entry stays, and further steps keep
      // answering it.
      pop_up_to(stack, keyword->n);
      return Scope{stack.current()};
    case KeywordKind::From:
      return push_from(stack, keyword->n);
    case KeywordKind::RootFrom:
      // Root is pushed beneath the from entry, so a prev after root_from leads to the root and not
      // to the scope before the keyword.
      stack.stack.push_back(stack.root);
      return push_from(stack, keyword->n);
    case KeywordKind::Transparent:
      return Scope{stack.current()};
  }
  return std::nullopt;
}

ScopeResolution push_from(ScopeStack& stack, std::size_t n) {
  // Past the end of the chain this is 0, which is pushed all the same, so the stack grows by one
  // entry in either case.
  const ScopeId scope = stack.from(n);
  stack.stack.push_back(scope);
  return scope_resolution::Scope{scope};
}

ScopeResolution resolve_segment(ScopeStack& stack, std::string_view segment,
                                std::string_view lowered_segment) {
  // Any does not continue a path, so in "@a.b" the part after the dot is not looked at.
  if (!lowered_segment.empty() && lowered_segment.front() == '@') {
    stack.stack.push_back(kAnyScope);
    return scope_resolution::Any{};
  }
  // Keywords go before links, so a declared link named like a keyword is not reached from here.
  // They also work on a stack without a registry.
  if (auto keyword = apply_keyword(stack, lowered_segment)) return std::move(*keyword);
  if (!stack.registry || stack.registry->links.empty()) return scope_resolution::NotFound{};
  const ScopeRegistry& registry = *stack.registry;
  const auto it = registry.links.find(lowered_segment);
  if (it == registry.links.end()) return scope_resolution::NotFound{};
  const ScopeLink& link = it->second;
  const ScopeId current = stack.current();
  // Checked before the push, so a rejected link leaves the stack as it was and the result can
  // report the current scope.
  if (!link_usable_from(registry, link, current)) {
    return scope_resolution::WrongScope{std::string(segment), link.input_scopes, current};
  }
  if (!link.output_scope) return scope_resolution::NoScopeChange{};
  stack.stack.push_back(*link.output_scope);
  return scope_resolution::Scope{*link.output_scope};
}

// The loop runs at least once, so an empty text is resolved as one empty segment. For "Root.From",
// "root" pushes the root, then "from" pushes from(1) on top of it and its Scope is returned.
ScopeResolution resolve_path(ScopeStack& stack, std::string_view text) {
  std::string lowered;
  ScopeResolution result = scope_resolution::NotFound{};
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view segment =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    std::string_view lowered_segment = segment;
    // The buffer is filled only when there is something to lower. The view points into it, so it
    // is valid only until the next segment reuses the buffer.
    if (support::has_ascii_upper(segment)) {
      lowered.assign(segment);
      support::ascii_lower_in_place(lowered);
      lowered_segment = lowered;
    }
    result = resolve_segment(stack, segment, lowered_segment);
    if (!result.continues_path() || dot == std::string_view::npos) return result;
    // After a trailing dot this equals the text size, which find and substr accept; the last
    // segment is then empty.
    start = dot + 1;
  }
}

// The order matters: prevs keep the current scope on top, so this, or the root when the stack is
// empty, must be replaced before they are rebuilt.
void apply_replace_scopes(ScopeStack& stack, const std::optional<std::string>& root,
                          const std::optional<std::string>& this_,
                          std::span<const std::string> froms, std::span<const std::string> prevs) {
  if (root) {
    if (auto id = resolve_scope_text(stack, *root)) stack.root = *id;
  }
  if (this_ && !stack.stack.empty()) {
    if (auto id = resolve_scope_text(stack, *this_)) stack.stack.back() = *id;
  }
  if (!froms.empty()) {
    stack.from_chain.clear();
    for (const std::string& from : froms) {
      // Unresolved entries keep their place as 0; skipping one would move a later fromfrom value
      // into the from position.
      stack.from_chain.push_back(resolve_scope_text(stack, from).value_or(kAnyScope));
    }
  }
  if (!prevs.empty()) {
    const ScopeId current = stack.current();
    decltype(stack.stack) rebuilt;
    // The first prev is the nearest, so the list is pushed in reverse: prevs {101, 102} with
    // current 100 give [102, 101, 100], where prev reaches 101 and prevprev 102. Earlier entries
    // of the stack are discarded.
    for (auto it = prevs.rbegin(); it != prevs.rend(); ++it) {
      rebuilt.push_back(resolve_scope_text(stack, *it).value_or(kAnyScope));
    }
    rebuilt.push_back(current);
    stack.stack = std::move(rebuilt);
  }
}

void apply_replace_scopes(ScopeStack& stack, const rules::ReplaceScopes& replace) {
  apply_replace_scopes(stack, replace.root, replace.this_, replace.froms, replace.prevs);
}

ScopeStack standalone_stack(ScopeId scope) {
  ScopeStack stack;
  stack.stack.push_back(scope);
  stack.root = scope;
  stack.registry = std::make_shared<const ScopeRegistry>();
  return stack;
}

ScopeSnapshot snapshot(const ScopeStack& stack) {
  return ScopeSnapshot{stack.stack, stack.from_chain, stack.root};
}

// Takes the snapshot by value so that its containers can be moved. The stack's registry stays as
// it is, and the saved ids have meaning only with the registry they were taken under.
void restore(ScopeStack& stack, ScopeSnapshot snapshot) {
  stack.root = snapshot.root;
  stack.stack = std::move(snapshot.stack);
  stack.from_chain = std::move(snapshot.from_chain);
}

}  // namespace qelvok::game::scope_engine
