#pragma once
// The initialize request: reads the editor's initialisation options into the server state
// (UI locale, settings, base-game index, directories, workspace roots, parent mods, ignore
// lists), starts the first rules load and the diagnostics-baseline load, tells the user each
// decision as a window/logMessage line, records the editor's capabilities and answers with the
// server's capabilities and identity. It never answers with an error: an unusable option is one
// warning line and is otherwise skipped.
#include <boost/json/value.hpp>
#include <memory>
#include <string>

#include "jsonrpc/message.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerHandle;
struct ServerState;
}  // namespace qelvok::lsp

namespace qelvok::lsp::config {

// The body of the initialize request, after its gate. `params` is the editor's
// InitializeParams.
rt::Task<jsonrpc::RequestResult> initialize(std::shared_ptr<ServerHandle> handle, boost::json::value params);

// The negotiated position encoding, "utf-16" or "utf-32" (copied under the settings read lock).
std::string negotiated_position_encoding(ServerState& state);

// The JSON value as log lines show it: the kind of every value with its contents, as in
// `Object {"a": Array [Number(1), Bool(true), Null]}`.
std::string json_debug_text(const boost::json::value& value);

}  // namespace qelvok::lsp::config
