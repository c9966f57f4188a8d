#pragma once
// The '$key$' uses of a localisation key inside localisation files, for find references: the
// localisation files a key rename edits, swept (open buffers first, the others read from disk)
// and checked against document changes, each use at the very range the rename edits.
#include <string>
#include <vector>

#include <boost/url/url.hpp>

#include "lsp/navigation/text_snapshot.hpp"
#include "lsp/protocol/navigation.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerHandle;
}

namespace qelvok::lsp::navigation {

// The uses of `key`, sorted by URI text, line and character; a file text that is not a URI takes
// `fallback`. The sweep's error, or the documents-changed error.
rt::Task<NavigationResult<std::vector<protocol::Location>>> loc_file_key_uses(ServerHandle& handle, std::string key,
                                                                              boost::urls::url fallback,
                                                                              std::string encoding);

}  // namespace qelvok::lsp::navigation
