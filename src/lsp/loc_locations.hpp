#pragma once
// The key-location index: where each localisation key is defined, per file. Kept in the server
// state behind its own reader/writer lock.
//
// Not filled yet: the record is empty until the collection of key locations lands.

namespace qelvok::lsp {

struct LocLocations {};

}  // namespace qelvok::lsp
