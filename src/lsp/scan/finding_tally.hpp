#pragma once
// A scan's findings counted by code and severity, with the codes of each file's errors, as they
// were before the ignored codes were applied: the scan's summary is counted from it, and counted
// again when only the ignored codes change, without a scan.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lsp/config/rules_state.hpp"
#include "lsp/protocol/diagnostics.hpp"
#include "support/text_map.hpp"

namespace qelvok::lsp {
struct ServerState;
}

namespace qelvok::lsp::scan::workspace {

class FindingTally {
 public:
  // Adds one validated file's findings (inline ignores applied, the ignored codes not).
  void add_file(const std::vector<protocol::Diagnostic>& diagnostics);
  // The severity totals and the number of files with an error that `ignored_codes` leave, into
  // `summary` (its file counts stay).
  void count(const std::vector<std::string>& ignored_codes, WorkspaceValidationSummary& summary) const;

 private:
  std::uint32_t code_number(const std::optional<std::string>& code);

  // Number 0 stands for no code; code texts are numbered in order of appearance from 1.
  support::TextMap<std::uint32_t> numbers_;
  std::vector<std::optional<std::string>> codes_{std::nullopt};
  // Per code number: errors, warnings, information, hints.
  std::vector<std::array<std::uint64_t, 4>> counts_{std::array<std::uint64_t, 4>{}};
  // Per file with an error: the distinct numbers of its errors' codes.
  std::vector<std::vector<std::uint32_t>> error_codes_;
};

// Counts the last scan's summary again under the ignored codes in force (none without a finished
// scan).
void recount_last_scan_summary(ServerState& state);

}  // namespace qelvok::lsp::scan::workspace
