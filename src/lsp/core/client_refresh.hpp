#pragma once
// Requests that tell the editor to throw away and re-request data computed earlier: semantic
// tokens (workspace/semanticTokens/refresh) and code lenses (workspace/codeLens/refresh). Each
// is sent only to an editor that announced support for it, and each call sends its own request.
#include <type_traits>
#include <utility>

#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerHandle;
}

namespace qelvok::lsp::scan {

// Runs `job` (a callable giving a task; it owns what it uses) as a task of its own and waits for
// it to end, dropping its output or failure. A caller dropped while waiting does not stop the job.
template <class F, class = std::enable_if_t<std::is_invocable_v<F&>>>
rt::Task<void> spawn_and_wait(F job) {
  auto handle = rt::spawn(std::move(job));
  co_await handle.join();
}

}  // namespace qelvok::lsp::scan

namespace qelvok::lsp::server {

// Sends workspace/semanticTokens/refresh and waits for the answer, when the editor supports it;
// otherwise does nothing. Failures are dropped.
rt::Task<void> refresh_semantic_tokens(const ServerHandle& handle);

// The same for workspace/codeLens/refresh.
rt::Task<void> refresh_code_lens(const ServerHandle& handle);

}  // namespace qelvok::lsp::server
