/*
 * Copies the stretches of a string that need no escaping in bulk and rewrites only the bytes
 * between them, and formats integers in a small stack buffer. Both writers only append to the
 * caller's string and keep no state between calls.
 */
#include "jsonrpc/json_text.hpp"

#include <algorithm>
#include <charconv>

namespace qelvok::jsonrpc {

namespace {

// Whether the serializer writes the byte other than as itself inside a string.
constexpr bool json_byte_needs_escape(unsigned char c) noexcept { return c < 0x20 || c == '"' || c == '\\'; }

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    // The run of bytes written as they are, then one escaped byte.
    const auto run_end = std::find_if(text.begin() + static_cast<std::ptrdiff_t>(i), text.end(),
                                      [](char c) { return json_byte_needs_escape(static_cast<unsigned char>(c)); });
    const std::size_t stop = static_cast<std::size_t>(run_end - text.begin());
    out.append(text, i, stop - i);
    // No byte left to escape: leaving here keeps `text[stop]` below from reading past the end.
    if (stop == text.size()) break;
    const auto c = static_cast<unsigned char>(text[stop]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
        break;
    }
    i = stop + 1;
  }
  out += '"';
}

void append_json_number(std::string& out, std::uint64_t value) {
  // The largest value, 18446744073709551615, has 20 digits, so `to_chars` cannot run out of room
  // and its error code needs no check.
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

}  // namespace qelvok::jsonrpc
