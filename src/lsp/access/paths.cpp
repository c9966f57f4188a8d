/*
 * Converts between file URLs and path texts, classifies files by extension and folder, and
 * subtracts one path list from another. All of it works on text and never touches the disk. A URL
 * is split into segments before decoding, and a path is split before its components are encoded,
 * so a separator inside a name cannot create extra components. Normalising a URI runs both
 * directions in turn, which removes "." segments and needless escapes. The two low-level
 * converters take a PathStyle; the helpers built on them pass kNativeStyle.
 */
#include "lsp/access/paths.hpp"

#include <array>

#include <boost/url/encode.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/pchars.hpp>

#include "file_manager/decode.hpp"
#include "file_manager/extensions.hpp"
#include "index/path_match.hpp"
#include "profiling/log.hpp"
#include "support/text.hpp"

namespace qelvok::lsp::paths {
namespace {



bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// In Posix style a backslash is an ordinary name character, so only Windows style splits on it.
bool is_separator(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::Windows && c == '\\');
}

bool is_file_scheme(boost::urls::url_view url) { return support::ascii_iequals(url.scheme(), "file"); }

// Percent-encodes one path component: everything but the characters a path segment may hold
// unencoded (unreserved, sub-delimiters, ":" and "@").
std::string encode_component(std::string_view component) {
  // A literal "%" is encoded as well: a file named a%20b becomes a%2520b and decodes back to the
  // same name.
  return boost::urls::encode(component, boost::urls::pchars);
}

// Components of a path text after its root: empty and "." components dropped, ".." kept.
std::vector<std::string_view> split_components(std::string_view text, PathStyle style) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  // After a trailing separator i equals text.size(), where substr is still valid and gives an
  // empty part that is dropped. "/a//./b/" therefore yields a and b.
  while (i <= text.size()) {
    std::size_t j = i;
    while (j < text.size() && !is_separator(text[j], style)) ++j;
    const std::string_view part = text.substr(i, j - i);
    if (!part.empty() && part != ".") out.push_back(part);
    i = j + 1;
  }
  return out;
}

// Each part brings its own leading slash and an empty list adds nothing, which is why callers
// append "/" themselves for a root.
void append_components(std::string& url, const std::vector<std::string_view>& parts) {
  for (auto part : parts) {
    url.push_back('/');
    url += encode_component(part);
  }
}

// A network path's server name: refused when it decodes to a NUL, a separator or invalid UTF-8
// (it would name another server or share), or is "." or "?" (a device or verbatim prefix).
bool is_usable_server_name(std::string_view host) {
  if (host.empty() || host == "." || host == "?") return false;
  for (char c : host) {
    if (c == '\0' || is_separator(c, PathStyle::Windows)) return false;
  }
  return file_manager::is_valid_utf8(host);
}

