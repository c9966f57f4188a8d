#pragma once
// Reading UTF-16 text (a file that begins with the byte-order mark FF FE or FE FF) as UTF-8, for
// the readers that only search such a file: the scan and the watched refresh still leave it
// unread.
#include <string>
#include <string_view>

namespace qelvok::support {

// The UTF-8 form of bytes that begin with a UTF-16 byte-order mark (FF FE little-endian, FE FF
// big-endian; the mark itself is dropped). An unpaired surrogate and a trailing odd byte become
// U+FFFD. Bytes without such a mark give the empty text.
std::string utf16_to_utf8(std::string_view bytes);

}  // namespace qelvok::support
