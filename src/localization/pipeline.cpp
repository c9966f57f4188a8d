/*
 * Loads localisation files in parallel and returns one outcome per path, in the order of the
 * paths. Each file is read under a size cap, charged to a byte counter the caller owns, tested
 * against the language filter and then parsed. The tasks share that counter, and so do several
 * calls when the caller passes the same one.
 */
#include "localization/pipeline.hpp"

#include <limits>

#include "rules/load_read.hpp"
#include "support/hash.hpp"
#include "support/parallel.hpp"

namespace qelvok::localization::pipeline {
namespace {

LocLoadOutcome load_one(const std::filesystem::path& file_path, const ScanBudget& budget,
                        std::atomic<std::uint64_t>& bytes_used, const LanguageFilter& filter) {
  std::string path = file_path.string();
  const std::uint64_t cap =
      budget.max_read_bytes == 0 ? std::numeric_limits<std::uint64_t>::max() : budget.max_read_bytes;
  auto read = rules::read_text_file_capped(file_path, cap);
  if (auto* error = std::get_if<rules::FileScanError>(&read))
    return LocLoadOutcome{service::LoadError{std::move(path), "IO error: " + error->display()}, std::nullopt};
  auto& capped = std::get<rules::CappedText>(read);
  // Charged before the language test, so files the filter rejects still use up budget.
  if (!charge_budget(bytes_used, capped.bytes_read, budget.max_total_bytes))
    return LocLoadOutcome{service::LoadError{std::move(path), "scan byte budget exceeded"}, std::nullopt};
  // CSV files skip this test because one can hold several languages. A rejected file counts as a
  // success with no files and no record.
  if (filter && !service::is_csv_path(path)) {
    const Language language = service::detect_file_language(capped.text, path);
    if (language != Language::Unknown && !language_wanted(filter, language))
      return LocLoadOutcome{std::vector<LocalisationFile>{}, std::nullopt};
  }
  // Must be built before the next call, which moves the path and the text away.
  ParsedRecord record{path, capped.bytes_read, content_hash(capped.text)};
  auto result = service::load_loc_file(std::move(path), std::move(capped.text), static_cast<std::uint8_t>(capped.encoding));
  return LocLoadOutcome{std::move(result), std::move(record)};
}

}  // namespace

std::uint64_t content_hash(std::string_view text) noexcept { return support::fnv1a64(text); }

bool charge_budget(std::atomic<std::uint64_t>& bytes_used, std::uint64_t size, std::uint64_t max_total_bytes) noexcept {
  if (max_total_bytes == 0) return true;
  std::uint64_t seen = bytes_used.load(std::memory_order_acquire);
  while (true) {
    const std::uint64_t total =
        size > std::numeric_limits<std::uint64_t>::max() - seen ? std::numeric_limits<std::uint64_t>::max() : seen + size;
    // With a limit of 100 and 90 used, 20 is refused and the counter stays at 90, so a later 10
    // still fits.
    if (total > max_total_bytes) return false;
    if (bytes_used.compare_exchange_weak(seen, total, std::memory_order_acq_rel, std::memory_order_acquire))
      return true;
  }
}

std::vector<LocLoadOutcome> load_loc_files(std::span<const std::filesystem::path> paths, const ScanBudget& budget,
                                           std::atomic<std::uint64_t>& bytes_used, const LanguageFilter& filter) {
  std::vector<LocLoadOutcome> outcomes(paths.size());
  support::parallel_for(std::size_t{0}, paths.size(), [&](std::size_t i) {
    try {
      // Each task writes only its own slot, and an exception becomes that file's error.
      outcomes[i] = load_one(paths[i], budget, bytes_used, filter);
    } catch (const std::exception& error) {
      outcomes[i] = LocLoadOutcome{service::LoadError{paths[i].string(), std::string("IO error: ") + error.what()},
                                   std::nullopt};
    }
  });
  return outcomes;
}

}  // namespace qelvok::localization::pipeline
