#pragma once

#include <string>

namespace qelvok::lsp::setup_report {

// "qelvok-server {version} (source commit {40 hex digits})": printed by --version and as the
// first line of the help text.
std::string version_line();

}  // namespace qelvok::lsp::setup_report
