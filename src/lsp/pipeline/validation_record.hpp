#pragma once
// Recording what a current validation of an open document found: the store's mark that the
// current text was validated, the validated tree with the document's node in the dependency
// graph, and the document's usage map with the names whose usage changed.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "analysis/index_update.hpp"
#include "lsp/documents/document_store.hpp"
#include "lsp/pipeline/dependency_graph.hpp"
#include "support/text_map.hpp"
#include "validation/usage.hpp"

namespace qelvok::lsp {

struct ServerState;

namespace state {

// Marks the URI validated when it is open at `version` with the very snapshot `text` (the same
// object, not equal content); false otherwise, and nothing changes. Runs on the locked store.
bool mark_validated(DocumentStore& store, std::string_view uri, std::int32_t version, const SharedText& text);

// Stores the tree and the document's dependency node when the URI is open at `version` and the
// store's limits admit the bytes they cost; false otherwise, and the tree is not kept (where the
// node was found to cost too much once in the graph, the document is left with no node). Runs on
// the locked store.
bool record_validated_tree(DocumentStore& store, std::string_view uri, std::int32_t version, SharedTree tree,
                           std::vector<analysis::ReferenceRecord> references);

// Puts the document's node of `references` (of `edges`, from `node_edges`) in the store's dependency graph and counts it, when
// the store's total stays within its limit with the node in as the graph counts it; else takes the
// node out again, so that the document has none, and returns false. `base` is the store's total
// without the document's contribution, `document` the document's own bytes. Runs on the locked
// store.
bool admit_dependency_node(DocumentStore& store, std::string_view uri,
                           std::span<const analysis::ReferenceRecord> references, const NodeEdges& edges,
                           std::uint64_t base, std::uint64_t document);

}  // namespace state

namespace validate {

// Records the file's usage map and returns the names whose usage changed against the map
// recorded before (every name of `usages` for a first map). An unchanged map keeps the stored
// one; a change moves the usage change counter. Takes the usage-map lock and nothing else.
support::TextSet store_file_usages(ServerState& state, std::string_view uri, validation::UsageMap usages);

}  // namespace validate

}  // namespace qelvok::lsp
