#pragma once

// Runs background work as a task of its own and reports its failure under a label.

#include <string>

#include "runtime/runtime.hpp"

namespace qelvok::lsp::scan {

// Spawns `work` as a task of its own and waits for it. When the task fails (an exception
// escaped it, or it was aborted) logs the error event "{label} panicked: {failure}" (target
// `qelvok_lsp::scan`). Never fails itself. True when the task failed.
rt::Task<bool> run_labelled_task(std::string label, rt::Task<void> work);

}  // namespace qelvok::lsp::scan
