/*
 * Reads mod descriptors and decides whether a file is hidden by a set of other files and replaced
 * folders. Descriptor text is split into lines of key and value, from which a name, a path and a
 * list of replaced folders are kept. Those folders are normalized to lower case with forward
 * slashes, then either fingerprinted or gathered in a ShadowSet. A lookup reduces a file's path to
 * its part below a root and brings it to the same form, so both sides of the comparison must go
 * through the same normalization.
 */
#include "file_manager/descriptor.hpp"

#include <algorithm>
#include <cstdio>

#include "support/hash.hpp"
#include "support/unicode.hpp"

namespace qelvok::file_manager {
namespace {

namespace fs = std::filesystem;

// Only ASCII letters change, so the bytes of multi-byte UTF-8 characters pass through untouched
// and lengths stay the same.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool white_space_at(std::string_view text, std::size_t offset, std::size_t& length) {
  const auto d = support::unicode::decode_utf8(text, offset);
  length = d.length;
  return support::unicode::is_white_space(d.code_point);
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    if (!white_space_at(text, begin, length)) break;
    begin += length;
  }
  std::size_t end = text.size();
  // Walks back one character at a time by skipping continuation bytes. For "a" plus a no-break
  // space (61 C2 A0), end is 3, start moves from 2 to 1, the decoded length 2 reaches end exactly,
  // and end becomes 1.
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t length = 0;
    // A decoded length that does not end exactly at end means malformed bytes, and trimming stops
    // there.
    if (!white_space_at(text, start, length) || start + length != end) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

// Compares whole path components without touching the file system, so /mods/ab is not below
// /mods/a, and links or dot-dot parts are not resolved.
std::optional<fs::path> relative_below(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return std::nullopt;
  }
  fs::path rest;
  for (; p != path.end(); ++p) rest /= *p;
  return rest;
}

}  // namespace

// Lines without '=' and unknown keys are skipped, so parsing has no failure result. A repeated
// name or path overwrites the earlier one, with path and archive sharing one field, while
// replace_path values accumulate.
ModDescriptor parse_mod_descriptor_text(std::string_view text) {
  // Left in place, a byte order mark would become part of the first key, which would then match
  // nothing.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  ModDescriptor descriptor;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto newline = text.find('\n', start);
    std::string_view line = text.substr(start, newline == std::string_view::npos ? std::string_view::npos : newline - start);
    // The size plus one ends the loop after the last line; the loop condition admits start equal
    // to size, which is just an empty line.
    start = newline == std::string_view::npos ? text.size() + 1 : newline + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, equals));
    std::string_view value = trim(line.substr(equals + 1));
    // A quoted value runs to the next quote, so "A # B" keeps its '#', while an unquoted A # B is
    // cut to A. Without a closing quote the rest of the line is the value.
    if (!value.empty() && value.front() == '"') {
      value.remove_prefix(1);
      const auto close = value.find('"');
      if (close != std::string_view::npos) value = value.substr(0, close);
    } else {
      value = trim(value.substr(0, value.find('#')));
    }
    if (key == "name") {
      descriptor.name = std::string(value);
    } else if (key == "path" || key == "archive") {
      descriptor.path = std::string(value);
    } else if (key == "replace_path") {
      descriptor.replace_paths.emplace_back(value);
    }
  }
  return descriptor;
}

// The only errors come from the capped read.
Result<ModDescriptor> parse_mod_descriptor(const fs::path& path) {
  auto file = read_text_file_capped(path, kDescriptorReadCap);
  if (!file) return std::move(file).error();
  return parse_mod_descriptor_text(file.value().text);
}

// Any read failure, including a missing descriptor, becomes an empty optional.
std::optional<ModDescriptor> read_mod_descriptor(const fs::path& directory) {
  auto parsed = parse_mod_descriptor(directory / "descriptor.mod");
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

// Appends to out and leaves it unchanged when no descriptor can be read.
void collect_replace_paths(std::vector<std::string>& out, const fs::path& directory) {
  const auto descriptor = read_mod_descriptor(directory);
  if (!descriptor) return;
  for (const auto& entry : descriptor->replace_paths) out.push_back(normalize_replace_path(entry));
}

// "\Common\Units\" becomes "common/units". Only outer slashes are stripped, and a text of slashes
// alone gives an empty string.
std::string normalize_replace_path(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) out.push_back(c == '\\' ? '/' : ascii_lower(c));
  const auto first = out.find_first_not_of('/');
  if (first == std::string::npos) return {};
  const auto last = out.find_last_not_of('/');
  return out.substr(first, last - first + 1);
}

std::string file_key(std::string_view rel_path) {
  std::string out;
  out.reserve(rel_path.size());
  for (char c : rel_path) out.push_back(c == '\\' ? '/' : ascii_lower(c));
  return out;
}

// Sorting and removing duplicates make the result independent of order and repetition. Entries are
// hashed as given, so spelling differences count unless the caller normalized them.
std::string replace_paths_fingerprint(std::span<const std::string> list) {
  std::vector<std::string> sorted(list.begin(), list.end());
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::uint64_t hash = support::kFnvOffsetBasis;
  for (const auto& entry : sorted) {
    hash = support::fnv1a64(entry, hash);
    // The separator keeps {"ab", "c"} and {"a", "bc"} from feeding the same bytes to the hash.
    hash = support::fnv1a64(std::string_view("\x1E", 1), hash);
  }
  // Sixteen hex digits and the terminating zero.
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
  return std::string("rp:") + digits;
}

void ShadowSet::extend(std::span<const std::string> rel_paths, std::span<const std::string> replace_path_values) {
  const std::size_t n = rel_paths.size();
  // Keys may already be present in a non-empty set, so room is reserved for only half of the new
  // ones, rounded up: 5 paths reserve 3 more.
  files.reserve(files.size() + (files.empty() ? n : (n + 1) / 2));
  for (const auto& rel : rel_paths) files.insert(file_key(rel));
  for (const auto& value : replace_path_values) replace_dirs.push_back(normalize_replace_path(value));
}

// A replaced folder hides its direct files only. With "common/units", "common/units/a.txt"
// matches, but "common/units/sub/a.txt" does not.
bool ShadowSet::contains(std::string_view rel_path) const {
  const std::string key = file_key(rel_path);
  if (files.contains(key)) return true;
  for (const auto& dir : replace_dirs) {
    // The key needs the folder, a slash and at least one more character; this also keeps the index
    // dir.size() below in range.
    if (key.size() <= dir.size() + 1) continue;
    if (std::string_view(key).substr(0, dir.size()) != dir || key[dir.size()] != '/') continue;
    if (key.find('/', dir.size() + 1) == std::string::npos) return true;
  }
  return false;
}

// Tries the paths as written first, then the resolved path, then both resolved, so links are
// followed only when the plain comparison fails. A path that cannot be resolved counts as not
// shadowed.
bool is_shadowed_file(const ShadowSet& set, const fs::path& root, const fs::path& path) {
  auto rel = relative_below(path, root);
  if (!rel) {
    std::error_code ec;
    const auto canonical_path = fs::canonical(path, ec);
    if (ec) return false;
    rel = relative_below(canonical_path, root);
    if (!rel) {
      const auto canonical_root = fs::canonical(root, ec);
      if (ec) return false;
      rel = relative_below(canonical_path, canonical_root);
      if (!rel) return false;
    }
  }
  if (!is_valid_utf8(rel->native())) return false;
  return set.contains(rel->native());
}

}  // namespace qelvok::file_manager
