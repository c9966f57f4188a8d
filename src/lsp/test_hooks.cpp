/*
 * Writes bytes to the file whose path an environment variable gives, replacing its content; an
 * unset variable means no write, and exceptions end here because the function is noexcept.
 */
#include "lsp/test_hooks.hpp"

#include <cstdlib>
#include <fstream>
#include <string>

#include "support/environment.hpp"

namespace qelvok::lsp::test_hooks {

void write_hook_file(const char* variable, std::string_view bytes) noexcept {
  try {
    const auto path = support::env_text(variable);
    if (!path) return;
    std::ofstream out(std::string(*path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  } catch (...) {
  }
}

}  // namespace qelvok::lsp::test_hooks
