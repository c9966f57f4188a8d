#pragma once
// The texts one navigation request works on: a fixed state of every document it reads, taken
// once. Open documents are shared with the document store (never copied); other documents are
// read from disk within the request's read budget, in parallel, confined to the authorised read
// roots. Also the two plain readers other features use: one document's current text, and many
// files from disk without a budget (edit snapshots).
//
// A snapshot belongs to the request that read it. The store replaces a document's text on
// change, so a captured text stays valid after the document is edited or closed.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lsp/access/access.hpp"
#include "lsp/documents/lines.hpp"
#include "runtime/runtime.hpp"
#include "support/position_units.hpp"
#include "support/text_map.hpp"

namespace qelvok::lsp {
struct ServerHandle;
struct ServerState;
}

namespace qelvok::lsp::navigation {

class LineBlockIndex;

using SharedText = std::shared_ptr<const std::string>;

// One captured document. `version` is present exactly when the text came from the document
// store; `stamp` is then the store's text hash for the URI at capture, else the FNV-1a 64 hash of
// the decoded text.
struct SnapshotText {
  std::optional<std::int32_t> version;
  SharedText text;
  std::uint64_t stamp = 0;

  // The editor's buffer (from the store) or a file read from disk: how a byte-order mark at the
  // start of the text is counted.
  support::paths::TextSource source() const noexcept {
    return version ? support::paths::TextSource::Editor : support::paths::TextSource::Disk;
  }
};

// URI text exactly as the caller passed it -> captured text.
using NavigationSnapshot = support::TextMap<SnapshotText>;

// A request failure of navigation: code -32803 with a "Navigation cancelled: " message, or
// -32801 when documents changed while results were collected.
struct NavigationError {
  std::int64_t code = -32803;
  std::string message;
  friend bool operator==(const NavigationError&, const NavigationError&) = default;
};
NavigationError budget_exceeded_error();   // "Navigation cancelled: total text read budget exceeded."
NavigationError read_failed_error();       // "Navigation cancelled: could not read text snapshots."
NavigationError documents_changed_error(); // -32801 "... documents changed while results were being collected; try again"

template <class T>
using NavigationResult = std::variant<T, NavigationError>;

// The texts of `uris` (a repeated URI counts once): open documents that have a text hash from
// the store, the rest from disk under one budget of `access::kNavigationReadBudget`. A disk file
// that is refused, unreadable, over 64 MiB or grows while read is left out; a budget that cannot
// admit a text fails the request. Pauses at the navigation test hold after the open documents
// are captured.
rt::Task<NavigationResult<NavigationSnapshot>> read_text_snapshots(ServerHandle& handle, std::vector<std::string> uris);

// The test hold of navigation (QELVOK_NAV_SNAPSHOT_HOLD_FILE, with the ready file named by
// QELVOK_NAV_SNAPSHOT_HOLD_READY_FILE): after the open documents are captured, before any disk read.
rt::Task<void> navigation_test_hold();

// The current text of one document: the open buffer, else the file on disk (authorised, capped
// at 64 MiB); none when neither is available.
rt::Task<std::optional<SharedText>> document_text(ServerHandle& handle, std::string uri);

// The same text with where it came from, for answers that convert positions on it.
struct DocumentText {
  SharedText text;
  support::paths::TextSource source = support::paths::TextSource::Disk;
};
rt::Task<std::optional<DocumentText>> read_document(ServerHandle& handle, std::string uri);
// The same, except that a closed script file over the scan's size cap is none: the scan left it
// unread, and it is read only while open.
rt::Task<std::optional<DocumentText>> read_document_as_scanned(ServerHandle& handle, std::string uri);

// The line a cursor stands on, as a reading of that one line sees it in the document's current
// text: the open buffer whole, or of a file on disk (read as `read_document` reads it) only the
// line with its line ending, the white space after it and the two bytes that end that white space,
// decoded as the whole file decodes; empty when the file has no such line. Reading the line of a
// closed file holds no more of it than that, however large the file.
struct CursorLineText {
  SharedText text;
  std::uint32_t line = 0;  // the cursor's line in `text`
  support::paths::TextSource source = support::paths::TextSource::Disk;
};
rt::Task<std::optional<CursorLineText>> read_cursor_line(ServerHandle& handle, std::string uri, std::uint32_t line);
// That window of line `line` of the file at `path`, read as `read_document` reads a file (opened
// without following a final symbolic link, a regular file within the read cap); none where that
// reads nothing. A file of many blocks is read from the block that holds the line, found in
// `index` (counted and kept there when it has none for the file); without an index, from its
// start. Blocking.
std::optional<std::string> read_line_window(const std::filesystem::path& path, std::uint32_t line,
                                            LineBlockIndex* index);

// Many files from disk without a budget, in parallel; files that cannot be read are absent. Once
// `stop`, when given, is set no further file is read (the caller that set it throws the outcome
// away). Blocking: run it on the blocking pool.
NavigationSnapshot load_disk_texts(std::vector<std::string> uris, access::SharedRoots roots,
                                   const std::atomic<bool>* stop = nullptr);

// The same under a budget: (URI, text) pairs, or the budget error. Blocking.
NavigationResult<std::vector<std::pair<std::string, SnapshotText>>> load_disk_texts_budgeted(
    std::vector<std::string> uris, access::SharedRoots roots, access::TextReadBudget& budget);

// The open documents among `uris` charged to `budget` (the store lock taken once, the budget
// lock inside it), and the URIs left to read from disk. Blocking.
NavigationResult<std::pair<NavigationSnapshot, std::vector<std::string>>> snapshot_open_documents(
    ServerState& state, const std::vector<std::string>& uris, access::TextReadBudget& budget);

// The texts a workspace edit will change: open buffers with their version and text hash, the
// rest from disk (each read once) with no budget; unreadable files are absent. Never fails. `stop`
// ends the reads from disk as in `load_disk_texts` and must outlive them.
rt::Task<NavigationSnapshot> collect_edit_snapshots(ServerHandle& handle, std::vector<std::string> uris,
                                                    std::shared_ptr<const std::atomic<bool>> stop = nullptr);

// The open documents among `uris` that have a text hash (later duplicates replace earlier ones).
NavigationSnapshot open_document_snapshots(ServerState& state, const std::vector<std::string>& uris);

// The files among `uris` that `snapshot` does not hold, read from disk into it under one
// navigation read budget (a file that is refused or cannot be read stays out; past the budget
// none is added): the closed files whose places must be converted on their text, such as those
// on a first line, where a byte-order mark the parser counts stands before what the editor shows.
// Blocking.
void add_disk_texts(ServerState& state, NavigationSnapshot& snapshot, std::vector<std::string> uris);

// The line view of every snapshot entry, by URI text (borrowing the snapshot's texts), each
// counted as its source counts it.
support::TextMap<lines::DocumentLines> build_line_indexes(const NavigationSnapshot& snapshot,
                                                          std::string_view encoding);

// The authorised read roots and the negotiated encoding, each copied under the settings lock.
access::SharedRoots read_roots(ServerState& state);
std::string negotiated_position_encoding(ServerState& state);

}  // namespace qelvok::lsp::navigation
