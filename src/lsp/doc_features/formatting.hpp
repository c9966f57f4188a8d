#pragma once
// textDocument/formatting and textDocument/rangeFormatting: the document's text (the open buffer,
// else the file on disk) formatted as game script, answered as LSP text edits or null. A refused
// answer (an unclosed quoted string, a result too large or one that would lose bytes) tells the
// user why each time it is asked.
#include <memory>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "jsonrpc/message.hpp"
#include "lsp/core/notification_ordering.hpp"
#include "parser/formatter.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerHandle;
}

namespace qelvok::lsp::format {

rt::Task<jsonrpc::RequestResult> formatting(std::shared_ptr<ServerHandle> handle, const OrderingSlot* slot,
                                            boost::json::value params);
rt::Task<jsonrpc::RequestResult> range_formatting(std::shared_ptr<ServerHandle> handle, const OrderingSlot* slot,
                                                  boost::json::value params);

// The edits of a successful result unchanged; after a failure an empty list. An unclosed quote is
// shown, each time, as the warning "Qelvok: did not format {path}: unclosed quote on line {n}."
// through window/showMessage and then window/logMessage.
rt::Task<std::vector<parser::FormatEdit>> report_format_failure(parser::FormatRangeResult result,
                                                                std::shared_ptr<ServerHandle> handle,
                                                                std::string uri);

}  // namespace qelvok::lsp::format
