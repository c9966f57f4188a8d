/*
 * Asks the editor to request semantic tokens or code lenses again. Both entry points read an
 * atomic support flag and share refresh(), which sends from a separate task and waits for it.
 */
#include "lsp/core/client_refresh.hpp"

#include <string>

#include "lsp/core/state.hpp"

namespace qelvok::lsp::server {
namespace {

// The client is taken by value, so the task does not depend on the caller's handle.
rt::Task<void> refresh(jsonrpc::Client client, bool supported, const char* method) {
  if (!supported) co_return;
  // The job owns its client and method text because it can outlive a caller that is dropped.
  auto job = [client = std::move(client), method = std::string(method)]() -> rt::Task<jsonrpc::RequestResult> {
    auto request = client.send_request(method);
    co_return co_await std::move(request);
  };
  auto wait = scan::spawn_and_wait(std::move(job));
  co_await std::move(wait);
}

}  // namespace

rt::Task<void> refresh_semantic_tokens(const ServerHandle& handle) {
  const bool supported = handle.state->semantic_tokens_refresh_support.load(std::memory_order_acquire);
  return refresh(handle.client, supported, "workspace/semanticTokens/refresh");
}

rt::Task<void> refresh_code_lens(const ServerHandle& handle) {
  const bool supported = handle.state->code_lens_refresh_support.load(std::memory_order_acquire);
  return refresh(handle.client, supported, "workspace/codeLens/refresh");
}

}  // namespace qelvok::lsp::server
