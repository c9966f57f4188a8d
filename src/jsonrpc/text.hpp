#pragma once
// Small text helpers of the JSON-RPC layer (not part of its public interface).
#include <cstdint>
#include <optional>
#include <string_view>

namespace qelvok::jsonrpc::detail {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Drops Unicode White_Space characters from both ends of valid UTF-8 text.
std::string_view trim_unicode_white_space(std::string_view text);

// An unsigned 64-bit decimal number: one leading '+' allowed, then ASCII digits only, at least
// one digit, no overflow.
std::optional<std::uint64_t> parse_u64_decimal(std::string_view text);

}  // namespace qelvok::jsonrpc::detail
