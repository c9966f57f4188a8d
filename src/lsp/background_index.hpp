#pragma once

// The background re-index loop, started once per connection after "initialized".
//
// Stand-in: there is no re-index pass yet. The loop only waits, on the state's lifecycle
// signal, until shutdown has been requested; it never re-indexes.

#include <memory>

#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerHandle;
}

namespace qelvok::lsp::scan::reindex {

// Runs until shutdown has been requested.
rt::Task<void> background_reindex_loop(std::shared_ptr<ServerHandle> handle);

}  // namespace qelvok::lsp::scan::reindex
