/*
 * Names the base-game cache file and reports what is found at that name. The fingerprint joins the
 * game folder with a hash of the rule names, and the file name carries a digest of that
 * fingerprint. A change in either therefore leads to another file name, and files left under
 * earlier names are what the status counts as other caches.
 */
#include "lsp/base_game_cache.hpp"

#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "index/vanilla_export.hpp"
#include "lsp/cache_dir.hpp"
#include "lsp/state.hpp"
#include "support/hash.hpp"

namespace qelvok::lsp::vanilla_cache {

namespace fs = std::filesystem;

namespace {

std::string hex16(std::uint64_t value) {
  // Sixteen zero-padded digits plus the terminating NUL; 255 gives "00000000000000ff".
  char buffer[17];
  std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(value));
  return buffer;
}

std::string file_prefix(std::string_view game_key) {
  return "vanilla-" + index::vanilla_cache::sanitize_name_part(game_key) + "-";
}

}  // namespace

std::string cache_fingerprint(const fs::path& base_game_dir, const rules::RuleSet& rules) {
  std::uint64_t hash = support::kFnvOffsetBasis;
  auto add = [&hash](std::string_view text) {
    hash = support::fnv1a64(text, hash);
    // The NUL after each name marks its end, so "ab", "c" and "a", "bc" hash differently. The
    // explicit length is needed because a plain "\0" literal would convert to an empty view.
    hash = support::fnv1a64(std::string_view("\0", 1), hash);
  };
  for (const auto& type : rules.types) add(type.name);
  for (const auto& e : rules.enums) add(e.name);
  for (const auto& alias : rules.aliases) add(alias.key);
  return base_game_dir.string() + "|rs:" + hex16(hash);
}

CacheStatus describe_cache_files(const fs::path& path, std::string_view game_key) {
  CacheStatus status;
  std::error_code ec;
  if (fs::exists(path, ec)) {
    status.kind = CacheStatus::Kind::Unreadable;
    status.reason = "not a vanilla cache file";
    return status;
  }
  const std::string prefix = file_prefix(game_key);
  // A folder that cannot be opened sets the error code and skips the loop, which leaves the count
  // at 0 and the status Absent.
  for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The 4 is the length of ".qzv"; the strict comparison demands at least one character between
    // prefix and extension.
    if (name.size() > prefix.size() + 4 && name.starts_with(prefix) && name.ends_with(".qzv") &&
        it->is_regular_file(ec)) {
      ++status.other_caches;
    }
  }
  status.kind = status.other_caches > 0 ? CacheStatus::Kind::Stale : CacheStatus::Kind::Absent;
  return status;
}

}  // namespace qelvok::lsp::vanilla_cache

namespace qelvok::lsp::scan::vanilla {

std::optional<std::filesystem::path> cache_file_path(const ServerHandle& handle, std::string_view game_key,
                                                     std::string_view fingerprint) {
  std::optional<std::filesystem::path> directory;
  {
    std::shared_lock lock(handle.state->settings_mutex);
    directory = handle.state->settings.cache_dir;
  }
  if (!directory) directory = paths::default_cache_dir();
  if (directory->empty()) return std::nullopt;
  char digest[17];
  std::snprintf(digest, sizeof digest, "%016llx",
                static_cast<unsigned long long>(support::fnv1a64(fingerprint)));
  return *directory / ("vanilla-" + index::vanilla_cache::sanitize_name_part(game_key) + "-" + digest + ".qzv");
}

}  // namespace qelvok::lsp::scan::vanilla
