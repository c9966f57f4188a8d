#include "lsp/navigation/text_snapshot.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <shared_mutex>

#include <boost/unordered/unordered_flat_set.hpp>

#include "lsp/core/state.hpp"
#include "lsp/scan/switches.hpp"
#include "support/hash.hpp"
#include "support/parallel.hpp"

namespace qelvok::lsp::navigation {

namespace {

constexpr const char* kHoldVariable = "QELVOK_NAV_SNAPSHOT_HOLD_FILE";
constexpr const char* kHoldReadyVariable = "QELVOK_NAV_SNAPSHOT_HOLD_READY_FILE";

SnapshotText disk_entry(std::string text) {
  SnapshotText entry;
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
  std::lock_guard lock(state.document_store_mutex);
  for (const std::string_view uri : unique) {
    const auto open = state.document_store.lookup_open_document(uri);
    if (!open) {
      disk.emplace_back(uri);
      continue;
    }
    if (!access::charge_read_budget(budget, open->text->size())) return budget_exceeded_error();
    snapshot.insert_or_assign(std::string(uri), SnapshotText{open->version, open->text, open->text_hash});
  }
  return std::pair{std::move(snapshot), std::move(disk)};
}

NavigationResult<std::vector<std::pair<std::string, SnapshotText>>> load_disk_texts_budgeted(
    std::vector<std::string> uris, access::SharedRoots roots, access::TextReadBudget& budget) {
  std::vector<std::optional<SnapshotText>> texts(uris.size());
  std::mutex failure_mutex;
  std::optional<NavigationError> failure;
  std::atomic<bool> failed{false};
  const access::RootList empty;
  access::ReadAuthorizer authorizer(roots ? *roots : empty);
  support::parallel_for(std::size_t{0}, uris.size(), std::size_t{1}, [&](std::size_t i) {
    if (failed.load(std::memory_order_acquire)) return;
    auto read = access::read_budgeted(uris[i], authorizer, access::kReadCap, budget);
    switch (read.kind) {
      case access::BudgetedRead::Kind::Text:
        texts[i] = disk_entry(std::move(read.text));
        break;
      case access::BudgetedRead::Kind::Refused:
        break;
      case access::BudgetedRead::Kind::BudgetExceeded: {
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
    if (texts[i]) out.emplace_back(std::move(uris[i]), std::move(*texts[i]));
  }
  return out;
}

NavigationSnapshot load_disk_texts(std::vector<std::string> uris, access::SharedRoots roots) {
  std::vector<std::optional<std::string>> texts(uris.size());
  const access::RootList empty;
  access::ReadAuthorizer authorizer(roots ? *roots : empty);
  support::parallel_for(std::size_t{0}, uris.size(), std::size_t{1}, [&](std::size_t i) {
    const auto path = authorizer.authorize(uris[i]);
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
  auto budget = std::make_shared<access::TextReadBudget>(access::kNavigationReadBudget);
  auto open_work = [state = handle.state, uris = std::move(uris), budget]() {
    return snapshot_open_documents(*state, uris, *budget);
  };
  auto open_run = rt::block_in_place(std::move(open_work));
  auto open = co_await std::move(open_run);
  if (auto* error = std::get_if<NavigationError>(&open)) co_return std::move(*error);
  auto& [snapshot, disk] = std::get<0>(open);
  co_await navigation_test_hold();
  if (disk.empty()) co_return std::move(snapshot);
  auto roots = read_roots(*handle.state);
  auto disk_work = [disk = std::move(disk), roots = std::move(roots), budget]() mutable {
    return load_disk_texts_budgeted(std::move(disk), std::move(roots), *budget);
  };
  std::optional<NavigationResult<std::vector<std::pair<std::string, SnapshotText>>>> read;
  try {
    auto disk_run = rt::spawn_blocking(std::move(disk_work));
    read = co_await std::move(disk_run);
  } catch (const std::exception&) {
    co_return read_failed_error();
  }
  if (auto* error = std::get_if<NavigationError>(&*read)) co_return std::move(*error);
  auto& texts = std::get<0>(*read);
  snapshot.reserve(snapshot.size() + texts.size());
  for (auto& [uri, entry] : texts) snapshot.insert_or_assign(std::move(uri), std::move(entry));
  co_return std::move(snapshot);
}

rt::Task<std::optional<SharedText>> document_text(ServerHandle& handle, std::string uri) {
  auto reading = read_document(handle, std::move(uri));
  auto read = co_await std::move(reading);
  if (!read) co_return std::nullopt;
  co_return std::move(read->text);
}

rt::Task<std::optional<DocumentText>> read_document(ServerHandle& handle, std::string uri) {
  {
    std::lock_guard lock(handle.state->document_store_mutex);
    if (auto text = handle.state->document_store.open_document_text(uri)) {
      co_return DocumentText{std::move(text), support::paths::TextSource::Editor};
    }
  }
  auto roots = read_roots(*handle.state);
  auto work = [uri = std::move(uri), roots = std::move(roots)]() -> std::optional<DocumentText> {
    if (!roots) return std::nullopt;
    const auto path = access::authorize_read(uri, *roots);
    if (!path) return std::nullopt;
    auto read = access::read_capped(*path);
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

NavigationSnapshot open_document_snapshots(ServerState& state, const std::vector<std::string>& uris) {
  NavigationSnapshot out;
  std::lock_guard lock(state.document_store_mutex);
  for (const auto& uri : uris) {
    if (auto open = state.document_store.lookup_open_document(uri)) {
      out.insert_or_assign(uri, SnapshotText{open->version, open->text, open->text_hash});
    }
  }
  return out;
}

rt::Task<NavigationSnapshot> collect_edit_snapshots(ServerHandle& handle, std::vector<std::string> uris) {
  NavigationSnapshot snapshot;
  std::vector<std::string> disk;
  {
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
  auto work = [disk = std::move(disk), roots = std::move(roots)]() mutable {
    return load_disk_texts(std::move(disk), std::move(roots));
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
  std::erase_if(uris, [&](const std::string& uri) { return snapshot.contains(uri); });
  std::sort(uris.begin(), uris.end());
  uris.erase(std::unique(uris.begin(), uris.end()), uris.end());
  if (uris.empty()) return;
  access::TextReadBudget budget(access::kNavigationReadBudget);
  auto read = load_disk_texts_budgeted(std::move(uris), read_roots(state), budget);
  if (auto* texts = std::get_if<0>(&read)) {
    for (auto& [uri, entry] : *texts) snapshot.insert_or_assign(std::move(uri), std::move(entry));
  }
}

support::TextMap<lines::DocumentLines> build_line_indexes(const NavigationSnapshot& snapshot,
                                                          std::string_view encoding) {
  support::TextMap<lines::DocumentLines> out;
  out.reserve(snapshot.size());
  for (const auto& [uri, entry] : snapshot) {
    if (entry.text) out.insert_or_assign(uri, lines::DocumentLines::create(*entry.text, encoding, entry.source()));
  }
  return out;
}

}  // namespace qelvok::lsp::navigation
