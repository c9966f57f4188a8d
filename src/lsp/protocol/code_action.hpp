#pragma once
// Parameters of textDocument/codeAction and the code actions answered, with their JSON form.
// The context's diagnostics are kept as the editor sent them: actions list copies of them, and
// only their code and `data` are read (defensively: a missing or mistyped member is absent).
#include <optional>
#include <string>
#include <vector>

#include <boost/json/fwd.hpp>
#include <boost/json/value.hpp>

namespace qelvok::lsp::protocol {

struct ContextDiagnostic {
  boost::json::value raw;                 // the diagnostic as sent
  std::optional<std::string> code;        // a string code only
  std::optional<std::uint32_t> start_line;  // range.start.line when readable

  // The "data" member of `raw`; none when it is missing or null.
  const boost::json::value* data() const noexcept;
};

struct CodeActionParams {
  std::string uri;
  std::vector<ContextDiagnostic> diagnostics;
  std::optional<std::vector<std::string>> only;
};

// Throws only when textDocument.uri is missing or not a string; everything else is lenient.
CodeActionParams tag_invoke(boost::json::value_to_tag<CodeActionParams>, const boost::json::value& v);
// The same, taking the diagnostics out of `v` rather than copying them.
CodeActionParams read_code_action_params(boost::json::value v);

ContextDiagnostic read_context_diagnostic(boost::json::value v);

}  // namespace qelvok::lsp::protocol
