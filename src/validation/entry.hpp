#pragma once
// The entry of validation: the inputs of one run, the per-run context every check reads, and
// the walk that decides how a parsed file is validated (one whole-file instance, or entity by
// entity from its top-level nodes, descending through skipped root keys).
//
// A run is single-threaded; runs of different files share the inputs read-only. The only value
// another thread writes during a run is the cancel flag.
#include <atomic>
#include <cstdint>
#include <functional>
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
#include "validation/usage.hpp"

namespace qelvok::validation {

// What the localisation field check hands the localisation command checks of a key's text.
// A predicate left empty means the question cannot be decided here: the checks that need it
// are skipped.
struct CommandCheckContext {
  const rules::TextSet* command_names = nullptr;  // the rule set's localisation commands, lower-cased
  std::function<bool(std::string_view)> is_variable;
  std::function<bool(std::string_view)> is_scripted_loc;
  std::function<bool(std::string_view)> is_scripted_gui;
  std::shared_ptr<const game::ScopeRegistry> scope_registry;  // absent without a registry
  bool question_prefix_is_dynamic = true;
  bool parameter_prefix_is_dynamic = true;
};

// One finding of the command checks, formatted by the localisation side: its code ("QZ226",
// "QZ283", "QZ266" or "QZ260"), severity and message in the UI locale.
struct CommandMessage {
  std::string code;
  Severity severity = Severity::Error;
  std::string message;
};

// The workspace localisation index as validation sees it. The localisation subsystem sits
// above validation, so the server hands in its own implementation. Every key handed in is
// already lower-cased; implementations must be safe to read from several runs at once.
class LocalisationView {
 public:
  virtual ~LocalisationView() = default;
  // Whether some language defines the key.
  virtual bool has_key(std::string_view key) const = 0;
  // The languages of the index's language list, in that order, that do not define the key
  // (language bytes: english 0 ... default 11).
  virtual std::vector<std::uint8_t> missing_languages(std::string_view key) const = 0;
  // The plain name of a language byte ("english", "simp_chinese", ...).
  virtual std::string_view language_name(std::uint8_t language) const = 0;
  // The command checks of the key's stored entry, walked from `scope`, each finding formatted
  // with `key_text` (the key as the script writes it) and the context's registry, in order.
  // Empty when the key has no stored entry with commands.
  virtual std::vector<CommandMessage> check_commands(std::string_view key, game::ScopeId scope,
                                                     const CommandCheckContext& context,
                                                     std::string_view key_text) const = 0;
};

// The registry of inline-script files (validation/inline_scripts.hpp). Without one every
// inline_script entry is skipped.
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

// Identity of one alias usage's result: everything the result depends on.
struct AliasMemoKey {
  std::optional<game::ScopeSnapshot> scope;
  std::string category;
  std::string key;
  std::vector<std::string> variables;
  Position start;
  Position end;
  friend bool operator==(const AliasMemoKey& a, const AliasMemoKey& b) noexcept;
};
struct AliasMemoKeyHash {
  std::size_t operator()(const AliasMemoKey& key) const noexcept;
};
// Results of alias usages, kept once half of the alias budget is spent (at most 4096 entries
// of at most 128 findings each).
using AliasMemo = boost::unordered_flat_map<AliasMemoKey, std::vector<ValidationDiagnostic>, AliasMemoKeyHash>;

// The per-run state every check receives.
struct ValidationContext {
  std::vector<std::string> variables_set;
  const index::type_index::TypeIndex* type_index = nullptr;
  const NameSet* rule_names = nullptr;
  const LocalisationView* localisation = nullptr;
  const NameSet* loc_keys = nullptr;
  const InlineScriptRegistry* inline_scripts = nullptr;
  boost::unordered_flat_map<MergedRulesKey, rules::RuleList, MergedRulesKeyHash> merged_rules_cache;
  AliasMemo alias_memo;
  UsageMap* usages = nullptr;  // the run's usage collector; absent: nothing is recorded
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
// The same collecting the names of tracked type instances the file uses: none when the flag is
// set when the run returns, else the diagnostics and the file's usages.
std::optional<std::pair<Diagnostics, UsageMap>> validate_prepared_with_usages(const parser::ParsedFile& file,
                                                                             std::string_view path,
                                                                             const ValidationInputs& inputs,
                                                                             const std::atomic<bool>& cancel);

namespace ctx {

// The scope stack a file starts with: none without a registry; "any" for the scope-free
// script folders; else "country" when the rules declare it, else "any".
std::optional<game::ScopeStack> initial_scope_stack(std::string_view path,
                                                    const std::shared_ptr<const game::ScopeRegistry>& registry);

// `usages`, when given, collects the names of tracked type instances the file uses.
// Points the context at the run's inputs, its file and path, and the run's budgets; the usage
// collector and the cancel flag stay unset.
void bind_context(ValidationContext& context, const parser::ParsedFile& file, std::string_view path,
                  const ValidationInputs& inputs, AliasBudget& budget, InlineScriptState& inline_state,
                  std::vector<std::string>& inline_stack);

RunResult run_validation(const parser::ParsedFile& file, std::string_view path, const ValidationInputs& inputs,
                         const std::atomic<bool>* cancel, UsageMap* usages = nullptr);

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

// A diagnostic of the file at `path` with the given code, severity and range.
ValidationDiagnostic make_diagnostic(std::shared_ptr<const std::string> path, std::string_view code,
                                     Severity severity, std::string message, Position start,
                                     std::optional<Position> end);
// The same for the file of this run.
ValidationDiagnostic make_diagnostic(const ValidationContext& context, std::string_view code, Severity severity,
                                     std::string message, Position start, std::optional<Position> end);

}  // namespace ctx
}  // namespace qelvok::validation