std::optional<std::string> windows_path_to_url(std::string_view path) {
  std::string url = "file://";
  std::string_view rest;
  auto unc = [&](std::string_view server_share, bool verbatim) -> bool {
    auto sep = [&](char c) { return c == '\\' || (!verbatim && c == '/'); };
    std::size_t s = 0;
    while (s < server_share.size() && !sep(server_share[s])) ++s;
    const std::string_view server = server_share.substr(0, s);
    if (!is_usable_server_name(server) || s == server_share.size()) return false;
    std::size_t t = s + 1;
    while (t < server_share.size() && !sep(server_share[t])) ++t;
    const std::string_view share = server_share.substr(s + 1, t - s - 1);
    if (share.empty()) return false;
    // Unlike in a path component, ":" and "@" are escaped here, because in a URL's authority they
    // would delimit a port or user information.
    url += boost::urls::encode(server, boost::urls::unreserved_chars + boost::urls::sub_delim_chars);
    url.push_back('/');
    url += encode_component(share);
    rest = server_share.substr(t);
    return true;
  };
  auto disk = [&](std::string_view text) -> bool {
    // A drive letter, ":" and a separator (a path relative to a drive's current folder is not
    // absolute).
    if (text.size() < 3 || !is_ascii_alpha(text[0]) || text[1] != ':') return false;
    if (text[2] != '\\' && text[2] != '/') return false;
    url.push_back('/');
    url.append(text.substr(0, 2));
    rest = text.substr(2);
    return true;
  };
  // The verbatim prefix has to be tested before the general double-separator case, which would
  // take "?" for a server name and refuse the path.
  if (path.starts_with("\\\\?\\")) {
    const std::string_view after = path.substr(4);
    if (after.size() >= 4 && support::ascii_iequals(after.substr(0, 4), "UNC\\")) {
      if (!unc(after.substr(4), true)) return std::nullopt;
    } else if (!disk(after)) {
      return std::nullopt;
    }
    // Verbatim paths are split on "\" only; a "/" stays part of a name.
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i <= rest.size()) {
      std::size_t j = rest.find('\\', i);
      if (j == std::string_view::npos) j = rest.size();
      const auto part = rest.substr(i, j - i);
      if (!part.empty()) parts.push_back(part);
      i = j + 1;
    }
    if (parts.empty()) url.push_back('/');
    append_components(url, parts);
    return url;
  }
  if (path.starts_with("\\\\.\\") || path.starts_with("//./") || path.starts_with("//?/")) {
    return std::nullopt;  // device paths have no file URL
  }
  if (path.size() >= 2 && is_separator(path[0], PathStyle::Windows) &&
      is_separator(path[1], PathStyle::Windows)) {
    if (!unc(path.substr(2), false)) return std::nullopt;
  } else if (!disk(path)) {
    return std::nullopt;
  }
  const auto parts = split_components(rest, PathStyle::Windows);
  if (parts.empty()) url.push_back('/');
  append_components(url, parts);
  return url;
}

// Decoded path segments of a URL with "." and ".." resolved; none when a segment decodes to a
// NUL or a separator of `style`.
std::optional<std::vector<std::string>> decoded_segments(boost::urls::url_view url, PathStyle style,
                                                         std::size_t keep_first) {
  std::vector<std::string> out;
  for (auto seg : url.encoded_segments()) {
    // Each segment is decoded before the tests below, so %2e%2e climbs like ".." and a segment
    // holding %2F refuses the whole URL.
    std::string decoded = seg.decode();
    for (char c : decoded) {
      if (c == '\0' || is_separator(c, style)) return std::nullopt;
    }
    if (decoded == ".") continue;
    if (decoded == "..") {
      // A ".." that would remove one of the first keep_first segments is ignored, not refused:
      // with keep_first 1, C:/../x gives C: and x; with 0, /../x gives x.
      if (out.size() > keep_first) out.pop_back();
      continue;
    }
    out.push_back(std::move(decoded));
  }
  return out;
}

bool has_local_host(boost::urls::url_view url) {
  if (!url.has_authority()) return true;
  const std::string host = url.host();
  return host.empty() || support::ascii_iequals(host, "localhost");
}

}  // namespace

// Builds the path text from decoded segments, or returns none when the URL has no usable path in
// `style`. The scheme is not examined here; file_uri_to_path and canonical_file_uri test it before
// they call.
std::optional<std::string> file_url_to_path_text(boost::urls::url_view url, PathStyle style) {
  if (url.has_userinfo() || url.has_port()) return std::nullopt;
  if (!url.is_path_absolute()) return std::nullopt;
  const bool local = has_local_host(url);
  if (style == PathStyle::Posix) {
    // Posix has no form for a network path, so a URL naming another host is refused.
    if (!local) return std::nullopt;
    auto segments = decoded_segments(url, style, 0);
    if (!segments) return std::nullopt;
    std::string path;
    for (const auto& seg : *segments) {
      path.push_back('/');
      path += seg;
    }
    if (path.empty()) path = "/";
    return path;
  }
  // Windows: a network path, or a path that begins with a drive.
  std::string path;
  std::size_t keep = 0;
  if (!local) {
    const std::string host = url.host();
    if (!is_usable_server_name(host)) return std::nullopt;
    path = "\\\\";
    path += host;
    keep = 1;  // ".." never climbs above the share
  } else {
    auto first = url.encoded_segments().begin();
    if (first == url.encoded_segments().end()) return std::nullopt;
    const std::string drive = (*first).decode();
    if (drive.size() != 2 || !is_ascii_alpha(drive[0]) || drive[1] != ':') return std::nullopt;
    keep = 1;
  }
  auto segments = decoded_segments(url, style, keep);
  if (!segments) return std::nullopt;
  for (const auto& seg : *segments) {
    // Only Windows style demands UTF-8: a segment such as %FF refuses the URL here, while the
    // Posix branch keeps the raw byte.
    if (!file_manager::is_valid_utf8(seg)) return std::nullopt;
  }
  // A network path names a share: a path without one converts to nothing usable.
  if (!local && (segments->empty() || (*segments)[0].empty())) return std::nullopt;
  std::size_t i = 0;
  if (local) {
    path = (*segments)[0];
    i = 1;
    // C: alone would mean the current folder of that drive, so the separator is added to name its
    // root, C:\.
    if (segments->size() == 1) path.push_back('\\');
  }
  for (; i < segments->size(); ++i) {
    path.push_back('\\');
    path += (*segments)[i];
  }
  return path;
}

