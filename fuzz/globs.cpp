// User patterns: glob matching of a fuzzed pattern against a fuzzed path (and the ignore
// predicates built on it) finishes, and agrees with what a pattern plainly means: a pattern
// without wildcards matches exactly itself, "*" matches any name.
#include <string>
#include <vector>

#include "file_manager/glob.hpp"
#include "fuzz_target.hpp"

namespace fm = qelvok::file_manager;
using qelvok::fuzz::check;

QELVOK_FUZZ_TARGET(globs) {
  qelvok::fuzz::Reader in(data);
  const std::string pattern(in.text_until('\0'));
  const std::string path(in.text_until('\0'));
  const std::string dir_pattern(in.rest());
  const std::size_t slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);

  const bool matched = fm::wildcard_match(pattern, name);
  if (pattern.find_first_of("*?") == std::string::npos) {
    check(matched == (pattern == name), "a plain pattern does not match exactly itself");
  }
  check(fm::wildcard_match("*", name), "\"*\" does not match a name");
  check(fm::wildcard_match(name, name) || name.find_first_of("*?") != std::string_view::npos,
        "a name does not match itself");
  (void)fm::glob_match(pattern, name, fm::normalize_separators(path));
  const std::vector<std::string> files{pattern};
  const std::vector<std::string> dirs{dir_pattern};
  const bool ignored = fm::is_ignored_file(path, files);
  check(!ignored || fm::is_ignored_path(path, files, dirs), "an ignored file is not an ignored path");
}
