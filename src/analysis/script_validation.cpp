/*
 * Validates one parsed script file and completes its findings step by step: the validation run, an
 * optional check over the usages it collected, the missing localisation keys of the file's
 * definitions, the marking of fixes and, last, the cap on the list. Marking and counting come
 * before the cut because both need the full list. Beside that path stand helpers that tell whether
 * usages are needed, report unused definitions and format a timing line. The functions share no
 * mutable state; results travel through return values and the findings list.
 */
#include "analysis/script_validation.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "analysis/code_action/unattended.hpp"
#include "index/path_match.hpp"
#include "index/type_index.hpp"
#include "rules/model.hpp"
#include "support/message_catalogue.hpp"
#include "support/ui_texts.hpp"
#include "validation/file_type.hpp"

namespace qelvok::analysis {
namespace {

constexpr std::uint8_t kStellaris = 1;
constexpr support::error_codes::CodeRecord kMissingLocKey{"QZ100", "Localisation key {} is not defined for {}"};

// Changes only A to Z, byte by byte, so the bytes of multi-byte UTF-8 characters stay as they are
// and the locale plays no part.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

// An entry marked both required and optional counts as optional and is not checked.
bool checked_entry(const rules::TypeLocalisation& entry) { return entry.required && !entry.optional; }

validation::ValidationDiagnostic missing_key_finding(const std::shared_ptr<const std::string>& file,
                                                     const std::string& key, const index::type_index::TypeInstance& instance) {
  validation::ValidationDiagnostic finding;
  finding.message = support::error_codes::code_message(kMissingLocKey, {key, instance.name});
  validation::QuickFix fix;
  fix.title = support::i18n::fill_placeholders(support::i18n::ui_text(support::i18n::UiTextKey::ActionCreateLocKey),
                                               {std::string_view(key)});
  // The fix and the message keep the key's own spelling; the lower-cased form serves lookups only.
  fix.create_key = key;
  finding.fix = std::move(fix);
  finding.file = file;
  finding.code = kMissingLocKey.code;
  finding.start = validation::Position{instance.line, instance.column};
  finding.severity = validation::Severity::Warning;
  return finding;
}

}  // namespace

// For game 1 the answer is yes whatever the rules say; otherwise one type with `should_be_used` is
// enough.
bool needs_usages(std::uint8_t game, const rules::RuleSet& rules) {
  if (game == kStellaris) return true;
  return std::any_of(rules.types.begin(), rules.types.end(),
                     [](const rules::TypeDefinition& type) { return type.should_be_used; });
}

std::string truncation_message(std::size_t dropped) {
  return "... " + std::to_string(dropped) + " additional errors truncated";
}

// Returns the count before the cut. With a limit of 100 and 105 findings, one of them QZ277, 104
// remain once that one is set aside, 4 are dropped, and the list ends with 102 entries: 100
// findings, the summary, then QZ277.
std::size_t cap_findings(Diagnostics& findings, std::string_view path) {
  const std::size_t total = findings.size();
  if (total <= kMaxListedDiagnostics) return total;
  std::optional<validation::ValidationDiagnostic> branch_limit;
  const auto limit = std::find_if(findings.begin(), findings.end(), [](const validation::ValidationDiagnostic& finding) {
    return finding.code && *finding.code == "QZ277";
  });
  // Taken out before the cut so that it cannot be dropped. Only the first QZ277 is kept this way;
  // a further one is treated like other findings.
  if (limit != findings.end()) {
    branch_limit = std::move(*limit);
    findings.erase(limit);
  }
  // Tested again because setting QZ277 aside may already bring the list down to the limit; then
  // nothing is dropped and no summary is added.
  if (findings.size() > kMaxListedDiagnostics) {
    const std::size_t dropped = findings.size() - kMaxListedDiagnostics;
    findings.resize(kMaxListedDiagnostics);
    validation::ValidationDiagnostic summary;
    summary.message = truncation_message(dropped);
    summary.file = std::make_shared<const std::string>(path);
    summary.severity = validation::Severity::Information;
    findings.push_back(std::move(summary));
  }
  if (branch_limit) findings.push_back(std::move(*branch_limit));
  return total;
}

void check_definition_localisation(std::string_view index_key, std::string_view path,
                                   const validation::ValidationInputs& inputs, Diagnostics& out) {
  if (!inputs.localisation || !inputs.type_index || !inputs.rules) return;
  const auto listed = inputs.type_index->instances_in_file(index_key);
  if (listed.empty()) return;
  const auto file = std::make_shared<const std::string>(path);
  // Every type whose path options accept the file, in the rules' order; a type without a path
  // option accepts every file.
  const index::path_match::NormalizedPath normalized = index::path_match::normalize(path);
  for (const rules::TypeDefinition& type : inputs.rules->types) {
    // A type without a checked entry is passed over whole, so the required keys stored on its
    // instances are not looked up either.
    if (std::none_of(type.localisation.begin(), type.localisation.end(), checked_entry)) continue;
    if (!index::path_match::type_matches(type, normalized)) continue;
    for (const index::type_index::FileInstance& item : listed) {
      if (item.type_key != type.name || item.instance == nullptr) continue;
      const index::type_index::TypeInstance& instance = *item.instance;
      std::vector<std::string> keys;
      for (const rules::TypeLocalisation& entry : type.localisation) {
        // An entry without '$' names a field of the instance; those keys arrive with the
        // instance's required keys below.
        if (checked_entry(entry) && !entry.explicit_key) keys.push_back(rules::expand_name_template(entry, instance.name));
      }
      // Duplicates are not removed: a missing key that comes both from a template and from the
      // instance is reported twice.
      keys.insert(keys.end(), instance.required_loc_keys.begin(), instance.required_loc_keys.end());
      for (const std::string& key : keys) {
        const std::string lower = ascii_lower(key);
        if (inputs.localisation->has_key(lower)) continue;
        // A key is reported only when both sources lack it; an absent or empty `loc_keys` leaves
        // the decision to the localisation view.
        if (inputs.loc_keys && !inputs.loc_keys->empty() && inputs.loc_keys->contains(lower)) continue;
        out.push_back(missing_key_finding(file, key, instance));
      }
    }
  }
}

// Only definitions listed under `index_key` are candidates; `merged` supplies the usages they are
// held against.
Diagnostics unused_definitions(const rules::RuleSet& rules, std::uint8_t game,
                               const index::type_index::TypeIndex& index, std::string_view index_key,
                               const UsageMap& merged) {
  const auto definitions = index.instances_in_file(index_key);
  return validation::references::unused_definition_diagnostics(rules, game, definitions, merged, index_key);
}

// None means the cancellable validation run gave no result. The cancel option is handed to that
// run alone, so the steps after it always run to their end. `usages` is filled only when
// `collect_usages` is set.
std::optional<ScriptFindings> validate_script(const parser::ParsedFile& tree, std::string_view path,
                                              const validation::ValidationInputs& inputs,
                                              const ScriptRunOptions& options) {
  const auto started = std::chrono::steady_clock::now();
  ScriptFindings result;
  if (options.collect_usages) {
    if (options.cancel != nullptr) {
      auto run = validation::validate_prepared_with_usages(tree, path, inputs, *options.cancel);
      if (!run) return std::nullopt;
      result.findings = std::move(run->first);
      result.usages = std::move(run->second);
    } else {
      UsageMap usages;
      result.findings = validation::ctx::run_validation(tree, path, inputs, nullptr, &usages).diagnostics;
      result.usages = std::move(usages);
    }
    // Runs only when usages were collected, since it works on them. Its findings join the list
    // before the cap and so count towards the total.
    if (options.reference_check) {
      Diagnostics references = options.reference_check(*result.usages);
      result.findings.insert(result.findings.end(), std::make_move_iterator(references.begin()),
                             std::make_move_iterator(references.end()));
    }
  } else if (options.cancel != nullptr) {
    auto run = validation::validate_prepared_cancellable(tree, path, inputs, *options.cancel);
    if (!run) return std::nullopt;
    result.findings = std::move(*run);
  } else {
    result.findings = validation::validate_prepared(tree, path, inputs);
  }
  check_definition_localisation(options.index_key, path, inputs, result.findings);
  // Every finding of the file is known here, before the list is cut.
  code_action::mark_fixes_over_findings(result.findings, tree.errors);
  // Taken before the cap, so the time covers validation, the localisation check and the marking of
  // fixes.
  result.elapsed = std::chrono::steady_clock::now() - started;
  result.total_before_cap = cap_findings(result.findings, path);
  return result;
}

// Picks the largest unit that fits and trims trailing zeros: 1'500'000 ns gives 1 whole ms and the
// remainder 500000, hence "1.5ms". A negative duration counts as zero and gives "0ns".
std::string format_elapsed(std::chrono::nanoseconds elapsed) {
  const auto ns = static_cast<std::uint64_t>(std::max<std::int64_t>(0, elapsed.count()));
  struct Unit {
    std::uint64_t size;
    unsigned digits;
    const char* suffix;
  };
  static constexpr Unit kUnits[] = {{1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "\xC2\xB5s"}, {1, 0, "ns"}};
  for (const Unit& unit : kUnits) {
    // The last unit, of size 1, is accepted even for zero, so the loop always returns.
    if (ns < unit.size && unit.size != 1) continue;
    std::string out = std::to_string(ns / unit.size);
    if (unit.digits != 0) {
      std::string fraction = std::to_string(ns % unit.size);
      // Restores the leading zeros that the number conversion loses: 1'050 ns leaves 50, padded to
      // "050" and trimmed to "05", so the result reads 1.05 and not 1.5 microseconds.
      fraction.insert(0, unit.digits - fraction.size(), '0');
      while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
      if (!fraction.empty()) out += "." + fraction;
    }
    return out + unit.suffix;
  }
  return "0ns";
}

std::string profile_line(std::string_view reason, std::size_t errors, std::chrono::nanoseconds elapsed,
                         const rules::RuleSet& rules) {
  std::string line = "[validate] (";
  line.append(reason).append(") ").append(std::to_string(errors)).append(" errors in ").append(format_elapsed(elapsed));
  line.append(" (").append(std::to_string(rules.types.size())).append(" types, ");
  line.append(std::to_string(rules.enums.size())).append(" enums, ");
  line.append(std::to_string(rules.aliases.size())).append(" aliases)");
  return line;
}

}  // namespace qelvok::analysis
