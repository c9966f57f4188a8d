#pragma once
// The check every rename makes before it answers: the script files the workspace scan left
// unread (over its size cap, past its file-count budget, unreadable or UTF-16 text) hold
// uses no index knows of. While one of them that is not open holds an old name of the rename as a
// whole word (ASCII case ignored), the rename is refused; an open file's uses come from its tree,
// so opening such files lets the rename include them. When the scan left out more files past its
// budget than it recorded, every rename is refused.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "analysis/rename/document_versions.hpp"
#include "analysis/rename/rename_edits.hpp"
#include "lsp/access/access.hpp"
#include "lsp/core/state_parts.hpp"
#include "lsp/protocol/rename.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerHandle;
}

namespace qelvok::lsp::rename {

// One file the scan left unread, and why.
struct UnreadFile {
  std::string uri;
  UnreadReason reason = UnreadReason::OverCap;
};

// What the search of the unread files found: how many may use an old name, why the scan left
// them unread (one bit per `UnreadReason`), the first of them (in the order given) and the name
// found there.
struct UnreadUses {
  std::size_t files = 0;
  unsigned reasons = 0;
  std::string first_uri;
  std::string first_name;
};

// Reads each file (authorised against `roots`, at most the read cap, one at a time) and searches
// its bytes for the names (the UTF-8 form of UTF-16 text). A file that cannot be searched (over
// the read cap or unreadable) counts as using the first name; one that no longer exists or is
// refused by the roots counts as none. Blocking.
UnreadUses search_unread_files(const std::vector<UnreadFile>& files, const access::RootList& roots,
                               const std::vector<std::string>& names);

// "Rename cancelled: {n} script file(s) the scan left unread ({why}) may use '{name}', the first
// {uri}; open them to include them in the rename.", {why} naming the reasons of the files counted
// ("over 2 MiB", "past its file-count budget", "unreadable when scanned", "UTF-16 text", joined
// by " or ").
analysis::rename::RenameError unread_files_error(const UnreadUses& uses);

// "Rename cancelled: the scan left more than {n} script files unread past its file-count budget;
// any of them may use '{name}'."
analysis::rename::RenameError unrecorded_files_error(std::string_view name);

// The refusal of a rename whose old names are `names`, or none: the recorded unread files that
// are not open are searched on the blocking pool. The refusal names `shown[i]` for `names[i]`
// when `shown` is given (a word searched for is not always the name the user renames).
rt::Task<std::optional<analysis::rename::RenameError>> unread_files_refusal(ServerHandle& handle,
                                                                            std::vector<std::string> names,
                                                                            std::vector<std::string> shown = {});

// The answer of every rename once its edits are collected: refused while a block the scan read
// with uncertain uses (`uncertain_blocks_refusal`) or an unread file may use one of `old_names`
// (named as `shown_names` gives them, when given), or when a target may not
// be edited (`check_edit_targets`); otherwise the targets merged (one entry per document, each
// edit once, refused when two different edits overlap) and the workspace edit built against the
// captured versions (`build_workspace_edit`). Old names among `checked_names` (ASCII case ignored),
// whose blocks and unread files the request checked before it collected its edits, are not
// searched for again.
rt::Task<std::variant<protocol::RenameWorkspaceEdit, analysis::rename::RenameError>> checked_workspace_edit(
    ServerHandle& handle, std::vector<analysis::rename::FileEdits> targets, std::vector<std::string> old_names,
    std::string request_uri, analysis::rename::DocumentVersions captured, std::vector<std::string> shown_names = {},
    std::vector<std::string> checked_names = {});

}  // namespace qelvok::lsp::rename
