#include "lsp/setup_report.hpp"

#include "qelvok_source_commit.hpp"

// The setup report command itself is built with the configuration subsystem; only the version
// line lives here so far.

namespace qelvok::lsp::setup_report {

namespace {
constexpr const char* kVersion = "3.4.0";
}

std::string version_line() {
  std::string line = "qelvok-server ";
  line += kVersion;
  line += " (source commit ";
  line += QELVOK_SOURCE_COMMIT;
  line += ")";
  return line;
}

}  // namespace qelvok::lsp::setup_report
