#include "support/line_text.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "support/position_units.hpp"
#include "support/unicode.hpp"
#include "support/text.hpp"

namespace qelvok::support::paths {
namespace {

bool is_operator_char(char32_t c) { return c == '<' || c == '=' || c == '>' || c == '!' || c == '?'; }

bool is_parameter_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_';
}

// Whether the text between two '$' names a parameter: a name, then an optional "|default".
bool is_parameter_name(std::string_view between) noexcept {
  const std::string_view name = between.substr(0, between.find('|'));
  return !name.empty() && std::all_of(name.begin(), name.end(), is_parameter_name_char);
}

// Whether the parser takes the ASCII character at `at` into a key: any visible character but
// '#', '=', '{', '}', '~', '%', '*', '+', ',', '/', ';', the backslash and '`'; a '?' right before '=' ends
// the key (the operator "?=").
bool is_key_byte(std::string_view text, std::size_t at) noexcept {
  const char c = text[at];
  if (c < 0x21 || c > 0x7E) return false;
  if (std::strchr("#={}~%*+,/;\\`", c) != nullptr) return false;
  return c != '?' || at + 1 >= text.size() || text[at + 1] != '=';
}

// Whether the double quote at `quote`, inside the word of a statement that starts at `word`, opens
// a string, as the parser reads the statement: it reads the run of key characters from the word's
// start (a double quote among them) as a key when an operator or a block follows it; otherwise
// it reads the word as a value, which ends before the double quote, and the double quote then
// opens a string.
bool quote_opens_string(std::string_view text, std::size_t word, std::size_t quote) noexcept {
  std::size_t p = word;
  while (p < text.size()) {
    if (static_cast<unsigned char>(text[p]) < 0x80) {
      if (!is_key_byte(text, p)) break;
      ++p;
    } else {
      const unicode::Decoded d = unicode::decode_utf8(text, p);
      if (!unicode::is_alphabetic(d.code_point) && !unicode::is_numeric(d.code_point)) break;
      p += d.length;
    }
  }
  if (p <= quote) return true;
  while (p < text.size() && (text[p] == ' ' || (text[p] >= '\t' && text[p] <= '\r'))) ++p;
  if (p >= text.size()) return true;
  const char c = text[p];
  if (c == '=' || c == '<' || c == '>' || c == '{') return false;
  return !((c == '!' || c == '?') && p + 1 < text.size() && text[p + 1] == '=');
}

// The text of line `line`, none when the document has no such line.
std::optional<std::string_view> find_line(std::string_view text, std::uint32_t line) noexcept {
  std::size_t start = 0;
  for (std::uint32_t i = 0; i < line; ++i) {
    if (start >= text.size()) return std::nullopt;
    const void* hit = std::memchr(text.data() + start, '\n', text.size() - start);
    if (hit == nullptr) return std::nullopt;
    start = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) + 1;
  }
  if (start >= text.size()) return std::nullopt;  // no empty line after a final line feed
  std::string_view rest = text.substr(start);
  const std::size_t lf = rest.find('\n');
  if (lf == std::string_view::npos) return rest;
  std::string_view l = rest.substr(0, lf);
  if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  return l;
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto newline = text.find('\n', start);
    if (newline == std::string_view::npos) {
      out.push_back(text.substr(start));
      break;
    }
    auto end = newline;
    if (end > start && text[end - 1] == '\r') --end;
    out.push_back(text.substr(start, end - start));
    start = newline + 1;
  }
  return out;
}

std::uint32_t char_count(std::string_view text) noexcept {
  std::uint32_t chars = 0;
  for (std::size_t i = 0; i < text.size();) {
    i += unicode::decode_utf8(text, i).length;
    ++chars;
  }
  return chars;
}

std::string_view line_at(std::string_view text, std::uint32_t line) noexcept {
  return find_line(text, line).value_or(std::string_view());
}

