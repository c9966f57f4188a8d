#pragma once
// Writing JSON text directly, for answers of fixed shape that are too large to build as JSON
// values first. Each writer appends exactly the bytes the JSON serializer writes for the same
// value, so that a directly written answer is byte for byte the one a built value gives.
#include <cstdint>
#include <string>
#include <string_view>

namespace qelvok::jsonrpc {

// A JSON string: '"' and '\' escaped with a backslash; backspace, tab, line feed, form feed and
// carriage return as \b \t \n \f \r; other control characters as \u00XX (lower-case hex); every
// other byte as it is.
void append_json_string(std::string& out, std::string_view text);

// An unsigned integer in decimal.
void append_json_number(std::string& out, std::uint64_t value);

}  // namespace qelvok::jsonrpc
