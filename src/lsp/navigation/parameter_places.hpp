#pragma once
// The values calls pass to parameters, as places of the entities they name: what the server reads
// for analysis::navigation::parameter_uses (the callee table the workspace info keeps; each
// callee's calls in the closed files as the reference maps record them, with their arguments from
// the files' records; and in the open documents whose blocks hold an argument spelling the entity,
// the callee's calls their trees give, walked with the rules, with their arguments from the trees).
//
// Synchronous; locks are taken one at a time inside, except where said otherwise.
#include <optional>
#include <string_view>

#include "analysis/navigation/entity_uses.hpp"
#include "analysis/navigation/use_sites.hpp"
#include "support/text_map.hpp"

namespace qelvok::info {
struct DerivedIndex;
struct WorkspaceInfo;
}  // namespace qelvok::info

namespace qelvok::lsp {
struct ServerState;
}

namespace qelvok::lsp::navigation {

// Adds to `places` the values passed to parameters that name the entity (its uses, each place
// once) and those that may where the callee's place cannot be told (`untold`). `trees` and
// `open_uris` are the open documents the places were collected with. With `only`, the values of
// that document alone: the calls of its tree among `trees`, or its records when it is not open.
void add_parameter_places(ServerState& state, std::string_view type_key, std::string_view instance_name,
                          const analysis::navigation::UseSiteFiles& trees, const support::TextSet& open_uris,
                          analysis::navigation::EntityPlaces& places,
                          std::optional<std::string_view> only = std::nullopt);

// The entity the value at `at` of an open document's tree names as a call's argument. Called with
// the workspace-info lock held for reading.
std::optional<analysis::navigation::UsedEntity> parameter_value_entity(
    const info::WorkspaceInfo& info, const parser::ParsedFile& tree, std::string_view path,
    const rules::RuleSet& rules, const string_table::StringTable& strings, const info::DerivedIndex& derived,
    parser::Position at);

}  // namespace qelvok::lsp::navigation
