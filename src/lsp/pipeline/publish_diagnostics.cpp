/*
 * Filters a document's diagnostics, records what the filtering did and sends the remainder to the
 * client. The coroutines compute baseline keys first, then take the document-sync lock and check
 * that the list is still wanted, because the document, the kept list or the baseline may have
 * changed meanwhile. prepare_publication does those checks, the recording and the fix bookkeeping
 * for lists to be sent; record_document_diagnostics filters under the publication lock. Keys match
 * diagnostics by position, so a list must not be reordered or trimmed between keying and
 * recording.
 */
#include "lsp/pipeline/publish_diagnostics.hpp"

#include <iterator>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include <boost/json.hpp>

#include "lsp/baseline/baseline_runtime.hpp"
#include "lsp/code_action/payload.hpp"
#include "lsp/core/state.hpp"
#include "lsp/protocol/publish_params.hpp"

namespace qelvok::lsp::scan::workspace {

bool keep_diagnostic(const protocol::Diagnostic& diagnostic,
                     const std::vector<std::pair<BaselineKey, BaselineKey>>* key_pairs, std::size_t index,
                     const std::vector<std::string>& ignored_codes, BaselineCapture* capture,
                     std::vector<BaselineKey>* capture_keys, const BaselineKeySet* baseline,
                     std::uint64_t& suppressed) {
  // Tested first, so an ignored diagnostic enters neither the capture nor the suppressed count.
  if (validate::is_code_ignored(diagnostic.code, ignored_codes)) return false;
  if (key_pairs != nullptr && index < key_pairs->size()) {
    const auto [text_key, line_key] = (*key_pairs)[index];
    // Comes before the baseline test, so a diagnostic that the loaded baseline hides is still
    // captured.
    if (capture != nullptr && capture_keys != nullptr) capture_keys->push_back(text_key);
    if (baseline != nullptr && !baseline->empty() && (baseline->contains(text_key) || baseline->contains(line_key))) {
      ++suppressed;
      return false;
    }
    return true;
  }
  // Without keys the capture cannot hold this diagnostic, so it is marked instead of silently
  // lacking it.
  if (capture != nullptr) capture->capture_stale = true;
  return true;
}

}  // namespace qelvok::lsp::scan::workspace

namespace qelvok::lsp::validate {

namespace json = boost::json;

RecordResult record_document_diagnostics(PublicationState& publication, std::string_view uri,
                                         DiagnosticList& diagnostics, const DocumentBaselineKeys& keys,
                                         const std::vector<std::string>& ignored_codes, bool count_suppressed) {
  // The baseline may have been exchanged while the caller waited for its locks; this test precedes
  // every change, so the caller can simply drop the list.
  if (keys.epoch != publication.epoch) return RecordResult{RecordOutcome::StaleKeys, publication.suppressed_total};
  // get_if gives null both for a null pointer and for a variant holding another alternative;
  // either way nothing is suppressed.
  const auto* loaded = std::get_if<DiagnosticsBaseline>(publication.baseline.get());
  const BaselineKeySet* baseline = loaded != nullptr ? &loaded->keys : nullptr;
  BaselineCapture* capture = publication.capture ? &*publication.capture : nullptr;
  const auto* pairs = keys.keys ? &*keys.keys : nullptr;
  // Read before filtering, since a list that filtering empties must not pass below for one that
  // arrived empty.
  const bool had_diagnostics = !diagnostics.empty();

  std::vector<BaselineKey> capture_keys;
  std::uint64_t suppressed = 0;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < diagnostics.size(); ++i) {
    // Keys are looked up by i, the position before filtering, while kept counts the survivors.
    // With four diagnostics, the second ignored and the third in the baseline, the fourth moves to
    // position 1, the list is cut to 2 and suppressed is 1.
    if (!scan::workspace::keep_diagnostic(diagnostics[i], pairs, i, ignored_codes, capture, &capture_keys, baseline,
                                          suppressed)) {
      continue;
    }
    // Skipped until something has been dropped, which avoids moving an element onto itself.
    if (kept != i) diagnostics[kept] = std::move(diagnostics[i]);
    ++kept;
  }
  diagnostics.resize(kept);

