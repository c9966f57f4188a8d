#pragma once
// textDocument/semanticTokens/full, /full/delta and /range: each waits at the request gate, takes
// the canonical URI, and answers the tokens of the open document's current text, computed by the
// token walk on the blocking pool (with the rules when a rule set is loaded). Full and delta
// answers go through the per-document cache (semantic_token_cache); range answers carry no result
// id and leave the cache alone. Localisation files, rules files and documents that are not open
// answer null.
#include <memory>
#include <optional>
#include <string>

#include <boost/json/value.hpp>

#include "analysis/semantic/semantic_tokens.hpp"
#include "jsonrpc/message.hpp"
#include "lsp/core/notification_ordering.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerHandle;
}

namespace qelvok::lsp::semantic {

// The request handlers (parameters as received).
rt::Task<jsonrpc::RequestResult> semantic_tokens_full(std::shared_ptr<ServerHandle> handle, const OrderingSlot* slot,
                                                      boost::json::value params);
rt::Task<jsonrpc::RequestResult> semantic_tokens_full_delta(std::shared_ptr<ServerHandle> handle,
                                                            const OrderingSlot* slot, boost::json::value params);
rt::Task<jsonrpc::RequestResult> semantic_tokens_range(std::shared_ptr<ServerHandle> handle, const OrderingSlot* slot,
                                                       boost::json::value params);

// The encoded tokens (five values each) of the open document `uri` whose current text is `text`,
// or of the lines of `range`; none for localisation and rules files, a document that is not open,
// or a failed walk.
rt::Task<std::optional<std::vector<std::uint32_t>>> compute_tokens(std::shared_ptr<ServerHandle> handle,
                                                                   std::string uri, std::shared_ptr<const std::string> text,
                                                                   std::optional<analysis::semantic::LineRange> range);

}  // namespace qelvok::lsp::semantic
