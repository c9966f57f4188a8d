/*
 * Collects a localisation key's uses by sweeping the localisation files on a blocking task. The
 * files are first split into open and disk documents, the sweep runs over both, and the state
 * captured by the split is checked again before the sorted result is returned, so ranges computed
 * on outdated buffers end as an error.
 */
#include "lsp/navigation/loc_file_uses.hpp"

#include <algorithm>
#include <optional>

#include "analysis/rename/loc_key_rename.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/core/state.hpp"
#include "lsp/navigation/references.hpp"
#include "lsp/navigation/sweep.hpp"
#include "lsp/rename/loc_key_edits.hpp"

namespace qelvok::lsp::navigation {

rt::Task<NavigationResult<std::vector<protocol::Location>>> loc_file_key_uses(ServerHandle& handle, std::string key,
                                                                              boost::urls::url fallback,
                                                                              std::string encoding) {
  ServerState& state = *handle.state;
  auto listing = [shared = handle.state]() {
    return split_open_documents(*shared, rename::localisation_files(*shared));
  };
  auto splitting = rt::block_in_place(std::move(listing));
  auto split = co_await std::move(splitting);
  if (split.open.empty() && split.disk.empty()) co_return std::vector<protocol::Location>{};
  auto roots = read_roots(state);
  // The closure copies what it needs, and `split` stays behind because `split.captured` is
  // compared after the sweep.
  auto sweep = [open = split.open, disk = split.disk, roots, key, fallback, encoding]() {
    // Made inside the sweep, so the documents of one request share a budget and the next request
    // starts with a new one.
    access::TextReadBudget budget(access::kNavigationReadBudget);
    const auto worker = [&](std::string_view doc_uri, std::string_view text) {
      std::vector<protocol::Location> found;
      const auto ranges = analysis::rename::loc_file_key_references(text, key, std::string_view(encoding));
      // Leaves before the URI is parsed, so only documents with a use pay for that.
      if (ranges.empty()) return found;
      const std::string parsed(paths::parse_uri(doc_uri, fallback).buffer());
      for (const auto& r : ranges) {
        found.push_back(protocol::Location{
            parsed, protocol::Range{{r.start_line, r.start_character}, {r.end_line, r.end_character}}});
      }
      return found;
    };
    return sweep_documents_in_parallel(open, disk, roots, budget, worker);
  };
  std::optional<NavigationResult<std::vector<protocol::Location>>> swept;
  try {
    auto sweeping = rt::spawn_blocking(std::move(sweep));
    swept = co_await std::move(sweeping);
  } catch (const std::exception&) {
    co_return read_failed_error();
  }
  if (auto* error = std::get_if<NavigationError>(&*swept)) co_return std::move(*error);
  if (!documents_unchanged(state, split.captured)) co_return documents_changed_error();
  auto uses = std::get<0>(std::move(*swept));
  std::stable_sort(uses.begin(), uses.end(), [](const protocol::Location& a, const protocol::Location& b) {
    if (a.uri != b.uri) return a.uri < b.uri;
    return a.range.start < b.range.start;
  });
  co_return uses;
}

}  // namespace qelvok::lsp::navigation
