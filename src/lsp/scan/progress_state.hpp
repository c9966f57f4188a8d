#pragma once
// What the scan's progress reporting keeps in the server state beyond the loading-bar lock and
// flags: each member carries its own lock.

namespace qelvok::lsp {

struct ScanProgressState {};

}  // namespace qelvok::lsp
