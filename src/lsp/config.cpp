#include "lsp/config.hpp"

#include <boost/json/value_from.hpp>

#include "lsp/protocol/lifecycle.hpp"
#include "lsp/state.hpp"

namespace qelvok::lsp::config {

rt::Task<jsonrpc::RequestResult> initialize(const ServerHandle&, boost::json::value) {
  protocol::InitializeResult result;
  // Whole texts on every change; open, close and save (without the text) notifications.
  protocol::TextDocumentSyncOptions sync;
  sync.open_close = true;
  sync.change = protocol::TextDocumentSyncKind::Full;
  sync.save = protocol::SaveOptions{false};
  result.capabilities.text_document_sync = sync;
  co_return boost::json::value_from(result);
}

rt::Task<void> did_change_configuration(std::shared_ptr<ServerHandle>, boost::json::value) {
  co_return;
}

}  // namespace qelvok::lsp::config
