/*
 * Picks the cache directory from the environment, with a temporary directory as the last resort;
 * it only builds a path.
 */
#include "lsp/config/cache_dir.hpp"

#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>

#include "support/environment.hpp"

namespace qelvok::lsp::paths {
namespace {


// The variable's value when it is set, not empty and valid UTF-8.
std::optional<std::string_view> usable_env(const char* name) {
  auto text = support::env_text(name);
  // An empty variable counts as unset; otherwise an empty XDG_CACHE_HOME would give the relative
  // path "qelvok".
  if (!text || text->empty()) return std::nullopt;
  return text;
}

std::filesystem::path temp_dir() {
  std::error_code ec;
  // This overload reports a failure through ec instead of throwing, and the fixed path below then
  // takes over.
  auto dir = std::filesystem::temp_directory_path(ec);
  if (ec || dir.empty()) {
#ifdef _WIN32
    return "C:/Windows/Temp";
#else
    return "/tmp";
#endif
  }
  return dir;
}

}  // namespace

std::filesystem::path default_cache_dir() {
  if (const auto xdg = usable_env("XDG_CACHE_HOME")) return std::filesystem::path(*xdg) / "qelvok";
  if (const auto local = usable_env("LOCALAPPDATA")) return std::filesystem::path(*local) / "qelvok";
  if (const auto home = usable_env("HOME")) return std::filesystem::path(*home) / ".cache" / "qelvok";
  return temp_dir() / "qelvok";
}

}  // namespace qelvok::lsp::paths
