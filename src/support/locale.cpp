/*
 * Keeps one process-wide locale as an atomic byte; reads and code lookups pass through
 * locale_from_byte first.
 */
#include "support/locale.hpp"

#include <array>
#include <atomic>

namespace qelvok::support {
namespace {

std::atomic<std::uint8_t> g_locale{0};

// Indexed by the numeric value of a Locale, so the order matters: 6 gives "zh-cn".
constexpr std::array<std::string_view, 8> kCodes = {"en", "ar", "de", "es", "fr", "it", "zh-cn", "zh-tw"};

}  // namespace

std::string_view locale_code(Locale locale) noexcept {
  return kCodes[static_cast<std::uint8_t>(locale_from_byte(static_cast<std::uint8_t>(locale)))];
}

Locale current_locale() noexcept { return locale_from_byte(g_locale.load(std::memory_order_relaxed)); }

void set_current_locale(Locale locale) noexcept {
  g_locale.store(static_cast<std::uint8_t>(locale), std::memory_order_relaxed);
}

}  // namespace qelvok::support
