#pragma once
// textDocument/inlayHint for open game-script documents: localised titles after values that name
// instances (inlayHintsLocTitles) and "→ scope" where a key moves the scope (inlayHintsScopes), in
// the requested range, at most 200. Localisation and rules files, documents that are not open and
// ranges without hints answer null. Runs in place on the request's worker thread.
#include <memory>

#include <boost/json/value.hpp>

#include "jsonrpc/message.hpp"
#include "lsp/core/notification_ordering.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerHandle;
}

namespace qelvok::lsp::inlay {

rt::Task<jsonrpc::RequestResult> inlay_hints(std::shared_ptr<ServerHandle> handle, const OrderingSlot* slot,
                                             boost::json::value params);

}  // namespace qelvok::lsp::inlay
