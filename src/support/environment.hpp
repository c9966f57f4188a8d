#pragma once
// Reading the process environment.
#include <optional>
#include <string_view>

namespace qelvok::support {

// The variable's value when it is set and valid UTF-8 (a value that is not counts as unset).
std::optional<std::string_view> env_text(const char* name);

// A switch: on when the variable is "1", "on", "yes" or "true".
bool env_flag(const char* name);

}  // namespace qelvok::support
