#pragma once
// Which keys of the published localisation index are still defined. The index is built from the
// files as the last localisation rebuild read them; a key later removed from a workspace file (in
// the editor's text, in the file on disk, or with the file itself) stays in it. Such a key is
// retracted once no source defines it any more: no open document's text, no file recorded from
// disk since, no other workspace file as the rebuild read it, no parent mod and no base game.
// Validation reads the index through a view that leaves the retracted keys out, so a script
// using a key that went is told at once, whichever way the key went. A key defined again leaves
// the set when its definition is recorded.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "index/shared_text.hpp"
#include "support/text_map.hpp"

namespace qelvok::lsp {

struct ServerState;

namespace validate {

// A key as the localisation tables keep it: full Unicode lower-casing.
std::string lowered_loc_key(std::string_view key);

// The keys (lower-cased) the key-location index records for the workspace file `uri`: what the
// last rebuild, or the last read of the file from disk, found in it. Reads the file's own key
// list, checked against each key's locations.
support::TextSet recorded_file_keys(ServerState& state, std::string_view uri);

// Decides anew, for each of `keys` (any letter case), whether the index holds it while no source
// defines it, and updates the retracted set. Takes the locks it needs one at a time: the caller
// holds none of the server's locks. Of two decisions about a key the later one wins, in whatever
// order they update the set.
void reconsider_loc_keys(ServerState& state, const support::TextSet& keys);

// The two steps of `reconsider_loc_keys`. A decision is numbered after the change it answers (the
// caller calls once the change is in place) and before it reads anything: its
// verdict changes a key's place in the set only when no later-numbered decision about that key
// was applied first, and not at all when it was numbered before the set last started again.
// Every decision taken is to be applied, once.
struct LocKeyVerdict {
  std::uint64_t number = 0;
  index::SharedTextSet defined;    // lower-cased keys some source defines (or the index lacks)
  index::SharedTextSet undefined;  // lower-cased keys the index holds while no source defines them
};
LocKeyVerdict decide_loc_keys(ServerState& state, const support::TextSet& keys);
// Returns the keys that joined or left the set.
std::vector<index::SharedText> apply_loc_key_verdict(ServerState& state, const LocKeyVerdict& verdict);

// Removes the workspace localisation files `uris` from the key-location index and then decides
// their keys, together with `also` (any letter case): the keys no other file of the index names are
// decided file by file, without a look at the index's other files; only the others are checked
// against the files left. Returns the keys that joined or left the retracted set.
std::vector<index::SharedText> retract_removed_file_keys(ServerState& state, const std::vector<std::string>& uris,
                                                         const support::TextSet& also);

// After a rebuild published a new index: the retracted set starts again from the keys the files
// open in the editor no longer define.
void reset_retracted_loc_keys(ServerState& state);

// The current retracted set (null while empty).
std::shared_ptr<const index::SharedTextSet> retracted_loc_keys(ServerState& state);

}  // namespace validate

}  // namespace qelvok::lsp
