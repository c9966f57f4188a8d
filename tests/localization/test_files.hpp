#pragma once
// Small localisation files built in code for the library tests.
#include <string>
#include <utility>
#include <vector>

#include "localization/model.hpp"
#include "localization/service.hpp"

namespace qelvok::localization::testing {

// One entry; a value holding '[' gets its commands read like a file's.
inline LocalisationEntry entry(std::string key, std::string value = "\"x\"") {
  LocalisationEntry out;
  out.key = std::move(key);
  out.value = std::move(value);
  return out;
}

// Parses `text` as the document at `path` (which must not fail).
inline std::vector<LocalisationFile> parse(std::string_view path, std::string_view text, std::uint8_t encoding = 255) {
  auto parsed = service::parse_loc_document(path, text, encoding);
  return std::get<std::vector<LocalisationFile>>(std::move(parsed));
}

inline LocalisationFile parse_one(std::string_view path, std::string_view text, std::uint8_t encoding = 255) {
  auto files = parse(path, text, encoding);
  return std::move(files.at(0));
}

}  // namespace qelvok::localization::testing
