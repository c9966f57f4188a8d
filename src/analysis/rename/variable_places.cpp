#include "analysis/rename/variable_places.hpp"

#include <algorithm>
#include <cstring>

#include "analysis/navigation/scanners.hpp"
#include "support/text.hpp"
#include "support/unicode.hpp"

namespace qelvok::analysis::rename {

namespace nav = analysis::navigation;

namespace {

std::string_view bare_name(std::string_view variable) { return variable.substr(variable.starts_with('@') ? 1 : 0); }

constexpr char ascii_upper(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Whether `text` holds `lower` (ASCII lower-cased) as a substring, ASCII case ignored. Candidates
// are found by memchr on both spellings of the first byte, each next position kept until used.
bool contains_ascii_ci(std::string_view text, std::string_view lower) {
  const std::size_t n = lower.size();
  if (n == 0) return true;
  if (text.size() < n) return false;
  const std::size_t last = text.size() - n;  // candidate starts lie at or below `last`
  const char first[2] = {lower.front(), ascii_upper(lower.front())};
  const int spellings = first[0] == first[1] ? 1 : 2;
  std::size_t next[2] = {0, 0};
  bool stale[2] = {true, true};
  std::size_t at = 0;
  while (at <= last) {
    for (int s = 0; s < spellings; ++s) {
      if (!stale[s] && next[s] >= at) continue;
      const void* found = std::memchr(text.data() + at, first[s], last - at + 1);
      next[s] = found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) : text.size();
      stale[s] = false;
    }
    const std::size_t candidate = spellings == 1 ? next[0] : std::min(next[0], next[1]);
    if (candidate > last) return false;
    bool equal = true;
    for (std::size_t k = 1; k < n && equal; ++k) equal = support::ascii_lower(text[candidate + k]) == lower[k];
    if (equal) return true;
    at = candidate + 1;
  }
  return false;
}

// Whether a text may hold a place: '@name' (ASCII case ignored), or the name and an inline
// expression's opening "@[".
bool may_hold(std::string_view text, std::string_view at_lower, std::string_view lower) {
  if (text.find('@') == std::string_view::npos) return false;
  return contains_ascii_ci(text, at_lower) || (text.find("@[") != std::string_view::npos && contains_ascii_ci(text, lower));
}

constexpr char32_t lower32(char32_t c) noexcept { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// Whether the characters at `p` spell `word` (ASCII case ignored) with no identifier character
// right after them; the character before is the caller's to check.
bool name_at(std::span<const char32_t> chars, std::size_t p, std::span<const char32_t> word) {
  if (p + word.size() > chars.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (lower32(chars[p + k]) != lower32(word[k])) return false;
  }
  return p + word.size() == chars.size() || !nav::is_identifier_char(chars[p + word.size()]);
}

bool blank(char32_t c) { return c == ' ' || c == '\t' || c == '\r'; }

// After a name ending at `end`: the value of a definition ('=' not followed by '='), or none.
std::optional<std::string> assigned_value(std::span<const char32_t> chars, std::size_t end) {
  std::size_t i = end;
  while (i < chars.size() && blank(chars[i])) ++i;
  if (i >= chars.size() || chars[i] != '=') return std::nullopt;
  ++i;
  if (i < chars.size() && chars[i] == '=') return std::nullopt;
  while (i < chars.size() && blank(chars[i])) ++i;
  std::size_t stop = i;
  if (stop < chars.size() && chars[stop] == '"') {
    ++stop;
    while (stop < chars.size() && chars[stop] != '"') ++stop;
    if (stop < chars.size()) ++stop;
  } else {
    while (stop < chars.size() && !blank(chars[stop]) && chars[stop] != '#' && chars[stop] != '{' &&
           chars[stop] != '}') {
      ++stop;
    }
  }
  std::string value;
  for (std::size_t k = i; k < stop; ++k) support::unicode::append_utf8(value, chars[k]);
  return value;
}

// The block depth after a line that holds no place: braces outside quotes and the comment.
std::size_t depth_after(std::string_view line, std::size_t depth) {
  bool quoted = false;
  for (const char c : line) {
    if (c == '"') {
      quoted = !quoted;
    } else if (quoted) {
      continue;
    } else if (c == '#') {
      break;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && depth > 0) {
      --depth;
    }
  }
  return depth;
}

// Characters the parser reads as they stand wherever they stand: a comment mark, a quote and the
// braces. An inline expression ends at them, as at its ']'.
bool ends_inline(char32_t c) { return c == '#' || c == '"' || c == '{' || c == '}'; }

// The places of the name `word` in one line's characters, each given to `emit` as (first
// character, past-the-end character, kind, a definition's value); `depth` is the block depth
// before the line and after it.
template <class Emit>
void scan_line(std::span<const char32_t> chars, std::span<const char32_t> word, std::size_t& depth, Emit&& emit) {
  const std::size_t width = word.size();
  bool quoted = false;
  bool in_inline = false;
  for (std::size_t p = 0; p < chars.size(); ++p) {
    const char32_t c = chars[p];
    const bool word_start = p == 0 || !nav::is_identifier_char(chars[p - 1]);
    if (in_inline && ends_inline(c)) in_inline = false;
    if (in_inline) {
      // An expression runs to its ']', to the line's end or to a character that ends it (above).
      if (c == ']') {
        in_inline = false;
      } else if (c != '@' && word_start && (p == 0 || chars[p - 1] != '@') && name_at(chars, p, word)) {
        emit(p, p + width, VariablePlaceKind::Inline, std::string());
        p += width - 1;
        continue;
      }
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == '#' && !quoted) {
      break;
    } else if (!quoted && c == '{') {
      ++depth;
    } else if (!quoted && c == '}') {
      if (depth > 0) --depth;
    } else if (!quoted && c == '@' && p + 1 < chars.size() && chars[p + 1] == '[') {
      in_inline = true;
      ++p;
      continue;
    }
    if (c == '@' && word_start && name_at(chars, p + 1, word)) {
      std::optional<std::string> value;
      if (!quoted && !in_inline && depth == 0) value = assigned_value(chars, p + 1 + width);
      if (value) {
        emit(p, p + 1 + width, VariablePlaceKind::Definition, std::move(*value));
      } else {
        emit(p, p + 1 + width, VariablePlaceKind::Use, std::string());
      }
      p += width;
    }
  }
}

}  // namespace

bool may_hold_variable(std::string_view text, std::string_view variable) {
  const std::string_view bare = bare_name(variable);
  if (bare.empty()) return false;
  const std::string lower = support::ascii_lower(bare);
  return may_hold(text, "@" + lower, lower);
}

std::vector<VariablePlace> variable_places(std::span<const std::string_view> lines, std::string_view encoding,
                                           std::string_view variable, support::paths::TextSource source) {
  std::vector<VariablePlace> out;
  const std::string_view bare = bare_name(variable);
  if (bare.empty()) return out;
  const std::string lower = support::ascii_lower(bare);
  const std::string at_lower = "@" + lower;
  const std::vector<char32_t> word = nav::characters(bare);
  nav::LineChars decoded(lines, encoding, source);
  std::size_t depth = 0;
  for (std::uint32_t line = 0; line < lines.size(); ++line) {
    if (!may_hold(lines[line], at_lower, lower)) {
      depth = depth_after(lines[line], depth);
      continue;
    }
    const auto chars = decoded.of(line);
    scan_line(chars, word, depth, [&](std::size_t start, std::size_t end, VariablePlaceKind kind, std::string value) {
      std::string name;
      if (kind == VariablePlaceKind::Definition) {
        for (std::size_t k = start; k < end; ++k) support::unicode::append_utf8(name, chars[k]);
      }
      out.push_back(VariablePlace{EditRange{line, decoded.units(line, static_cast<std::uint32_t>(start)), line,
                                            decoded.units(line, static_cast<std::uint32_t>(end))},
                                  kind, std::move(value), std::move(name)});
    });
  }
  return out;
}

std::optional<InlineVariableName> inline_variable_at(std::span<const char32_t> line, std::size_t column) {
  std::size_t start = std::min(column, line.size());
  while (start > 0 && nav::is_identifier_char(line[start - 1])) --start;
  std::size_t end = std::min(column, line.size());
  while (end < line.size() && nav::is_identifier_char(line[end])) ++end;
  if (start == end || (start > 0 && line[start - 1] == '@')) return std::nullopt;
  // A number names no variable.
  if ((line[start] >= '0' && line[start] <= '9') || line[start] == '.') return std::nullopt;
  const std::span<const char32_t> word = line.subspan(start, end - start);
  std::size_t depth = 0;
  bool found = false;
  scan_line(line, word, depth, [&](std::size_t at, std::size_t, VariablePlaceKind kind, std::string) {
    found = found || (at == start && kind == VariablePlaceKind::Inline);
  });
  if (!found) return std::nullopt;
  InlineVariableName out{"@", static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end)};
  for (const char32_t c : word) support::unicode::append_utf8(out.variable, c);
  return out;
}

std::vector<RenameEdit> variable_place_edits(std::span<const VariablePlace> places, std::string_view replacement) {
  const std::string_view bare_new = bare_name(replacement);
  std::vector<RenameEdit> out;
  out.reserve(places.size());
  for (const VariablePlace& place : places) {
    out.push_back(RenameEdit{place.range,
                             std::string(place.kind == VariablePlaceKind::Inline ? bare_new : replacement)});
  }
  return out;
}

std::vector<RenameEdit> variable_occurrence_edits(std::span<const std::string_view> lines, std::string_view encoding,
                                                  std::string_view variable, std::string_view replacement,
                                                  support::paths::TextSource source) {
  return variable_place_edits(variable_places(lines, encoding, variable, source), replacement);
}

std::optional<RenameError> variable_name_taken(bool defined, std::string_view old_name, std::string_view new_name) {
  if (!defined || support::ascii_iequals(old_name, new_name)) return std::nullopt;
  return already_exists_error("scripted variable", new_name);
}

}  // namespace qelvok::analysis::rename
