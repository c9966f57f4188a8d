#pragma once
// The texts that reference searches and workspace edits read: a document's text (the open buffer,
// else the file on disk), and the edit snapshots of many documents at once.
//
// Only the two text readers that the document features need are here so far; the reference
// search itself is not built yet.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/edit_snapshot.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerHandle;
}

namespace qelvok::lsp::navigation::references {

using SharedText = std::shared_ptr<const std::string>;

// The open document's current text, else the file read on the blocking pool after the read
// access check (64 MiB cap); none when neither can be had.
rt::Task<std::optional<SharedText>> document_text(std::shared_ptr<ServerHandle> handle, std::string uri);

// The text of every URI that can be read: the open document's text and version, else the file
// read from disk (access-checked, 64 MiB cap, no version). Unreadable URIs are absent. The disk
// reads run on the blocking pool, spread over the data-parallel pool.
rt::Task<analysis::EditSnapshots> collect_edit_snapshots(std::vector<std::string> uris,
                                                         std::shared_ptr<ServerHandle> handle);

}  // namespace qelvok::lsp::navigation::references