  if (capture != nullptr) {
    // The record is replaced even when no keys were collected, so keys of earlier diagnostics do
    // not linger in the capture.
    if (keys.source_path) {
      capture->capture_records.insert_or_assign(
          std::string(uri), CaptureRecord{std::move(capture_keys), *keys.source_path, keys.open_version, keys.text_hash});
    } else if (keys.capture_wants_snapshot) {
      capture->capture_stale = true;
    } else if (!had_diagnostics) {
      // A list that arrived empty clears what an earlier one left in the capture.
      if (auto it = publication.capture->capture_records.find(uri); it != capture->capture_records.end()) {
        capture->capture_records.erase(it);
      }
    }
  }

  // The capture is already updated at this point; only the counts are left as they were.
  if (!count_suppressed) return RecordResult{RecordOutcome::Unchanged, publication.suppressed_total};
  std::uint64_t old = 0;
  if (auto it = publication.suppressed.find(uri); it != publication.suppressed.end()) {
    old = it->second;
    publication.suppressed.erase(it);
  }
  // The old count goes out as the new one comes in: a total of 10 with an old count of 3 and a new
  // one of 1 becomes 8. A document with nothing suppressed has no entry, which reads as 0.
  publication.suppressed_total = publication.suppressed_total - old + suppressed;
  if (suppressed != 0) publication.suppressed.insert_or_assign(std::string(uri), suppressed);
  return RecordResult{suppressed != old ? RecordOutcome::CountChanged : RecordOutcome::Unchanged,
                      publication.suppressed_total};
}

void keep_closed_list(PublicationState& publication, std::string_view uri, DiagnosticList unfiltered,
                      std::optional<std::uint64_t> text_hash) {
  if (unfiltered.empty()) {
    if (auto it = publication.closed_lists.find(uri); it != publication.closed_lists.end()) {
      publication.closed_lists.erase(it);
    }
    return;
  }
  unfiltered.shrink_to_fit();
  // The counter is shared between documents and not reset here, so a list kept again gets a new
  // number even when its content is the same, and copies made under the earlier number fail
  // kept_list_current.
  const std::uint64_t number = ++publication.closed_lists_numbered;
  publication.closed_lists.insert_or_assign(std::string(uri), KeptClosedList{std::move(unfiltered), text_hash, number});
}

// A forgotten list matches no number, so a copy of it is refused too.
bool kept_list_current(const PublicationState& publication, std::string_view uri, std::uint64_t number) {
  const auto it = publication.closed_lists.find(uri);
  return it != publication.closed_lists.end() && it->second.number == number;
}

rt::Task<bool> record_closed_document(std::shared_ptr<ServerState> state, std::string uri, DiagnosticList diagnostics,
                                      std::optional<std::uint64_t> text_hash, std::optional<std::uint64_t> kept_number) {
  auto keying = baseline_runtime::apply_to_document(text_hash, std::nullopt, state, uri, diagnostics);
  const DocumentBaselineKeys keys = co_await std::move(keying);
  auto sync = state->document_sync.try_lock();
  if (!sync) sync = co_await state->document_sync.lock();
  {
    std::lock_guard lock(state->document_store_mutex);
    // Looked up once the sync lock is held, because the document may have been opened while the
    // keys were computed.
    if (state->document_store.find(uri) != nullptr) co_return false;
  }
  std::vector<std::string> ignored_codes;
  {
    std::shared_lock lock(state->settings_mutex);
    ignored_codes = state->settings.ignored_error_codes;
  }
  // Copied first because recording filters diagnostics in place, while the kept list must stay
  // unfiltered to be filtered anew when it is used again.
  DiagnosticList unfiltered = diagnostics;
  std::lock_guard lock(state->publication_mutex);
  if (kept_number && !kept_list_current(state->publication, uri, *kept_number)) co_return false;
  const auto outcome =
      record_document_diagnostics(state->publication, uri, diagnostics, keys, ignored_codes, true).outcome;
  // With stale keys nothing was recorded, so the list kept earlier stays, with its number.
  if (outcome != RecordOutcome::StaleKeys) keep_closed_list(state->publication, uri, std::move(unfiltered), text_hash);
  // False covers stale keys and an unchanged count alike, as it does a dropped list above.
  co_return outcome == RecordOutcome::CountChanged;
}

