#include "lsp/core/lib.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "lsp/core/server.hpp"
#include "profiling/profiling.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {

void run() {
  // Before any thread exists: the runtime's threads and every task log through it.
  profiling::init_logging();

  std::optional<rt::Runtime> runtime;
  try {
    runtime.emplace();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qelvok-server: cannot build the asynchronous runtime: %s\n", e.what());
    std::fflush(stderr);
    std::exit(1);
  }

  // The main task runs on this thread; everything it spawns runs on the worker threads.
  runtime->block_on(serve());
  // Pending tasks are dropped; blocking work already running is waited for.
  runtime->shutdown();
}

}  // namespace qelvok::lsp
