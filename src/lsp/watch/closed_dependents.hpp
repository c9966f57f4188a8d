#pragma once
// The closed files that depend on what a watched batch changed: a file that names a definition
// the batch added, removed or changed (or a localisation key whose definition it changed) is
// validated again from its disk text and its diagnostics published, so that a closed file no
// longer keeps a finding about a name that now exists (or misses one about a name now gone).
// Only while workspace-wide diagnostics are on and the workspace is indexed: closed files get
// diagnostics only then. Otherwise the closed files' kept lists are marked out of date
// (pipeline/closed_lists.hpp), so that turning the setting on scans instead of publishing them.
//
// The candidates are the closed script files whose diagnostics the server published (by the
// workspace scan or a watched batch), other than the batch's own files, files left unread and
// excluded ones. Each is read from disk (at most 64 MiB, on the data-parallel pool) and searched
// for the names as words (runs of ASCII letters, digits, '_' and bytes at or above 0x80, ASCII
// case ignored): a name that holds other bytes is looked for by its longest such run, which can
// only widen the set. A name that one of the rules' name templates puts affixes around is also
// found inside a word that those affixes make of it (`add_castle_level` for `castle` through
// `add_<building>_level`). Those found are validated one at a time under a validation permit.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "index/shared_text.hpp"
#include "runtime/runtime.hpp"
#include "support/text_map.hpp"

namespace qelvok::info {
struct WorkspaceInfo;
}

namespace qelvok::lsp {
struct ServerHandle;
struct ServerState;
}

namespace qelvok::lsp::scan::watched {

// The names a file defines as other files use them, ASCII-lower-cased: its variables, event
// targets and type instances; empty for a file the workspace info does not hold. Called under a
// workspace-info lock.
support::TextSet defined_names(const info::WorkspaceInfo& info, std::string_view uri);

// Held while closed files are validated against the indexes, where each open document's file is
// what its text defines: the names the open documents define are noted in them when the window
// opens (OpenDocument::note_defined_names), and those of each version of one filed while a window
// is open (pipeline/index_update.cpp). The close hands the names noted to the closed users.
class ClosedValidationWindow {
 public:
  explicit ClosedValidationWindow(ServerState& state);
  ~ClosedValidationWindow();
  ClosedValidationWindow(const ClosedValidationWindow&) = delete;
  ClosedValidationWindow& operator=(const ClosedValidationWindow&) = delete;

 private:
  ServerState& state_;
};

// Revalidates and publishes the closed files that use one of `names` (see above), leaving out
// the files of `skip`. False when the validation limiter closed.
rt::Task<bool> revalidate_closed_dependents(std::shared_ptr<ServerHandle> handle, support::TextSet names,
                                            support::TextSet skip);

// Revalidates and publishes those of `uris` that are among the candidates above, found by the
// caller without a search (each is looked up alone). False when the validation limiter closed.
rt::Task<bool> revalidate_closed_files(std::shared_ptr<ServerHandle> handle, std::vector<std::string> uris);

// Revalidates and publishes the closed files (the same candidates) whose last validation from
// disk asked about one of the localisation `keys` (pipeline/closed_key_uses.hpp): no text is
// searched, only those files are read. False when the validation limiter closed.
rt::Task<bool> revalidate_closed_key_users(std::shared_ptr<ServerHandle> handle, support::TextSet keys);
// The same for lower-cased shared keys, leaving out the files of `skip`.
rt::Task<bool> revalidate_closed_key_users(std::shared_ptr<ServerHandle> handle, std::vector<index::SharedText> keys,
                                           support::TextSet skip);

}  // namespace qelvok::lsp::scan::watched
