#pragma once
// Reading the process environment.
#include <cstdint>
#include <optional>
#include <string_view>

namespace qelvok::support {

// The variable's value when it is set and valid UTF-8 (a value that is not counts as unset).
std::optional<std::string_view> env_text(const char* name);

// A switch: on when the variable is "1", "on", "yes" or "true".
bool env_flag(const char* name);

// An unsigned 64-bit decimal number: at most one leading '+', then one or more digits and nothing
// else; none for any other text or a value above 2^64 - 1.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

}  // namespace qelvok::support
