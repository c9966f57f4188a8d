#include "lsp/documents/document_store.hpp"

#include <gtest/gtest.h>

#include "lsp/pipeline/validation_record.hpp"
#include "parser/tree.hpp"
#include "shared_text.hpp"

namespace {

using qelvok::lsp::testing::text_of;

using qelvok::lsp::DocumentStore;
using qelvok::lsp::DocumentStoreError;
using qelvok::lsp::OpenDocument;
using qelvok::lsp::SharedText;

std::string uri(int i) { return "file:///w/mod/doc" + std::to_string(i) + ".txt"; }

TEST(DocumentStore, LineStartsAndTheirCapacity) {
  auto starts = qelvok::lsp::build_line_starts("ab\ncd\n\nx");
  EXPECT_EQ(*starts, (std::vector<std::uint32_t>{0, 3, 6, 7}));
  EXPECT_EQ(starts->capacity(), 4u);
  EXPECT_EQ(qelvok::lsp::build_line_starts("a\nb\nc\nd\ne")->capacity(), 8u);
  EXPECT_EQ(*qelvok::lsp::build_line_starts(""), (std::vector<std::uint32_t>{0}));

  DocumentStore store;
  ASSERT_FALSE(store.insert_open_document(uri(0), OpenDocument::opened(text_of("abc"), 1), 7));
  // A text without '\n' counts 16 bytes beyond its length.
  EXPECT_EQ(store.document_bytes(uri(0)), 3u + 16u);
  EXPECT_EQ(store.retained_bytes, 19u);
}

TEST(DocumentStore, OpenChangeAndClose) {
  DocumentStore store;
  auto v1 = text_of("a = b\n");
  ASSERT_FALSE(store.insert_open_document(uri(1), OpenDocument::opened(v1, 1), 11));
  auto snap = store.lookup_open_document(uri(1));
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->version, 1);
  EXPECT_EQ(snap->text, v1);
  EXPECT_EQ(snap->text_hash, 11u);
  EXPECT_NE(store.cached_line_starts(uri(1), v1), nullptr);

  // A stored tree stays across a change but no longer belongs to the version.
  OpenDocument* doc = store.find(uri(1));
  doc->tree = std::make_shared<const qelvok::parser::ParsedFile>();
  doc->tree_version = 1;
  doc->tree_text_len = v1->size();
  EXPECT_TRUE(doc->tree_is_current());
  store.validated.insert(uri(1));

  auto v2 = text_of("a = c\nb = d\n");
  ASSERT_FALSE(store.update_open_document(uri(1), 2, v2, 22));
  EXPECT_EQ(store.cached_line_starts(uri(1), v1), nullptr);  // the caller's old snapshot
  EXPECT_NE(store.cached_line_starts(uri(1), v2), nullptr);
  EXPECT_EQ(store.cached_line_starts(uri(1), text_of(*v2)), nullptr);  // equal bytes, other snapshot
  doc = store.find(uri(1));
  EXPECT_NE(doc->tree, nullptr);
  EXPECT_FALSE(doc->tree_is_current());
  EXPECT_FALSE(store.validated.contains(uri(1)));
  EXPECT_EQ(store.lookup_open_document(uri(1))->text_hash, 22u);
  EXPECT_EQ(store.retained_bytes, store.document_bytes(uri(1)));

  EXPECT_EQ(store.update_open_document(uri(9), 1, v2, 1), DocumentStoreError::NotOpen);
  EXPECT_EQ(store.find(uri(9)), nullptr);

  auto removed = store.remove_open_document(uri(1));
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->text, v2);
  EXPECT_EQ(store.lookup_open_document(uri(1)), std::nullopt);
  EXPECT_EQ(store.retained_bytes, 0u);
  EXPECT_FALSE(store.remove_open_document(uri(1)));
}

TEST(DocumentStore, CountLimit) {
  DocumentStore store;
  auto text = text_of("x");
  for (int i = 0; i < 128; ++i) {
    ASSERT_FALSE(store.insert_open_document(uri(i), OpenDocument::opened(text, 1), 0)) << i;
  }
  const auto before = store.retained_bytes;
  auto refused = store.insert_open_document(uri(128), OpenDocument::opened(text, 1), 0);
  ASSERT_EQ(refused, DocumentStoreError::TooManyDocuments);
  EXPECT_EQ(qelvok::lsp::error_text(*refused), "the open-document count limit was reached");
  EXPECT_EQ(store.size(), 128u);
  EXPECT_EQ(store.retained_bytes, before);
  // Re-opening one of the 128 never meets the count test.
  EXPECT_FALSE(store.insert_open_document(uri(5), OpenDocument::opened(text_of("yy"), 2), 0));
  EXPECT_EQ(store.retained_bytes, before + 1);
}

