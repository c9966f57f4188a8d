#pragma once

// The LSP diagnostic as the server publishes it, and the parameters of
// textDocument/publishDiagnostics, with their JSON forms. Absent members are omitted, never
// written as null.

#include <boost/json/fwd.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lsp/protocol/basic.hpp"

namespace qelvok::lsp::protocol {

enum class DiagnosticSeverity : std::uint8_t { Error = 1, Warning = 2, Information = 3, Hint = 4 };
enum class DiagnosticTag : std::uint8_t { Unnecessary = 1, Deprecated = 2 };

struct DiagnosticRelatedInformation {
  Location location;
  std::string message;
  friend bool operator==(const DiagnosticRelatedInformation&, const DiagnosticRelatedInformation&) = default;
};

struct Diagnostic {
  Range range;
  std::uint32_t severity = 1;  // 1 error, 2 warning, 3 information, 4 hint
  // Always a string when the server builds it. A diagnostic the editor sends back with a numeric
  // code reads as having no code (every reader treats the two alike).
  std::optional<std::string> code;
  std::optional<std::string> code_description_href;  // "codeDescription": {"href": ...}
  std::string source;
  std::string message;
  std::optional<std::vector<DiagnosticRelatedInformation>> related_information;
  std::vector<DiagnosticTag> tags;  // empty: the member is absent
  std::optional<boost::json::value> data;
  friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
};

struct PublishDiagnosticsParams {
  std::string uri;
  std::vector<Diagnostic> diagnostics;
  std::optional<std::int32_t> version;
};

void tag_invoke(boost::json::value_from_tag, boost::json::value& out, const DiagnosticRelatedInformation& v);
void tag_invoke(boost::json::value_from_tag, boost::json::value& out, const Diagnostic& v);
void tag_invoke(boost::json::value_from_tag, boost::json::value& out, const PublishDiagnosticsParams& v);
// Reads a diagnostic the editor sends back (code action context). Throws
// boost::system::system_error when range, message or severity are missing or mistyped; optional
// members of another type are read as absent.
Diagnostic tag_invoke(boost::json::value_to_tag<Diagnostic>, const boost::json::value& v);

}  // namespace qelvok::lsp::protocol
