#pragma once
// Access checks for every file the server reads because the editor or a document named it, and
// every file it is about to write. Reads and edits are confined to authorised root directories,
// symbolic links and anything that is not a regular file are refused, reads are capped, and the
// checks hand out canonical paths so that later steps compare one form of each path.
//
// Everything here except `resolve_reference_blocking` and `spawn_authorized_read` is synchronous
// file-system work: run it on the blocking pool, in place through block-in-place, or inside
// data-parallel work. A refusal is a debug event (target "qelvok_lsp::access") and a result; it
// never fails a request by itself.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runtime/runtime.hpp"
#include "support/text_map.hpp"

namespace qelvok::profiling {
class Span;
}

namespace qelvok::lsp::access {

// Reads are capped at 64 MiB: a file of exactly this size is read, one byte more is refused.
inline constexpr std::uint64_t kReadCap = 0x4000000;

using RootList = std::vector<std::filesystem::path>;
using SharedRoots = std::shared_ptr<const RootList>;

// Why a file may not be edited. `refusal_text` gives the fixed text callers put after the name.
enum class EditTargetRefusal : std::uint8_t {
  NotLocalFile = 0,    // "is not a file on disk"
  SymbolicLink = 1,    // "is a symbolic link"
  NotRegularFile = 2,  // "is not a regular file"
  OutsideWorkspace = 3,  // "is outside the workspace"
  Unresolvable = 4,    // "cannot be resolved on disk"
};
std::string_view refusal_text(EditTargetRefusal refusal) noexcept;

// Either the canonical path that may be edited, or why not.
using EditAuthorization = std::variant<std::filesystem::path, EditTargetRefusal>;

struct CappedRead {
  enum class Kind : std::uint8_t {
    Text,        // the decoded text
    Unreadable,  // opening or reading failed, or the path is not a regular file
    OverCap,     // the file holds more than the cap
  };
  Kind kind = Kind::Unreadable;
  std::string text;
  // Bytes that hold UTF-16 text, with a byte-order mark or without (`support::is_utf16_text`):
  // `text` is their Windows-1252 reading, which means nothing.
  bool utf16 = false;
};

class ReadAuthorizer;

struct BudgetedRead {
  enum class Kind : std::uint8_t {
    Text,            // the decoded text
    Refused,         // the access check, the file's kind or size, or the read failed
    BudgetExceeded,  // the request's budget can never admit this file
  };
  Kind kind = Kind::Refused;
  std::string text;
};

// What one read holds at its peak: the file's bytes (size + 1 read) and, for a file that is
// not UTF-8, its decoded text (at most three bytes per byte).
constexpr std::uint64_t read_reservation(std::uint64_t size) noexcept { return 4 * (size + 1); }

// The budget of one navigation request: room for the reservation of one file at the read cap,
// so every file the cap admits can be read, while a request never holds more than this at once.
inline constexpr std::uint64_t kNavigationReadBudget = read_reservation(kReadCap);

// Memory shared by all reads of one request. A read reserves `read_reservation(size)` bytes while
// it runs; once done only its text stays charged. Admission: retained + in_flight + amount ≤
// capacity. Readers that do not fit yet wait until a read finishes; a reader whose file can never
// fit (retained + amount > capacity) gives up at once.
class TextReadBudget {
 public:
  explicit TextReadBudget(std::uint64_t capacity) : capacity_(capacity) {}
  TextReadBudget(const TextReadBudget&) = delete;
  TextReadBudget& operator=(const TextReadBudget&) = delete;

  std::uint64_t capacity() const noexcept { return capacity_; }
  // Holds `amount` bytes while a read or a worker runs: false at once when they can never fit
  // beside what is retained; otherwise waits until the reads under way leave room.
  bool reserve(std::uint64_t amount);
  // Gives back a reservation and wakes the readers waiting for room.
  void release(std::uint64_t amount);
  struct Usage {
    std::uint64_t retained = 0;
    std::uint64_t in_flight = 0;
  };
  Usage usage() const;

 private:
  friend BudgetedRead read_budgeted(std::string_view, ReadAuthorizer&, std::uint64_t, TextReadBudget&);
  friend bool charge_read_budget(TextReadBudget&, std::uint64_t);

