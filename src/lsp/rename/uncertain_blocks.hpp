#pragma once
// The check every rename makes beside the unread files': the blocks whose statements the scan
// could not read in every combination of the name templates that give them rules
// (`info::UncertainBlock`, read under each template alone instead). While such a block holds an
// old name of the rename (ASCII case ignored, also inside a longer word, since name templates make
// keys of names), what it uses of the name is uncertain and the rename is refused, naming the
// block's key. A block whose text cannot be read counts as holding the name.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/rename/rename_edits.hpp"
#include "info/key_guards.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerHandle;
}

namespace qelvok::lsp::rename {

// The first of `names` that the block's bytes of `text` hold (none when the text is too short for
// the block: it counts as holding the first name).
std::optional<std::size_t> uncertain_block_name(std::string_view text, const info::UncertainBlock& block,
                                                const std::vector<std::string>& names);

// "Rename cancelled: the rules give the statements of '{key}' in {uri} more name templates than
// their combinations are read for; its uses of '{name}' there are uncertain."
analysis::rename::RenameError uncertain_block_error(std::string_view key, std::string_view uri, std::string_view name);

// The refusal of a rename whose old names are `names` (shown as `shown[i]` where given), or none.
rt::Task<std::optional<analysis::rename::RenameError>> uncertain_blocks_refusal(ServerHandle& handle,
                                                                                std::vector<std::string> names,
                                                                                std::vector<std::string> shown);

}  // namespace qelvok::lsp::rename
