#pragma once
// What the base-game index cache writer needs of the index: safe file-name parts and flat
// records of a type key's instances.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/type_index.hpp"

namespace qelvok::index::vanilla_cache {

struct InstanceExportRecord {
  std::string type_key;
  std::string name;
  std::string file;
  std::optional<std::string> primary_loc_key;
  std::uint32_t line = 0;
  std::uint32_t end_line = 0;
  std::uint16_t column = 0;
  std::uint16_t end_column = 0;
  friend bool operator==(const InstanceExportRecord&, const InstanceExportRecord&) = default;
};

// ASCII letters, digits, '-' and '.' kept; every other character (whatever its UTF-8 length)
// becomes one '_'.
std::string sanitize_name_part(std::string_view text);

// One record per instance, in list order (required localisation keys are not carried).
std::vector<InstanceExportRecord> flatten_instances(std::string_view type_key,
                                                    const std::vector<type_index::TypeInstance>& instances);

}  // namespace qelvok::index::vanilla_cache
