/*
 * Resolves the cache directory to its canonical path, lets the parse cache purge its files there,
 * then goes through the directory's own entries for base-game cache files. Both steps feed one
 * removal count and one error list, and a file that fails does not stop the others. The symlink
 * test has to precede the resolution, which would follow the link and hide it.
 */
#include "lsp/commands/cache_purge.hpp"

#include <system_error>

#include "cache/workspace.hpp"
#include "index/vanilla_cache.hpp"
#include "profiling/log.hpp"

namespace qelvok::lsp::cache_purge {

namespace fs = std::filesystem;

namespace {

std::string failure_text(const fs::path& path, std::string_view failure) {
  return path.string() + ": " + std::string(failure);
}

}  // namespace

CachePurgeReport purge_cache_dir(const fs::path& cache_dir) {
  CachePurgeReport report;
  std::error_code ec;
  if (fs::symlink_status(cache_dir, ec).type() == fs::file_type::symlink && !ec) {
    QELVOK_WARN(kTarget, "cache dir is a symlink; nothing purged",
                {"path", cache_dir.string()});
    report.errors.push_back(cache_dir.string() + ": cannot purge a symlinked cache directory");
    return report;
  }
  ec.clear();
  const auto canonical = fs::canonical(cache_dir, ec);
  if (ec) {
    // A missing directory means there is nothing to purge, so it is not reported as an error.
    if (ec == std::errc::no_such_file_or_directory) return report;
    report.errors.push_back(failure_text(cache_dir, ec.message()));
    return report;
  }
  auto parse_cache = cache::workspace::purge(canonical);
  report.removed = parse_cache.removed_files;
  for (const auto& [path, error] : parse_cache.failures) report.errors.push_back(failure_text(path, error.message));

  fs::directory_iterator it(canonical, ec);
  if (ec) {
    report.errors.push_back(failure_text(canonical, ec.message()));
    return report;
  }
  // Bounded by the directory's entries; an entry that cannot be read is skipped.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    // Built from the canonical directory and the bare file name, so the removal stays directly
    // inside that directory.
    const auto path = canonical / it->path().filename();
    if (index::vanilla_cache::is_cache_file_name(path)) {
      std::error_code remove_ec;
      // remove returns false without an error code when the file is already gone; that case is
      // reported as "file vanished".
      if (fs::remove(path, remove_ec) && !remove_ec) {
        ++report.removed;
      } else {
        report.errors.push_back(failure_text(path, remove_ec ? remove_ec.message() : "file vanished"));
      }
    } else if (path.filename().string().starts_with("vanilla-")) {
      QELVOK_DEBUG(kTarget, "not a base-game cache; left alone",
                   {"path", path.string()});
    }
  }
  return report;
}

}  // namespace qelvok::lsp::cache_purge
