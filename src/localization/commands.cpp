/*
 * Walks localisation commands segment by segment over a scope stack and turns what fails into
 * findings, then into coded messages. check_commands hands plain strings to check_simple and
 * parsed chains to check_chain, and both start a fresh stack at the initial scope, so one command
 * never affects the next. For a segment the walk first tests for a final GUI callback, then calls
 * classify_segment, then resolve_command_segment, whose result segment_outcome reduces to a kind.
 * A segment of unknown scope must still push the any scope, or the next link would be judged
 * against the scope before it.
 */
#include "localization/commands.hpp"

#include <algorithm>

#include "localization/text.hpp"
#include "support/message_catalogue.hpp"

namespace qelvok::localization {

namespace scope_engine {
namespace {

namespace sr = game::scope_resolution;

bool has_ascii_capital(std::string_view text) noexcept {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

}  // namespace

// The order of the tests decides the result: registry prefixes come before the built-in ones, so
// they can give a concrete scope, and prefixes come before the dot test, so "scope:a.b" is a
// dynamic value and not a path.
game::ScopeResolution resolve_command_segment(game::ScopeStack& stack, std::string_view text) {
  if (text.size() >= 7 && text::ascii_iequals(text.substr(0, 7), "hidden:")) text.remove_prefix(7);
  // Storage for the lower-cased copy, made only when there is a capital to change. It is declared
  // out here because `lower` may view it until the function returns.
  std::string lowered;
  std::string_view lower = text;
  if (has_ascii_capital(text)) {
    lowered = text::ascii_lower(text);
    lower = lowered;
  }
  const game::ScopeRegistry* registry = stack.registry.get();
  if (registry != nullptr && lower.find(':') != std::string_view::npos) {
    // The first prefix that matches wins, so the order of `prefixed_links` matters when one prefix
    // begins another.
    for (const game::PrefixedScopeLink& prefixed : registry->prefixed_links) {
      if (!lower.starts_with(prefixed.prefix)) continue;
      if (prefixed.link.output_scope) {
        stack.stack.push_back(*prefixed.link.output_scope);
        return sr::Scope{*prefixed.link.output_scope};
      }
      stack.stack.push_back(game::kAnyScope);
      return sr::DynamicTarget{};
    }
  }
  if (lower.starts_with("event_target:") || lower.starts_with("parameter:") || lower.starts_with("scope:") ||
      lower.starts_with('@')) {
    stack.stack.push_back(game::kAnyScope);
    return sr::DynamicTarget{};
  }
  // The path gets the text in its written case, while keywords and links are looked up in lower
  // case.
  if (text.find('.') != std::string_view::npos) return game::scope_engine::resolve_path(stack, text);
  // Keywords are tried before the registry, so they work without one and hide a link of the same
  // name.
  if (auto keyword = game::scope_engine::apply_keyword(stack, lower)) return std::move(*keyword);
  if (registry == nullptr) return sr::NotFound{};
  const auto found = registry->links.find(lower);
  if (found == registry->links.end()) return sr::NotFound{};
  const game::ScopeLink& link = found->second;
  const game::ScopeId current = stack.current();
  // An unknown current scope can't contradict a link, and a link without input scopes fits
  // everywhere.
  bool accepted = current == game::kAnyScope || link.input_scopes.empty();
  for (std::size_t i = 0; !accepted && i < link.input_scopes.size(); ++i) {
    const game::ScopeId required = link.input_scopes[i];
    // Besides an exact match, a current scope that the registry counts as a subscope of the
    // required one is enough.
    accepted = required == game::kAnyScope || required == current ||
               game::scope_registry::is_subscope_of(*registry, current, required);
  }
  // The stack is left as it was. The result carries the name in its written case, without
  // "hidden:", and the scopes that would have been accepted.
  if (!accepted) return sr::WrongScope{std::string(text), link.input_scopes, current};
  // The link is valid here but leads nowhere new, so nothing is pushed and the next segment is
  // judged in the same scope.
  if (!link.output_scope) return sr::NoScopeChange{};
  stack.stack.push_back(*link.output_scope);
  return sr::Scope{*link.output_scope};
}

}  // namespace scope_engine

namespace validation {
namespace {

namespace sr = game::scope_resolution;
namespace error_codes = support::error_codes;
using Kind = SegmentOutcome::Kind;

bool iequals_prefix(std::string_view text, std::string_view prefix) noexcept {
  return text.size() >= prefix.size() && text::ascii_iequals(text.substr(0, prefix.size()), prefix);
}

// A decimal floating-point number: sign, digits with an optional point, optional exponent; or
// "inf", "infinity", "nan" in any letter case.
bool is_float_text(std::string_view t) noexcept {
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) t.remove_prefix(1);
  // Tested after the sign is removed, so "-inf" counts as a number too.
  if (text::ascii_iequals(t, "inf") || text::ascii_iequals(t, "infinity") || text::ascii_iequals(t, "nan"))
    return true;
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  }
  // Digits on both sides of the point are counted together: "5." and ".5" pass with one digit,
  // while "." has none and fails.
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exponent = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++exponent;
    if (exponent == 0) return false;
  }
  // Leftover text means it is not a number: "12px" stops at i = 2 with a size of 4.
  return i == t.size();
}

game::ScopeStack command_stack(game::ScopeId scope, const CommandCheckContext& context) {
  if (!context.scope_registry) return game::scope_engine::standalone_stack(scope);
  game::ScopeStack stack;
  stack.stack.push_back(scope);
  // The root is the starting scope as well, so the root and the current scope agree before the
  // first segment.
  stack.root = scope;
  stack.registry = context.scope_registry;
  return stack;
}

void push_any(game::ScopeStack& stack) { stack.stack.push_back(game::kAnyScope); }

void check_simple(const std::string& s, game::ScopeId initial_scope, const CommandCheckContext& context,
                  std::vector<CommandFinding>& findings) {
  const bool question = context.question_prefix_is_dynamic;
  const bool parameter = context.parameter_prefix_is_dynamic;
  // A command that opens with such a prefix is exempt as a whole. The same prefix further along
  // exempts just its own segment, through classify_segment.
  if (iequals_prefix(s, "event_target:") || iequals_prefix(s, "scope:") ||
      (parameter && iequals_prefix(s, "parameter:")) || (question && s.starts_with('?')))
    return;
  std::vector<std::string_view> segments;
  // "Root.Owner.GetName" has dots at 4 and 10, giving views that start at 0, 5 and 11. Empty
  // pieces are kept, so an empty command yields one empty segment. The views point into `s`.
  for (std::size_t start = 0;;) {
    const std::size_t dot = s.find('.', start);
    if (dot == std::string::npos) {
      segments.push_back(std::string_view(s).substr(start));
      break;
    }
    segments.push_back(std::string_view(s).substr(start, dot - start));
    start = dot + 1;
  }
  game::ScopeStack stack = command_stack(initial_scope, context);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::string_view segment = segments[i];
    const bool last = i + 1 == segments.size();
    // A true result ends the walk even when no finding was added. A '!' segment before the last is
    // not treated as a callback.
    if (last && check_gui_callback_segment(segment, context.is_scripted_gui, findings)) return;
    const SegmentClass cls =
        classify_segment(text::ascii_lower(segment), last, question, parameter, context.command_names);
    if (cls == SegmentClass::Skip) {
      push_any(stack);
      continue;
    }
    // Only a known name in last place ends the walk. A KnownCommand earlier on is still resolved
    // below, since it may change the scope.
    if (cls == SegmentClass::KnownFinalCommand) return;
    SegmentOutcome outcome = segment_outcome(scope_engine::resolve_command_segment(stack, segment), last);
    switch (outcome.kind) {
      case Kind::Resolved:
      case Kind::Dynamic:
      case Kind::NoScopeChangeLast:
      case Kind::NoScopeChange:
        continue;
      case Kind::WrongScope:
        // The link alone would not show where it stood, so the whole command is added, as in
        // "owner (in Root.owner.GetName)".
        findings.push_back(command_finding::WrongScope{outcome.wrong.link + " (in " + s + ")",
                                                       std::move(outcome.wrong.expected), outcome.wrong.current});
        return;
      case Kind::NotFound:
        // An unknown name in the middle is not reported; the segments after it are judged in the
        // any scope.
        if (!last) {
          push_any(stack);
          continue;
        }
        // Reporting needs both a scripted localisation predicate and a non-empty set of command
        // names; lacking either, an unknown name proves nothing.
        if (!context.is_scripted_loc || context.command_names == nullptr || context.command_names->empty() ||
            name_is_acceptable(segment, context.is_scripted_loc))
          return;
        findings.push_back(command_finding::NotInDataType{s});
        return;
    }
  }
}

