/*
 * Reads a YAML-like localisation text line by line into one file record. The first content line
 * must be the header; each later one becomes an entry or a line error. For an entry, parse splits
 * off key, version and value, records positions counted in characters, looks for a character that
 * cannot be rendered, and passes the part before any trailing comment to loc_string to collect
 * references and commands. Only header problems end the parse early.
 */
#include "localization/yaml_parser.hpp"

#include <array>
#include <charconv>
#include <memory>

#include "localization/loc_string.hpp"
#include "localization/text.hpp"
#include "profiling/log.hpp"
#include "support/unicode.hpp"

namespace qelvok::localization::yaml_parser {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// The ranges must stay in ascending order without overlap, because the lookup gives up at the
// first range that begins after the character.
constexpr std::array<Range, 21> kRenderable = {{
    {0x0020, 0x007E}, {0x00A0, 0x052F}, {0x0531, 0x058F}, {0x0600, 0x06FF}, {0x0750, 0x077F},
    {0x0900, 0x097F}, {0x1100, 0x137F}, {0x1E00, 0x1EFF}, {0x2010, 0x2044}, {0x20A0, 0x20CF},
    {0x2100, 0x21FF}, {0x2460, 0x24FF}, {0x2D30, 0x2D7F}, {0x3000, 0x30FF}, {0x3130, 0x318F},
    {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xAC00, 0xD7A3}, {0xFB50, 0xFDFF}, {0xFE30, 0xFE4F},
    {0xFE70, 0xFFEF},
}};

bool is_comment_or_blank(std::string_view trimmed_start) noexcept {
  return trimmed_start.empty() || trimmed_start.front() == '#';
}

// The number of lines that are neither blank nor comments: a bound on the entries that follow,
// so that the entry list is allocated once instead of being regrown (and moved) line by line.
std::size_t content_lines(std::string_view text) {
  std::size_t count = 0;
  for_each_line(text, [&](std::size_t, std::string_view line) {
    if (!is_comment_or_blank(text::trim_start(line))) ++count;
    return true;
  });
  return count;
}

// The 0-based character index of the value's first unrenderable character.
std::optional<std::size_t> first_unrenderable(std::string_view value) noexcept {
  std::size_t chars = 0;
  for (std::size_t at = 0; at < value.size(); ++chars) {
    const auto byte = static_cast<unsigned char>(value[at]);
    if (byte < 0x80) {
      // Control characters are unrenderable too, so a tab inside a value is reported.
      if (byte < 0x20 || byte == 0x7F) return chars;
      ++at;
      continue;
    }
    const auto decoded = support::unicode::decode_utf8(value, at);
    if (!is_renderable_char(decoded.code_point)) return chars;
    at += decoded.length;
  }
  return std::nullopt;
}

// The part of a value that is read for references and commands: a trailing comment is cut,
// searching from after the last unescaped double quote when the value is quoted.
std::string_view parsed_part(std::string_view value) {
  // For `"A #1" # note` the last quote is at 5, the search starts at 6 and the cut falls at 7. An
  // unquoted `A #1` is cut at its first '#'.
  std::size_t search_from = 0;
  if (const auto trimmed = text::trim_start(value); !trimmed.empty() && trimmed.front() == '"') {
    std::size_t quotes = 0;
    std::size_t last_quote = 0;
    bool escaped = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
      const char c = value[i];
      // A backslash hides the character after it, so `\"` is not counted as a quote but the quote
      // in `\\"` is.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        ++quotes;
        last_quote = i;
      }
    }
    // With no closing quote a '#' cannot be told from text, so nothing is cut.
    if (quotes < 2) return value;
    search_from = last_quote + 1;
  }
  const std::size_t hash = value.find('#', search_from);
  return hash == std::string_view::npos ? value : value.substr(0, hash);
}

}  // namespace

bool is_renderable_char(char32_t c) noexcept {
  for (const Range& range : kRenderable) {
    if (c < range.first) return false;
    if (c <= range.last) return true;
  }
  return false;
}

Language header_language(std::string_view key) noexcept {
  if (key.empty()) return Language::Unknown;
  for (const Language language : kAllLanguages)
    if (text::ascii_iequals(key, language_header_key(language))) return language;
  return Language::Unknown;
}

