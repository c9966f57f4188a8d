/*
 * Grades a name in two steps, first requiring the query as a substring, then telling a whole,
 * leading or inner hit apart, with separate paths for ASCII and other names.
 */
#include "analysis/navigation/symbol_match.hpp"

#include <algorithm>

#include "support/text.hpp"
#include "support/unicode.hpp"

namespace qelvok::analysis::navigation {

std::optional<std::uint8_t> match_symbol_name(std::string_view name, std::string_view query) {
  if (query.empty()) return 2;
  const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    if (name.size() < query.size()) return std::nullopt;
    bool found = false;
    for (std::size_t i = 0; i + query.size() <= name.size() && !found; ++i) {
      found = support::ascii_iequals(name.substr(i, query.size()), query);
    }
    if (!found) return std::nullopt;
    // A hit in a name of equal length can only start at 0, so it covers the whole name.
    if (name.size() == query.size()) return 0;
    return support::ascii_istarts_with(name, query) ? 1 : 2;
  }
  // Lower-casing can change the byte length, so sizes and prefixes are compared on this copy.
  const std::string lower = support::unicode::to_lower(name);
  if (lower.find(query) == std::string::npos) return std::nullopt;
  if (lower == query) return 0;
  if (lower.size() < query.size()) return 2;
  return std::string_view(lower).starts_with(query) ? 1 : 2;
}

}  // namespace qelvok::analysis::navigation