void check_chain(const CommandChain& chain, game::ScopeId initial_scope, const CommandCheckContext& context,
                 std::vector<CommandFinding>& findings) {
  if (chain.segments.empty()) return;
  // One empty name exempts the whole chain, before any segment is walked.
  for (const CommandSegment& segment : chain.segments)
    if (segment.name.empty()) return;
  const bool parameter = context.parameter_prefix_is_dynamic;
  const std::string_view first = chain.segments.front().name;
  bool question = false;
  // Once set, `carry` silences an unknown final name, because an earlier segment led to a scope
  // that can't be determined. For "foo.bar" with both unknown, foo sets it and bar is not
  // reported; "bar" alone can be.
  bool carry = false;
  bool lenient = false;
  if (context.question_prefix_is_dynamic && first.starts_with('?')) {
    question = true;
    // A leading variable excuses what follows only if it is acceptable or there is no predicate to
    // ask. An unknown variable leaves `carry` false, so an unknown name at the end can still be
    // reported.
    carry = chain.segments.size() > 1 &&
            (!context.is_variable || name_is_acceptable(first.substr(1), context.is_variable));
  } else {
    question = context.question_prefix_is_dynamic && !first.starts_with('?');
    lenient = !context.is_scripted_loc;
  }
  game::ScopeStack stack = command_stack(initial_scope, context);
  for (std::size_t i = 0; i < chain.segments.size(); ++i) {
    const std::string_view n = chain.segments[i].name;
    const bool last = i + 1 == chain.segments.size();
    if (last && check_gui_callback_segment(n, context.is_scripted_gui, findings)) return;
    const SegmentClass cls = classify_segment(text::ascii_lower(n), last, question, parameter, context.command_names);
    if (cls == SegmentClass::Skip) {
      push_any(stack);
      // A '?' segment is left out because its effect on `carry` was settled before the loop.
      if (!last && !n.starts_with('?')) carry = true;
      continue;
    }
    if (cls == SegmentClass::KnownFinalCommand) return;
    SegmentOutcome outcome = segment_outcome(scope_engine::resolve_command_segment(stack, n), last);
    switch (outcome.kind) {
      case Kind::Resolved:
      case Kind::NoScopeChange:
        continue;
      case Kind::Dynamic:
        if (!last) carry = true;
        continue;
      case Kind::NoScopeChangeLast:
        return;
      case Kind::WrongScope:
        findings.push_back(command_finding::WrongScope{std::move(outcome.wrong.link),
                                                       std::move(outcome.wrong.expected), outcome.wrong.current});
        return;
      case Kind::NotFound:
        if (!last) {
          push_any(stack);
          carry = true;
          continue;
        }
        // Without a registry, link names can't be told from unknown ones, so nothing is reported.
        if (!context.scope_registry || carry || lenient) return;
        if (name_is_acceptable(n, context.is_variable) || name_is_acceptable(n, context.is_scripted_loc)) return;
        findings.push_back(command_finding::UnknownCommand{std::string(n)});
        return;
    }
  }
}

