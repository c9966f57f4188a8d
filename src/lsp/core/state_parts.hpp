#pragma once
// Records kept in the server state whose operations belong to other parts of the server. Each
// holds what the server core reads or writes of it; the subsystem that owns a record extends it
// when it lands. A record that is only named here by its role is empty until then.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "analysis/completion/items.hpp"
#include "lsp/baseline/baseline_types.hpp"
#include "lsp/code_action/fix_edit.hpp"
#include "lsp/documents/document_store.hpp"
#include "lsp/protocol/diagnostics.hpp"
#include "validation/entry.hpp"
#include "validation/usage.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::localization {
struct LocalisationIndex;
}

namespace qelvok::lsp {

using HashSet = boost::unordered_flat_set<std::uint64_t>;

// What publishing has recorded, and the diagnostics baseline in force (behind the publication
// lock). The baseline runtime writes the baseline fields and the capture; publishing reads them
// and writes the per-document counts and the capture's records.
// A closed document's list as it was handed to publishing: inline ignores and caps applied, the
// ignored codes and the baseline not yet.
struct KeptClosedList {
  std::vector<protocol::Diagnostic> diagnostics;
  std::optional<std::uint64_t> text_hash;
  // Given from `PublicationState::closed_lists_numbered` when kept: a copy of the list published
  // again goes out only while the list kept for its document still has the number.
  std::uint64_t number = 0;
};

struct PublicationState {
  // The "diagnosticsBaseline" setting last applied (empty: none).
  std::string baseline_setting;
  // The baseline file resolved at the last applied change.
  std::optional<std::filesystem::path> baseline_target;
  // Display text of the last failed load; none when it did not fail.
  std::optional<std::string> baseline_message;
  // Present while a baseline capture runs.
  std::optional<BaselineCapture> capture;
  // The outcome of the last load; a failed load is kept as not configured.
  std::shared_ptr<const BaselineLoadOutcome> baseline =
      std::make_shared<const BaselineLoadOutcome>(BaselineNotConfigured{});
  // Per document, how many diagnostics the baseline suppressed at its last publish (no 0 entries).
  TextMap<std::uint64_t> suppressed;
  // Moved by every applied baseline change; keys computed at another epoch are not published.
  std::uint64_t epoch = 0;
  std::uint64_t suppressed_total = 0;
  // The paths outside the workspace the file watcher reports on, kept in step with
  // `baseline_target` and the capture: the baseline target first (the primary entry), then the
  // capture's target and temporary file. Documents at these paths are never validated.
  std::array<std::optional<std::filesystem::path>, 4> baseline_paths;
  // Each closed document's last published or recorded list that was not empty, unfiltered: a
  // change of the ignored codes, the baseline or workspace-wide diagnostics filters these again
  // instead of validating the workspace again.
  TextMap<KeptClosedList> closed_lists;
  // Whether the last scan published or recorded every closed file's list and nothing has left
  // one of them out of date since, so that `closed_lists` holds the findings of every closed file.
  bool closed_lists_complete = false;
  // Moved by every change that leaves a closed file's kept list out of date without validating it
  // again (a watched change, a close or an edited localisation key while workspace-wide
  // diagnostics are off, installed rules): it clears `closed_lists_complete`, and a scan that
  // began before the move does not set it again.
  std::uint64_t closed_lists_outdated = 0;
  // The number of the last list kept.
  std::uint64_t closed_lists_numbered = 0;

  // Rebuilds `baseline_paths` from the target and the capture.
  void refresh_external_roots();
  // A watched change of `path` (one of `baseline_paths`) while a capture runs: the capture's own
  // temporary file and the ancestors of its target are ignored, anything else makes it stale.
  void note_watched_path(const std::filesystem::path& path);
  // Ends a capture (the command's guard calls it whatever the outcome).
  void clear_capture();
  // Whether the loaded baseline has at least one key.
  bool baseline_usable() const;
};

// Why the workspace scan left a script file unread.
enum class UnreadReason : std::uint8_t {
  OverCap,     // over the 2 MiB a scan reads of a script file
  OverBudget,  // past the scan's spent file-count budget
  Unreadable,  // listed, but the read failed or the scan's byte budget was spent
  Utf16        // UTF-16 text (with a byte-order mark or without), which is not read
};

// The inputs of the file-indexing pass of a workspace scan.
struct IndexingInputs {
  TextSet known_paths;
  std::uint64_t merge_attempts = 0;
  std::uint64_t index_generation = 0;
};

// One generation-stamped shared value, rebuilt when its generation is behind.
template <class T>
struct GenerationCached {
  std::uint64_t generation = 0;
  std::shared_ptr<const T> value;
};

// Every localisation key some file defines, lower-cased; a validation run reads it to know a key
// exists.
using ValidationSnapshot = validation::NameSet;

// Roles whose shape is fixed by their owners.
struct RulesReloadRequest {};
struct WatchedChangeRecord {};
struct WatchedChangeEntry {};
struct RulesDerivedCache {};

// The fallback completion list (variables and event targets, unfiltered) and the state
// generation when it was built.
struct CompletionCache {
  analysis::completion::Items items;
  std::uint64_t built_at = 0;
};

// The merge of every file's usage map, rebuilt when the usage change counter moved.
using UsageSummary = validation::UsageMap;

// What the after-validation refresh turns into a dependent sweep and a code-lens refresh: the
// hashes of names whose usage or export changed, an epoch moved by every change, and whether
// anything is pending (everything, with `refresh_all`).
struct CodeLensRefreshState {
  HashSet changed;
  std::uint64_t epoch = 0;
  bool dirty = false;
  bool refresh_all = false;
};

// The cached semantic-token result of one open document: its result id, the tokens (five values
// each) and the FNV-1a 64 hash of the text they were computed from.
struct SemanticTokenCacheEntry {
  std::string result_id;
  std::vector<std::uint32_t> data;
  std::uint64_t text_hash = 0;
};

// Published fixes of one document: the text and version the diagnostics were published for and
// the quick-fix edits they carry, each with its diagnostic's code, in publication order.
struct PublishedFixes {
  std::optional<std::uint64_t> text_hash;
  std::vector<std::pair<std::string, code_action::FixEdit>> fixes;
  std::optional<std::int32_t> version;
  // Per entry of `fixes`, the number of the diagnostic it came from (edits of one fix share it),
  // so that a fix is applied whole or not at all; empty: every edit is a fix of its own.
  std::vector<std::uint32_t> fix_numbers;
};


}  // namespace qelvok::lsp
