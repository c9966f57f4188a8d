#pragma once
// Turning the bytes of a text file into UTF-8 text. Mod files are UTF-8 with or without a
// byte-order mark, or Windows-1252; all three are accepted and the one found is reported.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qelvok::support {

enum class TextEncoding : std::uint8_t {
  Utf8Bom = 0,      // valid UTF-8 that begins with EF BB BF
  Utf8 = 1,         // valid UTF-8 without a byte-order mark
  Windows1252 = 2,  // not valid UTF-8; decoded as Windows-1252
};

// Valid UTF-8 becomes the text unchanged (no copy; a leading byte-order mark stays as U+FEFF).
// Anything else loses a leading EF BB BF and is decoded byte by byte as Windows-1252, the five
// bytes that code page leaves undefined becoming U+FFFD. Never fails.
std::pair<std::string, TextEncoding> decode_text(std::string bytes);

// Whether the bytes begin with a UTF-16 byte-order mark (FF FE little-endian, FE FF big-endian):
// UTF-16 text, which `decode_text` does not read as such. The readers skip such a file and say
// why with this text.
bool begins_with_utf16_mark(std::string_view bytes) noexcept;

// Where UTF-16 text held in a file's bytes begins: its byte order and the offset of its first
// code unit (2 after a byte-order mark, 0 without one).
struct Utf16Start {
  bool little_endian = true;
  std::size_t offset = 0;
};

// UTF-16 text, with a byte-order mark or without one. Text without a mark is told by the
// pattern of NUL bytes over its code units, in the opening 64 KiB taken in pairs: its ASCII and
// Latin-1 characters leave a NUL in the high byte of their unit, other characters (Cyrillic, CJK)
// in neither byte, the characters U+xx00 (CJK U+4E00 among them) in the low byte, and no unit is
// NUL in both. So the high side of the pairs holds a NUL alone in at least one pair in sixteen,
// in at least four pairs (half the pairs of a text of fewer than eight) and in more pairs than
// the other side, and both bytes are NUL in at most one pair in sixteen of those. A script whose
// first lines are comments in Russian or Chinese is told (a script is mostly ASCII, and even
// five Chinese comment lines alone give more high-byte NULs, from their "# " and line breaks,
// than low-byte ones); UTF-8 and Windows-1252 text holds no NUL byte, a stray NUL or two in such
// text is too few, NULs scattered through other data too rare, and bytes with NUL pairs (binary
// data, UTF-32 text, NUL padding) are no UTF-16 text. A file of fewer than two bytes holds no
// UTF-16 text.
std::optional<Utf16Start> utf16_start(std::string_view bytes) noexcept;
// Whether the bytes hold UTF-16 text (`utf16_start`): `decode_text` does not read it as such,
// and the readers skip such a file with `kUtf16NotRead`.
bool is_utf16_text(std::string_view bytes) noexcept;
inline constexpr std::string_view kUtf16NotRead = "UTF-16 text is not read; save the file as UTF-8";

// Unicode's definition of UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no
// truncated sequence.
bool is_valid_utf8(std::string_view bytes) noexcept;

}  // namespace qelvok::support
