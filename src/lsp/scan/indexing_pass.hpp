#pragma once
// The file-indexing pass of a workspace scan: snapshots its inputs under the index-publication
// lock, works without locks, and commits only when none of its inputs changed meanwhile (the
// configuration revision, its own merge attempt, the index generation); the commit advances the
// index generation. It does not retry: a lost race is an interrupted I/O error.
//
// Stand-in: the server state keeps no base-game instances or file lists yet (the base-game
// index installs nothing, see vanilla.hpp), so the pass merges no base-game instances and
// builds no known-file set; it checks its inputs and advances the generation. Without a
// base-game folder the base game counts as merged (there is nothing to merge), so the type index
// becomes ready after a complete scan; with one, it stays unmerged until base-game indexing lands.
#include <cstdint>
#include <string_view>

#include "file_manager/text_file.hpp"

namespace qelvok::lsp {
struct ServerState;
}

namespace qelvok::lsp::scan::workspace {

inline constexpr std::string_view kPublicationRace =
    "base-game payload, settings, or merge attempt changed during file indexing; retry";

// The new index generation, or the interrupted error when an input changed during the pass.
file_manager::Result<std::uint64_t> index_workspace_files(ServerState& state);

// The error is the pass's lost race (not a failed discovery).
bool is_publication_race(const file_manager::FileScanError& error);

}  // namespace qelvok::lsp::scan::workspace