TEST(DocumentStore, PerDocumentAndRetainedLimits) {
  DocumentStore store;
  // 33,554,416 bytes without a line break plus 16 bytes of line starts is exactly 32 MiB.
  auto fits = text_of(std::string(33'554'416, 'a'));
  auto too_big = text_of(std::string(33'554'417, 'a'));
  auto refused = store.insert_open_document(uri(0), OpenDocument::opened(too_big, 1), 0);
  ASSERT_EQ(refused, DocumentStoreError::DocumentTooLarge);
  EXPECT_EQ(qelvok::lsp::error_text(*refused), "the document exceeds the per-document byte limit");
  EXPECT_TRUE(store.empty());
  // Four such documents fill the 128 MiB exactly; the snapshot is shared, the charge is not.
  for (int i = 0; i < 4; ++i) ASSERT_FALSE(store.insert_open_document(uri(i), OpenDocument::opened(fits, 1), 0));
  EXPECT_EQ(store.retained_bytes, DocumentStore::MAX_RETAINED_BYTES);
  refused = store.insert_open_document(uri(4), OpenDocument::opened(text_of(""), 1), 0);
  ASSERT_EQ(refused, DocumentStoreError::RetainedLimit);
  EXPECT_EQ(qelvok::lsp::error_text(*refused), "the retained open-document byte limit was reached");
  // A change past the per-document limit is refused first.
  EXPECT_EQ(store.update_open_document(uri(0), 2, too_big, 0), DocumentStoreError::DocumentTooLarge);
  // A change that would take the total past the limit is refused and keeps the previous text.
  ASSERT_FALSE(store.update_open_document(uri(0), 2, text_of(std::string(33'554'416 - 400, 'b')), 0));
  ASSERT_FALSE(store.insert_open_document(uri(4), OpenDocument::opened(text_of(std::string(300, 'c')), 1), 0));
  auto kept = store.find(uri(4))->text;
  EXPECT_EQ(store.update_open_document(uri(4), 2, text_of(std::string(385, 'c')), 0),
            DocumentStoreError::RetainedLimit);
  EXPECT_EQ(store.find(uri(4))->version, 1);
  EXPECT_EQ(store.find(uri(4))->text, kept);
  ASSERT_FALSE(store.update_open_document(uri(4), 2, text_of(std::string(384, 'c')), 0));
  EXPECT_EQ(store.retained_bytes, DocumentStore::MAX_RETAINED_BYTES);
  // A tree parsed from a longer text keeps its length charged.
  OpenDocument* doc = store.find(uri(4));
  doc->tree_text_len = DocumentStore::MAX_DOCUMENT_BYTES;
  EXPECT_EQ(store.update_open_document(uri(4), 2, text_of("x"), 0), DocumentStoreError::DocumentTooLarge);
}

TEST(DocumentStore, DriftedTotalRefusesAndRemovalNeverGoesBelowStructure) {
  DocumentStore store;
  ASSERT_FALSE(store.insert_open_document(uri(0), OpenDocument::opened(text_of("abcd"), 1), 0));
  store.retained_bytes = 3;  // below the document's contribution
  EXPECT_EQ(store.update_open_document(uri(0), 2, text_of("a"), 0), DocumentStoreError::RetainedLimit);
  EXPECT_EQ(store.insert_open_document(uri(0), OpenDocument::opened(text_of("a"), 2), 0),
            DocumentStoreError::RetainedLimit);
  store.graph.structure_bytes = 100;
  ASSERT_TRUE(store.remove_open_document(uri(0)));
  EXPECT_EQ(store.retained_bytes, 100u);
}

TEST(DocumentStore, OpeningANewDocumentCountsTheGraphStructureOnce) {
  DocumentStore store;
  store.graph.structure_bytes = 1000;
  store.retained_bytes = 1000;
  ASSERT_FALSE(store.insert_open_document(uri(0), OpenDocument::opened(text_of("abc"), 1), 0));
  ASSERT_FALSE(store.insert_open_document(uri(1), OpenDocument::opened(text_of("abc"), 1), 0));
  EXPECT_EQ(store.retained_bytes, 1000u + 2 * 19u);
  ASSERT_TRUE(store.remove_open_document(uri(0)));
  ASSERT_TRUE(store.remove_open_document(uri(1)));
  EXPECT_EQ(store.retained_bytes, 1000u);
}

