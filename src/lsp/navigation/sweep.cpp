/*
 * Prices and reads the documents that a sweep hands to its workers. A disk file passes
 * authorisation, a regular-file test and a size cap, then has its budget reserved before its bytes
 * are read. Its decoded text leaves with that charge still held.
 */
#include "lsp/navigation/sweep.hpp"

#include <filesystem>
#include <limits>
#include <system_error>

#include "file_manager/decode.hpp"

namespace qelvok::lsp::navigation {

std::uint64_t open_entry_charge(std::uint64_t length) noexcept {
  // Adding one to the 64-bit maximum would wrap to 0 and charge nothing.
  return length == std::numeric_limits<std::uint64_t>::max() ? length : length + 1;
}

NavigationResult<SweepText> read_for_sweep(const std::string& uri, const access::RootList& roots,
                                           access::TextReadBudget& budget) {
  const auto path = access::authorize_read(uri, roots);
  if (!path) return read_failed_error();
  std::error_code error;
  // Does not follow links: a path that is itself a link is refused here.
  const auto status = std::filesystem::symlink_status(*path, error);
  if (error || !std::filesystem::is_regular_file(status)) return read_failed_error();
  const std::uint64_t size = std::filesystem::file_size(*path, error);
  if (error || size > access::kReadCap) return read_failed_error();
  const std::uint64_t charge = access::read_reservation(size);
  if (!budget.reserve(charge)) return budget_exceeded_error();
  // The read checks the open file again: a file that grew past its measured size is refused.
  auto raw = access::read_raw_capped(*path, size);
  if (raw.kind != access::RawRead::Kind::Bytes) {
    // The caller gets no `SweepText` on this path, so the charge has to be given back here.
    budget.release(charge);
    return read_failed_error();
  }
  auto decoded = file_manager::decode_text(std::move(raw.bytes));
  return SweepText{std::move(decoded.first), charge};
}

}  // namespace qelvok::lsp::navigation
