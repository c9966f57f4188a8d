#pragma once

// The parts of the server state that the rules reload, the rule-derived caches and the index
// resets read and write, and the operations on them.
//
// The rule-derived caches (the expected localisation keys, completion's type-reference patterns,
// modifier names and modifier scope index) are built from the rule set and the type index and replaced whole; readers take the
// rules read lock only to clone a reference.
//
// Stand-in until completion lands: its type-reference patterns are always empty.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "index/type_index.hpp"
#include "lsp/documents/document_store.hpp"
#include "lsp/protocol/diagnostics.hpp"
#include "validation/entry.hpp"

namespace qelvok::lsp {

struct ServerHandle;

// A message for the user produced before the editor sent "initialized": a log line (window/
// logMessage) or a popup (window/showMessage), with its protocol message type (1 Error,
// 2 Warning, 3 Info).
struct PendingClientMessage {
  enum class Kind : std::uint8_t { Log = 0, Popup = 1 };
  Kind kind = Kind::Log;
  std::string text;
  std::uint8_t message_type = 1;
};

// Rules-file diagnostics waiting for "initialized": the URI text and the protocol diagnostics.
struct PendingPublication {
  std::string uri;
  std::vector<protocol::Diagnostic> diagnostics;
};

// The expected localisation keys, lower-cased.
using ExpectedLocKeys = validation::NameSet;

// One "<type>" reference of a rules value pattern: the text before '<', the type name, the text
// after '>'.
struct TypeReferencePattern {
  std::string prefix;
  std::string type_name;
  std::string suffix;
};
// Type name → its patterns.
using TypeReferencePatterns = TextMap<std::vector<TypeReferencePattern>>;

// The summary of the last workspace validation.
struct WorkspaceValidationSummary {
  std::uint64_t total_files = 0;
  std::uint64_t validated_files = 0;
  std::uint64_t files_with_errors = 0;
  std::uint64_t total_errors = 0;
  std::uint64_t total_warnings = 0;
  std::uint64_t total_infos = 0;
  std::uint64_t total_hints = 0;

  boost::json::value to_json() const;
};

}  // namespace qelvok::lsp

namespace qelvok::lsp::completion::builders {

// Stand-in until completion lands: no patterns.
TypeReferencePatterns index_type_reference_patterns(const rules::RuleSet& rules,
                                                    const index::type_index::TypeIndex& index);

}  // namespace qelvok::lsp::completion::builders

namespace qelvok::lsp::config {

// Rebuilds the expected localisation keys, the type-reference patterns, the modifier names and
// the modifier scope index from the current rule set and type index, and installs them unless
// another rule set was installed meanwhile. The completion-cache generation moves on either way.
// Never fails.
void rebuild_rule_caches(const ServerHandle& handle);

}  // namespace qelvok::lsp::config

namespace qelvok::lsp::state {

// Drops what the base-game index contributed to the state and the type index, so that the next
// scan rebuilds it: moves the index and completion-cache generations on.
void reset_workspace_indexes(const ServerHandle& handle);

// Forgets the last scan's summary and the URIs it recorded.
void clear_lookup_cache(const ServerHandle& handle);

}  // namespace qelvok::lsp::state