std::optional<std::string> path_text_to_file_url_text(std::string_view path, PathStyle style) {
  if (style == PathStyle::Windows) return windows_path_to_url(path);
  // A relative path has no file URL, since nothing here supplies a base folder.
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::string url = "file://";
  const auto parts = split_components(path, style);
  if (parts.empty()) url.push_back('/');
  append_components(url, parts);
  return url;
}

std::optional<std::filesystem::path> file_uri_to_path(std::string_view uri) {
  auto parsed = boost::urls::parse_uri(uri);
  if (!parsed || !is_file_scheme(*parsed)) return std::nullopt;
  auto text = file_url_to_path_text(*parsed, kNativeStyle);
  if (!text) return std::nullopt;
  return std::filesystem::path(*text);
}

std::optional<boost::urls::url> canonical_file_uri(boost::urls::url_view url) {
  if (!is_file_scheme(url)) return std::nullopt;
  auto path = file_url_to_path_text(url, kNativeStyle);
  if (!path) return std::nullopt;
  const std::string text = path_to_uri_string(std::filesystem::path(*path));
  if (text == url.buffer()) return std::nullopt;
  auto reparsed = boost::urls::parse_uri(text);
  if (!reparsed) return std::nullopt;
  return boost::urls::url(*reparsed);
}

std::string normalize_uri_string(std::string_view uri) {
  auto parsed = boost::urls::parse_uri(uri);
  if (parsed) {
    if (auto canonical = canonical_file_uri(*parsed)) return std::string(canonical->buffer());
  }
  return std::string(uri);
}

// Always returns a string. A path without a file URL, such as the relative a/b, only gets the
// prefix and is not encoded; on Posix uri_to_path_string strips that prefix again and returns a/b.
std::string path_to_uri_string(const std::filesystem::path& path) {
  const std::string text = path.string();
  if (auto url = path_text_to_file_url_text(text, kNativeStyle)) return *url;
  return "file://" + text;
}

std::string uri_to_path_string(std::string_view uri_or_path) {
  if (auto parsed = boost::urls::parse_uri(uri_or_path)) {
    if (auto path = file_url_to_path_text(*parsed, kNativeStyle)) {
      if (file_manager::is_valid_utf8(*path)) return *path;
    }
  }
  constexpr std::string_view kPrefix = "file://";
  if (uri_or_path.size() > 6 && uri_or_path.starts_with(kPrefix)) {
    return std::string(uri_or_path.substr(kPrefix.size()));
  }
  return std::string(uri_or_path);
}

boost::urls::url parse_uri(std::string_view text, const boost::urls::url& fallback) {
  auto parsed = boost::urls::parse_uri(text);
  if (parsed) return boost::urls::url(*parsed);
  QELVOK_WARN("qelvok_lsp::paths", "parse_uri: not a valid URI, using fallback location",
              {"uri", text});
  return fallback;
}

