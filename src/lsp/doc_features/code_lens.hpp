#pragma once
// textDocument/codeLens and codeLens/resolve: a lens above every type instance a document
// defines, resolved to its reference count and the editor command "qelvok.showReferences" with
// the locations of the instance's uses, as references list them without the declaration. Uses
// are collected only when a lens is resolved.
#include <memory>
#include <string>

#include <boost/json/value.hpp>

#include "jsonrpc/message.hpp"
#include "lsp/core/notification_ordering.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerHandle;
}

namespace qelvok::lsp::codelens {

rt::Task<jsonrpc::RequestResult> code_lens(std::shared_ptr<ServerHandle> handle, const OrderingSlot* slot,
                                           boost::json::value params);
rt::Task<jsonrpc::RequestResult> code_lens_resolve(std::shared_ptr<ServerHandle> handle, const OrderingSlot* slot,
                                                   boost::json::value params);

}  // namespace qelvok::lsp::codelens
