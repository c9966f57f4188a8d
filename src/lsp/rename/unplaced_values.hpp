#pragma once
// The check an entity rename makes beside its places: the words that spell the entity's name
// where the rules do not describe them (`analysis/rename/unplaced_values`: under a key no rule
// matches there, in a block undescribed or read as ignored, in a file no type's path covers). Such
// a word is no use, and references do not list it; but a rename that renamed it or left it could
// break the mod, so one found refuses the rename, naming the first of them and their count.
//
// The scan records every file's untold words (`info/untold_words`); the check looks the name up
// there and reads only the files the record names, open documents from their buffers and the rest
// from disk.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "analysis/navigation/entity_uses.hpp"
#include "analysis/rename/rename_edits.hpp"
#include "info/untold_words.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerHandle;
}

namespace qelvok::lsp::rename {

// One word of a file the rules cannot place: 1-based line, column in characters; what it is in its
// statement, why it is untold, and its statement's key (empty for a bare value).
struct UnplacedPlace {
  std::string uri;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::string key;
  info::UntoldKind kind = info::UntoldKind::Value;
  info::UntoldReason reason = info::UntoldReason::Undescribed;
  friend bool operator==(const UnplacedPlace&, const UnplacedPlace&) = default;
};

// The untold words of the script files (in URI order, then document order) spelling `name` (ASCII
// case ignored), leaving out `places` (the entity's definitions and uses). None without rules. A
// file the record names that cannot be read counts with the places the record gives.
rt::Task<std::variant<std::vector<UnplacedPlace>, analysis::rename::RenameError>> unplaced_values(
    ServerHandle& handle, std::string type_key, std::string name, const analysis::navigation::EntityPlaces& places);

// "Rename cancelled: '{name}' stands where the rules do not describe whether it names the {type}:
// as the value of '{key}' (as a key, bare in a block) in {uri} at line {n} ({why})[; …] ({count}
// such words in all); rename is limited to indexed references." Lines are 1-based, as an editor
// shows them; at most three places are named.
analysis::rename::RenameError unplaced_refusal(const std::vector<UnplacedPlace>& places, std::string_view type_key,
                                               std::string_view name);

}  // namespace qelvok::lsp::rename
