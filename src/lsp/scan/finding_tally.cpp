/*
 * Keeps severity counts per code so that a summary can be worked out under any list of ignored
 * codes. `add_file` gathers the numbers and `count` only reads them, so it can be repeated with
 * another list.
 */
#include "lsp/scan/finding_tally.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "lsp/core/state.hpp"
#include "lsp/pipeline/diagnostic_conversion.hpp"

namespace qelvok::lsp::scan::workspace {

std::uint32_t FindingTally::code_number(const std::optional<std::string>& code) {
  if (!code) return 0;
  if (auto it = numbers_.find(*code); it != numbers_.end()) return it->second;
  // The list starts with the entry for no code, so the first code text gets 1. The three
  // containers must grow together, because the number indexes both vectors.
  const auto number = static_cast<std::uint32_t>(codes_.size());
  numbers_.emplace(*code, number);
  codes_.push_back(*code);
  counts_.push_back({});
  return number;
}

void FindingTally::add_file(const std::vector<protocol::Diagnostic>& diagnostics) {
  std::vector<std::uint32_t> errors;
  for (const auto& diagnostic : diagnostics) {
    // Severity minus one is the column below, so values outside 1 to 4 are skipped.
    if (diagnostic.severity < 1 || diagnostic.severity > 4) continue;
    const std::uint32_t number = code_number(diagnostic.code);
    ++counts_[number][diagnostic.severity - 1];
    if (diagnostic.severity == 1 && std::find(errors.begin(), errors.end(), number) == errors.end()) {
      errors.push_back(number);
    }
  }
  if (!errors.empty()) error_codes_.push_back(std::move(errors));
}

void FindingTally::count(const std::vector<std::string>& ignored_codes, WorkspaceValidationSummary& summary) const {
  std::vector<bool> ignored(codes_.size(), false);
  std::array<std::uint64_t, 4> totals{};
  for (std::size_t i = 0; i < codes_.size(); ++i) {
    ignored[i] = validate::is_code_ignored(codes_[i], ignored_codes);
    if (ignored[i]) continue;
    for (std::size_t s = 0; s < totals.size(); ++s) totals[s] += counts_[i][s];
  }
  std::uint64_t files_with_errors = 0;
  for (const auto& numbers : error_codes_) {
    // A file whose errors have the codes 1 and 2 still counts when only 1 is ignored, and no
    // longer when both are.
    files_with_errors += std::any_of(numbers.begin(), numbers.end(), [&ignored](std::uint32_t n) { return !ignored[n]; });
  }
  summary.total_errors = totals[0];
  summary.total_warnings = totals[1];
  summary.total_infos = totals[2];
  summary.total_hints = totals[3];
  summary.files_with_errors = files_with_errors;
}

void recount_last_scan_summary(ServerState& state) {
  std::vector<std::string> ignored_codes;
  {
    std::shared_lock lock(state.settings_mutex);
    ignored_codes = state.settings.ignored_error_codes;
  }
  // The ignored codes were copied first, so the settings mutex is not held together with this one.
  std::lock_guard lock(state.last_scan_summary_mutex);
  if (state.last_scan_summary && state.last_scan_tally) state.last_scan_tally->count(ignored_codes, *state.last_scan_summary);
}

}  // namespace qelvok::lsp::scan::workspace
