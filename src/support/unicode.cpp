/*
 * Maps the case of UTF-8 text, classifies code points and converts between code points and UTF-8.
 * ICU supplies the case mappings and character properties, while most functions settle ASCII first
 * without calling it. `to_lower` and `to_upper` share `map_case`, which borrows a case map kept
 * per thread; a failure there yields the input text, not an error.
 */
#include "support/unicode.hpp"

#include "support/text.hpp"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <memory>

namespace qelvok::support::unicode {
namespace {

// Lets the `unique_ptr` below close the map when its thread ends.
struct CaseMapCloser {
  void operator()(UCaseMap* map) const noexcept { ucasemap_close(map); }
};

// A UCaseMap for the root locale per thread (ICU case maps are not shared between threads).
UCaseMap* root_case_map() {
  // Opened on a thread's first use. A failed opening is remembered as null and not tried again on
  // that thread.
  thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* m = ucasemap_open("", 0, &status);
    if (U_FAILURE(status)) m = nullptr;
    return std::unique_ptr<UCaseMap, CaseMapCloser>(m);
  }();
  return map.get();
}

bool ascii_only(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Needed before the cast to `UChar32`, which is signed: a large value would turn negative.
// Surrogates pass.
bool valid(char32_t c) { return c <= 0x10FFFF; }

}  // namespace

namespace {

using CaseMapping = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

// Full case mapping of the root locale; the text unchanged when it cannot be mapped.
std::string map_case(std::string_view utf8, bool upper) {
  std::string out;
  // Root-locale mapping keeps ASCII letters within ASCII, so the length stays the same and ICU is
  // not needed.
  if (ascii_only(utf8)) {
    out.assign(utf8);
    for (auto& c : out) {
      if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  UCaseMap* map = root_case_map();
  // ICU takes 32-bit signed lengths. At this limit the first buffer is about 1.61 billion bytes,
  // still below 2^31.
  if (map == nullptr || utf8.size() > 0x3FFFFFFF) return std::string(utf8);
  const CaseMapping mapping = upper ? &ucasemap_utf8ToUpper : &ucasemap_utf8ToLower;
  // A first guess, as mapping can lengthen text. Ten "ΐ" take 20 bytes and get a buffer of 38, but
  // their capitals need 60.
  out.resize(utf8.size() + utf8.size() / 2 + 8);
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Reset for each attempt, because ICU does nothing when handed a status that already holds a
    // failure.
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = mapping(map, out.data(), static_cast<int32_t>(out.size()), utf8.data(),
                        static_cast<int32_t>(utf8.size()), &status);
    // ICU reports the full length needed, so the next attempt fits exactly. The missing terminator
    // is then only a warning, which `U_FAILURE` does not count.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(n));
      continue;
    }
    if (U_FAILURE(status)) return std::string(utf8);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::string(utf8);
}

}  // namespace

std::string to_lower(std::string_view utf8) { return map_case(utf8, false); }

std::string to_upper(std::string_view utf8) { return map_case(utf8, true); }

bool changes_when_lowercased(std::string_view utf8) {
  if (ascii_only(utf8)) return has_ascii_upper(utf8);
  // Text that cannot be mapped comes back as it was and so counts as unchanged.
  return to_lower(utf8) != utf8;
}

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return valid(c) && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool is_alphabetic(char32_t c) {
  // Setting bit 0x20 folds capitals onto small letters; the neighbours '@' and '[' become 0x60 and
  // 0x7B, just outside the range.
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return valid(c) && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  if (!valid(c)) return false;
  auto t = u_charType(static_cast<UChar32>(c));
  // Includes "Ⅷ" and "½", but not Han numerals such as "五", which are letters by category.
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool is_grapheme_extend(char32_t c) {
  return valid(c) && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND);
}

GeneralCategory general_category(char32_t c) {
  if (!valid(c)) return GeneralCategory::Cn;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER: return GeneralCategory::Lu;
    case U_LOWERCASE_LETTER: return GeneralCategory::Ll;
    case U_TITLECASE_LETTER: return GeneralCategory::Lt;
    case U_MODIFIER_LETTER: return GeneralCategory::Lm;
    case U_OTHER_LETTER: return GeneralCategory::Lo;
    case U_NON_SPACING_MARK: return GeneralCategory::Mn;
    case U_COMBINING_SPACING_MARK: return GeneralCategory::Mc;
    case U_ENCLOSING_MARK: return GeneralCategory::Me;
    case U_DECIMAL_DIGIT_NUMBER: return GeneralCategory::Nd;
    case U_LETTER_NUMBER: return GeneralCategory::Nl;
    case U_OTHER_NUMBER: return GeneralCategory::No;
    case U_CONNECTOR_PUNCTUATION: return GeneralCategory::Pc;
    case U_DASH_PUNCTUATION: return GeneralCategory::Pd;
    case U_START_PUNCTUATION: return GeneralCategory::Ps;
    case U_END_PUNCTUATION: return GeneralCategory::Pe;
    case U_INITIAL_PUNCTUATION: return GeneralCategory::Pi;
    case U_FINAL_PUNCTUATION: return GeneralCategory::Pf;
    case U_OTHER_PUNCTUATION: return GeneralCategory::Po;
    case U_MATH_SYMBOL: return GeneralCategory::Sm;
    case U_CURRENCY_SYMBOL: return GeneralCategory::Sc;
    case U_MODIFIER_SYMBOL: return GeneralCategory::Sk;
    case U_OTHER_SYMBOL: return GeneralCategory::So;
    case U_SPACE_SEPARATOR: return GeneralCategory::Zs;
    case U_LINE_SEPARATOR: return GeneralCategory::Zl;
    case U_PARAGRAPH_SEPARATOR: return GeneralCategory::Zp;
    case U_CONTROL_CHAR: return GeneralCategory::Cc;
    case U_FORMAT_CHAR: return GeneralCategory::Cf;
    case U_SURROGATE: return GeneralCategory::Cs;
    case U_PRIVATE_USE_CHAR: return GeneralCategory::Co;
    default: return GeneralCategory::Cn;
  }
}

// The offset must lie inside the text. A malformed sequence gives U+FFFD with length 1, so a scan
// moves on by one byte: a trailing E2 82 yields two replacements.
Decoded decode_utf8(std::string_view text, std::size_t offset) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  unsigned char b0 = s[offset];
  if (b0 < 0x80) return {b0, 1};
  constexpr Decoded bad{0xFFFD, 1};
  // Checks the bound before reading, so a sequence cut off by the end is malformed.
  auto cont = [&](std::size_t i) { return offset + i < n && (s[offset + i] & 0xC0) == 0x80; };
  // C0 and C1 are left out since they could only start overlong forms.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!cont(1)) return bad;
    return {static_cast<char32_t>(((b0 & 0x1F) << 6) | (s[offset + 1] & 0x3F)), 2};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return bad;
    // E2 82 AC gives 0x2000 | 0x80 | 0x2C = U+20AC.
    char32_t c = ((b0 & 0x0F) << 12) | ((s[offset + 1] & 0x3F) << 6) | (s[offset + 2] & 0x3F);
    // Rejects overlong forms such as E0 80 80 and surrogates such as ED A0 80.
    if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) return bad;
    return {c, 3};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return bad;
    char32_t c = ((b0 & 0x07) << 18) | ((s[offset + 1] & 0x3F) << 12) | ((s[offset + 2] & 0x3F) << 6) |
                 (s[offset + 3] & 0x3F);
    // F0 80 80 80 is overlong; F4 90 80 80 would be U+110000.
    if (c < 0x10000 || c > 0x10FFFF) return bad;
    return {c, 4};
  }
  return bad;
}

void append_utf8(std::string& out, char32_t c) {
  // Replaced so that what is appended is valid UTF-8.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace qelvok::support::unicode
