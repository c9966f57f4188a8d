#pragma once
// The document synchronisation notifications: textDocument/didOpen, didChange and didSave keep
// the server's copy of each open document in step with the editor and schedule its
// validations. Each body runs on the notification worker, one at a time, in reading order.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "lsp/protocol/text_document.hpp"
#include "lsp/pipeline/validate.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {

struct ServerHandle;

// Longest canonical URI text kept: longer ones are ignored.
inline constexpr std::size_t kMaxUriBytes = 0x2000;
// Longest document text kept: longer ones are ignored before the store is touched.
inline constexpr std::size_t kMaxDocumentTextBytes = 0x2000000;

inline constexpr std::string_view kOversizedUriWarning =
    "Qelvok ignored a document because its URI exceeds the maximum supported length.";

using protocol::DidChangeParams;
using protocol::DidOpenParams;
using protocol::DidSaveParams;

// didOpen: stores the text unless refused, then schedules a validation without delay (or
// withdraws an excluded document).
rt::Task<void> did_open_impl(std::shared_ptr<ServerHandle> server, DidOpenParams params);
// didChange: replaces the text of an open document, then schedules a validation after 250 ms
// (or withdraws an excluded document).
rt::Task<void> did_change_impl(std::shared_ptr<ServerHandle> server, DidChangeParams params);
// didSave: validates the document now unless its current text is validated or a validation is
// pending; withdraws an excluded document.
rt::Task<void> did_save(std::shared_ptr<ServerHandle> server, DidSaveParams params);

// The notification bodies as the method table routes them: the parameters are decoded, and
// parameters that cannot be decoded are logged and ignored.
rt::Task<void> did_open_notification(std::shared_ptr<ServerHandle> server, boost::json::value params);
rt::Task<void> did_change_notification(std::shared_ptr<ServerHandle> server, boost::json::value params);
rt::Task<void> did_save_notification(std::shared_ptr<ServerHandle> server, boost::json::value params);

// Starts a validation of one open document and registers it as the document's pending
// validation; the one pending before is cancelled and aborted. Never waits.
void schedule_validation(const ServerHandle& server, std::string uri, std::int32_t version,
                         std::uint64_t generation, ValidationReason reason, std::uint64_t delay_ms);

// The canonical form of a document URI text, or the text itself when it is not a file URI that
// can be converted.
std::string canonical_document_uri(std::string_view uri);

namespace server {

// Shows the warning (window/showMessage, type 2) unless it was shown already for this
// (document, reason) pair, or the notice set is full.
rt::Task<void> warn_document_once(jsonrpc::Client client, std::shared_ptr<ServerState> state,
                                  std::string uri, std::string reason, std::string message);

}  // namespace server

}  // namespace qelvok::lsp
