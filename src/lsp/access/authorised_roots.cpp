/*
 * Canonicalises the configured directories and rebuilds the two root lists from them. The edit
 * list is built first, because the read list starts as a copy of it and the rules directory is
 * tested against it. Both finished lists are then published as new shared objects. A directory
 * that fails to canonicalise costs only its own entry.
 */
#include "lsp/access/authorised_roots.hpp"

#include <system_error>

namespace qelvok::lsp::config {
namespace {

std::optional<std::filesystem::path> canonical_or_none(const std::filesystem::path& path) {
  if (path.empty()) return std::nullopt;
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  return canonical;
}

// Whether every component of `dir` leads `path`, component by component.
bool starts_with_components(const std::filesystem::path& path, const std::filesystem::path& dir) {
  auto p = path.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
    if (d->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *d) return false;
  }
  return true;
}

}  // namespace

void refresh_authorized_roots(WorkspaceRoots& roots) {
  PathList edit;
  edit.reserve(roots.workspace_folders.size());
  for (const auto& folder : roots.workspace_folders)
    if (auto canonical = canonical_or_none(folder)) edit.push_back(std::move(*canonical));

  PathList read = edit;
  if (roots.base_game_dir)
    if (auto canonical = canonical_or_none(*roots.base_game_dir)) read.push_back(std::move(*canonical));
  for (const auto& mod : roots.parent_mods)
    if (auto canonical = canonical_or_none(mod)) read.push_back(std::move(*canonical));
  if (roots.rules_dir) {
    if (auto canonical = canonical_or_none(*roots.rules_dir)) {
      // A rules directory /w covers an edit root /w/mod and is left out. /w/mod/rules does not
      // cover /w/mod, whose components run out first, so it is added.
      const bool covers_edit_root = std::any_of(edit.begin(), edit.end(), [&](const std::filesystem::path& root) {
        return starts_with_components(root, *canonical);
      });
      if (!covers_edit_root) read.push_back(std::move(*canonical));
    }
  }

  roots.read_roots = std::make_shared<const PathList>(std::move(read));
  roots.edit_roots = std::make_shared<const PathList>(std::move(edit));
}

}  // namespace qelvok::lsp::config
