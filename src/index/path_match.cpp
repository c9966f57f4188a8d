#include "index/path_match.hpp"

#include <algorithm>

#include "support/text.hpp"

namespace qelvok::index::path_match {
namespace {

using support::ascii_lower;

std::string lower_slashes(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = (c == '\\') ? '/' : ascii_lower(c);
  return out;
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
    return entry.size() < folder.size() && folder.ends_with(entry) &&
           folder[folder.size() - entry.size() - 1] == '/';
  }
  if (folder.size() >= 4 && folder.starts_with("dlc/")) {
    const std::string_view rest = folder.substr(4);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos || slash == 0) return false;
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
    from = s + utf8_step(static_cast<unsigned char>(haystack[s]));
  }
  return false;
}

}  // namespace qelvok::index::path_match
