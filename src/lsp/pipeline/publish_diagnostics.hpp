#pragma once
// Every list of diagnostics for one document leaves the server here. A list that a newer edit or
// validation superseded is dropped; the configured ignored codes and the diagnostics baseline are
// applied; what was published is recorded (baseline counts, capture records, published fixes);
// then textDocument/publishDiagnostics is sent, followed by "diagnosticsBaselineStatus" when the
// number of diagnostics the baseline hid in the document changed.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "jsonrpc/client.hpp"
#include "lsp/baseline/baseline_types.hpp"
#include "lsp/pipeline/diagnostic_conversion.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {

struct ServerState;
struct PublicationState;

}  // namespace qelvok::lsp

namespace qelvok::lsp::validate {

// Publishes a document's diagnostics; completes when the notifications were handed to the client
// or the list was dropped; never fails. Nothing is sent after shutdown was requested; with
// `only_when_closed` (results of a disk validation after a close or a watched change) nothing is
// sent while the document is open; with a version, only while the document is open at exactly
// that version and its stored text hash equals `text_hash` (the FNV-1a 64 of the text that was
// validated). The message carries the version when one is given.
//
// Baseline keys are computed first (which may read the document from disk), then the
// document-sync lock is held until the end, so no document change interleaves with a publish.
// Caps and inline ignores must have been applied by the caller.
rt::Task<void> publish_diagnostics(jsonrpc::Client client, std::shared_ptr<ServerState> state,
                                   std::string uri, DiagnosticList diagnostics,
                                   std::optional<std::int32_t> version,
                                   std::optional<std::uint64_t> text_hash, bool only_when_closed);

// Closed documents' lists, each published as `publish_diagnostics` with no version and
// `only_when_closed` publishes it, one after the other under one hold of the document-sync lock;
// their notifications are written together (a scan publishes thousands).
struct ClosedPublication {
  ClosedPublication(std::string uri_, DiagnosticList diagnostics_, std::optional<std::uint64_t> text_hash_)
      : uri(std::move(uri_)), diagnostics(std::move(diagnostics_)), text_hash(text_hash_) {}

  std::string uri;
  DiagnosticList diagnostics;
  std::optional<std::uint64_t> text_hash;
  // Set for a copy of a kept list published (or recorded) again: the number the list had when it
  // was copied. It goes out only while the list kept for the document still has it. Checked under
  // the document-sync lock, which every publication and recording of a closed document's list
  // holds and which renumbers or forgets the kept list: a newer list (a scan's, a watched
  // batch's) is never followed by an older one.
  std::optional<std::uint64_t> kept_number;
  // An empty list that takes back what the editor shows and leaves the kept list as it is.
  bool withdrawal = false;
};
rt::Task<void> publish_closed_documents(jsonrpc::Client client, std::shared_ptr<ServerState> state,
                                        std::vector<ClosedPublication> documents);
// Records a closed document's diagnostics in the diagnostics store without publishing them (a
// scan with workspace-wide diagnostics off while a baseline is loaded): the baseline keys are
// computed as for a publish (against the text hashed `text_hash`, when given), then, under the
// document-sync lock and unless the document has been opened meanwhile, the document's
// suppressed count and a running capture's record are updated. Sends nothing; never fails.
// Whether the document's suppressed count changed (the caller tells the editor the new total).
// With `kept_number`, a copy of a kept list recorded again, nothing is recorded unless the list
// kept for the document still has that number.
rt::Task<bool> record_closed_document(std::shared_ptr<ServerState> state, std::string uri, DiagnosticList diagnostics,
                                      std::optional<std::uint64_t> text_hash,
                                      std::optional<std::uint64_t> kept_number = std::nullopt);

// Under the publication lock: keeps `unfiltered` (inline ignores applied, the ignored codes and
// the baseline not) as the closed document's list, numbered, or forgets the document's list when
// it is empty. Every publication and recording of a closed document's list keeps it (a withdrawal
// aside); one of an open document forgets it.
void keep_closed_list(PublicationState& publication, std::string_view uri, DiagnosticList unfiltered,
                      std::optional<std::uint64_t> text_hash);

// Under the publication lock: whether the list kept for the document has the number.
bool kept_list_current(const PublicationState& publication, std::string_view uri, std::uint64_t number);

// What `record_document_diagnostics` did.
enum class RecordOutcome : std::uint8_t {
  Unchanged = 0,         // recorded; the document's suppressed count did not change
  CountChanged = 1,      // recorded; the document's suppressed count changed
  StaleKeys = 2,         // the keys belong to an older baseline; nothing was recorded
};
struct RecordResult {
  RecordOutcome outcome = RecordOutcome::Unchanged;
  std::uint64_t suppressed_total = 0;
};

// Under the publication lock: filters `diagnostics` in place (ignored codes dropped uncounted,
// then baseline matches dropped and counted), updates a running capture's record of the document,
// and with `count_suppressed` the document's suppressed count and the total. Keys from another
// epoch leave everything untouched (StaleKeys).
RecordResult record_document_diagnostics(PublicationState& publication, std::string_view uri,
                                         DiagnosticList& diagnostics, const DocumentBaselineKeys& keys,
                                         const std::vector<std::string>& ignored_codes, bool count_suppressed);

}  // namespace qelvok::lsp::validate

namespace qelvok::lsp::scan::workspace {

// The per-diagnostic rule of `record_document_diagnostics`: whether diagnostic `index` of a list
// stays. An ignored code drops it uncounted; with a key pair, a running capture (`capture_keys`
// not null) collects its text key, then a loaded baseline with keys drops it when it holds the
// text key or else the line key (`suppressed` grows by one); without a key pair it stays and a
// running capture is marked stale.
bool keep_diagnostic(const protocol::Diagnostic& diagnostic,
                     const std::vector<std::pair<BaselineKey, BaselineKey>>* key_pairs, std::size_t index,
                     const std::vector<std::string>& ignored_codes, BaselineCapture* capture,
                     std::vector<BaselineKey>* capture_keys, const BaselineKeySet* baseline,
                     std::uint64_t& suppressed);

}  // namespace qelvok::lsp::scan::workspace
