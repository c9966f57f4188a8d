#pragma once

// The setup report ("getSetupReport"): one JSON object, every object's members sorted by key,
// telling what the server believes about its configuration: the game, the ignore lists, the
// index counts, the last scan, the localisation counts, the rules, the server's version, the
// scan status, the base game with its index cache file, and the workspace folders.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace qelvok::lsp {
struct ServerHandle;
}

namespace qelvok::lsp::setup_report {

// "qelvok-server {version} (source commit {40 hex digits})": printed by --version and as the
// first line of the help text.
std::string version_line();

// The report. Reads the state one part at a time; never fails.
boost::json::value build(const ServerHandle& handle);

// {"reason": reason, "status": "unavailable"}.
boost::json::object unavailable_cache(std::string_view reason);

// The display texts of the paths, in order.
std::vector<std::string> path_texts(const std::vector<std::filesystem::path>& paths);

}  // namespace qelvok::lsp::setup_report
