/*
 * Reduces a file list to one number by sorting it, filling in the missing stamps and hashing paths
 * and stamps in order. Sorting makes the result independent of the caller's order, and has to come
 * before the unread positions are noted, as these are indices into the sorted list.
 */
#include "file_manager/fingerprint.hpp"

#include <algorithm>
#include <filesystem>

#include "support/parallel.hpp"
#include "support/siphash.hpp"

namespace qelvok::file_manager {

namespace {

constexpr std::size_t kParallelStamps = 512;

}  // namespace

std::uint64_t files_fingerprint(std::vector<StampedPath> files) {
  std::sort(files.begin(), files.end(), [](const StampedPath& a, const StampedPath& b) { return a.path < b.path; });
  std::vector<std::size_t> unread;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!files[i].stamp) unread.push_back(i);
  }
  const auto read = [&](std::size_t k) {
    // Each call writes a different element, so the calls can run in parallel.
    StampedPath& file = files[unread[k]];
    file.stamp = file_stamp(std::filesystem::path(file.path));
  };
  if (unread.size() >= kParallelStamps) {
    support::parallel_for(std::size_t{0}, unread.size(), read);
  } else {
    for (std::size_t k = 0; k < unread.size(); ++k) read(k);
  }
  support::SipHasher13 hasher(0, 0);
  for (const auto& [text, stamp] : files) {
    // The length goes first so that neighbouring fields cannot run together: "ab" then "c" is fed
    // differently from "a" then "bc".
    hasher.write_u64(text.size());
    hasher.write(text);
    hasher.write_byte(static_cast<std::uint8_t>(stamp->mark));
    if (stamp->mark == FileStamp::Mark::Present) hasher.write_u64(static_cast<std::uint64_t>(stamp->nanos));
  }
  return hasher.finish();
}

}  // namespace qelvok::file_manager
