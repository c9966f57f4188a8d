#pragma once
// One document from its text to diagnostics: the kind of file decides the road (excluded,
// localisation file, other localisation-extension file, rules file, game script). A script is
// parsed (reusing the last parse of the same version and text), indexed, its inline-script entry
// refreshed, validated against the rules with the inputs read under the server's reader locks,
// and its findings converted. Publishing is left to the callers.
// A localisation file is checked by the localisation road (localisation_validation), which
// records its keys and starts the follow-up of changed keys (localisation_propagation).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/json/array.hpp>

#include "analysis/names.hpp"
#include "analysis/script_validation.hpp"
#include "localization/index.hpp"
#include "lsp/core/span_scope.hpp"
#include "lsp/documents/document_store.hpp"
#include "lsp/pipeline/diagnostic_conversion.hpp"
#include "lsp/documents/lines.hpp"
#include "lsp/pipeline/index_update.hpp"
#include "lsp/core/state_parts.hpp"
#include "lsp/pipeline/validate.hpp"
#include "runtime/runtime.hpp"
#include "support/text_map.hpp"
#include "validation/usage.hpp"

namespace qelvok::localization {
struct LocalisationIndex;
}

namespace qelvok::lsp {

struct ServerState;
struct ServerHandle;

struct ScriptOutcome {
  // Present only when rules were loaded: the code-lens refresh epoch read after validation (the
  // document's own index update and inline-script change have moved it by then).
  std::optional<std::uint64_t> code_lens_epoch;
  IndexUpdate index_update;
  SharedTree tree;
  // The file's usages, for a cancellable run that collected them (recorded once current).
  std::optional<validation::UsageMap> usages;
  // The hashes of the names the tree refers to, when the run was asked for them.
  std::optional<analysis::NameHashSet> referenced_names;
};

struct DocumentValidation {
  validate::DiagnosticList diagnostics;
  std::optional<ScriptOutcome> outcome;  // script documents only
};

namespace validate {

// The localisation view validation checks keys against: none until some localisation is loaded,
// so that no key is reported undefined before the index exists. The document pipeline and the
// workspace scan both take it from here.
// The keys of `retracted` (see `loc_key_presence`) are left out of it; once they are all of the
// index's keys there is no view, as at a start from files that define no key.
std::shared_ptr<const validation::LocalisationView> localisation_view(
    std::shared_ptr<const localization::LocalisationIndex> index,
    std::shared_ptr<const localization::KeySet> retracted = nullptr);

// The union of the localisation keys every file defines, lower-cased; rebuilt only when the key
// registries changed since the cached one was built.
std::shared_ptr<const ValidationSnapshot> validation_snapshot(ServerState& state);

// What a caller of the script road already knows or wants besides the diagnostics.
struct ScriptRunExtras {
  // The store's hash of `text`, when the caller read it with the text (else it is computed).
  std::optional<std::uint64_t> text_hash;
  // Whether the outcome carries the names the tree refers to (worked out beside the validation).
  bool referenced_names = false;
};

// Validates a document's text as its kind says; none when the cancel flag stopped it. Changed
// localisation keys go to `key_sink` when one is given. The work on the blocking pool runs
// inside `span` when one is given (the caller's span, left while it waits).
rt::Task<std::optional<DocumentValidation>> run_document_validation(std::optional<std::int32_t> version,
                                                                     std::shared_ptr<ServerHandle> handle,
                                                                     std::string uri, SharedText text,
                                                                     std::shared_ptr<std::atomic<bool>> cancel,
                                                                     std::shared_ptr<TextSet> key_sink,
                                                                     ValidationReason trigger,
                                                                     SharedSpan span = nullptr,
                                                                     ScriptRunExtras extras = {});

// The synchronous script road (runs on the calling thread).
struct ScriptDocumentInput {
  std::optional<std::int32_t> version;
  ServerState* state = nullptr;
  std::string_view uri;
  SharedText text;
  const std::atomic<bool>* cancel = nullptr;
  ValidationReason trigger = ValidationReason::DidOpen;
};
std::optional<DocumentValidation> validate_script_document(const ScriptDocumentInput& input,
                                                           const ScriptRunExtras& extras = {});

// How long before the end of a change's pause its text is parsed ahead: none for texts small
// enough to parse in a moment, else about one and a half times what a parse of that size took
// last, at most half the pause.
std::chrono::milliseconds parse_ahead_lead(std::size_t bytes, std::chrono::milliseconds pause);

// Parses the open script document's text of `version` ahead of its validation and leaves the tree
// in the last-parse cache, where the validation finds it. Does nothing for other kinds of files,
// when the document has moved on from that version, or when a tree of the text is at hand. The
// work runs inside `span` (the validation's) when one is given.
rt::Task<void> parse_ahead(std::shared_ptr<ServerState> state, std::string uri, std::int32_t version,
                           SharedSpan span = nullptr);

// One snapshot of the loaded rules with their scope registry and rule-derived name set.
struct RulesView {
  std::shared_ptr<const rules::RuleSet> rules;
  std::shared_ptr<const game::ScopeRegistry> scopes;
  std::shared_ptr<const validation::NameSet> rule_names;
};
RulesView rules_view(ServerState& state);

// The settings a tree validation reads, copied in one read of the settings.
struct TreeValidationSettings {
  std::uint8_t game = 0;
  std::shared_ptr<const std::string> root_key;
  std::string position_encoding;
  bool scope_checks = true;
  bool variable_checks = true;
};
TreeValidationSettings tree_validation_settings(ServerState& state);

// Validates a tree that is already parsed and indexed (open dependents): diagnostics and, when
// usages were collected and not recorded, the file's usage map. The first form reads the
// settings and the rules itself; the second uses what its caller read once for many trees.
std::pair<DiagnosticList, std::optional<validation::UsageMap>> validate_document_tree(
    ServerState& state, std::string_view uri, const SharedTree& tree, const lines::DocumentLines& lines,
    bool record_usages);
std::pair<DiagnosticList, std::optional<validation::UsageMap>> validate_document_tree(
    ServerState& state, std::string_view uri, const SharedTree& tree, const lines::DocumentLines& lines,
    bool record_usages, const TreeValidationSettings& settings, const RulesView& view);

// The unused-definition findings of a document. The recording form stores the file's usages
// first (feeding the pending names) and compares against the cached merge of every file; the
// transient form records nothing and merges every other file's recorded map with this one.
// Both report nothing before the workspace index is ready.
validation::Diagnostics check_unused_definitions(ServerState& state, std::string_view uri, validation::UsageMap usages,
                                                 const rules::RuleSet& rules, std::uint8_t game,
                                                 const index::type_index::TypeIndex& index);
validation::Diagnostics check_unused_definitions_transient(ServerState& state, std::string_view uri,
                                                           const validation::UsageMap& usages,
                                                           const rules::RuleSet& rules, std::uint8_t game,
                                                           const index::type_index::TypeIndex& index);

// Publishes with the document's version; an empty list instead while the workspace index is
// not ready.
rt::Task<void> publish_when_ready(std::optional<std::uint64_t> text_hash, std::string uri,
                                  DiagnosticList diagnostics, std::optional<std::int32_t> version,
                                  jsonrpc::Client client, std::shared_ptr<ServerState> state);

}  // namespace validate

}  // namespace qelvok::lsp
