// Server state bookkeeping checked directly against the state: the semantic-token cache.
#include <gtest/gtest.h>

#include <string>

#include "lsp/state.hpp"
#include "lsp/validate.hpp"

namespace qelvok::lsp {
namespace {

TEST(SemanticTokenCache, ForgettingADocumentErasesOnlyItsEntry) {
  auto state = ServerState::create();
  state->semantic_tokens.insert_or_assign(std::string("file:///m/a.txt"), SemanticTokenCacheEntry{"1", {1, 2, 3}});
  state->semantic_tokens.insert_or_assign(std::string("file:///m/b.txt"), SemanticTokenCacheEntry{"2", {4}});
  semantic::forget_document_tokens(*state, "file:///m/a.txt");
  EXPECT_FALSE(state->semantic_tokens.contains("file:///m/a.txt"));
  EXPECT_TRUE(state->semantic_tokens.contains("file:///m/b.txt"));
  semantic::forget_document_tokens(*state, "file:///m/none.txt");  // nothing to forget
  EXPECT_EQ(state->semantic_tokens.size(), 1u);
}

}  // namespace
}  // namespace qelvok::lsp
