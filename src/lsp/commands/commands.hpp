#pragma once
// The workspace commands of workspace/executeCommand, one file each. Every command receives the
// server handle, the request's positional arguments and the client's work-done token, and
// answers a JSON value or a JSON-RPC error: -32602 with a fixed message for a bad argument,
// -32803 for failed work (commands answering a text report failures inside the text).
#include <memory>
#include <optional>
#include <string>

#include <boost/json/array.hpp>

#include "jsonrpc/message.hpp"
#include "lsp/protocol/progress.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerHandle;
}

namespace qelvok::lsp::commands {

using Handle = std::shared_ptr<ServerHandle>;
using Token = std::optional<protocol::ProgressToken>;
using Result = rt::Task<jsonrpc::RequestResult>;

// The -32803 error of failed work, with the message copied (no data).
jsonrpc::ResponseError request_failed(std::string message);
// The same error with the display text of a failure caught from a blocking task.
jsonrpc::ResponseError request_failed_from_error(std::exception_ptr failure);

Result get_file_types(Handle handle, boost::json::array args);
Result export_profiling_log(Handle handle);
Result cache_vanilla(Handle handle, Token token);
Result clear_all_caches(Handle handle, Token token);
Result reload_rules_config(Handle handle, Token token);
Result genlocall(Handle handle, Token token);
Result fix_all_workspace(Handle handle);
Result format_workspace(Handle handle, Token token);
Result reindex_workspace(Handle handle, Token token);
Result validate_workspace(Handle handle, Token token);
Result write_diagnostics_baseline(Handle handle, boost::json::array args, Token token);
Result get_graph_data(Handle handle, boost::json::array args);
Result get_graph_entity_at_position(Handle handle, boost::json::array args);
Result get_setup_report(Handle handle);

}  // namespace qelvok::lsp::commands