std::string_view line_prefix_at(std::string_view text, std::uint32_t line, std::uint32_t column,
                                std::string_view encoding) noexcept {
  const std::string_view l = line_at(text, line);
  return l.substr(0, position_units_to_byte_offset(l, column, encoding));
}

TextPosition clamp_to_document(std::string_view text, std::uint32_t line, std::uint32_t character,
                               std::string_view encoding) noexcept {
  const auto last_line = static_cast<std::uint32_t>(
      std::min<std::size_t>(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), UINT32_MAX));
  const bool past = line > last_line;
  if (past) line = last_line;
  const std::string_view l = line_at(text, line);
  const std::uint32_t end = chars_to_position_units(l, UINT32_MAX, encoding);
  return TextPosition{line, past ? end : std::min(character, end)};
}

std::uint32_t on_last_token(std::string_view text, std::uint32_t line, std::uint32_t character,
                            std::string_view encoding) noexcept {
  const std::string_view l = line_at(text, line);
  const bool characters = counts_characters(encoding);
  std::uint32_t units = 0;
  std::optional<std::uint32_t> last;
  for (std::size_t at = 0; at < l.size();) {
    const unicode::Decoded c = unicode::decode_utf8(l, at);
    if (!unicode::is_white_space(c.code_point)) last = units;
    units += position_units_of(c.code_point, characters);
    at += c.length;
  }
  return character >= units && last ? *last : character;
}

