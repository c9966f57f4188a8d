/*
 * Turns a path into a map key: valid UTF-8 passes through unchanged, and other bytes become hex
 * behind a NUL, which no real path contains, so the two forms can't collide.
 */
#include "file_manager/path_key.hpp"

#include "support/text_decode.hpp"

namespace qelvok::file_manager {

std::string path_key(const std::filesystem::path& path) {
  const std::string& native = path.native();
  if (support::is_valid_utf8(native)) return native;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  key.reserve(13 + 2 * native.size());
  key.push_back('\0');
  key.append("qelvok-path:");
  for (const unsigned char c : native) {
    key.push_back(kHex[c >> 4]);
    key.push_back(kHex[c & 0xF]);
  }
  return key;
}

}  // namespace qelvok::file_manager
