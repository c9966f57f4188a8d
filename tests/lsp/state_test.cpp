// Server state bookkeeping checked directly against the state: the semantic-token cache and the
// refresh requests that need the editor's capability.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "capturing_client.hpp"
#include "lsp/core/client_refresh.hpp"
#include "lsp/core/state.hpp"
#include "lsp/doc_features/semantic_token_cache.hpp"
#include "lsp/pipeline/validate.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {
namespace {

using namespace std::chrono_literals;

// Entries are keyed by document URI. Two are stored so that the erased one can be told from its
// neighbour: after a.txt is forgotten, b.txt remains. A URI that was not cached is accepted too
// and leaves the size at 1.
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

TEST(ClientRefresh, RequestedOnlyWithTheEditorsCapability) {
  rt::Runtime runtime{rt::Runtime::Options{.worker_threads = 2}};
  test::CapturingClient capture;
  const ServerHandle handle{capture.client, ServerState::create()};
  auto both_sent = [&] {
    return !capture.sent("workspace/semanticTokens/refresh").empty() &&
           !capture.sent("workspace/codeLens/refresh").empty();
  };
  runtime.block_on([&]() -> rt::Task<void> {
    co_await server::refresh_semantic_tokens(handle);
    co_await server::refresh_code_lens(handle);
    // Both support flags still have their initial value here, and the two awaited calls return
    // without writing a message.
    EXPECT_TRUE(capture.sink->messages().empty());
    handle.state->semantic_tokens_refresh_support = true;
    handle.state->code_lens_refresh_support = true;
    // The editor never answers here: the requests are seen on the wire, then given up.
    auto tokens = rt::spawn(server::refresh_semantic_tokens(handle));
    auto lens = rt::spawn(server::refresh_code_lens(handle));
    // At most 400 rounds of 5 ms, about 2 s; the expectations after the block report a request
    // that did not show up.
    for (int i = 0; i < 400 && !both_sent(); ++i) co_await rt::sleep(5ms);
    // The tasks wait for answers that will not come, so they are aborted before the joins, which
    // would otherwise be left waiting.
    tokens.abort();
    lens.abort();
    (void)co_await tokens.join();
    (void)co_await lens.join();
  });
  // The counts cover the whole test, so exactly one also shows that the calls made without the
  // flags sent nothing.
  EXPECT_EQ(capture.sent("workspace/semanticTokens/refresh").size(), 1u);
  EXPECT_EQ(capture.sent("workspace/codeLens/refresh").size(), 1u);
}

}  // namespace
}  // namespace qelvok::lsp
