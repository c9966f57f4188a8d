/*
 * Gathers the texts that navigation works on: an open document gives its buffer from the store,
 * and a closed one is authorised and read from disk. Requests look in the store first, under its
 * mutex, and read the remaining files after letting it go. Some paths charge a shared budget and
 * give no disk texts once it runs out, while others only leave out what they could not read. For a
 * cursor position, one line of a closed file is cut out as bytes and then decoded as the whole
 * file would be.
 */
#include "lsp/navigation/text_snapshot.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_set.hpp>

#include "file_manager/scan_settings.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/core/state.hpp"
#include "lsp/navigation/line_blocks.hpp"
#include "lsp/scan/switches.hpp"
#include "support/hash.hpp"
#include "support/parallel.hpp"
#include "support/text_decode.hpp"

namespace qelvok::lsp::navigation {

namespace {

constexpr const char* kHoldVariable = "QELVOK_NAV_SNAPSHOT_HOLD_FILE";
constexpr const char* kHoldReadyVariable = "QELVOK_NAV_SNAPSHOT_HOLD_READY_FILE";

SnapshotText disk_entry(std::string text) {
  SnapshotText entry;
  // The stamp is taken before the move below, which leaves `text` without its contents. It is the
  // disk counterpart of the store's `text_hash`.
  entry.stamp = support::fnv1a64(text);
  entry.text = std::make_shared<const std::string>(std::move(text));
  return entry;
}

}  // namespace

rt::Task<void> navigation_test_hold() { return scan::wait_for_test_hold(kHoldVariable, kHoldReadyVariable); }

NavigationError budget_exceeded_error() {
  return NavigationError{-32803, "Navigation cancelled: total text read budget exceeded."};
}
NavigationError read_failed_error() {
  return NavigationError{-32803, "Navigation cancelled: could not read text snapshots."};
}
NavigationError documents_changed_error() {
  return NavigationError{-32801, "Navigation cancelled: documents changed while results were being collected; try again"};
}

access::SharedRoots read_roots(ServerState& state) {
  // The returned copy is made before the lock is released, so callers go on to read files without
  // holding the settings mutex.
  std::shared_lock lock(state.settings_mutex);
  return state.settings.roots.read_roots;
}

std::string negotiated_position_encoding(ServerState& state) {
  std::shared_lock lock(state.settings_mutex);
  return state.settings.position_encoding;
}

NavigationResult<std::pair<NavigationSnapshot, std::vector<std::string>>> snapshot_open_documents(
    ServerState& state, const std::vector<std::string>& uris, access::TextReadBudget& budget) {
  // Each URI once, in first-seen order, before the store is locked. The uses of one file usually
  // come together, so a URI equal to the one before is passed over without hashing it.
  std::vector<std::string_view> unique;
  {
    // The set and `unique` hold views into `uris`, so that vector must stay unchanged until this
    // function returns. For the URIs a, a, b, a only the second is passed over unhashed; the last
    // is hashed and found present, which leaves a, b.
    boost::unordered_flat_set<std::string_view, support::TextHash, support::TextEqual> seen;
    const std::string* previous = nullptr;
    for (const auto& uri : uris) {
      if (previous && *previous == uri) continue;
      previous = &uri;
      if (seen.insert(uri).second) unique.push_back(uri);
    }
  }
  NavigationSnapshot snapshot;
  std::vector<std::string> disk;
  disk.reserve(unique.size());
  // One lock spans the whole loop, so the versions, texts and hashes of the open documents all
  // belong to the same moment, and no document can close between its lookup and its capture.
  std::lock_guard lock(state.document_store_mutex);
  for (const std::string_view uri : unique) {
    const auto open = state.document_store.lookup_open_document(uri);
    if (!open) {
      disk.emplace_back(uri);
      continue;
    }
    // Charges made for earlier entries are not given back on this exit: the request ends with the
    // error and its budget goes with it.
    if (!access::charge_read_budget(budget, open->text->size())) return budget_exceeded_error();
    snapshot.insert_or_assign(std::string(uri), SnapshotText{open->version, open->text, open->text_hash});
  }
  return std::pair{std::move(snapshot), std::move(disk)};
}

NavigationResult<std::vector<std::pair<std::string, SnapshotText>>> load_disk_texts_budgeted(
    std::vector<std::string> uris, access::SharedRoots roots, access::TextReadBudget& budget) {
  // One slot per URI: each call writes only its own index, so the slots need no lock, and the
  // results can be joined in input order whichever thread finishes first.
  std::vector<std::optional<SnapshotText>> texts(uris.size());
  std::mutex failure_mutex;
  std::optional<NavigationError> failure;
  std::atomic<bool> failed{false};
  const access::RootList empty;
  // Without a root list the authoriser gets an empty one instead of a null dereference. It refers
  // to locals of this function and is shared by all the parallel calls.
  access::ReadAuthorizer authorizer(roots ? *roots : empty);
  support::parallel_for(std::size_t{0}, uris.size(), std::size_t{1}, [&](std::size_t i) {
    // Once the budget has run out the whole result is an error, so files not yet started are
    // skipped. Reads already under way still finish.
    if (failed.load(std::memory_order_acquire)) return;
    auto read = access::read_budgeted(uris[i], authorizer, access::kReadCap, budget);
    switch (read.kind) {
      case access::BudgetedRead::Kind::Text:
        texts[i] = disk_entry(std::move(read.text));
        break;
      // A refused file leaves its slot empty and is missing from the result; unlike a spent
      // budget, it does not fail the load.
      case access::BudgetedRead::Kind::Refused:
        break;
      case access::BudgetedRead::Kind::BudgetExceeded: {
        // Several threads can run out of budget together; the mutex lets one of them write
        // `failure`. It is read without the mutex after the loop, when no call is running any
        // more.
        std::lock_guard lock(failure_mutex);
        if (!failure) failure = budget_exceeded_error();
        failed.store(true, std::memory_order_release);
        break;
      }
    }
  });
  if (failure) return *failure;
  std::vector<std::pair<std::string, SnapshotText>> out;
  out.reserve(uris.size());
  for (std::size_t i = 0; i < uris.size(); ++i) {
    // The URIs are moved out only now, because the parallel calls read them. Empty slots are
    // skipped, so the result can be shorter than the input but keeps its order.
    if (texts[i]) out.emplace_back(std::move(uris[i]), std::move(*texts[i]));
  }
  return out;
}

NavigationSnapshot load_disk_texts(std::vector<std::string> uris, access::SharedRoots roots,
                                   const std::atomic<bool>* stop) {
  std::vector<std::optional<std::string>> texts(uris.size());
  const access::RootList empty;
  access::ReadAuthorizer authorizer(roots ? *roots : empty);
  support::parallel_for(std::size_t{0}, uris.size(), std::size_t{1}, [&](std::size_t i) {
    // The flag is looked at before each file, not during a read, so a stop still returns the texts
    // read up to then. A null `stop` means the load runs to its end.
    if (stop != nullptr && stop->load(std::memory_order_acquire)) return;
    const auto path = authorizer.authorize(uris[i]);
    // There is no budget in this load: each file is bounded by the cap of `read_capped` alone, and
    // one that is refused or unreadable is left out without an error.
    if (!path) return;
    auto read = access::read_capped(*path);
    if (read.kind == access::CappedRead::Kind::Text) texts[i] = std::move(read.text);
  });
  NavigationSnapshot out;
  out.reserve(uris.size());
  for (std::size_t i = 0; i < uris.size(); ++i) {
    if (texts[i]) out.insert_or_assign(std::move(uris[i]), disk_entry(std::move(*texts[i])));
  }
  return out;
}

rt::Task<NavigationResult<NavigationSnapshot>> read_text_snapshots(ServerHandle& handle, std::vector<std::string> uris) {
  // Both stages draw on this one budget, so disk files get only what the open buffers left. The
  // tasks share its ownership, which keeps it alive for as long as either of them holds it.
  auto budget = std::make_shared<access::TextReadBudget>(access::kNavigationReadBudget);
  auto open_work = [state = handle.state, uris = std::move(uris), budget]() {
    return snapshot_open_documents(*state, uris, *budget);
  };
  auto open_run = rt::block_in_place(std::move(open_work));
  auto open = co_await std::move(open_run);
  if (auto* error = std::get_if<NavigationError>(&open)) co_return std::move(*error);
  // These names refer into `open`, which lives in the coroutine's frame, so they stay valid across
  // the awaits below.
  auto& [snapshot, disk] = std::get<0>(open);
  // The hold sits between the capture of the open buffers and the disk reads, the gap in which a
  // document can change or a file can be rewritten.
  co_await navigation_test_hold();
  if (disk.empty()) co_return std::move(snapshot);
  auto roots = read_roots(*handle.state);
  // The lambda is mutable because it moves its captures into the load, so it can be run only once.
  auto disk_work = [disk = std::move(disk), roots = std::move(roots), budget]() mutable {
    return load_disk_texts_budgeted(std::move(disk), std::move(roots), *budget);
  };
  std::optional<NavigationResult<std::vector<std::pair<std::string, SnapshotText>>>> read;
  try {
    auto disk_run = rt::spawn_blocking(std::move(disk_work));
    read = co_await std::move(disk_run);
  } catch (const std::exception&) {
    // An exception from the blocking task becomes an ordinary navigation error, so the request
    // does not end by throwing.
    co_return read_failed_error();
  }
  if (auto* error = std::get_if<NavigationError>(&*read)) co_return std::move(*error);
  auto& texts = std::get<0>(*read);
  snapshot.reserve(snapshot.size() + texts.size());
  // No open buffer is overwritten here: `disk` holds only URIs that the store did not have when it
  // was locked.
  for (auto& [uri, entry] : texts) snapshot.insert_or_assign(std::move(uri), std::move(entry));
  co_return std::move(snapshot);
}

rt::Task<std::optional<SharedText>> document_text(ServerHandle& handle, std::string uri) {
  auto reading = read_document(handle, std::move(uri));
  auto read = co_await std::move(reading);
  if (!read) co_return std::nullopt;
  co_return std::move(read->text);
}

namespace {

// The current text of `uri`, the open buffer or the file on disk within `closed_cap` bytes.
rt::Task<std::optional<DocumentText>> read_document_within(ServerHandle& handle, std::string uri,
                                                           std::uint64_t closed_cap) {
  {
    // The inner scope releases the store mutex before the coroutine can suspend. Holding it across
    // the await would block every other user of the store, and the coroutine might resume on
    // another thread. An open buffer is returned whatever its size; `closed_cap` applies to disk
    // files only.
    std::lock_guard lock(handle.state->document_store_mutex);
    if (auto text = handle.state->document_store.open_document_text(uri)) {
      co_return DocumentText{std::move(text), support::paths::TextSource::Editor};
    }
  }
  auto roots = read_roots(*handle.state);
  // The task owns its URI and roots, since it runs on another thread. Missing roots, a refused
  // path, an unreadable file and one over the cap all end in the same empty result.
  auto work = [uri = std::move(uri), roots = std::move(roots), closed_cap]() -> std::optional<DocumentText> {
    if (!roots) return std::nullopt;
    const auto path = access::authorize_read(uri, *roots);
    if (!path) return std::nullopt;
    auto read = access::read_capped(*path, closed_cap);
    if (read.kind != access::CappedRead::Kind::Text) return std::nullopt;
    return DocumentText{std::make_shared<const std::string>(std::move(read.text)), support::paths::TextSource::Disk};
  };
  try {
    auto run = rt::spawn_blocking(std::move(work));
    co_return co_await std::move(run);
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

}  // namespace

rt::Task<std::optional<DocumentText>> read_document(ServerHandle& handle, std::string uri) {
  return read_document_within(handle, std::move(uri), access::kReadCap);
}

rt::Task<std::optional<DocumentText>> read_document_as_scanned(ServerHandle& handle, std::string uri) {
  // Worked out before `uri` is moved into the call below. Localisation and rules files are ruled
  // out first, so they keep the general read cap even if their path also passes the script test.
  const bool script = !paths::is_localisation_file(uri) && !paths::is_rules_file(uri) &&
                      paths::is_script_file(std::filesystem::path(paths::uri_to_path_string(uri)));
  return read_document_within(handle, std::move(uri),
                              script ? file_manager::kMaxListedScriptBytes : access::kReadCap);
}

namespace {

// White space as the reading of a word's double quote skips it after the word, line feeds included.
bool is_blank_line_byte(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A block of the file from its read position; none on a read error.
std::optional<std::size_t> read_line_block(int fd, std::string& block) {
  for (;;) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    // Zero means the end of the file. A count smaller than the block is normal and does not mean
    // the end, so the caller must use the count and ignore the rest of the buffer.
    if (n >= 0) return static_cast<std::size_t>(n);
    // A read interrupted by a signal has taken nothing and is simply tried again.
    if (errno != EINTR) return std::nullopt;
  }
}

// Line `line` of the file's bytes with its line ending, the white space after it and the two bytes
// that end that white space; empty when the file has no such line. The read starts at the block
// `blocks` names for the line (the last one with fewer line feeds before it than `line`), or at the
// file's start without them. None on a read error.
std::optional<std::string> line_window_bytes(int fd, std::uint32_t line, const LineBlocks* blocks = nullptr) {
  enum class Stage : std::uint8_t { Seeking, InLine, Blank, Last, Done };
  Stage stage = line == 0 ? Stage::InLine : Stage::Seeking;
  std::uint32_t seen = 0;  // line feeds passed while seeking
  if (line > 0 && blocks != nullptr && !blocks->feeds_before.empty()) {
    const auto& feeds = blocks->feeds_before;
    const auto index = static_cast<std::size_t>(std::lower_bound(feeds.begin(), feeds.end(), line) - feeds.begin()) - 1;
    if (::lseek(fd, static_cast<off_t>(index * kLineBlock), SEEK_SET) < 0) return std::nullopt;
    seen = feeds[index];
  }
  std::string block(kLineBlock, '\0');
  std::string out;
  while (stage != Stage::Done) {
    const auto read = read_line_block(fd, block);
    if (!read) return std::nullopt;
    // The file may end in any stage. A last line without a line feed is returned as it stands, and
    // a window whose trailing bytes are missing is just shorter.
    if (*read == 0) break;
    const std::string_view chunk(block.data(), *read);
    std::size_t at = 0;
    while (at < chunk.size() && stage != Stage::Done) {
      if (stage == Stage::Seeking && at == 0) {
        // A block that holds no more than the line feeds still to pass is counted whole, once; the
        // block that holds the line is then walked line by line.
        const auto feeds = static_cast<std::uint64_t>(std::count(chunk.begin(), chunk.end(), '\n'));
        if (seen + feeds < line) {
          seen += static_cast<std::uint32_t>(feeds);
          at = chunk.size();
          continue;
        }
      }
      if (stage == Stage::Seeking || stage == Stage::InLine) {
        const void* hit = std::memchr(chunk.data() + at, '\n', chunk.size() - at);
        // One past the line feed, so that the feed is copied with its line. Without a hit the rest
        // of the chunk is taken and the stage stays, which lets a line run on over several blocks.
        const std::size_t end =
            hit == nullptr ? chunk.size() : static_cast<std::size_t>(static_cast<const char*>(hit) - chunk.data()) + 1;
        if (stage == Stage::InLine) {
          out.append(chunk.substr(at, end - at));
          if (hit != nullptr) stage = Stage::Blank;
        } else if (hit != nullptr && ++seen == line) {
          stage = Stage::InLine;
        }
        at = end;
      } else {
        const char c = chunk[at++];
        out.push_back(c);
        if (stage == Stage::Last) {
          stage = Stage::Done;
        } else if (!is_blank_line_byte(c)) {
          stage = Stage::Last;
        }
      }
    }
  }
  if (stage == Stage::Seeking) out.clear();
  return out;
}

// The line window's bytes decoded as the whole file decodes (support::decode_text): unchanged
// when the file is valid UTF-8, else read as Windows-1252, the file's byte-order mark dropped.
// decode_text reads bytes that are not valid UTF-8 so: a byte 0xFF after the window makes them
// such (its reading, two bytes, is cut off again), and a line feed before the window of a line
// other than the first keeps a mark there from being taken for the file's.
std::string decode_line_window(std::string bytes, bool valid_utf8, bool first_line) {
  // Validity has to be that of the whole file. The window ends after a fixed number of bytes,
  // which can be in the middle of a character, so judging the window alone could take a valid file
  // for Windows-1252.
  if (valid_utf8) return bytes;
  if (!first_line) bytes.insert(bytes.begin(), '\n');
  bytes.push_back('\xFF');
  std::string decoded = support::decode_text(std::move(bytes)).first;
  // Windows-1252 reads 0xFF as U+00FF, which is C3 BF in UTF-8. The bytes E9 0A of a first line
  // thus decode to C3 A9 0A C3 BF, and cutting two bytes leaves C3 A9 0A.
  decoded.resize(decoded.size() - 2);
  if (!first_line) decoded.erase(0, 1);
  return decoded;
}

}  // namespace

std::optional<std::string> read_line_window(const std::filesystem::path& path, std::uint32_t line,
                                            LineBlockIndex* index) {
  const LineFile file(path);
  const auto& metadata = file.metadata();
  // Missing metadata and a file over the read cap give the same empty optional. A line that the
  // file does not have is different: it gives an empty string.
  if (!metadata || metadata->size > access::kReadCap) return std::nullopt;
  // A file of a few blocks is read from its start; a larger one starts at the block that holds the
  // line, from the blocks the scan or an earlier reading kept, else counted now and kept.
  std::shared_ptr<const LineBlocks> blocks;
  if (index != nullptr && metadata->size > kLineBlocksFrom * kLineBlock) {
    blocks = index->find(*metadata);
    if (!blocks) {
      auto counted = count_line_blocks(file.fd(), *metadata, false);
      if (!counted) return std::nullopt;
      blocks = std::make_shared<const LineBlocks>(std::move(*counted));
      index->keep(blocks);
    }
  }
  auto bytes = line_window_bytes(file.fd(), line, blocks.get());
  if (!bytes) return std::nullopt;
  // ASCII reads the same in either decoding; a byte-order mark is not ASCII.
  const bool ascii =
      std::all_of(bytes->begin(), bytes->end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // Returning here spares the validity check, which concerns the whole file. An empty window also
  // counts as ASCII and leaves this way.
  if (ascii) return bytes;
  // An unset value means that the validity is not known yet, which is not the same as false.
  std::optional<bool> valid = blocks ? blocks->valid_utf8 : std::nullopt;
  if (!valid) {
    valid = file_is_valid_utf8(file.fd());
    if (!valid) return std::nullopt;
    // `blocks` is set only when `index` is not null, so this test also guards the use of `index`
    // below. A small file has no blocks, and its validity is worked out anew at each call.
    if (blocks) {
      // The kept blocks are shared and const, and other readers may hold them, so the answer goes
      // into a copy that is handed to the index.
      auto known = std::make_shared<LineBlocks>(*blocks);
      known->valid_utf8 = valid;
      index->keep(std::move(known));
    }
  }
  return decode_line_window(std::move(*bytes), *valid, line == 0);
}

rt::Task<std::optional<CursorLineText>> read_cursor_line(ServerHandle& handle, std::string uri, std::uint32_t line) {
  {
    std::lock_guard lock(handle.state->document_store_mutex);
    if (auto text = handle.state->document_store.open_document_text(uri)) {
      // An open document gives its whole buffer, so the line number stays as asked.
      co_return CursorLineText{std::move(text), line, support::paths::TextSource::Editor};
    }
  }
  auto roots = read_roots(*handle.state);
  // `blocks` is a plain pointer into the state, which must outlive the task. It may be null, and
  // the line is then found by reading from the file's start.
  auto work = [uri = std::move(uri), roots = std::move(roots), line,
               blocks = handle.state->line_blocks.get()]() -> std::optional<CursorLineText> {
    if (!roots) return std::nullopt;
    const auto path = access::authorize_read(uri, *roots);
    if (!path) return std::nullopt;
    auto window = read_line_window(*path, line, blocks);
    if (!window) return std::nullopt;
    return CursorLineText{std::make_shared<const std::string>(std::move(*window)), 0,
                          support::paths::TextSource::Disk};
  };
  try {
    auto run = rt::spawn_blocking(std::move(work));
    co_return co_await std::move(run);
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

NavigationSnapshot open_document_snapshots(ServerState& state, const std::vector<std::string>& uris) {
  NavigationSnapshot out;
  // One lock for all the lookups gives a view of a single moment. URIs that are not open are left
  // out, and nothing is read from disk or charged.
  std::lock_guard lock(state.document_store_mutex);
  for (const auto& uri : uris) {
    if (auto open = state.document_store.lookup_open_document(uri)) {
      out.insert_or_assign(uri, SnapshotText{open->version, open->text, open->text_hash});
    }
  }
  return out;
}

rt::Task<NavigationSnapshot> collect_edit_snapshots(ServerHandle& handle, std::vector<std::string> uris,
                                                    std::shared_ptr<const std::atomic<bool>> stop) {
  NavigationSnapshot snapshot;
  std::vector<std::string> disk;
  {
    // Keeps a closed file that is listed twice from being read twice. Open documents need no such
    // check, as assigning the same key again under the one lock changes nothing.
    support::TextSet queued;
    std::lock_guard lock(handle.state->document_store_mutex);
    for (const auto& uri : uris) {
      if (auto open = handle.state->document_store.lookup_open_document(uri)) {
        snapshot.insert_or_assign(uri, SnapshotText{open->version, open->text, open->text_hash});
      } else if (queued.insert(uri).second) {
        disk.push_back(uri);
      }
    }
  }
  if (disk.empty()) co_return snapshot;
  auto roots = read_roots(*handle.state);
  // The task shares ownership of the stop flag, so the plain pointer given to the load stays valid
  // while it runs.
  auto work = [disk = std::move(disk), roots = std::move(roots), stop = std::move(stop)]() mutable {
    return load_disk_texts(std::move(disk), std::move(roots), stop.get());
  };
  try {
    auto run = rt::spawn_blocking(std::move(work));
    auto read = co_await std::move(run);
    snapshot.reserve(snapshot.size() + read.size());
    for (auto& [uri, entry] : read) snapshot.insert_or_assign(uri, std::move(entry));
  } catch (const std::exception&) {
    // A failed read leaves only the open documents.
  }
  co_return snapshot;
}

void add_disk_texts(ServerState& state, NavigationSnapshot& snapshot, std::vector<std::string> uris) {
  // Texts already in the snapshot win: a captured buffer is not replaced by the file's contents on
  // disk.
  std::erase_if(uris, [&](const std::string& uri) { return snapshot.contains(uri); });
  // Sorted because `std::unique` drops only neighbouring duplicates.
  std::sort(uris.begin(), uris.end());
  uris.erase(std::unique(uris.begin(), uris.end()), uris.end());
  if (uris.empty()) return;
  access::TextReadBudget budget(access::kNavigationReadBudget);
  auto read = load_disk_texts_budgeted(std::move(uris), read_roots(state), budget);
  // When the budget runs out, the load gives an error instead of texts and the snapshot stays as
  // it was, with no word to the caller. The reads run in place, so this call blocks.
  if (auto* texts = std::get_if<0>(&read)) {
    for (auto& [uri, entry] : *texts) snapshot.insert_or_assign(std::move(uri), std::move(entry));
  }
}

support::TextMap<lines::DocumentLines> build_line_indexes(const NavigationSnapshot& snapshot,
                                                          std::string_view encoding) {
  support::TextMap<lines::DocumentLines> out;
  out.reserve(snapshot.size());
  for (const auto& [uri, entry] : snapshot) {
    // An entry without text gets no index, so a lookup by its URI finds nothing. The entry's
    // source is passed on because it decides how a leading byte-order mark is counted.
    if (entry.text) out.insert_or_assign(uri, lines::DocumentLines::create(*entry.text, encoding, entry.source()));
  }
  return out;
}

}  // namespace qelvok::lsp::navigation
