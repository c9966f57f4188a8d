#pragma once
// Bringing the workspace info and its type index up to date with one parsed script file, and
// the follow-ups that keep name-template references and the open-document dependency graph in
// step. The file's contributions are extracted outside any lock; the update itself runs under
// the workspace-info write lock and, for an open document, only while the document is still
// current (same version and text hash), so an older text never overwrites a newer one.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "analysis/index_update.hpp"
#include "parser/tree.hpp"
#include "rules/rule_set.hpp"
#include "string_table/string_table.hpp"

namespace qelvok::lsp {

struct ServerState;

struct IndexUpdate {
  // The refresh of pending name-template references ran over at least one tracked name.
  bool templates_refreshed = false;
  // The file's reference sites; filled only for a versioned update that stored new information.
  std::vector<analysis::ReferenceRecord> references;
};

namespace validate {

// The update itself. A file the ignore settings exclude is retracted instead. With a version the
// update applies only while the URI is open at exactly that version (and, with a text hash, that
// text); otherwise nothing changes. A changed export fingerprint moves the index change counter
// and, for an open document, marks the code lenses of the changed names for refresh.
IndexUpdate index_parsed_file(ServerState& state, std::string_view uri, const parser::ParsedFile& tree,
                              const string_table::StringTable& strings, std::optional<std::int32_t> version,
                              std::optional<std::uint64_t> text_hash, std::string_view relative, bool uncounted);

// The file's whole extraction for the index, made outside any lock against the workspace info's
// derived index of the moment (read under its read lock); filing takes it while that index is
// still the current one, else extracts again.
analysis::FileCollection extract_for_index(ServerState& state, const rules::RuleSet& rules, std::string_view uri,
                                           const parser::ParsedFile& tree, std::string_view relative,
                                           const string_table::StringTable& strings);

// Replaces the file's contributions with `collected` and what `rules` extract from `tree` (no
// collection or no rules: removes them) inside one pending batch of definition changes; the
// caller holds the workspace-info write lock. True when the file's export fingerprint changed.
bool replace_contributions_locked(info::WorkspaceInfo& info, std::string_view uri, const parser::ParsedFile& tree,
                                  std::string_view relative, const rules::RuleSet* rules,
                                  const string_table::StringTable& strings,
                                  std::optional<analysis::FileCollection> collected, bool uncounted);

// The road of the script validation: the workspace-relative path from the settings, then the
// update; a refresh of template references rebuilds the open-document graph. Returns the
// file's reference sites.
std::vector<analysis::ReferenceRecord> index_document(ServerState& state, std::string_view uri,
                                                      const parser::ParsedFile& tree,
                                                      const string_table::StringTable& strings,
                                                      std::optional<std::int32_t> version,
                                                      std::optional<std::uint64_t> text_hash);

// Refreshes the name-template references of names whose definedness changed; false while a
// workspace scan runs, without rules, or when nothing was pending.
bool refresh_pending_template_references(ServerState& state);

// Recomputes the name-template references of every file (after a pass installed many files),
// then the open-document graph; nothing without rules. Ends a batch that deferred the
// references (`info::defer_template_references`) either way.
void rebuild_template_references(ServerState& state);

// Recomputes the dependency nodes of every open document that holds a current tree.
void rebuild_open_document_graph(ServerState& state);

}  // namespace validate

}  // namespace qelvok::lsp
