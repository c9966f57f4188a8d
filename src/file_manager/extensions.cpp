#include "file_manager/extensions.hpp"

#include <array>

namespace qelvok::file_manager {
namespace {

bool iequals_ascii(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

}  // namespace

bool is_localisation_extension(std::string_view extension) noexcept {
  static constexpr std::array<std::string_view, 3> kExtensions = {"yml", "yaml", "csv"};
  for (auto known : kExtensions) {
    if (iequals_ascii(extension, known)) return true;
  }
  return false;
}

}  // namespace qelvok::file_manager
