/*
 * Checks that a notice is let through once per pair of document and reason: insert returns true
 * for a pair it adds and false otherwise, and clearing a document opens its pairs again. The set
 * is bounded, and one instance may be shared between threads.
 */
#include "lsp/documents/document_notices.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using qelvok::lsp::DocumentNoticeSet;

TEST(DocumentNoticeSet, OncePerDocumentAndReasonUntilCleared) {
  DocumentNoticeSet set;
  EXPECT_TRUE(set.insert("file:///a.txt", "document too large"));
  EXPECT_FALSE(set.insert("file:///a.txt", "document too large"));
  EXPECT_TRUE(set.insert("file:///a.txt", "too many documents"));
  EXPECT_TRUE(set.insert("file:///b.txt", "document too large"));
  EXPECT_TRUE(set.insert("", "uri too long"));  // the empty key is a key like any other
  EXPECT_FALSE(set.insert("", "uri too long"));

  set.clear_document("file:///a.txt");
  // Both pairs of a.txt are gone; b.txt and the empty key remain.
  EXPECT_EQ(set.size(), 2u);
  EXPECT_TRUE(set.insert("file:///a.txt", "document too large"));
  EXPECT_FALSE(set.insert("file:///b.txt", "document too large"));  // others stay
}

TEST(DocumentNoticeSet, FullSetAddsNothingButStillSuppresses) {
  DocumentNoticeSet set;
  for (std::size_t i = 0; i < DocumentNoticeSet::kMaxEntries; ++i) {
    ASSERT_TRUE(set.insert("file:///d" + std::to_string(i), "reason"));
  }
  // A full set answers false for new pairs as for known ones, so clearing one entry makes room for
  // the next.
  EXPECT_FALSE(set.insert("file:///new", "reason"));
  EXPECT_FALSE(set.insert("file:///d0", "other reason"));
  EXPECT_FALSE(set.insert("file:///d0", "reason"));
  EXPECT_EQ(set.size(), DocumentNoticeSet::kMaxEntries);
  set.clear_document("file:///d0");
  EXPECT_TRUE(set.insert("file:///new", "reason"));
}

TEST(DocumentNoticeSet, ConcurrentInsertsOfOnePairAddItOnce) {
  DocumentNoticeSet set;
  std::atomic<int> added{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        // Of 800 attempts on one pair, one may return true.
        if (set.insert("file:///same", "reason")) ++added;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(added.load(), 1);
}

}  // namespace
