#pragma once
// The files the server writes itself (the diagnostics baseline and, while a capture runs, the
// capture's target and temporary file). The watched-file intake consumes their events, and
// document exclusion, the scan and localisation discovery leave them alone. Paths are compared
// component by component, so separators, repeated separators, a trailing separator and "."
// components do not matter.
#include <filesystem>
#include <optional>
#include <vector>

namespace qelvok::lsp {
struct PublicationState;
}

namespace qelvok::lsp::state {

// One server-owned path; `primary` only for the diagnostics baseline file.
struct ExternalRoot {
  std::filesystem::path path;
  bool primary = false;
};

// The server-owned paths of the publication record (the caller holds its lock), in this order:
// the baseline file (primary), then, while a capture runs, its target and its temporary file.
std::vector<ExternalRoot> external_roots(const PublicationState& publication);

}  // namespace qelvok::lsp::state

namespace qelvok::lsp::paths {

// Whether two paths name the same place, component by component (empty and "." components
// ignored; nothing is resolved on disk).
bool same_components(const std::filesystem::path& a, const std::filesystem::path& b);

// The last component of a path ("." and empty components ignored); none for a root, an empty
// path or a final "..".
std::optional<std::filesystem::path> final_component(const std::filesystem::path& path);

}  // namespace qelvok::lsp::paths
