#pragma once
// The reference search workers and site conversions that find references, go to definition,
// workspace symbols and rename share: the localisation key under a cursor, the known-key test,
// an entity's use sites, localisation key locations, and the conversion of recorded sites into
// LSP locations on a fixed snapshot of the texts.
//
// All synchronous; callers run them in place (block-in-place) or on the blocking pool. Locks are
// taken one at a time inside and never held while converting.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/url/url.hpp>

#include "analysis/navigation/use_sites.hpp"
#include "lsp/documents/lines.hpp"
#include "lsp/navigation/text_snapshot.hpp"
#include "lsp/protocol/basic.hpp"

namespace qelvok::lsp::navigation {

using analysis::navigation::SiteRecord;
using analysis::navigation::UseSite;
using LineIndex = support::TextMap<lines::DocumentLines>;

// A definition of a localisation key: the file's URI text, the entry's 0-based line, the key.
struct LocKeyLocation {
  std::string file;
  std::uint32_t line = 0;
  std::string key;
  friend bool operator==(const LocKeyLocation&, const LocKeyLocation&) = default;
};

// One location per record, in order: the record's file as a URI (the fallback when it does not
// parse), starting at its recorded start and spanning `name`; converted with the file's lines
// when `lines` holds them.
std::vector<protocol::Location> to_lsp_locations(const std::vector<SiteRecord>& records, std::string_view name,
                                                 const boost::urls::url& fallback, const LineIndex& lines,
                                                 std::string_view encoding);

// Whether some localisation source (the index, then the disk and editor key tables) knows the key.
bool is_known_loc_key(ServerState& state, std::string_view key);

// The localisation key under the cursor of a localisation file: a '$key$' reference there, a
// known key, or the entry's own key.
std::optional<std::string> loc_key_at_loc_position(ServerState& state, std::string_view text, std::uint32_t line,
                                                   std::uint32_t character);
// The known localisation key under the cursor of a script file.
std::optional<std::string> known_loc_key_at_position(ServerState& state, std::string_view text, std::uint32_t line,
                                                     std::uint32_t character);

// The entity's use sites in the open documents with trees, then the recorded reference sites of
// the other files.
std::vector<UseSite> entity_definitions_and_uses(ServerState& state, std::string_view type_name,
                                                 std::string_view instance_name);

// At most `cap` use sites of the entity: those of the open documents' current trees first (walked
// only with rules loaded), then the recorded rule-walk references and name-template uses of the
// files that are not open, each asked only for the room left. An open document without a tree
// contributes nothing. `omitted` counts the sites found beyond the cap.
struct CappedUseSites {
  std::vector<UseSite> sites;
  std::uint64_t omitted = 0;
};
CappedUseSites capped_entity_uses(ServerState& state, std::string_view type_name, std::string_view instance_name,
                                  std::uint64_t cap);

// The definitions of the keys: from the key-location index for files that are not open, from the
// open localisation documents' current texts for those that are.
std::vector<LocKeyLocation> find_key_locations(ServerState& state, const support::TextSet& keys);

// Localisation definitions located on their lines of the snapshot's texts (found again on another
// line when the text moved; dropped when gone), sorted by file, line and key.
std::vector<protocol::Location> loc_definition_locations(std::vector<LocKeyLocation> records,
                                                         const NavigationSnapshot& snapshot, std::string_view encoding,
                                                         const boost::urls::url& fallback);

// Where an entity's name stands in its use statements: after the statement's '=' on its line,
// else on the next line, else the statement's start.
struct AssignedNamePosition {
  std::string file;
  std::uint32_t line = 0;    // 0-based
  std::uint32_t column = 0;  // characters
  friend bool operator==(const AssignedNamePosition&, const AssignedNamePosition&) = default;
};
std::vector<AssignedNamePosition> locate_assigned_names(const std::vector<SiteRecord>& sites, std::string_view name,
                                                        const NavigationSnapshot& snapshot);

// Use sites as site records (the statement's range).
std::vector<SiteRecord> use_site_records(std::vector<UseSite> sites);

}  // namespace qelvok::lsp::navigation
