#pragma once
// Which localisation keys the closed script files use: every validation of a script from its disk
// text records the keys it asked the localisation index about (analysis/loc_key_noting_view.hpp),
// replacing what the file's earlier validation recorded. A change of some keys' definitions then
// concerns only the closed files that recorded one of them.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "index/shared_text.hpp"
#include "support/text_map.hpp"

namespace qelvok::lsp {

struct ServerState;

namespace validate {

// Records the keys (`analysis::noted_key_hash` numbers, sorted and distinct) a validation of `uri`
// from its disk text asked about.
void note_closed_key_uses(ServerState& state, std::string_view uri, std::vector<std::uint64_t> keys);
// The same for many files at once (under one lock).
void note_closed_key_uses(ServerState& state, std::vector<std::pair<std::string, std::vector<std::uint64_t>>> files);

// The files among `uris` whose recorded keys hold one of `keys` (any letter case), in the order
// given. A file with no record is left out: no validation of its disk text asked about a key.
std::vector<std::string> closed_key_users(ServerState& state, std::vector<std::string> uris,
                                          const support::TextSet& keys);
// The same for lower-cased shared keys.
std::vector<std::string> closed_key_users(ServerState& state, std::vector<std::string> uris,
                                          std::span<const index::SharedText> keys);

}  // namespace validate

}  // namespace qelvok::lsp
