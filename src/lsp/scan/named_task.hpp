#pragma once

// Runs the server's long-lived and background work as tasks of their own under a name, so that a
// failure is logged with that name and never reaches the caller.

#include <string_view>

#include "runtime/runtime.hpp"

namespace qelvok::lsp::scan {

// Spawns `work` as a task of its own and waits for it to end. When the task fails (an exception
// escaped it) or is cancelled, logs one error event (target `qelvok_lsp::scan`)
// "{name} panicked: {error}" and answers true; the error is "task {id} panicked with message
// {text in double quotes, escaped}", "task {id} panicked" (a failure with no text) or
// "task {id} was cancelled". A task that completes answers false. Never fails itself. `name`
// must outlive the call (the callers pass literals).
rt::Task<bool> run_named_task(std::string_view name, rt::Task<void> work);

}  // namespace qelvok::lsp::scan
