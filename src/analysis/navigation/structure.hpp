#pragma once
// The structure of a script text read from the text alone, so that documents that do not parse
// still fold and select: matched brace pairs, selection chains, folding ranges, and the name
// search inside a block. Lines are 0-based; columns count characters.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace qelvok::analysis::navigation {

// A matched '{' and '}' outside double-quoted strings and '#' comments (neither continues past
// the end of its line; there are no escapes). Columns count characters as the parser does: a
// carriage return takes none.
struct BracePair {
  std::uint32_t open_line = 0;
  std::uint32_t open_column = 0;
  std::uint32_t close_line = 0;
  std::uint32_t close_column = 0;
  friend bool operator==(const BracePair&, const BracePair&) = default;
};

struct CharPosition {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  friend bool operator==(const CharPosition&, const CharPosition&) = default;
  friend auto operator<=>(const CharPosition&, const CharPosition&) = default;
};

// End exclusive.
struct CharRange {
  CharPosition start;
  CharPosition end;
  friend bool operator==(const CharRange&, const CharRange&) = default;
};

// Every pair, in the order their closing braces occur; unmatched braces are left out.
std::vector<BracePair> brace_pairs(std::string_view text);

// The ranges an editor walks when it grows a selection at (line, character), innermost first: the
// identifier there (none on a brace), then for every enclosing block its inside (when not empty)
// and the block with its braces; a range that does not hold the cursor (its end included) or the
// range before it is left out. `lines` are the text's lines and `pairs` its brace pairs. The
// cursor and the ranges count position units of `encoding` (a carriage return inside a line is
// one unit; it parts words and belongs to no range's ends).
std::vector<CharRange> selection_chain(std::span<const std::string_view> lines, std::span<const BracePair> pairs,
                                       std::uint32_t line, std::uint32_t character, std::string_view encoding);

enum class FoldKind : std::uint8_t { Comment, Region };

struct FoldRange {
  std::uint32_t start_line = 0;
  std::uint32_t end_line = 0;
  FoldKind kind = FoldKind::Region;
  friend bool operator==(const FoldRange&, const FoldRange&) = default;
};

// Blocks spanning lines, in the order they close.
std::vector<FoldRange> brace_folding_ranges(std::string_view text);

enum class RegionMarker : std::uint8_t { None, Start, End };
// "#region" or "#endregion", alone or followed by white space, on a line without its leading
// white space.
RegionMarker region_marker(std::string_view trimmed_line);

// Runs of at least two comment lines, and "#region" ... "#endregion" pairs, in the order they end.
std::vector<FoldRange> comment_and_region_folding_ranges(std::string_view text);

// The first whole-word, case-sensitive occurrence of `name` inside the first block that opens at
// or after (line, column) (the earliest opening; on a tie the earliest closing): after its '{'
// and before its '}'. None when there is no such block or the name is not in it.
std::optional<CharPosition> find_name_in_block(std::string_view text, std::uint32_t line, std::uint32_t column,
                                               std::string_view name);

}  // namespace qelvok::analysis::navigation
