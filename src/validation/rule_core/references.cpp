/*
 * Checks values that point at something outside their entry (a type instance, a scope target, a
 * file or a variable) and flags values that merely repeat a default. Each check normalises the
 * text, returns silently where it cannot judge, and otherwise appends at most one diagnostic.
 * Lookups go through the context's type index, the rules and the scope registry; a missing or
 * empty source generally means silence, not an error. check_reference also records the usage
 * before it judges, and check_scope_target borrows the caller's scope stack and restores it. Both
 * variable checks end in the same lookup, variable_is_accounted_for.
 */
#include "validation/rule_core/references.hpp"

#include <cmath>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "index/known_files.hpp"
#include "index/variables.hpp"
#include "validation/common.hpp"
#include "validation/rule_core/rule_matching.hpp"
#include "validation/scope_checks.hpp"
#include "validation/usage.hpp"
#include "support/line_text.hpp"
#include "support/text.hpp"

namespace qelvok::validation::rule_core {
namespace {

namespace p = parser;
namespace ti = index::type_index;

using matching::ascii_iequals;
using support::ascii_iends_with;
using support::ascii_istarts_with;



// Every leading and every trailing double quote removed.
std::string_view trim_quotes(std::string_view text) noexcept {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

// Quotes, then Unicode white space, trimmed from both ends.
std::string_view trim_value(std::string_view text) { return support::trim_white_space(trim_quotes(text)); }

bool contains(std::string_view text, char c) noexcept { return text.find(c) != std::string_view::npos; }

// The part before the first '^' or '?', white space trimmed.
std::string_view cut_accessor(std::string_view text) {
  // "army^0" and "army?5" both give "army". A text that starts with an accessor gives an empty
  // result, so callers must test for that before using the name.
  return support::trim_white_space(text.substr(0, text.find_first_of("^?")));
}

// Two names "country" and "state" give "country or state"; an empty list gives an empty string.
std::string join_or(std::span<const std::string> names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += " or ";
    out += names[i];
  }
  return out;
}

bool variable_set_empty(const ti::VariableSet& set) noexcept {
  return set.workspace_variables.empty() && set.base_variables.empty();
}

// The common tail of both variable checks: whether the name is known by the rules, set earlier
// in the file, or known to the index (or cannot be judged without one).
bool variable_is_accounted_for(const ValidationContext& context, std::string_view name) {
  // Order of evidence: the rules, the current file, then the index. A match in one of them is
  // enough, and only the last step can answer no.
  if (leaf::is_known_variable_base(*context.rules, name)) return true;
  if (ctx::variable_set_in_file(context, name)) return true;
  const ti::TypeIndex* index = context.type_index;
  // Without indexed variables there is nothing to compare with, so the name is accepted; otherwise
  // every variable not known from the rules or the file would be reported as unset.
  if (index == nullptr || variable_set_empty(index->variables)) return true;
  return ti::has_variable(index->variables, name);
}

void report_unset_variable(const ValidationContext& context, std::string_view name, Position start, Position end,
                           Diagnostics& out) {
  out.push_back(ctx::make_diagnostic(
      context, "QZ246", Severity::Warning,
      error_codes::code_message(CodeRecord{"QZ246", "The variable {} has not been set"}, {name}), start, end));
}

}  // namespace

namespace leaf {

bool is_known_variable_base(const rules::RuleSet& rules, std::string_view name) {
  // Only the part before "@" is looked up: "army@GER" is known if the rules know "army".
  return rules::is_known_variable(rules, name.substr(0, name.find('@')));
}

void check_reference(ValidationContext& context, const rules::TypeRef& reference, const p::Entry& entry,
                     std::string_view text, Diagnostics& out) {
  if (text.empty()) return;
  if (text.front() == '"') {
    // Removes exactly one pair of quotes, unlike trim_quotes. The size test keeps a lone quote,
    // which is both first and last character, from counting as a pair.
    if (text.size() >= 2 && text.back() == '"') {
      text = text.substr(1, text.size() - 2);
      if (text.empty() || text.front() == '[') return;
    }
  } else if (text.front() == '[') {
    return;
  }

  // Must come before the returns below, so that a use is recorded even when the index is absent,
  // not ready or unable to judge the reference.
  references::record_usage(context, reference, text);
  // A parameter reference names the instance a call gives, not one of its own.
  if (support::paths::holds_parameter_reference(text)) return;

  const auto* simple = std::get_if<rules::type_ref::Simple>(&reference);
  const auto* complex = std::get_if<rules::type_ref::Complex>(&reference);
  // Relies on the reference being either Simple or Complex: when it is not Simple, complex is
  // dereferenced without a test.
  const std::string& type_name = simple != nullptr ? simple->name : complex->name;
  const ti::TypeIndex* index = context.type_index;
  if (index == nullptr || contains(type_name, '.') || !index->ready) return;
  const auto instances = index->instances.find(type_name);
  // A type without a single instance is not judged, since every reference to it would be reported.
  if (instances == index->instances.end() || instances->second.empty()) return;

  std::string_view reported = text;
  if (simple != nullptr) {
    if (index->has_instance_ci(type_name, text)) return;
  } else {
    // With prefix "GFX_" and suffix "_icon", "GFX_tank_icon" is stripped to "tank", which is
    // looked up first. The text as written comes next, then the text with both affixes added, so
    // the short "tank" also matches an instance stored as "GFX_tank_icon". The affixes are
    // compared with exact case, and the suffix is tested on what remains after the prefix is
    // removed.
    std::string_view stripped = text;
    if (!complex->prefix.empty() && stripped.starts_with(complex->prefix))
      stripped.remove_prefix(complex->prefix.size());
    if (!complex->suffix.empty() && stripped.ends_with(complex->suffix))
      stripped.remove_suffix(complex->suffix.size());
    if (index->has_instance_ci(type_name, stripped) || index->has_instance_ci(type_name, text) ||
        index->has_instance_ci(type_name, complex->prefix + std::string(text) + complex->suffix))
      return;
    // The message names the stripped form, not the text as written.
    reported = stripped;
  }

  const Position end = ctx::entry_end(entry);
  // Events have their own code and are a warning, whereas an unknown instance of another type is
  // an error.
  if (type_name == "event") {
    out.push_back(ctx::make_diagnostic(
        context, "QZ222", Severity::Warning,
        error_codes::code_message(CodeRecord{"QZ222", "The event id {} is not defined"}, {reported}), entry.start,
        end));
    return;
  }
  // Formatted in English whatever the UI locale.
  const std::string key = common::token_text(*context.strings, entry.key.exact).value_or(std::string());
  out.push_back(ctx::make_diagnostic(
      context, "QZ500", Severity::Error,
      fmt::format("Field '{}' references '{}' which is not a known instance of type '{}'", key, reported, type_name),
      entry.start, end));
}

void check_scope_target(ValidationContext& context, const p::Entry& entry, game::ScopeStack& stack,
                        std::span<const std::string> names, std::string_view text, Diagnostics& out) {
  // Quotes are removed only when the parser saw a quoted value, and a lone quote is not taken for
  // a pair.
  if (std::holds_alternative<p::Quoted>(entry.value) && text.size() > 1 && text.front() == '"' &&
      text.back() == '"')
    text = text.substr(1, text.size() - 2);
  if (text.empty()) return;
  // Texts with a colon, numbers and tags are accepted without being resolved.
  if (contains(text, ':') || matching::is_number_text(text) || matching::is_tag_text(text)) return;
  // A parameter reference names the target a call gives, which is judged nowhere here.
  if (support::paths::holds_parameter_reference(text)) return;

  if (stack.registry == nullptr || !stack.registry->has_scopes()) return;
  const game::ScopeRegistry& registry = *stack.registry;
  // If the registry does not know an expected scope name, the reached scope cannot be compared
  // reliably, so the check stays silent. "any" and "all" are exempt because they need no scope of
  // their own.
  for (const std::string& name : names) {
    if (ascii_iequals(name, "any") || ascii_iequals(name, "all")) continue;
    if (!game::scope_registry::scope_id(registry, name)) return;
  }

  // The chain is resolved on the caller's own stack, so its state is saved first and put back
  // before the first return below. The resolution is a separate value and can still be read after
  // the restore.
  game::ScopeSnapshot saved = game::scope_engine::snapshot(stack);
  const game::ScopeResolution resolution = ctx::resolve_scope_chain(stack, text);
  game::scope_engine::restore(stack, std::move(saved));

  const Position end = ctx::entry_end(entry);
  if (const auto* reached = std::get_if<game::scope_resolution::Scope>(&resolution)) {
    // An empty list of names sets no demand: a target that resolves to a scope is then accepted.
    if (names.empty() || ctx::scope_allowed(reached->scope, registry, names)) return;
    const std::string scope = game::scope_registry::scope_name(registry, reached->scope);
    const std::string expected = join_or(names);
    out.push_back(ctx::make_diagnostic(
        context, "QZ243", Severity::Error,
        error_codes::code_message(CodeRecord{"QZ243", "Target \"{}\" has incorrect scope. Is {} but expect {}"},
                                  {text, scope, expected}),
        entry.start, end));
  } else if (const auto* wrong = std::get_if<game::scope_resolution::WrongScope>(&resolution)) {
    // These are scope ids from the failed link, not the rule's names, so each is turned into its
    // name here instead of going through join_or.
    std::string expected;
    for (std::size_t i = 0; i < wrong->expected.size(); ++i) {
      if (i > 0) expected += " or ";
      expected += game::scope_registry::scope_name(registry, wrong->expected[i]);
    }
    const std::string current = game::scope_registry::scope_name(registry, wrong->current);
    out.push_back(ctx::make_diagnostic(
        context, "QZ245", Severity::Error,
        error_codes::code_message(CodeRecord{"QZ245", "Error in target. Link {} was used in scope {} but expected {}"},
                                  {wrong->link, current, expected}),
        entry.start, end));
  } else if (std::holds_alternative<game::scope_resolution::NotFound>(resolution)) {
    const std::string expected = join_or(names);
    out.push_back(ctx::make_diagnostic(
        context, "QZ244", Severity::Error,
        error_codes::code_message(CodeRecord{"QZ244", "{} is not a target. Expected a target in scope(s) {}"},
                                  {text, expected}),
        entry.start, end));
  }
}

void check_filepath(ValidationContext& context, const ti::TypeIndex& index, const rules::SharedOptional<std::string>& prefix,
                    const rules::SharedOptional<std::string>& extension, const p::Entry& entry, std::string_view text,
                    Diagnostics& out) {
  const std::string_view t = trim_value(text);
  // One of these characters anywhere in the text marks a path that is not written out literally,
  // so it is not looked up.
  if (t.empty() || t.find_first_of("$[<") != std::string_view::npos) return;

  // With prefix "gfx/" and extension ".dds", "flags/ger" becomes "gfx/flags/ger.dds", while a text
  // that already has both stays as it is. The completed path is what gets looked up and what the
  // message shows.
  std::string path(t);
  if (extension && !extension->empty() && !ascii_iends_with(path, *extension)) path += *extension;
  if (prefix && !ascii_istarts_with(t, *prefix)) path.insert(0, *prefix);

  const ti::KnownFiles& files = index.known_files;
  bool found = false;
  // Inside an ".asset" file a path may also be relative to that file. A hit is only remembered in
  // found, and takes effect at the test after the texture lookup.
  if (context.path != nullptr && ascii_iends_with(*context.path, ".asset"))
    found = ti::path_exists_relative(files, *context.path, path);
  if (ti::path_exists(files, path)) return;

  // Textures are often shipped as the other of the two formats.
  if (path.size() >= 4 && path[path.size() - 4] == '.') {
    // The dot was tested at the fourth place from the end, so these are the three letters of the
    // extension: "a/b.dds" gives "dds".
    const std::string_view last = std::string_view(path).substr(path.size() - 3);
    const bool tga = ascii_iequals(last, "tga");
    if (tga || ascii_iequals(last, "dds")) {
      std::string other = path;
      // The whole path is lower-cased, not just the extension: "gfx/Flag.TGA" is looked up as
      // "gfx/flag.dds".
      other = matching::ascii_lower(other);
      other.replace(other.size() - 4, 4, tga ? ".dds" : ".tga");
      found = found || ti::path_exists(files, other);
    }
  }
  if (found) return;

  const Position end = ctx::entry_end(entry);
  ValidationDiagnostic diagnostic = ctx::make_diagnostic(
      context, "QZ113", Severity::Error,
      error_codes::code_message(CodeRecord{"QZ113", "File {} not found, this is case sensitive"}, {path}),
      entry.start, end);
  // When the index holds the same path in another case, the finding stands but also shows the
  // stored spelling, so the user can see what to correct.
  if (const auto stored = ti::find_path_case_mismatch(files, path))
    diagnostic = with_related(std::move(diagnostic), fmt::format("indexed as {}", *stored), entry.start, end);
  out.push_back(std::move(diagnostic));
}

void check_variable_value(ValidationContext& context, const p::Entry& entry, bool is_int, bool is_32bit,
                          const game::ScopeStack* stack, std::string_view text, Diagnostics& out) {
  const std::string_view t = trim_value(text);
  if (t.empty()) return;
  if (t.front() == '@' || t.front() == '[' || contains(t, '$')) return;
  // Both the parsed type and the text are tested, so a quoted "yes" is also left out and not taken
  // for a variable name.
  if (std::holds_alternative<p::Bool>(entry.value) || ascii_iequals(t, "yes") || ascii_iequals(t, "no")) return;

  // The accessor goes before the number test, so "5?2" is judged as the number 5.
  const std::string_view n = cut_accessor(t);
  const Position end = ctx::entry_end(entry);
  if (const auto number = common::parse_float_text(n)) {
    const double v = *number;
    // The test is on the value, not the spelling: 2.0 leaves 0 and passes, 2.5 leaves 0.5 and is
    // reported. An infinity would be reported too, because subtracting it from itself gives NaN,
    // which differs from 0.
    if (is_int && (std::isnan(v) || v - std::trunc(v) != 0.0)) {
      out.push_back(ctx::make_diagnostic(context, "QZ271", Severity::Warning,
                                         error_codes::code_message(CodeRecord{"QZ271", "Expected an integer"}),
                                         entry.start, end));
      // Stops here so that one value does not get both number findings.
      return;
    }
    if (is_32bit && common::number_form(n) >= 4) {
      out.push_back(ctx::make_diagnostic(
          context, "QZ270", Severity::Warning,
          error_codes::code_message(
              CodeRecord{"QZ270", "Value too small, only 3 decimal places are supported in this context"}),
          entry.start, end));
    }
    // A number is never looked up as a variable, whether or not it was reported.
    return;
  }

  // This switch governs only the name lookup; the number checks above run regardless.
  if (!context.variable_checks_on) return;
  // Nothing is left to name once an accessor is cut from a text that begins with it.
  if (n.empty() || contains(n, '.') || contains(n, ':')) return;
  // A scope word can stand where a variable is expected, so it is not reported as unset. Without a
  // registry this cannot be told and the name goes on to the lookup.
  if (stack != nullptr && stack->registry != nullptr && common::is_scope_word(*stack->registry, n)) return;
  if (variable_is_accounted_for(context, n)) return;
  report_unset_variable(context, n, entry.start, end, out);
}

void check_variable_set(ValidationContext& context, std::string_view field_name, std::string_view text,
                        Position start, Position end, Diagnostics& out) {
  // Applies to the field spelled exactly "variable"; for other fields the function does nothing.
  if (field_name != "variable" || !context.variable_checks_on) return;
  const std::string_view t = trim_value(text);
  // The colon is looked for in the whole text, before the accessor is cut. "a?b:1" therefore stops
  // here, while check_variable_value cuts first and judges "a".
  if (t.empty() || t.front() == '@' || t.front() == '[' || contains(t, '$') || contains(t, ':')) return;
  const std::string_view n = cut_accessor(t);
  if (n.empty()) return;
  if (variable_is_accounted_for(context, n)) return;
  report_unset_variable(context, n, start, end, out);
}

}  // namespace leaf

namespace children {

void report_default_value(ValidationContext& context, bool default_value, const p::Entry& entry,
                          std::string_view value_text, Diagnostics& out) {
  const std::string_view t = trim_value(value_text);
  // The text is reduced to a truth value, so "true" matches a default written as "yes". Text that
  // is none of the four words ends the check.
  bool meaning = false;
  if (ascii_iequals(t, "yes") || ascii_iequals(t, "true")) {
    meaning = true;
  } else if (!ascii_iequals(t, "no") && !ascii_iequals(t, "false")) {
    return;
  }
  // With a default of false, "no" is reported and "yes" is not.
  if (meaning != default_value) return;
  const Position end = ctx::entry_end(entry);
  ValidationDiagnostic diagnostic = ctx::make_diagnostic(
      context, "QZ282", Severity::Information,
      error_codes::code_message(CodeRecord{"QZ282", "This is the default value ({}) and can be omitted"}, {t}),
      entry.start, end);
  // The replacement is empty and spans the entry from its start to its end, so applying it removes
  // the key along with the value.
  diagnostic.fix =
      replace_fix(std::string(i18n::ui_text(i18n::UiTextKey::ActionRemoveRedundantDefault)), "", entry.start, end);
  out.push_back(std::move(diagnostic));
}

}  // namespace children

}  // namespace qelvok::validation::rule_core
