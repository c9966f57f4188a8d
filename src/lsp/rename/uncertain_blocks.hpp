#pragma once
// The check every rename makes beside the unread files': the blocks whose statements the scan
// could not read in every combination of the name templates that give them rules
// (`info::UncertainBlock`, read under each template alone instead). While such a block holds an
// old name of the rename (ASCII case ignored) as a whole word, or as the middle of a word a name
// template makes of it (`add_castle_level` through `add_<building>_level`), what it uses of the
// name is uncertain and the rename is refused, naming the block's key. A name inside a longer word
// no template makes (`fo` inside `foo`) is no use. A block whose text cannot be read counts as
// holding the name.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/rename/rename_edits.hpp"
#include "analysis/rename/word_search.hpp"
#include "info/key_guards.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerHandle;
}

namespace qelvok::lsp::rename {

// The first of `names` that the block's bytes of `text` hold as a whole word or between the affixes
// of a name template (`affixed[i]`: the affixes around `names[i]`; none given: whole words only);
// the first name when the text is too short for the block.
std::optional<std::size_t> uncertain_block_name(std::string_view text, const info::UncertainBlock& block,
                                                const std::vector<std::string>& names,
                                                std::span<const analysis::rename::AffixedNames> affixed = {});

// "Rename cancelled: the rules give the statements of '{key}' in {uri} more name templates than
// their combinations are read for; its uses of '{name}' there are uncertain."
analysis::rename::RenameError uncertain_block_error(std::string_view key, std::string_view uri, std::string_view name);

// The refusal of a rename whose old names are `names` (shown as `shown[i]` where given), or none.
rt::Task<std::optional<analysis::rename::RenameError>> uncertain_blocks_refusal(ServerHandle& handle,
                                                                                std::vector<std::string> names,
                                                                                std::vector<std::string> shown);

}  // namespace qelvok::lsp::rename
