#pragma once
// The current text of documents that a request reads: the open buffer when the editor has the
// document open, else the file on disk (authorised against the read roots, capped at 64 MiB).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/runtime.hpp"
#include "support/text_map.hpp"

namespace qelvok::lsp {
struct ServerHandle;
}

namespace qelvok::lsp::navigation::references {

using SharedText = std::shared_ptr<const std::string>;

// The document's text; none when it is neither open nor readable, or the read is refused. A file
// is read on the blocking pool.
rt::Task<std::optional<SharedText>> document_text(std::shared_ptr<ServerHandle> handle, std::string uri);

// One document's text as an edit was computed on it.
struct EditSnapshot {
  std::optional<std::int32_t> version;  // present for a document open in the editor
  SharedText text;
  std::uint64_t hash = 0;  // FNV-1a 64 of the text
};

// Per URI text (duplicates allowed) its edit snapshot: open documents under the store lock, the
// others read from disk on the blocking pool. Unreadable or refused URIs are absent.
rt::Task<support::TextMap<EditSnapshot>> collect_edit_snapshots(std::shared_ptr<ServerHandle> handle,
                                                                std::vector<std::string> uris);

}  // namespace qelvok::lsp::navigation::references
