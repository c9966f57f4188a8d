#pragma once
// The directories whose files the server may read and edit, derived from the configured roots.
#include "lsp/config/settings.hpp"

namespace qelvok::lsp::config {

// Recomputes `edit_roots` (the canonical workspace folders, in order) and `read_roots` (the edit
// roots, then the canonical base-game directory, parent mods and rules directory). A path that
// cannot be canonicalised is left out. The rules directory is left out when it contains or
// equals an edit root. The cache directory takes no part. Both lists are replaced by new shared
// lists; holders of the old ones keep a valid snapshot. Touches the file system; the caller
// holds the settings write lock.
void refresh_authorized_roots(WorkspaceRoots& roots);
inline void refresh_authorized_roots(Settings& settings) { refresh_authorized_roots(settings.roots); }

}  // namespace qelvok::lsp::config
