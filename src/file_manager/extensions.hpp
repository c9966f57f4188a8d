#pragma once
// Classification of files by extension.
#include <string_view>

namespace qelvok::file_manager {

// "yml", "yaml" or "csv" (without the dot), ignoring ASCII case.
bool is_localisation_extension(std::string_view extension) noexcept;

}  // namespace qelvok::file_manager
