#pragma once
// Validation of one game-script document from read-only inputs: the rule engine's findings,
// the unused-definition findings, the missing-localisation findings, cut to size. The caller
// (the server) assembles the inputs under its locks and turns the findings into diagnostics;
// nothing here locks, waits or knows the protocol.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parser/tree.hpp"
#include "rules/rule_set.hpp"
#include "validation/diagnostic.hpp"
#include "validation/entry.hpp"
#include "validation/usage.hpp"

namespace qelvok::analysis {

using validation::Diagnostics;
using validation::UsageMap;

// Lists of findings and diagnostics are cut at this length.
inline constexpr std::size_t kMaxListedDiagnostics = 100;

// Whether runs collect usages: always on Stellaris (game byte 1), else when some type of the
// rules is marked `should_be_used`.
bool needs_usages(std::uint8_t game, const rules::RuleSet& rules);

// "... {dropped} additional errors truncated": the summary that ends a cut list.
std::string truncation_message(std::size_t dropped);

// Cuts a list of findings: a list of at most 100 stays. Otherwise the first alias branch-limit
// finding ("QZ277") is taken out; when more than 100 remain, the first 100 are kept and an
// information finding "... {n} additional errors truncated" at line 0, column 0 of `path`
// follows; the taken-out finding comes last. Returns the length before cutting.
std::size_t cap_findings(Diagnostics& findings, std::string_view path);

// Appends a "QZ100" warning, with a fix that creates the key, for every localisation key the
// file's definitions require and nobody defines. Runs only when the inputs carry a localisation
// view (the server hands one only while its key set is not empty) and a type index. Keys are
// compared lower-cased: a key counts as defined when the localisation view or the per-file key
// snapshot (`loc_keys`, lower-cased) holds it. `index_key` names the file in the type index,
// `path` is matched against the types' path options.
void check_definition_localisation(std::string_view index_key, std::string_view path,
                                   const validation::ValidationInputs& inputs, Diagnostics& out);

// The unused-definition findings ("QZ239", "QZ231" on Stellaris technologies) of the file's
// definitions in the type index, judged against a workspace-wide usage map.
Diagnostics unused_definitions(const rules::RuleSet& rules, std::uint8_t game,
                               const index::type_index::TypeIndex& index, std::string_view path,
                               const UsageMap& merged);

// Turns the file's usage map into its reference findings (the caller decides against which
// workspace-wide map, and whether it records the file's map).
using ReferenceCheck = std::function<Diagnostics(UsageMap& usages)>;

struct ScriptRunOptions {
  std::string_view index_key;                 // the file's name in the type index (its URI)
  const std::atomic<bool>* cancel = nullptr;  // none: the run cannot be cancelled
  bool collect_usages = false;                // the caller's `needs_usages` answer
  ReferenceCheck reference_check;             // run when usages were collected; may be empty
};

struct ScriptFindings {
  // Validation findings, then reference findings, then localisation-key findings, cut to size.
  Diagnostics findings;
  std::size_t total_before_cap = 0;
  // The file's usages when they were collected (after the reference check saw them).
  std::optional<UsageMap> usages;
  std::chrono::nanoseconds elapsed{0};
};

// Runs one validation of a parsed script; none when the cancel flag stopped it. Before the list is
// cut, a fix whose edits remove another finding's text is marked cursor-only
// (`code_action::mark_fixes_over_findings`).
std::optional<ScriptFindings> validate_script(const parser::ParsedFile& tree, std::string_view path,
                                              const validation::ValidationInputs& inputs,
                                              const ScriptRunOptions& options);

// A duration as a decimal number with the largest unit in which it is at least 1 ("s", "ms",
// "µs" or "ns"), trailing zeros dropped: "1.5s", "12.25ms", "980ns".
std::string format_elapsed(std::chrono::nanoseconds elapsed);

// "[validate] ({reason}) {n} errors in {elapsed} ({t} types, {e} enums, {a} aliases)".
std::string profile_line(std::string_view reason, std::size_t errors, std::chrono::nanoseconds elapsed,
                         const rules::RuleSet& rules);

}  // namespace qelvok::analysis
