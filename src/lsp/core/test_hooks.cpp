#include "lsp/core/test_hooks.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "support/environment.hpp"

namespace qelvok::lsp::test_hooks {

void write_hook_file(const char* variable, std::string_view bytes) noexcept {
  try {
    const auto path = support::env_text(variable);
    if (!path) return;
    // Written beside the target and renamed over it, so a reader never sees it half written.
    const std::string target(*path);
    const std::string temporary = target + ".tmp-" + std::to_string(::getpid());
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      if (!out.flush()) return;
    }
    std::error_code ec;
    std::filesystem::rename(temporary, target, ec);
    if (ec) std::filesystem::remove(temporary, ec);
  } catch (...) {
  }
}

}  // namespace qelvok::lsp::test_hooks
