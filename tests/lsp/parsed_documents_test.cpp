#include "lsp/documents/parsed_documents.hpp"

#include <gtest/gtest.h>

#include "parser/tree.hpp"
#include "string_table/string_table.hpp"
#include "shared_text.hpp"

namespace {

using qelvok::lsp::testing::text_of;

using namespace qelvok;
using lsp::OpenDocument;
using lsp::SharedText;
using lsp::SharedTree;
using lsp::TreeSource;

class ParsedDocumentsTest : public ::testing::Test {
 protected:
  std::pair<SharedTree, TreeSource> get(const std::string& uri, bool accept_stale) {
    return runtime.block_on(lsp::server::parsed_document(sources, uri, accept_stale));
  }
  void open(const std::string& uri, SharedText text, std::int32_t version) {
    std::lock_guard lock(store_mutex);
    ASSERT_FALSE(store.insert_open_document(uri, OpenDocument::opened(std::move(text), version), 0));
  }
  void change(const std::string& uri, SharedText text, std::int32_t version) {
    std::lock_guard lock(store_mutex);
    ASSERT_FALSE(store.update_open_document(uri, version, std::move(text), 0));
  }

  rt::Runtime runtime;
  std::mutex store_mutex;
  lsp::DocumentStore store;
  lsp::LastParseCache cache;
  string_table::StringTable strings = string_table::new_table();
  lsp::ParsedDocumentSources sources{store_mutex, store, cache, strings};
  const std::string uri = "file:///w/mod/events/a.txt";
};

TEST_F(ParsedDocumentsTest, NotOpenEvenWithACacheEntry) {
  cache.entry = lsp::LastParseEntry{uri, text_of("a = b"), std::make_shared<const parser::ParsedFile>(), 1};
  auto [tree, source] = get(uri, false);
  EXPECT_EQ(tree, nullptr);
  EXPECT_EQ(source, TreeSource::NotOpen);
}

TEST_F(ParsedDocumentsTest, OwnTreeCacheOrFreshParse) {
  open(uri, text_of("a = b\n"), 1);
  // No tree of its own: parsed now, then found in the cache.
  auto [first, s1] = get(uri, false);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(s1, TreeSource::Fresh);
  EXPECT_EQ(first->entries.size(), 1u);
  auto [again, s2] = get(uri, false);
  EXPECT_EQ(again, first);
  EXPECT_EQ(s2, TreeSource::Fresh);

  // The document's own tree when it is current.
  auto own = std::make_shared<const parser::ParsedFile>();
  {
    std::lock_guard lock(store_mutex);
    OpenDocument* doc = store.find(uri);
    doc->tree = own;
    doc->tree_version = 1;
  }
  auto [current, s3] = get(uri, false);
  EXPECT_EQ(current, own);
  EXPECT_EQ(s3, TreeSource::Current);

  // After an edit the own tree is stale: completion takes it, everyone else gets the new text.
  change(uri, text_of("a = b\nc = d\n"), 2);
  auto [stale, s4] = get(uri, true);
  EXPECT_EQ(stale, own);
  EXPECT_EQ(s4, TreeSource::Stale);
  auto [fresh, s5] = get(uri, false);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(s5, TreeSource::Fresh);
  EXPECT_EQ(fresh->entries.size(), 2u);
}

TEST_F(ParsedDocumentsTest, StoreAndLookupCheckVersionAndText) {
  auto v1 = text_of("a = b\n");
  open(uri, v1, 1);
  auto tree = std::make_shared<const parser::ParsedFile>();
  // A parse finished after another edit is not stored.
  change(uri, text_of("x = y\n"), 2);
  lsp::server::store_parsed_document(store_mutex, store, cache, uri, 1, v1, tree);
  EXPECT_FALSE(cache.entry.has_value());
  // Stored for the current text; found by an equal text too, but not by a reused version with
  // other bytes.
  auto v2 = store.open_document_text(uri);
  lsp::server::store_parsed_document(store_mutex, store, cache, uri, 2, v2, tree);
  ASSERT_TRUE(cache.entry.has_value());
  EXPECT_EQ(lsp::server::cached_parse_lookup(cache, uri, 2, v2), tree);
  EXPECT_EQ(lsp::server::cached_parse_lookup(cache, uri, 2, text_of("x = y\n")), tree);
  EXPECT_EQ(lsp::server::cached_parse_lookup(cache, uri, 2, text_of("x = z\n")), nullptr);
  EXPECT_EQ(lsp::server::cached_parse_lookup(cache, uri, 3, v2), nullptr);
  EXPECT_EQ(lsp::server::cached_parse_lookup(cache, "file:///other.txt", 2, v2), nullptr);
}

// Formatting takes a tree only for the very text it formats: the document's own current tree,
// else the cache's, never one of another text; it never parses.
TEST_F(ParsedDocumentsTest, TreeOfCurrentTextOnlyForThatText) {
  const auto tree_of = [&](const SharedText& text) { return lsp::server::tree_of_current_text(sources, uri, text); };
  auto v1 = text_of("a = b\n");
  EXPECT_EQ(tree_of(v1), nullptr);  // not open
  open(uri, v1, 1);
  EXPECT_EQ(tree_of(v1), nullptr);  // no tree at hand
  EXPECT_FALSE(cache.entry.has_value());

  auto own = std::make_shared<const parser::ParsedFile>();
  {
    std::lock_guard lock(store_mutex);
    OpenDocument* doc = store.find(uri);
    doc->tree = own;
    doc->tree_version = 1;
    doc->tree_text_len = v1->size();
  }
  EXPECT_EQ(tree_of(v1), own);
  EXPECT_EQ(tree_of(text_of("a = b\n")), nullptr);  // equal bytes, but not the document's text

  // After an edit the own tree is stale; the cache's tree of the new text serves.
  change(uri, text_of("a = c\n"), 2);
  auto v2 = store.open_document_text(uri);
  EXPECT_EQ(tree_of(v1), nullptr);
  EXPECT_EQ(tree_of(v2), nullptr);
  auto cached = std::make_shared<const parser::ParsedFile>();
  lsp::server::store_parsed_document(store_mutex, store, cache, uri, 2, v2, cached);
  EXPECT_EQ(tree_of(v2), cached);
}

}  // namespace
