/*
 * Writes a validation's results into the server's shared state. Marking a document and storing its
 * tree both check that the open document is still at the validated version. A tree must then pass
 * byte accounting, in which the document's old share is taken out of the store's total and its new
 * share put in, before it is attached. Usage maps are handled apart from the store, under their
 * own lock, and yield the names that changed.
 */
#include "lsp/pipeline/validation_record.hpp"
#include "lsp/pipeline/saturating.hpp"

#include <limits>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "analysis/localisation_document.hpp"
#include "lsp/core/state.hpp"

namespace qelvok::lsp {
namespace {


}  // namespace

namespace state {

bool mark_validated(DocumentStore& store, std::string_view uri, std::int32_t version, const SharedText& text) {
  const OpenDocument* doc = store.find(uri);
  // A null text is refused explicitly, since it would compare equal to a document that holds no
  // text.
  if (doc == nullptr || doc->version != version || !text || doc->text != text) return false;
  store.validated.insert(std::string(uri));
  return true;
}

bool admit_dependency_node(DocumentStore& store, std::string_view uri,
                           std::span<const analysis::ReferenceRecord> references, const NodeEdges& edges,
                           std::uint64_t base, std::uint64_t document) {
  // The projection the callers weigh first is an estimate; the graph's own count once the node is
  // in is what the store keeps. Where that passes the limit the node goes again: a store past its
  // limit would refuse every later change of every open document.
  auto& graph = store.graph;
  graph.update_dependency_node(uri, references, edges);
  // `base` contains neither this document nor the graph's structure bytes, so both are added here:
  // base 100, document 20, node 5 and structure 10 give 135.
  const std::uint64_t total = sat_add(sat_add(sat_add(base, document), graph.node_bytes_of(uri)), graph.structure_bytes);
  if (total > DocumentStore::MAX_RETAINED_BYTES) {
    graph.remove_dependency_node(uri);
    // The document stays although its node is gone, so its bytes as the store counts them go back
    // on `base`. The structure bytes are read after the removal.
    store.retained_bytes = sat_add(sat_add(base, store.document_bytes(uri)), graph.structure_bytes);
    return false;
  }
  store.retained_bytes = total;
  return true;
}

bool record_validated_tree(DocumentStore& store, std::string_view uri, std::int32_t version, SharedTree tree,
                           std::vector<analysis::ReferenceRecord> references) {
  OpenDocument* doc = store.find(uri);
  if (doc == nullptr || doc->version != version) return false;
  auto& graph = store.graph;
  const std::uint64_t old = sat_add(sat_add(store.document_bytes(uri), graph.node_bytes_of(uri)), graph.structure_bytes);
  std::uint64_t new_document = doc->text ? doc->text->size() : 0;
  if (doc->localisation) new_document = sat_add(new_document, doc->localisation->size);
  if (auto starts = store.line_starts.find(uri); starts != store.line_starts.end() && starts->second) {
    // Capacity is charged, not size: room for 1,000 entries costs 4,000 bytes even if fewer are
    // used.
    new_document = sat_add(new_document, 4 * static_cast<std::uint64_t>(starts->second->capacity()));
  }
  const NodeEdges edges = node_edges(references);
  const std::uint64_t node = dependency_edges_bytes(uri.size(), references, edges);
  const std::uint64_t projected = graph.projected_graph_bytes(uri, edges);
  if (sat_add(new_document, node) > DocumentStore::MAX_DOCUMENT_BYTES) return false;
  // The first test keeps the unsigned subtraction from wrapping. A refusal up to this point leaves
  // the store's total and the earlier tree alone.
  if (store.retained_bytes < old ||
      sat_add(store.retained_bytes - old, sat_add(sat_add(node, new_document), projected)) >
          DocumentStore::MAX_RETAINED_BYTES) {
    return false;
  }
  if (!admit_dependency_node(store, uri, references, edges, store.retained_bytes - old, new_document)) return false;
  // Attached only after admission, so a refusal keeps the previous tree together with its version
  // and length.
  doc->tree = std::move(tree);
  doc->tree_version = version;
  doc->tree_text_len = doc->text ? doc->text->size() : 0;
  return true;
}

}  // namespace state

namespace validate {

support::TextSet store_file_usages(ServerState& state, std::string_view uri, validation::UsageMap usages) {
  support::TextSet changed;
  {
    std::unique_lock lock(state.usage_maps_mutex);
    auto stored = state.usage_maps.find(uri);
    if (stored != state.usage_maps.end()) {
      changed = validation::references::changed_usage_names(stored->second, usages);
      if (!changed.empty()) stored->second = std::move(usages);
    } else {
      // The comparison must precede the move, which gives `usages` away.
      changed = validation::references::changed_usage_names(usages, validation::UsageMap());
      state.usage_maps.emplace(std::string(uri), std::move(usages));
    }
  }
  if (!changed.empty()) state.usage_change_counter.fetch_add(1, std::memory_order_acq_rel);
  return changed;
}

}  // namespace validate

}  // namespace qelvok::lsp
