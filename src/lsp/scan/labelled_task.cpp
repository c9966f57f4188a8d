/*
 * Spawning the work separately lets the join hand a failure back as a value, which is logged and
 * turned into true, not rethrown.
 */
#include "lsp/scan/labelled_task.hpp"

#include <string>

#include "profiling/log.hpp"

namespace qelvok::lsp::scan {

rt::Task<bool> run_labelled_task(std::string label, rt::Task<void> work) {
  auto handle = rt::spawn(std::move(work));
  auto outcome = co_await handle.join();
  if (!outcome.ok()) {
    QELVOK_ERROR("qelvok_lsp::scan", label + " panicked: " + outcome.error().message());
    co_return true;
  }
  co_return false;
}

}  // namespace qelvok::lsp::scan
