#pragma once
// The one wrapper around the Unicode character database (ICU). Nothing else in the project
// includes ICU: every component asks here for lower-casing and character properties.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qelvok::support::unicode {

// Full Unicode lower-case mapping of a UTF-8 text (root locale, context-sensitive final sigma
// included). Ill-formed UTF-8 sequences are passed through unchanged.
std::string to_lower(std::string_view utf8);
// Full Unicode upper-case mapping of a UTF-8 text (root locale; "ß" becomes "SS").
std::string to_upper(std::string_view utf8);

// True when `to_lower(utf8)` would differ from `utf8`; cheap for ASCII.
bool changes_when_lowercased(std::string_view utf8);

// Binary properties of one code point. Values beyond U+10FFFF have none of them.
bool is_white_space(char32_t c);      // White_Space
bool is_alphabetic(char32_t c);       // Alphabetic
bool is_numeric(char32_t c);          // general category Nd, Nl or No
bool is_grapheme_extend(char32_t c);  // Grapheme_Extend

// Unicode General_Category, named by its two-letter abbreviation.
enum class GeneralCategory : std::uint8_t {
  Lu, Ll, Lt, Lm, Lo,
  Mn, Mc, Me,
  Nd, Nl, No,
  Pc, Pd, Ps, Pe, Pi, Pf, Po,
  Sm, Sc, Sk, So,
  Zs, Zl, Zp,
  Cc, Cf, Cs, Co, Cn,
};
GeneralCategory general_category(char32_t c);

// One decoded character of a UTF-8 text. An ill-formed or truncated sequence decodes as
// U+FFFD with length 1, so a decoder loop always advances. `offset` must be inside the text.
struct Decoded {
  char32_t code_point;
  std::uint32_t length;
};
Decoded decode_utf8(std::string_view text, std::size_t offset) noexcept;

// Appends the UTF-8 form of a code point (U+FFFD for a surrogate or a value beyond U+10FFFF).
void append_utf8(std::string& out, char32_t c);

}  // namespace qelvok::support::unicode
