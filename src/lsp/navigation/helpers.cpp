#include "lsp/navigation/helpers.hpp"

#include <tuple>
#include <vector>

#include <boost/container_hash/hash.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "support/unicode.hpp"

namespace qelvok::lsp::navigation::helpers {

namespace {

std::vector<char32_t> characters(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t offset = 0; offset < text.size();) {
    const auto decoded = support::unicode::decode_utf8(text, offset);
    out.push_back(decoded.code_point);
    offset += decoded.length;
  }
  return out;
}

bool is_identifier_char(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
  }
  return support::unicode::is_alphabetic(c) || support::unicode::is_numeric(c);
}

}  // namespace

std::optional<std::uint32_t> find_word_in_line(std::string_view line, std::string_view word, std::uint32_t start) {
  const std::vector<char32_t> chars = characters(line);
  const std::vector<char32_t> target = characters(word);
  const std::size_t n = chars.size();
  const std::size_t w = target.size();
  if (w == 0 || n < std::size_t{start} + w) return std::nullopt;
  bool quoted = false;
  for (std::size_t p = start; p + w <= n; ++p) {
    const char32_t c = chars[p];
    if (c == '"') {
      quoted = !quoted;
    } else if (c == '#' && !quoted) {
      return std::nullopt;
    }
    bool equal = true;
    for (std::size_t k = 0; k < w && equal; ++k) equal = chars[p + k] == target[k];
    if (!equal) continue;
    const bool whole_before = p == 0 || !is_identifier_char(chars[p - 1]);
    const bool whole_after = p + w >= n || !is_identifier_char(chars[p + w]);
    if (whole_before && whole_after) return static_cast<std::uint32_t>(p);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> find_unquoted_equals(std::string_view line, std::uint32_t start) {
  const std::vector<char32_t> chars = characters(line);
  if (chars.size() < start) return std::nullopt;
  bool quoted = false;
  std::uint32_t backslashes = 0;
  for (std::size_t c = start; c < chars.size(); ++c) {
    switch (chars[c]) {
      case '"':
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

void dedup_locations(std::vector<protocol::Location>& locations) {
  boost::unordered_flat_set<std::tuple<std::string, std::uint32_t, std::uint32_t>> seen;
  std::erase_if(locations, [&seen](const protocol::Location& location) {
    return !seen.emplace(location.uri, location.range.start.line, location.range.start.character).second;
  });
}

}  // namespace qelvok::lsp::navigation::helpers
