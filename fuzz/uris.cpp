// URIs from the editor: a fuzzed text as a file URL under both path styles. A URL that converts
// gives a path whose own URL converts back to the same path (URL -> path -> URL -> path is
// stable, empty components aside), and that URL is a fixed point. The lenient helpers take any
// text.
#include <boost/url/parse.hpp>

#include "fuzz_target.hpp"
#include "lsp/access/paths.hpp"

namespace {

namespace paths = qelvok::lsp::paths;
using qelvok::fuzz::check;

// The path's prefix kind and its non-empty components (an empty component names nothing).
std::string components(std::string_view path, paths::PathStyle style) {
  auto sep = [&](char c) { return c == '/' || (style == paths::PathStyle::Windows && c == '\\'); };
  // A leading "//" makes a network path on Windows only.
  std::string out =
      style == paths::PathStyle::Windows && path.size() >= 2 && sep(path[0]) && sep(path[1]) ? "network:" : "";
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = i;
    while (j < path.size() && !sep(path[j])) ++j;
    if (j > i) {
      out += '|';
      out += path.substr(i, j - i);
    }
    i = j + 1;
  }
  return out;
}

void round_trip(boost::urls::url_view url, paths::PathStyle style) {
  const auto path = paths::file_url_to_path_text(url, style);
  if (!path) return;
  const auto again = paths::path_text_to_file_url_text(*path, style);
  check(again.has_value(), "a converted path has no file URL");
  const auto reparsed = boost::urls::parse_uri(*again);
  check(reparsed.has_value(), "a written file URL does not parse");
  const auto path2 = paths::file_url_to_path_text(*reparsed, style);
  check(path2.has_value(), "a written file URL does not convert");
  check(components(*path2, style) == components(*path, style), "URL -> path -> URL -> path changed the path");
  check(paths::path_text_to_file_url_text(*path2, style) == again, "the written URL is not a fixed point");
}

}  // namespace

QELVOK_FUZZ_TARGET(uris) {
  const std::string_view text = qelvok::fuzz::as_text(data);
  (void)paths::normalize_uri_string(text);
  (void)paths::uri_to_path_string(text);
  (void)paths::is_localisation_file(text);
  (void)paths::extension_of(text);
  (void)paths::path_text_to_file_url_text(text, paths::PathStyle::Posix);
  (void)paths::path_text_to_file_url_text(text, paths::PathStyle::Windows);
  const auto url = boost::urls::parse_uri(text);
  if (!url) return;
  round_trip(*url, paths::PathStyle::Posix);
  round_trip(*url, paths::PathStyle::Windows);
}
