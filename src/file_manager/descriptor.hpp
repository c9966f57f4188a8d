#pragma once
// Mod descriptors ("descriptor.mod" in a mod, "*.mod" in a mods folder), replace paths and the
// shadow set that decides which files a mod or the workspace overrides.
//
// Descriptors are read as regular files through the capped reader (at most 1 MiB).
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_set.hpp>

#include "file_manager/text_file.hpp"
#include "support/text_map.hpp"

namespace qelvok::file_manager {

struct ModDescriptor {
  std::string name;                        // empty without a name line
  std::optional<std::string> path;         // from a path or an archive line, the last one
  std::vector<std::string> replace_paths;  // as written, in file order
  friend bool operator==(const ModDescriptor&, const ModDescriptor&) = default;
};

// Parses a descriptor file; only Io-kind errors (and FileTooLarge past the descriptor cap).
Result<ModDescriptor> parse_mod_descriptor(const std::filesystem::path& path);
// Parses the text of a descriptor (already decoded; a leading U+FEFF is dropped).
ModDescriptor parse_mod_descriptor_text(std::string_view text);
// "descriptor.mod" of a directory; none on any failure.
std::optional<ModDescriptor> read_mod_descriptor(const std::filesystem::path& directory);
// Appends the replace-directory keys of the directory's descriptor.
void collect_replace_paths(std::vector<std::string>& out, const std::filesystem::path& directory);

// '\' to '/', leading and trailing '/' removed, ASCII letters lower-cased.
std::string normalize_replace_path(std::string_view text);
// '\' to '/', ASCII letters lower-cased.
std::string file_key(std::string_view rel_path);

// "rp:" and 16 lower-case hex digits of FNV-1a 64 over the sorted, de-duplicated entries, each
// followed by 0x1E.
std::string replace_paths_fingerprint(std::span<const std::string> list);

// What the workspace and the mods already provide: whole files, and replace directories whose
// direct children are hidden.
struct ShadowSet {
  std::vector<std::string> replace_dirs;
  support::TextSet files;

  void extend(std::span<const std::string> rel_paths, std::span<const std::string> replace_path_values);
  bool contains(std::string_view rel_path) const;
};

// Whether a file below `root` is shadowed (relative path taken component-wise, then after
// canonicalising the path and the root).
bool is_shadowed_file(const ShadowSet& set, const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace qelvok::file_manager
