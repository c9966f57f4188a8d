/*
 * Line scanners that work on decoded code points, so the columns they take and return are
 * characters, and conversion to the editor's position units happens separately. The word searches
 * share one notion of an identifier character and of a whole word, and stop at a '#' outside
 * quotes. `LineChars` keeps the last line decoded for repeated queries, and `OccurrenceCursor`
 * hands out the matches of several lines one at a time.
 */
#include "analysis/navigation/scanners.hpp"

#include <algorithm>

#include "support/line_text.hpp"
#include "support/position_units.hpp"
#include "support/text.hpp"
#include "support/unicode.hpp"

namespace qelvok::analysis::navigation {

namespace unicode = support::unicode;

std::vector<char32_t> characters(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t offset = 0; offset < text.size();) {
    const auto decoded = unicode::decode_utf8(text, offset);
    out.push_back(decoded.code_point);
    offset += decoded.length;
  }
  return out;
}

// Decides word borders for the scans here. '.' and '_' join a word, so "a.b_c" is one identifier,
// while '-', ':' and '$' end it.
bool is_identifier_char(char32_t c) noexcept {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
  }
  return unicode::is_alphabetic(c) || unicode::is_numeric(c);
}

namespace {

constexpr char32_t lower_ascii(char32_t c) noexcept { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

bool whole_at(std::span<const char32_t> chars, std::size_t p, std::size_t w) {
  const bool before = p == 0 || !is_identifier_char(chars[p - 1]);
  const bool after = p + w >= chars.size() || !is_identifier_char(chars[p + w]);
  return before && after;
}

// The caller must ensure that `p + word.size()` stays within `chars`; nothing is checked here.
bool equal_at(std::span<const char32_t> chars, std::size_t p, std::span<const char32_t> word,
              bool ignore_case) {
  for (std::size_t k = 0; k < word.size(); ++k) {
    const char32_t a = chars[p + k];
    const char32_t b = word[k];
    if (ignore_case ? lower_ascii(a) != lower_ascii(b) : a != b) return false;
  }
  return true;
}

}  // namespace

LineChars::LineChars(std::span<const std::string_view> lines, std::string_view encoding,
                     support::paths::TextSource source)
    : lines_(lines),
      characters_(support::paths::counts_characters(encoding)),
      hidden_mark_(!lines.empty() && support::paths::hides_byte_order_mark(lines[0], source)) {}

// The span points into the cached line, so a call for a different line, through `of` or `units`,
// invalidates it. A line past the end gives an empty span and leaves the cache alone.
std::span<const char32_t> LineChars::of(std::uint32_t line) {
  if (line >= lines_.size()) return {};
  if (line_ != line) {
    chars_ = characters(lines_[line]);
    line_ = line;
  }
  return chars_;
}

// Turns a character column into position units. The offsets are cached by line apart from the
// characters, because `of` may have moved to another line since. A column past the end takes the
// last offset, and a line that does not exist returns the column unchanged.
std::uint32_t LineChars::units(std::uint32_t line, std::uint32_t column) {
  if (line >= lines_.size()) return column;
  if (units_line_ != line) {
    support::paths::position_unit_offsets(of(line), characters_, units_);
    units_line_ = line;
  }
  const std::uint32_t units = units_[std::min<std::size_t>(column, units_.size() - 1)];
  // The editor shows a file read from disk without its mark.
  if (line == 0 && hidden_mark_) return support::paths::units_after_mark(units);
  return units;
}

std::optional<std::uint32_t> find_word_in_line(std::string_view line, std::string_view word, std::uint32_t start) {
  return find_word_in_line(characters(line), characters(word), start);
}

// Gives the first case-sensitive whole-word match at or after `start`. Quotes are counted from
// `start`, not from the beginning of the line.
std::optional<std::uint32_t> find_word_in_line(std::span<const char32_t> chars, std::span<const char32_t> target,
                                               std::uint32_t start) {
  const std::size_t n = chars.size();
  const std::size_t w = target.size();
  // Widened before adding, so a large `start` cannot wrap round in 32 bits and pass the check.
  if (w == 0 || n < std::size_t{start} + w) return std::nullopt;
  bool quoted = false;
  for (std::size_t p = start; p + w <= n; ++p) {
    const char32_t c = chars[p];
    if (c == '"') {
      quoted = !quoted;
    } else if (c == '#' && !quoted) {
      return std::nullopt;
    }
    if (equal_at(chars, p, target, false) && whole_at(chars, p, w)) return static_cast<std::uint32_t>(p);
  }
  return std::nullopt;
}

std::vector<std::uint32_t> find_word_occurrences(std::string_view line, std::string_view word, bool ignore_case) {
  std::vector<std::uint32_t> out;
  if (word.empty()) return out;
  // A byte search spares decoding lines without the word. It is case-sensitive, so it can rule
  // nothing out when case is ignored.
  if (!ignore_case && line.find(word) == std::string_view::npos) return out;
  const std::vector<char32_t> chars = characters(line);
  const std::vector<char32_t> target = characters(word);
  const std::size_t n = chars.size();
  const std::size_t w = target.size();
  if (w > n) return out;
  bool quoted = false;
  for (std::size_t p = 0; p < n; ++p) {
    const char32_t c = chars[p];
    if (c == '"') {
      quoted = !quoted;
    } else if (c == '#' && !quoted) {
      break;
    }
    // Checked after the quote and comment tests, so matches inside strings count and those in a
    // comment do not.
    if (p + w <= n && equal_at(chars, p, target, ignore_case) && whole_at(chars, p, w)) {
      out.push_back(static_cast<std::uint32_t>(p));
    }
  }
  return out;
}

// Grows both ways from the column, so a cursor just behind a word still finds it: in "a = foo"
// columns 4 to 7 give "foo", and column 3 gives nothing.
std::optional<std::string> identifier_at_column(std::string_view line, std::uint32_t column) {
  const std::vector<char32_t> chars = characters(line);
  const std::size_t i = std::min<std::size_t>(column, chars.size());
  std::size_t start = i;
  while (start > 0 && is_identifier_char(chars[start - 1])) --start;
  std::size_t end = i;
  while (end < chars.size() && is_identifier_char(chars[end])) ++end;
  if (start == end) return std::nullopt;
  std::string out;
  for (std::size_t k = start; k < end; ++k) unicode::append_utf8(out, chars[k]);
  return out;
}

std::optional<std::string> word_at_line_column(std::string_view text, std::uint32_t line, std::uint32_t column) {
  const auto lines = support::paths::split_lines(text);
  if (line >= lines.size()) return std::nullopt;
  return identifier_at_column(lines[line], column);
}

// Without a text, `character` is taken as the start. With one, the start moves back over the
// identifier characters before the position: for the prefix "x = fo" it becomes 4, and the name
// "foo" gives 4 to 7. The width comes from `name`, never from the text.
UnitSpan identifier_range_at(std::optional<std::string_view> text, std::uint32_t line, std::uint32_t character,
                             std::string_view name, std::string_view encoding) {
  const bool chars_only = support::paths::counts_characters(encoding);
  std::uint32_t start = character;
  if (text) {
    const std::string_view prefix = support::paths::line_prefix_at(*text, line, character, encoding);
    const std::vector<char32_t> chars = characters(prefix);
    std::size_t k = chars.size();
    while (k > 0 && is_identifier_char(chars[k - 1])) --k;
    start = 0;
    // Sums units rather than using `k`, since a character may take more than one unit in the
    // editor's encoding.
    for (std::size_t i = 0; i < k; ++i) start += support::paths::position_units_of(chars[i], chars_only);
  }
  std::uint32_t width = 0;
  for (const char32_t c : characters(name)) width += support::paths::position_units_of(c, chars_only);
  return UnitSpan{start, start + width};
}

std::optional<std::uint32_t> find_unquoted_equals(std::string_view line, std::uint32_t start) {
  return find_unquoted_equals(characters(line), start);
}

// Gives the column just after the first '=' outside quotes: 3 for "a = 1". Quotes are counted from
// `start`, and '#' has no special meaning here.
std::optional<std::uint32_t> find_unquoted_equals(std::span<const char32_t> chars, std::uint32_t start) {
  if (chars.size() < start) return std::nullopt;
  bool quoted = false;
  std::uint32_t backslashes = 0;
  for (std::size_t c = start; c < chars.size(); ++c) {
    switch (chars[c]) {
      case '"':
        // An odd run of backslashes escapes the quote; an even run is only escaped backslashes, so
        // the quote counts.
        if (backslashes % 2 == 0) quoted = !quoted;
        backslashes = 0;
        break;
      case '=':
        if (!quoted) return static_cast<std::uint32_t>(c + 1);
        backslashes = 0;
        break;
      case '\\':
        ++backslashes;
        break;
      default:
        backslashes = 0;
        break;
    }
  }
  return std::nullopt;
}

// Gives the column after the opening '$' of each parameter called `name`, which must be lower case
// because only the line's text is lowered. A default after '|' is left out of the comparison:
// "$A|b$" matches "a" at 1.
std::vector<std::uint32_t> dollar_parameters(std::string_view line, std::string_view name) {
  const std::vector<char32_t> chars = characters(line);
  std::vector<std::size_t> dollars;
  bool quoted = false;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (chars[i] == '"') {
      quoted = !quoted;
    } else if (chars[i] == '#' && !quoted) {
      break;
    } else if (chars[i] == '$') {
      dollars.push_back(i);
    }
  }
  std::vector<std::uint32_t> out;
  std::size_t k = 1;
  while (k < dollars.size()) {
    const std::size_t open = dollars[k - 1];
    const std::size_t close = dollars[k];
    if (close == open + 1) {
      // Steps by one, so the second '$' of "$$" may still open a parameter.
      ++k;
      continue;
    }
    std::size_t end = open + 1;
    while (end < close && chars[end] != '|') ++end;
    bool usable = end > open + 1;
    std::string lowered;
    for (std::size_t i = open + 1; i < end && usable; ++i) {
      const char32_t c = chars[i];
      const bool ok = c < 0x80 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                   c == '.' || c == '_');
      if (!ok) usable = false;
      lowered.push_back(static_cast<char>(lower_ascii(c)));
    }
    if (!usable) {
      // The closing '$' is tried as an opener next: in "$ $A$" the first pair holds a space, and
      // the second then gives "a" at 3.
      ++k;
      continue;
    }
    if (lowered == name) out.push_back(static_cast<std::uint32_t>(open + 1));
    // Both dollars are spent, so the text between two parameters is not read as one.
    k += 2;
  }
  return out;
}

