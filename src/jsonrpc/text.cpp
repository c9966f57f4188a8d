/*
 * Hands decimal parsing for the JSON-RPC layer to the shared support parser.
 */
#include "jsonrpc/text.hpp"

#include "support/environment.hpp"

namespace qelvok::jsonrpc::detail {

std::optional<std::uint64_t> parse_u64_decimal(std::string_view text) {
  return support::parse_unsigned_decimal(text);
}

}  // namespace qelvok::jsonrpc::detail
