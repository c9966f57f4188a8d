#pragma once
// Which localisation file of one language receives a new key (the create-localisation-key code
// action): the file that defines a related key, else an existing workspace file of that language
// by name, else the generated file "localisation/qelvok_generated_l_{language}.yml" under the
// workspace root. Every candidate must pass the edit-access check.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "localization/language.hpp"
#include "lsp/access/access.hpp"
#include "lsp/loc/loc_locations.hpp"

namespace qelvok::lsp {

struct LocKeyTarget {
  struct NearKey {
    std::string uri;
    std::string related_key;  // as the caller gave it
    friend bool operator==(const NearKey&, const NearKey&) = default;
  };
  struct ExistingFile {
    std::string uri;
    friend bool operator==(const ExistingFile&, const ExistingFile&) = default;
  };
  struct NewFile {
    std::string uri;  // may not exist yet
    friend bool operator==(const NewFile&, const NewFile&) = default;
  };
  std::variant<NearKey, ExistingFile, NewFile> target;
  friend bool operator==(const LocKeyTarget&, const LocKeyTarget&) = default;
};

namespace loc_locations {

// The target file for `language`. A file belongs to the language when its name, ASCII
// lower-cased, contains "l_" + the language's name. In order: the first related key (ASCII
// lower-cased) whose first live location lies in such a file that may be edited; the first
// discovered file of the language, by path, that may be edited; the generated file when it may
// be edited. None when none may be, or a URL cannot be made. `locations` is read-locked by the
// caller.
std::optional<LocKeyTarget> choose_target_file(localization::Language language,
                                               std::span<const std::string> related_keys,
                                               const LocLocations& locations, const access::RootList& roots,
                                               std::span<const std::filesystem::path> discovered_files,
                                               const std::filesystem::path& workspace_root);

}  // namespace loc_locations
}  // namespace qelvok::lsp
