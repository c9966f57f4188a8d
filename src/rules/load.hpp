#pragma once
// Rules loading: a rules directory becomes the finished rule set and the findings about it.
//
// The directory is listed (sorted by name, recursively, links never followed), every file is
// read, parsed and converted on its own on the data-parallel pool, the per-file results are
// merged in listing order, post-processed, the indexes are built and the references checked.
// The load never fails: every problem is a finding, and loading goes on with what could be read.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "parser/tree.hpp"
#include "rules/config_validation.hpp"
#include "rules/findings.hpp"
#include "rules/rule_set.hpp"
#include "string_table/string_table.hpp"

namespace qelvok::rules {

// The limits of one load; zero means no limit.
struct ScanBudget {
  std::uint64_t max_files = 0;        // most rules files one listing accepts
  std::uint64_t max_total_bytes = 0;  // most bytes all files of one load may read together
  std::uint64_t max_read_bytes = 0;   // most bytes of one file
  friend bool operator==(const ScanBudget&, const ScanBudget&) = default;
};

// What the server gives every rules load: 100,000 files, 2 GiB in all, 64 MiB per file.
inline constexpr ScanBudget kRulesScanBudget{100000, 2147483648ULL, 67108864ULL};

// The result of the per-file step for one listed path.
struct RulesFileResult {
  RuleSet rules;
  std::vector<RuleReference> references;
  std::vector<DefinitionSite> definitions;
  std::vector<std::pair<std::string, std::string>> log_modifiers;  // (name, category)
  std::vector<RulesDiagnostic> findings;
};

// The finished rule set and every finding, in load order: the listing's, each file's in path
// order, then the unexpanded single aliases (QZ602), then the undefined references (QZ601).
struct LoadedRules {
  RuleSet rules;
  std::vector<RulesDiagnostic> findings;
};

LoadedRules load_rules(const std::filesystem::path& directory,
                       const string_table::StringTable& table, const ScanBudget& budget);

// Appends the rules files below the directory in listing order: entries sorted by file name as
// byte strings, a directory's files before the next entry, links passed over. Takes files whose
// extension is "qzt" (ASCII case-insensitively) and "logs/modifiers.log" files, each one
// decrementing `allowance`; at 0 the listing stops (logged, no finding).
void list_rule_files(const std::filesystem::path& directory,
                     std::vector<std::filesystem::path>& paths,
                     std::vector<RulesDiagnostic>& findings, std::uint64_t& allowance);

// True for a file named "modifiers.log" in a directory named "logs" (ASCII case-insensitively).
bool is_modifiers_log(const std::filesystem::path& path);

// The per-file step for every path on the data-parallel pool; result i belongs to path i.
std::vector<RulesFileResult> load_rule_files(const std::vector<std::filesystem::path>& paths,
                                             const string_table::StringTable& table,
                                             const ScanBudget& budget,
                                             std::atomic<std::uint64_t>& bytes_read);

// Reads, parses and converts one listed file ("folders.qzt" and "modifiers.log" are read as
// lists). Never throws.
RulesFileResult load_rule_file(const std::filesystem::path& path,
                               const string_table::StringTable& table, const ScanBudget& budget,
                               std::atomic<std::uint64_t>& bytes_read);

// The QZ604 finding of one parse error of a rules file.
RulesDiagnostic parse_error_diagnostic(const std::filesystem::path& path,
                                       const parser::ParseError& error);

// The folder lines of a "folders.qzt" text: trimmed, empty lines and '#' lines passed over.
std::vector<std::string> read_folder_lines(std::string_view text);

// The (name, category) pairs of a "modifiers.log" text: lines "- NAME, Category: CATEGORY".
std::vector<std::pair<std::string, std::string>> read_modifier_log(std::string_view text);

}  // namespace qelvok::rules
