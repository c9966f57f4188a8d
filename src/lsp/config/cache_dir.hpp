#pragma once
// Where the server keeps its cache files when the "cacheDir" setting leaves it open.
#include <filesystem>

namespace qelvok::lsp::paths {

// The first of: $XDG_CACHE_HOME/qelvok, $LOCALAPPDATA/qelvok, $HOME/.cache/qelvok, the system's
// temporary directory joined with "qelvok". A variable counts only when it is set, not empty
// and valid UTF-8; its value is used unchanged (a relative value gives a relative result).
// Nothing is created on disk. Never fails.
std::filesystem::path default_cache_dir();

}  // namespace qelvok::lsp::paths
