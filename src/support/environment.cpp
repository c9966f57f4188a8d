/*
 * Reads environment variables and parses decimal settings strictly, reporting unusable text as
 * nullopt or false, with no error text.
 */
#include "support/environment.hpp"

#include <charconv>
#include <cstdlib>

#include "support/text_decode.hpp"

namespace qelvok::support {

std::optional<std::string_view> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  const std::string_view text(value);
  if (!is_valid_utf8(text)) return std::nullopt;
  // The view points into the environment's own storage, so it must not be kept across a change to
  // that variable.
  return text;
}

bool env_flag(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return false;
  const std::string_view v(value);
  return v == "1" || v == "on" || v == "yes" || v == "true";
}

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // from_chars would stop quietly at a stray character, so "12x", "-1" and "++5" are refused here.
  // What can still fail below is overflow, as with 18446744073709551616.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

}  // namespace qelvok::support
