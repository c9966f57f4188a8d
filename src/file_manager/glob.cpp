/*
 * Matches names and relative paths against wildcard patterns and decides from them which files are
 * ignored. A pattern without a separator is tested against the name alone; one with a separator is
 * split into segments and matched against the whole path. Both levels use the same method, a
 * forward scan that returns to the last star on a mismatch. The ignore tests normalise separators
 * first, because paths are split at '/' only.
 */
#include "file_manager/glob.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace qelvok::file_manager {
namespace {

// Plain loops: find_first_of with a set searches the set once per character of the text, and these
// tests run for every pattern against every file a walk meets.
bool has_wildcard(std::string_view text) {
  for (const char c : text) {
    if (c == '*' || c == '?') return true;
  }
  return false;
}

bool has_separator(std::string_view text) {
  for (const char c : text) {
    if (c == '/' || c == '\\') return true;
  }
  return false;
}

// The text as characters: UTF-8 sequences become one scalar value each; a byte that does not
// start a well-formed sequence stands for itself.
std::vector<char32_t> characters(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    char32_t value = lead;
    // Each lead byte gives the sequence length and its top bits, and each following byte adds six
    // more: C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      value = lead & 0x07;
    }
    bool ok = length == 1 || i + length <= text.size();
    for (std::size_t k = 1; ok && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) {
        ok = false;
      } else {
        value = (value << 6) | (next & 0x3F);
      }
    }
    // A sequence that is cut short or broken gives up only its first byte; the scan resumes at the
    // next one.
    if (!ok) {
      length = 1;
      value = lead;
    }
    out.push_back(value);
    i += length;
  }
  return out;
}

// Remembers the last star and, on a mismatch, lets it take one more character. For "a*bc" on
// "abbc" the star first takes nothing, 'c' then fails on the second 'b', the star takes the first
// 'b', and "bc" matches the rest.
bool general_match(std::string_view pattern, std::string_view text) {
  const auto p = characters(pattern);
  const auto t = characters(text);
  std::size_t i = 0;
  std::size_t j = 0;
  std::optional<std::size_t> star;
  std::size_t mark = 0;
  while (j < t.size()) {
    if (i < p.size() && p[i] == U'?') {
      ++i;
      ++j;
    } else if (i < p.size() && p[i] == U'*') {
      // Tested before the literal comparison, so a '*' in the text does not use up the star as an
      // ordinary character.
      star = i;
      mark = j;
      ++i;
    } else if (i < p.size() && p[i] == t[j]) {
      ++i;
      ++j;
    } else if (star) {
      ++mark;
      j = mark;
      i = *star + 1;
    } else {
      return false;
    }
  }
  while (i < p.size() && p[i] == U'*') ++i;
  // Trailing stars match nothing; any other pattern character left over means the text was too
  // short.
  return i == p.size();
}

// Gives at least one part, and empty parts between adjacent separators: "a//b" gives "a", "" and
// "b". The parts are views, so the text must outlive them.
std::vector<std::string_view> split_any(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto at = text.find_first_of(separators, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

bool segments_match(const std::vector<std::string_view>& segments,
                    const std::vector<std::string_view>& components) {
  std::size_t s = 0;
  std::size_t c = 0;
  std::optional<std::size_t> star_segment;
  std::size_t star_component = 0;
  while (c < components.size()) {
    if (s < segments.size() && segments[s] == "**") {
      star_segment = s;
      star_component = c;
      ++s;
    } else if (s < segments.size() && wildcard_match(segments[s], components[c])) {
      ++s;
      ++c;
    } else if (star_segment) {
      ++star_component;
      c = star_component;
      s = *star_segment + 1;
    } else {
      return false;
    }
  }
  while (s < segments.size() && segments[s] == "**") ++s;
  return s == segments.size();
}

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view text) {
  // The common forms "name", "*.txt" and "abc*" are settled by plain byte comparison, without
  // decoding characters.
  if (!has_wildcard(pattern)) return pattern == text;
  if (pattern.front() == '*' && !has_wildcard(pattern.substr(1))) {
    const auto rest = pattern.substr(1);
    // The length test keeps the subtraction from wrapping when the text is shorter than the
    // suffix.
    return text.size() >= rest.size() && text.substr(text.size() - rest.size()) == rest;
  }
  if (pattern.back() == '*' && !has_wildcard(pattern.substr(0, pattern.size() - 1))) {
    const auto head = pattern.substr(0, pattern.size() - 1);
    return text.substr(0, head.size()) == head;
  }
  return general_match(pattern, text);
}

bool glob_match(std::string_view pattern, std::string_view name, std::string_view rel_path) {
  // Such a pattern applies at any depth, since only the last name counts.
  if (!has_separator(pattern)) return wildcard_match(pattern, name);
  auto segments = split_any(pattern, "/\\");
  // A leading separator adds nothing: a pattern with separators already starts at the root.
  if (!segments.empty() && segments.front().empty()) segments.erase(segments.begin());
  // A trailing separator stands for the folder and what is below it: "/common/" becomes "common",
  // "**" and matches "common" as well as "common/a.txt".
  if (!segments.empty() && segments.back().empty()) segments.back() = "**";
  const auto components = split_any(rel_path, "/");
  return segments_match(segments, components);
}

std::string normalize_separators(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch == '\\') ch = '/';
  }
  return out;
}

// The default patterns apply even when the caller gives none.
bool is_ignored_file(std::string_view path, std::span<const std::string> file_patterns) {
  const std::string p = normalize_separators(path);
  const auto slash = p.rfind('/');
  const std::string_view name = slash == std::string::npos ? std::string_view(p) : std::string_view(p).substr(slash + 1);
  for (auto pattern : DEFAULT_SKIP_FILES) {
    if (glob_match(pattern, name, p)) return true;
  }
  for (const auto& pattern : file_patterns) {
    if (glob_match(pattern, name, p)) return true;
  }
  return false;
}

bool is_ignored_path(std::string_view path, std::span<const std::string> file_patterns,
                     std::span<const std::string> dir_patterns) {
  const std::string p = normalize_separators(path);
  if (is_ignored_file(p, file_patterns)) return true;
  if (dir_patterns.empty()) return false;
  const auto components = split_any(p, "/");
  // A lone component is the file itself, with no folder to test.
  if (components.size() < 2) return false;
  std::size_t prefix_end = 0;
  for (std::size_t k = 0; k + 1 < components.size(); ++k) {
    // Extends the prefix by one component plus its separator, which the first lacks. For
    // "common/ideas/a.txt" the ends are 6 and 12, so "common" and "common/ideas" are tested; the
    // file name is not tested as a folder.
    prefix_end += components[k].size() + (k == 0 ? 0 : 1);
    const std::string_view prefix = std::string_view(p).substr(0, prefix_end);
    for (const auto& pattern : dir_patterns) {
      if (glob_match(pattern, components[k], prefix)) return true;
    }
  }
  return false;
}

}  // namespace qelvok::file_manager