// A validated tree is kept with the document's dependency node only for the current version and
// only while both fit: the document's own limit (text, line starts and node) and the retained
// total (with the graph's projected structure). A refusal changes nothing.
TEST(DocumentStore, AValidatedTreeIsAdmittedWithinTheLimitsOnly) {
  using qelvok::lsp::state::record_validated_tree;
  const auto tree = std::make_shared<const qelvok::parser::ParsedFile>();
  const std::vector<qelvok::analysis::ReferenceRecord> refs{{"event", "ev_a", nullptr, {}, {}, false}};

  DocumentStore store;
  ASSERT_FALSE(store.insert_open_document(uri(0), OpenDocument::opened(text_of("a = b\n"), 3), 0));
  EXPECT_FALSE(record_validated_tree(store, uri(0), 2, tree, refs));  // an older version
  EXPECT_FALSE(record_validated_tree(store, uri(9), 3, tree, refs));  // not open
  EXPECT_EQ(store.find(uri(0))->tree, nullptr);
  ASSERT_TRUE(record_validated_tree(store, uri(0), 3, tree, refs));
  EXPECT_EQ(store.find(uri(0))->tree, tree);
  EXPECT_EQ(store.find(uri(0))->tree_version, 3);
  EXPECT_GT(store.graph.node_bytes_of(uri(0)), 0u);
  EXPECT_EQ(store.retained_bytes,
            store.document_bytes(uri(0)) + store.graph.node_bytes_of(uri(0)) + store.graph.structure_bytes);

  // The rest of the retained budget is taken: a node no longer fits.
  DocumentStore crowded;
  ASSERT_FALSE(crowded.insert_open_document(uri(1), OpenDocument::opened(text_of("a = b\n"), 1), 0));
  crowded.retained_bytes = DocumentStore::MAX_RETAINED_BYTES;
  EXPECT_FALSE(record_validated_tree(crowded, uri(1), 1, tree, refs));
  EXPECT_EQ(crowded.find(uri(1))->tree, nullptr);
  EXPECT_EQ(crowded.retained_bytes, DocumentStore::MAX_RETAINED_BYTES);
  EXPECT_EQ(crowded.graph.node_bytes_of(uri(1)), 0u);

  // A document at its own limit has no room for a node, but may keep a tree without one.
  DocumentStore full;
  ASSERT_FALSE(full.insert_open_document(uri(2), OpenDocument::opened(text_of(std::string(33'554'416, 'a')), 1), 0));
  const auto before = full.retained_bytes;
  EXPECT_FALSE(record_validated_tree(full, uri(2), 1, tree, refs));
  EXPECT_EQ(full.find(uri(2))->tree, nullptr);
  EXPECT_EQ(full.retained_bytes, before);
  EXPECT_TRUE(record_validated_tree(full, uri(2), 1, tree, {}));
  EXPECT_EQ(full.find(uri(2))->tree, tree);
}

// The graph's own count of a node can pass the projection the admission weighs first: a node that
// takes the total past the limit once in the graph is taken out again, so that the store stays
// within its limit and the document's next change is taken.
TEST(DocumentStore, ANodeThatPassesTheLimitOnceCountedLeavesRoomForTheNextChange) {
  using qelvok::lsp::state::record_validated_tree;
  const auto tree = std::make_shared<const qelvok::parser::ParsedFile>();
  const std::vector<qelvok::analysis::ReferenceRecord> refs{{"event", "ev_a", nullptr, {}, {}, false}};
  const auto text = text_of("a = b\n");

  DocumentStore probe;
  ASSERT_FALSE(probe.insert_open_document(uri(0), OpenDocument::opened(text, 1), 0));
  const std::uint64_t projected = probe.graph.projected_graph_bytes(uri(0), refs);
  ASSERT_TRUE(record_validated_tree(probe, uri(0), 1, tree, refs));
  const std::uint64_t counted = probe.graph.structure_bytes;
  const std::uint64_t node = probe.graph.node_bytes_of(uri(0));
  ASSERT_LT(projected, counted) << "the case needs a projection below the graph's count";

  DocumentStore tight;
  ASSERT_FALSE(tight.insert_open_document(uri(0), OpenDocument::opened(text, 1), 0));
  // Room for the projection, one byte short of the count.
  tight.retained_bytes = DocumentStore::MAX_RETAINED_BYTES - node - counted + 1;
  EXPECT_FALSE(record_validated_tree(tight, uri(0), 1, tree, refs));
  EXPECT_LE(tight.retained_bytes, DocumentStore::MAX_RETAINED_BYTES);
  EXPECT_EQ(tight.graph.node_bytes_of(uri(0)), 0u);
  EXPECT_EQ(tight.find(uri(0))->tree, nullptr);
  EXPECT_FALSE(tight.update_open_document(uri(0), 2, text_of("a = c\n"), 0));
  EXPECT_EQ(tight.find(uri(0))->version, 2);
}

}  // namespace
