// Known files: path texts of the workspace, base game and parent mods.
#include "index/known_files.hpp"

#include "support/unicode.hpp"

namespace qelvok::index::type_index {

namespace {
std::string slash_form(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

std::string lowered_slash_form(std::string_view path) {
  std::string out(path);
  for (char& c : out) c = (c == '\\') ? '/' : ascii_lower(c);
  return out;
}

// Scratch buffers of the lookups: one per thread, emptied before each use, capacity kept.
std::string& scratch() {
  thread_local std::string buffer;
  return buffer;
}
}  // namespace

// For example, " \Common\ideas//a.txt " becomes "Common/ideas/a.txt". `out` is cleared before
// `path` is read, so `path` must not be a view of `out`. Pieces such as ".." are kept as plain
// text, not resolved.
void canonical_path_into(std::string_view path, std::string& out) {
  out.clear();
  const std::string_view trimmed = trim_white_space(path);
  std::size_t i = 0;
  while (i < trimmed.size()) {
    while (i < trimmed.size() && (trimmed[i] == '/' || trimmed[i] == '\\')) ++i;
    std::size_t j = i;
    while (j < trimmed.size() && trimmed[j] != '/' && trimmed[j] != '\\') ++j;
    if (j > i) {
      if (!out.empty()) out.push_back('/');
      out.append(trimmed.substr(i, j - i));
    }
    i = j;
  }
}

bool add_path(KnownFiles& files, std::string_view path) {
  const std::string s = slash_form(path);
  std::string l = ascii_lower(s);
  const bool inserted = files.known_paths.insert(l).second;
  // This must run before the path enters `added_paths`. A path known but not yet added came from
  // elsewhere and is marked shadowed; a repeated add finds it in `added_paths` already and leaves
  // the mark as it was.
  if (!inserted && !files.added_paths.contains(l)) files.shadowed_paths.insert(l);
  files.added_paths.insert(l);
  if (files.case_sensitive) {
    auto* entry = files.spellings.find_mut(l);
    if (entry == nullptr) {
      files.spellings.emplace(std::move(l), s);
      return true;
    }
    if (entry->second != s) {
      // The latest spelling wins, and the change is reported even though the path itself was
      // already known.
      entry->second = s;
      return true;
    }
  }
  return inserted;
}

bool remove_path(KnownFiles& files, std::string_view path) {
  const std::string l = lowered_slash_form(path);
  // Only added paths can be removed; a path known from elsewhere alone stays untouched.
  if (files.added_paths.erase(l) == 0) return false;
  files.spellings.erase(l);
  // A shadowed path was known before it was added, so it stays in `known_paths` and the caller is
  // told that nothing left. Erasing the mark lets a later add set it afresh.
  if (files.shadowed_paths.erase(l) > 0) return false;
  files.known_paths.erase(l);
  return true;
}

bool contains_path_ci(const KnownFiles& files, std::string_view path) {
  return files.added_paths.contains(lowered_slash_form(path));
}

// Asks only about added paths, so a path known without `add_path` gives false here although
// `path_exists` may find it.
bool contains_path(const KnownFiles& files, std::string_view path) {
  const std::string s = slash_form(path);
  const std::string l = ascii_lower(s);
  if (!files.added_paths.contains(l)) return false;
  if (!files.case_sensitive) return true;
  auto it = files.spellings.find(l);
  return it != files.spellings.end() && it->second == s;
}

std::vector<std::string> paths_under(const KnownFiles& files, const std::vector<std::string>& folders) {
  TextSet wanted;
  for (const std::string& folder : folders) {
    std::string l = lowered_slash_form(folder);
    const std::size_t begin = l.find_first_not_of('/');
    // A folder that is empty or only slashes names nothing and contributes no paths.
    if (begin == std::string::npos) continue;
    const std::size_t end = l.find_last_not_of('/');
    wanted.insert(l.substr(begin, end - begin + 1));
  }
  std::vector<std::string> out;
  if (wanted.empty()) return out;
  for (const std::string& t : files.added_paths) {
    // Walks up the ancestors of the path: "common/ideas/a.txt" tests "common/ideas", then
    // "common". The full path is never tested, so a folder does not match itself. Stopping at
    // slash 0 keeps `slash - 1` from wrapping, and the break keeps a path under two wanted folders
    // from being listed twice.
    for (std::size_t slash = t.rfind('/'); slash != std::string::npos && slash > 0;
         slash = t.rfind('/', slash - 1)) {
      if (wanted.contains(std::string_view(t).substr(0, slash))) {
        out.push_back(t);
        break;
      }
    }
  }
  return out;
}

bool path_exists_ci(const KnownFiles& files, std::string_view path) {
  std::string& key = scratch();
  canonical_path_into(path, key);
  for (char& c : key) c = ascii_lower(c);
  return files.known_paths.contains(key);
}

bool path_exists(const KnownFiles& files, std::string_view path) {
  if (!files.case_sensitive) return path_exists_ci(files, path);
  std::string& canonical = scratch();
  canonical_path_into(path, canonical);
  const std::string lower = ascii_lower(canonical);
  // A recorded spelling decides alone. Without one, the path is accepted in any letter case.
  if (auto it = files.spellings.find(lower); it != files.spellings.end()) return it->second == canonical;
  return files.known_paths.contains(lower);
}

// Finds the root-relative form of `file_path` by trying its suffixes against `known_paths`,
// longest first, then looks for `relative` in that folder. For "D:/mods/x/common/a.txt" and
// "b.txt", if "common/a.txt" is the first known suffix, the answer is whether "common/b.txt" is
// known.
bool path_exists_relative(const KnownFiles& files, std::string_view file_path,
                          std::string_view relative) {
  std::vector<std::string> pieces;
  std::size_t i = 0;
  while (i < file_path.size()) {
    while (i < file_path.size() && (file_path[i] == '/' || file_path[i] == '\\')) ++i;
    std::size_t j = i;
    while (j < file_path.size() && file_path[j] != '/' && file_path[j] != '\\') ++j;
    if (j > i) pieces.push_back(ascii_lower(file_path.substr(i, j - i)));
    i = j;
  }
  const std::size_t n = pieces.size();
  if (n < 2) return false;
  auto join = [&](std::size_t from, std::size_t to) {  // pieces [from, to)
    std::string out;
    for (std::size_t k = from; k < to; ++k) {
      if (k > from) out.push_back('/');
      out.append(pieces[k]);
    }
    return out;
  };
  // The bound leaves at least two pieces in each suffix, so a bare file name is never taken as a
  // match.
  for (std::size_t k = 0; k + 1 < n; ++k) {
    if (!files.known_paths.contains(join(k, n))) continue;
    std::string candidate = join(k, n - 1);
    candidate.push_back('/');
    candidate.append(relative);
    // The first known suffix settles the answer; shorter ones are not tried when the candidate is
    // missing.
    return path_exists_ci(files, candidate);
  }
  return false;
}

std::optional<std::string_view> find_path_case_mismatch(const KnownFiles& files,
                                                        std::string_view path) {
  if (files.spellings.empty()) return std::nullopt;
  std::string canonical;
  canonical_path_into(path, canonical);
  auto it = files.spellings.find(ascii_lower(canonical));
  if (it == files.spellings.end() || it->second == canonical) return std::nullopt;
  // The view refers to the string held in `spellings`, so it must not be kept across a change to
  // that table.
  return std::string_view(it->second);
}

}  // namespace qelvok::index::type_index
