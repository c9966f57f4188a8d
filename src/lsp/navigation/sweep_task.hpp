#pragma once
// The budgeted document sweep run as one step of a request: the open buffers and disk files a
// request captured, worked on by one blocking-pool task.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lsp/navigation/sweep.hpp"
#include "lsp/navigation/text_snapshot.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerState;
}

namespace qelvok::lsp::navigation {

// Runs `worker(uri, text)` (or `worker(uri, text, source)`, sweep.hpp) over `open`, then `disk`,
// several disk files at once, under a fresh `access::kNavigationReadBudget` on the blocking pool,
// and gives the records in that order, or the sweep's read or budget error; a task that failed is
// `read_failed_error()`. Whether the open documents changed meanwhile is the caller's check.
template <class Worker>
auto sweep_in_parallel(ServerState& state, std::vector<OpenEntry> open, std::vector<std::string> disk, Worker worker)
    -> rt::Task<NavigationResult<SweepRecords<Worker>>> {
  using Result = NavigationResult<SweepRecords<Worker>>;
  auto sweep = [open = std::move(open), disk = std::move(disk), roots = read_roots(state),
                worker = std::move(worker)]() {
    access::TextReadBudget budget(access::kNavigationReadBudget);
    return sweep_documents_in_parallel(open, disk, roots, budget, worker);
  };
  std::optional<Result> swept;
  try {
    auto sweeping = rt::spawn_blocking(std::move(sweep));
    swept = co_await std::move(sweeping);
  } catch (...) {
    co_return read_failed_error();
  }
  co_return std::move(*swept);
}

}  // namespace qelvok::lsp::navigation
