#pragma once
// Bringing the workspace indexes up to date for one file read from disk or closed in the
// editor: indexing a parsed file, retracting a file, the inline-script registry, the names a
// file exports, the localisation keys of a file, and the follow-up validations of a close.
//
// The indexing itself is in index_update, the validation in document_validation, the sweep of
// dependents in dependents.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/array.hpp>

#include "info/workspace_info.hpp"
#include "jsonrpc/client.hpp"
#include "lsp/documents/document_store.hpp"
#include "lsp/core/span_scope.hpp"
#include "lsp/core/state_parts.hpp"
#include "lsp/pipeline/validate.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::parser {
struct ParsedFile;
}

namespace qelvok::lsp {

struct ServerState;
struct ServerHandle;

// Whether the caller already holds the per-document name-key map's write lock; a retraction
// under that lock leaves the map's entry to the caller instead of taking the lock again.
enum class NameKeysLock : bool { NotHeld = false, HeldForWriting = true };

// Indexes a parsed file under its URI and workspace-relative path; a file that matches the
// ignore settings is retracted instead. With an expected version nothing happens unless the
// document is open at that version.
void index_parsed_file_as(ServerState& state, std::string_view uri, const parser::ParsedFile& file,
                          std::optional<std::int32_t> expected_version, std::string_view relative,
                          bool uncounted, NameKeysLock name_keys = NameKeysLock::NotHeld);

// The diagnostics of a text (its localisation keys recorded as the reason says).
rt::Task<validate::DiagnosticList> parse_and_validate(std::shared_ptr<ServerHandle> handle, std::string uri,
                                                SharedText text, std::optional<std::int32_t> version,
                                                ValidationReason reason);

// Revalidates the open documents that depend on the changed file (on `names` when given), inside
// `span` when given; true when it ran to its end and the edit generation is still `generation`.
rt::Task<bool> revalidate_open_dependents(std::shared_ptr<ServerHandle> handle, std::string uri,
                                          std::uint64_t generation, std::optional<HashSet> names,
                                          SharedSpan span = nullptr);

namespace validate {

// Removes every contribution of the file from the indexes and registries, its path from the
// known-file set (when the file can still be read inside the workspace) and its watched stat
// record. A localisation-key registry moves the localisation counter only when it held the file.
// The name-key map's entry is removed only when its lock is not held by the caller. The
// name-template references are refreshed for the definitions gone (the open-document graph is
// left to the caller, who may hold the store's lock) and the names are marked for the sweep of
// open dependents. Answers the names (ASCII-lower-cased) the file defined, its inline script's
// included.
TextSet retract_file_contributions(ServerState& state, std::string_view uri, NameKeysLock name_keys);

// Retracts the file on a road outside the watched batches (an excluded document): the
// open-document graph follows the refreshed template references, and the next watched batch,
// armed here, sweeps the open documents and revalidates the closed files that use the names the
// file defined. Takes no lock on entry; the caller holds none of the store's or the indexes'.
void withdraw_file(const std::shared_ptr<ServerHandle>& handle, std::string_view uri);

// The case-insensitive hashes of the names the file defines; empty without a record. Called
// under a workspace-info lock.
HashSet file_exports(const info::WorkspaceInfo& info, std::string_view uri);

// A 64-bit hash for case-insensitive name sets: the text lower-cased first when needed.
std::uint64_t case_insensitive_hash(std::string_view text);

// Files an open script document now from its editor text, when it is still open at `version` (any
// version without one), as its validation would file it (retracted instead when the ignore
// settings exclude it); the names (ASCII-lower-cased) it then defines. For the roads that bring a
// document into the workspace and revalidate the closed users of its names right after, which
// must see them. Takes no lock on entry.
TextSet file_open_document(ServerState& state, std::string_view uri, std::optional<std::int32_t> version);

// Removes the inline script of the URI's workspace-relative path; its name when one was removed.
std::optional<std::string> remove_inline_script(ServerState& state, std::string_view uri);

// Parses an inline script's text and stores it; its name, or none for a file that is no inline
// script or is excluded (or is no longer open at `expected_version`).
std::optional<std::string> refresh_inline_script(ServerState& state, std::string_view uri, std::string_view text,
                                                 std::optional<std::int32_t> expected_version);

// Recomputes the dependencies of every open document on other files.
void rebuild_open_document_graph(ServerState& state);

// Validates a file read from disk for its usages only; its diagnostics are dropped.
void validate_with_state(const ServerHandle& handle, std::string_view uri, const parser::ParsedFile& file);

// Publishes the diagnostics of a closed file's disk text once the workspace index is ready
// (an empty list before), unless the document is open again.
rt::Task<void> publish_after_close(jsonrpc::Client client, std::shared_ptr<ServerState> state, std::string uri,
                                   validate::DiagnosticList diagnostics, std::uint64_t text_hash);

// Runs a deferred dependents sweep recorded for the generation, if any, inside `span` when given.
rt::Task<void> after_validation_refresh(std::shared_ptr<ServerHandle> handle, std::uint64_t generation,
                                        SharedSpan span = nullptr);

}  // namespace validate

}  // namespace qelvok::lsp