std::optional<std::uint32_t> token_at_cursor(std::string_view text, std::uint32_t line, std::uint32_t character,
                                             std::string_view encoding) noexcept {
  std::optional<std::string_view> found = find_line(text, line);
  if (!found) return std::nullopt;
  std::string_view l = *found;
  // Carriage returns that end the line come after its last column.
  while (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  const bool characters = counts_characters(encoding);
  std::uint32_t units = 0;
  std::optional<std::uint32_t> last;  // the start of the last token character
  bool before = false;                // whether the character before the cursor is a token's
  bool touching = false;              // whether a token's character lies on either side of it
  bool quoted = false;
  bool comment = false;
  bool previous_key = false;  // the character before is part of an unquoted word
  bool after_operator = false;  // the next word is the value of an entry
  bool value_word = false;      // the current word is such a value
  std::optional<bool> word_quotes;  // whether a double quote inside the current word opens a string
  std::size_t word_start = 0;       // the current word's offset in the text
  const auto line_offset = static_cast<std::size_t>(l.data() - text.data());
  for (std::size_t at = 0; at < l.size();) {
    const unicode::Decoded c = unicode::decode_utf8(l, at);
    std::size_t length = c.length;
    bool escape = false;  // two ASCII characters read as one
    bool token = true;
    if (comment) {
      token = false;
    } else if (quoted) {
      // "\\" and "\"" stay inside the string.
      if (c.code_point == '\\' && at + 1 < l.size() && (l[at + 1] == '\\' || l[at + 1] == '"')) {
        escape = true;
        length = 2;
      } else if (c.code_point == '"') {
        quoted = false;
      }
      previous_key = false;
    } else if (unicode::is_white_space(c.code_point)) {
      token = false;
      previous_key = false;
    } else if (c.code_point == '#') {
      comment = true;
      token = false;
    } else {
      const char32_t cp = c.code_point;
      const bool starts = !previous_key;
      if (starts) {
        value_word = after_operator;
        word_quotes.reset();
        word_start = line_offset + at;
      }
      after_operator = false;
      if (cp == '"') {
        // A double quote opens a string where a key or value may start; inside a word, where the
        // word is read as a value rather than a key.
        if (!starts && !word_quotes) {
          word_quotes = value_word || quote_opens_string(text, word_start, line_offset + at);
        }
        quoted = starts || *word_quotes;
      }
      // An operator standing on its own ends the key before it; inside a word, the parser reads
      // its characters as the word's.
      const bool operator_token = cp == '=' || (starts && is_operator_char(cp)) ||
                                  (is_operator_char(cp) && at + 1 < l.size() && l[at + 1] == '=');
      if (operator_token) after_operator = true;
      previous_key = !quoted && !operator_token && cp != '{' && cp != '}';
    }
    const std::uint32_t width = escape ? 2 : position_units_of(c.code_point, characters);
    if (token) last = units;
    if (units == character && (token || before)) touching = true;
    before = token;
    units += width;
    if (token && character > units - width && character < units) touching = true;  // inside a surrogate pair
    at += length;
  }
  if (character >= units) return last;
  return touching ? std::optional<std::uint32_t>(character) : std::nullopt;
}

std::optional<std::uint32_t> token_column_at_cursor(std::string_view text, std::uint32_t line, std::uint32_t character,
                                                    std::string_view encoding) noexcept {
  const std::optional<std::uint32_t> on = token_at_cursor(text, line, character, encoding);
  if (!on) return std::nullopt;
  const std::string_view l = line_at(text, line);
  const std::uint32_t column = position_units_to_column(l, *on, encoding);
  const std::size_t at = position_units_to_byte_offset(l, *on, encoding);
  if (at == 0 || at >= l.size() || l[at - 1] != '\r' || l[at] == '\r') return column;
  std::size_t run = at - 1;
  while (run > 0 && l[run - 1] == '\r') --run;
  if (run == 0) return column;
  const char32_t before = unicode::decode_utf8(l, support::last_char_start(l, run)).code_point;
  const char32_t here = unicode::decode_utf8(l, at).code_point;
  if (unicode::is_white_space(before) || unicode::is_white_space(here)) return column;
  return column + 1;
}

LineSlice line_slice(std::string_view text, std::uint32_t line, std::uint32_t start,
                     std::uint32_t end, std::string_view encoding) {
  const std::string_view l = line_at(text, line);
  const std::size_t s = position_units_to_byte_offset(l, start, encoding);
  const std::size_t e = position_units_to_byte_offset(l, end, encoding);
  if (e < s) return {std::string(), true};
  return {std::string(l.substr(s, e - s)), false};
}

std::optional<std::string> key_before_operator(std::string_view text, std::uint32_t line,
                                               std::uint32_t column, std::string_view encoding) {
  const std::optional<std::string_view> whole = find_line(text, line);
  if (!whole) return std::nullopt;
  std::string_view p = whole->substr(0, position_units_to_byte_offset(*whole, column, encoding));
  while (!p.empty()) {
    const std::size_t at = support::last_char_start(p, p.size());
    if (!unicode::is_white_space(unicode::decode_utf8(p, at).code_point)) break;
    p.remove_suffix(p.size() - at);
  }
  if (p.empty() || !is_operator_char(static_cast<unsigned char>(p.back()))) return std::nullopt;

  // h: the part before the first operator character.
  std::size_t first_op = 0;
  while (!is_operator_char(static_cast<unsigned char>(p[first_op]))) ++first_op;
  const std::string_view h = p.substr(0, first_op);

  // Pieces separated by white space and '{'; the last non-empty one is the candidate.
  std::string_view candidate;
  std::size_t piece_start = 0;
  for (std::size_t at = 0; at < h.size();) {
    const unicode::Decoded c = unicode::decode_utf8(h, at);
    if (c.code_point == '{' || unicode::is_white_space(c.code_point)) {
      if (at > piece_start) candidate = h.substr(piece_start, at - piece_start);
      piece_start = at + c.length;
    }
    at += c.length;
  }
  if (h.size() > piece_start) candidate = h.substr(piece_start);
  if (candidate.empty()) return std::nullopt;
  if (candidate.find_first_of("}\"") != std::string_view::npos) return std::nullopt;
  return std::string(candidate);
}

std::optional<ParameterReference> parameter_reference_at(std::string_view line,
                                                         std::uint32_t column,
                                                         std::string_view encoding) {
  struct Dollar {
    std::uint32_t column;
    std::size_t offset;
  };
  const bool characters = counts_characters(encoding);
  std::vector<Dollar> dollars;
  std::uint32_t units = 0;
  for (std::size_t at = 0; at < line.size();) {
    const unicode::Decoded c = unicode::decode_utf8(line, at);
    if (c.code_point == '$') dollars.push_back({units, at});
    units += position_units_of(c.code_point, characters);
    at += c.length;
  }
  std::size_t i = 0;
  while (i + 1 < dollars.size()) {
    const Dollar& a = dollars[i];
    const Dollar& b = dollars[i + 1];
    const std::string_view between = line.substr(a.offset + 1, b.offset - a.offset - 1);
    if (!is_parameter_name(between)) {
      ++i;
      continue;
    }
    if (a.column <= column && static_cast<std::uint64_t>(column) <= std::uint64_t{b.column} + 1) {
      return ParameterReference{std::string(between.substr(0, between.find('|'))), a.column, b.column + 1};
    }
    i += 2;
  }
  return std::nullopt;
}

bool holds_parameter_reference(std::string_view text) noexcept {
  std::size_t open = text.find('$');
  while (open != std::string_view::npos) {
    const std::size_t close = text.find('$', open + 1);
    if (close == std::string_view::npos) return false;
    if (is_parameter_name(text.substr(open + 1, close - open - 1))) return true;
    open = close;
  }
  return false;
}

std::string_view strip_trailing_comment(std::string_view line) noexcept {
  std::size_t from = 0;
  if (const std::size_t quote = line.rfind('"'); quote != std::string_view::npos) from = quote + 1;
  const std::size_t hash = line.find('#', from);
  return hash == std::string_view::npos ? line : line.substr(0, hash);
}

std::string forward_slashes(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

std::string uri_to_path_text_fallback(std::string_view uri) {
  if (uri.size() > 6 && uri.substr(0, 7) == "file://") return std::string(uri.substr(7));
  return std::string(uri);
}

std::shared_ptr<const std::string> root_key(std::string_view uri, UriToPathFn to_path) {
  std::string path = forward_slashes(to_path(uri));
  while (!path.empty() && path.back() == '/') path.pop_back();
  return std::make_shared<const std::string>(std::move(path));
}

std::string root_relative_text(std::string_view uri_or_path,
                               std::optional<std::string_view> root_key, UriToPathFn to_path) {
  std::string path = forward_slashes(to_path(uri_or_path));
  if (!root_key) return path;
  const std::string_view key = *root_key;
  if (path.size() < key.size() || std::string_view(path).substr(0, key.size()) != key) return path;
  // Only whole path components: the rest must be empty or begin a new component.
  const bool boundary = path.size() == key.size() || (!key.empty() && key.back() == '/') ||
                        path[key.size()] == '/';
  if (!boundary) return path;
  std::size_t at = key.size();
  while (at < path.size() && path[at] == '/') ++at;
  return path.substr(at);
}

void push_line_text(std::string_view text, std::span<const std::uint32_t> line_starts,
                    std::size_t index, std::vector<std::vector<char32_t>>& lines) {
  auto& line = lines.emplace_back();
  if (index >= line_starts.size()) return;
  const std::size_t start = std::min<std::size_t>(line_starts[index], text.size());
  const std::size_t end = index + 1 < line_starts.size()
                              ? std::min<std::size_t>(line_starts[index + 1], text.size())
                              : text.size();
  std::string_view body = start <= end ? text.substr(start, end - start) : std::string_view{};
  if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
  if (!body.empty() && body.back() == '\r') body.remove_suffix(1);
  line.reserve(body.size());
  for (std::size_t i = 0; i < body.size();) {
    const auto decoded = unicode::decode_utf8(body, i);
    line.push_back(decoded.code_point);
    i += decoded.length;
  }
}

}  // namespace qelvok::support::paths
