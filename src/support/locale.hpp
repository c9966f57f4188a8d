#pragma once
// The process-wide UI language. One byte, set once while the server initialises and read
// afterwards from any thread without a lock (UI texts, translated diagnostic messages, the
// parse-cache settings signature).
#include <cstdint>
#include <string_view>

namespace qelvok::support {

enum class Locale : std::uint8_t {
  En = 0,
  Ar = 1,
  De = 2,
  Es = 3,
  Fr = 4,
  It = 5,
  ZhHans = 6,
  ZhHant = 7,
};

// The locale a stored byte stands for: 8 and above read as English.
constexpr Locale locale_from_byte(std::uint8_t byte) noexcept {
  return byte <= 7 ? static_cast<Locale>(byte) : Locale::En;
}

// "en", "ar", "de", "es", "fr", "it", "zh-cn" or "zh-tw" (an out-of-range value gives "en").
std::string_view locale_code(Locale locale) noexcept;

// The current UI locale; `En` until it is set.
Locale current_locale() noexcept;
void set_current_locale(Locale locale) noexcept;

}  // namespace qelvok::support
