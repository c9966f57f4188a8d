#pragma once
// Converting a parsed file into a self-contained `CachedTree` (every token id replaced by its
// exact text) and a validated tree archive back into a `ParsedFile` whose texts are interned in
// the current string table.
//
// The way back treats the archive as hostile: child references, parse order, clause nesting,
// comment ranges and the tree's structural invariants are proved before any text is interned,
// so a damaged or foreign file is refused with a message instead of yielding a tree that later
// walkers cannot handle. A loaded tree has no source byte spans and no parse errors.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "cache/archive_format.hpp"
#include "cache/tree.hpp"
#include "parser/tree.hpp"
#include "string_table/string_table.hpp"

namespace qelvok::cache::convert {

// The messages of a refused conversion.
inline constexpr std::string_view kChildOutOfBounds = "cache child index out of bounds";
inline constexpr std::string_view kChildOutOfOrder = "cache child index out of parse order";
inline constexpr std::string_view kTooDeep = "cache clause nesting too deep";
inline constexpr std::string_view kCommentRangeOrder =
    "cache comment text range is out of order or past the comment text pool";
inline constexpr std::string_view kCommentRangeEmpty = "cache comment text range is empty";
inline constexpr std::string_view kCommentRangeBoundary = "cache comment text range is not on a UTF-8 boundary";
inline constexpr std::string_view kCommentPoolUncovered = "cache comment text pool is not fully covered by comment ranges";
inline constexpr std::string_view kUnsoundTree = "cache tree breaks the syntax tree's structure";

// A chain of this many nested clauses loads; one more is refused.
inline constexpr std::size_t kMaxCachedNesting = 257;

// The record of `file`; none when one of its ids does not resolve in `strings` (such a tree
// must not be stored: it would load back with emptied texts).
std::optional<CachedTree> to_archived(const parser::ParsedFile& file, const string_table::StringTable& strings);

// The tree of a validated archive, its texts interned through `strings`; its error list is
// empty. A refused archive gives a Deserialization error with one of the messages above.
std::variant<parser::ParsedFile, CacheError> from_archived(const archive_format::TreeView& tree,
                                                           const string_table::StringTable& strings);

// The same straight from the bytes of a tree archive, validated while they are decoded (nothing
// is interned and no tree returned unless the whole archive passes `archive_format::validate_tree`;
// its failure gives a Deserialization error of `invalid_prefix` and its text).
std::variant<parser::ParsedFile, CacheError> from_archive_bytes(std::span<const std::uint8_t> bytes,
                                                                const string_table::StringTable& strings,
                                                                std::string_view invalid_prefix);

}  // namespace qelvok::cache::convert
