#pragma once
// The reader of YAML-like localisation files: a header line `l_<language>:` and then one
// `key:version "value"` line per key. Line-based and tolerant: a line it cannot read is recorded
// in the file and skipped; only a missing header, or a header line without ':', fails the file.
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "localization/language.hpp"
#include "localization/model.hpp"

namespace qelvok::localization::yaml_parser {

// Logging target of the parser's warnings.
inline constexpr std::string_view kLogTarget = "qelvok_localization::yaml_parser";

// Values longer than this many bytes are stored but their references and commands are not read.
inline constexpr std::size_t kValueCap = 65536;

// Why a file has no usable header.
struct HeaderEmpty {  // nothing but blank lines and comments
  friend bool operator==(const HeaderEmpty&, const HeaderEmpty&) = default;
};
struct HeaderMissingColon {  // the header line (as read, without its line break) has no ':'
  std::string line;
  friend bool operator==(const HeaderMissingColon&, const HeaderMissingColon&) = default;
};
using HeaderError = std::variant<HeaderEmpty, HeaderMissingColon>;

// Parses the decoded text of one file; `path` is only recorded. The result's encoding is 255.
std::variant<LocalisationFile, HeaderError> parse(std::string_view text, std::string_view path);

// The language a header key names, ASCII case ignored; `Unknown` for anything else.
Language header_language(std::string_view key) noexcept;

// Whether a character renders in the games' fonts.
bool is_renderable_char(char32_t c) noexcept;

// Splits a text into lines: a line ends at '\n', a '\r' directly before it is dropped, a final
// line without '\n' counts and a trailing '\n' does not start an empty line. Calls
// `visit(index, line)` with 0-based indexes; stops early when `visit` returns false.
template <class Visit>
void for_each_line(std::string_view text, Visit&& visit) {
  std::size_t start = 0;
  std::size_t index = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    if (nl != std::string_view::npos && end > start && text[end - 1] == '\r') --end;
    if (!visit(index, text.substr(start, end - start))) return;
    ++index;
    start = next;
  }
}

// The text without every U+FEFF at its very start.
std::string_view skip_byte_order_marks(std::string_view text) noexcept;

}  // namespace qelvok::localization::yaml_parser
