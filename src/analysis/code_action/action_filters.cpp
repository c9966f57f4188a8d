/*
 * Decides which action kinds to compute and which diagnostics get an ignore action, using plain
 * string tests without shared state.
 */
#include "analysis/code_action/action_filters.hpp"

#include <algorithm>

#include "support/text.hpp"

namespace qelvok::analysis::code_action {

bool kind_requested(const std::optional<std::vector<std::string>>& only, std::string_view kind) {
  // An absent list allows everything, but a list that is present and empty allows nothing.
  if (!only) return true;
  return std::any_of(only->begin(), only->end(), [kind](const std::string& listed) {
    if (kind == listed) return true;
    // The dot must follow directly, so "source.fix" does not request "source.fixAll". The size
    // test comes first and keeps the index in range.
    return kind.size() > listed.size() && kind.starts_with(listed) && kind[listed.size()] == '.';
  });
}

bool is_ignorable_code(std::string_view code) {
  // The fixed indexes below rely on this length check.
  if (code.size() != 5) return false;
  if (code[0] != 'Q' && code[0] != 'q') return false;
  if (code[1] != 'Z' && code[1] != 'z') return false;
  return std::all_of(code.begin() + 2, code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::size_t> ignore_code_firsts(std::span<const std::optional<std::string>> codes,
                                            std::span<const std::string> ignored) {
  std::vector<std::size_t> firsts;
  std::vector<std::string_view> seen;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (!codes[i] || !is_ignorable_code(*codes[i])) continue;
    const std::string_view code = *codes[i];
    if (std::find(seen.begin(), seen.end(), code) != seen.end()) continue;
    // Recorded before the configured test, so a repeat of an ignored code is skipped without
    // searching `ignored` again.
    seen.push_back(code);
    const bool configured = std::any_of(ignored.begin(), ignored.end(), [code](const std::string& entry) {
      return entry.size() == 5 && support::ascii_iequals(entry, code);
    });
    if (!configured) firsts.push_back(i);
  }
  return firsts;
}

}  // namespace qelvok::analysis::code_action