std::string forward_slashes(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

// The result is a view into the argument, which must outlive it. "a/b.tar.gz" gives gz, "b." gives
// an empty extension, and "b" gives none.
std::optional<std::string_view> extension_of(std::string_view path) {
  // The final component, ignoring trailing separators.
  while (!path.empty() && is_separator(path.back(), kNativeStyle)) path.remove_suffix(1);
  std::size_t start = path.size();
  while (start > 0 && !is_separator(path[start - 1], kNativeStyle)) --start;
  const std::string_view name = path.substr(start);
  if (name.empty() || name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  // A leading dot alone starts a hidden name, not an extension, so ".txt" has none.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view ext = name.substr(dot + 1);
  if (!file_manager::is_valid_utf8(ext)) return std::nullopt;
  return ext;
}

bool is_rules_file(std::string_view name_or_path) {
  // This compares the last four characters, so a name that is just ".qzt" counts although
  // extension_of finds no extension in it.
  return name_or_path.size() >= 4 && support::ascii_iequals(name_or_path.substr(name_or_path.size() - 4), ".qzt");
}

bool is_script_file(const std::filesystem::path& path) {
  static constexpr std::array<std::string_view, 6> kExtensions = {"txt", "gui", "gfx",
                                                                  "sfx", "asset", "map"};
  const std::string text = path.string();
  const auto ext = extension_of(text);
  if (!ext) return false;
  for (auto known : kExtensions) {
    if (support::ascii_iequals(*ext, known)) return true;
  }
  return false;
}

// A document counts as script unless it is recognised as something else, so a name without an
// extension passes. is_script_file instead accepts only listed extensions.
bool is_script_document(std::string_view uri_or_path) {
  const auto ext = extension_of(uri_or_path);
  if (ext && file_manager::is_localisation_extension(*ext)) return false;
  return !is_rules_file(uri_or_path);
}

// Needs both a localisation extension and one of the folders below in the path. Lower-casing and
// forward slashes let one spelling of each folder match on either platform.
bool is_localisation_file(std::string_view uri_or_path) {
  const auto ext = extension_of(uri_or_path);
  if (!ext || !file_manager::is_localisation_extension(*ext)) return false;
  const std::string folded = support::ascii_lower(forward_slashes(uri_to_path_string(uri_or_path)));
  for (std::string_view folder : {"localisation", "localisation_synced", "localization"}) {
    if (index::path_match::contains_segment(folded, folder)) return true;
  }
  return false;
}

}  // namespace qelvok::lsp::paths

namespace qelvok::lsp::server {
namespace {

// The form in which paths are compared: `rooted` keeps /a and a apart, which have the same parts.
struct Components {
  bool rooted = false;
  std::vector<std::string> parts;
  bool operator==(const Components&) const = default;
};

Components components_of(const std::filesystem::path& path) {
  const std::string text = path.string();
  Components out;
  out.rooted = !text.empty() && paths::kNativeStyle == paths::PathStyle::Posix
                   ? text.front() == '/'
                   : (!text.empty() && (text.front() == '/' || text.front() == '\\'));
  std::size_t i = 0;
  while (i <= text.size()) {
    std::size_t j = i;
    while (j < text.size() && !(text[j] == '/' || (paths::kNativeStyle == paths::PathStyle::Windows &&
                                                    text[j] == '\\'))) {
      ++j;
    }
    // Repeated and trailing separators vanish, so a//b/ equals a/b. A leading "." of a relative
    // path stays, so ./a differs from a, and ".." is never resolved.
    std::string part = text.substr(i, j - i);
    // "." components after the first are not components of their own.
    if (!part.empty() && !(part == "." && (i > 0 || out.rooted))) out.parts.push_back(std::move(part));
    i = j + 1;
  }
  return out;
}

}  // namespace

// Returns the entries of `paths` that match nothing in `remove`, keeping their order, duplicates
// and original spelling. The comparison is lexical and case-sensitive, so two names for one
// directory through a link count as different.
std::vector<std::filesystem::path> paths_not_in(const std::vector<std::filesystem::path>& paths,
                                                const std::vector<std::filesystem::path>& remove) {
  std::vector<Components> removed;
  removed.reserve(remove.size());
  // The removal list is split once up front, so the loop below only has to split each candidate.
  for (const auto& r : remove) removed.push_back(components_of(r));
  std::vector<std::filesystem::path> out;
  for (const auto& p : paths) {
    const auto c = components_of(p);
    bool found = false;
    for (const auto& r : removed) {
      if (r == c) {
        found = true;
        break;
      }
    }
    if (!found) out.push_back(p);
  }
  return out;
}

}  // namespace qelvok::lsp::server
