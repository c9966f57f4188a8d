#pragma once
// Moving between document URIs and file paths, classifying files by name, and cutting text into
// lines. A document is known everywhere by the canonical text of its file URI: the URI converted
// to a local path and back. Nothing here touches the disk or takes a lock.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>

#include "support/line_text.hpp"

namespace qelvok::lsp::paths {

// Which platform's rules turn a file URL into a path and back. The server uses the rules of the
// system it runs on; both are available so that either can be exercised anywhere.
enum class PathStyle : std::uint8_t {
  Posix,    // "/a/b"; a URL host other than localhost is refused
  Windows,  // "C:\a\b" and "\\server\share\a"; a URL host other than localhost is a network path
};

#ifdef _WIN32
inline constexpr PathStyle kNativeStyle = PathStyle::Windows;
#else
inline constexpr PathStyle kNativeStyle = PathStyle::Posix;
#endif

// A file URL's local path text, by `style`. The scheme is not tested here. None when the URL has
// credentials or a port, a relative path, a host that the style refuses, a Windows path without
// a drive or network prefix, or a path segment that decodes to a NUL or a separator (which would
// change what the path names). Dot segments ("." and "..", also percent-encoded) are resolved;
// ".." never climbs above the root or the drive.
std::optional<std::string> file_url_to_path_text(boost::urls::url_view url, PathStyle style);

// The file URL text of an absolute local path, by `style`; none for a path that has no root (and,
// on Windows, no drive or network prefix). Each component is percent-encoded; empty and "."
// components are dropped, ".." is kept.
std::optional<std::string> path_text_to_file_url_text(std::string_view path, PathStyle style);

// The strict conversion used by the access checks: the text must parse as a URL whose scheme is
// "file" (any case) and convert to a local path.
std::optional<std::filesystem::path> file_uri_to_path(std::string_view uri);

// The canonical form of a file URL, or none when it is not a file URL, cannot be converted, or
// is canonical already.
std::optional<boost::urls::url> canonical_file_uri(boost::urls::url_view url);

// The canonical form's text, or a copy of the input.
std::string normalize_uri_string(std::string_view uri);

// The file URI text of a path; "file://" followed by the path as written when it cannot be
// converted (a relative path, for instance).
std::string path_to_uri_string(const std::filesystem::path& path);

// The lenient conversion used for display, classification and matching: the local path of a
// URL that converts (valid Unicode), else the text after a leading "file://", else the input.
std::string uri_to_path_string(std::string_view uri_or_path);

// The text parsed as a URL; on failure a warning is logged and the fallback is returned.
boost::urls::url parse_uri(std::string_view text, const boost::urls::url& fallback);

// Every "\" turned into "/".
std::string forward_slashes(std::string_view text);

// The extension of the final path component as file systems take it: none for "..", for a name
// without ".", and for a name whose only "." is its first character.
std::optional<std::string_view> extension_of(std::string_view path);

// Rules files: the text ends with ".qzt", ignoring ASCII case.
bool is_rules_file(std::string_view name_or_path);
// Script files: "txt", "gui", "gfx", "sfx", "asset" or "map", ignoring ASCII case.
bool is_script_file(const std::filesystem::path& path);
// Documents parsed as scripts when open or closed: all but those with a localisation extension
// (wherever they are) and rules files.
bool is_script_document(std::string_view uri_or_path);
// Localisation files: a localisation extension inside a "localisation", "localisation_synced"
// or "localization" folder (a whole segment, ignoring ASCII case).
bool is_localisation_file(std::string_view uri_or_path);

}  // namespace qelvok::lsp::paths

namespace qelvok::lsp::server {

// Copies of the paths of `paths` that equal no path of `remove`, in order. Paths are compared
// component by component, so separators and a trailing separator do not matter.
std::vector<std::filesystem::path> paths_not_in(const std::vector<std::filesystem::path>& paths,
                                                const std::vector<std::filesystem::path>& remove);

}  // namespace qelvok::lsp::server

namespace qelvok::lsp::state {

using support::paths::push_line_text;

}  // namespace qelvok::lsp::state
