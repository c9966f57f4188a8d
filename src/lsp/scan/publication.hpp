#pragma once
// Publishing index changes consistently: the rule set a scan works with, the index generation
// (checked, raised) with the quiet-scan fingerprint it invalidates, the type index's ready flag,
// and installing one freshly read file into the index.
//
// Each operation takes the locks it needs in the server's order (indexing inputs, then workspace
// info, then the fingerprint; rules before workspace info) and releases them before returning.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "analysis/scan_files.hpp"
#include "rules/rule_set.hpp"

namespace qelvok::lsp {
struct ServerState;
struct ServerHandle;
}  // namespace qelvok::lsp

namespace qelvok::lsp::state {

// The loaded rule set; none without rules.
std::shared_ptr<const rules::RuleSet> rules_snapshot(ServerState& state);

// True when the index generation is no longer `generation`; the quiet-scan fingerprint is then
// cleared.
bool invalidate_if_generation_changed(ServerState& state, std::uint64_t generation);

// Raises the index generation and clears the quiet-scan fingerprint.
void bump_index_generation(ServerState& state);

// The type index is ready when the base game is merged and the scan was complete; a change of
// the flag moves the index revision.
void set_type_index_flag(ServerState& state, bool incomplete);

// The index generation now.
std::uint64_t index_generation(ServerState& state);

// The quiet-scan fingerprint slot: (file-list fingerprint, configuration revision).
std::optional<std::pair<std::uint64_t, std::uint64_t>> quiet_fingerprint(ServerState& state);
// Callers that compare with the index generation hold the indexing-inputs mutex first.
void store_quiet_fingerprint(ServerState& state, std::uint64_t fingerprint, std::uint64_t revision);
void clear_quiet_fingerprint(ServerState& state);

}  // namespace qelvok::lsp::state

namespace qelvok::lsp::scan::workspace {

// Installs one parsed file: its collected contributions when they were collected with the rule
// set still loaded, else the file is indexed afresh from its tree. True when the file's exported
// names changed.
bool apply_indexed_file(ServerState& state, const analysis::scan::ScanFileEntry& entry, const std::string& relative,
                        const parser::ParsedFile& tree, std::optional<analysis::FileCollection> update,
                        const std::shared_ptr<const rules::RuleSet>& collected_with);

}  // namespace qelvok::lsp::scan::workspace
