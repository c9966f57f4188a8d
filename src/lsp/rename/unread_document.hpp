#pragma once
// A rename asked in a closed script file the scan left unread (over its size cap, past its
// file-count budget, unreadable or UTF-16 text). No tree of such a file is read for the cursor, as
// the scan read none; where the word at the cursor spells an entity or a known localisation key,
// the rename is refused naming the file, as every rename whose old name such a file may use is.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/rename/rename_edits.hpp"

namespace qelvok::lsp {
struct ServerState;
}

namespace qelvok::lsp::rename {

// The refusal "Rename cancelled: 1 script file(s) the scan left unread ({why}) may use '{word}',
// the first {uri}; open them to include them in the rename." when `uri` is a recorded unread
// script file that is not open and the word at the position of `text` (its text, position units
// of `encoding`) spells an entity or a known localisation key; none otherwise.
std::optional<analysis::rename::RenameError> unread_document_refusal(ServerState& state, std::string_view uri,
                                                                     std::string_view text, std::uint32_t line,
                                                                     std::uint32_t character,
                                                                     std::string_view encoding);

}  // namespace qelvok::lsp::rename
