#pragma once
// The entry of validation: the inputs of one run, the per-run context every check reads, and
// the walk that decides how a parsed file is validated (one whole-file instance, or entity by
// entity from its top-level nodes, descending through skipped root keys).
//
// A run is single-threaded; runs of different files share the inputs read-only. The only value
// another thread writes during a run is the cancel flag.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "game/game_id.hpp"
#include "game/scope_engine/engine.hpp"
#include "game/scope_registry.hpp"
#include "index/type_index.hpp"
#include "parser/tree.hpp"
#include "rules/rule_set.hpp"
#include "string_table/string_table.hpp"
#include "validation/diagnostic.hpp"

namespace qelvok::validation {

// The workspace localisation index as validation sees it. The localisation subsystem sits
// above validation, so the server hands in its own implementation; the localisation field check
// is not built yet, so nothing is asked of the view so far.
class LocalisationView {
 public:
  virtual ~LocalisationView() = default;
};

// The registry of inline-script files; defined with the inline-script expansion. Without one
// every inline_script entry is skipped.
struct InlineScriptRegistry;

// A set of lower-cased texts (the name set, the localisation key set).
using NameSet = boost::unordered_flat_set<std::string, rules::TextHash, rules::TextEqual>;

// What the pipeline hands every run; never changed while the run lasts.
struct ValidationInputs {
  std::shared_ptr<const index::type_index::TypeIndex> type_index;
  // The rule-derived name set: the expected localisation keys, lower-cased. Absent holds nothing.
  std::shared_ptr<const NameSet> rule_names;
  std::shared_ptr<const LocalisationView> localisation;
  std::shared_ptr<const NameSet> loc_keys;  // keys some file defines, lower-cased
  std::shared_ptr<const InlineScriptRegistry> inline_scripts;
  std::shared_ptr<const game::ScopeRegistry> scopes;  // absent for an unknown game
  std::shared_ptr<const rules::RuleSet> rules;
  string_table::StringTable strings;  // the shared table with the overlay of the validated tree
  std::uint8_t game = 255;            // a game::GameId byte; 255 when the game is none of the known ones
  bool scope_checks = true;
  bool variable_checks = true;
};

// The budget of alias branches of one run.
inline constexpr std::uint64_t kAliasBranchBudget = 0x10000;
inline constexpr std::uint32_t kBudgetRunning = 2;

struct AliasBudget {
  std::uint64_t remaining = kAliasBranchBudget;
  std::uint32_t stop_state = kBudgetRunning;  // bit 0 of a stopped state: stop_end is present
  Position stop_end;
  Position stop_start;
  std::optional<std::string> inline_script;
  std::uint32_t inline_line = 0;
  bool running() const noexcept { return stop_state == kBudgetRunning; }
};

// The budget of inline-script expansions of one run.
inline constexpr std::uint64_t kInlineExpansionBudget = 4096;

struct InlineScriptState {
  std::uint64_t remaining = kInlineExpansionBudget;
  std::uint32_t error_tag = 2;  // 2: no error; bit 0 of another tag: error_end is present
  Position error_start;
  Position error_end;
  std::uint32_t call_site_tag = 2;  // 2: no call site; bit 0: call_site_end is present
  Position call_site_start;
  Position call_site_end;
};

// Identity of one merged rule list of a type instance: the retained matched subtypes, the type,
// the base list and the mode.
struct MergedRulesKey {
  boost::container::small_vector<std::uint32_t, 4> subtypes;
  const void* type = nullptr;
  const void* base_array = nullptr;
  std::size_t base_length = 0;
  bool full = false;
  friend bool operator==(const MergedRulesKey&, const MergedRulesKey&) = default;
};
struct MergedRulesKeyHash {
  std::size_t operator()(const MergedRulesKey& key) const noexcept;
};

// The per-run state every check receives.
struct ValidationContext {
  std::vector<std::string> variables_set;
  const index::type_index::TypeIndex* type_index = nullptr;
  const NameSet* rule_names = nullptr;
  const LocalisationView* localisation = nullptr;
  const NameSet* loc_keys = nullptr;
  const InlineScriptRegistry* inline_scripts = nullptr;
  boost::unordered_flat_map<MergedRulesKey, rules::RuleList, MergedRulesKeyHash> merged_rules_cache;
  const std::atomic<bool>* cancel = nullptr;
  const parser::ParsedFile* file = nullptr;
  const rules::RuleSet* rules = nullptr;
  const string_table::StringTable* strings = nullptr;
  std::shared_ptr<const std::string> path;
  AliasBudget* budget = nullptr;
  InlineScriptState* inline_state = nullptr;
  std::vector<std::string>* inline_stack = nullptr;
  std::uint8_t game = 255;
  bool scope_checks_on = true;
  bool variable_checks_on = true;

  bool cancelled() const noexcept { return cancel != nullptr && cancel->load(std::memory_order_relaxed); }
  // The budget still runs and nobody cancelled the run.
  bool keep_going() const noexcept { return budget->running() && !cancelled(); }
};

using Diagnostics = std::vector<ValidationDiagnostic>;

struct RunResult {
  Diagnostics diagnostics;
  std::uint64_t alias_branches = 0;
};

// Validates one file; no usage collection, no cancellation.
Diagnostics validate_prepared(const parser::ParsedFile& file, std::string_view path,
                              const ValidationInputs& inputs);
// The same with a cancel flag: none when the flag is set when the run returns.
std::optional<Diagnostics> validate_prepared_cancellable(const parser::ParsedFile& file, std::string_view path,
                                                         const ValidationInputs& inputs,
                                                         const std::atomic<bool>& cancel);

namespace ctx {

// The scope stack a file starts with: none without a registry; "any" for the scope-free
// script folders; else "country" when the rules declare it, else "any".
std::optional<game::ScopeStack> initial_scope_stack(std::string_view path,
                                                    const std::shared_ptr<const game::ScopeRegistry>& registry);

RunResult run_validation(const parser::ParsedFile& file, std::string_view path, const ValidationInputs& inputs,
                         const std::atomic<bool>* cancel);

// Charges n alias branches; false once the budget is spent (the first failure stops it).
bool charge_alias_branches(ValidationContext& context, std::uint64_t n, std::uint32_t line, std::uint16_t column,
                           std::optional<Position> end);

void report_alias_limit(const ValidationContext& context, Diagnostics& out);
void report_inline_budget(const ValidationContext& context, Diagnostics& out);

// Whether the variable, normalised, was set earlier at this point of the walk.
bool variable_set_in_file(const ValidationContext& context, std::string_view text);

// The text of a key or token id; the empty text when it does not resolve.
std::string text_of(const ValidationContext& context, string_table::StringId id);

// The end of an entry's statement: the end of its value, or for a block value the position
// after the closing brace and the white space that follows it.
Position entry_end(const parser::Entry& entry) noexcept;

// A diagnostic of this run with the given code, severity and range.
ValidationDiagnostic make_diagnostic(const ValidationContext& context, std::string_view code, Severity severity,
                                     std::string message, Position start, std::optional<Position> end);

}  // namespace ctx
}  // namespace qelvok::validation
