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
// reported deleted and not also in `changes`; `recreated`: URI texts reported both deleted and
// created or changed (they are in `changes` too): a folder among them is expanded like a deleted
// one, so files below it that the batch does not find again are removed. Never called with both
// `changes` and `deletes` empty. A failure escapes to the debounce task, which requeues the
// batch's input.
rt::Task<void> process_watched_batch(std::shared_ptr<ServerHandle> handle, support::TextSet changes,
                                     std::vector<std::string> deletes, std::vector<std::string> recreated = {});

}  // namespace qelvok::lsp::scan::watched
