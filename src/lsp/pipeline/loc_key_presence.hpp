#pragma once
// Which keys of the published localisation index are still defined. The index is built from the
// files as the last localisation rebuild read them; a key later removed from a workspace file (in
// the editor's text, in the file on disk, or with the file itself) stays in it. Such a key is
// retracted once no source defines it any more: no open document's text, no file recorded from
// disk since, no other workspace file as the rebuild read it, no parent mod and no base game.
// Validation reads the index through a view that leaves the retracted keys out, so a script
// using a key that went is told at once, whichever way the key went. A key defined again leaves
// the set when its definition is recorded.
#include <memory>
#include <string>
#include <string_view>

#include "support/text_map.hpp"

namespace qelvok::lsp {

struct ServerState;

namespace validate {

// A key as the localisation tables keep it: full Unicode lower-casing.
std::string lowered_loc_key(std::string_view key);

// The keys (lower-cased) the key-location index records for the workspace file `uri`: what the
// last rebuild, or the last read of the file from disk, found in it. Walks the key lists until
// the file's recorded count is met.
support::TextSet recorded_file_keys(ServerState& state, std::string_view uri);

// Decides anew, for each of `keys` (any letter case), whether the index holds it while no source
// defines it, and updates the retracted set. Takes the locks it needs one at a time: the caller
// holds none of the server's locks.
void reconsider_loc_keys(ServerState& state, const support::TextSet& keys);

// After a rebuild published a new index: the retracted set starts again from the keys the files
// open in the editor no longer define.
void reset_retracted_loc_keys(ServerState& state);

// The current retracted set (null while empty).
std::shared_ptr<const support::TextSet> retracted_loc_keys(ServerState& state);

}  // namespace validate

}  // namespace qelvok::lsp
