#pragma once
// textDocument/codeAction: actions built only from the diagnostics of the request's context and
// the document's current text, never by parsing or validating it. In this order: one quick fix
// per diagnostic whose fix payload has edits, the create-localisation-key actions, one
// ignore-code action per distinct code, and one fix-all action for the document.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "jsonrpc/message.hpp"
#include "lsp/core/notification_ordering.hpp"
#include "lsp/documents/lines.hpp"
#include "lsp/protocol/code_action.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerHandle;
}

namespace qelvok::lsp::code_action {

// The request handler: waits at the request gate, stamps activity, answers the list of actions or
// null. Never an error once the parameters name a document.
rt::Task<jsonrpc::RequestResult> handle_code_action(std::shared_ptr<ServerHandle> handle, const OrderingSlot* slot,
                                                    boost::json::value params);

// The quick fixes of the context diagnostics on `text`.
std::vector<boost::json::value> quick_fix_actions(std::string_view uri,
                                                  const std::vector<protocol::ContextDiagnostic>& diagnostics,
                                                  const lines::DocumentLines& lines);

// One action per distinct ignorable code not in `ignored`, with command "qelvok.ignoreDiagnosticCode"
// and arguments [folder URI, code]; none without a folder URI.
std::vector<boost::json::value> ignore_code_actions(const std::vector<protocol::ContextDiagnostic>& diagnostics,
                                                    const std::vector<std::string>& ignored,
                                                    const std::optional<std::string>& folder_uri);

// The "source.fixAll" action of the document; none when no payload has an edit.
std::optional<boost::json::value> fix_all_action(std::string_view uri,
                                                 const std::vector<protocol::ContextDiagnostic>& diagnostics,
                                                 std::string_view text, const lines::DocumentLines& lines);

}  // namespace qelvok::lsp::code_action
