#pragma once
// The localisation text table: the localised texts of each key, per file and language. Kept in
// the server state behind its own reader/writer lock.
//
// Not filled yet: the record is empty until the collection of texts lands.

namespace qelvok::lsp {

struct LocText {};

}  // namespace qelvok::lsp
