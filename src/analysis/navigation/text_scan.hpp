#pragma once
// The reference search over one document text: where any of a set of names occurs as a whole
// word, ASCII case ignored, outside comments.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qelvok::analysis::navigation {

// One match: 0-based line and its start and end in position units of that line.
struct TextMatch {
  std::uint32_t line = 0;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  friend bool operator==(const TextMatch&, const TextMatch&) = default;
};

// Every whole-word occurrence of the (lower-case) names, in line order, then name order, then
// column order. A text that holds none of the names is answered without splitting it; lines are
// scanned one at a time with one lower-cased copy of the current line, so the memory used
// beyond the text is that of its longest line. A line of ASCII bytes only is searched byte by
// byte (its columns are its byte offsets); other lines are decoded into characters.
std::vector<TextMatch> scan_text_for_names(std::span<const std::string> names, std::string_view text,
                                           std::string_view encoding);

}  // namespace qelvok::analysis::navigation
