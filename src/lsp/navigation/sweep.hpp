#pragma once
// The budgeted document sweep of find references and rename: one worker run per candidate
// document, open ones from their buffers, the others read from disk one at a time and dropped
// once their worker ran. Unlike a snapshot read, a file that cannot be read fails the sweep.
//
// A document is charged what the sweep holds for it while its worker runs: an open buffer is
// shared with the store, so only its length (+ 1) is charged for the worker's line buffer; a disk
// file is charged `access::read_reservation(size)` (its bytes and, for a file that is not UTF-8,
// its decoded text). The budget of a sweep is `access::kNavigationReadBudget`, so every file the
// 64 MiB read cap admits can be swept while a sweep never holds more than that at once.
//
// A worker that takes a third argument is also told where the text came from
// (`TextSource::Editor` for an open buffer, `TextSource::Disk` for a file), which decides how a
// byte-order mark at its start is counted.
#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "lsp/access/access.hpp"
#include "lsp/navigation/text_snapshot.hpp"
#include "support/parallel.hpp"
#include "support/position_units.hpp"

namespace qelvok::lsp::navigation {

// `worker(uri, text, source)` when the worker takes the text's source, else `worker(uri, text)`.
template <class Worker>
auto call_sweep_worker(Worker& worker, std::string_view uri, std::string_view text, support::paths::TextSource source) {
  if constexpr (std::is_invocable_v<Worker&, std::string_view, std::string_view, support::paths::TextSource>) {
    return worker(uri, text, source);
  } else {
    return worker(uri, text);
  }
}

// The records a sweep worker gives for one document.
template <class Worker>
using SweepRecords = decltype(call_sweep_worker(std::declval<Worker&>(), std::string_view(), std::string_view(),
                                                support::paths::TextSource::Editor));

// One open document chosen by the starting request.
struct OpenEntry {
  std::string uri;
  SharedText text;
  std::int32_t version = 0;
  std::optional<std::uint64_t> generation;  // the store's text hash at capture, when it had one
};

// The charge of an open buffer of `length` bytes (saturating).
std::uint64_t open_entry_charge(std::uint64_t length) noexcept;

// A disk document read for the sweep: its text and the charge still reserved for it.
struct SweepText {
  std::string text;
  std::uint64_t charge = 0;
};

// Authorises and reads one disk document under the budget; the read error or the budget error.
// On success the charge stays reserved until the caller releases it.
NavigationResult<SweepText> read_for_sweep(const std::string& uri, const access::RootList& roots,
                                           access::TextReadBudget& budget);

// Runs `worker(uri, text)` over the open entries in order, each charged to the budget while it
// runs, appending its records to `out`; false when the budget refuses an entry.
template <class Worker, class Records>
bool sweep_open_entries(const std::vector<OpenEntry>& open, access::TextReadBudget& budget, Worker& worker,
                        Records& out) {
  for (const auto& entry : open) {
    const std::uint64_t charge = open_entry_charge(entry.text ? entry.text->size() : 0);
    if (!budget.reserve(charge)) return false;
    Records records = call_sweep_worker(worker, std::string_view(entry.uri),
                                        entry.text ? std::string_view(*entry.text) : std::string_view(),
                                        support::paths::TextSource::Editor);
    budget.release(charge);
    out.insert(out.end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
  }
  return true;
}

// Runs `worker(uri, text)` (returning a vector of records) over the open entries, then the disk
// URIs, in order, and concatenates the records. Blocking: run it as one blocking-pool task.
template <class Worker>
auto sweep_documents(const std::vector<OpenEntry>& open, const std::vector<std::string>& disk,
                     const access::SharedRoots& roots, access::TextReadBudget& budget, Worker& worker)
    -> NavigationResult<SweepRecords<Worker>> {
  using Records = SweepRecords<Worker>;
  Records out;
  if (!sweep_open_entries(open, budget, worker, out)) return budget_exceeded_error();
  const access::RootList empty;
  for (const auto& uri : disk) {
    auto read = read_for_sweep(uri, roots ? *roots : empty, budget);
    if (auto* error = std::get_if<NavigationError>(&read)) return std::move(*error);
    auto& text = std::get<SweepText>(read);
    Records records =
        call_sweep_worker(worker, std::string_view(uri), std::string_view(text.text), support::paths::TextSource::Disk);
    budget.release(text.charge);
    out.insert(out.end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
  }
  return out;
}

// The same sweep with the disk documents read and worked on several at once, for a `worker` that
// may run on several threads together: the same records in the same order, and the same error or
// exception, that of the first disk document in order whose read or worker fails. The budget
// still bounds what the reads under way hold together.
template <class Worker>
auto sweep_documents_in_parallel(const std::vector<OpenEntry>& open, const std::vector<std::string>& disk,
                                 const access::SharedRoots& roots, access::TextReadBudget& budget,
                                 const Worker& worker)
    -> NavigationResult<SweepRecords<Worker>> {
  using Records = SweepRecords<Worker>;
  Records out;
  if (!sweep_open_entries(open, budget, worker, out)) return budget_exceeded_error();
  struct Slot {
    Records records;
    std::optional<NavigationError> error;
    std::exception_ptr thrown;
  };
  const access::RootList empty;
  const access::RootList& list = roots ? *roots : empty;
  std::vector<Slot> slots(disk.size());
  // The first failing document so far: those after it are not read.
  std::atomic<std::size_t> first_failure{disk.size()};
  const auto fail_at = [&first_failure](std::size_t i) {
    std::size_t seen = first_failure.load(std::memory_order_relaxed);
    while (i < seen && !first_failure.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
    }
  };
  support::parallel_for(0, disk.size(), [&](std::size_t i) {
    if (i > first_failure.load(std::memory_order_relaxed)) return;
    try {
      auto read = read_for_sweep(disk[i], list, budget);
      if (auto* error = std::get_if<NavigationError>(&read)) {
        slots[i].error = std::move(*error);
        fail_at(i);
        return;
      }
      auto& text = std::get<SweepText>(read);
      // Given back even when the worker throws: the reads waiting for room must not wait forever.
      struct Release {
        access::TextReadBudget& budget;
        SweepText& text;
        ~Release() {
          text.text = std::string();
          budget.release(text.charge);
        }
      } release{budget, text};
      slots[i].records = call_sweep_worker(worker, std::string_view(disk[i]), std::string_view(text.text),
                                           support::paths::TextSource::Disk);
    } catch (...) {
      slots[i].thrown = std::current_exception();
      fail_at(i);
    }
  });
  for (auto& slot : slots) {
    if (slot.thrown) std::rethrow_exception(slot.thrown);
    if (slot.error) return std::move(*slot.error);
    out.insert(out.end(), std::make_move_iterator(slot.records.begin()), std::make_move_iterator(slot.records.end()));
  }
  return out;
}

}  // namespace qelvok::lsp::navigation
