#include "lsp/navigation/references.hpp"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "lsp/access/access.hpp"
#include "lsp/core/state.hpp"
#include "support/parallel.hpp"

namespace qelvok::lsp::navigation::references {

namespace {

access::SharedRoots read_roots(ServerState& state) {
  std::shared_lock lock(state.settings_mutex);
  return state.settings.roots.read_roots;
}

}  // namespace

rt::Task<std::optional<SharedText>> document_text(std::shared_ptr<ServerHandle> handle, std::string uri) {
  ServerState& state = *handle->state;
  {
    std::lock_guard lock(state.document_store_mutex);
    if (auto text = state.document_store.open_document_text(uri)) co_return text;
  }
  auto read = server::spawn_authorized_read(std::move(uri), read_roots(state));
  auto joined = co_await read.join();
  if (!joined.ok() || !joined.value()) co_return std::nullopt;
  co_return std::make_shared<const std::string>(std::move(*joined.value()));
}

rt::Task<analysis::EditSnapshots> collect_edit_snapshots(std::vector<std::string> uris,
                                                         std::shared_ptr<ServerHandle> handle) {
  ServerState& state = *handle->state;
  analysis::EditSnapshots out;
  auto from_disk = std::make_shared<std::vector<std::string>>();
  {
    std::lock_guard lock(state.document_store_mutex);
    for (auto& uri : uris) {
      if (const auto* doc = state.document_store.find(uri); doc != nullptr && doc->text) {
        out.insert_or_assign(uri, analysis::EditSnapshotEntry{doc->version, doc->text});
      } else {
        from_disk->push_back(std::move(uri));
      }
    }
  }
  if (from_disk->empty()) co_return out;
  auto texts = std::make_shared<std::vector<std::optional<std::string>>>(from_disk->size());
  auto read = [from_disk, texts, roots = read_roots(state)]() {
    if (!roots) return;
    support::parallel_for(std::size_t{0}, from_disk->size(), std::size_t{8}, [&](std::size_t i) {
      auto path = access::authorize_read((*from_disk)[i], *roots);
      if (!path) return;
      auto capped = access::read_capped(*path);
      if (capped.kind == access::CappedRead::Kind::Text) (*texts)[i] = std::move(capped.text);
    });
  };
  try {
    co_await rt::spawn_blocking(std::move(read));
  } catch (const std::exception&) {
    // The reads that failed leave their URIs out.
  }
  for (std::size_t i = 0; i < from_disk->size(); ++i) {
    if (!(*texts)[i]) continue;
    out.insert_or_assign((*from_disk)[i], analysis::EditSnapshotEntry{
                                              std::nullopt, std::make_shared<const std::string>(std::move(*(*texts)[i]))});
  }
  co_return out;
}

}  // namespace qelvok::lsp::navigation::references
