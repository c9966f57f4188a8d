#pragma once
// Validation of open documents: the body of a scheduled validation, publication of
// diagnostics, and the exclusion and withdrawal of documents.
//
// Stand-in: no rules engine is wired in yet. A validation checks that the document is still
// open at its version, marks it validated and publishes an empty diagnostics list for that
// version; it does not parse, check rules, record localisation keys or usage, revalidate
// dependent documents or refresh code lenses. Publication does not record diagnostics, apply
// ignored codes or a baseline, or keep published fixes. Exclusion looks only at the
// ignoreDirectories names; ignoreFilePatterns globs and external roots are not yet applied.
// Retraction and forgetting semantic tokens do nothing yet (no index or token cache exists).
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/array.hpp>

#include "jsonrpc/client.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {

struct ServerState;
struct ServerHandle;

// What started a validation; the name is logged as the `trigger` of the validation.
enum class ValidationReason : std::uint8_t {
  DidOpen = 0,
  DidSave = 1,
  DidClose = 2,
  Watched = 3,
  DidChange = 4,
  Reindex = 5,
};
std::string_view reason_name(ValidationReason reason) noexcept;

// One spawned validation, owned by its task.
struct ValidationTask {
  std::string uri;
  jsonrpc::Client client;
  std::shared_ptr<ServerState> state;
  std::shared_ptr<std::atomic<bool>> cancelled;
  // The task does nothing until this arrives; a dropped sender ends it at once.
  rt::OneShotReceiver<bool> start;
  std::uint64_t delay_ms = 0;
  std::uint64_t generation = 0;
  std::int32_t version = 0;
  ValidationReason reason = ValidationReason::DidOpen;
};

// Waits for the start signal, sleeps the delay, then validates the document if it is still
// open at the task's version and publishes the result for that version.
rt::Task<void> debounced_validate(ValidationTask task);

namespace validate {

// One of the validation limiter's permits; none once the limiter is closed.
rt::Task<std::optional<rt::Semaphore::Permit>> acquire_validation_permit(std::shared_ptr<ServerState> state);

// Sends textDocument/publishDiagnostics unless shutdown was requested; with `skip_if_open` not
// while the document is open; with a version and a text hash only while the document is open
// at exactly that version and text.
rt::Task<void> publish_diagnostics(jsonrpc::Client client, std::shared_ptr<ServerState> state,
                                   std::string uri, boost::json::array diagnostics,
                                   std::optional<std::int32_t> version,
                                   std::optional<std::uint64_t> text_hash, bool skip_if_open);

// Removes what the file contributed to the workspace indexes. Stand-in: no index exists yet.
void retract_file(ServerState& state, std::string_view uri);

}  // namespace validate

namespace server {

// Whether the document is excluded from validation: a directory of its path relative to the
// first workspace folder is one of the ignoreDirectories names.
bool is_document_excluded(ServerState& state, std::string_view uri);

}  // namespace server

namespace semantic {

// Drops the document's cached semantic tokens. Stand-in: no token cache exists yet.
void forget_document_tokens(ServerState& state, std::string_view uri);

}  // namespace semantic

}  // namespace qelvok::lsp
