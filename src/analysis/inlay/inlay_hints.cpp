/*
 * Produces two kinds of inlay hints for a requested range and merges them into one capped list.
 * Title hints come from a walk of the parse tree, which offers plain and quoted values to a
 * callback; scope hints come from recorded scope changes and are placed by looking at the line's
 * text. Parser lines are 1-based and are converted to 0-based before they are compared with the
 * range. `merge_hints` comes last, as it sets the final order and applies the limit to both kinds
 * together.
 */
#include "analysis/inlay/inlay_hints.hpp"

#include <algorithm>
#include <vector>

#include "analysis/navigation/scanners.hpp"
#include "support/position_units.hpp"
#include "support/unicode.hpp"

namespace qelvok::analysis::inlay {
namespace {

std::uint32_t zero_based(std::uint32_t line) noexcept { return line == 0 ? 0 : line - 1; }

// The range is half-open: a hint exactly at `range.end` is left out.
bool inside(const Range& range, const Position& p) noexcept { return range.start <= p && p < range.end; }

// Values other than tokens and quoted strings give no hint. The callback chooses the hint's
// position, so the exact range check has to wait until it has answered.
void title_of_value(const parser::Value& value, std::uint32_t line, std::uint32_t column, bool bare,
                    const string_table::StringTable& strings, const Range& range, const TitleFn& title,
                    std::vector<Hint>& out) {
  string_table::StringId id = 0;
  if (const auto* token = std::get_if<parser::Token>(&value)) {
    id = token->text.exact;
  } else if (const auto* quoted = std::get_if<parser::Quoted>(&value)) {
    id = quoted->text.exact;
  } else {
    return;
  }
  const auto text = string_table::resolve(strings, id);
  if (!text) return;
  if (auto hint = title(*text, line, column, bare); hint && inside(range, hint->position)) out.push_back(std::move(*hint));
}

}  // namespace

void collect_hints(std::span<const parser::ChildRef> children, const parser::ParsedFile& tree,
                   const string_table::StringTable& strings, const Range& range, const TitleFn& title,
                   std::vector<Hint>& out) {
  for (const parser::ChildRef child : children) {
    // Checked before each child, and one plain child adds at most one hint, so a list that starts
    // within the limit never passes it, even through nested blocks.
    if (out.size() >= kMaxHints) return;
    if (child.kind == parser::ChildKind::Entry) {
      const auto& entry = tree.entry(child);
      if (const auto* block = std::get_if<parser::Block>(&entry.value)) {
        const std::uint32_t first = zero_based(entry.start.line);
        // Taking the larger line keeps the span from running backwards if the value's end lies
        // before the entry's start.
        const std::uint32_t last = zero_based(std::max(entry.start.line, entry.value_end.line));
        if (last >= range.start.line && first <= range.end.line) {
          collect_hints(tree.block(*block), tree, strings, range, title, out);
        }
        continue;
      }
      const std::uint32_t line = zero_based(entry.start.line);
      if (line >= range.start.line && line <= range.end.line) {
        title_of_value(entry.value, line, entry.start.column, false, strings, range, title, out);
      }
    } else if (child.kind == parser::ChildKind::BareValue) {
      const auto& bare = tree.bare_value(child);
      const std::uint32_t line = zero_based(bare.start.line);
      if (line >= range.start.line && line <= range.end.line) {
        title_of_value(bare.value, line, bare.start.column, true, strings, range, title, out);
      }
    }
  }
}

std::optional<Hint> scope_hint(const validation::ScopeChange& change, const game::ScopeRegistry& registry,
                               std::span<const std::string_view> lines, std::string_view encoding, const Range& range) {
  const game::ScopeId after = change.scope_after;
  // A hint appears only if the scope really changed to a specific one that the registry knows,
  // which also means there is an entry to name.
  if (after == change.scope_before || after == game::kAnyScope || after == game::kInvalidScope || !registry.has_scopes() ||
      !registry.scopes_by_id.contains(after)) {
    return std::nullopt;
  }
  const std::uint32_t line = zero_based(change.start_line);
  // A change may point past the given lines; the text is then empty and the column is used without
  // unit conversion.
  const bool exists = line < lines.size();
  const std::string_view text = exists ? lines[line] : std::string_view();
  // The change's parser column as an index into the line's characters (a carriage return takes
  // no column but is a character).
  const std::vector<char32_t> chars = navigation::characters(text);
  const auto start = static_cast<std::uint32_t>(support::paths::column_char_index(chars, change.start_column));
  std::uint32_t column = navigation::find_unquoted_equals(chars, start).value_or(start);
  // Skip white space after the '='; with nothing else after it the place stays.
  std::uint32_t index = 0;
  std::optional<std::uint32_t> first_other;
  // `at` advances in bytes and `index` in characters, so a two-byte letter moves them by 2 and 1.
  // With `column` 6, a space at 6 and '{' at 7, the hint lands on 7.
  for (std::size_t at = 0; at < text.size(); ++index) {
    const auto decoded = support::unicode::decode_utf8(text, at);
    at += decoded.length;
    if (index >= column && !support::unicode::is_white_space(decoded.code_point)) {
      first_other = index;
      break;
    }
  }
  if (first_other) column = *first_other;
  // Columns so far count characters, while the hint must use the units of the client's encoding.
  const std::uint32_t character = exists ? support::paths::chars_to_position_units(text, column, encoding) : column;
  Hint hint{Position{line, character}, "→ " + game::scope_registry::scope_name(registry, after)};
  if (!inside(range, hint.position)) return std::nullopt;
  return hint;
}

// Keeps the order of `changes` and applies no limit; `merge_hints` does both the sorting and the
// cutting.
std::vector<Hint> scope_hints(std::span<const validation::ScopeChange> changes, const game::ScopeRegistry& registry,
                              std::span<const std::string_view> lines, std::string_view encoding, const Range& range) {
  std::vector<Hint> out;
  for (const auto& change : changes) {
    if (auto hint = scope_hint(change, registry, lines, encoding, range)) out.push_back(std::move(*hint));
  }
  return out;
}

// Titles go in first and the sort is stable, so at an equal position the title precedes the scope
// hint. Cutting after the sort drops the hints furthest down the document, whichever kind they
// are.
std::vector<Hint> merge_hints(std::vector<Hint> titles, std::vector<Hint> scopes) {
  titles.insert(titles.end(), std::make_move_iterator(scopes.begin()), std::make_move_iterator(scopes.end()));
  std::stable_sort(titles.begin(), titles.end(), [](const Hint& a, const Hint& b) { return a.position < b.position; });
  if (titles.size() > kMaxHints) titles.resize(kMaxHints);
  return titles;
}

}  // namespace qelvok::analysis::inlay
