#pragma once
// textDocument/codeLens and codeLens/resolve: a lens above every type instance a document
// defines, resolved to its reference count and the editor command "qelvok.showReferences" with
// the reference locations. References are collected only when a lens is resolved.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "info/references.hpp"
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

// The places that refer to the instance under one type key: the open documents' current sites
// (from the dependency graph; a site counts when it came through a name template or its name
// equals the instance name exactly), then the workspace information's sites of files that are
// not open.
std::vector<info::ReferenceLocation> reference_sites(ServerHandle& handle, std::string_view type_key,
                                                     std::string_view instance_name);

}  // namespace qelvok::lsp::codelens
