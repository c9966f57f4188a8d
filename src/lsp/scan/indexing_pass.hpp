#pragma once
// The file-indexing pass of a workspace scan: merges the installed base-game payload (see
// vanilla.hpp) into the type index and rebuilds the known-file set.
//
// It snapshots its inputs under the index-publication lock, works without locks (known-file
// discovery, the replace-path filter of the base-game files, their "file:" URIs), and commits
// under the index-publication, workspace-information and settings locks only when none of its
// inputs changed meanwhile (the configuration revision, the settings it copied, the base-game
// file list, its own merge attempt, the index generation); the commit advances the index
// generation. A committing pass takes the installed instances out, so one installation is merged
// once; it retracts the instances of the base-game files it merged before. It does not retry: a
// lost race is an interrupted I/O error.
//
// Without a base-game folder the base game counts as merged (there is nothing to merge), so the
// type index becomes ready after a complete scan.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "file_manager/text_file.hpp"
#include "index/shared_text.hpp"
#include "index/type_index.hpp"

namespace qelvok::lsp {
struct ServerState;
}

namespace qelvok::lsp::scan::workspace {

inline constexpr std::string_view kPublicationRace =
    "base-game payload, settings, or merge attempt changed during file indexing; retry";

// The new index generation, or the error of known-file discovery, or the interrupted error when
// an input changed during the pass. A pass that merged base-game instances while no scan runs
// recomputes the name-template references and the open-document graph (a scan does so itself
// after its pass).
file_manager::Result<std::uint64_t> index_workspace_files(ServerState& state);

// The error is the pass's lost race (not a failed discovery).
bool is_publication_race(const file_manager::FileScanError& error);

// The "file:" URI of the file's canonical path when that path lies under `root` (whole
// components); none without a root or when the file cannot be canonicalised.
std::optional<index::SharedText> base_file_uri(const std::filesystem::path& file,
                                               const std::optional<std::filesystem::path>& root);

// Inserts base-game instances (file names are their URIs) into the type index.
void merge_base_instances(index::type_index::TypeIndex& types, index::type_index::InstanceMap instances);

}  // namespace qelvok::lsp::scan::workspace
