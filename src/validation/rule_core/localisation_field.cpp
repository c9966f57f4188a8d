/*
 * Decides whether a value's text names a defined localisation key and, if it does, checks the
 * commands in that key's own text. check_localisation drops texts that cannot be keys, lower-cases
 * the rest, asks both the view and context.loc_keys, and chooses a reporting branch from
 * is_inline, synced and quoted. Only a key found in one of the two sources reaches check_key_text,
 * which passes the view the scope at the using entry and name predicates backed by the type index.
 * Findings are appended to out and span the entry that uses the key.
 */
#include "validation/rule_core/localisation_field.hpp"

#include <array>
#include <optional>
#include <string>
#include <variant>

#include <boost/container/small_vector.hpp>

#include "parser/parser.hpp"
#include "support/unicode.hpp"

namespace qelvok::validation::rule_core::leaf {
namespace {

namespace ti = index::type_index;

constexpr std::string_view kScriptedLocType = "scripted_loc";

// The codes the command checks report; diagnostics keep a static code text.
constexpr std::array<std::string_view, 4> kCommandCodes = {"QZ226", "QZ283", "QZ266", "QZ260"};

// Returns the table's element, not the argument: the element refers to a string literal and stays
// valid for the whole program, whatever storage the argument points into. An unlisted code gives
// nullopt, and the finding is then reported without a code.
std::optional<std::string_view> static_command_code(std::string_view code) {
  for (const std::string_view known : kCommandCodes)
    if (known == code) return known;
  return std::nullopt;
}

// Removes quotes one by one, not in pairs, so a text made only of quotes becomes empty. The result
// is a view into the argument's storage.
std::string_view trim_quotes(std::string_view text) noexcept {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

bool is_ascii(std::string_view text) noexcept {
  // The cast matters where char is signed: a byte from 0x80 up would otherwise be negative and
  // pass as ASCII.
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// The lower-cased key: ASCII letters only for an ASCII text (in a 64-byte inline buffer),
// full Unicode lower-casing otherwise.
class LoweredKey {
 public:
  // view_ ends up pointing into whichever member was filled, so the view is valid only as long as
  // this object.
  explicit LoweredKey(std::string_view text) {
    if (is_ascii(text)) {
      ascii_.assign(text.begin(), text.end());
      // Adding 32 maps 'A' (65) to 'a' (97); "MY_Key" becomes "my_key".
      for (char& c : ascii_)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      view_ = std::string_view(ascii_.data(), ascii_.size());
    } else {
      unicode_ = support::unicode::to_lower(text);
      view_ = unicode_;
    }
  }
  // A copy's view_ would still point into the source object. Declaring these also stops implicit
  // moves, which would break the view of the inline buffer in the same way.
  LoweredKey(const LoweredKey&) = delete;
  LoweredKey& operator=(const LoweredKey&) = delete;
  std::string_view view() const noexcept { return view_; }

 private:
  boost::container::small_vector<char, 64> ascii_;
  std::string unicode_;
  std::string_view view_;
};

bool variable_set_empty(const ti::VariableSet& set) noexcept {
  return set.workspace_variables.empty() && set.base_variables.empty();
}

bool registry_empty(const ti::NameRegistry& registry) noexcept {
  return registry.names.empty() && registry.extra.empty();
}

// A type entry that exists but lists nothing counts as having no instances.
bool has_scripted_loc_instances(const ti::TypeIndex& index) {
  const auto found = index.instances.find(kScriptedLocType);
  return found != index.instances.end() && !found->second.empty();
}

void report_undefined(const ValidationContext& context, const parser::Entry& entry, std::string_view t,
                      std::string_view where, Diagnostics& out) {
  out.push_back(ctx::make_diagnostic(
      context, "QZ100", Severity::Warning,
      error_codes::code_message(CodeRecord{"QZ100", "Localisation key {} is not defined for {}"}, {t, where}),
      entry.start, ctx::entry_end(entry)));
}

void report_quoted_inline(const ValidationContext& context, const parser::Entry& entry, std::string_view t,
                          Diagnostics& out) {
  ValidationDiagnostic diagnostic = ctx::make_diagnostic(
      context, "QZ122", Severity::Information,
      error_codes::code_message(
          CodeRecord{"QZ122",
                     "Localisation key {} should not be quoted when used inline, this can cause unexpected behaviour"},
          {t}),
      entry.start, ctx::entry_end(entry));
  // The replacement writes t without quotes, so it is offered only when t can stand as a plain
  // word. The finding is reported either way, and the edit covers just the value, not the whole
  // entry.
  if (parser::is_plain_word(t)) {
    diagnostic.fix = replace_fix(std::string(i18n::ui_text(i18n::UiTextKey::ActionRemoveUnnecessaryQuotes)),
                                 std::string(t), entry.value_start, entry.value_end);
  }
  out.push_back(std::move(diagnostic));
}

// The commands of the key's own text, walked from the scope at the using entry.
void check_key_text(const ValidationContext& context, const parser::Entry& entry, std::string_view key,
                    std::string_view t, const game::ScopeStack* stack, Diagnostics& out) {
  // Without a stack the position is unknown, so the walk starts from kAnyScope.
  const game::ScopeId scope = stack != nullptr ? stack->current() : game::kAnyScope;
  CommandCheckContext check;
  check.command_names = &context.rules->localisation_commands;
  if (const ti::TypeIndex* index = context.type_index) {
    const rules::RuleSet* rules = context.rules;
    // Each predicate is installed only when the index has names of its kind. This one also
    // consults the rules, yet stays unset while the index holds no variables.
    if (!variable_set_empty(index->variables))
      check.is_variable = [rules, index](std::string_view name) { return loc_is_known_variable(*rules, *index, name); };
    if (has_scripted_loc_instances(*index) || !registry_empty(index->scripted_loc_names))
      check.is_scripted_loc = [index](std::string_view name) { return loc_is_scripted_loc(*index, name); };
    if (!registry_empty(index->scripted_gui_names))
      check.is_scripted_gui = [index](std::string_view name) { return loc_is_scripted_gui(*index, name); };
  }
  if (stack != nullptr) check.scope_registry = stack->registry;
  check.question_prefix_is_dynamic = true;
  check.parameter_prefix_is_dynamic = true;

  const std::vector<CommandMessage> findings = context.localisation->check_commands(key, scope, check, t);
  for (const CommandMessage& finding : findings) {
    ValidationDiagnostic diagnostic = ctx::make_diagnostic(context, "", finding.severity, finding.message,
                                                           entry.start, ctx::entry_end(entry));
    diagnostic.code = static_command_code(finding.code);
    out.push_back(std::move(diagnostic));
  }
}

}  // namespace

bool loc_is_known_variable(const rules::RuleSet& rules, const ti::TypeIndex& index, std::string_view name) {
  // For "army@GER" the rules are asked about "army", while the index below gets the full name.
  // Without an "@", find gives npos and substr keeps the whole name.
  if (rules::is_known_variable(rules, name.substr(0, name.find('@')))) return true;
  return ti::has_variable(index.variables, name);
}

bool loc_is_scripted_loc(const ti::TypeIndex& index, std::string_view name) {
  return index.has_instance_ci(kScriptedLocType, name) || ti::is_known_name_in(index.scripted_loc_names, name);
}

bool loc_is_scripted_gui(const ti::TypeIndex& index, std::string_view name) {
  return ti::is_known_name_in(index.scripted_gui_names, name);
}

void check_localisation(ValidationContext& context, const parser::Entry& entry, std::string_view text, bool quoted,
                        bool synced, bool is_inline, const game::ScopeStack* stack, Diagnostics& out) {
  const std::string_view t = trim_quotes(text);
  if (t.empty()) return;
  // Texts with spaces, commands or parameters are not keys.
  if (t.find(' ') != std::string_view::npos || t.find('$') != std::string_view::npos) return;
  // Both brackets are needed to rule a text out: "[Root]" stops here, while a text with a single
  // bracket goes on as a key.
  if (t.find('[') != std::string_view::npos && t.find(']') != std::string_view::npos) return;
  if (context.localisation == nullptr || t.front() == '@') return;
  const LocalisationView& view = *context.localisation;

  // Must stay alive to the end of the function, because key points into it.
  const LoweredKey lowered(t);
  const std::string_view key = lowered.view();
  // The view is asked even about a key the snapshot holds: a view may note every key a run uses.
  const bool in_view = view.has_key(key);
  const bool in_extra = context.loc_keys != nullptr && !context.loc_keys->empty() && context.loc_keys->contains(key);
  const bool defined = in_extra || in_view;

  if (is_inline) {
    // A quoted inline text that matches no key is left alone as ordinary text. One that does match
    // gets the quote finding and still has its commands checked.
    if (quoted) {
      if (!defined) return;
      report_quoted_inline(context, entry, t, out);
    } else if (!defined) {
      report_undefined(context, entry, t, "any language", out);
      return;
    }
  } else if (synced && !in_extra) {
    // One finding per missing language, so a key absent from two languages gives two. A key held
    // by loc_keys skips this branch. A key missing from some languages but present in the view
    // still goes on to the command check.
    for (const std::uint8_t language : view.missing_languages(key))
      report_undefined(context, entry, t, view.language_name(language), out);
    if (!defined) return;
  } else if (!defined) {
    report_undefined(context, entry, t, "any language", out);
    return;
  }

  check_key_text(context, entry, key, t, stack, out);
}

}  // namespace qelvok::validation::rule_core::leaf
