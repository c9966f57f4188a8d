#pragma once
// The text of one document as an edit will be made against it: the open buffer with its version,
// or the file read from disk (no version).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "support/text_map.hpp"

namespace qelvok::analysis {

struct EditSnapshotEntry {
  std::optional<std::int32_t> version;  // none for a text read from disk
  std::shared_ptr<const std::string> text;
};

// URI text -> snapshot.
using EditSnapshots = support::TextMap<EditSnapshotEntry>;

}  // namespace qelvok::analysis
