#pragma once
// The guard of a rename: the state of every open document and the store's change counter taken
// before the edits are collected, compared again before the edit is answered.
#include <cstdint>
#include <optional>

#include "support/text_map.hpp"

namespace qelvok::analysis::rename {

// An open document as the store knows it: the client's version and the store's validation
// generation (its text hash), when it keeps one.
struct OpenState {
  std::int32_t version = 0;
  std::optional<std::uint64_t> generation;
  friend bool operator==(const OpenState&, const OpenState&) = default;
};

struct DocumentVersions {
  support::TextMap<OpenState> versions;  // URI text -> state, every open document
  std::uint64_t edit_counter = 0;

  // The captured state of a URI; none when it was not open.
  std::optional<OpenState> captured(std::string_view uri) const {
    const auto it = versions.find(uri);
    if (it == versions.end()) return std::nullopt;
    return it->second;
  }
};

// A document is unchanged when it is not open now and was not at capture, or open in both with
// the same version and the same generation (both absent or equal).
inline bool document_unchanged(const DocumentVersions& captured, std::string_view uri,
                               const std::optional<OpenState>& now) {
  return captured.captured(uri) == now;
}

}  // namespace qelvok::analysis::rename
