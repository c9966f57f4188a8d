#pragma once
// The change fingerprint of a list of files: what the quiet scans compare to tell whether any
// listed file appeared, went or changed since the last scan.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "file_manager/scan_settings.hpp"

namespace qelvok::file_manager {

// A file's path (its bytes, which outlive the call) and its stamp when the walk that found it
// read one already.
struct StampedPath {
  std::string_view path;
  std::optional<FileStamp> stamp;
};

// A stable digest of the paths (sorted byte by byte) and, per path, the presence and value of its
// last-write time (nanoseconds since 1970; none before 1970 or when the metadata cannot be read).
// The stamps not given are read here, on the data-parallel pool from 512 of them on; the value is
// the same either way.
std::uint64_t files_fingerprint(std::vector<StampedPath> files);

}  // namespace qelvok::file_manager
