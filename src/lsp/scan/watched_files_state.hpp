#pragma once
// What the watched batch keeps per file in the server state (the stat of the content it last
// applied): each member carries its own lock.

namespace qelvok::lsp {

struct WatchedFilesState {};

}  // namespace qelvok::lsp
