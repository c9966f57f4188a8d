#pragma once
// The parameters of textDocument/publishDiagnostics as JSON text.
#include <string>

#include "lsp/protocol/diagnostics.hpp"

namespace qelvok::lsp::protocol {

// The JSON text of the parameters, byte for byte what serializing their JSON value writes (a
// non-finite number as null), written without building that value: a scan publishes thousands.
std::string publish_params_json(const PublishDiagnosticsParams& params);

}  // namespace qelvok::lsp::protocol