// The key is what stands before the first ':' with outer white space removed: the line "  KEY:0"
// matches "key" at 2.
std::optional<std::uint32_t> loc_key_column(std::string_view line, std::string_view key) {
  const std::vector<char32_t> chars = characters(line);
  std::size_t lead = 0;
  while (lead < chars.size() && unicode::is_white_space(chars[lead])) ++lead;
  std::size_t colon = lead;
  while (colon < chars.size() && chars[colon] != ':') ++colon;
  if (colon == chars.size()) return std::nullopt;
  std::size_t end = colon;
  while (end > lead && unicode::is_white_space(chars[end - 1])) --end;
  std::string candidate;
  for (std::size_t i = lead; i < end; ++i) unicode::append_utf8(candidate, chars[i]);
  if (candidate.empty() || candidate.size() != key.size() || !support::ascii_iequals(candidate, key)) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(lead);
}

namespace {

// Write when '=' follows the character at `end` after white space only.
HighlightKind key_position_at(std::span<const char32_t> chars, std::size_t end) {
  // Only the first character after the white space counts: "foo = 1" is a write, "foo >= 1" a
  // read.
  if (end > chars.size()) return HighlightKind::Read;
  while (end < chars.size() && unicode::is_white_space(chars[end])) ++end;
  return (end < chars.size() && chars[end] == '=') ? HighlightKind::Write : HighlightKind::Read;
}

}  // namespace

