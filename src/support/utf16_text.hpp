#pragma once
// Reading UTF-16 text (with the byte-order mark FF FE or FE FF, or without one: see
// `utf16_start`) as UTF-8, for the readers that only search such a file: the scan and the watched
// refresh still leave it unread.
#include <string>
#include <string_view>

namespace qelvok::support {

// The UTF-8 form of bytes that hold UTF-16 text (`utf16_start`; a byte-order mark is dropped).
// An unpaired surrogate and a trailing odd byte become U+FFFD. Other bytes give the empty text.
std::string utf16_to_utf8(std::string_view bytes);

}  // namespace qelvok::support
