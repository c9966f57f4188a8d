/*
 * Decides whether a file belongs to a rules type by comparing its path with the type's file name,
 * extension and folder options. A raw path is first split and folded into a `NormalizedPath`, and
 * the tests then run on that, cheapest conditions first and folders last. Folder entries go
 * through `path_matches`, which either looks for whole segments anywhere or, in strict mode,
 * accepts only a few fixed layouts. The comparisons are on bytes, so both sides must already be
 * lower-cased with "/" separators. Nothing here keeps state between calls.
 */
#include "index/path_match.hpp"

#include <algorithm>

namespace qelvok::index::path_match {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_slashes(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = (c == '\\') ? '/' : ascii_lower(c);
  return out;
}

// Whether `lower` (already lower-cased) equals `text` with its ASCII letters lower-cased.
bool equals_folded(std::string_view lower, std::string_view text) {
  if (lower.size() != text.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (lower[i] != ascii_lower(text[i])) return false;
  return true;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of the UTF-8 sequence that starts with `lead` (1 for a stray continuation byte).
std::size_t utf8_step(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

// "Common\Ideas\X.txt" gives the folder "common/ideas" and the file name "x.txt". For "/x.txt" the
// folder stays empty, the same as for a bare "x.txt".
NormalizedPath normalize(std::string_view path) {
  std::string all = lower_slashes(path);
  NormalizedPath out;
  const auto slash = all.rfind('/');
  if (slash == std::string::npos) {
    out.file_name = std::move(all);
    return out;
  }
  out.file_name = all.substr(slash + 1);
  if (slash > 0) out.folder = all.substr(0, slash);
  return out;
}

std::string normalize_entry(std::string_view entry) {
  std::string out = lower_slashes(entry);
  const auto first = out.find_first_not_of('/');
  // An entry made only of slashes becomes empty, which the non-strict test then finds in every
  // folder.
  if (first == std::string::npos) return {};
  const auto last = out.find_last_not_of('/');
  return out.substr(first, last - first + 1);
}

bool path_matches(std::string_view folder, std::string_view entry, bool strict) {
  if (!strict) return contains_segment(folder, entry);
  if (folder == entry) return true;
  if (folder.empty()) return false;
  const bool absolute = folder.front() == '/' ||
                        (folder.size() >= 3 && is_ascii_letter(folder[0]) && folder[1] == ':' &&
                         folder[2] == '/');
  if (absolute) {
    // The length test comes first so that the index cannot wrap. For "c:/mod/common" and "common"
    // the index is 13 - 6 - 1 = 6, the slash before the entry; "c:/mod/mycommon" has a letter
    // there and fails.
    return entry.size() < folder.size() && folder.ends_with(entry) &&
           folder[folder.size() - entry.size() - 1] == '/';
  }
  if (folder.size() >= 4 && folder.starts_with("dlc/")) {
    const std::string_view rest = folder.substr(4);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos || slash == 0) return false;
    // "dlc/x/common" leaves "common" after the name, which must equal the whole entry, so
    // "dlc/x/common/sub" does not match "common".
    return rest.substr(slash + 1) == entry;
  }
  return false;
}

bool contains_segment(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return true;
  std::size_t from = 0;
  while (from <= haystack.size()) {
    const auto s = haystack.find(needle, from);
    if (s == std::string_view::npos) return false;
    const auto e = s + needle.size();
    const bool starts = s == 0 || haystack[s - 1] == '/';
    const bool ends = e == haystack.size() || haystack[e] == '/';
    if (starts && ends) return true;
    // Moves one character past the start of the failed hit, not past its end, because hits can
    // overlap. In "ba/a/a" the needle "a/a" is first found at 1, after a letter; the valid hit at
    // 3 shares a character with it and would be missed by continuing at 4.
    from = s + utf8_step(static_cast<unsigned char>(haystack[s]));
  }
  return false;
}

namespace {
// The extension option lower-cased without one leading ".", into `scratch` when it must be built.
std::string_view extension_condition(const rules::PathOptions& options, std::string& scratch) {
  // Callers make sure that one of the two forms is set, as the raw option is read unchecked below.
  // The result may be a view of `scratch`, which must outlive it.
  if (options.path_extension_folded) return *options.path_extension_folded;
  scratch.assign(*options.path_extension);
  for (char& c : scratch) c = ascii_lower(c);
  if (!scratch.empty() && scratch.front() == '.') scratch.erase(0, 1);
  return scratch;
}
}  // namespace

bool type_matches(const rules::PathOptions& options, const NormalizedPath& path) {
  if (options.path_file_folded) {
    if (path.file_name != *options.path_file_folded) return false;
  } else if (options.path_file) {
    if (!equals_folded(path.file_name, *options.path_file)) return false;
  }
  if (options.path_extension_folded || options.path_extension) {
    std::string scratch;
    const std::string_view wanted = extension_condition(options, scratch);
    if (!wanted.empty()) {
      // Only the text after the last dot counts: "a.tar.gz" has the extension "gz".
      const auto dot = path.file_name.rfind('.');
      const std::string_view extension = dot == std::string::npos
                                             ? std::string_view(path.file_name)
                                             : std::string_view(path.file_name).substr(dot + 1);
      if (extension != wanted) return false;
    }
  }
  if (options.paths.empty() && options.normalised_paths.empty()) return true;
  // When prepared entries exist, they alone decide and the raw `paths` are not consulted.
  if (!options.normalised_paths.empty()) {
    for (const std::string& entry : options.normalised_paths)
      if (path_matches(path.folder, entry, options.path_strict)) return true;
    return false;
  }
  for (const std::string& raw : options.paths)
    if (path_matches(path.folder, normalize_entry(raw), options.path_strict)) return true;
  return false;
}

bool type_matches(const rules::TypeDefinition& type, const NormalizedPath& path) {
  return type_matches(type.path_options, path);
}

// To test many types against one path, call `normalize` once and use the overload above, since
// this one folds the path again on each call.
bool matches_type_path(const rules::TypeDefinition& type, std::string_view path) {
  return type_matches(type, normalize(path));
}

}  // namespace qelvok::index::path_match
