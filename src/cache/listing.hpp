#pragma once
// How the budget pass lists a signature folder (private to the cache): the names come from one
// directory walk, then each file's metadata is read, one file after the other on the calling
// thread or spread over the data-parallel pool. Opening the cache on a hit lists the folder in
// use before any lookup can start, so it spreads the calls; the prunes after a pass that stored
// trees run in the background and keep to their thread.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "cache/workspace.hpp"

namespace qelvok::cache::workspace::detail {

enum class Listing : std::uint8_t { OnThread, Parallel };

// `list_entries` and `prune` with the listing's way of reading metadata; the results are the same.
std::vector<CacheFileEntry> list_entries(const std::filesystem::path& folder, Listing listing);
void prune(const std::filesystem::path& cache_root, SettingsSignature signature, Listing listing);

}  // namespace qelvok::cache::workspace::detail
