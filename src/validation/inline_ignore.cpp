#include "validation/inline_ignore.hpp"

#include <algorithm>
#include <limits>

#include "support/unicode.hpp"
#include "support/text.hpp"

namespace qelvok::validation::inline_ignore {

namespace {

namespace uc = support::unicode;

using support::ascii_lower;

bool starts_with_directive(std::string_view text) noexcept {
  if (text.size() < kDirective.size()) return false;
  for (std::size_t i = 0; i < kDirective.size(); ++i) {
    if (ascii_lower(text[i]) != kDirective[i]) return false;
  }
  return true;
}


// The white-space character starting at `offset`, as its byte length; 0 when it is none.
std::size_t white_space_length(std::string_view text, std::size_t offset) noexcept {
  const auto d = uc::decode_utf8(text, offset);
  const char32_t c = d.code_point;
  const bool white = c < 0x80 ? (c == ' ' || (c >= '\t' && c <= '\r'))
                              : (c != 0xFFFD || d.length != 1) && uc::is_white_space(c);
  return white ? d.length : 0;
}

std::string_view trim_start(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t n = white_space_length(text, i);
    if (n == 0) break;
    i += n;
  }
  return text.substr(i);
}

// Whether some '#' of the text is followed, after white space, by the directive: every line with
// a directive has one (white space may run on into the next lines here, which only lets more
// texts through), so a text without any has no directive line.
bool may_hold_directive(std::string_view text) noexcept {
  for (std::size_t hash = text.find('#'); hash != std::string_view::npos; hash = text.find('#', hash + 1)) {
    // Of a run of '#', only the last can be followed by the directive.
    while (hash + 1 < text.size() && text[hash + 1] == '#') ++hash;
    if (starts_with_directive(trim_start(text.substr(hash + 1)))) return true;
  }
  return false;
}

bool is_blank(std::string_view text) noexcept { return trim_start(text).empty(); }

// A localisation line (key:version "value" # comment) reduced to what follows its value, so
// that a '#' inside the value starts no comment.
std::string_view cut_localisation_value(std::string_view line) noexcept {
  const std::string_view trimmed = trim_start(line);
  const std::size_t colon = trimmed.find(':');
  if (colon == std::string_view::npos) return line;
  const std::string_view key = trimmed.substr(0, colon);
  if (is_blank(key) || key.find_first_of("\"#<=>{}") != std::string_view::npos) return line;
  std::string_view rest = trimmed.substr(colon + 1);
  std::size_t i = 0;
  while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
  rest = trim_start(rest.substr(i));
  if (rest.empty() || rest.front() != '"') return line;
  std::size_t last_quote = 0;
  for (std::size_t j = 1; j < rest.size(); ++j) {
    if (rest[j] == '\\' && j + 1 < rest.size() && (rest[j + 1] == '\\' || rest[j + 1] == '"')) {
      ++j;
    } else if (rest[j] == '"') {
      last_quote = j;
    }
  }
  if (last_quote == 0) return {};
  return rest.substr(last_quote + 1);
}

// The offset of the first '#' outside a quoted string, or npos.
std::size_t comment_start(std::string_view line) noexcept {
  bool in_string = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (in_string && c == '\\' && i + 1 < line.size() && (line[i + 1] == '\\' || line[i + 1] == '"')) {
      ++i;
    } else if (c == '"') {
      in_string = !in_string;
    } else if (c == '#' && !in_string) {
      return i;
    }
  }
  return std::string_view::npos;
}

void split_codes(std::string_view text, std::vector<std::string>& out) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (const std::size_t n = white_space_length(text, i); n != 0) {
      i += n;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && white_space_length(text, i) == 0) i += uc::decode_utf8(text, i).length;
    std::string code(text.substr(start, i - start));
    support::ascii_lower_in_place(code);
    out.push_back(std::move(code));
  }
}

}  // namespace

std::optional<std::vector<std::string>> parse_line(std::string_view line) {
  const std::string_view reduced = cut_localisation_value(line);
  std::size_t hash = comment_start(reduced);
  for (; hash != std::string_view::npos; hash = reduced.find('#', hash + 1)) {
    const std::string_view after = trim_start(reduced.substr(hash + 1));
    if (!starts_with_directive(after)) continue;
    std::string_view codes = after.substr(kDirective.size());
    codes = codes.substr(0, codes.find('#'));
    std::vector<std::string> out;
    split_codes(codes, out);
    return out;
  }
  return std::nullopt;
}

InlineIgnores parse_inline_ignores(std::string_view text) {
  InlineIgnores ignores;
  if (!may_hold_directive(text)) return ignores;
  std::uint32_t number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t newline = text.find('\n', start);
    const std::size_t end = newline == std::string_view::npos ? text.size() : newline;
    std::string_view line = text.substr(start, end - start);
    if (newline != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++number;
    if (auto codes = parse_line(line)) {
      auto& set = ignores[number];
      for (std::string& code : *codes) set.insert(std::move(code));
    }
    if (newline == std::string_view::npos || number == std::numeric_limits<std::uint32_t>::max()) break;
    start = newline + 1;
  }
  return ignores;
}

bool is_ignored(const InlineIgnores& ignores, std::uint32_t line, std::string_view code) {
  if (code.empty() || line == 0 || ignores.empty()) return false;
  std::string lowered(code);
  support::ascii_lower_in_place(lowered);
  const std::uint32_t next = line == std::numeric_limits<std::uint32_t>::max() ? line : line + 1;
  for (const std::uint32_t candidate : {line - 1, line, next}) {
    const auto it = ignores.find(candidate);
    if (it != ignores.end() && it->second.contains(lowered)) return true;
  }
  return false;
}

}  // namespace qelvok::validation::inline_ignore