// The word's length is added in characters, since its byte size would overshoot for non-ASCII
// names.
HighlightKind is_key_position(std::string_view line, std::uint32_t column, std::string_view word) {
  return key_position_at(characters(line), std::size_t{column} + support::paths::char_count(word));
}

bool contains_ignore_ascii_case(std::string_view haystack, std::string_view needle) noexcept {
  if (needle.empty()) return true;
  if (needle.size() > haystack.size()) return false;
  const char first = support::ascii_lower(needle[0]);
  for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    // Comparing the first byte alone avoids a full comparison at most positions that cannot match.
    if (support::ascii_lower(haystack[i]) != first) continue;
    if (support::ascii_iequals(haystack.substr(i, needle.size()), needle)) return true;
  }
  return false;
}

// The length is taken from `word_`, as the parameter has been moved from by then; `word_` must
// therefore be initialised before `word_chars_`.
OccurrenceCursor::OccurrenceCursor(std::span<const std::string_view> lines, std::string word)
    : lines_(lines), word_(std::move(word)), word_chars_(support::paths::char_count(word_)) {}

// Each call resumes where the last one stopped. A line is searched once, when first reached, and
// the characters are decoded again only if it has matches, for the read or write test. Once the
// lines run out, further calls keep returning nothing.
std::optional<Occurrence> OccurrenceCursor::next() {
  while (line_ < lines_.size()) {
    if (!line_loaded_) {
      columns_ = find_word_occurrences(lines_[line_], word_, false);
      chars_ = columns_.empty() ? std::vector<char32_t>() : characters(lines_[line_]);
      column_index_ = 0;
      line_loaded_ = true;
    }
    if (column_index_ < columns_.size()) {
      const std::uint32_t column = columns_[column_index_++];
      return Occurrence{static_cast<std::uint32_t>(line_), column,
                        key_position_at(chars_, std::size_t{column} + word_chars_)};
    }
    ++line_;
    line_loaded_ = false;
  }
  return std::nullopt;
}

// Takes off one pair at most, and only when both ends are quotes; a lone '"' is returned as it is.
// The result is a view into `text`.
std::string_view unquote(std::string_view text) noexcept {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
  return text;
}

}  // namespace qelvok::analysis::navigation
