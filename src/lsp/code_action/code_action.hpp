#pragma once
// textDocument/codeAction: actions built only from the diagnostics of the request's context and
// the document's current text, never by parsing or validating it. In this order: one quick fix
// per diagnostic whose fix payload has edits, the create-localisation-key actions, one
// ignore-code action per distinct code, and one fix-all action for the document. The answer is
// written as JSON text directly: a request may carry thousands of diagnostics that the actions
// list again.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "jsonrpc/message.hpp"
#include "lsp/core/notification_ordering.hpp"
#include "lsp/documents/line_starts_view.hpp"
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

// What an answer is built from besides the context diagnostics.
struct AnswerInputs {
  std::string_view uri;                    // the document's canonical URI
  std::string_view text;                   // its current text
  const lines::LineStartsView* lines = nullptr;  // over `text`, in the negotiated encoding
  bool quick_fixes = true;                 // "quickfix" actions were asked for
  bool fix_all = true;                     // "source.fixAll" was asked for
  std::vector<std::string> ignored;        // the codes already ignored
  std::optional<std::string> folder_uri;   // the first workspace folder; no ignore-code action without one
};

// The JSON text of the answer, "null" when there is no action. In order: one quick fix per
// diagnostic whose fix payload has edits; the create-localisation-key actions `created`; one
// ignore-code action per distinct ignorable code not in `ignored`, with command
// "qelvok.ignoreDiagnosticCode" and arguments [folder URI, code]; the "source.fixAll" action of the
// document when a payload has an edit. The members of every object are in ascending byte order of
// keys; every diagnostic an action lists is the one sent, written out once however many actions
// list it.
std::string code_action_answer(const AnswerInputs& in, const std::vector<protocol::ContextDiagnostic>& diagnostics,
                               const std::vector<boost::json::value>& created);

}  // namespace qelvok::lsp::code_action