namespace {

// The ignored codes of the settings, copied.
std::vector<std::string> ignored_codes_of(ServerState& state) {
  std::shared_lock lock(state.settings_mutex);
  return state.settings.ignored_error_codes;
}

// A list ready to be sent: the notification's parameters and the recording's outcome.
struct PreparedPublication {
  std::string params_json;
  RecordResult recorded;
};

// What a closed document's list published again or taken back asks of its publication.
struct ClosedListRole {
  // Without a number the list counts as new and is not compared with the kept one.
  std::optional<std::uint64_t> kept_number;
  bool withdrawal = false;
};

// Under the document-sync lock: the document's checks, the recording and the published fixes;
// none when the list is dropped.
std::optional<PreparedPublication> prepare_publication(ServerState& state, std::string uri, DiagnosticList diagnostics,
                                                       std::optional<std::int32_t> version,
                                                       std::optional<std::uint64_t> text_hash, bool only_when_closed,
                                                       const DocumentBaselineKeys& keys,
                                                       const std::vector<std::string>& ignored_codes,
                                                       ClosedListRole role = {}) {
  bool open = false;
  {
    std::lock_guard lock(state.document_store_mutex);
    const auto& store = state.document_store;
    const auto* doc = store.find(uri);
    open = doc != nullptr;
    if (only_when_closed && doc != nullptr) return std::nullopt;
    if (version) {
      // A version given without a text hash cannot be confirmed, so the list is dropped like one
      // for an older version.
      if (doc == nullptr || doc->version != *version || !text_hash) return std::nullopt;
      const auto hash = store.text_hashes.find(uri);
      if (hash == store.text_hashes.end() || hash->second != *text_hash) return std::nullopt;
    }
  }
  // A closed document's list is kept as it comes; an open one's makes the closed list obsolete.
  DiagnosticList unfiltered;
  if (!open && !version) unfiltered = diagnostics;
  RecordResult recorded;
  {
    std::lock_guard lock(state.publication_mutex);
    // Tested under the same hold of the lock as the recording and renumbering below, so the kept
    // list cannot be exchanged in between.
    if (role.kept_number && !kept_list_current(state.publication, uri, *role.kept_number)) return std::nullopt;
    recorded = record_document_diagnostics(state.publication, uri, diagnostics, keys, ignored_codes, true);
    // For an open document unfiltered is empty here, so the call forgets the closed list. A
    // withdrawal is empty too and would do the same, hence the exception.
    if (recorded.outcome != RecordOutcome::StaleKeys && !role.withdrawal) {
      keep_closed_list(state.publication, uri, std::move(unfiltered), text_hash);
    }
  }
  // Returns before the published fixes are touched, so those of the list sent earlier stay in
  // place.
  if (recorded.outcome == RecordOutcome::StaleKeys) return std::nullopt;

  std::vector<std::pair<std::string, code_action::FixEdit>> fixes;
  std::vector<std::uint32_t> fix_numbers;
  for (std::size_t i = 0; i < diagnostics.size(); ++i) {
    auto edits = code_action::payload::auto_fix_edits_of(diagnostics[i]);
    // Runs parallel to fixes, giving the position of each edit's diagnostic in the filtered list.
    // If diagnostic 0 has two edits, 1 none and 2 one, the numbers are 0, 0, 2.
    fix_numbers.insert(fix_numbers.end(), edits.size(), static_cast<std::uint32_t>(i));
    fixes.insert(fixes.end(), std::make_move_iterator(edits.begin()), std::make_move_iterator(edits.end()));
  }
  {
    std::lock_guard lock(state.published_fixes_mutex);
    // A list without fixes, or without a hash to tie them to a text, removes the earlier entry, so
    // fixes of a superseded list do not remain.
    if (!fixes.empty() && text_hash) {
      state.published_fixes.insert_or_assign(uri, PublishedFixes{text_hash, std::move(fixes), version, std::move(fix_numbers)});
    } else if (auto it = state.published_fixes.find(uri); it != state.published_fixes.end()) {
      state.published_fixes.erase(it);
    }
  }

  // uri is moved only now, after serving as the key of the maps above.
  const protocol::PublishDiagnosticsParams params{std::move(uri), std::move(diagnostics), version};
  return PreparedPublication{protocol::publish_params_json(params), recorded};
}

// Sends the total as it stood when the document was recorded, taken from the copy in recorded.
rt::Task<void> notify_count(jsonrpc::Client client, RecordResult recorded) {
  auto status = baseline_runtime::notify_baseline_status(
      client, json::value(json::object{{"suppressed", recorded.suppressed_total}}));
  co_await std::move(status);
}

}  // namespace