  const std::uint64_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::uint64_t retained_ = 0;
  std::uint64_t in_flight_ = 0;
};

// Whether `path` lies under `root` by whole components (a root /w/mod does not cover
// /w/mod2/x.txt; a path equal to the root lies under it). Purely lexical.
bool lies_under(const std::filesystem::path& path, const std::filesystem::path& root);
// The first root of `roots` that covers `path`, if any.
bool lies_under_any(const std::filesystem::path& path, const RootList& roots);

// May the file the URI names be read: its canonical path (a file that does not exist yet in an
// existing folder under a root is authorised), or none.
std::optional<std::filesystem::path> authorize_read(std::string_view uri, const RootList& roots);

// Authorises many reads against one list of roots, with the same results as `authorize_read`,
// working out each folder's canonical path once: the canonical path of a file that is not a
// symbolic link is its folder's followed by its name. A final symbolic link takes the full check.
// For the reads of one request, from several threads at once: a folder is seen as it was when
// first resolved, and the reads still open each file without following a final link.
class ReadAuthorizer {
 public:
  explicit ReadAuthorizer(const RootList& roots) : roots_(roots) {}
  ReadAuthorizer(const ReadAuthorizer&) = delete;
  ReadAuthorizer& operator=(const ReadAuthorizer&) = delete;

  // The canonical path of the file the URI names, or none, as `authorize_read`.
  std::optional<std::filesystem::path> authorize(std::string_view uri);

 private:
  struct Folder {
    std::optional<std::filesystem::path> canonical;
    bool under_root = false;  // the canonical folder lies under one of the roots
  };
  Folder folder(const std::filesystem::path& path);

  const RootList& roots_;
  std::shared_mutex mutex_;
  support::TextMap<Folder> folders_;  // folder path as written -> its canonical form
};

// Reads and decodes a file of at most `cap` bytes (the read cap unless given). Does no
// authorisation; callers authorise first. The file is opened without following a final symbolic
// link and checked on the open handle (regular file, size) before anything is read; at most
// cap + 1 bytes are read.
CappedRead read_capped(const std::filesystem::path& path, std::uint64_t cap = kReadCap);

// The raw bytes of a file, opened without following a final symbolic link and checked on the
// open handle: a regular file of at most `cap` bytes; at most cap + 1 bytes are read, so a file
// that grew meanwhile is seen as over the cap. `error` holds the system's error text of a failure.
struct RawRead {
  enum class Kind : std::uint8_t { Bytes, NotFound, Failed, OverCap };
  Kind kind = Kind::Failed;
  std::string bytes;
  std::string error;
};
RawRead read_raw_capped(const std::filesystem::path& path, std::uint64_t cap);

// Authorises, size-checks (a size equal to `max_bytes` passes) and reads a file under `budget`.
BudgetedRead read_budgeted(std::string_view uri, const RootList& roots, std::uint64_t max_bytes,
                           TextReadBudget& budget);
BudgetedRead read_budgeted(std::string_view uri, ReadAuthorizer& authorizer, std::uint64_t max_bytes,
                           TextReadBudget& budget);

// Charges `bytes` straight into the budget's retained bytes (texts taken from open documents);
// false when the budget can never admit them.
bool charge_read_budget(TextReadBudget& budget, std::uint64_t bytes);

// May the file the URI (or path) names be written or changed.
EditAuthorization authorize_edit_uri(std::string_view uri, const RootList& roots);
EditAuthorization authorize_edit_path(const std::filesystem::path& path, const RootList& roots);

// The canonical form of a path whose last components may not exist yet: the nearest existing
// ancestor canonicalised, with the missing plain names appended again. None when a missing
// component is not a plain name ("..", a root) or an existing ancestor cannot be canonicalised.
std::optional<std::filesystem::path> resolve_missing_tail(const std::filesystem::path& path);

// Does an opened document count as a workspace document. Unlike the read and edit checks this
// follows links: a link to a regular file inside a root counts.
bool document_in_workspace(std::string_view uri, const RootList& roots);

// Resolves a relative file reference written in a document against search directories, each
// confined to its canonical search root; the joined (not canonical) path of the first match.
std::optional<std::filesystem::path> resolve_relative_reference(
    const std::vector<std::filesystem::path>& search_dirs,
    const std::vector<std::optional<std::filesystem::path>>& search_roots,
    std::string_view reference);

// Resolves every reference on the blocking pool, one result per reference, in order; all none
// when the blocking work fails.
rt::Task<std::vector<std::optional<std::filesystem::path>>> resolve_reference_blocking(
    std::vector<std::filesystem::path> search_dirs, std::vector<std::string> references);

}  // namespace qelvok::lsp::access

namespace qelvok::lsp::server {

// Authorises and reads the file the URI names as blocking work, inside `span` when one is given;
// its text, or none when refused, unreadable or over the cap.
rt::JoinHandle<std::optional<std::string>> spawn_authorized_read(std::string uri, access::SharedRoots roots,
                                                                 std::shared_ptr<profiling::Span> span = nullptr);

}  // namespace qelvok::lsp::server
