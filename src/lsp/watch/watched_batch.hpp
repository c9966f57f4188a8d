#pragma once
// One batch of watched-file changes, handed over by the debounce task once its delay has passed:
// an incremental update of up to 200 relevant paths, or a quiet full workspace scan. The batch
// empties the debounce slot when it ends and re-arms the debounce when new events are pending.
#include <memory>
#include <string>
#include <vector>

#include "runtime/runtime.hpp"
#include "support/text_map.hpp"

namespace qelvok::lsp {
struct ServerHandle;
}

namespace qelvok::lsp::scan::watched {

// `changes`: URI texts reported created or changed (the whole pending set); `deletes`: URI texts
// reported deleted and not also in `changes`. Never called with both empty. A failure escapes to
// the debounce task, which requeues the batch's input.
rt::Task<void> process_watched_batch(std::shared_ptr<ServerHandle> handle, support::TextSet changes,
                                     std::vector<std::string> deletes);

}  // namespace qelvok::lsp::scan::watched
