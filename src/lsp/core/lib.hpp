#pragma once

namespace qelvok::lsp {

// Runs the language server until standard input ends: installs logging, builds the runtime,
// blocks the calling thread on the server's main task, then shuts the runtime down. A runtime
// that cannot be built ends the process with a failure status.
void run();

}  // namespace qelvok::lsp
