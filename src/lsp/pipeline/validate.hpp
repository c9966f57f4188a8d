#pragma once
// Validation of open documents: the body of a scheduled validation, publication of
// diagnostics, and the exclusion and withdrawal of documents.
//
// A scheduled validation waits out its delay, takes one of the two validation permits, validates
// the document if it is still open at its version, records the results while they are still
// current, publishes, sweeps the open documents that depend on changed names and refreshes code
// lenses when the file's exports or references changed.
//
// Publishing itself is in publish_diagnostics.hpp. Stand-in: forgetting semantic tokens does
// nothing yet (no token is computed).
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "jsonrpc/client.hpp"
#include "support/text_map.hpp"
#include "lsp/pipeline/publish_diagnostics.hpp"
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

// Removes what the file contributed to the workspace indexes and registries
// (`retract_file_contributions`); the names it defined.
support::TextSet retract_file(ServerState& state, std::string_view uri);

}  // namespace validate

namespace server {

// Whether the document is excluded from validation: it is a file of the diagnostics-baseline
// target, or its path relative to the primary workspace folder is ignored by the built-in skip
// list, the ignoreFilePatterns globs or the ignoreDirectories patterns.
bool is_document_excluded(ServerState& state, std::string_view uri);

}  // namespace server

}  // namespace qelvok::lsp
