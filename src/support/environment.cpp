#include "support/environment.hpp"

#include <cstdlib>

#include "support/text_decode.hpp"

namespace qelvok::support {

std::optional<std::string_view> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  const std::string_view text(value);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

bool env_flag(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return false;
  const std::string_view v(value);
  return v == "1" || v == "on" || v == "yes" || v == "true";
}

}  // namespace qelvok::support
