/*
 * Sends the kept diagnostics of closed documents again, or clears them at the client, without
 * validating a file. Both roads copy the kept lists, leave out open documents, split off the lists
 * published whatever the setting, and then send batches with no lock held across a suspension. A
 * completeness flag and a counter beside the lists tell whether they still cover the closed files.
 * Where the settings lock and the publication mutex are both held, the settings lock is taken
 * first.
 */
#include "lsp/pipeline/closed_lists.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/url/parse.hpp>

#include "lsp/baseline/baseline_runtime.hpp"
#include "lsp/core/state.hpp"
#include "lsp/loc_state/loc_state.hpp"
#include "lsp/pipeline/publish_diagnostics.hpp"
#include "lsp/scan/switches.hpp"

namespace qelvok::lsp::validate {

namespace {

// Lists handed to one publication call; the server answers requests between the batches.
constexpr std::size_t kBatch = 256;

bool workspace_wide(ServerState& state) {
  std::shared_lock lock(state.settings_mutex);
  return state.settings.workspace_wide_diagnostics;
}

bool baseline_loaded(ServerState& state) {
  std::lock_guard lock(state.publication_mutex);
  return std::holds_alternative<DiagnosticsBaseline>(*state.publication.baseline);
}

// The kept lists of the documents that are not open, copied with their numbers, in URI order.
std::vector<ClosedPublication> kept_lists(ServerState& state) {
  std::vector<ClosedPublication> lists;
  {
    std::lock_guard lock(state.publication_mutex);
    lists.reserve(state.publication.closed_lists.size());
    for (const auto& [uri, kept] : state.publication.closed_lists) {
      ClosedPublication list{uri, kept.diagnostics, kept.text_hash};
      // The number tells which version of the kept list this copy was made from, so a later step
      // can see that the list was replaced meanwhile.
      list.kept_number = kept.number;
      lists.push_back(std::move(list));
    }
  }
  {
    // Taken once the publication mutex is released, so the two are not held together here.
    std::lock_guard lock(state.document_store_mutex);
    std::erase_if(lists, [&state](const ClosedPublication& list) {
      return state.document_store.find(list.uri) != nullptr;
    });
  }
  std::sort(lists.begin(), lists.end(), [](const auto& a, const auto& b) { return a.uri < b.uri; });
  return lists;
}

// The lists split into those published whatever the workspace-wide setting and the script
// files'.
std::pair<std::vector<ClosedPublication>, std::vector<ClosedPublication>> split_always_published(
    ServerState& state, std::vector<ClosedPublication> lists) {
  // One snapshot of the set decides for the whole split, so a list lands in exactly one half.
  const support::TextSet always = always_published_uris(state);
  std::vector<ClosedPublication> published;
  std::vector<ClosedPublication> scripts;
  for (auto& list : lists) (always.contains(list.uri) ? published : scripts).push_back(std::move(list));
  return {std::move(published), std::move(scripts)};
}

rt::Task<void> publish_in_batches(jsonrpc::Client client, std::shared_ptr<ServerState> state,
                                  std::vector<ClosedPublication> lists) {
  // 600 lists go out as batches of 256, 256 and 88. A shutdown request is looked at before each
  // batch, and the lists after it are then left unsent.
  for (std::size_t start = 0; start < lists.size(); start += kBatch) {
    if (state->shutdown_requested()) co_return;
    const std::size_t end = std::min(lists.size(), start + kBatch);
    // The batches do not overlap, so no list is read again after it was moved out.
    std::vector<ClosedPublication> batch(std::make_move_iterator(lists.begin() + static_cast<std::ptrdiff_t>(start)),
                                         std::make_move_iterator(lists.begin() + static_cast<std::ptrdiff_t>(end)));
    auto send = publish_closed_documents(client, state, std::move(batch));
    co_await std::move(send);
    co_await rt::yield_now();
  }
}

// Records the lists without publishing them; the new suppressed total is sent once when a count
// changed.
rt::Task<void> record_lists(jsonrpc::Client client, std::shared_ptr<ServerState> state,
                            std::vector<ClosedPublication> lists) {
  bool changed = false;
  for (auto& list : lists) {
    if (state->shutdown_requested()) co_return;
    auto record =
        record_closed_document(state, std::move(list.uri), std::move(list.diagnostics), list.text_hash, list.kept_number);
    // The await stands left of the `||` so that it runs for every list. With `changed` first, the
    // first change would short-circuit the await of all later records.
    changed = co_await std::move(record) || changed;
  }
  if (!changed) co_return;
  auto status = baseline_runtime::notify_suppressed_total(std::move(client), std::move(state));
  co_await std::move(status);
}

}  // namespace

support::TextSet always_published_uris(ServerState& state) {
  support::TextSet uris;
  {
    // The two sets have their own mutexes, taken one after the other and not nested. The result is
    // a copy, which may lag behind a rebuild that finishes between them.
    std::lock_guard lock(state.workspace_loc->loc_diagnostic_uris_mutex);
    uris = state.workspace_loc->loc_diagnostic_uris;
  }
  std::lock_guard lock(state.published_rules_uris_mutex);
  uris.insert(state.published_rules_uris.begin(), state.published_rules_uris.end());
  return uris;
}

bool closed_lists_cover_settings(ServerState& state) {
  // Read before the publication mutex is taken. `closed_lists_published_now` takes that mutex
  // while it holds the settings lock, so nesting them the other way round here could deadlock.
  const bool wide = workspace_wide(state);
  std::lock_guard lock(state.publication_mutex);
  if (state.publication.closed_lists_complete) return true;
  return !wide && !std::holds_alternative<DiagnosticsBaseline>(*state.publication.baseline);
}

void mark_closed_lists_outdated(ServerState& state) {
  std::lock_guard lock(state.publication_mutex);
  // The counter rises along with the flag's fall, so that a scan can tell a mark made while it ran
  // from one made before it began. The flag alone would look the same in both cases.
  ++state.publication.closed_lists_outdated;
  state.publication.closed_lists_complete = false;
}

bool closed_lists_published_now(ServerState& state) {
  // Held until the return, across the marking below. The lists are also marked when the setting is
  // on but the workspace is not indexed yet.
  std::shared_lock lock(state.settings_mutex);
  if (state.settings.workspace_wide_diagnostics && state.workspace_index_ready.load(std::memory_order_acquire)) {
    return true;
  }
  mark_closed_lists_outdated(state);
  return false;
}

rt::Task<void> republish_closed_lists(jsonrpc::Client client, std::shared_ptr<ServerState> state) {
  // The copies are made before the first suspension, so a kept list may be replaced before its
  // copy goes out; the kept number carried along covers that case.
  auto [always, scripts] = split_always_published(*state, kept_lists(*state));
  {
    // Test hook: the copies are held back while the file QELVOK_REPUBLISH_HOLD_FILE names exists.
    auto hold = scan::wait_for_test_hold("QELVOK_REPUBLISH_HOLD_FILE", "QELVOK_REPUBLISH_HOLD_READY_FILE");
    co_await std::move(hold);
  }
  {
    auto publish = publish_in_batches(client, state, std::move(always));
    co_await std::move(publish);
  }
  // Read after the awaits above, so a switch made while the first lists went out decides what
  // happens to the script files' lists. With the setting off and no baseline loaded they are
  // simply dropped here.
  if (workspace_wide(*state)) {
    {
      // Published as a scan publishes them: the next scan clears those it no longer finds. The
      // files whose lists were taken back are the scan's again too.
      std::lock_guard lock(state->scan_recorded_uris_mutex);
      // The URIs are noted before the lists are moved into the publication below, which leaves
      // none to read.
      for (const auto& list : scripts) state->scan_recorded_uris.insert(list.uri);
      state->scan_recorded_uris.insert(state->scan_recorded_withdrawn.begin(), state->scan_recorded_withdrawn.end());
      state->scan_recorded_withdrawn.clear();
    }
    auto publish = publish_in_batches(std::move(client), std::move(state), std::move(scripts));
    co_await std::move(publish);
  } else if (baseline_loaded(*state)) {
    auto record = record_lists(std::move(client), state, std::move(scripts));
    co_await std::move(record);
  }
}

rt::Task<void> withdraw_closed_lists(jsonrpc::Client client, std::shared_ptr<ServerState> state) {
  std::vector<ClosedPublication> kept = split_always_published(*state, kept_lists(*state)).second;
  std::vector<std::string> uris;
  {
    std::lock_guard lock(state->scan_recorded_uris_mutex);
    uris.assign(state->scan_recorded_uris.begin(), state->scan_recorded_uris.end());
    // Added to what an earlier withdrawal set aside, not put in its place, so two withdrawals in a
    // row lose no file. The copying comes before the set is cleared.
    state->scan_recorded_withdrawn.insert(state->scan_recorded_uris.begin(), state->scan_recorded_uris.end());
    state->scan_recorded_uris.clear();
  }
  // A file can be both scan-recorded and kept. Scan files a and c with kept b and c give a, b, c
  // after the sort and `unique`, so c is cleared once.
  for (const auto& list : kept) uris.push_back(list.uri);
  std::sort(uris.begin(), uris.end());
  uris.erase(std::unique(uris.begin(), uris.end()), uris.end());
  std::vector<ClosedPublication> cleared;
  cleared.reserve(uris.size());
  for (auto& uri : uris) {
    if (!boost::urls::parse_uri(uri)) continue;
    ClosedPublication list{std::move(uri), DiagnosticList(), std::nullopt};
    // An empty list makes the client drop what it shows. The flag sets this apart from a
    // validation that found nothing, since the kept list has to outlive the clearing.
    list.withdrawal = true;
    cleared.push_back(std::move(list));
  }
  auto clear = publish_in_batches(std::move(client), std::move(state), std::move(cleared));
  co_await std::move(clear);
}

}  // namespace qelvok::lsp::validate
