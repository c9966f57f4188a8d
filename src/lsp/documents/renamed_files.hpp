#pragma once
// What the server keeps per file URI when a file moves to a new URI or is forgotten.
//
// State that stays valid moves to the new URI: the per-document name hashes and usage records,
// both localisation-key registries, the localisation text table and the key-location index
// (whatever the new URI held there is dropped first). State that must be rebuilt is dropped: the
// old file's workspace-info and type-index contributions, its inline script, its stat record,
// completion stamp and cached parse, and its pending validation, which is aborted. The name-template
// references are refreshed for the definitions gone (and the open-document graph with them), the
// names that changed are recorded for the sweep of dependent documents, and the names the old
// file defined are handed back, for the closed files that use them.
#include <optional>
#include <string_view>

#include "support/text_map.hpp"

namespace qelvok::lsp {
struct ServerHandle;
}

namespace qelvok::lsp::server {

// Moves the old URI's per-file state to `new_uri` (a rename to the same text keeps it in place),
// or drops it without a new URI; in both cases the old file leaves the indexes, its pending
// validation is aborted and the edit generation moves. Answers the names (ASCII-lower-cased) the
// old file defined: its variables, event targets, type instances and inline script.
support::TextSet forget_renamed_files(const ServerHandle& handle, std::string_view old_uri,
                                      std::optional<std::string_view> new_uri);

}  // namespace qelvok::lsp::server
