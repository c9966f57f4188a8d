#pragma once
// Renaming a localisation key: which key a rename position names (in a localisation file the key
// there; in a script a known key whose coupled plan edits the cursor's token), and the rename
// itself: the key family, search passes over every script file until the coupled entities and
// keys reach their fixpoint, the coupled entities' own edits, the localisation files' keys and
// '$key$' references, the merge, the edit-target check and the versioned workspace edit.
//
// Every document is read through a budgeted sweep (open buffers first, then disk files several at
// once); a sweep whose open documents changed meanwhile ends the rename with -32801. Only the
// documents that can be edited are parsed and planned: a script file on disk whose text holds no
// old key (ASCII case ignored) and no instance an old key derives from, or a localisation file
// whose text holds no old key and no new one, is passed over once searched.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "analysis/rename/coupled_plan.hpp"
#include "analysis/rename/document_versions.hpp"
#include "analysis/rename/loc_key_rename.hpp"
#include "analysis/rename/rename_edits.hpp"
#include "lsp/protocol/basic.hpp"
#include "lsp/protocol/rename.hpp"
#include "runtime/runtime.hpp"
#include "support/position_units.hpp"

namespace qelvok::lsp {
struct ServerHandle;
struct ServerState;
}  // namespace qelvok::lsp

namespace qelvok::lsp::rename {

using analysis::rename::DocumentRenamePlan;
using analysis::rename::KeyRenameMap;

// The server's snapshots one planning pass reads every document against (rules, expected keys,
// scopes, type index, game, encoding) and the workspace root that makes each document's path.
struct CoupledPlanPass {
  analysis::rename::CoupledPlanInputs inputs;
  std::shared_ptr<const std::string> root;
};
CoupledPlanPass coupled_plan_pass(ServerState& state);

// One script document's plan against a pass: an open document's text, or a file's read from disk.
// Blocking.
std::variant<DocumentRenamePlan, analysis::rename::RenameError> plan_document(
    const CoupledPlanPass& pass, std::string_view uri, std::string_view text, const KeyRenameMap& keys,
    support::paths::TextSource source);

// The key when the position lies inside one of the edits a rename of the key to itself makes
// (in any document); none otherwise; the planning error as it is. `source`: the text is an open
// document's or a file's read from disk. Blocking.
std::variant<std::optional<std::string>, analysis::rename::RenameError> cursor_on_coupled_symbol(
    ServerState& state, std::string_view uri, std::string_view text, protocol::Position position,
    const std::string& key, support::paths::TextSource source);

// The localisation key a rename at the position renames: in a localisation file the key under
// the cursor; in a script a key under the cursor that its coupled plan edits there (none in a
// closed script over the scan's size cap, which is not parsed).
rt::Task<std::variant<std::optional<std::string>, analysis::rename::RenameError>> loc_key_rename_target(
    ServerHandle& handle, std::string uri, std::string path, protocol::Position position);

// The range prepareRename offers for a key: the identifier that ends at the cursor, as long as the
// word around the cursor (the key itself without a text or a word there).
protocol::Range loc_key_prepare_range(const std::shared_ptr<const std::string>& text, std::string_view encoding,
                                      protocol::Position position, std::string_view key);

// The script files one search pass reads: every known script file, and the files of instances
// whose name or coupled keys are old keys of the map.
std::vector<std::string> key_rename_script_files(ServerState& state, const KeyRenameMap& keys);

// The localisation files a key rename edits: open localisation documents and the localisation
// files discovered in the workspace folders (the root URI when there are none). Walks directories:
// blocking.
std::vector<std::string> localisation_files(ServerState& state);

// The rename found nothing to do as a key; the request goes on with the entity under the cursor.
// The bound key an entity rename starts the key rename from, when the entity's type binds a known
// localisation key to it; none otherwise (no rules, or no bound key is known).
std::optional<analysis::rename::CoupledKeyStart> coupled_entity_key(ServerState& state, std::string_view type,
                                                                    std::string_view old_name,
                                                                    std::string_view new_name);

// The old names every rename started from the key may change whatever its new name, in the order
// its refusals name them: the key's family (the key and its known family members) and what the
// instances the index knows couple to them (`coupled_old_names`). prepareRename checks them as the
// rename does before planning its edits. Blocking.
std::vector<std::string> key_rename_old_names(ServerState& state, std::string_view key);

// The same for a rename started from an entity: its name, and where its type binds a known
// localisation key to it, the old names of that key's rename. Blocking.
std::vector<std::string> entity_rename_old_names(ServerState& state, std::string_view type, std::string_view name);

struct NotApplicable {};
using KeyRenameOutcome = std::variant<NotApplicable, protocol::RenameWorkspaceEdit, analysis::rename::RenameError>;

// `checked_names`: old names whose uncertain blocks and unread files the request has checked
// already (`checked_workspace_edit` does not search for them again).
rt::Task<KeyRenameOutcome> rename_localisation_key(ServerHandle& handle, std::string uri, std::string old_key,
                                                   std::string new_name,
                                                   const analysis::rename::DocumentVersions& versions,
                                                   std::vector<std::string> checked_names = {});

}  // namespace qelvok::lsp::rename