rt::Task<void> publish_diagnostics(jsonrpc::Client client, std::shared_ptr<ServerState> state, std::string uri,
                                   DiagnosticList diagnostics, std::optional<std::int32_t> version,
                                   std::optional<std::uint64_t> text_hash, bool only_when_closed) {
  auto keying = baseline_runtime::apply_to_document(text_hash, version, state, uri, diagnostics);
  const DocumentBaselineKeys keys = co_await std::move(keying);

  // Taken at once when free: a scan publishes thousands of these one after the other.
  auto sync = state->document_sync.try_lock();
  if (!sync) sync = co_await state->document_sync.lock();
  // Tested after the wait for the lock, during which shutdown may have been requested; the list is
  // then not recorded either.
  if (state->shutdown_requested()) co_return;
  auto prepared = prepare_publication(*state, std::move(uri), std::move(diagnostics), version, text_hash,
                                      only_when_closed, keys, ignored_codes_of(*state));
  if (!prepared) co_return;
  auto send = client.send_notification_text("textDocument/publishDiagnostics", std::move(prepared->params_json));
  co_await std::move(send);
  // The sync lock is still held, so no other publication comes between a list and its count.
  if (prepared->recorded.outcome == RecordOutcome::CountChanged) {
    auto status = notify_count(client, prepared->recorded);
    co_await std::move(status);
  }
}

rt::Task<void> publish_closed_documents(jsonrpc::Client client, std::shared_ptr<ServerState> state,
                                        std::vector<ClosedPublication> documents) {
  // Filled in the order of documents, so keys[i] belongs to documents[i]. The whole batch is keyed
  // before the lock is taken, which keeps that possibly slow work out of the long hold below.
  std::vector<DocumentBaselineKeys> keys;
  keys.reserve(documents.size());
  for (const auto& document : documents) {
    auto keying =
        baseline_runtime::apply_to_document(document.text_hash, std::nullopt, state, document.uri, document.diagnostics);
    keys.push_back(co_await std::move(keying));
  }

  auto sync = state->document_sync.try_lock();
  if (!sync) sync = co_await state->document_sync.lock();
  if (state->shutdown_requested()) co_return;
  // Read once under the lock, so the whole batch is filtered by the same codes.
  const std::vector<std::string> ignored_codes = ignored_codes_of(*state);
  std::vector<std::string> ready;
  ready.reserve(documents.size());
  for (std::size_t i = 0; i < documents.size(); ++i) {
    auto& document = documents[i];
    const ClosedListRole role{document.kept_number, document.withdrawal};
    auto prepared = prepare_publication(*state, std::move(document.uri), std::move(document.diagnostics), std::nullopt,
                                        document.text_hash, true, keys[i], ignored_codes, role);
    // A dropped list, say of a document opened meanwhile, does not hold up the rest.
    if (!prepared) continue;
    ready.push_back(std::move(prepared->params_json));
    // Sends what has gathered, this document's notification last, and then the total. If the
    // second of three documents changes the count, the first two go out together, then the count,
    // and the third after the loop. The exchange leaves ready empty for it.
    if (prepared->recorded.outcome == RecordOutcome::CountChanged) {
      // The count follows its document's notification, as after a single publication.
      auto send = client.send_notification_texts("textDocument/publishDiagnostics", std::exchange(ready, {}));
      co_await std::move(send);
      auto status = notify_count(client, prepared->recorded);
      co_await std::move(status);
    }
  }
  // Nothing is left when the lists were all dropped or the last one prepared was sent with its
  // count.
  if (ready.empty()) co_return;
  auto send = client.send_notification_texts("textDocument/publishDiagnostics", std::move(ready));
  co_await std::move(send);
}

}  // namespace qelvok::lsp::validate
