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

#include "analysis/navigation/entity_uses.hpp"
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

// One location per place, in order: the place's file as a URI (the fallback when it does not
// parse), over the name's own characters, converted with the file's lines when `lines` holds them.
std::vector<protocol::Location> place_locations(const std::vector<UseSite>& places, std::string_view name,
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

// The type index's definitions of the entity (ASCII case ignored), each starting at its name's
// own token: the key, or the value of the type's name field.
std::vector<SiteRecord> entity_definitions(ServerState& state, std::string_view type_key,
                                           std::string_view instance_name);

// Every place that names the entity (its type key and name, ASCII case ignored): the type
// index's definitions, each at its name's own token, and the uses of the open documents' current
// trees (walked with the rules) and the recorded uses of the other files, under the type and its
// "type.subtype" keys, each at the name's own characters (analysis::navigation::entity_uses);
// then the values calls pass to parameters that name it (`add_parameter_places`).
analysis::navigation::EntityPlaces entity_places(ServerState& state, std::string_view type_key,
                                                 std::string_view instance_name);
// The same without the values passed to parameters: the entity's own keys and values.
analysis::navigation::EntityPlaces direct_entity_places(ServerState& state, std::string_view type_key,
                                                        std::string_view instance_name);
// The places of `entity_places` that stand in the document `uri`, found from that document alone:
// its tree when it is open (else its records), its definitions and the calls it makes, never the
// workspace's lists of the entity's places.
analysis::navigation::EntityPlaces document_entity_places(ServerState& state, std::string_view type_key,
                                                          std::string_view instance_name, std::string_view uri);

// The places of every entity named `name` (ASCII case ignored), whatever its type: `entity_places`
// of each type that has an instance of that name or a recorded use of it. What a fallback reading
// the name from the text alone must leave out (analysis::navigation::HeldPlaces).
struct TypedPlaces {
  std::string type_name;
  analysis::navigation::EntityPlaces places;
};
std::vector<TypedPlaces> named_entity_places(ServerState& state, std::string_view name);
// Those types alone, in the same order.
std::vector<std::string> named_entity_types(ServerState& state, std::string_view name);

// The first `cap` uses of `entity_places` (those of the open documents' current trees first, then
// the recorded uses of the other files: under the type and its "type.subtype" keys, in every
// letter case). `omitted` counts the uses beyond the cap.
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

}  // namespace qelvok::lsp::navigation
