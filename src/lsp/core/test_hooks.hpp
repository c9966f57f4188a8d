#pragma once

// Test hooks that tell an end-to-end test, through a file, that something happened inside the
// server. Each is off unless its environment variable names a file.

#include <string_view>

namespace qelvok::lsp::test_hooks {

// When the environment variable `variable` is set and its value is valid UTF-8, writes `bytes`
// to the file it names (created or replaced whole, through a temporary file renamed over it, so a
// reader sees either no file or all of it). Any failure is ignored.
void write_hook_file(const char* variable, std::string_view bytes) noexcept;

}  // namespace qelvok::lsp::test_hooks
