#pragma once
// The check an entity rename makes beside its places: the script files' values that spell the
// entity's name where the rules cannot tell whether they name it (`analysis/rename/unplaced_values`:
// under a block the rules do not describe or read as ignored, keyed by a key the rules type to the
// entity's type somewhere, or bare). Such a value is no use, and references do not list it; but a
// rename that renamed it or left it could break the mod, so one found refuses the rename, naming
// the first of them and their count.
//
// Only the files that hold the name as a whole word are parsed and asked about: the others are
// searched byte by byte, open documents from their buffers and the rest from disk, in one sweep.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "analysis/navigation/entity_uses.hpp"
#include "analysis/rename/rename_edits.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerHandle;
}

namespace qelvok::lsp::rename {

// One value of a file the rules cannot place: 1-based line, column in characters; the key of its
// statement (empty for a bare value).
struct UnplacedPlace {
  std::string uri;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::string key;
  friend bool operator==(const UnplacedPlace&, const UnplacedPlace&) = default;
};

// The values of the script files (in URI order, then document order) spelling `name` (ASCII case
// ignored) that the rules cannot place as uses of the entity of type `type_key`, leaving out
// `places` (its definitions and uses). None without rules. A file the sweep cannot read refuses.
rt::Task<std::variant<std::vector<UnplacedPlace>, analysis::rename::RenameError>> unplaced_values(
    ServerHandle& handle, std::string type_key, std::string name, const analysis::navigation::EntityPlaces& places);

// "Rename cancelled: '{name}' stands where the rules cannot tell whether it names the {type}: as
// the value of '{key}' (or bare in a block) in {uri} at line {n}[; …] ({count} such values in all); rename is limited
// to indexed references." Lines are the editor's (0-based), as the other refusals give them; at
// most three places are named.
analysis::rename::RenameError unplaced_refusal(const std::vector<UnplacedPlace>& places, std::string_view type_key,
                                               std::string_view name);

}  // namespace qelvok::lsp::rename
