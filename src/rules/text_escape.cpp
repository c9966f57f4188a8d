/*
 * Builds quoted literals by decoding the input one code point at a time and appending either the
 * source bytes or an escape. Short escapes are picked by a switch, and is_printable decides about
 * the remaining characters.
 */
#include "rules/text_escape.hpp"

#include <cstdio>

#include "support/unicode.hpp"

namespace qelvok::rules {

namespace {

namespace uc = qelvok::support::unicode;

void write_unicode_escape(std::string& out, char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
  out += buf;
}

}  // namespace

bool is_printable(char32_t c) noexcept {
  // Answers for ASCII without a category lookup, and lets the space through, which the Zs case
  // below would refuse.
  if (c >= 0x20 && c < 0x7f) return true;
  switch (uc::general_category(c)) {
    case uc::GeneralCategory::Cc:
    case uc::GeneralCategory::Cf:
    case uc::GeneralCategory::Cs:
    case uc::GeneralCategory::Co:
    case uc::GeneralCategory::Cn:
    case uc::GeneralCategory::Zl:
    case uc::GeneralCategory::Zp:
    case uc::GeneralCategory::Zs:
      return false;
    default:
      return true;
  }
}

void write_quoted_text(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  bool first = true;
  while (i < text.size()) {
    const auto d = uc::decode_utf8(text, i);
    const char32_t c = d.code_point;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        // A genuine U+FFFD takes three bytes in UTF-8, so a length of one marks a failed decode.
        if (c == 0xFFFD && d.length == 1) {
          // Not valid UTF-8 (texts are UTF-8 by construction; this keeps the line readable).
          write_unicode_escape(out, c);
        } else if (!is_printable(c) || (first && uc::is_grapheme_extend(c))) {
          // A leading combining mark would otherwise attach to the opening quote.
          write_unicode_escape(out, c);
        } else {
          out.append(text.substr(i, d.length));
        }
    }
    i += d.length;
    first = false;
  }
  out += '"';
}

}  // namespace qelvok::rules
