#pragma once
// The known files of the workspace, the base game and the parent mods: root-relative paths as
// texts, looked up exactly, ignoring ASCII case, or relative to the file being validated. No
// operation touches the file system.
//
// Two key forms: the slash form ("\" read as "/", nothing else changed) and the canonical form
// (trimmed of Unicode white space, cut at "/" and "\", empty pieces dropped, joined with "/").
// Every set is keyed by the ASCII-lower-cased form, so a case-insensitive test is one lookup.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/cow_table.hpp"
#include "index/shared_text.hpp"

namespace qelvok::index::type_index {

struct KnownFiles {
  // Every known path, lower-cased slash form.
  ShardedTable<TextSet> known_paths;
  // Lower-cased slash form → slash form as last added; filled only while `case_sensitive`.
  ShardedTable<TextMap<std::string>> spellings;
  // Lower-cased slash forms added through `add_path` and not removed since.
  ShardedTable<TextSet> added_paths;
  // Paths that were known, but not added, when `add_path` added them: `remove_path` keeps them.
  ShardedTable<TextSet> shadowed_paths;
  bool case_sensitive = false;
};

// True when the path was new to `known_paths`, or (while `case_sensitive`) its recorded spelling
// was added or changed.
bool add_path(KnownFiles& files, std::string_view path);
// True when the path left `known_paths`.
bool remove_path(KnownFiles& files, std::string_view path);
bool contains_path_ci(const KnownFiles& files, std::string_view path);
bool contains_path(const KnownFiles& files, std::string_view path);
// The added paths strictly below one of the folders, each once.
std::vector<std::string> paths_under(const KnownFiles& files, const std::vector<std::string>& folders);
bool path_exists(const KnownFiles& files, std::string_view path);
bool path_exists_ci(const KnownFiles& files, std::string_view path);
bool path_exists_relative(const KnownFiles& files, std::string_view file_path,
                          std::string_view relative);
// The recorded spelling when the path is known only in another letter case.
std::optional<std::string_view> find_path_case_mismatch(const KnownFiles& files,
                                                        std::string_view path);

using support::trim_white_space;

// The canonical form of a path into `out` (letter case kept).
void canonical_path_into(std::string_view path, std::string& out);

}  // namespace qelvok::index::type_index
