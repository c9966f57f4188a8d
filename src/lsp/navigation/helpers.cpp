/*
 * Removes repeated locations in place, and turns a token's place in a line into a protocol range.
 * The two functions are independent and keep nothing between calls.
 */
#include "lsp/navigation/helpers.hpp"

#include <boost/unordered/unordered_flat_set.hpp>

#include "support/line_text.hpp"
#include "support/position_units.hpp"
#include "support/unicode.hpp"

namespace qelvok::lsp::navigation::helpers {

namespace {

// Views the URI without owning it, so a key holds only while that string stays unchanged and in
// place.
struct LocationKey {
  std::string_view uri;
  std::uint32_t line = 0;
  std::uint32_t character = 0;
  friend bool operator==(const LocationKey&, const LocationKey&) = default;
};

struct LocationKeyHash {
  std::size_t operator()(const LocationKey& key) const noexcept {
    std::size_t h = boost::hash<std::string_view>()(key.uri);
    boost::hash_combine(h, key.line);
    boost::hash_combine(h, key.character);
    return h;
  }
};

}  // namespace

void dedup_locations(std::vector<protocol::Location>& locations) {
  boost::unordered_flat_set<LocationKey, LocationKeyHash> seen;
  seen.reserve(locations.size());
  std::size_t kept = 0;
  // Starts A, B, A, C keep slots 0 and 1, skip the second A, move C from 3 to 2, and leave a size
  // of 3.
  for (std::size_t i = 0; i < locations.size(); ++i) {
    const auto& location = locations[i];
    // Keys view the kept elements' URIs, which never move once kept (they only move down onto
    // slots below `kept`), so the check runs before the move.
    const LocationKey key{location.uri, location.range.start.line, location.range.start.character};
    if (seen.contains(key)) continue;
    if (kept != i) locations[kept] = std::move(locations[i]);
    // The key is built again from the kept slot, because after the move `key.uri` may view a
    // moved-from string.
    seen.insert(LocationKey{locations[kept].uri, key.line, key.character});
    ++kept;
  }
  locations.resize(kept);
}

protocol::Range token_range(const lines::DocumentLines* lines, std::string_view encoding, std::uint32_t line,
                            std::uint32_t column, std::string_view token) {
  const std::uint32_t width_chars = support::paths::char_count(token);
  if (lines) return lines->to_range(line, column, line, column + width_chars);
  // With no line text to convert `column` by, it is used as given and only the token's width is
  // summed: three ASCII letters at 5 end at 8.
  const bool chars_only = support::paths::counts_characters(encoding);
  std::uint32_t width = 0;
  for (std::size_t i = 0; i < token.size();) {
    const auto decoded = support::unicode::decode_utf8(token, i);
    width += support::paths::position_units_of(decoded.code_point, chars_only);
    i += decoded.length;
  }
  return protocol::Range{{line, column}, {line, column + width}};
}

}  // namespace qelvok::lsp::navigation::helpers