std::string scope_text(const game::ScopeRegistry* registry, game::ScopeId id) {
  // Without a registry the message shows the scope's number in place of its name.
  return registry != nullptr ? game::scope_registry::scope_name(*registry, id) : std::to_string(id);
}

}  // namespace

SegmentClass classify_segment(std::string_view name, bool is_last, bool question_is_dynamic, bool parameter_is_dynamic,
                              const support::TextSet* known_names) {
  // The length tests let a bare prefix through: "scope:" has exactly 6 characters and is skipped.
  if (name.size() > 12 && name.starts_with("event_target:")) return SegmentClass::Skip;
  if (name.size() >= 6 && name.starts_with("scope:")) return SegmentClass::Skip;
  if (parameter_is_dynamic && name.size() > 9 && name.starts_with("parameter:")) return SegmentClass::Skip;
  if (!name.empty() && question_is_dynamic && name.front() == '?') return SegmentClass::Skip;
  const SegmentClass known = is_last ? SegmentClass::KnownFinalCommand : SegmentClass::KnownCommand;
  // A name beginning with "get" counts as known without consulting the set, so this holds even
  // when `known_names` is absent.
  if (name.size() > 2 && name.starts_with("get")) return known;
  if (known_names == nullptr || known_names->empty()) return SegmentClass::Unknown;
  return known_names->contains(name) ? known : SegmentClass::Unknown;
}

