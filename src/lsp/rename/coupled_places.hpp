#pragma once
// The places an entity's coupled localisation keys add to its references: an entity whose type
// binds a known localisation key to its name (prefix + name + suffix) is renamed together with
// those keys, so its references, its code lens and its rename list the keys' places too. Those
// places are found the way the key rename finds its edits: the key entries and '$key$'
// references of the localisation files, and the script tokens the rules read as one of the keys
// (the coupled plan of a rename of the keys to themselves), planned only in the script files
// where a key stands as a whole word.
#include <string>
#include <string_view>
#include <vector>

#include <boost/url/url.hpp>

#include "analysis/rename/coupled_plan.hpp"
#include "lsp/navigation/text_snapshot.hpp"
#include "lsp/protocol/basic.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerHandle;
struct ServerState;
}  // namespace qelvok::lsp

namespace qelvok::lsp::rename {

// The keys (ASCII lower-cased, each mapped to itself as derived) a rename of the entity starts
// from and plans: the family of the first known key its type or subtypes bind to the name, and
// the keys of every binding of the type and of the subtypes the entity belongs to. Empty when the
// type (the text before its first '.') binds no known key to the name, or no rules are loaded.
analysis::rename::KeyRenameMap coupled_keys(ServerState& state, std::string_view type, std::string_view name);

struct CoupledKeyPlaces {
  std::vector<protocol::Location> declarations;  // the keys' entries in localisation files
  std::vector<protocol::Location> uses;          // '$key$' references and script tokens
};

// The places of the keys over the workspace's localisation and script files (two budgeted
// sweeps, each checked against document changes). A script token at one of `definitions` (the
// entity's own definitions, uri and start compared) counts as a declaration. A document whose
// plan is refused contributes no places.
rt::Task<navigation::NavigationResult<CoupledKeyPlaces>> coupled_key_places(
    ServerHandle& handle, analysis::rename::KeyRenameMap keys, std::vector<protocol::Location> definitions,
    boost::urls::url fallback);

}  // namespace qelvok::lsp::rename
