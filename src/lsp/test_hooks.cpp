#include "lsp/test_hooks.hpp"

#include <cstdlib>
#include <fstream>
#include <string>

#include "support/text_decode.hpp"

namespace qelvok::lsp::test_hooks {

void write_hook_file(const char* variable, std::string_view bytes) noexcept {
  try {
    const char* path = std::getenv(variable);
    if (path == nullptr || !support::is_valid_utf8(path)) return;
    std::ofstream out(std::string(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  } catch (...) {
  }
}

}  // namespace qelvok::lsp::test_hooks
