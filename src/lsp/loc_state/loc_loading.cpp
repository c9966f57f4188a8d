/*
 * Reads and parses localisation files in parallel and gathers the results in the order of the
 * paths. Each worker runs the single-file function, which shares with the others only the counter
 * of bytes read and returns early with an empty result when a file is to be left out.
 */
#include "lsp/loc_state/loc_loading.hpp"

#include <limits>
#include <variant>

#include "file_manager/text_file.hpp"
#include "localization/pipeline.hpp"
#include "localization/service.hpp"
#include "support/parallel.hpp"

namespace qelvok::lsp::scan::loc {

namespace fm = file_manager;
namespace service = localization::service;

LocFileLoad load_workspace_loc_file(const std::filesystem::path& path, const fm::ScanBudget& budget,
                                    std::atomic<std::uint64_t>& bytes_used,
                                    const localization::LanguageFilter& filter) {
  LocFileLoad out;
  std::string text_path = fm::display_path(path);
  // With no per-file limit the cap becomes the largest 64-bit value, so the reader needs no
  // special case.
  const std::uint64_t cap =
      budget.max_read_bytes == 0 ? std::numeric_limits<std::uint64_t>::max() : budget.max_read_bytes;
  auto read = fm::read_text_file_capped(path, cap);
  if (!read) return out;
  fm::TextFile& file = read.value();
  // The charge comes before the language probe, so a file skipped for its language still uses up
  // budget.
  if (!localization::pipeline::charge_budget(bytes_used, file.size, budget.max_total_bytes)) return out;
  if (filter && !service::is_csv_path(text_path)) {
    const localization::Language language = service::detect_file_language(file.text, text_path);
    // A file whose language cannot be told is loaded, not skipped.
    if (language != localization::Language::Unknown && !localization::language_wanted(filter, language)) return out;
  }
  // Must run before the parse below, which moves both the text and its path away.
  if (file.size <= kIgnoreScanLimit) {
    out.ignores.emplace(text_path, FileIgnores{localization::pipeline::content_hash(file.text),
                                               validation::inline_ignore::parse_inline_ignores(file.text)});
  }
  auto loaded = service::load_loc_file(std::move(text_path), std::move(file.text),
                                       static_cast<std::uint8_t>(file.encoding));
  if (auto* records = std::get_if<std::vector<localization::LocalisationFile>>(&loaded)) {
    out.records = std::move(*records);
  }
  return out;
}

LoadedWorkspaceLoc load_workspace_loc(std::span<const std::filesystem::path> paths, const fm::ScanBudget& budget,
                                      const localization::LanguageFilter& filter) {
  // One slot per path: workers write to different elements, so no lock is needed, and the slots
  // keep the input order.
  std::vector<LocFileLoad> outcomes(paths.size());
  std::atomic<std::uint64_t> bytes_used{0};
  support::parallel_for(std::size_t{0}, paths.size(), [&](std::size_t i) {
    try {
      outcomes[i] = load_workspace_loc_file(paths[i], budget, bytes_used, filter);
    } catch (const std::exception&) {
      outcomes[i] = LocFileLoad{};  // an unexpected failure leaves the file out, like a read error
    }
  });
  LoadedWorkspaceLoc out;
  std::size_t count = 0;
  // A file can yield several records or none: outcomes with 2, 0 and 1 records reserve 3.
  for (const auto& outcome : outcomes) count += outcome.records.size();
  out.files.reserve(count);
  for (auto& outcome : outcomes) {
    for (auto& record : outcome.records) out.files.push_back(std::move(record));
    // For a path listed twice the later ignores win, while the records of both are kept.
    if (outcome.ignores) out.inline_ignores.insert_or_assign(std::move(outcome.ignores->first),
                                                             std::move(outcome.ignores->second));
  }
  return out;
}

}  // namespace qelvok::lsp::scan::loc
