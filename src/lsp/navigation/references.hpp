#pragma once
// The parts of find references that rename reuses: the localisation key under a cursor, the
// game-script files of the workspace, and the split of candidate documents into open buffers
// (with the versions captured for the change check) and files to read.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lsp/navigation/sweep.hpp"
#include "lsp/protocol/navigation.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp::navigation {

struct CapturedVersion {
  std::string uri;
  std::int32_t version = 0;
  std::optional<std::uint64_t> generation;
};

struct OpenDocumentSplit {
  std::vector<OpenEntry> open;      // requested documents that are open, in request order
  std::vector<std::string> disk;    // the others, in request order
  std::vector<CapturedVersion> captured;  // one per open entry
};

// The localisation key under the cursor: in a localisation file from its text; in a script (open,
// or read from disk), the key the rules read there, else a known key under the cursor.
rt::Task<std::optional<std::string>> loc_key_at_cursor(ServerHandle& handle, std::string uri, std::string path,
                                                       protocol::Position position);
// Its two halves: the key a localisation file or the rules read under the cursor, and a known key
// under the cursor of a script read from the text alone (none in a localisation file).
rt::Task<std::optional<std::string>> typed_loc_key_at_cursor(ServerHandle& handle, std::string uri, std::string path,
                                                             protocol::Position position);
rt::Task<std::optional<std::string>> known_loc_key_at_cursor(ServerHandle& handle, std::string uri,
                                                             protocol::Position position);

// Game-script files of the workspace info and the open documents, without duplicates.
std::vector<std::string> script_file_uris(ServerState& state);

// Open documents (with or without a text hash) and the rest; a repeated URI counts once.
OpenDocumentSplit split_open_documents(ServerState& state, const std::vector<std::string>& uris);

// Whether every captured document is still open at its version and text hash.
bool documents_unchanged(ServerState& state, const std::vector<CapturedVersion>& captured);

// The references body: a list, none (null), or the request's error.
rt::Task<NavigationResult<std::optional<std::vector<protocol::Location>>>> handle_references(
    ServerHandle& handle, protocol::ReferenceParams params);

}  // namespace qelvok::lsp::navigation