std::string_view skip_byte_order_marks(std::string_view text) noexcept {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  return text;
}

std::variant<LocalisationFile, HeaderError> parse(std::string_view input, std::string_view path) {
  // One path string is shared by the positions of all entries instead of being copied into each.
  const SharedPath shared = std::make_shared<const std::string>(path);
  const std::string_view body = skip_byte_order_marks(input);

  LocalisationFile file;
  bool have_header = false;
  // The visitor can return only whether to go on, so a header failure is carried out through this
  // variable.
  std::optional<HeaderError> failure;

  for_each_line(body, [&](std::size_t index, std::string_view line) {
    const std::string_view rest = text::trim_start(line);
    if (is_comment_or_blank(rest)) return true;
    const std::uint64_t line_number = index + 1;
    if (!have_header) {
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) {
        failure = HeaderError{HeaderMissingColon{std::string(line)}};
        return false;
      }
      // A name outside the language table is still accepted as a header, with language Unknown.
      // Text after the colon on this line is dropped.
      file.header = std::string(text::trim(line.substr(0, colon)));
      file.language = header_language(file.header);
      have_header = true;
      // `line` is a view into `body`, so the pointer difference is its offset. The line break left
      // at the front of the remainder counts as a blank line and does not raise the bound.
      const std::size_t after_header = static_cast<std::size_t>(line.data() - body.data()) + line.size();
      file.entries.reserve(content_lines(body.substr(after_header)));
      return true;
    }
    // The first colon ends the key, so later colons belong to the value.
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) {
      file.line_errors.push_back(
          LocLineError{"unexpected content (no ':' separator): " + std::string(rest), line_number});
      return true;
    }
    LocalisationEntry entry;
    entry.key = std::string(text::trim_end(rest.substr(0, colon)));
    std::size_t at = colon + 1;
    if (at < rest.size() && rest[at] >= '0' && rest[at] <= '9') {
      std::size_t digits_end = at;
      while (digits_end < rest.size() && rest[digits_end] >= '0' && rest[digits_end] <= '9') ++digits_end;
      std::uint32_t version = 0;
      const auto [ptr, ec] = std::from_chars(rest.data() + at, rest.data() + digits_end, version);
      // A number too large for 32 bits leaves the default version, yet its digits are still
      // skipped and do not enter the value.
      if (ec == std::errc() && ptr == rest.data() + digits_end) entry.version = version;
      at = digits_end;
    }
    // Just one space is a separator; further spaces stay in the value.
    if (at < rest.size() && rest[at] == ' ') ++at;
    // The value is a suffix of the line, so the line without it is the prefix to count. In ` KEY:0
    // "Hi"` that prefix has 7 characters, and value_start is 7.
    const std::string_view value = rest.substr(at);
    entry.value = std::string(value);
    // Columns count characters: a key may hold non-ASCII letters.
    entry.value_start = text::char_count(line.substr(0, line.size() - value.size()));
    entry.key_position = LocPosition{shared, line_number, 1};
    // Turns the 0-based index into a 1-based column of the line: index 2 in a value starting at 7
    // gives column 10.
    if (const auto bad = first_unrenderable(value))
      entry.unexpected_char = LocPosition{shared, line_number, *bad + entry.value_start + 1};
    if (value.size() > kValueCap) {
      QELVOK_WARN(kLogTarget, "localisation value past the length cap; its refs and commands are not read",
                  {"key", entry.key}, {"bytes", static_cast<std::uint64_t>(value.size())},
                  {"cap", static_cast<std::uint64_t>(kValueCap)});
    } else {
      loc_string::collect_value(parsed_part(value), entry);
    }
    file.entries.push_back(std::move(entry));
    return true;
  });

  // Tested before the missing header, because a header line without a colon also leaves
  // `have_header` false.
  if (failure) return std::move(*failure);
  if (!have_header) return HeaderError{HeaderEmpty{}};
  file.path = std::string(path);
  file.is_csv = false;
  file.encoding = kEncodingUnknown;
  return file;
}

}  // namespace qelvok::localization::yaml_parser
