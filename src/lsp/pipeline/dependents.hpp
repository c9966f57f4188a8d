#pragma once
// Revalidation of open documents whose diagnostics depend on names that changed elsewhere (a
// definition used or no longer used, an export added or removed), and the after-validation
// refresh that turns recorded changes into such a sweep and a code-lens refresh.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lsp/documents/document_store.hpp"
#include "lsp/pipeline/document_validation.hpp"
#include "lsp/core/span_scope.hpp"
#include "lsp/core/state_parts.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {

struct ServerHandle;
struct ServerState;

namespace validate {

// One open document chosen for revalidation.
struct DependentCandidate {
  std::string uri;
  SharedTree tree;
  std::int32_t version = 0;
  SharedText text;
};

struct DependentSelection {
  std::vector<DependentCandidate> candidates;
  std::vector<std::string> unvalidated;  // open documents whose latest text was not validated yet
};

// An open document a sweep revalidated, at the version it validated.
struct SweptDocument {
  std::string uri;
  std::int32_t version = 0;
};

// The open documents with a current tree that a sweep over `dirty` revalidates (see below), and
// those it cannot because their tree is stale; `skip` and the documents of `swept` still at their
// version are left out. Takes the name-set lock, then the store lock.
DependentSelection select_dependents(ServerState& state, std::string_view skip, const std::optional<HashSet>& dirty,
                                     const std::vector<SweptDocument>& swept = {});

// One revalidated dependent, ready to publish while its document is still open at `version`.
struct RevalidationResult {
  std::string uri;
  DiagnosticList diagnostics;
  std::int32_t version = 0;
  std::uint64_t text_hash = 0;
  // Its recorded usages changed, which moved the code-lens refresh epoch once.
  bool usages_changed = false;
};

// The synchronous pass of a sweep: validates the candidates in order with the settings and the
// rules snapshot read once for the whole sweep, records the usages of those still current, and
// stops (putting `dirty` back into the pending names) as soon as an edit moved the edit
// generation away from `generation`.
std::vector<RevalidationResult> validate_dependents(ServerState& state, std::vector<DependentCandidate> candidates,
                                                    std::uint64_t generation, const std::optional<HashSet>& dirty,
                                                    const TreeValidationSettings& settings, const RulesView& rules);

// What a sweep did, for the refresh that follows it.
struct SweepRecord {
  // How often the sweep moved the code-lens refresh epoch (a revalidated document's recorded
  // usages changed).
  std::uint64_t epoch_moves = 0;
  // The documents it revalidated.
  std::vector<SweptDocument> validated;
};

// Revalidates every open document with a current tree that refers to one of `dirty` (every
// such document without a recorded name set, or all of them when `dirty` is absent), except
// `skip`, the documents of `swept` still at their version and excluded documents, and publishes
// what is still current. True when the sweep ran to its end, no open script document was left
// unvalidated and no edit came since `generation`. The validations run inside `span` (when
// given): the span of the work the sweep follows. With `record`, adds to it what the sweep did.
rt::Task<bool> revalidate_open_dependents_with(std::shared_ptr<ServerHandle> handle, std::uint64_t generation,
                                               std::string skip, std::optional<HashSet> dirty,
                                               SharedSpan span = nullptr, SweepRecord* record = nullptr,
                                               std::vector<SweptDocument> swept = {});

// The validation a refresh follows: its document, the code-lens refresh epoch that accounts for
// every change the validation and its own sweep recorded, and the documents that sweep
// revalidated after the validation's changes were recorded (none when the sweep itself recorded
// changes, which those documents may not have seen).
struct OwnValidation {
  std::string uri;
  std::uint64_t epoch = 0;
  std::vector<SweptDocument> swept;
};

// When changes are recorded for a refresh: sweeps the documents concerned, then asks the editor
// to refresh its code lenses and marks the state clean unless something moved meanwhile. A
// document is never its own dependent: `own`'s document is left out of the sweep unless a change
// was recorded after its validation by other work (the state's epoch moved past `own`'s). Nor is
// a document validated twice for one edit: on the same condition, the documents `own`'s sweep
// already revalidated are left out too. The sweep runs inside `span` (when given).
rt::Task<void> after_validation_refresh_with(std::shared_ptr<ServerHandle> handle, std::uint64_t generation,
                                             std::optional<OwnValidation> own, SharedSpan span = nullptr);

}  // namespace validate

}  // namespace qelvok::lsp
