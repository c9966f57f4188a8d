#pragma once
// Folder and segment tests on "/"-separated path texts: which folder a rules type names, and
// whether a folder name occurs as whole segments of a path. Pure string logic, ASCII case only.
#include <string>
#include <string_view>

#include "rules/model.hpp"

namespace qelvok::index::path_match {

// A file path split for type matching: every "\" read as "/", both parts ASCII-lower-cased.
struct NormalizedPath {
  // Text before the last "/"; empty when there is none or when it is the first character.
  std::string folder;
  // Text after the last "/" (the whole path when there is none).
  std::string file_name;
};

NormalizedPath normalize(std::string_view path);

// A rules path entry: "\" → "/", leading and trailing "/" removed, ASCII-lower-cased
// ("Common\Ideas\" becomes "common/ideas").
std::string normalize_entry(std::string_view entry);

// One folder against one normalised entry. Not strict: the entry occurs as whole segments of
// the folder. Strict: the folder is the entry, or an absolute folder ends with "/" + entry, or a
// "dlc/<name>/" folder continues with exactly the entry.
bool path_matches(std::string_view folder, std::string_view entry, bool strict);

// Whether `needle` occurs in `haystack` as whole "/"-separated segments: starting at the
// beginning or right after a "/", ending at the end or right before a "/". The needle may hold
// "/" itself. An empty needle is always contained. Callers lower-case both and turn "\" into "/".
bool contains_segment(std::string_view haystack, std::string_view needle);

// Whether a normalised file path satisfies a type's (or complex enum's) path options: the file
// name, then the extension ("." or empty imposes nothing; a name without "." is its own
// extension), then the folders (no entry: any folder; else the first entry that matches). Uses
// the prepared forms of the options when the rule set has them; allocates nothing then.
bool type_matches(const rules::PathOptions& options, const NormalizedPath& path);
bool type_matches(const rules::TypeDefinition& type, const NormalizedPath& path);
// The same on a raw path text (normalised once for the call).
bool matches_type_path(const rules::TypeDefinition& type, std::string_view path);

}  // namespace qelvok::index::path_match