// The resolution is taken by value so that the wrong-scope details can be moved out of it. The
// position matters only for NoScopeChange.
SegmentOutcome segment_outcome(game::ScopeResolution resolution, bool is_last) {
  SegmentOutcome out;
  if (std::holds_alternative<sr::Scope>(resolution) || std::holds_alternative<sr::Any>(resolution)) {
    out.kind = Kind::Resolved;
  } else if (std::holds_alternative<sr::DynamicTarget>(resolution)) {
    out.kind = Kind::Dynamic;
  } else if (std::holds_alternative<sr::NoScopeChange>(resolution)) {
    out.kind = is_last ? Kind::NoScopeChangeLast : Kind::NoScopeChange;
  } else if (auto* wrong = std::get_if<sr::WrongScope>(&resolution)) {
    out.kind = Kind::WrongScope;
    out.wrong = std::move(*wrong);
  } else {
    out.kind = Kind::NotFound;
  }
  return out;
}

bool name_is_acceptable(std::string_view name, const NamePredicate& predicate) {
  if (!predicate) return false;
  // A suffix from '|' on is cut before the test: " count |1" becomes "count". With no '|', find
  // gives npos and min keeps the full length.
  const std::string_view rest = text::trim(name.substr(0, std::min(name.find('|'), name.size())));
  if (rest.empty() || rest.find(':') != std::string_view::npos || rest.find('$') != std::string_view::npos ||
      is_float_text(rest))
    return true;
  return predicate(rest);
}

bool check_gui_callback_segment(std::string_view segment, const NamePredicate& predicate,
                                std::vector<CommandFinding>& findings) {
  if (segment.empty() || segment.front() != '!') return false;
  std::string_view name = segment.substr(1);
  name = text::trim(name.substr(0, std::min(name.find('|'), name.size())));
  // Without a predicate nothing is reported, yet the segment still counts as handled.
  if (predicate && !predicate(name)) findings.push_back(command_finding::UnknownGuiCallback{std::string(name)});
  return true;
}

std::vector<CommandFinding> check_commands(const LocalisationEntry& entry, game::ScopeId initial_scope,
                                           const CommandCheckContext& context) {
  std::vector<CommandFinding> findings;
  if (!entry.has_commands()) return findings;
  for (const std::string& command : entry.commands) check_simple(command, initial_scope, context, findings);
  for (const CommandChain& chain : entry.command_chains) check_chain(chain, initial_scope, context, findings);
  return findings;
}

CommandMessage command_message(const CommandFinding& finding, std::string_view key,
                               const game::ScopeRegistry* registry) {
  using error_codes::CodeRecord;
  CommandMessage out;
  out.severity = ::qelvok::validation::Severity::Error;
  std::visit(
      [&](const auto& found) {
        using F = std::decay_t<decltype(found)>;
        if constexpr (std::is_same_v<F, command_finding::WrongScope>) {
          std::string expected;
          // The accepted scopes are joined with ", " in the order the link lists them.
          for (std::size_t i = 0; i < found.expected.size(); ++i) {
            if (i > 0) expected += ", ";
            expected += scope_text(registry, found.expected[i]);
          }
          const std::string current = scope_text(registry, found.current);
          out.code = "QZ260";
          out.message = error_codes::code_message(
              CodeRecord{"QZ260", "Loc command {} used in wrong scope. In {} but expected {}"},
              {std::string_view(found.command), std::string_view(current), std::string_view(expected)});
        } else if constexpr (std::is_same_v<F, command_finding::NotInDataType>) {
          out.code = "QZ266";
          out.message = error_codes::code_message(
              CodeRecord{"QZ266", "Localisation key {} uses command {} which does not exist in data type {}."},
              {key, std::string_view(found.name), std::string_view("scope")});
        } else if constexpr (std::is_same_v<F, command_finding::UnknownCommand>) {
          out.code = "QZ226";
          out.message = error_codes::code_message(
              CodeRecord{"QZ226", "Localisation key \"{}\" uses command \"{}\" which doesn't exist"},
              {key, std::string_view(found.name)});
        } else {
          // The last branch takes whatever the tests above don't name, so a new finding type with
          // a `name` member would compile and get this code unless it has its own branch.
          out.code = "QZ283";
          out.message = error_codes::code_message(
              CodeRecord{"QZ283", "Localisation key \"{}\" calls scripted GUI callback \"{}\" which does not exist"},
              {key, std::string_view(found.name)});
        }
      },
      finding);
  return out;
}

}  // namespace validation
}  // namespace qelvok::localization
