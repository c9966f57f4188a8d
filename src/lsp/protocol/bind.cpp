/*
 * Emits one warning that carries the method and the error text as separate fields, then returns
 * normally.
 */
#include "lsp/protocol/bind.hpp"

#include "profiling/log.hpp"

namespace qelvok::lsp::protocol {

void log_invalid_params(std::string_view method, std::string_view error) {
  QELVOK_WARN("qelvok_lsp::server", "ignoring notification with invalid parameters", {"method", method},
              {"error", error});
}

}  // namespace qelvok::lsp::protocol
