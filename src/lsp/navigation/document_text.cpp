/*
 * Finds the text behind a URI, taking the document store's open buffer first and going to disk
 * only when there is none. Both coroutines look in the store under its mutex, then take the shared
 * read roots under the settings lock, and leave the file read to a blocking task, so neither lock
 * is held while they wait. A refused, unreadable or failed read ends as a missing text, not as an
 * error.
 */
#include "lsp/navigation/document_text.hpp"

#include <mutex>
#include <shared_mutex>

#include "lsp/access/access.hpp"
#include "lsp/core/state.hpp"
#include "support/hash.hpp"

namespace qelvok::lsp::navigation::references {

namespace {

access::SharedRoots read_roots(ServerState& state) {
  std::shared_lock lock(state.settings_mutex);
  return state.settings.roots.read_roots;
}

// Blocking: the authorised, capped read of a file that is not open.
std::optional<SharedText> read_from_disk(const std::string& uri, const access::RootList& roots) {
  auto path = access::authorize_read(uri, roots);
  if (!path) return std::nullopt;
  auto read = access::read_capped(*path);
  if (read.kind != access::CappedRead::Kind::Text) return std::nullopt;
  return std::make_shared<const std::string>(std::move(read.text));
}

}  // namespace

rt::Task<std::optional<SharedText>> document_text(std::shared_ptr<ServerHandle> handle, std::string uri) {
  auto& state = *handle->state;
  {
    std::lock_guard lock(state.document_store_mutex);
    if (auto text = state.document_store.open_document_text(uri)) co_return text;
  }
  auto roots = read_roots(state);
  try {
    // The closure holds its own copies of the URI and the roots, so the task does not depend on
    // the coroutine's locals.
    auto blocking_task0 = rt::spawn_blocking([uri, roots]() { return read_from_disk(uri, *roots); });
    co_return co_await std::move(blocking_task0);
  } catch (...) {
    co_return std::nullopt;
  }
}

rt::Task<support::TextMap<EditSnapshot>> collect_edit_snapshots(std::shared_ptr<ServerHandle> handle,
                                                                std::vector<std::string> uris) {
  auto& state = *handle->state;
  support::TextMap<EditSnapshot> out;
  std::vector<std::string> from_disk;
  {
    std::lock_guard lock(state.document_store_mutex);
    for (auto& uri : uris) {
      // Skips a repeated URI only when it was found open before. A repeated closed one is queued
      // again, and its later read replaces the earlier in `out`.
      if (out.contains(uri)) continue;
      if (auto open = state.document_store.lookup_open_document(uri); open && open->text) {
        out.insert_or_assign(uri, EditSnapshot{open->version, open->text, open->text_hash});
      } else {
        from_disk.push_back(uri);
      }
    }
  }
  if (from_disk.empty()) co_return out;
  auto roots = read_roots(state);
  using Read = std::vector<std::pair<std::string, EditSnapshot>>;
  try {
    auto blocking_task1 = rt::spawn_blocking([from_disk = std::move(from_disk), roots]() {
      Read texts;
      for (const auto& uri : from_disk) {
        auto text = read_from_disk(uri, *roots);
        if (!text) continue;
        // The hash is taken before the text is moved into the snapshot, and the empty version
        // marks a text that came from disk.
        const auto hash = support::fnv1a64(**text);
        texts.emplace_back(uri, EditSnapshot{std::nullopt, std::move(*text), hash});
      }
      return texts;
    });
    auto read = co_await std::move(blocking_task1);
    for (auto& [uri, snapshot] : read) out.insert_or_assign(std::move(uri), std::move(snapshot));
  } catch (...) {
    // A failed read task leaves the files out, as unreadable files are.
  }
  co_return out;
}

}  // namespace qelvok::lsp::navigation::references
