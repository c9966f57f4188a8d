#pragma once
// The cache purge of "clearAllCaches": removes the parse cache and the base-game cache files that
// lie directly in the cache directory, and nothing else. A cache directory that is a symbolic link
// is refused. Synchronous file-system work; takes no lock of the server state.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qelvok::lsp::cache_purge {

inline constexpr std::string_view kTarget = "qelvok_lsp::cache_purge";

struct CachePurgeReport {
  std::uint64_t removed = 0;
  std::vector<std::string> errors;  // "{path}: {failure}", in the order they happened
};

// Never fails as a whole: every failure is an entry of `errors`. A missing directory is an empty
// report.
CachePurgeReport purge_cache_dir(const std::filesystem::path& cache_dir);

}  // namespace qelvok::lsp::cache_purge
