#pragma once
// Applying a watched batch's files one by one: the removal of deleted files and the refresh of
// changed ones, with what they leave for the batch's follow-up (the localisation keys whose
// definitions changed, and whether the known-file set or the editor's views changed).
//
// Removal: a deleted file leaves the known-file set, the workspace info and type index, both
// localisation-key registries, the key-location index, the text table, the stat records and the
// inline-script registry; the names it used are marked changed and its diagnostics are cleared
// (not for a document open in the editor).
//
// Refresh: a changed file that is open in the editor is left to the editor; an excluded one is
// retracted; one outside the access boundary is skipped; one whose size and modification time
// equal those of the content last applied is skipped without reading; otherwise it is read
// (64 MiB cap) on the blocking pool. Once every file of the batch is read, they are applied:
// each validated under one of the two validation permits and its diagnostics published. A file
// that no longer exists is removed like a deleted one; a script file that holds UTF-16 text is
// dropped likewise but stays known, and is recorded as unread.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "index/shared_text.hpp"
#include "lsp/watch/watched_files_state.hpp"
#include "runtime/runtime.hpp"
#include "support/text_map.hpp"

namespace qelvok::lsp {
struct ServerHandle;
}

namespace qelvok::lsp::scan::watched {

inline constexpr std::string_view kWatchedTarget = "qelvok_lsp::scan::watched";

// What the applied files leave for the rest of the batch.
struct BatchEffects {
  // Localisation keys whose definitions were removed or changed.
  support::TextSet affected_loc_keys;
  // Localisation keys (lower-cased) that joined or left the keys the index holds while no source
  // defines them: only the scripts that use them are concerned.
  std::vector<index::SharedText> retraction_changed;
  bool known_files_changed = false;
  // A re-read file now defines other names than before (a file created or restored included):
  // the open documents that use them need revalidating, whatever the known-file set did.
  bool definitions_changed = false;
  // The names (ASCII-lower-cased) whose definitions the batch added, removed or changed: the
  // closed files that use them are validated again.
  support::TextSet changed_names;
  // What semantic tokens and code lenses show may have changed.
  bool views_changed = false;
};

// The stat of the file a path names (links followed), as a record with no text hash yet, settled
// when its change time lies at least 2 s before the system clock when it was taken; none when it
// cannot be read. A time before the Unix epoch is 0.
std::optional<WatchedRecord> watched_stat_of(const std::filesystem::path& path);

// Removes every deleted file from what the server derived from it and clears its diagnostics.
rt::Task<void> remove_deleted_files(std::shared_ptr<ServerHandle> handle, std::vector<std::string> deletes,
                                    BatchEffects& effects);

// Drops what the server derived from script files that now hold UTF-16 text, which is not read,
// as from a deleted file, except that they stay in the known-file set; records them as unread
// (UTF-16 text) and tells the modder about each once.
rt::Task<void> drop_utf16_files(std::shared_ptr<ServerHandle> handle, std::vector<std::string> uris,
                                BatchEffects& effects);

// Re-reads the changed files, then applies them: files gone are removed, script files that hold
// UTF-16 text dropped, localisation files validated (their keys recorded), the other script
// files indexed all together and then validated one at a time, so that each is checked against
// every file of the batch. False when the validation limiter closed: the remaining files were
// dropped and the batch must end.
rt::Task<bool> refresh_changed_files(std::shared_ptr<ServerHandle> handle, std::vector<std::string> changes,
                                     BatchEffects& effects);

}  // namespace qelvok::lsp::scan::watched
