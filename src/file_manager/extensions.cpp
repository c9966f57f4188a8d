/*
 * Compares an extension with a fixed list, ignoring ASCII case: "YML" matches, ".yml" with its dot
 * does not.
 */
#include "file_manager/extensions.hpp"

#include <array>
#include "support/text_map.hpp"

namespace qelvok::file_manager {

bool is_localisation_extension(std::string_view extension) noexcept {
  static constexpr std::array<std::string_view, 3> kExtensions = {"yml", "yaml", "csv"};
  for (auto known : kExtensions) {
    if (support::equals_ascii_folded(extension, known)) return true;
  }
  return false;
}

}  // namespace qelvok::file_manager
