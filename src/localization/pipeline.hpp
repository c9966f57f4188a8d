#pragma once
// Loading many localisation files at once: each file is read, filtered by its header language and
// parsed on the data-parallel pool, under a per-file read cap and a total byte budget shared with
// the rest of a scan. Every path gives one outcome, in input order; no file can stop the others.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "localization/index.hpp"
#include "localization/service.hpp"
#include "rules/load.hpp"

namespace qelvok::localization::pipeline {

// The limits of a scan the loader reads: `max_total_bytes` and `max_read_bytes` (0: no limit).
using ScanBudget = rules::ScanBudget;

// What the parser was handed: the path text, the bytes charged and a stable hash of the text.
struct ParsedRecord {
  std::string path;
  std::uint64_t bytes = 0;
  std::uint64_t content_hash = 0;
};

struct LocLoadOutcome {
  service::LoadResult result;           // the document's files (possibly none), or (path, message)
  std::optional<ParsedRecord> parsed;  // present only when the text reached the parser
};

// The stable 64-bit hash of a decoded text (the same text gives the same value in every run).
std::uint64_t content_hash(std::string_view text) noexcept;

// Charges `size` bytes against `max_total_bytes` (0: no limit) with a compare-and-swap loop;
// false when the total would pass the budget (the counter is then unchanged).
bool charge_budget(std::atomic<std::uint64_t>& bytes_used, std::uint64_t size, std::uint64_t max_total_bytes) noexcept;

std::vector<LocLoadOutcome> load_loc_files(std::span<const std::filesystem::path> paths, const ScanBudget& budget,
                                           std::atomic<std::uint64_t>& bytes_used, const LanguageFilter& filter);

}  // namespace qelvok::localization::pipeline
