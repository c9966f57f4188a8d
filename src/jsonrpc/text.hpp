#pragma once
// Small text helpers of the JSON-RPC layer (not part of its public interface).
#include <cstdint>
#include <optional>
#include <string_view>

namespace qelvok::jsonrpc::detail {

// The blank line that ends a frame's header block.
inline constexpr std::string_view kHeaderTerminator = "\r\n\r\n";

// An unsigned 64-bit decimal number: one leading '+' allowed, then ASCII digits only, at least
// one digit, no overflow.
std::optional<std::uint64_t> parse_u64_decimal(std::string_view text);

}  // namespace qelvok::jsonrpc::detail
