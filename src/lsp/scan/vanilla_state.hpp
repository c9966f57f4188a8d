#pragma once
// What base-game indexing keeps in the server state: each member carries its own lock.

namespace qelvok::lsp {

struct BaseGameState {};

}  // namespace qelvok::lsp
